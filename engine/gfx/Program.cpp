/*
 * Turns a vertex and a fragment source into a linked GL program and records its active attributes
 * and uniforms. init only stores the sources and takes an id. link does the GL work once and, on
 * success, fills the lists the header's accessors return. Each recorded uniform carries a setter
 * picked here from its GL type, so Uniform::upload sends a stored value with one call. Compile and
 * link failures are logged and leave the program unlinked, so link can be called again.
 */
#include "engine/gfx/Program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/MathUtil.h"

namespace engine {
namespace renderer {

namespace {

// Each init call takes the next value, so the first program initialised gets id 0 and the second
// gets 1; a program initialised again gets a new id.
uint32_t sNextProgramId = 0;

// INT elements are copied as ints; any other element type is read as a float and truncated, so a
// stored 2.9f becomes 2.
GLint toInt(const void* value, UniformElementType elementType) {
    if (elementType == UniformElementType::INT) {
        GLint v;
        memcpy(&v, value, sizeof v);
        return v;
    }
    float f;
    memcpy(&f, value, sizeof f);
    return truncatedToInt32(f);
}

// Plain int, bool and sampler uniforms go through toInt, so a value stored as float can still set
// them; count is ignored and one value is sent.
void setInt(GLint location, GLsizei, const void* value, UniformElementType type) {
    glUniform1i(location, toInt(value, type));
}
// The element type is not looked at here, so the stored data must already hold GLints.
void setIntArray(GLint location, GLsizei count, const void* value, UniformElementType) {
    glUniform1iv(location, count, static_cast<const GLint*>(value));
}
void setFloat(GLint location, GLsizei, const void* value, UniformElementType) {
    float f;
    memcpy(&f, value, sizeof f);
    glUniform1f(location, f);
}
void setFloatArray(GLint location, GLsizei count, const void* value, UniformElementType) {
    glUniform1fv(location, count, static_cast<const GLfloat*>(value));
}
void setVec2(GLint location, GLsizei count, const void* value, UniformElementType) {
    glUniform2fv(location, count, static_cast<const GLfloat*>(value));
}
void setVec3(GLint location, GLsizei count, const void* value, UniformElementType) {
    glUniform3fv(location, count, static_cast<const GLfloat*>(value));
}
void setVec4(GLint location, GLsizei count, const void* value, UniformElementType) {
    glUniform4fv(location, count, static_cast<const GLfloat*>(value));
}
void setIVec2(GLint location, GLsizei count, const void* value, UniformElementType) {
    glUniform2iv(location, count, static_cast<const GLint*>(value));
}
void setIVec3(GLint location, GLsizei count, const void* value, UniformElementType) {
    glUniform3iv(location, count, static_cast<const GLint*>(value));
}
void setIVec4(GLint location, GLsizei count, const void* value, UniformElementType) {
    glUniform4iv(location, count, static_cast<const GLint*>(value));
}
void setMat2(GLint location, GLsizei count, const void* value, UniformElementType) {
    glUniformMatrix2fv(location, count, GL_FALSE, static_cast<const GLfloat*>(value));
}
void setMat3(GLint location, GLsizei count, const void* value, UniformElementType) {
    glUniformMatrix3fv(location, count, GL_FALSE, static_cast<const GLfloat*>(value));
}
void setMat4(GLint location, GLsizei count, const void* value, UniformElementType) {
    glUniformMatrix4fv(location, count, GL_FALSE, static_cast<const GLfloat*>(value));
}

// The setter of a GL type, for a plain or an array uniform; null for a type without one.
Program::Setter setterFor(GLenum type, bool array) {
    switch (type) {
        case GL_INT:
        case GL_BOOL:
        case GL_SAMPLER_2D:
        case GL_SAMPLER_CUBE:
            return array ? setIntArray : setInt;
        case GL_FLOAT:
            return array ? setFloatArray : setFloat;
        case GL_FLOAT_VEC2:
            return setVec2;
        case GL_FLOAT_VEC3:
            return setVec3;
        case GL_FLOAT_VEC4:
            return setVec4;
        case GL_INT_VEC2:
        case GL_BOOL_VEC2:
            return setIVec2;
        case GL_INT_VEC3:
        case GL_BOOL_VEC3:
            return setIVec3;
        case GL_INT_VEC4:
        case GL_BOOL_VEC4:
            return setIVec4;
        case GL_FLOAT_MAT2:
            return setMat2;
        case GL_FLOAT_MAT3:
            return setMat3;
        case GL_FLOAT_MAT4:
            return setMat4;
        default:
            return nullptr;
    }
}

// Compiles one shader; 0 (the shader deleted, the failure logged) when it does not compile.
GLuint compileShader(GLenum type, const std::string& source) {
    GLuint shader = glCreateShader(type);
    const GLchar* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) return shader;

    GLint sourceLength = 0;
    glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &sourceLength);
    // The zero-filled extra byte keeps the text terminated even when GL reports a length of 0 and
    // nothing is read back.
    std::vector<GLchar> readBack(static_cast<size_t>(std::max(sourceLength, 0)) + 1, '\0');
    if (sourceLength > 0) glGetShaderSource(shader, sourceLength, nullptr, readBack.data());
    engine::log("E/renderer (86): ERROR: Failed to compile shader:\n%s\n", readBack.data());

    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    std::vector<GLchar> infoLog(static_cast<size_t>(std::max(logLength, 0)) + 1, '\0');
    if (logLength >= 1) glGetShaderInfoLog(shader, logLength, nullptr, infoLog.data());
    engine::log("E/renderer (89): %s\n", infoLog.data());
    // The failed shader is deleted here, so a 0 return leaves the caller nothing to free.
    glDeleteShader(shader);
    return 0;
}

}  // namespace

// Called by Uniform::upload when the stored value is shorter than the elements it would send.
void Program::Uniform::reportShortValue(size_t bytes, size_t needed) const {
    engine::log("W/renderer: Uniform %s holds %zu bytes but %zu are needed; not uploaded", name.c_str(), bytes, needed);
}

Program::~Program() {
    if (_glName != 0) glDeleteProgram(_glName);
}

bool Program::init(DeviceGraphics* device, const std::string& vertexSource, const std::string& fragmentSource) {
    _device = device;
    _vertexSource = vertexSource;
    _fragmentSource = fragmentSource;
    _id = sNextProgramId++;
    // A program given sources again must be linked again; the GL program of an earlier link stays
    // in _glName until a new link succeeds.
    _linked = false;
    return true;
}

void Program::link() {
    if (_linked) return;

    GLuint vertexShader = compileShader(GL_VERTEX_SHADER, _vertexSource);
    if (!vertexShader) return;
    GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, _fragmentSource);
    // The vertex shader already compiled is deleted before giving up.
    if (!fragmentShader) {
        glDeleteShader(vertexShader);
        return;
    }

    GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    // On a failed link both shaders and the new program are deleted; _glName, the lists and
    // _linked keep what they held.
    if (status != GL_TRUE) {
        engine::log("E/renderer (293): ERROR: Failed to link program: %u\n", program);
        GLint logLength = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
        std::vector<GLchar> infoLog(static_cast<size_t>(std::max(logLength, 0)) + 1, '\0');
        if (logLength >= 1) glGetProgramInfoLog(program, logLength, nullptr, infoLog.data());
        engine::log("E/renderer (295): %s\n", infoLog.data());
        glDeleteShader(vertexShader);
        glDeleteShader(fragmentShader);
        glDeleteProgram(program);
        return;
    }
    // Once linked, the shaders are only flagged for deletion; GL frees them together with the
    // program.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    if (_glName != 0) glDeleteProgram(_glName);  // an earlier link of sources given before the last init
    _glName = program;

    _attributes.clear();
    GLint attributeCount = 0, maxLength = 0;
    glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &attributeCount);
    glGetProgramiv(program, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &maxLength);
    // One buffer, sized to the longest active name plus one, serves every attribute; the last byte
    // is reset after each call so the name is always terminated.
    std::vector<GLchar> name(static_cast<size_t>(std::max(maxLength, 0)) + 1, '\0');
    for (GLint i = 0; i < attributeCount; ++i) {
        Attribute attribute;
        GLsizei length = 0;
        glGetActiveAttrib(program, static_cast<GLuint>(i), maxLength, &length, &attribute.size, &attribute.type,
                          name.data());
        name[static_cast<size_t>(std::max(maxLength, 0))] = '\0';
        attribute.name = name.data();
        attribute.nameHash = hashName(attribute.name);
        attribute.location = glGetAttribLocation(program, name.data());
        _attributes.push_back(attribute);
    }

    _uniforms.clear();
    GLint uniformCount = 0;
    maxLength = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniformCount);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    name.assign(static_cast<size_t>(std::max(maxLength, 0)) + 1, '\0');
    for (GLint i = 0; i < uniformCount; ++i) {
        Uniform uniform;
        GLsizei length = 0;
        GLint size = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), maxLength, &length, &size, &uniform.type, name.data());
        name[static_cast<size_t>(std::max(maxLength, 0))] = '\0';
        std::string fullName = name.data();
        uniform.name = fullName;
        bool isArray = false;
        // GL names an active array by its first element, e.g. "weights[0]". Cutting at the last
        // "[" stores "weights", and finding a bracket at all is what marks the uniform as an
        // array.
        size_t bracket = fullName.rfind('[');
        if (bracket != std::string::npos) {
            uniform.name = fullName.substr(0, bracket);
            isArray = true;
        }
        uniform.nameHash = hashName(uniform.name);
        // The location of the cut name is that of element 0, where the array setters start
        // writing.
        uniform.location = glGetUniformLocation(program, uniform.name.c_str());
        // Reading the error also clears it, so a later check sees only its own.
        GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            engine::log("E/renderer (371): error: 0x%x  uniformName: %s\n", error, uniform.name.c_str());
        }
        // Example: "weights[0]" of type float with GL size 4 gets size 4 and setFloatArray; a
        // plain vec4 "color" gets -1 and setVec4, so upload sends one element.
        uniform.size = isArray ? size : -1;
        uniform.setter = setterFor(uniform.type, isArray);
        // Uniforms of a type setterFor does not know are left out, so every uniform in the list
        // has a setter.
        if (!uniform.setter) {
            engine::log("W/renderer: Uniform %s has GL type 0x%x, which can not be uploaded; skipped",
                        uniform.name.c_str(), uniform.type);
            continue;
        }
        _uniforms.push_back(uniform);
    }

    // Set only after both lists are rebuilt, so isLinked being true means the lists describe
    // _glName.
    _linked = true;
}

}  // namespace renderer
}  // namespace engine
