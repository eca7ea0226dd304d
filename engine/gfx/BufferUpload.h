#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/gfx/GL.h"

namespace engine {
namespace renderer {

// The largest store a vertex or index buffer (and a buffer of the GL binding) may have, in bytes. A
// game's largest mesh is a small part of it; a store asked to be larger is refused with a line rather
// than allocated by GL, and, for indices, copied once more beside it.
constexpr uint32_t kMaxBufferStoreBytes = uint32_t{256} << 20;

// A store of `bytes` too large for any buffer: refused with a line naming the buffer ("An index
// buffer"); the buffer stays as it was. False when it fits.
bool refusesBufferStore(const char* buffer, uint64_t bytes);

// Creates the store of the buffer bound at target: `bytes` bytes, of which `data` (when given) covers
// `length` from `offset`. `storeBytes` receives the size GL really gave it; a store GL could not
// allocate (GL_OUT_OF_MEMORY, or less than asked) is said in a line and leaves 0, so that draws are
// checked against what GL holds, not against what was asked for.
void createBufferStore(GLenum target, uint32_t bytes, uint32_t offset, const void* data, size_t length, GLenum usage,
                       uint32_t* storeBytes);

// Uploads into the buffer bound at target. A store that must be (re)created is allocated at its full
// byte size and then gets whatever part of it the data covers (createBufferStore); otherwise the bytes
// go in with glBufferSubData. Callers have checked that offset + length fits the store.
inline void uploadBufferData(GLenum target, bool& needNewStore, uint32_t bytes, uint32_t offset, const void* data,
                             size_t length, GLenum usage, uint32_t* storeBytes) {
    if (needNewStore) {
        createBufferStore(target, bytes, offset, data, length, usage, storeBytes);
        needNewStore = false;
    } else if (data && length > 0) {
        glBufferSubData(target, offset, static_cast<GLsizeiptr>(length), data);
    }
}

}  // namespace renderer
}  // namespace engine
