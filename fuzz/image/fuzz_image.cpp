// Feeds arbitrary bytes to the image decoder. Every input must decode or fail cleanly.

#include <cstddef>
#include <cstdint>

#include "engine/image/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keeps allocations small enough that the fuzzer looks for faults, not for big images.
    engine::Image::setMaxImageSize(2048, 2048);
    // Turn every optional path on so that all of them are reached.
    engine::ImageDeviceSupport support;
    support.pvrtc = true;
    support.etc1 = true;
    support.bgra8888 = true;
    engine::Image::setDeviceSupport(support);
    engine::Image::setPngPremultiply(size % 2 == 0);

    auto* image = new engine::Image();
    image->initWithImageData(data, static_cast<int64_t>(size));
    image->release();
    return 0;
}
