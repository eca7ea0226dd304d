#include "engine/gfx/BufferUpload.h"

#include "engine/foundation/Log.h"

namespace engine {
namespace renderer {

bool refusesBufferStore(const char* buffer, uint64_t bytes) {
    if (bytes <= kMaxBufferStoreBytes) return false;
    engine::log("E/renderer: %s store of %llu bytes is refused: a buffer holds at most %u bytes", buffer,
                static_cast<unsigned long long>(bytes), kMaxBufferStoreBytes);
    return true;
}

}  // namespace renderer
}  // namespace engine
