#include "app/CommandLine.h"

#include <cerrno>
#include <cstdlib>

namespace app {

namespace {

bool parseInt(const std::string& text, long low, long high, int* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    *value = static_cast<int>(parsed);
    return true;
}

}  // namespace

const char* CommandLine::usage() {
    return "usage: gamehost run <bundle-dir> [--frames N] [--size WxH] [--scale S] [--screenshot out.png] "
           "[--writable DIR] [--touches FILE] [--keys FILE] [--window]";
}

bool CommandLine::parse(int argc, const char* const* argv, CommandLine* result, std::string* error) {
    CommandLine line;
    if (argc < 3 || std::string(argv[1]) != "run") {
        *error = usage();
        return false;
    }
    line.bundleDir = argv[2];
    if (line.bundleDir.empty() || line.bundleDir[0] == '-') {
        *error = usage();
        return false;
    }
    for (int i = 3; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--window") {
            line.window = true;
            continue;
        }
        if (i + 1 >= argc) {
            *error = "option " + option + " needs a value";
            return false;
        }
        std::string value = argv[++i];
        if (option == "--frames") {
            if (!parseInt(value, 1, 10000000, &line.frames)) {
                *error = "--frames wants a whole number from 1";
                return false;
            }
            line.framesGiven = true;
        } else if (option == "--size") {
            size_t x = value.find('x');
            if (x == std::string::npos || !parseInt(value.substr(0, x), 1, 16384, &line.width) ||
                !parseInt(value.substr(x + 1), 1, 16384, &line.height)) {
                *error = "--size wants WxH in pixels, each from 1 to 16384";
                return false;
            }
        } else if (option == "--scale") {
            // A screen's content scale is a whole number of pixels per point: the scripts read it as
            // their pixel ratio, and their size in points, the touches, the views and the picture
            // all follow it.
            if (!parseInt(value, 1, 4, &line.scale)) {
                *error = "--scale wants a whole number of pixels per point from 1 to 4";
                return false;
            }
        } else if (option == "--screenshot") {
            line.screenshotPath = value;
        } else if (option == "--writable") {
            line.writableDir = value;
        } else if (option == "--touches") {
            line.touchesPath = value;
        } else if (option == "--keys") {
            line.keysPath = value;
        } else {
            *error = "unknown option " + option + "\n" + usage();
            return false;
        }
    }
    *result = line;
    return true;
}

}  // namespace app
