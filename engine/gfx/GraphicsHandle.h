#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/Ref.h"
#include "engine/gfx/GL.h"

namespace engine {
namespace renderer {

// Uniforms and vertex attributes are keyed by the standard library's string hash of their names,
// everywhere: device, program, vertex format, bindings and renderer.
inline size_t hashName(const std::string& name) { return std::hash<std::string>{}(name); }

// How the bytes of a stored uniform value are to be read.
enum class UniformElementType : uint8_t { FLOAT = 0, INT = 1 };

// Base of every GL object wrapper: owns one GL object name (0 = none).
class GraphicsHandle : public Ref {
public:
    GraphicsHandle() = default;
    GLuint getHandle() const { return _glName; }

protected:
    GLuint _glName = 0;
};

}  // namespace renderer
}  // namespace engine
