#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gfx/GraphicsHandle.h"

namespace engine {
namespace renderer {

class DeviceGraphics;

// A linked GL program with its active attributes and uniforms, each keyed by the hash of its name, so
// the device binds vertex elements and uploads stored uniform values without asking GL for names.
class Program : public GraphicsHandle {
public:
    // Uploads count values of one uniform's GL type from value (read as the element type).
    using Setter = void (*)(GLint location, GLsizei count, const void* value, UniformElementType elementType);

    struct Attribute {
        std::string name;
        size_t nameHash = 0;
        GLint size = 0;
        GLint location = -1;
        GLenum type = 0;
    };

    struct Uniform {
        std::string name;  // an array's name is cut at its last "["
        size_t nameHash = 0;
        GLint size = -1;  // GL's array size for arrays, -1 for a plain uniform
        GLint location = -1;
        GLenum type = 0;
        Setter setter = nullptr;
        // The device's record of this uniform's stored value, found at the first draw after a value
        // was stored under the name (the device never drops a record); null until then.
        mutable void* deviceRecord = nullptr;

        // Uploads a stored value: one element for a plain uniform; for an array the stored count, but
        // at most the array size. Nothing is uploaded, with a log line, when bytes is fewer than that
        // many elements of the GL type need.
        void upload(const void* value, size_t bytes, UniformElementType elementType, size_t count) const {
            if (!setter) return;
            size_t sent = 1;
            if (size != -1) sent = size > 0 ? std::min(count, static_cast<size_t>(size)) : count;
            const size_t needed = sent * bytesPerElement(type);
            if (!value || bytes < needed) {
                reportShortValue(bytes, needed);
                return;
            }
            setter(location, static_cast<GLsizei>(sent), value, elementType);
        }
        void reportShortValue(size_t bytes, size_t needed) const;
    };

    // Bytes one element of a uniform of this GL type takes (4 for int, bool, sampler and float
    // types); 0 for a type no setter exists for.
    static size_t bytesPerElement(GLenum type) {
        switch (type) {
            case GL_INT:
            case GL_BOOL:
            case GL_SAMPLER_2D:
            case GL_SAMPLER_CUBE:
            case GL_FLOAT:
                return 4;
            case GL_FLOAT_VEC2:
            case GL_INT_VEC2:
            case GL_BOOL_VEC2:
                return 8;
            case GL_FLOAT_VEC3:
            case GL_INT_VEC3:
            case GL_BOOL_VEC3:
                return 12;
            case GL_FLOAT_VEC4:
            case GL_INT_VEC4:
            case GL_BOOL_VEC4:
            case GL_FLOAT_MAT2:
                return 16;
            case GL_FLOAT_MAT3:
                return 36;
            case GL_FLOAT_MAT4:
                return 64;
            default:
                return 0;
        }
    }

    Program() = default;
    ~Program() override;

    // Stores the sources and takes the next program id; the program is not linked yet.
    bool init(DeviceGraphics* device, const std::string& vertexSource, const std::string& fragmentSource);
    // Compiles, links and collects attributes and uniforms; does nothing once linked. A failure is
    // logged and leaves the program unlinked (a later call tries again).
    void link();

    uint32_t getID() const { return _id; }
    bool isLinked() const { return _linked; }
    const std::vector<Attribute>& getAttributes() const { return _attributes; }
    const std::vector<Uniform>& getUniforms() const { return _uniforms; }
    // The cache key the renderer's program library gives the program (0 at construction).
    size_t getKey() const { return _key; }
    void setKey(size_t key) { _key = key; }

private:
    DeviceGraphics* _device = nullptr;  // not retained
    std::vector<Attribute> _attributes;
    std::vector<Uniform> _uniforms;
    std::string _vertexSource;
    std::string _fragmentSource;
    uint32_t _id = 0;
    bool _linked = false;
    size_t _key = 0;
};

}  // namespace renderer
}  // namespace engine
