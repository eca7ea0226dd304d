#pragma once

// File operations that record every install step and can act at one of them: fail it (errno
// EIO) or end the process there, as a crash would.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/assets-manager/FileOperations.h"

namespace hutest {

class FaultyOperations : public engine::extension::FileOperations {
public:
    enum class Action { NONE, FAIL, EXIT };

    // Acts at the `occurrence`-th step (from 1) of `operation` whose line ("<operation> <path>", for
    // link and rename "<operation> <from> -> <to>") ends with `suffix`; a suffix ending in "*" need
    // only appear in the line.
    void actAt(Action action, const std::string& operation, const std::string& suffix, int occurrence = 1) {
        _action = action;
        _operation = operation;
        _suffix = suffix;
        _occurrence = occurrence;
        _seen = 0;
    }

    // Each step's line, also written to `traceFile` when set.
    std::vector<std::string> steps;
    std::string traceFile;

    bool link(const std::string& from, const std::string& to) override {
        return step("link", from + " -> " + to) && FileOperations::link(from, to);
    }
    bool rename(const std::string& from, const std::string& to) override {
        return step("rename", from + " -> " + to) && FileOperations::rename(from, to);
    }
    bool remove(const std::string& path) override { return step("remove", path) && FileOperations::remove(path); }
    bool flush(const std::string& path) override { return step("flush", path) && FileOperations::flush(path); }

private:
    bool matches(const std::string& line) const {
        if (!_suffix.empty() && _suffix.back() == '*')
            return line.find(_suffix.substr(0, _suffix.size() - 1)) != std::string::npos;
        return line.size() >= _suffix.size() &&
               line.compare(line.size() - _suffix.size(), _suffix.size(), _suffix) == 0;
    }

    bool step(const char* operation, const std::string& what) {
        const std::string line = std::string(operation) + " " + what;
        steps.push_back(line);
        if (!traceFile.empty()) {
            if (FILE* out = std::fopen(traceFile.c_str(), "a")) {
                std::fprintf(out, "%s\n", line.c_str());
                std::fclose(out);
            }
        }
        if (_action == Action::NONE || _operation != operation || !matches(line) || ++_seen != _occurrence) return true;
        if (_action == Action::EXIT) _exit(70);
        errno = EIO;
        return false;
    }

    Action _action = Action::NONE;
    std::string _operation;
    std::string _suffix;
    int _occurrence = 1;
    int _seen = 0;
};

}  // namespace hutest
