#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/gfx/GL.h"

namespace engine {
namespace renderer {

// The bytes that render targets hold at once: shadow maps, render buffers, and texture levels made
// without pixels (the storage of a render texture, which only drawing fills), whether made through
// the gfx classes or the WebGL-style binding. Textures made from images are not counted: their bytes
// came from memory the scripts hold themselves. A target that would take the total past the budget is
// refused before GL is asked for it. Engine thread only.
class RenderTargetBudget {
public:
    // The budget in bytes: the one set, else the default.
    static uint64_t getLimit();
    // 0 goes back to the default.
    static void setLimit(uint64_t bytes);
    // What the machine and GL give (asked with the GL context current): an
    // eighth of the memory the process may have (the physical memory, or less under an address-space
    // limit), at most kMostDefaultBytes, and at most half the video memory the driver reports when it
    // reports any (GL_NVX_gpu_memory_info, GL_ATI_meminfo).
    static uint64_t getDefaultLimit();
    static constexpr uint64_t kMostDefaultBytes = uint64_t{1} << 30;
    // The bytes held now.
    static uint64_t getUsedBytes();

    // Whether a target holding `heldBytes` may hold `bytes` instead.
    static bool allows(uint64_t heldBytes, uint64_t bytes);
    // Why such a change is refused: "render targets would hold N bytes, more than their budget of M
    // bytes (render_targets_max_bytes)".
    static std::string refusalReason(uint64_t heldBytes, uint64_t bytes);
    // The line of a refused target: "E/renderer: <what> of W x H pixels (N bytes) is refused: <reason>;
    // <outcome>".
    static void logRefusal(const char* what, uint32_t width, uint32_t height, uint64_t heldBytes, uint64_t bytes,
                           const char* outcome);

    // Bytes of width x height pixels of a render buffer format; formats not known here count as the
    // largest pixel any format has (16 bytes). Saturates instead of wrapping.
    static uint64_t renderBufferBytes(GLenum format, uint64_t width, uint64_t height);
    // Bytes of width x height texture pixels of a format and type (as the texture's pixel data would
    // be; unknown combinations count as 16 bytes a pixel). Saturates instead of wrapping.
    static uint64_t textureBytes(GLenum format, GLenum type, uint64_t width, uint64_t height);
};

// What one render target (or one image of a texture) holds against the budget; given back when it
// is released or destroyed.
class RenderTargetCharge {
public:
    RenderTargetCharge() = default;
    ~RenderTargetCharge() { release(); }
    RenderTargetCharge(const RenderTargetCharge&) = delete;
    RenderTargetCharge& operator=(const RenderTargetCharge&) = delete;
    RenderTargetCharge(RenderTargetCharge&& other) noexcept : _bytes(other._bytes) { other._bytes = 0; }
    RenderTargetCharge& operator=(RenderTargetCharge&& other) noexcept;

    uint64_t bytes() const { return _bytes; }
    // Holds `bytes` instead of what it holds. False, holding what it held, when the budget does not
    // allow it.
    bool take(uint64_t bytes);
    // Holds `bytes` whatever the budget says: for what GL already holds.
    void set(uint64_t bytes);
    void release() { set(0); }

private:
    uint64_t _bytes = 0;
};

// The error GL keeps from earlier calls, read (and so cleared) before a call whose own error is to be
// told apart: GL keeps one error at a time and drops later ones while it is unread. 0 for none.
GLenum gfxTakeEarlierGLError();
// A GL error's name for log lines ("GL_OUT_OF_MEMORY"); "0x..." for one not known here.
std::string gfxGLErrorName(GLenum error);

}  // namespace renderer
}  // namespace engine
