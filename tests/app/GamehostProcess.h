#pragma once

// Running the gamehost executable as a separate process: its exit status and output, temporary
// bundles, and the pixels of the screenshots it writes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace gamehosttest {

struct Result {
    int status = -1;
    std::string output;       // standard output, and standard error unless kept apart
    std::string errorOutput;  // standard error when kept apart
};

// The executable (GAMEHOST_EXECUTABLE) with the arguments; output gathered until it exits. An
// environment entry without "=" removes that variable. With `separateErrors` standard error goes
// to `errorOutput` instead of `output`.
inline Result runGamehost(std::vector<std::string> arguments, const std::vector<std::string>& environment = {},
                          bool separateErrors = false) {
    arguments.insert(arguments.begin(), GAMEHOST_EXECUTABLE);
    int outFds[2], errFds[2] = {-1, -1};
    if (pipe(outFds) != 0) return {};
    if (separateErrors && pipe(errFds) != 0) {
        close(outFds[0]);
        close(outFds[1]);
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outFds[1], 1);
        dup2(separateErrors ? errFds[1] : outFds[1], 2);
        for (int fd : {outFds[0], outFds[1], errFds[0], errFds[1]})
            if (fd >= 0) close(fd);
        for (const auto& entry : environment) {
            if (entry.find('=') == std::string::npos) unsetenv(entry.c_str());
            else putenv(const_cast<char*>(entry.c_str()));
        }
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outFds[1]);
    if (separateErrors) close(errFds[1]);
    Result result;
    struct pollfd fds[2] = {{outFds[0], POLLIN, 0}, {errFds[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errorOutput};
    int open = separateErrors ? 2 : 1;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, separateErrors ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;  // poll leaves it alone from now on
                --open;
            }
        }
    }
    for (const struct pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The directories tempDir made, removed with everything in them when the test program ends; only
// by the process that made them, so that a forked child that exits leaves them alone.
class MadeTempDirs {
public:
    ~MadeTempDirs() {
        if (getpid() != _owner) return;
        for (const std::string& dir : _dirs) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    void add(const std::string& dir) {
        for (const std::string& made : _dirs)
            if (made == dir) return;
        _dirs.push_back(dir);
    }

private:
    pid_t _owner = getpid();
    std::vector<std::string> _dirs;
};

inline std::string tempDir(const std::string& name) {
    static MadeTempDirs made;
    std::string dir = ::testing::TempDir() + "gamehost_e2e_" + name + "_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    made.add(dir);
    return dir;
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::string dir = path.substr(0, path.rfind('/'));
    mkdir(dir.c_str(), 0700);
    std::ofstream(path) << text;
}

#ifdef SAMPLE_BUNDLE
// A bundle in a temporary folder: the sample's adapter, a project.json without service classes, and
// `mainJs` as main.js (none when it is empty). For programs that know the sample (SAMPLE_BUNDLE).
inline std::string makeBundle(const std::string& name, const std::string& mainJs) {
    std::string dir = tempDir(name);
    std::ifstream adapter(std::string(SAMPLE_BUNDLE) + "/jsb-adapter/jsb-builtin.js");
    std::string adapterText((std::istreambuf_iterator<char>(adapter)), std::istreambuf_iterator<char>());
    writeFile(dir + "/jsb-adapter/jsb-builtin.js", adapterText);
    writeFile(dir + "/project.json", "{\"serviceClassPath\": []}");
    if (!mainJs.empty()) writeFile(dir + "/main.js", mainJs);
    return dir;
}
#endif

// The image as RGBA rows, top row first.
inline bool readPngPixels(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    rgba->resize(PNG_IMAGE_SIZE(image));
    bool ok = png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) != 0;
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    png_image_free(&image);
    return ok;
}

}  // namespace gamehosttest
