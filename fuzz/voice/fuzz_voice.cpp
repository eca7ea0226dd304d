// Feeds arbitrary bytes to the voice player's decoder, as another player's voice message would
// arrive: every input must decode within the limits or be refused cleanly, and never reach a file or
// URL it names.

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/audio/VoicePlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine::os::VoicePlayer::Limits limits;
    limits.maxBytes = 1u << 20;
    limits.maxSeconds = 30.0;
    std::string pcm, error;
    int rate = 0, channels = 0;
    engine::os::VoicePlayer::decode(std::string(reinterpret_cast<const char*>(data), size), limits, &pcm, &rate,
                                    &channels, &error);
    return 0;
}
