#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/gfx/GL.h"

// A cache of the GL buffer bindings, vertex attribute arrays, texture-unit bindings and unpack
// settings, so that repeated binds cost nothing and the WebGL-style binding can answer queries about
// them. It also keeps the WebGL unpack options flip-Y and premultiply-alpha in software and applies
// them to pixel data before uploads. Engine thread only. Whatever binds buffers, attribute arrays or
// unpack settings past these functions is not seen by the cache.

namespace engine {

// Attribute records are kept for indices 0-15 and texture-unit records for units 0-31.
constexpr GLuint kGfxMaxCachedAttributes = 16;
constexpr GLuint kGfxMaxCachedTextureUnits = 32;

struct GfxTextureBinding {
    GLenum target = 0;
    GLuint name = 0;
};

struct GfxVertexAttribPointer {
    GLint index = 0;
    GLint buffer = 0;  // GL_ARRAY_BUFFER cached when the pointer was set
    GLint size = 0;
    GLenum type = GL_UNSIGNED_BYTE;
    bool normalized = false;
    GLsizei stride = 0;
    const void* pointer = nullptr;
};

// Back to the start values: buffer bindings and the unpack alignment unknown (-1), no attribute array
// enabled (every array below GL_MAX_VERTEX_ATTRIBS is disabled in GL too, so that GL agrees),
// attribute records cleared, both software unpack flags off. Texture-unit records and the active
// unit stay.
void gfxResetStateCache();

void gfxActiveTexture(GLenum unit);
void gfxBindTexture(GLenum target, GLuint name);
// The (target, name) recorded for a unit index (0-31); zeros for any other index.
GfxTextureBinding gfxGetTextureBinding(GLuint unit);

void gfxBindFramebuffer(GLenum target, GLuint name);

void gfxBindBuffer(GLenum target, GLuint name);
void gfxDeleteBuffers(GLsizei n, const GLuint* names);
GLint gfxGetBoundArrayBuffer();
GLint gfxGetBoundElementArrayBuffer();

void gfxEnableVertexAttribArray(GLuint index);
void gfxDisableVertexAttribArray(GLuint index);
void gfxVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                            const void* pointer);
// The record of an enabled attribute array (0-15); null otherwise.
const GfxVertexAttribPointer* gfxGetVertexAttribPointer(GLuint index);
void gfxResetVertexAttribPointers();
bool gfxIsVertexAttribArrayEnabled(GLuint index);
// A number that changes whenever the attribute arrays may have changed in GL: an array enabled or
// disabled, a pointer set, a buffer deleted, a reset. Whoever set arrays up compares it to the
// number it saw then, to know whether someone else touched them since.
namespace gfxstate {
extern uint32_t attributeGeneration;
}
inline uint32_t gfxGetVertexAttribGeneration() { return gfxstate::attributeGeneration; }
// Bytes per vertex of the enabled attribute arrays that read from the bound array buffer.
size_t gfxGetBoundVertexBytes();

void gfxViewport(GLint x, GLint y, GLsizei width, GLsizei height);
void gfxScissor(GLint x, GLint y, GLsizei width, GLsizei height);

void gfxPixelStorei(GLenum pname, GLint value);
bool gfxGetUnpackFlipY();
bool gfxGetUnpackPremultiplyAlpha();

// Bytes per pixel of client pixel data of that format and type; 0 for a combination not known here.
size_t gfxBytesPerPixel(GLenum format, GLenum type);

// Applies the software flip-Y and premultiply-alpha flags to width x height pixels (tightly packed rows,
// bottom-up flip) in place. `length` is the byte length of `pixels`. Returns false, touching nothing,
// when the data is shorter than the image; true otherwise (also when there was nothing to do).
bool gfxFlipAndPremultiplyPixels(GLenum format, GLenum type, GLsizei width, GLsizei height, size_t length,
                                 void* pixels);

// Turns `height` rows of `rowBytes` bytes, `stride` bytes apart, upside down in place. False
// (nothing changed) when there is no memory for the row swap.
bool gfxFlipRows(uint8_t* pixels, size_t rowBytes, size_t stride, GLsizei height);

// Premultiplies colour by alpha from src into dst (which may be src). RGBA and luminance-alpha bytes,
// and the packed 4-4-4-4 and 5-5-5-1 types, are converted; anything else is copied unchanged when
// dst differs from src. Both buffers hold width x height tightly packed pixels.
void gfxPremultiplyPixels(const void* src, void* dst, GLenum format, GLenum type, GLsizei width, GLsizei height);

}  // namespace engine
