#pragma once

// The names made in one folder while the watch lives, even those removed again at once: a
// temporary file that a failed write made and took away leaves no other trace. Events are queued
// by the call that makes the entry, so they can be read as soon as that call returned.

#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

class CreatedFilesWatch {
public:
    explicit CreatedFilesWatch(const std::string& folder) {
        _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (_fd >= 0) _watch = ::inotify_add_watch(_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~CreatedFilesWatch() {
        if (_fd >= 0) ::close(_fd);
    }
    CreatedFilesWatch(const CreatedFilesWatch&) = delete;
    CreatedFilesWatch& operator=(const CreatedFilesWatch&) = delete;

    bool ok() const { return _fd >= 0 && _watch >= 0; }

    // The names made since the last call that begin with `prefix`.
    std::vector<std::string> created(const std::string& prefix = std::string()) {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(_fd, buffer, sizeof(buffer));
            if (n <= 0) break;
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0) _names.emplace_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        std::vector<std::string> matching;
        for (const std::string& name : std::exchange(_names, {}))
            if (name.compare(0, prefix.size(), prefix) == 0) matching.push_back(name);
        return matching;
    }

private:
    int _fd = -1;
    int _watch = -1;
    std::vector<std::string> _names;
};
