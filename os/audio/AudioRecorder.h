#pragma once

// The voice recorder: 16-bit linear PCM, 8,000 Hz mono, written as a CAF file with FFmpeg's
// libraries. Samples come from OpenAL Soft's capture device where one exists; a test (or a host
// without a microphone that wants sound anyway) installs a capture source instead, which takes
// precedence. Without either the file holds no samples. Recording runs on a thread of its own;
// `stop` ends it and finishes the file before it returns. Main thread only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace engine {
namespace os {

class AudioRecorder {
public:
    struct Settings {
        int sampleRate = 8000;
        int channels = 1;
    };
    // Fills up to `frames` frames of interleaved samples; answers how many it gave (0: none now).
    using CaptureSource = std::function<size_t(int16_t* out, size_t frames)>;

    // The capture source of every recorder made afterwards; empty restores the capture device.
    static void setCaptureSource(CaptureSource source);

    // A recorder for the file at `path`. `error` holds why it cannot record (it stays usable as an
    // object; record then fails).
    AudioRecorder(std::string path, Settings settings, std::string* error);
    ~AudioRecorder();  // stops
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Creates the file and writes its header. False with a log line when it cannot.
    bool prepareToRecord();
    // Starts recording (preparing first when needed). False when it cannot.
    bool record();
    // Ends the recording and finishes the file. Nothing when not recording.
    void stop();
    bool isRecording() const { return _recording; }
    // Frames written so far.
    uint64_t framesWritten() const { return _frames; }
    const std::string& path() const { return _path; }

private:
    struct Writer;
    void run();

    std::string _path;
    Settings _settings;
    std::unique_ptr<Writer> _writer;
    CaptureSource _source;
    std::thread _thread;
    std::atomic<bool> _stopRequested{false};
    bool _recording = false;
    std::atomic<uint64_t> _frames{0};
};

}  // namespace os
}  // namespace engine
