/*
 * Decodes a voice message from memory into 16-bit PCM within byte and length limits, loads it into
 * one OpenAL buffer and source, then polls the source on the main run loop until it stops. Each
 * poll captures a shared pointer, which keeps the player alive while it plays. end releases the
 * OpenAL objects, lowers the shared count of playing players and runs the callback once.
 */
#include "os/audio/VoicePlayer.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>

#include "engine/audio/AudioDecoder.h"
#include "engine/foundation/Log.h"
#include "os/audio/AudioOutput.h"
#include "os/runloop/RunLoop.h"

namespace engine {
namespace os {

namespace {

// Voice messages come as M4A from the other players; CAF and WAV are read too. Nothing else.
constexpr const char* kVoiceFormats = "mov,mp4,m4a,3gp,3g2,mj2,caf,wav";
// The polling interval of watch: the source's state is read every 50 ms, so the end is reported at
// most about that late.
constexpr double kWatchSeconds = 0.05;

// The number of players holding a source: play raises it when a source starts, and end or the
// destructor lowers it, each only while _source is nonzero.
size_t g_playing = 0;

}  // namespace

bool VoicePlayer::decode(const std::string& data, const Limits& limits, std::string* pcm, int* sampleRate,
                         int* channels, std::string* error) {
    auto failed = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (data.empty()) return failed("no data");
    if (data.size() > limits.maxBytes) return failed("the data is larger than " + std::to_string(limits.maxBytes) + " bytes");
    AudioDecoder decoder;
    decoder.setFormats(kVoiceFormats);
    if (!decoder.openData(reinterpret_cast<const unsigned char*>(data.data()), data.size(), "voice message")) {
        return failed("the data is no sound this player reads");
    }
    const uint32_t rate = decoder.getSampleRate();
    // The length limit in frames: at 8,000 Hz and the default 300 seconds this is 2,400,000
    // frames.
    const uint64_t maxFrames = static_cast<uint64_t>(limits.maxSeconds * rate);
    if (decoder.getTotalFrames() > maxFrames) return failed("the sound is longer than the limit");
    const uint32_t bytesPerFrame = decoder.getBytesPerFrame();
    pcm->clear();
    constexpr uint32_t kChunk = 4096;
    std::string chunk(static_cast<size_t>(kChunk) * bytesPerFrame, '\0');
    uint64_t frames = 0;
    for (;;) {
        uint32_t n = decoder.readFrames(kChunk, &chunk[0]);
        if (n == 0) break;
        // A file may hold more than it claims: never more than the limit.
        n = static_cast<uint32_t>(std::min<uint64_t>(n, maxFrames - frames));
        pcm->append(chunk.data(), static_cast<size_t>(n) * bytesPerFrame);
        frames += n;
        if (frames >= maxFrames) break;
    }
    // Checked after the loop because a stream that opens may still yield no frames; the other
    // outputs are then left untouched, and pcm was already cleared.
    if (frames == 0) return failed("the sound holds no samples");
    *sampleRate = static_cast<int>(rate);
    *channels = static_cast<int>(decoder.getChannelCount());
    return true;
}

std::shared_ptr<VoicePlayer> VoicePlayer::play(std::string data, float volume, const Limits& limits,
                                               Finished finished) {
    std::shared_ptr<VoicePlayer> player(new VoicePlayer());
    player->_finished = std::move(finished);
    // NaN and negative volumes become 0.0, and anything above 1.0 becomes 1.0.
    player->_volume = !(volume >= 0.0f) ? 0.0f : std::min(volume, 1.0f);
    std::string pcm, error;
    int rate = 0, channels = 0;
    bool ok = decode(data, limits, &pcm, &rate, &channels, &error);
    if (ok && !AudioOutput::shared().open()) {
        error = "no sound output";
        ok = false;
    }
    if (ok) {
        if (!alcGetCurrentContext()) alcMakeContextCurrent(AudioOutput::shared().context());
        // Clears any earlier error, so the single check after the calls reflects only this
        // sequence.
        alGetError();
        alGenBuffers(1, &player->_buffer);
        alBufferData(player->_buffer, channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, pcm.data(),
                     static_cast<ALsizei>(pcm.size()), rate);
        alGenSources(1, &player->_source);
        alSourcei(player->_source, AL_BUFFER, static_cast<ALint>(player->_buffer));
        alSourcei(player->_source, AL_LOOPING, AL_FALSE);
        alSourcef(player->_source, AL_GAIN, player->_volume);
        alSourcePlay(player->_source);
        if (alGetError() != AL_NO_ERROR) {
            error = "OpenAL refused the sound";
            ok = false;
            if (player->_source) alDeleteSources(1, &player->_source);
            if (player->_buffer) alDeleteBuffers(1, &player->_buffer);
            player->_source = player->_buffer = 0;
        }
    }
    if (!ok) {
        engine::log("VoicePlayer: %s", error.c_str());
        // A failed start is still reported later on the run loop, so the caller has the player
        // back before finished runs with false.
        RunLoop::main().post([player] { player->end(false); });
        return player;
    }
    ++g_playing;
    player->watch();
    return player;
}

void VoicePlayer::watch() {
    // Each poll holds a shared pointer, so the player lives while it plays even if the caller
    // drops its own.
    std::shared_ptr<VoicePlayer> self = shared_from_this();  // alive while it plays
    RunLoop::main().postAfter(kWatchSeconds, [self] {
        // A stopped player has no source left, so the chain of polls ends here without a second
        // report.
        if (!self->_source) return;
        ALint state = AL_STOPPED;
        alGetSourcei(self->_source, AL_SOURCE_STATE, &state);
        // AL_INITIAL also counts as ended, so a source that never started does not keep the polls
        // going.
        if (state == AL_STOPPED || state == AL_INITIAL) self->end(true);
        else self->watch();
    });
}

void VoicePlayer::end(bool played) {
    if (_source) {
        alSourceStop(_source);
        alDeleteSources(1, &_source);
        alDeleteBuffers(1, &_buffer);
        _source = _buffer = 0;
        --g_playing;
    }
    // The callback is moved out and cleared before it runs, so a stop from inside it, or any later
    // end, finds none and reports nothing more.
    Finished finished = std::move(_finished);
    _finished = nullptr;
    if (finished) finished(played);
}

void VoicePlayer::stop() { end(false); }

// Releases the OpenAL objects of a player destroyed while it still holds a source, keeping the
// count right; finished does not run here.
VoicePlayer::~VoicePlayer() {
    if (_source) {
        alDeleteSources(1, &_source);
        alDeleteBuffers(1, &_buffer);
        --g_playing;
    }
}

size_t VoicePlayer::playingCount() { return g_playing; }

}  // namespace os
}  // namespace engine
