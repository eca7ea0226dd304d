/*
 * Builds the record each region or mesh attachment draws from. It holds a reference to the page
 * texture, owns a zeroed vertex array, and owns a private copy of the indices unless they are the
 * shared quad table.
 */
#include "engine/skeletal/spine/AttachmentVertices.h"

namespace spine {

const uint16_t kQuadTriangles[6] = {0, 1, 2, 2, 3, 0};

AttachmentVertices::AttachmentVertices(engine::middleware::Texture2D* texture, int vertexCount, const uint16_t* indices,
                                       int indexCount)
    : texture(texture), triangles(new Triangles()) {
    if (texture) texture->retain();
    // A negative vertex count becomes an empty array with a count of 0.
    triangles->vertices = new OneColorVertex[vertexCount > 0 ? vertexCount : 0];
    triangles->vertexCount = vertexCount > 0 ? vertexCount : 0;
    if (indexCount < 0 || !indices) indexCount = 0;
    // This compares pointers: only the shared table itself is used in place, and any other buffer,
    // even one with equal contents, is copied.
    if (indices != kQuadTriangles) {
        _indices.assign(indices, indices + indexCount);
        indices = _indices.data();
    }
    triangles->indices = indices;
    triangles->indexCount = indexCount;
}

AttachmentVertices::~AttachmentVertices() {
    delete[] triangles->vertices;
    delete triangles;
    if (texture) texture->release();
}

}  // namespace spine
