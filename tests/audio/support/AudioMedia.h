#pragma once

// Sound files for the audio tests, written with the `ffmpeg` command from a known signal, once per
// build directory (later tests find them made). The signal is a sum of two sines per channel at
// frequencies no common period joins, so a gap, a jump or a swapped channel shows in a
// correlation with what was rendered.

#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

// The test signal's value of `channel` (0 left, 1 right; mono is the left) at `seconds`.
float signal(int channel, double seconds);

// What a file holds and how ffmpeg encodes it.
struct MediaSpec {
    std::string name;       // file name with its extension, unique per spec
    int rate = 44100;
    int channels = 2;
    double seconds = 1.0;
    std::string ffmpegArgs;  // codec options placed before the output file
};

// The file's full path, writing it first when it is not there yet; empty (and a test failure)
// when ffmpeg cannot make it.
std::string media(const MediaSpec& spec);

// The directory of the written files.
std::string mediaDirectory();

// Reads and writes whole files.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace audiotest
