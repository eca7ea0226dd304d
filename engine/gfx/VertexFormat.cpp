/*
 * Builds interleaved vertex layouts from a list of attribute descriptions. Each attribute is
 * placed right after the previous one, and its size is its component count times the byte size of
 * its GL type. The sum becomes the stride shared by every element. Elements are stored by name
 * hash for lookup, and names are also kept in the order given. Three shared formats are made this
 * way during static initialisation.
 */
#include "engine/gfx/VertexFormat.h"

#include <new>

#include "engine/foundation/Log.h"
#include "engine/gfx/GraphicsHandle.h"

namespace engine {
namespace renderer {

namespace {

// Unknown types log a warning and count as 0 bytes, so such an attribute takes no space and the
// next one starts at the same offset.
uint32_t typeBytes(uint16_t type) {
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE:
            return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT:
            return 2;
        case GL_INT:
        case GL_UNSIGNED_INT:
        case GL_FLOAT:
            return 4;
        default:
            engine::log("W/renderer (47): Unknown ATTR_TYPE: %u\n", static_cast<unsigned>(type));
            return 0;
    }
}

VertexFormat* makeFormat(const std::vector<VertexFormat::Info>& infos) {
    // Allocation failure yields a null format instead of throwing.
    return new (std::nothrow) VertexFormat(infos);
}

}  // namespace

VertexFormat* VertexFormat::formatPosUvColorColor0 = makeFormat({
    {"a_position", 2, GL_FLOAT, false},
    {"a_uv0", 2, GL_FLOAT, false},
    {"a_color", 4, GL_UNSIGNED_BYTE, true},
    {"a_color0", 4, GL_UNSIGNED_BYTE, true},
});
VertexFormat* VertexFormat::formatPosUvColor = makeFormat({
    {"a_position", 2, GL_FLOAT, false},
    {"a_uv0", 2, GL_FLOAT, false},
    {"a_color", 4, GL_UNSIGNED_BYTE, true},
});
VertexFormat* VertexFormat::formatPosColor = makeFormat({
    {"a_position", 2, GL_FLOAT, false},
    {"a_color", 4, GL_UNSIGNED_BYTE, true},
});

VertexFormat::VertexFormat(const std::vector<Info>& infos) {
    uint32_t offset = 0;
    for (const Info& info : infos) {
        Element element;
        element.name = info.name;
        element.offset = offset;
        element.stream = -1;
        element.num = info.num;
        element.bytes = info.num * typeBytes(info.type);
        element.type = info.type;
        element.normalize = info.normalize;
        _names.push_back(info.name);
        _elements[hashName(info.name)] = element;
        offset += element.bytes;
    }
    _bytes = offset;
    // Stride can only be set after the loop because it is the total of all element sizes; for
    // formatPosUvColor that is 8 + 8 + 4 = 20 bytes.
    for (auto& entry : _elements) entry.second.stride = _bytes;
}

const VertexFormat::Element* VertexFormat::getElement(size_t nameHash) const {
    auto it = _elements.find(nameHash);
    return it == _elements.end() ? nullptr : &it->second;
}

const VertexFormat::Element* VertexFormat::getElement(const std::string& name) const {
    return getElement(hashName(name));
}

}  // namespace renderer
}  // namespace engine
