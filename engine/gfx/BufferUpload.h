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

// Uploads into the buffer bound at target. A store that must be (re)created is allocated at its full
// byte size and then gets whatever part of it the data covers; otherwise the bytes go in with
// glBufferSubData. Callers have checked that offset + length fits the store. When a store was
// created, `storeBytes` receives the size GL really gave it (0 when GL could not allocate it), so
// that draws are checked against what GL holds, not against what was asked for.
inline void uploadBufferData(GLenum target, bool& needNewStore, uint32_t bytes, uint32_t offset, const void* data,
                             size_t length, GLenum usage, uint32_t* storeBytes) {
    if (needNewStore) {
        if (data && offset == 0 && length >= bytes) {
            glBufferData(target, bytes, data, usage);
        } else {
            glBufferData(target, bytes, nullptr, usage);
            if (data && length > 0 && offset + length <= bytes) {
                glBufferSubData(target, offset, static_cast<GLsizeiptr>(length), data);
            }
        }
        needNewStore = false;
        GLint size = 0;
        glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        *storeBytes = size > 0 ? static_cast<uint32_t>(size) : 0;
    } else if (data && length > 0) {
        glBufferSubData(target, offset, static_cast<GLsizeiptr>(length), data);
    }
}

}  // namespace renderer
}  // namespace engine
