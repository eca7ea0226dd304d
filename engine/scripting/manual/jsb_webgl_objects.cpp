/*
 * Keeps the GL side of the WebGL binding. Each object kind has its own registry that maps a GL
 * name to the one wrapper owning it. createWrapper, the delete functions and the wrapper
 * destructors keep those entries and the GL objects in step, so a GL object is deleted only
 * through the wrapper its entry points to. TargetAllocation charges storage made without pixels to
 * the render-target budget, per texture image or renderbuffer, in a map that new and deleted names
 * clear. Buffer notes keep a copy of element index bytes, and checkDrawElements scans that copy
 * for the largest index. checkAttributes then confirms every enabled attribute array reaches that
 * vertex inside its buffer.
 */
#include "engine/scripting/manual/jsb_webgl_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "engine/gfx/Indices.h"
#include "engine/gfx/StateCache.h"

namespace jsb_webgl {

namespace {

// The binding's own error, 0 when none. takeGLError hands it out once and clears it.
// setAsideEarlierGLError fills it only while it is 0, so the first error set aside is the one
// reported.
GLenum sPendingGLError = 0;
// GL name of the framebuffer that stands for "none". Framebuffer wrappers reset to it rather than
// to 0, and deleting the bound framebuffer rebinds it.
GLuint sDefaultFramebuffer = 0;

// What the images of one texture or renderbuffer name hold against the render-target budget.
struct ImageCharge {
    // GL_TEXTURE_2D, one cube-map face, or GL_RENDERBUFFER; together with level it tells the
    // images of one name apart.
    GLenum target;
    GLint level;
    // TargetAllocation keeps a pointer to this member. That pointer is only good until the vector
    // for the same key grows or the key's entry is erased.
    engine::renderer::RenderTargetCharge charge;
};
using ImageCharges = std::unordered_map<uint64_t, std::vector<ImageCharge>>;

// Made on first use and never destroyed, so it stays usable whenever wrappers are destroyed.
ImageCharges& imageCharges() {
    static auto* charges = new ImageCharges();
    return *charges;
}

// Kind goes in the high 32 bits and name in the low 32, so one map serves both kinds: RENDERBUFFER
// (2) with name 5 gives 0x200000005.
uint64_t chargeKey(WebGLObject::Kind kind, GLuint name) { return (static_cast<uint64_t>(kind) << 32) | name; }

// The name no longer holds storage of ours (deleted, or handed out by GL again).
void forgetCharges(WebGLObject::Kind kind, GLuint name) {
    // Only textures and renderbuffers are ever charged, so other kinds have nothing to erase.
    if (kind == WebGLObject::TEXTURE || kind == WebGLObject::RENDERBUFFER) imageCharges().erase(chargeKey(kind, name));
}

// The name bound for an allocation into target; -1 for a target GL does not take.
GLint boundNameFor(WebGLObject::Kind kind, GLenum target) {
    GLenum binding;
    if (kind == WebGLObject::RENDERBUFFER) {
        // Renderbuffer storage is only made through the GL_RENDERBUFFER target.
        if (target != GL_RENDERBUFFER) return -1;
        binding = GL_RENDERBUFFER_BINDING;
    } else if (target == GL_TEXTURE_2D) {
        binding = GL_TEXTURE_BINDING_2D;
    } else if (target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z) {
        binding = GL_TEXTURE_BINDING_CUBE_MAP;
    } else {
        return -1;
    }
    GLint name = 0;
    // Asks GL directly, so the answer is the name GL has bound right now.
    glGetIntegerv(binding, &name);
    return name;
}

Registry* makeRegistry() {
    auto* r = new Registry();
    r->max_load_factor(1.0f);
    return r;
}

// The budget charge goes before the GL delete, so no charge is left under a name whose storage is
// gone.
void deleteGLObject(WebGLObject::Kind kind, GLuint name) {
    forgetCharges(kind, name);
    switch (kind) {
        case WebGLObject::TEXTURE:
            glDeleteTextures(1, &name);
            break;
        case WebGLObject::BUFFER:
            engine::gfxDeleteBuffers(1, &name);
            break;
        case WebGLObject::RENDERBUFFER:
            glDeleteRenderbuffers(1, &name);
            break;
        case WebGLObject::FRAMEBUFFER: {
            GLint bound = 0;
            // Read before the delete, because afterwards GL reports 0 and the comparison could no
            // longer tell.
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
            glDeleteFramebuffers(1, &name);
            // GL falls back to framebuffer 0, which is not ours: go back to the default one.
            if (static_cast<GLuint>(bound) == name) engine::gfxBindFramebuffer(GL_FRAMEBUFFER, sDefaultFramebuffer);
            break;
        }
        case WebGLObject::PROGRAM:
            glDeleteProgram(name);
            break;
        case WebGLObject::SHADER:
            glDeleteShader(name);
            break;
    }
}

GLint boundBuffer(GLenum target) {
    // The state cache answers first. A negative value means it does not know, and then GL is
    // asked.
    GLint name = target == GL_ARRAY_BUFFER ? engine::gfxGetBoundArrayBuffer() : engine::gfxGetBoundElementArrayBuffer();
    if (name < 0) {
        name = 0;
        glGetIntegerv(target == GL_ARRAY_BUFFER ? GL_ARRAY_BUFFER_BINDING : GL_ELEMENT_ARRAY_BUFFER_BINDING, &name);
    }
    return name;
}

WebGLBuffer* boundBufferWrapper(GLenum target) {
    if (target != GL_ARRAY_BUFFER && target != GL_ELEMENT_ARRAY_BUFFER) return nullptr;
    GLint name = boundBuffer(target);
    // 0 means no buffer is bound. A bound name with no registered wrapper also yields null,
    // through findWrapper.
    if (name <= 0) return nullptr;
    return static_cast<WebGLBuffer*>(findWrapper(WebGLObject::BUFFER, static_cast<GLuint>(name)));
}

// Empties the largest-index cache. An offset and count of -1 never match a lookup, since
// checkDrawElements refuses negative values before it looks.
void forgetMaxIndex(WebGLBuffer* buffer) {
    buffer->maxIndexType = 0;
    buffer->maxIndexOffset = -1;
    buffer->maxIndexCount = -1;
}

// Bytes of one component of an attribute type. 0 for an unknown type, which makes elementBytes 0
// in checkAttributes.
size_t componentBytes(GLenum type) {
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE:
            return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT:
        case GL_HALF_FLOAT_OES:
            return 2;
        case GL_FLOAT:
        case GL_FIXED:
        case GL_INT:
        case GL_UNSIGNED_INT:
            return 4;
        default:
            return 0;
    }
}

// Byte size of the buffer object `name` (bound to GL_ARRAY_BUFFER for the query when it is
// not the bound one, then the binding is put back).
int64_t arrayBufferSize(GLuint name, GLint bound) {
    GLint size = 0;
    // GL_BUFFER_SIZE can only be read through a bound target, so any other buffer is bound briefly
    // for the query.
    if (static_cast<GLint>(name) == bound) {
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        // Puts the earlier binding back with glBindBuffer, so GL ends as it began. A negative
        // bound becomes 0.
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(std::max(bound, 0)));
    }
    return size;
}

// Every enabled attribute array must hold vertex `maxVertex`.
GLenum checkAttributes(int64_t maxVertex, const char** reason) {
    GLint bound = -2;  // read on first need
    // Sizes already queried during this check, so attributes sharing a buffer cost one query.
    // There is at most one entry per attribute, so the array never holds more than its length.
    struct SizeCache {
        GLuint name;
        int64_t size;
    } sizes[engine::kGfxMaxCachedAttributes];
    size_t sizeCount = 0;
    for (GLuint i = 0; i < engine::kGfxMaxCachedAttributes; ++i) {
        if (!engine::gfxGetVertexAttribPointer(i)) continue;  // not enabled
        // The attribute as GL holds it (a refused pointer call or a deleted buffer changes it).
        GLint buffer = 0, size = 0, type = 0, stride = 0;
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        if (buffer <= 0) {
            *reason = "an enabled vertex attribute array has no buffer";
            return GL_INVALID_OPERATION;
        }
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
        void* pointer = nullptr;
        glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        // For example, size 3 of GL_FLOAT gives 12 bytes. With stride 0 the array is tightly
        // packed and step is 12 as well.
        const uint64_t elementBytes = static_cast<uint64_t>(std::max(size, 0)) * componentBytes(static_cast<GLenum>(type));
        const uint64_t step = stride > 0 ? static_cast<uint64_t>(stride) : elementBytes;
        // With a buffer bound, the attribute pointer is a byte offset into that buffer.
        const uint64_t offset = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
        int64_t bufferSize = -1;
        for (size_t k = 0; k < sizeCount; ++k) {
            if (sizes[k].name == static_cast<GLuint>(buffer)) bufferSize = sizes[k].size;
        }
        if (bufferSize < 0) {
            // The array-buffer binding is read once, when the first uncached size is needed: from
            // the cache, or else from GL.
            if (bound == -2) {
                bound = 0;
                GLint cached = engine::gfxGetBoundArrayBuffer();
                if (cached >= 0) bound = cached;
                else glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
            }
            bufferSize = arrayBufferSize(static_cast<GLuint>(buffer), bound);
            sizes[sizeCount++] = SizeCache{static_cast<GLuint>(buffer), bufferSize};
        }
        // maxVertex < 2^32 and step < 2^9 keep the product far from overflow; a huge offset
        // is refused before the sum.
        const uint64_t limit = static_cast<uint64_t>(bufferSize);
        // Example: a 100-byte buffer, offset 16, step 12, elementBytes 12. maxVertex 6 needs
        // 6*12+12 = 84, which is not above 100-16 = 84, so it passes. maxVertex 7 needs 96 and is
        // refused.
        if (offset > limit || static_cast<uint64_t>(maxVertex) * step + elementBytes > limit - offset) {
            *reason = "a vertex attribute array reads past the end of its buffer";
            return GL_INVALID_OPERATION;
        }
    }
    return 0;
}

// Reason for the last failed draw check. The check functions set it and lastDrawCheckReason
// returns it.
const char* sLastReason = nullptr;

}  // namespace

Registry& registryOf(WebGLObject::Kind kind) {
    // One registry per kind, indexed by the Kind value 0 to 5; made on the first call and never
    // freed.
    static Registry* registries[WebGLObject::kKindCount] = {makeRegistry(), makeRegistry(), makeRegistry(),
                                                            makeRegistry(), makeRegistry(), makeRegistry()};
    return *registries[static_cast<int>(kind)];
}

WebGLObject* findWrapper(WebGLObject::Kind kind, GLuint name) {
    Registry& r = registryOf(kind);
    auto it = r.find(name);
    return it == r.end() ? nullptr : it->second;
}

bool WebGLObject::hasName() const {
    // The default framebuffer is not the wrapper's own, so a wrapper reset to it counts as having
    // no name.
    if (_kind == FRAMEBUFFER) return _name != 0 && _name != sDefaultFramebuffer;
    return _name != 0;
}

void WebGLObject::resetName() { _name = _kind == FRAMEBUFFER ? sDefaultFramebuffer : 0; }

void WebGLObject::destroyFromDestructor(const char* className) {
    // A wrapper already reset, by a delete through the binding or by a newer wrapper taking its
    // name, leaves GL alone.
    if (!hasName()) return;
    printf("Destroy %s (%u) by GC\n", className, _name);
    fflush(stdout);
    Registry& r = registryOf(_kind);
    auto it = r.find(_name);
    // Only the wrapper that owns the entry owns the GL object.
    if (it != r.end() && it->second == this) {
        r.erase(it);
        deleteGLObject(_kind, _name);
    }
    // Reset even when the entry belongs to another wrapper, so this wrapper no longer claims the
    // name.
    resetName();
}

WebGLTexture::~WebGLTexture() { destroyFromDestructor("WebGLTexture"); }
WebGLBuffer::~WebGLBuffer() { destroyFromDestructor("WebGLBuffer"); }
WebGLRenderbuffer::~WebGLRenderbuffer() { destroyFromDestructor("WebGLRenderbuffer"); }
WebGLFramebuffer::~WebGLFramebuffer() { destroyFromDestructor("WebGLFramebuffer"); }
WebGLProgram::~WebGLProgram() { destroyFromDestructor("WebGLProgram"); }
WebGLShader::~WebGLShader() { destroyFromDestructor("WebGLShader"); }

WebGLObject* createWrapper(WebGLObject::Kind kind, GLuint name) {
    WebGLObject* w = nullptr;
    switch (kind) {
        case WebGLObject::TEXTURE: w = new (std::nothrow) WebGLTexture(name); break;
        case WebGLObject::BUFFER: w = new (std::nothrow) WebGLBuffer(name); break;
        case WebGLObject::RENDERBUFFER: w = new (std::nothrow) WebGLRenderbuffer(name); break;
        case WebGLObject::FRAMEBUFFER: w = new (std::nothrow) WebGLFramebuffer(name); break;
        case WebGLObject::PROGRAM: w = new (std::nothrow) WebGLProgram(name); break;
        case WebGLObject::SHADER: w = new (std::nothrow) WebGLShader(name); break;
    }
    // A failed allocation returns null. A wrapper of name 0, or of the default framebuffer, is
    // returned but never registered.
    if (!w || !w->hasName()) return w;
    // GL handed this name out again, so any charges still filed under it belong to storage that no
    // longer exists.
    forgetCharges(kind, name);
    Registry& r = registryOf(kind);
    auto it = r.find(name);
    if (it != r.end()) {
        // The stale wrapper loses its name, so its later destruction neither deletes the new
        // object nor erases the new entry.
        it->second->resetName();
        it->second = w;
    } else {
        r.emplace(name, w);
    }
    return w;
}

void eraseFromRegistry(WebGLObject::Kind kind, GLuint name) {
    // Only unregisters: the GL object is not deleted here.
    Registry& r = registryOf(kind);
    auto it = r.find(name);
    if (it == r.end()) return;
    it->second->resetName();
    r.erase(it);
}

bool deleteByName(WebGLObject::Kind kind, GLuint name) {
    Registry& r = registryOf(kind);
    auto it = r.find(name);
    // A name missing from the registry was not created through the binding and is left untouched.
    // An entry whose wrapper has no name counts as not held.
    if (it == r.end() || !it->second->hasName()) return false;
    // The wrapper is reset and the entry erased before the GL delete, so no path can reach the
    // name afterwards.
    it->second->resetName();
    r.erase(it);
    deleteGLObject(kind, name);
    return true;
}

void deleteWrapper(WebGLObject* wrapper) {
    if (!wrapper || !wrapper->hasName()) return;
    Registry& r = registryOf(wrapper->kind());
    const GLuint name = wrapper->name();
    auto it = r.find(name);
    // Reset before the ownership check, so even a wrapper that lost its entry stops claiming the
    // name.
    wrapper->resetName();
    if (it != r.end() && it->second == wrapper) {
        r.erase(it);
        deleteGLObject(wrapper->kind(), name);
    }
}

void setAsideEarlierGLError() {
    const GLenum earlier = engine::renderer::gfxTakeEarlierGLError();
    if (earlier != GL_NO_ERROR && sPendingGLError == 0) sPendingGLError = earlier;
}

TargetAllocation::TargetAllocation(WebGLObject::Kind kind, GLenum target, GLint level, int64_t width, int64_t height,
                                   uint64_t bytes)
    : _kind(kind), _width(width), _height(height), _bytes(bytes) {
    const GLint name = boundNameFor(kind, target);
    // GL refuses these itself, and makes nothing.
    if (name < 0 || level < 0 || level > 31 || (kind == WebGLObject::RENDERBUFFER && name == 0)) return;
    // The name's list is created on its first allocation. An image already listed reuses its
    // charge, so making the same face and level again replaces its bytes in finish rather than
    // adding to them.
    std::vector<ImageCharge>& images = imageCharges()[chargeKey(kind, static_cast<GLuint>(name))];
    for (ImageCharge& image : images) {
        if (image.target == target && image.level == level) {
            _charge = &image.charge;
            return;
        }
    }
    // A new image starts with an empty charge until finish sets it.
    images.push_back(ImageCharge{target, level, {}});
    _charge = &images.back().charge;
}

bool TargetAllocation::allowed() const {
    // With no image to charge, the budget is not asked and the call may go ahead. Otherwise the
    // budget weighs the image's current bytes against the new size.
    return !_charge || engine::renderer::RenderTargetBudget::allows(_charge->bytes(), _bytes);
}

std::string TargetAllocation::refusal() const {
    return engine::renderer::RenderTargetBudget::refusalReason(_charge ? _charge->bytes() : 0, _bytes);
}

void TargetAllocation::begin() { setAsideEarlierGLError(); }

GLenum TargetAllocation::finish() {
    // After begin has set earlier errors aside, this is GL's error for the one allocation call.
    GLenum error = glGetError();
    if (error == GL_NO_ERROR && _kind == WebGLObject::RENDERBUFFER) {
        // Some drivers answer storage they cannot allocate with no error and no storage.
        GLint width = 0, height = 0;
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
        // For example, storage asked at 4096x4096 but reported as 0x0 becomes GL_OUT_OF_MEMORY,
        // and nothing is charged.
        if (width != _width || height != _height) error = GL_OUT_OF_MEMORY;
    }
    // An image GL did not make may still hold what it had: that stays counted.
    if (error == GL_NO_ERROR && _charge) _charge->set(_bytes);
    return error;
}

GLenum pendingGLError() { return sPendingGLError; }
void setPendingGLError(GLenum error) { sPendingGLError = error; }

GLenum takeGLError() {
    // When the binding's error is returned, GL's own error stays queued for a later call.
    if (sPendingGLError != 0) {
        GLenum e = sPendingGLError;
        sPendingGLError = 0;
        return e;
    }
    return glGetError();
}

GLuint defaultFramebufferName() { return sDefaultFramebuffer; }
void setDefaultFramebufferName(GLuint name) { sDefaultFramebuffer = name; }

void bindFramebufferOrDefault(GLuint name) {
    // 0 from script means the default framebuffer, which may be a nonzero GL name.
    engine::gfxBindFramebuffer(GL_FRAMEBUFFER, name == 0 ? sDefaultFramebuffer : name);
}

void noteBufferData(GLenum target, int64_t size, const void* data) {
    WebGLBuffer* buffer = boundBufferWrapper(target);
    if (!buffer) return;
    // Any new data empties the largest-index cache before anything else.
    forgetMaxIndex(buffer);
    buffer->indexDataKnown = false;
    // Only element-array data of a known size is copied. Any other upload frees the copy; swapping
    // with an empty vector releases its memory.
    if (target != GL_ELEMENT_ARRAY_BUFFER || size < 0) {
        std::vector<uint8_t>().swap(buffer->indexData);
        return;
    }
    // Keep a copy only of what GL really holds (an allocation it could not make leaves less).
    GLint actual = -1;
    // For example, a 1000-byte bufferData that GL could not allocate reports a different size. No
    // copy is kept, and draws from the buffer are then refused.
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &actual);
    if (actual != size) {
        std::vector<uint8_t>().swap(buffer->indexData);
        return;
    }
    try {
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (bytes) buffer->indexData.assign(bytes, bytes + size);
        else buffer->indexData.assign(static_cast<size_t>(size), 0);
        buffer->indexDataKnown = true;
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(buffer->indexData);
    }
}

void noteBufferSubData(GLenum target, int64_t offset, int64_t size, const void* data) {
    WebGLBuffer* buffer = boundBufferWrapper(target);
    if (!buffer) return;
    forgetMaxIndex(buffer);
    // With no known copy there is nothing to update. The buffer stays unknown until a new
    // bufferData through the element target.
    if (!buffer->indexDataKnown) return;
    if (target != GL_ELEMENT_ARRAY_BUFFER) {
        // The bytes changed under another use: they can no longer be trusted as indices.
        buffer->indexDataKnown = false;
        std::vector<uint8_t>().swap(buffer->indexData);
        return;
    }
    // GL refuses a range outside the buffer and then changes nothing.
    if (offset < 0 || size < 0 || !data || static_cast<uint64_t>(offset) > buffer->indexData.size() ||
        static_cast<uint64_t>(size) > buffer->indexData.size() - static_cast<uint64_t>(offset)) {
        return;
    }
    // For example, 12 bytes at offset 4 into a 16-byte copy pass (12 <= 16-4) and overwrite bytes
    // 4 to 15.
    memcpy(buffer->indexData.data() + offset, data, static_cast<size_t>(size));
}

GLenum checkDrawArrays(int64_t first, int64_t count) {
    sLastReason = nullptr;
    if (first < 0 || count < 0) return GL_INVALID_VALUE;
    // An empty draw reads nothing and passes.
    if (count == 0) return 0;
    const char* reason = nullptr;
    // The draw reads vertices first to first+count-1, so only the last needs checking: first 10
    // with count 5 checks vertex 14.
    GLenum e = checkAttributes(first + count - 1, &reason);
    sLastReason = reason;
    return e;
}

GLenum checkDrawElements(int64_t count, GLenum type, int64_t offset) {
    sLastReason = nullptr;
    size_t typeSize = 0;
    switch (type) {
        case GL_UNSIGNED_BYTE: typeSize = 1; break;
        case GL_UNSIGNED_SHORT: typeSize = 2; break;
        case GL_UNSIGNED_INT: typeSize = 4; break;
        default: return GL_INVALID_ENUM;
    }
    if (count < 0 || offset < 0) return GL_INVALID_VALUE;
    // Indices must start on a multiple of their size. For example, offset 3 with GL_UNSIGNED_SHORT
    // is refused.
    if (offset % static_cast<int64_t>(typeSize) != 0) return GL_INVALID_OPERATION;
    if (count == 0) return 0;
    GLint name = boundBuffer(GL_ELEMENT_ARRAY_BUFFER);
    if (name <= 0) {
        sLastReason = "no element array buffer is bound";
        return GL_INVALID_OPERATION;
    }
    auto* buffer = static_cast<WebGLBuffer*>(findWrapper(WebGLObject::BUFFER, static_cast<GLuint>(name)));
    if (!buffer || !buffer->indexDataKnown) {
        sLastReason = "the indices of the bound element array buffer were not uploaded as indices through this binding";
        return GL_INVALID_OPERATION;
    }
    const uint64_t available = buffer->indexData.size();
    if (static_cast<uint64_t>(offset) > available ||
        (available - static_cast<uint64_t>(offset)) / typeSize < static_cast<uint64_t>(count)) {
        sLastReason = "the indices reach past the end of the element array buffer";
        return GL_INVALID_OPERATION;
    }
    uint32_t largest;
    // The last scan is reused only for the same type, offset and count; any upload resets this key
    // through forgetMaxIndex.
    if (buffer->maxIndexType == type && buffer->maxIndexOffset == offset && buffer->maxIndexCount == count) {
        largest = buffer->maxIndexValue;
    } else {
        largest = engine::renderer::largestIndexIn(buffer->indexData.data() + offset, static_cast<uint64_t>(count),
                                                   static_cast<uint32_t>(typeSize));
        buffer->maxIndexType = type;
        buffer->maxIndexOffset = offset;
        buffer->maxIndexCount = count;
        buffer->maxIndexValue = largest;
    }
    const char* reason = nullptr;
    // Every enabled attribute must hold the highest vertex the indices reach.
    GLenum e = checkAttributes(largest, &reason);
    sLastReason = reason;
    return e;
}

const char* lastDrawCheckReason() { return sLastReason; }

size_t bytesPerPixel(GLenum format, GLenum type) { return engine::gfxBytesPerPixel(format, type); }

int64_t imageByteSize(int64_t width, int64_t height, size_t bytesPerPixel, int alignment) {
    if (width < 0 || height < 0) return -1;
    if (width == 0 || height == 0) return 0;
    // A non-positive alignment counts as 1, meaning rows are not padded.
    const int64_t a = alignment > 0 ? alignment : 1;
    const int64_t row = width * static_cast<int64_t>(bytesPerPixel);
    // For example, width 3 at 3 bytes per pixel with alignment 4 gives a 9-byte row padded to 12.
    // Height 2 then needs 12 + 9 = 21 bytes.
    const int64_t padded = (row + a - 1) / a * a;
    return (height - 1) * padded + row;
}

}  // namespace jsb_webgl
