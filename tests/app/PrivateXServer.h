#pragma once

// A private X server for tests and benchmarks that need a display: Xvfb on a display number of its
// own (it says which through -displayfd), ended with the object.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace desktoptest {

inline bool xvfbInstalled() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

class PrivateX {
public:
    static std::unique_ptr<PrivateX> start(int width = 1280, int height = 1024) {
        std::random_device seed;
        std::mt19937 random(seed());
        std::uniform_int_distribution<int> numbers(200, 30000);
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int number = numbers(random);
            int fds[2];
            if (pipe(fds) != 0) return nullptr;
            const std::string name = ":" + std::to_string(number);
            const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                dup2(fds[1], 3);
                const int null = open("/dev/null", O_RDWR);
                dup2(null, 1);
                dup2(null, 2);
                execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten",
                       "tcp", static_cast<char*>(nullptr));
                _exit(127);
            }
            close(fds[1]);
            std::string text;
            char buffer[32];
            pollfd p{fds[0], POLLIN, 0};
            while (text.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
                const ssize_t n = read(fds[0], buffer, sizeof(buffer));
                if (n <= 0) break;
                text.append(buffer, static_cast<size_t>(n));
            }
            close(fds[0]);
            if (text.find('\n') == std::string::npos) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
                continue;
            }
            std::unique_ptr<PrivateX> server(new PrivateX());
            server->_pid = pid;
            server->_name = name;
            server->_display = XOpenDisplay(name.c_str());
            if (!server->_display) return nullptr;
            return server;
        }
        return nullptr;
    }
    ~PrivateX() {
        if (_display) XCloseDisplay(_display);
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
    }
    // Ends the server at once, as a crash would (SIGKILL), the test's own connection closed first
    // (Xlib ends a program whose connection breaks); the lock and socket it leaves are removed.
    void crash() {
        if (_display) XCloseDisplay(_display);
        _display = nullptr;
        if (_pid <= 0) return;
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
        _pid = -1;
        const std::string number = _name.substr(1);
        unlink(("/tmp/.X" + number + "-lock").c_str());
        unlink(("/tmp/.X11-unix/X" + number).c_str());
    }
    const std::string& name() const { return _name; }
    pid_t pid() const { return _pid; }
    Display* display() const { return _display; }

private:
    PrivateX() = default;
    pid_t _pid = -1;
    std::string _name;
    Display* _display = nullptr;
};

}  // namespace desktoptest
