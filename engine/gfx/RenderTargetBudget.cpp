/*
 * Keeps one process-wide count of render-target bytes and a limit they must stay under. Each
 * RenderTargetCharge adds its bytes to sUsed through set and removes them on release, so sUsed is
 * the sum of all live charges. allows compares a proposed size against that sum less the caller's
 * own share. The default limit is worked out from system and driver-reported memory each time it
 * is asked for.
 */
#include "engine/gfx/RenderTargetBudget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/foundation/Log.h"
#include "engine/gfx/StateCache.h"

namespace engine {
namespace renderer {

namespace {

// Used for any format these estimators do not know, so an unknown format is never undercounted.
constexpr uint64_t kLargestPixelBytes = 16;  // four 32-bit float components
// Video memory as the two drivers' extensions report it, in KiB.
constexpr GLenum kDedicatedVideoMemoryNVX = 0x9047;
constexpr GLenum kTextureFreeMemoryATI = 0x87FC;

uint64_t sLimit = 0;  // 0: the default
uint64_t sUsed = 0;

// Gives the maximum instead of wrapping: for a = b = 2^32 the product needs 65 bits, so max / a is
// below b and the maximum is returned.
uint64_t saturatingProduct(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
    return a * b;
}

// The memory this process may have: the machine's physical memory, or less under an address-space
// limit (ulimit -v).
uint64_t usableMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 on failure, so a value at or below 0 leaves memory at 0, meaning unknown.
    uint64_t memory = pages > 0 && pageSize > 0 ? saturatingProduct(static_cast<uint64_t>(pages), static_cast<uint64_t>(pageSize))
                                                : 0;
    struct rlimit limit {};
    // With no physical figure the address-space limit is used alone; otherwise the smaller of the
    // two is kept.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        memory = memory == 0 ? static_cast<uint64_t>(limit.rlim_cur) : std::min<uint64_t>(memory, limit.rlim_cur);
    }
    return memory;
}

bool hasExtension(const char* extensions, const char* name) {
    if (!extensions) return false;
    const size_t length = strlen(name);
    // A match counts only as a whole space-separated word: the name found inside a longer one
    // fails the end check, and the search resumes after it.
    for (const char* at = strstr(extensions, name); at; at = strstr(at + length, name)) {
        const bool starts = at == extensions || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// The video memory the driver reports, in bytes; 0 when it reports none.
uint64_t reportedVideoMemory() {
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // Four slots because the ATI query writes four values; only the first is read. With neither
    // extension it stays 0.
    GLint kibibytes[4] = {0, 0, 0, 0};
    if (hasExtension(extensions, "GL_NVX_gpu_memory_info")) {
        glGetIntegerv(kDedicatedVideoMemoryNVX, kibibytes);
    } else if (hasExtension(extensions, "GL_ATI_meminfo")) {
        glGetIntegerv(kTextureFreeMemoryATI, kibibytes);
    }
    return kibibytes[0] > 0 ? static_cast<uint64_t>(kibibytes[0]) * 1024 : 0;
}

}  // namespace

uint64_t RenderTargetBudget::getLimit() { return sLimit != 0 ? sLimit : getDefaultLimit(); }

void RenderTargetBudget::setLimit(uint64_t bytes) { sLimit = bytes; }

uint64_t RenderTargetBudget::getDefaultLimit() {
    // Asked afresh each time (targets are made seldom): an address-space limit or a context may change.
    uint64_t limit = std::min(usableMemory() / 8, kMostDefaultBytes);
    // Example: 16 GiB usable gives 2 GiB, cut to 1 GiB by kMostDefaultBytes, and a reported 1 GiB
    // of video memory cuts it to 512 MiB. With usable memory unknown the minimum is 0, and the
    // fallback below applies.
    if (const uint64_t video = reportedVideoMemory()) limit = std::min(limit, video / 2);
    // A machine that tells nothing still gets the largest default.
    return limit != 0 ? limit : kMostDefaultBytes;
}

uint64_t RenderTargetBudget::getUsedBytes() { return sUsed; }

bool RenderTargetBudget::allows(uint64_t heldBytes, uint64_t bytes) {
    // Shrinking or keeping a size is always allowed, even while the total is over the budget.
    if (bytes <= heldBytes) return true;
    const uint64_t others = sUsed - std::min(sUsed, heldBytes);
    const uint64_t limit = getLimit();
    // Written as a subtraction so others + bytes cannot overflow. Example: limit 100, used 80,
    // held 30 give others 50, so bytes 50 is allowed and 51 is refused.
    return bytes <= limit && others <= limit - bytes;
}

std::string RenderTargetBudget::refusalReason(uint64_t heldBytes, uint64_t bytes) {
    const uint64_t others = sUsed - std::min(sUsed, heldBytes);
    // Saturating sum, so the logged total never wraps.
    const uint64_t total = bytes > std::numeric_limits<uint64_t>::max() - others ? std::numeric_limits<uint64_t>::max()
                                                                                  : others + bytes;
    char text[160];
    snprintf(text, sizeof text,
             "render targets would hold %llu bytes, more than their budget of %llu bytes (render_targets_max_bytes)",
             static_cast<unsigned long long>(total), static_cast<unsigned long long>(getLimit()));
    return text;
}

void RenderTargetBudget::logRefusal(const char* what, uint32_t width, uint32_t height, uint64_t heldBytes,
                                    uint64_t bytes, const char* outcome) {
    engine::log("E/renderer: %s of %u x %u pixels (%llu bytes) is refused: %s; %s", what, width, height,
                static_cast<unsigned long long>(bytes), refusalReason(heldBytes, bytes).c_str(), outcome);
}

uint64_t RenderTargetBudget::renderBufferBytes(GLenum format, uint64_t width, uint64_t height) {
    uint64_t pixelBytes;
    switch (format) {
        case GL_STENCIL_INDEX8:
            pixelBytes = 1;
            break;
        case GL_RGBA4:
        case GL_RGB5_A1:
        case GL_RGB565:
        case GL_DEPTH_COMPONENT16:
            pixelBytes = 2;
            break;
        case GL_RGB8_OES:
        case GL_RGBA8_OES:
        case GL_DEPTH_COMPONENT24_OES:
        case GL_DEPTH24_STENCIL8_OES:
            pixelBytes = 4;
            break;
        default:
            pixelBytes = kLargestPixelBytes;
            break;
    }
    // Example: 1024 x 1024 of GL_DEPTH24_STENCIL8_OES is 1048576 pixels x 4 = 4194304 bytes.
    return saturatingProduct(saturatingProduct(width, height), pixelBytes);
}

uint64_t RenderTargetBudget::textureBytes(GLenum format, GLenum type, uint64_t width, uint64_t height) {
    const size_t known = gfxBytesPerPixel(format, type);
    // A format and type gfxBytesPerPixel does not know (0) count as 16 bytes a pixel.
    return saturatingProduct(saturatingProduct(width, height), known != 0 ? known : kLargestPixelBytes);
}

RenderTargetCharge& RenderTargetCharge::operator=(RenderTargetCharge&& other) noexcept {
    if (this != &other) {
        // Releasing first takes this charge's bytes out of sUsed; the moved bytes are already
        // counted there and are only handed over.
        release();
        _bytes = other._bytes;
        other._bytes = 0;
    }
    return *this;
}

bool RenderTargetCharge::take(uint64_t bytes) {
    if (!RenderTargetBudget::allows(_bytes, bytes)) return false;
    set(bytes);
    return true;
}

void RenderTargetCharge::set(uint64_t bytes) {
    // The old bytes leave the total, clamped at 0, and the new ones join it with saturation.
    sUsed = sUsed - std::min(sUsed, _bytes);
    sUsed = bytes > std::numeric_limits<uint64_t>::max() - sUsed ? std::numeric_limits<uint64_t>::max() : sUsed + bytes;
    _bytes = bytes;
}

GLenum gfxTakeEarlierGLError() {
    GLenum first = GL_NO_ERROR;
    // GL keeps at most one error of each kind; a lost context answers the same error forever.
    for (int i = 0; i < 8; ++i) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = error;
    }
    return first;
}

std::string gfxGLErrorName(GLenum error) {
    switch (error) {
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
        default: {
            char text[16];
            snprintf(text, sizeof text, "0x%x", error);
            return text;
        }
    }
}

}  // namespace renderer
}  // namespace engine
