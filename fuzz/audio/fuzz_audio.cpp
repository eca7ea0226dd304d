// Feeds arbitrary bytes to the audio decoder: open, read everything, seek and read again. Every
// input must decode or fail cleanly, within the decoder's limits.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/audio/AudioDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small limits keep each input quick: the fuzzer looks for faults, not for long sounds.
    engine::AudioDecoder::Limits limits;
    limits.maxDurationSeconds = 30.0;
    limits.maxBufferBytes = 8u * 1024 * 1024;
    engine::AudioDecoder::setLimits(limits);

    engine::AudioDecoder decoder;
    if (!decoder.openData(data, size, "fuzz")) return 0;
    std::vector<char> pcm(4096 * static_cast<size_t>(decoder.getBytesPerFrame()));
    uint64_t frames = 0;
    const uint64_t most = static_cast<uint64_t>(limits.maxDurationSeconds) * decoder.getSampleRate();
    while (frames < most) {
        uint32_t n = decoder.readFrames(4096, pcm.data());
        if (n == 0) break;
        frames += n;
    }
    if (decoder.seek(decoder.getTotalFrames() / 2)) decoder.readFixedFrames(4096, pcm.data());
    if (decoder.seek(0)) decoder.readFrames(1024, pcm.data());
    return 0;
}
