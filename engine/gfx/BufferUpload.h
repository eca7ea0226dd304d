#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/gfx/GL.h"

namespace engine {
namespace renderer {

// Uploads into the buffer bound at target. A store that must be (re)created is allocated at its full
// byte size and then gets whatever part of it the data covers; otherwise the bytes go in with
// glBufferSubData. Callers have checked that offset + length fits the store.
inline void uploadBufferData(GLenum target, bool& needNewStore, uint32_t storeBytes, uint32_t offset,
                             const void* data, size_t length, GLenum usage) {
    if (needNewStore) {
        if (data && offset == 0 && length >= storeBytes) {
            glBufferData(target, storeBytes, data, usage);
        } else {
            glBufferData(target, storeBytes, nullptr, usage);
            if (data && length > 0 && offset + length <= storeBytes) {
                glBufferSubData(target, offset, static_cast<GLsizeiptr>(length), data);
            }
        }
        needNewStore = false;
    } else if (data && length > 0) {
        glBufferSubData(target, offset, static_cast<GLsizeiptr>(length), data);
    }
}

}  // namespace renderer
}  // namespace engine
