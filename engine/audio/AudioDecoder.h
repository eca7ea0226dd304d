#pragma once

// Turns a sound file into 16-bit signed interleaved PCM at the file's own sample rate and channel
// count (mono or stereo), with FFmpeg's demuxers and decoders: AAC and ALAC in M4A, MP4 and CAF,
// MP3, WAV (PCM, float, ADPCM), AIFF, FLAC, Ogg Vorbis and Opus.
//
// Files are read through FileUtils (bundle and writable paths; never a URL), or from bytes in
// memory. Sound files are outside input: the length a file claims, the sample rate and the sizes
// of what is decoded are bounded by the limits below, which are settings.
//
// One decoder belongs to one thread at a time; different decoders may run on different threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace engine {

class AudioDecoder {
public:
    static constexpr uint32_t INVALID_FRAME_INDEX = 0xFFFFFFFFu;

    struct Limits {
        // Longest sound a file may claim to hold.
        double maxDurationSeconds = 6.0 * 3600.0;
        // Highest sample rate accepted.
        uint32_t maxSampleRate = 384000;
        // Most bytes of PCM anyone may hold decoded at once (a whole-file buffer, a decoded frame).
        uint64_t maxBufferBytes = 64ull * 1024 * 1024;
    };
    static Limits limits();
    // Any thread; decoders opened afterwards use the new limits.
    static void setLimits(const Limits& limits);

    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Narrows the containers this decoder accepts to the FFmpeg demuxers named (comma-separated, a
    // subset of the kinds above); empty: every kind above. Applies to the next open.
    void setFormats(const std::string& formats) { _formats = formats; }

    // Opens the file found through FileUtils. False, with a log line, when it cannot be read,
    // is not a sound file of a known kind, has more than 2 channels or claims no or too long a
    // length.
    bool open(const char* path);
    // The same over `size` bytes at `data`, which must stay valid until `close`; `name` is only
    // used in log lines.
    bool openData(const unsigned char* data, size_t size, const char* name = "<memory>");
    void close();
    bool isOpened() const { return _opened; }

    // Decodes up to `framesToRead` frames into `pcmBuf`; the frames delivered, 0 at the end or on
    // an error.
    uint32_t readFrames(uint32_t framesToRead, char* pcmBuf);
    // Reads until `framesToRead` frames or the end; zero-fills the rest; the frames really read.
    uint32_t readFixedFrames(uint32_t framesToRead, char* pcmBuf);
    // The next read starts at that frame. Seeking to the reported end succeeds; reads there
    // deliver what the file holds beyond its reported length.
    bool seek(uint64_t frameOffset);

    // The length the file reports, in frames.
    uint64_t getTotalFrames() const { return _totalFrames; }
    uint32_t getBytesPerFrame() const { return _bytesPerFrame; }
    uint32_t getSampleRate() const { return _sampleRate; }
    uint32_t getChannelCount() const { return _channelCount; }

private:
    struct Media;

    bool openMedia(const char* name);
    // Decodes the next frame into the pending PCM; false at the end or on an error.
    bool decodeNext();

    std::unique_ptr<Media> _media;
    std::string _formats;
    bool _opened = false;
    uint64_t _totalFrames = 0;
    uint32_t _bytesPerFrame = 0;
    uint32_t _sampleRate = 0;
    uint32_t _channelCount = 0;
};

}  // namespace engine
