/*
 * Turns the process's arguments into a CommandLine. A --help or -h anywhere wins over everything
 * else. Otherwise the first argument must be "run", the second the bundle directory, and each
 * later one either the --window flag or one of seven options that consume the next argument.
 * Numeric options go through parseInt with fixed ranges. The caller's result is written only on
 * success, so a failed parse leaves it as it was.
 */
#include "app/CommandLine.h"

#include <cerrno>
#include <cstdlib>

namespace app {

namespace {

// A whole number written as decimal digits and nothing else: no sign, no space, no point. Every
// numeric option is read by this one rule, on its exact text.
bool parseInt(const std::string& text, long low, long high, int* value) {
    // Nine digits at most is 999,999,999, which fits a long and an int, so strtol cannot overflow
    // here; every range asked for is narrower still. Leading zeros pass: "0010" reads as 10.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    // Cleared first because strtol only sets errno on failure, so a value left by an earlier call
    // would otherwise read as this one's error.
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    // The range check rejects, for example, "0" for --frames (low is 1) and "16385" for a side of
    // --size.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    *value = static_cast<int>(parsed);
    return true;
}

}  // namespace

const char* CommandLine::usage() {
    return "usage: gamehost run <bundle-dir> [options]\n"
           "       gamehost --help | -h\n"
           "Runs a game bundle (a folder with jsb-adapter/jsb-builtin.js and main.js) headless, or in a\n"
           "desktop window with --window. Options:\n"
           "  --frames N          ends the run after N frames (default 120; a window runs until it is closed)\n"
           "  --size WxH          the screen in pixels, each from 1 to 16384 (default 1080x1920)\n"
           "  --scale S           whole pixels per point, from 1 to 4 (default 3)\n"
           "  --screenshot FILE   writes the screen as the run ends to FILE as PNG\n"
           "  --writable DIR      the app's writable folder (default ~/.local/share/gamehost, or in $XDG_DATA_HOME)\n"
           "  --touches FILE      feeds the fingers of FILE's lines to the view\n"
           "  --keys FILE         types FILE's lines into the view\n"
           "  --window            plays the bundle in a desktop window\n"
           "  --help, -h          prints this and exits\n";
}

// A first pass looks only for --help or -h, so "gamehost bogus -h" succeeds with just help set,
// before any command or option is checked.
bool CommandLine::parse(int argc, const char* const* argv, CommandLine* result, std::string* error) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            line.help = true;
            *result = line;
            return true;
        }
    }
    if (argc < 2) {
        *error = "no command given";
        return false;
    }
    if (std::string(argv[1]) != "run") {
        *error = std::string("unknown command ") + argv[1];
        return false;
    }
    // A second argument starting with '-' is refused, so "run --frames 5" reports a missing bundle
    // instead of taking "--frames" as the folder; such a folder must be written as "./-name".
    if (argc < 3 || argv[2][0] == '\0' || argv[2][0] == '-') {
        *error = "run needs a bundle directory";
        return false;
    }
    line.bundleDir = argv[2];
    static const char* const kOptionsWithValue[] = {"--frames",   "--size",    "--scale", "--screenshot",
                                                    "--writable", "--touches", "--keys"};
    for (int i = 3; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--window") {
            line.window = true;
            continue;
        }
        bool known = false;
        // --window is the only flag; any other argument must be one of these names to be accepted.
        for (const char* name : kOptionsWithValue) known = known || option == name;
        if (!known) {
            *error = "unknown option " + option;
            return false;
        }
        if (i + 1 >= argc) {
            *error = "option " + option + " needs a value";
            return false;
        }
        // The next argument is taken as the value whatever it looks like: "--screenshot --window"
        // stores "--window" as the path.
        std::string value = argv[++i];
        if (option == "--frames") {
            if (!parseInt(value, 1, 10000000, &line.frames)) {
                *error = "--frames wants a whole number from 1";
                return false;
            }
            // Lets the runner tell an explicit "--frames 120" apart from the default of 120.
            line.framesGiven = true;
        } else if (option == "--size") {
            // Splits at the first lowercase 'x': "1080x1920" gives "1080" and "1920". "10x20x30"
            // fails because "20x30" is not all digits, and "1080X1920" finds no separator.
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
            // Paths are stored as typed; nothing here checks that they exist.
            line.screenshotPath = value;
        } else if (option == "--writable") {
            line.writableDir = value;
        } else if (option == "--touches") {
            line.touchesPath = value;
        } else if (option == "--keys") {
            line.keysPath = value;
        }
    }
    *result = line;
    return true;
}

}  // namespace app
