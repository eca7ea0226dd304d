/*
 * Implements the GL ES 2 entry points as plain C functions that keep only the state a draw or a
 * render target needs. That state is buffer bytes, bindings, vertex attribute arrays, and
 * textures, render buffers and framebuffers whose image storage is counted against a fixed memory.
 * Buffer contents come in through standin::setBuffer and writeBuffer. Texture and render-buffer
 * storage goes through textureImage or glRenderbufferStorage and then specify, which charges
 * gHeldBytes and records the first error in gError until glGetError reads it. Clears and draws
 * first check the bound framebuffer's status; draws then check that every enabled attribute array
 * holds the largest vertex read, and abort otherwise. reset clears all of this state between
 * inputs except gFramebufferChecks.
 */
#include "fuzz/scripting/GlStandIn.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

// One vertex attribute array as glVertexAttribPointer records it; the defaults are GL's initial
// state: disabled, 4 float components, tightly packed. `pointer` is an offset into `buffer`.
struct Attribute {
    bool enabled = false;
    GLuint buffer = 0;
    GLint size = 4;
    GLenum type = GL_FLOAT;
    GLsizei stride = 0;
    uintptr_t pointer = 0;
};

// Both the length of gAttributes and the GL_MAX_VERTEX_ATTRIBS reported; calls naming an index at
// or past it are ignored.
constexpr GLuint kAttributes = 16;
// The byte store of each buffer name. Lookups through operator[] create an empty entry, so a
// buffer that is bound but never filled has size 0, and any draw reading an enabled attribute from
// it aborts.
std::map<GLuint, std::vector<uint8_t>> gBuffers;
GLuint gArrayBuffer = 0;
GLuint gElementBuffer = 0;
constexpr GLuint kWindowFramebuffer = 1;  // bound at the start, as a window system's is
// Both 0 and kWindowFramebuffer count as the window in isWindow; reset returns here, but deleting
// the bound framebuffer binds 0.
GLuint gFramebuffer = kWindowFramebuffer;
Attribute gAttributes[kAttributes];
// readAll stores its sum here; being volatile, the store cannot be dropped, so every value it sums
// is really read.
volatile float gSink;
// Holds only the first error since glGetError last read it (see setError).
GLenum gError = GL_NO_ERROR;

// ---- render targets ----
// The stand-in has a memory of its own for the storage of textures and render buffers, as a device
// has video memory, and reports it as a driver does (GL_NVX_gpu_memory_info). Storage past it is
// answered as Mesa answers it: GL_OUT_OF_MEMORY, and the image left without storage, so that a
// framebuffer it is attached to is incomplete.
constexpr uint64_t kMemoryBytes = uint64_t{256} << 20;
constexpr GLint kLargestSide = 16384;  // of a texture or render buffer, as llvmpipe gives
constexpr GLint kLargestLevel = 14;    // of a texture of that side
// The GL_NVX_gpu_memory_info query for dedicated video memory; glGetIntegerv answers kMemoryBytes
// in KiB, 262144 for 256 MiB.
constexpr GLenum kDedicatedVideoMemoryNVX = 0x9047;
// Sum of `bytes` over every image in gTextures and gRenderbuffers. specify adds and subtracts,
// forget subtracts, reset zeroes. Because specify refuses anything past the memory, it never
// exceeds kMemoryBytes.
uint64_t gHeldBytes = 0;

// One image's storage: none while its width or height is 0.
struct Image {
    GLsizei width = 0;
    GLsizei height = 0;
    GLenum format = 0;  // a texture's format, a render buffer's internal format
    // What this image charges to gHeldBytes; 0 when storage was refused.
    uint64_t bytes = 0;
};

// A texture or render buffer. A deleted one lives on while a framebuffer still has it attached, as
// GL keeps it.
struct Target {
    std::map<std::pair<GLenum, GLint>, Image> images;  // by face (GL_TEXTURE_2D for 2D) and level
    // Set by deleteTarget when the name is deleted while still attached; the entry is erased, and
    // its bytes returned, when `attachments` falls to 0.
    bool deleted = false;
    // Attachment points naming this target across all framebuffers: attach adds one, detach takes
    // one.
    int attachments = 0;
};
std::map<GLuint, Target> gTextures;
std::map<GLuint, Target> gRenderbuffers;
// An index counted from GL_TEXTURE0, the first half of the key of gTextureBindings.
GLuint gActiveUnit = 0;
std::map<std::pair<GLuint, GLenum>, GLuint> gTextureBindings;  // by unit and target
// The bound render buffer; glRenderbufferStorage refuses to act while it is 0.
GLuint gRenderbuffer = 0;

// What one framebuffer attachment point names. `face` and `level` matter only for textures;
// imageOf looks a render buffer's image up at (GL_RENDERBUFFER, 0).
struct Attachment {
    bool renderbuffer = false;
    GLuint name = 0;
    GLenum face = GL_TEXTURE_2D;
    GLint level = 0;
};
std::map<GLuint, std::map<GLenum, Attachment>> gFramebuffers;  // attachments by attachment point
// reset does not touch this, so it stays as setFramebufferChecks left it.
bool gFramebufferChecks = true;

void setError(GLenum error) {
    if (gError == GL_NO_ERROR) gError = error;  // GL keeps the first until it is read
}

// Gives `image` new storage of `bytes`, or none past the memory.
void specify(Image* image, GLsizei width, GLsizei height, GLenum format, uint64_t bytes) {
    // The old storage is returned first, so re-specifying an image fits even when memory is nearly
    // full. An image already holding all 256 MiB can be given 256 MiB again.
    gHeldBytes -= image->bytes;
    *image = Image{};
    // Comparing against the remaining memory rather than adding to gHeldBytes cannot overflow,
    // since gHeldBytes never exceeds kMemoryBytes. On refusal the image stays zeroed, which
    // imageOf reports as no storage.
    if (bytes > kMemoryBytes - gHeldBytes) {
        setError(GL_OUT_OF_MEMORY);
        return;
    }
    gHeldBytes += bytes;
    *image = Image{width, height, format, bytes};
}

// Returns the bytes of every face and level, then erases the entry; `at` is invalid afterwards.
void forget(std::map<GLuint, Target>& targets, std::map<GLuint, Target>::iterator at) {
    for (auto& image : at->second.images) gHeldBytes -= image.second.bytes;
    targets.erase(at);
}

// Releases one attachment of the named target. A deleted target goes when its last attachment
// does; a name not in the map is ignored.
void detach(const Attachment& attachment) {
    std::map<GLuint, Target>& targets = attachment.renderbuffer ? gRenderbuffers : gTextures;
    auto at = targets.find(attachment.name);
    if (at == targets.end()) return;
    if (--at->second.attachments <= 0 && at->second.deleted) forget(targets, at);
}

bool isWindow(GLuint framebuffer) { return framebuffer == 0 || framebuffer == kWindowFramebuffer; }

// Deletes a texture or render buffer: the bound framebuffer lets it go, and it goes once no
// framebuffer has it attached.
void deleteTarget(std::map<GLuint, Target>& targets, bool renderbuffer, GLuint name) {
    auto at = targets.find(name);
    if (name == 0 || at == targets.end()) return;
    // Only the bound framebuffer's attachment points are cleared. Other framebuffers keep the
    // target alive through its count, and it is marked deleted instead.
    auto bound = gFramebuffers.find(gFramebuffer);
    if (bound != gFramebuffers.end()) {
        // The same target may sit at several points (a depth-stencil image at both depth and
        // stencil), so the whole map is scanned, with erase handing back the next point.
        for (auto point = bound->second.begin(); point != bound->second.end();) {
            if (point->second.renderbuffer == renderbuffer && point->second.name == name) {
                detach(point->second);
                point = bound->second.erase(point);
            } else {
                ++point;
            }
        }
    }
    // detach may already have erased the target, if it was marked deleted earlier and this was its
    // last attachment, so it is looked up again rather than reusing `at`.
    at = targets.find(name);
    if (at == targets.end()) return;
    at->second.deleted = true;
    // A target still attached to another framebuffer stays, marked deleted, until detach releases
    // its last attachment.
    if (at->second.attachments <= 0) forget(targets, at);
}

void attach(GLenum point, const Attachment& attachment) {
    // The window has no attachment points: attaching there records GL_INVALID_OPERATION and
    // changes nothing.
    if (isWindow(gFramebuffer)) {
        setError(GL_INVALID_OPERATION);
        return;
    }
    // Creates the framebuffer's entry on its first attachment.
    std::map<GLenum, Attachment>& points = gFramebuffers[gFramebuffer];
    auto old = points.find(point);
    // The point's previous attachment gives up its count before the new one is set, so
    // re-attaching the same target at the same point leaves its count unchanged.
    if (old != points.end()) {
        detach(old->second);
        points.erase(old);
    }
    // Attaching name 0 only clears the point; if that was the last point, the framebuffer's map is
    // left empty, which reads as a missing attachment.
    if (attachment.name == 0) return;
    (attachment.renderbuffer ? gRenderbuffers : gTextures)[attachment.name].attachments++;
    points[point] = attachment;
}

// Null when the target is gone, when its face and level were never specified, or when their
// storage was refused or is 0 wide or high. framebufferStatus counts all of these as an incomplete
// attachment.
const Image* imageOf(const Attachment& attachment) {
    const std::map<GLuint, Target>& targets = attachment.renderbuffer ? gRenderbuffers : gTextures;
    auto target = targets.find(attachment.name);
    if (target == targets.end()) return nullptr;
    auto image = target->second.images.find({attachment.renderbuffer ? GL_RENDERBUFFER : attachment.face,
                                             attachment.renderbuffer ? 0 : attachment.level});
    if (image == target->second.images.end() || image->second.width == 0 || image->second.height == 0) return nullptr;
    return &image->second;
}

// Colour-renderable here: the unsized RGB and RGBA that textures carry, and the sized formats
// render buffers carry.
bool isColorFormat(GLenum format) {
    switch (format) {
        case GL_RGB:
        case GL_RGBA:
        case GL_RGBA4:
        case GL_RGB5_A1:
        case GL_RGB565:
        case GL_RGB8_OES:
        case GL_RGBA8_OES: return true;
        default: return false;
    }
}
// Depth-stencil formats count as both depth and stencil.
bool isDepthFormat(GLenum format) {
    return format == GL_DEPTH_COMPONENT || format == GL_DEPTH_COMPONENT16 || format == GL_DEPTH_COMPONENT24_OES ||
           format == GL_DEPTH_STENCIL_OES || format == GL_DEPTH24_STENCIL8_OES;
}
bool isStencilFormat(GLenum format) {
    return format == GL_STENCIL_INDEX8 || format == GL_DEPTH_STENCIL_OES || format == GL_DEPTH24_STENCIL8_OES;
}

// What glCheckFramebufferStatus answers for the bound framebuffer, by the rules of GL ES 2.
GLenum framebufferStatus() {
    if (isWindow(gFramebuffer)) return GL_FRAMEBUFFER_COMPLETE;
    auto bound = gFramebuffers.find(gFramebuffer);
    // No entry, or every point cleared by attaching 0.
    if (bound == gFramebuffers.end() || bound->second.empty()) return GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT;
    const Image* first = nullptr;
    // Points are visited in ascending enum order, and the first failing point decides the answer.
    // Each image is compared with the one before it: a 256x256 colour image beside a 128x128 depth
    // image gives GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS.
    for (const auto& point : bound->second) {
        const Image* image = imageOf(point.second);
        if (!image) return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
        const bool renderable = point.first == GL_DEPTH_ATTACHMENT     ? isDepthFormat(image->format)
                                : point.first == GL_STENCIL_ATTACHMENT ? isStencilFormat(image->format)
                                                                       : isColorFormat(image->format);
        if (!renderable) return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
        if (first && (image->width != first->width || image->height != first->height))
            return GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS;
        first = image;
    }
    return GL_FRAMEBUFFER_COMPLETE;
}

// A driver may fail in its own code when asked to clear or draw into a framebuffer that is not
// complete (Mesa did, after reporting it incomplete): the stand-in stops there.
void checkDrawnFramebuffer(const char* call) {
    // With the checks off, clears and draws go on whatever the status.
    if (!gFramebufferChecks) return;
    const GLenum status = framebufferStatus();
    if (status == GL_FRAMEBUFFER_COMPLETE) return;
    fprintf(stderr, "GL stand-in: %s into framebuffer %u, whose status is 0x%x, not complete\n", call, gFramebuffer,
            status);
    abort();
}

// Bytes of a texture image of `format` and `type` a pixel (4 for what is not known here).
uint64_t texturePixelBytes(GLenum format, GLenum type) {
    // Four components covers RGBA and any format not listed.
    uint64_t components = 4;
    switch (format) {
        case GL_ALPHA:
        case GL_LUMINANCE:
        case GL_DEPTH_COMPONENT: components = 1; break;
        case GL_LUMINANCE_ALPHA:
        // With GL_UNSIGNED_INT_24_8_OES this format falls to the default below, 4 bytes a pixel.
        case GL_DEPTH_STENCIL_OES: components = 2; break;
        case GL_RGB: components = 3; break;
        default: break;
    }
    // Packed 16-bit types are 2 bytes whatever the component count. RGB with
    // GL_UNSIGNED_SHORT_5_6_5 gives 2, RGBA with GL_UNSIGNED_BYTE gives 4, RGB with GL_FLOAT gives
    // 12.
    switch (type) {
        case GL_UNSIGNED_BYTE: return components;
        case GL_FLOAT: return components * 4;
        case GL_HALF_FLOAT_OES: return components * 2;
        case GL_UNSIGNED_SHORT:
        case GL_UNSIGNED_SHORT_5_6_5:
        case GL_UNSIGNED_SHORT_4_4_4_4:
        case GL_UNSIGNED_SHORT_5_5_5_1: return 2;
        default: return 4;
    }
}

// The texture image a call of `target` (2D or a cube face) specifies, of the texture bound to the
// active unit; null (with GL's error) for a target or level GL refuses.
Image* textureImage(GLenum target, GLint level, GLsizei width, GLsizei height) {
    // The six cube-face enums are consecutive from positive X to negative Z.
    const bool cubeFace = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    if (target != GL_TEXTURE_2D && !cubeFace) {
        setError(GL_INVALID_ENUM);
        return nullptr;
    }
    // The same limits glGetIntegerv reports for texture sizes.
    if (level < 0 || level > kLargestLevel || width < 0 || height < 0 || width > kLargestSide ||
        height > kLargestSide) {
        setError(GL_INVALID_VALUE);
        return nullptr;
    }
    // A cube face uses the unit's cube-map binding. operator[] creates the binding entry (name 0)
    // and the texture entry when either is new.
    const GLuint name = gTextureBindings[{gActiveUnit, cubeFace ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D}];
    // Images are keyed by the face enum itself, so each cube face keeps its own levels, matched by
    // an Attachment's `face`.
    return &gTextures[name].images[{target, level}];
}

// 0 for types not modelled; glVertexAttribPointer refuses those, so a stored attribute's component
// size is never 0.
size_t componentBytes(GLenum type) {
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT: return 2;
        case GL_FLOAT: return 4;
        default: return 0;
    }
}

// Reads and sums each of `count` values; a count of 0 or less reads nothing. Callers widen counts
// to long long before multiplying, so 16 * count cannot overflow an int.
template <typename T>
void readAll(const T* values, long long count) {
    float sum = 0;
    for (long long i = 0; i < count; ++i) sum += static_cast<float>(values[i]);
    gSink = sum;
}

// Every enabled attribute array must hold vertex `last`.
void checkVertices(uint64_t last) {
    for (const Attribute& a : gAttributes) {
        if (!a.enabled) continue;
        if (a.buffer == 0) abort();  // client memory
        // One vertex's bytes: size 3 of GL_FLOAT gives 12.
        const uint64_t element = static_cast<uint64_t>(a.size) * componentBytes(a.type);
        // A stride of 0 means tightly packed, one element per step.
        const uint64_t step = a.stride ? static_cast<uint64_t>(a.stride) : element;
        const uint64_t size = gBuffers[a.buffer].size();
        // The last vertex spans `element` bytes from pointer + last * step. Once pointer is known
        // to be within the buffer, the subtraction cannot wrap. With 12-byte floats at offset 0 in
        // a 36-byte buffer, last 2 needs 36 bytes and passes, while last 3 needs 48 and aborts.
        if (a.pointer > size || last * step + element > size - a.pointer) abort();
    }
}

}  // namespace

namespace standin {

// Everything but gFramebufferChecks returns to its initial value.
void reset() {
    gBuffers.clear();
    gArrayBuffer = gElementBuffer = 0;
    // Back to the window binding, as at start.
    gFramebuffer = kWindowFramebuffer;
    for (Attribute& a : gAttributes) a = Attribute{};
    gError = GL_NO_ERROR;
    gHeldBytes = 0;
    gTextures.clear();
    gRenderbuffers.clear();
    gFramebuffers.clear();
    gTextureBindings.clear();
    gActiveUnit = 0;
    gRenderbuffer = 0;
}

void setFramebufferChecks(bool on) { gFramebufferChecks = on; }

// Creates or replaces the store; assign zero-fills it, so null `bytes` leaves `size` zero bytes.
void setBuffer(unsigned name, size_t size, const uint8_t* bytes) {
    std::vector<uint8_t>& b = gBuffers[name];
    b.assign(size, 0);
    if (bytes) memcpy(b.data(), bytes, size);
}

void writeBuffer(unsigned name, size_t offset, const uint8_t* bytes, size_t size) {
    std::vector<uint8_t>& b = gBuffers[name];
    // The offset is checked first, then `size` against what remains, so offset + size is never
    // formed and cannot overflow.
    if (offset > b.size() || size > b.size() - offset) abort();
    if (bytes && size) memcpy(b.data() + offset, bytes, size);
}

}  // namespace standin

extern "C" {

// Stores the unit as an index from GL_TEXTURE0.
void glActiveTexture(GLenum unit) { gActiveUnit = unit - GL_TEXTURE0; }
void glAttachShader(GLuint, GLuint) {}
void glBindBuffer(GLenum target, GLuint name) {
    // Binding a name creates an empty store, so its size queries answer 0.
    if (name) gBuffers[name];
    if (target == GL_ARRAY_BUFFER) gArrayBuffer = name;
    else if (target == GL_ELEMENT_ARRAY_BUFFER) gElementBuffer = name;
}
// Any name is taken, including 1, which counts as the window.
void glBindFramebuffer(GLenum, GLuint name) { gFramebuffer = name; }
void glBindRenderbuffer(GLenum, GLuint name) {
    if (name) gRenderbuffers[name];
    gRenderbuffer = name;
}
// The target given (GL_TEXTURE_2D or GL_TEXTURE_CUBE_MAP) is the key that textureImage looks up.
void glBindTexture(GLenum target, GLuint name) {
    if (name) gTextures[name];
    gTextureBindings[{gActiveUnit, target}] = name;
}
void glBlendColor(GLfloat, GLfloat, GLfloat, GLfloat) {}
void glBlendEquation(GLenum) {}
void glBlendEquationSeparate(GLenum, GLenum) {}
void glBlendFunc(GLenum, GLenum) {}
void glBlendFuncSeparate(GLenum, GLenum, GLenum, GLenum) {}
// A clear checks only the framebuffer status; no vertices are read.
void glClear(GLbitfield) { checkDrawnFramebuffer("glClear"); }
void glClearColor(GLfloat, GLfloat, GLfloat, GLfloat) {}
void glClearDepthf(GLfloat) {}
void glClearStencil(GLint) {}
void glColorMask(GLboolean, GLboolean, GLboolean, GLboolean) {}
void glCompileShader(GLuint) {}
void glCopyTexImage2D(GLenum target, GLint level, GLenum format, GLint, GLint, GLsizei width, GLsizei height, GLint) {
    if (Image* image = textureImage(target, level, width, height)) {
        // A copied image is charged 4 bytes a pixel whatever its format: 64x64 holds 16384 bytes.
        specify(image, width, height, format, static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4);
    }
}
void glTexImage2D(GLenum target, GLint level, GLint, GLsizei width, GLsizei height, GLint, GLenum format, GLenum type,
                  const void*) {
    if (Image* image = textureImage(target, level, width, height)) {
        specify(image, width, height, format,
                static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * texturePixelBytes(format, type));
    }
}
void glCompressedTexImage2D(GLenum target, GLint level, GLenum format, GLsizei width, GLsizei height, GLint,
                            GLsizei imageSize, const void*) {
    // Refused before the image lookup. Otherwise the charge is `imageSize` as given, not one
    // derived from the dimensions.
    if (imageSize < 0) {
        setError(GL_INVALID_VALUE);
        return;
    }
    if (Image* image = textureImage(target, level, width, height)) {
        specify(image, width, height, format, static_cast<uint64_t>(imageSize));
    }
}
// No storage changes, so nothing is charged.
void glCopyTexSubImage2D(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei) {}
void glCullFace(GLenum) {}
// The name is also unbound from both buffer targets and from every attribute; an enabled attribute
// left on buffer 0 aborts the next draw as client memory.
void glDeleteBuffers(GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) {
        GLuint name = names[i];
        if (!name) continue;
        gBuffers.erase(name);
        if (gArrayBuffer == name) gArrayBuffer = 0;
        if (gElementBuffer == name) gElementBuffer = 0;
        for (Attribute& a : gAttributes) {
            if (a.buffer == name) a.buffer = 0;
        }
    }
}
// Deleting the bound framebuffer binds 0, the window.
void glDeleteFramebuffers(GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) {
        if (names[i] == gFramebuffer) gFramebuffer = 0;
        auto at = gFramebuffers.find(names[i]);
        if (at == gFramebuffers.end()) continue;
        // The points are copied so they can be released after the framebuffer's entry is erased.
        const std::map<GLenum, Attachment> points = at->second;
        gFramebuffers.erase(at);
        for (const auto& point : points) detach(point.second);
    }
}
void glDeleteProgram(GLuint) {}
void glDeleteRenderbuffers(GLsizei n, const GLuint* names) {
    // Reads the names as GL would; a negative `n` reads nothing and the loop does not run.
    readAll(names, n);
    for (GLsizei i = 0; i < n; ++i) {
        // Unbound before deletion, so later storage calls find no render buffer bound.
        if (names[i] == gRenderbuffer) gRenderbuffer = 0;
        deleteTarget(gRenderbuffers, true, names[i]);
    }
}
void glDeleteShader(GLuint) {}
void glDeleteTextures(GLsizei n, const GLuint* names) {
    readAll(names, n);
    for (GLsizei i = 0; i < n; ++i) {
        // Every unit and target bound to the name goes back to 0.
        for (auto& binding : gTextureBindings) {
            if (binding.second == names[i]) binding.second = 0;
        }
        deleteTarget(gTextures, false, names[i]);
    }
}
void glDepthFunc(GLenum) {}
void glDepthMask(GLboolean) {}
void glDepthRangef(GLfloat, GLfloat) {}
void glDetachShader(GLuint, GLuint) {}
void glDisable(GLenum) {}
void glDisableVertexAttribArray(GLuint index) {
    if (index < kAttributes) gAttributes[index].enabled = false;
}
// The framebuffer is checked even when there is nothing to draw. The last vertex is first + count
// - 1: first 10, count 5 gives 14.
void glDrawArrays(GLenum, GLint first, GLsizei count) {
    checkDrawnFramebuffer("glDrawArrays");
    if (first < 0 || count <= 0) return;
    checkVertices(static_cast<uint64_t>(first) + static_cast<uint64_t>(count) - 1);
}
void glDrawElements(GLenum, GLsizei count, GLenum type, const void* indices) {
    checkDrawnFramebuffer("glDrawElements");
    if (count <= 0) return;
    if (gElementBuffer == 0) abort();  // client memory
    // For other index types, nothing is read after the framebuffer check.
    const size_t typeSize = type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : type == GL_UNSIGNED_INT ? 4 : 0;
    if (!typeSize) return;
    const std::vector<uint8_t>& data = gBuffers[gElementBuffer];
    const uintptr_t offset = reinterpret_cast<uintptr_t>(indices);
    // The indices must all fit after `offset`. A 10-byte buffer at offset 4 holds 3 unsigned
    // shorts, so a count of 4 aborts.
    if (offset > data.size() || (data.size() - offset) / typeSize < static_cast<size_t>(count)) abort();
    uint64_t largest = 0;
    for (GLsizei i = 0; i < count; ++i) {
        uint32_t v = 0;
        // Copies the index's bytes into the low bytes of a zeroed 32-bit value, which yields the
        // index on little-endian hosts. Only the largest index is checked, since each smaller one
        // lies inside the same arrays.
        memcpy(&v, data.data() + offset + static_cast<size_t>(i) * typeSize, typeSize);
        if (v > largest) largest = v;
    }
    checkVertices(largest);
}
void glEnable(GLenum) {}
void glEnableVertexAttribArray(GLuint index) {
    if (index < kAttributes) gAttributes[index].enabled = true;
}
void glFinish() {}
void glFlush() {}
void glFramebufferRenderbuffer(GLenum, GLenum point, GLenum, GLuint renderbuffer) {
    // A render buffer's face is GL_RENDERBUFFER, matching the key imageOf uses.
    attach(point, Attachment{true, renderbuffer, GL_RENDERBUFFER, 0});
}
void glFramebufferTexture2D(GLenum, GLenum point, GLenum face, GLuint texture, GLint level) {
    attach(point, Attachment{false, texture, face, level});
}
GLenum glCheckFramebufferStatus(GLenum) { return framebufferStatus(); }
void glFrontFace(GLenum) {}
void glGenerateMipmap(GLenum) {}
void glGetBufferParameteriv(GLenum target, GLenum, GLint* value) {
    // Any target but GL_ARRAY_BUFFER reads the element binding, and every pname answers the size.
    GLuint name = target == GL_ARRAY_BUFFER ? gArrayBuffer : gElementBuffer;
    *value = name ? static_cast<GLint>(gBuffers[name].size()) : 0;
}
GLenum glGetError() {
    const GLenum error = gError;
    gError = GL_NO_ERROR;
    return error;
}
void glGetIntegerv(GLenum pname, GLint* value) {
    switch (pname) {
        case GL_ARRAY_BUFFER_BINDING: *value = static_cast<GLint>(gArrayBuffer); break;
        case GL_ELEMENT_ARRAY_BUFFER_BINDING: *value = static_cast<GLint>(gElementBuffer); break;
        case GL_FRAMEBUFFER_BINDING: *value = static_cast<GLint>(gFramebuffer); break;
        // Limits a small GL ES 2 device has (the graphics device sizes its streams and units by them).
        case GL_MAX_VERTEX_ATTRIBS: *value = static_cast<GLint>(kAttributes); break;
        case GL_MAX_TEXTURE_IMAGE_UNITS:
        case GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS: *value = 8; break;
        case GL_MAX_FRAGMENT_UNIFORM_VECTORS: *value = 64; break;
        case GL_MAX_TEXTURE_SIZE:
        case GL_MAX_CUBE_MAP_TEXTURE_SIZE:
        case GL_MAX_RENDERBUFFER_SIZE: *value = kLargestSide; break;
        case GL_RENDERBUFFER_BINDING: *value = static_cast<GLint>(gRenderbuffer); break;
        // 256 MiB in KiB: 262144.
        case kDedicatedVideoMemoryNVX: *value = static_cast<GLint>(kMemoryBytes / 1024); break;
        // Anything not listed reads 0.
        default: *value = 0; break;
    }
}
void glGetVertexAttribPointerv(GLuint index, GLenum, void** pointer) {
    *pointer = index < kAttributes ? reinterpret_cast<void*>(gAttributes[index].pointer) : nullptr;
}
void glGetVertexAttribiv(GLuint index, GLenum pname, GLint* value) {
    // An index out of range leaves *value unwritten.
    if (index >= kAttributes) return;
    const Attribute& a = gAttributes[index];
    switch (pname) {
        case GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING: *value = static_cast<GLint>(a.buffer); break;
        case GL_VERTEX_ATTRIB_ARRAY_SIZE: *value = a.size; break;
        case GL_VERTEX_ATTRIB_ARRAY_TYPE: *value = static_cast<GLint>(a.type); break;
        case GL_VERTEX_ATTRIB_ARRAY_STRIDE: *value = a.stride; break;
        default: break;
    }
}
void glHint(GLenum, GLenum) {}
void glLineWidth(GLfloat) {}
void glLinkProgram(GLuint) {}
void glPixelStorei(GLenum, GLint) {}
void glPolygonOffset(GLfloat, GLfloat) {}
// The format is checked first, then the binding, then the sizes; since setError keeps only the
// first error, this order decides which error is seen when several apply.
void glRenderbufferStorage(GLenum, GLenum format, GLsizei width, GLsizei height) {
    uint64_t pixelBytes = 0;
    switch (format) {
        case GL_STENCIL_INDEX8: pixelBytes = 1; break;
        case GL_RGBA4:
        case GL_RGB5_A1:
        case GL_RGB565:
        case GL_DEPTH_COMPONENT16: pixelBytes = 2; break;
        case GL_RGB8_OES:
        case GL_RGBA8_OES:
        case GL_DEPTH_COMPONENT24_OES:
        case GL_DEPTH24_STENCIL8_OES: pixelBytes = 4; break;
        default: setError(GL_INVALID_ENUM); return;
    }
    if (gRenderbuffer == 0) {
        setError(GL_INVALID_OPERATION);
        return;
    }
    if (width < 0 || height < 0 || width > kLargestSide || height > kLargestSide) {
        setError(GL_INVALID_VALUE);
        return;
    }
    // Keyed (GL_RENDERBUFFER, 0), as imageOf looks it up: 1024x1024 of GL_RGBA8_OES is charged 4
    // MiB.
    specify(&gRenderbuffers[gRenderbuffer].images[{GL_RENDERBUFFER, 0}], width, height, format,
            static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * pixelBytes);
}
void glGetRenderbufferParameteriv(GLenum, GLenum pname, GLint* value) {
    Image image;
    auto bound = gRenderbuffers.find(gRenderbuffer);
    // A render buffer has at most its one image; without storage, width and height read 0.
    if (bound != gRenderbuffers.end() && !bound->second.images.empty()) image = bound->second.images.begin()->second;
    if (pname == GL_RENDERBUFFER_WIDTH) *value = image.width;
    if (pname == GL_RENDERBUFFER_HEIGHT) *value = image.height;
    // GL's initial internal format, for a buffer without storage.
    if (pname == GL_RENDERBUFFER_INTERNAL_FORMAT) *value = static_cast<GLint>(image.format ? image.format : GL_RGBA4);
}
void glSampleCoverage(GLfloat, GLboolean) {}
void glScissor(GLint, GLint, GLsizei, GLsizei) {}
void glStencilFunc(GLenum, GLint, GLuint) {}
void glStencilFuncSeparate(GLenum, GLenum, GLint, GLuint) {}
void glStencilMask(GLuint) {}
void glStencilMaskSeparate(GLenum, GLuint) {}
void glStencilOp(GLenum, GLenum, GLenum) {}
void glStencilOpSeparate(GLenum, GLenum, GLenum, GLenum) {}
void glTexParameterf(GLenum, GLenum, GLfloat) {}
void glTexParameteri(GLenum, GLenum, GLint) {}
void glUniform1f(GLint, GLfloat) {}
void glUniform1fv(GLint, GLsizei count, const GLfloat* v) { readAll(v, count); }
void glUniform1i(GLint, GLint) {}
void glUniform1iv(GLint, GLsizei count, const GLint* v) { readAll(v, count); }
void glUniform2f(GLint, GLfloat, GLfloat) {}
// Two values an element: readAll reads 2 * count.
void glUniform2fv(GLint, GLsizei count, const GLfloat* v) { readAll(v, 2LL * count); }
void glUniform2i(GLint, GLint, GLint) {}
void glUniform2iv(GLint, GLsizei count, const GLint* v) { readAll(v, 2LL * count); }
void glUniform3f(GLint, GLfloat, GLfloat, GLfloat) {}
void glUniform3fv(GLint, GLsizei count, const GLfloat* v) { readAll(v, 3LL * count); }
void glUniform3i(GLint, GLint, GLint, GLint) {}
void glUniform3iv(GLint, GLsizei count, const GLint* v) { readAll(v, 3LL * count); }
void glUniform4f(GLint, GLfloat, GLfloat, GLfloat, GLfloat) {}
void glUniform4fv(GLint, GLsizei count, const GLfloat* v) { readAll(v, 4LL * count); }
void glUniform4i(GLint, GLint, GLint, GLint, GLint) {}
void glUniform4iv(GLint, GLsizei count, const GLint* v) { readAll(v, 4LL * count); }
// A 2x2 matrix is 4 floats, 3x3 is 9 and 4x4 is 16, each times `count`.
void glUniformMatrix2fv(GLint, GLsizei count, GLboolean, const GLfloat* v) { readAll(v, 4LL * count); }
void glUniformMatrix3fv(GLint, GLsizei count, GLboolean, const GLfloat* v) { readAll(v, 9LL * count); }
void glUniformMatrix4fv(GLint, GLsizei count, GLboolean, const GLfloat* v) { readAll(v, 16LL * count); }
void glUseProgram(GLuint) {}
void glValidateProgram(GLuint) {}
void glVertexAttrib1f(GLuint, GLfloat) {}
// Vector forms read a fixed number of floats.
void glVertexAttrib1fv(GLuint, const GLfloat* v) { readAll(v, 1); }
void glVertexAttrib2f(GLuint, GLfloat, GLfloat) {}
void glVertexAttrib2fv(GLuint, const GLfloat* v) { readAll(v, 2); }
void glVertexAttrib3f(GLuint, GLfloat, GLfloat, GLfloat) {}
void glVertexAttrib3fv(GLuint, const GLfloat* v) { readAll(v, 3); }
void glVertexAttrib4f(GLuint, GLfloat, GLfloat, GLfloat, GLfloat) {}
void glVertexAttrib4fv(GLuint, const GLfloat* v) { readAll(v, 4); }
void glVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean, GLsizei stride, const void* pointer) {
    // GL refuses these and keeps the attribute as it was.
    if (index >= kAttributes || size < 1 || size > 4 || stride < 0 || componentBytes(type) == 0) return;
    // `enabled` is kept. The buffer is the array binding at this call, so rebinding
    // GL_ARRAY_BUFFER later does not move the attribute.
    gAttributes[index] = Attribute{gAttributes[index].enabled, gArrayBuffer, size, type, stride,
                                   reinterpret_cast<uintptr_t>(pointer)};
}
void glViewport(GLint, GLint, GLsizei, GLsizei) {}

}  // extern "C"
