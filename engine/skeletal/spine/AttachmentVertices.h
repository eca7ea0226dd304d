#pragma once

// What the renderers copy for each region and mesh attachment: the page texture and the vertices'
// texture coordinates with the triangle indices.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/renderer/MiddlewareTexture.h"

namespace spine {

// A vertex of the triangles: position (zeroed; the renderers compute it), texture coordinates from the
// attachment, colour (20 bytes, the middleware's one-colour format).
struct OneColorVertex {
    float x = 0, y = 0;
    float u = 0, v = 0;
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
static_assert(sizeof(OneColorVertex) == 20, "one-colour vertices are 20 bytes");

struct Triangles {
    OneColorVertex* vertices = nullptr;  // owned
    const uint16_t* indices = nullptr;   // the attachment's or the shared quad table
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
};

class AttachmentVertices {
public:
    // Holds the texture (may be null); the vertices are zeroed. The indices are copied (the shared
    // quad table is used as it is): attachments that share these vertices (copies, linked meshes)
    // may outlive the attachment whose triangles they came from.
    AttachmentVertices(engine::middleware::Texture2D* texture, int vertexCount, const uint16_t* indices,
                       int indexCount);
    virtual ~AttachmentVertices();
    AttachmentVertices(const AttachmentVertices&) = delete;
    AttachmentVertices& operator=(const AttachmentVertices&) = delete;

    engine::middleware::Texture2D* texture = nullptr;
    Triangles* triangles = nullptr;
    // Shared by the attachments of one atlas (set by the engine's attachment loader): whether a slot
    // drawing from one of its pages without a texture was logged already.
    std::shared_ptr<bool> missingTextureLogged;

private:
    std::vector<uint16_t> _indices;
};

// The six indices of a region's two triangles: 0, 1, 2, 2, 3, 0.
extern const uint16_t kQuadTriangles[6];

}  // namespace spine
