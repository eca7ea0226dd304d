#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/Ref.h"
#include "engine/gfx/GL.h"

namespace engine {
namespace renderer {

// The interleaved layout of one vertex stream, by attribute name. Immutable once constructed.
class VertexFormat : public Ref {
public:
    struct Info {
        std::string name;
        uint32_t num = 0;  // components
        uint16_t type = GL_FLOAT;
        bool normalize = false;
    };

    struct Element {
        std::string name;
        uint32_t offset = 0;
        uint32_t stride = 0;
        int32_t stream = -1;
        uint32_t num = 0;
        uint32_t bytes = 0;
        uint16_t type = 0;
        bool normalize = false;
    };

    // Process-wide formats of the middleware mesh buffers: position, uv and one or two colours
    // (24 and 20 bytes), and position + colour (12 bytes).
    static VertexFormat* formatPosUvColorColor0;
    static VertexFormat* formatPosUvColor;
    static VertexFormat* formatPosColor;

    VertexFormat() = default;
    explicit VertexFormat(const std::vector<Info>& infos);

    // The element of an attribute, by name hash or name; null when there is none.
    const Element* getElement(size_t nameHash) const;
    const Element* getElement(const std::string& name) const;

    const std::vector<std::string>& getNames() const { return _names; }
    // Bytes per vertex (the stride); 0 for an empty format.
    uint32_t getBytes() const { return _bytes; }

private:
    std::vector<std::string> _names;
    std::unordered_map<size_t, Element> _elements;
    uint32_t _bytes = 0;
};

}  // namespace renderer
}  // namespace engine
