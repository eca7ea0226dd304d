/*
 * Keeps the session's category, activation, speaker override and volume as plain fields of one
 * process-wide instance. Each request changes its field unless the failing switch is on, and an
 * interruption is only posted as a notification for observers to act on.
 */
#include "os/audio/AudioSession.h"

#include "engine/foundation/Value.h"
#include "os/notify/NotificationCenter.h"

namespace engine {
namespace os {

AudioSession& AudioSession::shared() {
    static AudioSession* session = new AudioSession();  // lives until the process ends
    return *session;
}

bool AudioSession::setCategory(const std::string& category) {
    if (_requestsFail) return false;
    _category = category;
    return true;
}

bool AudioSession::setActive(bool active) {
    if (_requestsFail) return false;
    _active = active;
    // Only activations are counted; deactivating leaves the count as it is.
    if (active) ++_activations;
    return true;
}

bool AudioSession::overrideOutputToSpeaker(bool speaker) {
    if (_requestsFail) return false;
    _speaker = speaker;
    return true;
}

void AudioSession::setOutputVolume(float volume) {
    // The negated comparison sends NaN, like any negative volume, to 0.0, so -0.5 gives 0.0 and
    // 1.7 gives 1.0.
    _outputVolume = !(volume >= 0.0f) ? 0.0f : volume > 1.0f ? 1.0f : volume;
}

void AudioSession::postInterruption(int32_t type) {
    ValueMap info;
    info[kAudioSessionInterruptionTypeKey] = Value(type);
    NotificationCenter::defaultCenter().post(notification::kAudioSessionInterruption, info);
}

void AudioSession::reset() {
    _category.clear();
    _active = false;
    _requestsFail = false;
    _activations = 0;
    _speaker = false;
    _outputVolume = 1.0f;
}

}  // namespace os
}  // namespace engine
