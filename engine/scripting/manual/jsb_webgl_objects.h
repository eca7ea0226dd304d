#pragma once

// The GL side of the WebGL-style binding, free of script values: the wrappers that stand
// for GL objects in script, the registries from GL names to wrappers, the binding's own
// pending error, the default framebuffer, and the checks that keep draws inside the data
// GL was given. Shared by the script functions on `__gl` and the command-buffer walker.
// Engine thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/Ref.h"
#include "engine/gfx/GL.h"
#include "engine/gfx/RenderTargetBudget.h"

namespace jsb_webgl {

class WebGLObject : public engine::Ref {
public:
    enum Kind : int32_t {
        TEXTURE = 0,
        BUFFER = 1,
        RENDERBUFFER = 2,
        FRAMEBUFFER = 3,
        PROGRAM = 4,
        SHADER = 5,
    };
    static constexpr int kKindCount = 6;

    WebGLObject(GLuint name, Kind kind) : _name(name), _kind(kind) {}

    GLuint name() const { return _name; }
    Kind kind() const { return _kind; }
    // True when the wrapper still names a GL object of its own (framebuffers: not the default one).
    bool hasName() const;
    // Forgets the GL object: name 0, for a framebuffer the default framebuffer's name.
    void resetName();

protected:
    // Subclass destructors: when the wrapper still owns its name, writes the destroy line,
    // deletes the GL object and removes the registry entry (only an entry that is this wrapper).
    void destroyFromDestructor(const char* className);

private:
    GLuint _name;
    Kind _kind;
};

class WebGLTexture final : public WebGLObject {
public:
    explicit WebGLTexture(GLuint name) : WebGLObject(name, TEXTURE) {}
    ~WebGLTexture() override;
};

// Buffers keep what the binding needs to check draws: the byte size given to bufferData and,
// for data uploaded as element indices, a copy of those bytes (GL ES cannot read them back).
class WebGLBuffer final : public WebGLObject {
public:
    explicit WebGLBuffer(GLuint name) : WebGLObject(name, BUFFER) {}
    ~WebGLBuffer() override;

    // Index bytes as uploaded; valid only while `indexDataKnown`.
    std::vector<uint8_t> indexData;
    bool indexDataKnown = false;
    // Largest index of the last checked range, keyed by type, offset and count.
    GLenum maxIndexType = 0;
    int64_t maxIndexOffset = -1;
    int64_t maxIndexCount = -1;
    uint32_t maxIndexValue = 0;
};

class WebGLRenderbuffer final : public WebGLObject {
public:
    explicit WebGLRenderbuffer(GLuint name) : WebGLObject(name, RENDERBUFFER) {}
    ~WebGLRenderbuffer() override;
};

class WebGLFramebuffer final : public WebGLObject {
public:
    explicit WebGLFramebuffer(GLuint name) : WebGLObject(name, FRAMEBUFFER) {}
    ~WebGLFramebuffer() override;
};

class WebGLProgram final : public WebGLObject {
public:
    explicit WebGLProgram(GLuint name) : WebGLObject(name, PROGRAM) {}
    ~WebGLProgram() override;
};

class WebGLShader final : public WebGLObject {
public:
    explicit WebGLShader(GLuint name) : WebGLObject(name, SHADER) {}
    ~WebGLShader() override;
};

using Registry = std::unordered_map<GLuint, WebGLObject*>;

// The registry of one kind: the live wrapper of each GL name created through the binding.
// Entries do not own their wrappers.
Registry& registryOf(WebGLObject::Kind kind);
// The registered wrapper of a name, or null.
WebGLObject* findWrapper(WebGLObject::Kind kind, GLuint name);

// A new wrapper of a name GL has just handed out (a non-throwing allocation; null when it
// fails). GL only hands out names no object holds, so a wrapper still registered under the
// name is stale (its object was deleted behind the binding's back): it loses its name and
// the new wrapper takes the entry.
WebGLObject* createWrapper(WebGLObject::Kind kind, GLuint name);

// Removes the entry of a name and resets the name of the wrapper it pointed to, so that its
// later destruction deletes nothing. No entry: nothing happens.
void eraseFromRegistry(WebGLObject::Kind kind, GLuint name);

// Deletes the GL object of a name, but only when the binding created it (its registry holds
// the name); then erases the entry. False when the name is not held (nothing is touched).
// Deleting the bound framebuffer binds the default one again.
bool deleteByName(WebGLObject::Kind kind, GLuint name);

// Deletes the object a wrapper names (when it owns its entry) and resets the wrapper's name.
void deleteWrapper(WebGLObject* wrapper);

// The binding's own error, reported by getError ahead of GL's.
GLenum pendingGLError();
void setPendingGLError(GLenum error);
// The pending error, reset to 0; GL's error when none is pending.
GLenum takeGLError();

// Sets GL's error of an earlier call aside before a call whose own error is to be read: it becomes
// the binding's pending error unless one is pending already.
void setAsideEarlierGLError();

// Storage the binding asks GL for without pixels (a texture image made without data or copied from
// the framebuffer, a renderbuffer's storage) is a render target: it is held against the render-target
// budget, by GL name and image (a texture's face and level; a renderbuffer's one store), from the
// call that made it until the binding deletes the name or gives the image other storage.
class TargetAllocation {
public:
    // An allocation of `bytes` for the image (target, level) of the texture bound to `target`, or of
    // the bound renderbuffer (kind RENDERBUFFER: target GL_RENDERBUFFER, level 0), of that size.
    TargetAllocation(WebGLObject::Kind kind, GLenum target, GLint level, int64_t width, int64_t height,
                     uint64_t bytes);
    // Whether the budget allows it; when not, nothing may be asked of GL.
    bool allowed() const;
    // Why it is refused.
    std::string refusal() const;
    // Call right before GL's call: GL's earlier error is set aside.
    void begin();
    // Call right after it: GL's error for it (GL_OUT_OF_MEMORY too for a renderbuffer GL gave no
    // storage), 0 when GL made it. Made, the image holds its bytes; not, it keeps what it held.
    GLenum finish();

private:
    engine::renderer::RenderTargetCharge* _charge = nullptr;  // null: no image to hold it in
    WebGLObject::Kind _kind;
    int64_t _width;
    int64_t _height;
    uint64_t _bytes;
};

// The framebuffer that stands for "none" (read from GL when the binding is registered).
GLuint defaultFramebufferName();
void setDefaultFramebufferName(GLuint name);

// Binds a framebuffer through the state cache; 0 binds the default framebuffer.
void bindFramebufferOrDefault(GLuint name);

// Records what bufferData / bufferSubData gave the buffer bound to `target`, after GL took
// it: its size, and for GL_ELEMENT_ARRAY_BUFFER a copy of the index bytes (data may be null:
// zero-filled). Call only for arguments GL accepts.
void noteBufferData(GLenum target, int64_t size, const void* data);
void noteBufferSubData(GLenum target, int64_t offset, int64_t size, const void* data);

// Checks that a draw reads only data that exists: every enabled attribute array must come from
// a buffer (never client memory) and hold the vertices the draw reads, counting its offset,
// stride and element size; drawElements also needs the index data inside the bound element
// buffer and known to the binding, and checks the largest index. Returns 0 when the draw may
// go ahead, else the GL error to report. `first` and `count` as GL takes them.
GLenum checkDrawArrays(int64_t first, int64_t count);
GLenum checkDrawElements(int64_t count, GLenum type, int64_t offset);
// Why the last draw check failed, for the log line; null when it had no particular reason.
const char* lastDrawCheckReason();

// Bytes per pixel of client pixel data (0 for a combination not known to the binding).
size_t bytesPerPixel(GLenum format, GLenum type);
// Bytes GL reads or writes for a width x height image with the given row alignment:
// (height - 1) padded rows plus one tight row. -1 for negative sizes.
int64_t imageByteSize(int64_t width, int64_t height, size_t bytesPerPixel, int alignment);

}  // namespace jsb_webgl
