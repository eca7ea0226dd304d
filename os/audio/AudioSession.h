#pragma once

// The audio session of the app: its category and activation, and the interruptions the system
// announces (a call, an alarm). An interruption is posted on the default notification center as
// "AVAudioSessionInterruptionNotification" with the interruption type, under
// "AVAudioSessionInterruptionTypeKey", as user info. Nothing here stops sound by itself: those who
// play sound observe the notification. Tests switch the requests to failing and post the
// interruptions. Main thread only.

#include <cstdint>
#include <string>

namespace engine {
namespace os {

namespace notification {
constexpr const char* kAudioSessionInterruption = "AVAudioSessionInterruptionNotification";
}  // namespace notification

// The user-info key of an interruption's type and the types the system posts.
constexpr const char* kAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
enum class AudioSessionInterruptionType : int32_t { Ended = 0, Began = 1 };

// Categories by their system names.
namespace audio_category {
constexpr const char* kAmbient = "AVAudioSessionCategoryAmbient";
constexpr const char* kPlayback = "AVAudioSessionCategoryPlayback";
constexpr const char* kPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
}  // namespace audio_category

class AudioSession {
public:
    static AudioSession& shared();

    // False (and the category unchanged) when requests fail.
    bool setCategory(const std::string& category);
    const std::string& category() const { return _category; }
    // False (and the activation unchanged) when requests fail.
    bool setActive(bool active);
    bool isActive() const { return _active; }
    // How many activations succeeded since the last reset.
    int activationCount() const { return _activations; }

    // Sends the output to the built-in speaker (true) or back to the category's route. False when
    // requests fail.
    bool overrideOutputToSpeaker(bool speaker);
    bool outputOverriddenToSpeaker() const { return _speaker; }
    // The device's output volume, 0.0 to 1.0 (the hardware buttons set it; tests do here).
    float outputVolume() const { return _outputVolume; }
    void setOutputVolume(float volume);

    // Test switch: every category and activation request fails while it is on.
    void setRequestsFail(bool fail) { _requestsFail = fail; }
    // Posts an interruption of that type (any number: the system may add types).
    void postInterruption(int32_t type);
    void postInterruption(AudioSessionInterruptionType type) { postInterruption(static_cast<int32_t>(type)); }

    // Back to the state at start-up: no category, inactive, no speaker override, full volume,
    // requests succeed.
    void reset();

private:
    AudioSession() = default;

    std::string _category;
    bool _active = false;
    bool _requestsFail = false;
    int _activations = 0;
    bool _speaker = false;
    float _outputVolume = 1.0f;
};

}  // namespace os
}  // namespace engine
