#pragma once

// What the native-view tests share: short media files made once per build directory with the
// ffmpeg command, and waiting on the main run loop with a generous bound (the machine may be slow)
// that returns as soon as the awaited thing happened.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace viewtest {

// The directory of the made files (GAMEHOST_VIEW_MEDIA, else the build directory's media/).
std::string mediaDirectory();

// The path of a media file, made on first use:
// - "clip.mp4": 0.6 s of 64x48 H.264 pictures (10 per second) with AAC sound, index first;
// - "colors.mp4": 1.5 s of 64x48 H.264 pictures (10 per second), red for 0.5 s, then green, then
//   blue, each with a white band along its top 8 rows;
// - "sound.m4a": 0.4 s of AAC sound alone;
// - "tones.mp4": 2 s of 64x48 H.264 pictures (25 per second) with AAC sound at 44,100 Hz: a tone
//   of 440 Hz for 1 s, then one of 880 Hz;
// - "garbage.mp4": bytes that are no media;
// - "cut.mp4": the first 300 bytes of clip.mp4;
// - "clip.webm" (VP9 in WebM), "clip.avi" (MPEG-4 part 2 in AVI), "vp9.mp4" (VP9 in MP4): the
//   clip's pictures in containers and codecs the phone's player does not read;
// - "segment.ts": the clip's pictures as an MPEG transport stream, for playlists;
// - "tiny-<w>x<h>-<pixel format>.mp4": 0.5 s of red H.264 pictures of that size (20 per second).
// Empty (and a test failure) when ffmpeg could not make it.
std::string media(const std::string& name);

// Runs turns of the main run loop until `done` answers true; false after `seconds`.
bool runUntil(const std::function<bool()>& done, double seconds = 60.0);
// Runs the main run loop for about `seconds` (to see that nothing more happens).
void runFor(double seconds);

std::string readFile(const std::string& path);

// What this process prints on standard output while one is alive (the log's lines), readable as it
// comes; it is still written to the standard output it had.
class Printed {
public:
    Printed();
    ~Printed();
    Printed(const Printed&) = delete;
    Printed& operator=(const Printed&) = delete;
    bool has(const std::string& text) const;
    std::string text() const;

private:
    int _saved = -1;  // the standard output it had
    int _read = -1;
    std::atomic<bool> _stop{false};
    std::thread _reader;
    mutable std::mutex _mutex;
    std::string _text;
};

// A new directory under /tmp, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

}  // namespace viewtest
