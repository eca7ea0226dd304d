#pragma once

#include <string>

namespace app {

// `gamehost run <bundle-dir> [--frames N] [--size WxH] [--scale S] [--screenshot out.png]
//  [--writable DIR] [--touches FILE] [--keys FILE] [--window]`, or `gamehost --help` (or -h)
struct CommandLine {
    bool help = false;      // --help or -h anywhere: the usage is printed and nothing runs
    std::string bundleDir;
    int frames = 120;       // frames to run unless the scripts close first
    bool framesGiven = false;  // --frames was given (a window runs until it is closed otherwise)
    int width = 1080;       // screen size in pixels
    int height = 1920;
    int scale = 3;          // pixels per point (a whole number, as a screen's content scale is)
    std::string screenshotPath;
    std::string writableDir;
    std::string touchesPath;
    std::string keysPath;
    bool window = false;    // played in a desktop window instead of headless

    // False with a message in `error` for anything it does not understand. A line with --help (or
    // -h) anywhere is understood: only `help` is set then.
    static bool parse(int argc, const char* const* argv, CommandLine* result, std::string* error);
    // The synopsis and every option, one line each.
    static const char* usage();
};

}  // namespace app
