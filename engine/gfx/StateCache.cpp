/*
 * Shadows part of GL's state in file-level variables, so repeated binds and enables can skip the
 * GL call and other code can read back buffer, attribute and texture setup without querying GL.
 * Tracked changes must go through these gfx wrappers; a direct GL call puts the cache out of step.
 * Changes to enabled arrays, attribute pointers and deleted buffers bump
 * gfxstate::attributeGeneration. The file also holds the WebGL-style unpack flags that
 * gfxFlipAndPremultiplyPixels applies on the CPU, and the pixel-size and premultiply helpers.
 */
#include "engine/gfx/StateCache.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace engine {

namespace gfxstate {
// Bumped on every change to the enabled arrays, their pointer records or the buffers behind them;
// a value saved earlier that differs from it means that vertex setup has changed since.
uint32_t attributeGeneration = 0;
}

namespace {

// -1 means not known and matches no GL name, so the first bind after start or reset always reaches
// GL.
GLint sArrayBuffer = -1;
GLint sElementArrayBuffer = -1;
// One bit per attribute index below kGfxMaxCachedAttributes.
uint32_t sEnabledAttributes = 0;
GfxVertexAttribPointer sAttributePointers[kGfxMaxCachedAttributes];
// -1 sends the first alignment store through to GL.
GLint sUnpackAlignment = -1;
bool sUnpackFlipY = false;
bool sUnpackPremultiplyAlpha = false;
GLuint sActiveTextureUnit = 0;
GfxTextureBinding sTextureBindings[kGfxMaxCachedTextureUnits];

// table[a * 256 + c] = c * a / 255, rounded up. Built on first use, kept for the whole process.
const uint8_t* premultiplyTable() {
    static uint8_t* table = nullptr;
    if (!table) {
        table = new (std::nothrow) uint8_t[256 * 256];
        // The 64 KiB table failing to allocate gives null, and a later call tries again.
        if (!table) return nullptr;
        for (unsigned a = 0; a < 256; ++a) {
            // Adding 254 before dividing rounds up: c = 128, a = 128 gives (16384 + 254) / 255 =
            // 65, where the exact value is 64.25.
            for (unsigned c = 0; c < 256; ++c) table[a * 256 + c] = static_cast<uint8_t>((c * a + 254) / 255);
        }
    }
    return table;
}

// Returns 0 for a format not listed, which makes gfxBytesPerPixel 0 for the component-based types.
size_t componentsOf(GLenum format) {
    switch (format) {
        case GL_ALPHA:
        case GL_LUMINANCE:
        case GL_RED_EXT:
        case GL_DEPTH_COMPONENT:
            return 1;
        case GL_LUMINANCE_ALPHA:
        case GL_RG_EXT:
            return 2;
        case GL_RGB:
            return 3;
        case GL_RGBA:
        case GL_BGRA_EXT:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

void gfxResetStateCache() {
    sArrayBuffer = -1;
    sElementArrayBuffer = -1;
    // GL keeps arrays enabled across a reset while their buffers go away with the objects that
    // owned them: an array left enabled would read client memory at its old offset. Every
    // array GL has is turned off, so that GL and the cache agree on "none enabled".
    GLint maxAttributes = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxAttributes);
    for (GLint i = 0; i < maxAttributes; ++i) glDisableVertexAttribArray(static_cast<GLuint>(i));
    sEnabledAttributes = 0;
    ++gfxstate::attributeGeneration;
    gfxResetVertexAttribPointers();
    sUnpackAlignment = -1;
    sUnpackFlipY = false;
    sUnpackPremultiplyAlpha = false;
    // The active unit stays: GL keeps it across a reset, and binds are recorded against it.
}

void gfxActiveTexture(GLenum unit) {
    GLuint index = unit - GL_TEXTURE0;
    if (unit >= GL_TEXTURE0 && index < kGfxMaxCachedTextureUnits) sActiveTextureUnit = index;
    glActiveTexture(unit);
}

void gfxBindTexture(GLenum target, GLuint name) {
    // Recorded against the unit chosen by the last gfxActiveTexture, so a texture is bound after
    // its unit is activated.
    sTextureBindings[sActiveTextureUnit] = GfxTextureBinding{target, name};
    glBindTexture(target, name);
}

GfxTextureBinding gfxGetTextureBinding(GLuint unit) {
    // Units beyond the cache read as an empty binding.
    if (unit >= kGfxMaxCachedTextureUnits) return GfxTextureBinding{};
    return sTextureBindings[unit];
}

void gfxBindFramebuffer(GLenum target, GLuint name) { glBindFramebuffer(target, name); }

void gfxBindBuffer(GLenum target, GLuint name) {
    GLint* cached = nullptr;
    // Only the array and element-array targets are cached; binds to any other target always reach
    // GL.
    if (target == GL_ARRAY_BUFFER) {
        cached = &sArrayBuffer;
    } else if (target == GL_ELEMENT_ARRAY_BUFFER) {
        cached = &sElementArrayBuffer;
    }
    if (cached) {
        if (*cached == static_cast<GLint>(name)) return;
        *cached = static_cast<GLint>(name);
    }
    glBindBuffer(target, name);
}

void gfxDeleteBuffers(GLsizei n, const GLuint* names) {
    if (n <= 0 || !names) return;
    for (GLsizei i = 0; i < n; ++i) {
        // A buffer may be bound to both targets at once: each binding is forgotten on its own.
        if (sArrayBuffer == static_cast<GLint>(names[i])) sArrayBuffer = -1;
        if (sElementArrayBuffer == static_cast<GLint>(names[i])) sElementArrayBuffer = -1;
    }
    glDeleteBuffers(n, names);
    // Arrays that read from a deleted buffer now read from no buffer at all.
    ++gfxstate::attributeGeneration;
}

GLint gfxGetBoundArrayBuffer() { return sArrayBuffer; }
GLint gfxGetBoundElementArrayBuffer() { return sElementArrayBuffer; }

// Indices at or above kGfxMaxCachedAttributes have no bit in the mask and are not passed to GL.
void gfxEnableVertexAttribArray(GLuint index) {
    if (index >= kGfxMaxCachedAttributes) return;
    uint32_t bit = 1u << index;
    // Only a real change reaches GL and bumps the generation.
    if (!(sEnabledAttributes & bit)) {
        glEnableVertexAttribArray(index);
        sEnabledAttributes |= bit;
        ++gfxstate::attributeGeneration;
    }
}

void gfxDisableVertexAttribArray(GLuint index) {
    if (index >= kGfxMaxCachedAttributes) return;
    uint32_t bit = 1u << index;
    if (sEnabledAttributes & bit) {
        glDisableVertexAttribArray(index);
        sEnabledAttributes &= ~bit;
        ++gfxstate::attributeGeneration;
    }
}

void gfxVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                            const void* pointer) {
    if (index >= kGfxMaxCachedAttributes) return;
    GfxVertexAttribPointer& record = sAttributePointers[index];
    record.index = static_cast<GLint>(index);
    // Takes the array buffer bound through gfxBindBuffer at this moment (-1 if unknown), as GL
    // ties the pointer to the buffer bound when it is set.
    record.buffer = sArrayBuffer;
    record.size = size;
    record.type = type;
    record.normalized = normalized != GL_FALSE;
    record.stride = stride;
    record.pointer = pointer;
    ++gfxstate::attributeGeneration;
    glVertexAttribPointer(index, size, type, normalized, stride, pointer);
}

const GfxVertexAttribPointer* gfxGetVertexAttribPointer(GLuint index) {
    // An array that is not enabled gives null, so a record left from a disabled array is not
    // returned.
    if (index >= kGfxMaxCachedAttributes || !(sEnabledAttributes & (1u << index))) return nullptr;
    return &sAttributePointers[index];
}

bool gfxIsVertexAttribArrayEnabled(GLuint index) {
    return index < kGfxMaxCachedAttributes && (sEnabledAttributes & (1u << index)) != 0;
}


void gfxResetVertexAttribPointers() {
    for (GfxVertexAttribPointer& record : sAttributePointers) record = GfxVertexAttribPointer{};
}

size_t gfxGetBoundVertexBytes() {
    size_t bytes = 0;
    for (GLuint i = 0; i < kGfxMaxCachedAttributes; ++i) {
        const GfxVertexAttribPointer& record = sAttributePointers[i];
        // Only enabled arrays reading from the currently bound array buffer count. Example: a
        // 3-float position (12) and a 4-byte colour (4) give 16; a component type not listed adds
        // 0.
        if (!(sEnabledAttributes & (1u << i)) || record.buffer != sArrayBuffer) continue;
        size_t typeBytes = 0;
        switch (record.type) {
            case GL_BYTE:
            case GL_UNSIGNED_BYTE:
                typeBytes = 1;
                break;
            case GL_SHORT:
            case GL_UNSIGNED_SHORT:
                typeBytes = 2;
                break;
            case GL_FLOAT:
                typeBytes = 4;
                break;
            default:
                break;
        }
        bytes += static_cast<size_t>(std::max(record.size, 0)) * typeBytes;
    }
    return bytes;
}

void gfxViewport(GLint x, GLint y, GLsizei width, GLsizei height) { glViewport(x, y, width, height); }
void gfxScissor(GLint x, GLint y, GLsizei width, GLsizei height) { glScissor(x, y, width, height); }

void gfxPixelStorei(GLenum pname, GLint value) {
    switch (pname) {
        case GL_UNPACK_ALIGNMENT:
            // Only the alignment is cached; storing the same value again skips the GL call.
            if (sUnpackAlignment != value) {
                glPixelStorei(pname, value);
                sUnpackAlignment = value;
            }
            break;
        case GL_UNPACK_FLIP_Y_WEBGL:
            // The two WebGL flags are only recorded and never passed to GL;
            // gfxFlipAndPremultiplyPixels applies them to the pixels.
            sUnpackFlipY = value != 0;
            break;
        case GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL:
            sUnpackPremultiplyAlpha = value != 0;
            break;
        case GL_UNPACK_COLORSPACE_CONVERSION_WEBGL:
            break;
        default:
            glPixelStorei(pname, value);
            break;
    }
}

bool gfxGetUnpackFlipY() { return sUnpackFlipY; }
bool gfxGetUnpackPremultiplyAlpha() { return sUnpackPremultiplyAlpha; }

// Packed types give the pixel size whatever the format; the others multiply components by
// component size, e.g. GL_RGBA with GL_FLOAT is 16 bytes and GL_RGB with GL_UNSIGNED_BYTE is 3.
size_t gfxBytesPerPixel(GLenum format, GLenum type) {
    switch (type) {
        case GL_UNSIGNED_SHORT_5_6_5:
        case GL_UNSIGNED_SHORT_4_4_4_4:
        case GL_UNSIGNED_SHORT_5_5_5_1:
            return 2;
        case GL_UNSIGNED_INT_24_8_OES:
            return 4;
        case GL_UNSIGNED_BYTE:
            return componentsOf(format);
        case GL_UNSIGNED_SHORT:
        case GL_HALF_FLOAT_OES:
            return componentsOf(format) * 2;
        case GL_UNSIGNED_INT:
        case GL_FLOAT:
            return componentsOf(format) * 4;
        default:
            return 0;
    }
}

bool gfxFlipRows(uint8_t* pixels, size_t rowBytes, size_t stride, GLsizei height) {
    // One scratch row is swapped through; when it cannot be allocated the result is false, with no
    // rows moved.
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
    if (!row) return false;
    // Rows i and height-1-i trade places; with an odd height the middle row stays.
    for (GLsizei i = 0; i < height / 2; ++i) {
        uint8_t* top = pixels + static_cast<size_t>(i) * stride;
        uint8_t* bottom = pixels + static_cast<size_t>(height - 1 - i) * stride;
        memcpy(row.get(), top, rowBytes);
        memcpy(top, bottom, rowBytes);
        memcpy(bottom, row.get(), rowBytes);
    }
    return true;
}

bool gfxFlipAndPremultiplyPixels(GLenum format, GLenum type, GLsizei width, GLsizei height, size_t length,
                                 void* pixels) {
    if (!pixels || width <= 0 || height <= 0) return true;
    size_t bytesPerPixel = gfxBytesPerPixel(format, type);
    size_t rowBytes = bytesPerPixel * static_cast<size_t>(width);
    // A format and type gfxBytesPerPixel does not know give 0, and the pixels are left as they
    // are.
    if (rowBytes == 0) return true;  // nothing known to prepare
    // Dividing avoids the overflow rowBytes * height could have. Example: 4 RGBA byte pixels make
    // a 16-byte row, so height 3 needs 48; a length of 40 gives 2 < 3 and false.
    if (length / rowBytes < static_cast<size_t>(height)) return false;

    // Other formats skip the flip but may still be premultiplied.
    bool flippable = format == GL_RGB || format == GL_RGBA || format == GL_LUMINANCE || format == GL_LUMINANCE_ALPHA;
    if (sUnpackFlipY && flippable && !gfxFlipRows(static_cast<uint8_t*>(pixels), rowBytes, rowBytes, height)) {
        return false;
    }
    // Premultiplied in place, after any flip.
    if (sUnpackPremultiplyAlpha) gfxPremultiplyPixels(pixels, pixels, format, type, width, height);
    return true;
}

void gfxPremultiplyPixels(const void* src, void* dst, GLenum format, GLenum type, GLsizei width,
                          GLsizei height) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const uint8_t* table = premultiplyTable();
    // Each colour byte is looked up in the table row of its pixel's alpha; alpha itself is copied
    // unchanged.
    if (type == GL_UNSIGNED_BYTE && table && (format == GL_RGBA || format == GL_LUMINANCE_ALPHA)) {
        const size_t components = format == GL_RGBA ? 4 : 2;
        const auto* in = static_cast<const uint8_t*>(src);
        auto* out = static_cast<uint8_t*>(dst);
        for (size_t i = 0; i < count; ++i, in += components, out += components) {
            const uint8_t alpha = in[components - 1];
            const uint8_t* row = table + alpha * 256;
            for (size_t c = 0; c + 1 < components; ++c) out[c] = row[in[c]];
            out[components - 1] = alpha;
        }
        return;
    }
    if (format == GL_RGBA && (type == GL_UNSIGNED_SHORT_4_4_4_4 || type == GL_UNSIGNED_SHORT_5_5_5_1)) {
        const auto* in = static_cast<const uint16_t*>(src);
        auto* out = static_cast<uint16_t*>(dst);
        for (size_t i = 0; i < count; ++i) {
            uint16_t p = in[i];
            if (type == GL_UNSIGNED_SHORT_4_4_4_4) {
                // Alpha is the low nibble, and each channel becomes channel * alpha / 15 rounded
                // up. Example: 0xF808 (r 15, g 8, b 0, a 8) gives r 8, g 5, b 0, that is 0x8508.
                unsigned a = p & 0xF;
                unsigned r = (((p >> 12) & 0xF) * a + 14) / 15;
                unsigned g = (((p >> 8) & 0xF) * a + 14) / 15;
                unsigned b = (((p >> 4) & 0xF) * a + 14) / 15;
                out[i] = static_cast<uint16_t>((r << 12) | (g << 8) | (b << 4) | a);
            } else {
                out[i] = (p & 1) ? p : 0;  // one-bit alpha: colour stays or goes
            }
        }
        return;
    }
    // Any other format and type is copied unchanged when source and destination differ; in place
    // it is left as it is.
    if (dst != src) {
        size_t bytes = gfxBytesPerPixel(format, type) * count;
        memmove(dst, src, bytes);
    }
}

}  // namespace engine
