#include "engine/skeletal/spine/AttachmentVertices.h"

namespace spine {

const uint16_t kQuadTriangles[6] = {0, 1, 2, 2, 3, 0};

AttachmentVertices::AttachmentVertices(engine::middleware::Texture2D* texture, int vertexCount,
                                       const uint16_t* indices, int indexCount)
    : _texture(texture), _triangles(new Triangles()) {
    if (_texture) _texture->retain();
    _triangles->verts = new V2F_T2F_C4B[vertexCount > 0 ? vertexCount : 0];
    _triangles->vertCount = vertexCount > 0 ? vertexCount : 0;
    _triangles->indices = indices;
    _triangles->indexCount = indexCount;
}

AttachmentVertices::~AttachmentVertices() {
    delete[] _triangles->verts;
    delete _triangles;
    if (_texture) _texture->release();
}

}  // namespace spine
