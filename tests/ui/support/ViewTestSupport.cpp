#include "tests/ui/support/ViewTestSupport.h"

#include <gtest/gtest.h>
#include <ftw.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "os/runloop/RunLoop.h"
#include "os/ui/BrowserEngine.h"

namespace viewtest {

namespace {

// The browser engine's environment, prepared as the program loads, before any thread starts.
const bool g_browserEnvironmentPrepared = (engine::os::ui::BrowserEngine::prepareEnvironment(), true);

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::string mediaDirectory() {
    const char* dir = std::getenv("GAMEHOST_VIEW_MEDIA");
    std::string path = dir && *dir ? dir : GAMEHOST_VIEW_MEDIA_DIR;
    ::mkdir(path.c_str(), 0755);
    return path;
}

Printed::Printed() {
    int fds[2];
    fflush(stdout);
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe for the standard output";
        return;
    }
    _saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    _read = fds[0];
    // Processes started meanwhile (a page's) share the pipe: its end is not awaited, only what
    // this process printed before it stopped.
    _reader = std::thread([this] {
        char buf[4096];
        for (;;) {
            pollfd readable{_read, POLLIN, 0};
            const int ready = poll(&readable, 1, 50);
            if (ready <= 0) {
                if (_stop.load()) return;
                continue;
            }
            const ssize_t n = read(_read, buf, sizeof buf);
            if (n <= 0) return;
            if (write(_saved, buf, static_cast<size_t>(n)) < 0) {
                // the test's own output is gone: what was printed is still kept
            }
            std::lock_guard<std::mutex> lock(_mutex);
            _text.append(buf, static_cast<size_t>(n));
        }
    });
}

Printed::~Printed() {
    if (_saved < 0) return;
    fflush(stdout);
    dup2(_saved, 1);
    _stop.store(true);  // the reader stops once what was printed is read
    _reader.join();
    close(_read);
    close(_saved);
}

bool Printed::has(const std::string& text) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _text.find(text) != std::string::npos;
}

std::string Printed::text() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string media(const std::string& name) {
    const std::string path = mediaDirectory() + "/" + name;
    if (exists(path)) return path;
    // Written beside the target and renamed into place: tests running at once never see half a file.
    const std::string out = mediaDirectory() + "/tmp-" + std::to_string(::getpid()) + "-" + name;
    std::string command;
    if (name == "clip.mp4") {
        command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=0.6"
                  " -f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.6"
                  " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 32k -shortest"
                  " -movflags +faststart '" + out + "'";
    } else if (name == "colors.mp4") {
        // Red, then green, then blue, 0.5 s each at 10 pictures a second, each picture with a white
        // band along its top 8 rows.
        std::string inputs;
        for (const char* color : {"red", "lime", "blue"})
            inputs += std::string(" -f lavfi -i color=c=") + color + ":s=64x48:r=10:d=0.5";
        command = "ffmpeg -nostdin -v error -y" + inputs +
                  " -filter_complex '[0][1][2]concat=n=3:v=1:a=0,drawbox=x=0:y=0:w=64:h=8:color=white:t=fill'"
                  " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 5 -movflags +faststart '" + out + "'";
    } else if (name == "clip.webm" || name == "clip.avi" || name == "vp9.mp4") {
        // The clip's pictures in containers and codecs the phone's player does not read.
        const std::string codec = name == "clip.avi" ? "-c:v mpeg4" : "-c:v libvpx-vp9 -deadline realtime -b:v 100k";
        command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=0.6 " + codec + " '" +
                  out + "'";
    } else if (name == "segment.ts") {
        command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=0.6"
                  " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mpegts '" + out + "'";
    } else if (name.compare(0, 5, "tiny-") == 0) {
        // "tiny-<w>x<h>-<pixel format>.mp4": 0.5 s of red pictures that small.
        int width = 0, height = 0;
        char format[16] = {0};
        if (std::sscanf(name.c_str(), "tiny-%dx%d-%15[a-z0-9].mp4", &width, &height, format) != 3) {
            ADD_FAILURE() << "no recipe for " << name;
            return std::string();
        }
        command = "ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=16x16:r=20:d=0.5 -vf scale=" +
                  std::to_string(width) + ":" + std::to_string(height) + " -c:v libx264 -preset ultrafast -pix_fmt " + format +
                  " -movflags +faststart '" + out + "'";
    } else if (name == "tones.mp4") {
        // 2 s of 64x48 pictures (25 a second) with a tone of 440 Hz for the first second and of
        // 880 Hz for the second, sound at 44,100 Hz.
        command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=2"
                  " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1"
                  " -f lavfi -i sine=frequency=880:sample_rate=44100:duration=1"
                  " -filter_complex '[1][2]concat=n=2:v=0:a=1[a]' -map 0:v -map '[a]'"
                  " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -b:a 128k"
                  " -movflags +faststart '" + out + "'";
    } else if (name == "sound.m4a") {
        command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=660:sample_rate=22050:duration=0.4"
                  " -c:a aac -b:a 32k '" + out + "'";
    } else if (name == "garbage.mp4") {
        std::string bytes;
        for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 131 + 7) % 253);
        writeFile(out, bytes);
    } else if (name == "cut.mp4") {
        const std::string whole = readFile(media("clip.mp4"));
        if (whole.size() > 300) writeFile(out, whole.substr(0, 300));
    } else {
        ADD_FAILURE() << "no recipe for " << name;
        return std::string();
    }
    if (!command.empty() && std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "ffmpeg could not write " << name << ": " << command;
        std::remove(out.c_str());
        return std::string();
    }
    if (!exists(out)) {
        ADD_FAILURE() << "could not write " << name;
        return std::string();
    }
    std::rename(out.c_str(), path.c_str());
    return path;
}

bool runUntil(const std::function<bool()>& done, double seconds) {
    // The loop sleeps until its next task: in short slices, conditions that only time makes true
    // (a clock passing a mark) are looked at too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        engine::os::RunLoop::main().runUntil(done, 0.02);
    }
    return true;
}

void runFor(double seconds) {
    engine::os::RunLoop::main().runUntil([] { return false; }, seconds);
}

TempDir::TempDir() {
    char pattern[] = "/tmp/gamehost_views_XXXXXX";
    const char* dir = mkdtemp(pattern);
    _path = dir ? dir : "";
}

TempDir::~TempDir() {
    if (_path.empty()) return;
    nftw(_path.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

}  // namespace viewtest
