/*
 * Writes the test media from a computed signal and locates it on disk. media reuses a file that is
 * already present with nonzero size. Otherwise it samples signal for every frame and channel,
 * writes those samples as raw 32-bit floats, runs the ffmpeg command line to encode them, and
 * renames the result into the media directory, which mediaDirectory creates when needed.
 */
#include "tests/audio/support/AudioMedia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace audiotest {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool exists(const std::string& path) {
    struct stat st;
    // A zero-size file counts as absent, so an empty leftover is written again.
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

float signal(int channel, double seconds) {
    if (channel == 0) return static_cast<float>(0.30 * std::sin(2 * kPi * 437.3 * seconds) +
                                                0.20 * std::sin(2 * kPi * 1031.9 * seconds));
    return static_cast<float>(0.30 * std::sin(2 * kPi * 659.7 * seconds) + 0.20 * std::sin(2 * kPi * 1523.1 * seconds));
}

std::string mediaDirectory() {
    const char* dir = std::getenv("GAMEHOST_AUDIO_MEDIA");
    // The environment variable, when set and not empty, overrides the directory compiled in; the
    // result of mkdir is ignored, so an existing directory is fine.
    std::string path = dir && *dir ? dir : GAMEHOST_AUDIO_MEDIA_DIR;
    ::mkdir(path.c_str(), 0755);
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string media(const MediaSpec& spec) {
    const std::string path = mediaDirectory() + "/" + spec.name;
    if (exists(path)) return path;

    // Raw float samples of the signal, then ffmpeg; the result is renamed into place so that tests
    // running at the same time never see half a file.
    const std::string stem = mediaDirectory() + "/tmp-" + std::to_string(::getpid()) + "-";
    const std::string raw = stem + "signal.f32";
    // Rounded to the nearest frame: 0.3 s at 44,100 Hz gives 13,230 frames.
    const size_t frames = static_cast<size_t>(spec.seconds * spec.rate + 0.5);
    std::vector<float> samples(frames * static_cast<size_t>(spec.channels));
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < spec.channels; ++c)
            samples[i * spec.channels + c] = signal(c % 2, static_cast<double>(i) / spec.rate);
    }
    writeFile(raw, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
    // ffmpeg picks the output format from the extension, so the temporary file keeps the extension
    // of the final name.
    const std::string extension = spec.name.substr(spec.name.rfind('.'));
    const std::string out = stem + "out" + extension;
    std::ostringstream command;
    command << "ffmpeg -nostdin -v error -y -f f32le -ar " << spec.rate << " -ac " << spec.channels << " -i '" << raw
            << "' " << spec.ffmpegArgs << " '" << out << "'";
    const int status = std::system(command.str().c_str());
    // The raw samples are removed whether or not encoding succeeded.
    std::remove(raw.c_str());
    if (status != 0 || !exists(out)) {
        ADD_FAILURE() << "ffmpeg could not write " << spec.name << ": " << command.str();
        std::remove(out.c_str());
        // ADD_FAILURE marks the test failed without stopping it, so callers get the empty path.
        return std::string();
    }
    std::rename(out.c_str(), path.c_str());
    return path;
}

}  // namespace audiotest
