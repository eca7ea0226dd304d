#pragma once

// Plays a voice message held in memory once: the bytes of an M4A, CAF or WAV file, decoded through
// the audio decoder with custom I/O (no other container, no protocol, never a file or URL the data
// names), bounded in size and length, into one OpenAL source of the sound output's context. The end
// of playback (or the failure to start it) is reported once, on the main run loop. Players are
// independent: several may play at once. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine {
namespace os {

class VoicePlayer : public std::enable_shared_from_this<VoicePlayer> {
public:
    struct Limits {
        size_t maxBytes = 8u << 20;   // of the file data
        double maxSeconds = 300.0;    // of sound
    };
    // true: played to its end; false: the data could not be played (or playback was stopped).
    using Finished = std::function<void(bool played)>;

    // Starts playing `data` at `volume` (0.0 to 1.0). `finished` runs once, on the main run loop.
    static std::shared_ptr<VoicePlayer> play(std::string data, float volume, const Limits& limits, Finished finished);

    // Decodes the data as the player does, to 16-bit PCM; false with `error` when it cannot be
    // played. Exposed for tests and the fuzz target.
    static bool decode(const std::string& data, const Limits& limits, std::string* pcm, int* sampleRate,
                       int* channels, std::string* error);

    ~VoicePlayer();
    // Stops at once; `finished` runs with false unless it has run.
    void stop();
    bool isPlaying() const { return _source != 0; }
    float volume() const { return _volume; }
    // Players that are playing now.
    static size_t playingCount();

private:
    VoicePlayer() = default;
    void watch();
    void end(bool played);

    unsigned _source = 0;
    unsigned _buffer = 0;
    float _volume = 1.0f;
    Finished _finished;
};

}  // namespace os
}  // namespace engine
