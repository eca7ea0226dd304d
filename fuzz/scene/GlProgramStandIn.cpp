// What the renderer asks of GL beyond the scripting fuzzer's stand-in: names, buffer uploads (kept in the
// stand-in's buffers, so that draws are checked against what was really uploaded), shaders that compile,
// and programs that link with the attributes and uniforms of a sprite program. Texture storage is the
// scripting stand-in's (it keeps the memory of render targets).

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/scripting/GlStandIn.h"

namespace {

// Shared counter for every name this file hands out (buffers, textures, framebuffers,
// renderbuffers, shaders, programs). Names start at 100 and are never reused, so each is nonzero
// and distinct across kinds.
GLuint gNextName = 100;

// Name and GL type of one attribute or uniform that the linked program reports.
struct Active {
    const char* name;
    GLenum type;
};
// Each attribute's index in this table is its location, as glGetAttribLocation returns it
// (a_position 0, a_uv0 1, a_color 2).
const Active kProgramAttributes[] = {
    {"a_position", GL_FLOAT_VEC2}, {"a_uv0", GL_FLOAT_VEC2}, {"a_color", GL_FLOAT_VEC4}};
const Active kUniforms[] = {{"cc_matViewProj", GL_FLOAT_MAT4}, {"cc_matWorld", GL_FLOAT_MAT4}};

// Any target other than GL_ARRAY_BUFFER is read as the element array binding. A result of 0 means
// nothing is bound.
GLuint bound(GLenum target) {
    GLint name = 0;
    glGetIntegerv(target == GL_ARRAY_BUFFER ? GL_ARRAY_BUFFER_BINDING : GL_ELEMENT_ARRAY_BUFFER_BINDING, &name);
    return static_cast<GLuint>(name);
}

// Copies a name the way GL does: at most bufSize-1 characters plus a terminator, with length
// leaving out the terminator. For example, "a_position" with bufSize 4 writes "a_p\0" and length
// 3, while bufSize 0 writes nothing and sets length 0.
void copyName(const char* name, GLsizei bufSize, GLsizei* length, GLchar* out) {
    const size_t n = std::min<size_t>(strlen(name), bufSize > 0 ? static_cast<size_t>(bufSize - 1) : 0);
    if (bufSize > 0) {
        memcpy(out, name, n);
        out[n] = '\0';
    }
    if (length) *length = static_cast<GLsizei>(n);
}

}  // namespace

extern "C" {

void glGenBuffers(GLsizei n, GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) names[i] = gNextName++;
}
void glGenTextures(GLsizei n, GLuint* names) { glGenBuffers(n, names); }
void glGenFramebuffers(GLsizei n, GLuint* names) { glGenBuffers(n, names); }
void glGenRenderbuffers(GLsizei n, GLuint* names) { glGenBuffers(n, names); }
// The upload is recorded only when a buffer is bound and size is not negative; otherwise it is
// dropped without a trace.
void glBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum) {
    const GLuint name = bound(target);
    if (name && size >= 0) standin::setBuffer(name, static_cast<size_t>(size), static_cast<const uint8_t*>(data));
}
void glBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
    const GLuint name = bound(target);
    // Stops the run when nothing is bound or the offset or size is negative. Range checks against
    // the stored buffer are left to standin::writeBuffer.
    if (!name || offset < 0 || size < 0) abort();
    standin::writeBuffer(name, static_cast<size_t>(offset), static_cast<const uint8_t*>(data), static_cast<size_t>(size));
}
// Sub-image uploads accept and discard their pixels.
void glTexSubImage2D(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) {}
void glCompressedTexSubImage2D(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLsizei, const void*) {}
// The extension through which the scripting stand-in reports the memory it has for render targets.
const GLubyte* glGetString(GLenum name) {
    return reinterpret_cast<const GLubyte*>(name == GL_EXTENSIONS ? "GL_NVX_gpu_memory_info" : "stand-in");
}

GLuint glCreateShader(GLenum) { return gNextName++; }
void glShaderSource(GLuint, GLsizei, const GLchar* const*, const GLint*) {}
// Every shader reports that it compiled. Any other query gives 0, so log and source lengths read
// as empty.
void glGetShaderiv(GLuint, GLenum pname, GLint* value) { *value = pname == GL_COMPILE_STATUS ? GL_TRUE : 0; }
void glGetShaderInfoLog(GLuint, GLsizei bufSize, GLsizei* length, GLchar* log) { copyName("", bufSize, length, log); }
void glGetShaderSource(GLuint, GLsizei bufSize, GLsizei* length, GLchar* source) {
    copyName("", bufSize, length, source);
}
GLuint glCreateProgram() { return gNextName++; }
// The counts 3 and 2 must match the sizes of kProgramAttributes and kUniforms. A maximum length of
// 32 covers the longest name, cc_matViewProj at 14 characters.
void glGetProgramiv(GLuint, GLenum pname, GLint* value) {
    switch (pname) {
        case GL_LINK_STATUS: *value = GL_TRUE; break;
        case GL_ACTIVE_ATTRIBUTES: *value = 3; break;
        case GL_ACTIVE_UNIFORMS: *value = 2; break;
        case GL_ACTIVE_ATTRIBUTE_MAX_LENGTH:
        case GL_ACTIVE_UNIFORM_MAX_LENGTH: *value = 32; break;
        default: *value = 0; break;
    }
}
void glGetProgramInfoLog(GLuint, GLsizei bufSize, GLsizei* length, GLchar* log) { copyName("", bufSize, length, log); }
void glGetActiveAttrib(GLuint, GLuint index, GLsizei bufSize, GLsizei* length, GLint* size, GLenum* type, GLchar* name) {
    // index % 3 wraps any index back into the table instead of reading past it.
    const Active& a = kProgramAttributes[index % 3];
    *size = 1;
    *type = a.type;
    copyName(a.name, bufSize, length, name);
}
void glGetActiveUniform(GLuint, GLuint index, GLsizei bufSize, GLsizei* length, GLint* size, GLenum* type,
                        GLchar* name) {
    const Active& u = kUniforms[index % 2];
    *size = 1;
    *type = u.type;
    copyName(u.name, bufSize, length, name);
}
GLint glGetAttribLocation(GLuint, const GLchar* name) {
    // An unknown name gives -1, as GL does for an attribute it does not have.
    for (GLint i = 0; i < 3; ++i)
        if (strcmp(kProgramAttributes[i].name, name) == 0) return i;
    return -1;
}
GLint glGetUniformLocation(GLuint, const GLchar* name) {
    for (GLint i = 0; i < 2; ++i)
        if (strcmp(kUniforms[i].name, name) == 0) return i;
    return -1;
}

}  // extern "C"
