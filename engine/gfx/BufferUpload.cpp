/*
 * Creates GL buffer stores under a size limit and records how large a store GL really allocated,
 * so that draw checks compare against that size.
 */
#include "engine/gfx/BufferUpload.h"

#include "engine/foundation/Log.h"
#include "engine/gfx/RenderTargetBudget.h"

namespace engine {
namespace renderer {

bool refusesBufferStore(const char* buffer, uint64_t bytes) {
    if (bytes <= kMaxBufferStoreBytes) return false;
    engine::log("E/renderer: %s store of %llu bytes is refused: a buffer holds at most %u bytes", buffer,
                static_cast<unsigned long long>(bytes), kMaxBufferStoreBytes);
    return true;
}

void createBufferStore(GLenum target, uint32_t bytes, uint32_t offset, const void* data, size_t length, GLenum usage,
                       uint32_t* storeBytes) {
    gfxTakeEarlierGLError();
    // Data that covers the whole store from offset 0 goes in with the allocation. Otherwise the
    // store is allocated empty, and the covered part is copied in only if it fits within bytes.
    if (data && offset == 0 && length >= bytes) {
        glBufferData(target, bytes, data, usage);
    } else {
        glBufferData(target, bytes, nullptr, usage);
        if (data && length > 0 && offset + length <= bytes) {
            glBufferSubData(target, offset, static_cast<GLsizeiptr>(length), data);
        }
    }
    const GLenum error = glGetError();
    GLint size = 0;
    // GL's own size is read back, so a store that GL failed to create or made smaller shows up as
    // fewer bytes than asked.
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    *storeBytes = size > 0 ? static_cast<uint32_t>(size) : 0;
    if (error != GL_NO_ERROR || *storeBytes < bytes) {
        engine::log("E/renderer: A buffer store of %u bytes could not be had from GL (%s); the buffer holds %u bytes",
                    bytes, error != GL_NO_ERROR ? gfxGLErrorName(error).c_str() : "less was given", *storeBytes);
        *storeBytes = 0;
    }
}

}  // namespace renderer
}  // namespace engine
