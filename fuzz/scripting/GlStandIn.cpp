#include "fuzz/scripting/GlStandIn.h"

#include <GLES2/gl2.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

struct Attribute {
    bool enabled = false;
    GLuint buffer = 0;
    GLint size = 4;
    GLenum type = GL_FLOAT;
    GLsizei stride = 0;
    uintptr_t pointer = 0;
};

constexpr GLuint kAttributes = 16;
std::map<GLuint, std::vector<uint8_t>> gBuffers;
GLuint gArrayBuffer = 0;
GLuint gElementBuffer = 0;
GLuint gFramebuffer = 1;
GLsizei gRenderbufferWidth = 0;  // of the last storage given (the walker reads it back)
GLsizei gRenderbufferHeight = 0;
Attribute gAttributes[kAttributes];
volatile float gSink;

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
        const uint64_t element = static_cast<uint64_t>(a.size) * componentBytes(a.type);
        const uint64_t step = a.stride ? static_cast<uint64_t>(a.stride) : element;
        const uint64_t size = gBuffers[a.buffer].size();
        if (a.pointer > size || last * step + element > size - a.pointer) abort();
    }
}

}  // namespace

namespace standin {

void reset() {
    gBuffers.clear();
    gArrayBuffer = gElementBuffer = 0;
    gFramebuffer = 1;
    gRenderbufferWidth = gRenderbufferHeight = 0;
    for (Attribute& a : gAttributes) a = Attribute{};
}

void setBuffer(unsigned name, size_t size, const uint8_t* bytes) {
    std::vector<uint8_t>& b = gBuffers[name];
    b.assign(size, 0);
    if (bytes) memcpy(b.data(), bytes, size);
}

void writeBuffer(unsigned name, size_t offset, const uint8_t* bytes, size_t size) {
    std::vector<uint8_t>& b = gBuffers[name];
    if (offset > b.size() || size > b.size() - offset) abort();
    if (bytes && size) memcpy(b.data() + offset, bytes, size);
}

}  // namespace standin

extern "C" {

void glActiveTexture(GLenum) {}
void glAttachShader(GLuint, GLuint) {}
void glBindBuffer(GLenum target, GLuint name) {
    if (name) gBuffers[name];
    if (target == GL_ARRAY_BUFFER) gArrayBuffer = name;
    else if (target == GL_ELEMENT_ARRAY_BUFFER) gElementBuffer = name;
}
void glBindFramebuffer(GLenum, GLuint name) { gFramebuffer = name; }
void glBindRenderbuffer(GLenum, GLuint) {}
void glBindTexture(GLenum, GLuint) {}
void glBlendColor(GLfloat, GLfloat, GLfloat, GLfloat) {}
void glBlendEquation(GLenum) {}
void glBlendEquationSeparate(GLenum, GLenum) {}
void glBlendFunc(GLenum, GLenum) {}
void glBlendFuncSeparate(GLenum, GLenum, GLenum, GLenum) {}
void glClear(GLbitfield) {}
void glClearColor(GLfloat, GLfloat, GLfloat, GLfloat) {}
void glClearDepthf(GLfloat) {}
void glClearStencil(GLint) {}
void glColorMask(GLboolean, GLboolean, GLboolean, GLboolean) {}
void glCompileShader(GLuint) {}
void glCopyTexImage2D(GLenum, GLint, GLenum, GLint, GLint, GLsizei, GLsizei, GLint) {}
void glCopyTexSubImage2D(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei) {}
void glCullFace(GLenum) {}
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
void glDeleteFramebuffers(GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) {
        if (names[i] == gFramebuffer) gFramebuffer = 0;
    }
}
void glDeleteProgram(GLuint) {}
void glDeleteRenderbuffers(GLsizei n, const GLuint* names) { readAll(names, n); }
void glDeleteShader(GLuint) {}
void glDeleteTextures(GLsizei n, const GLuint* names) { readAll(names, n); }
void glDepthFunc(GLenum) {}
void glDepthMask(GLboolean) {}
void glDepthRangef(GLfloat, GLfloat) {}
void glDetachShader(GLuint, GLuint) {}
void glDisable(GLenum) {}
void glDisableVertexAttribArray(GLuint index) {
    if (index < kAttributes) gAttributes[index].enabled = false;
}
void glDrawArrays(GLenum, GLint first, GLsizei count) {
    if (first < 0 || count <= 0) return;
    checkVertices(static_cast<uint64_t>(first) + static_cast<uint64_t>(count) - 1);
}
void glDrawElements(GLenum, GLsizei count, GLenum type, const void* indices) {
    if (count <= 0) return;
    if (gElementBuffer == 0) abort();  // client memory
    const size_t typeSize = type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : type == GL_UNSIGNED_INT ? 4 : 0;
    if (!typeSize) return;
    const std::vector<uint8_t>& data = gBuffers[gElementBuffer];
    const uintptr_t offset = reinterpret_cast<uintptr_t>(indices);
    if (offset > data.size() || (data.size() - offset) / typeSize < static_cast<size_t>(count)) abort();
    uint64_t largest = 0;
    for (GLsizei i = 0; i < count; ++i) {
        uint32_t v = 0;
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
void glFramebufferRenderbuffer(GLenum, GLenum, GLenum, GLuint) {}
void glFramebufferTexture2D(GLenum, GLenum, GLenum, GLuint, GLint) {}
void glFrontFace(GLenum) {}
void glGenerateMipmap(GLenum) {}
void glGetBufferParameteriv(GLenum target, GLenum, GLint* value) {
    GLuint name = target == GL_ARRAY_BUFFER ? gArrayBuffer : gElementBuffer;
    *value = name ? static_cast<GLint>(gBuffers[name].size()) : 0;
}
GLenum glGetError() { return GL_NO_ERROR; }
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
        case GL_MAX_TEXTURE_SIZE: *value = 2048; break;
        default: *value = 0; break;
    }
}
void glGetVertexAttribPointerv(GLuint index, GLenum, void** pointer) {
    *pointer = index < kAttributes ? reinterpret_cast<void*>(gAttributes[index].pointer) : nullptr;
}
void glGetVertexAttribiv(GLuint index, GLenum pname, GLint* value) {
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
void glRenderbufferStorage(GLenum, GLenum, GLsizei width, GLsizei height) {
    gRenderbufferWidth = width;
    gRenderbufferHeight = height;
}
void glGetRenderbufferParameteriv(GLenum, GLenum pname, GLint* value) {
    if (pname == GL_RENDERBUFFER_WIDTH) *value = gRenderbufferWidth;
    if (pname == GL_RENDERBUFFER_HEIGHT) *value = gRenderbufferHeight;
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
void glUniformMatrix2fv(GLint, GLsizei count, GLboolean, const GLfloat* v) { readAll(v, 4LL * count); }
void glUniformMatrix3fv(GLint, GLsizei count, GLboolean, const GLfloat* v) { readAll(v, 9LL * count); }
void glUniformMatrix4fv(GLint, GLsizei count, GLboolean, const GLfloat* v) { readAll(v, 16LL * count); }
void glUseProgram(GLuint) {}
void glValidateProgram(GLuint) {}
void glVertexAttrib1f(GLuint, GLfloat) {}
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
    gAttributes[index] = Attribute{gAttributes[index].enabled, gArrayBuffer, size, type, stride,
                                   reinterpret_cast<uintptr_t>(pointer)};
}
void glViewport(GLint, GLint, GLsizei, GLsizei) {}

}  // extern "C"
