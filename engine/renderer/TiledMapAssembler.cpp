/*
 * Draws the child nodes of a tiled map between the pieces of its own render data, and fills vertex
 * buffers for 3D particles and their trails. TiledMapAssembler keeps, for each piece index, a list
 * of child ids: beforeFillBuffers draws the children listed under a piece before that piece is
 * filled, and handle draws those listed past the last piece. _node and _batcher hold the call in
 * progress and are saved and restored around it. Particle3DAssembler fills piece 0 with the main
 * vertex format and layout and every other piece with the trail ones.
 */
#include "engine/renderer/TiledMapAssembler.h"

#include "engine/foundation/Log.h"
#include "engine/renderer/ModelBatcher.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/RenderFlow.h"
#include "engine/renderer/Retain.h"

namespace engine {
namespace renderer {

// Replaces any list held for the index.
void TiledMapAssembler::updateNodes(uint32_t index, const std::vector<std::string>& ids) { _nodes[index] = ids; }

void TiledMapAssembler::clearNodes(uint32_t index) { _nodes.erase(index); }

void TiledMapAssembler::handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {
    // A child may carry this assembler too: the outer call's node and batcher come back afterwards.
    NodeProxy* outerNode = _node;
    ModelBatcher* outerBatcher = _batcher;
    _node = node;
    _batcher = batcher;
    Assembler::handle(node, batcher, scene);
    // Index equal to the record count draws the children listed after the last piece.
    drawNodes(_iaDataRecords.size());
    _node = outerNode;
    _batcher = outerBatcher;
}

void TiledMapAssembler::beforeFillBuffers(size_t index) { drawNodes(index); }

void TiledMapAssembler::drawNodes(size_t index) {
    if (!_node || !_batcher) return;
    auto found = _nodes.find(index);
    if (found == _nodes.end()) return;
    RenderFlow* flow = _batcher->getRenderFlow();
    for (const std::string& id : found->second) {
        NodeProxy* child = _node->getChildByID(id);
        if (!child || !child->isValid()) continue;
        // Visiting is switched on only for this flow visit, and world updates are switched off so
        // the matrix set here is kept; both are switched back afterwards.
        child->enableVisit(true);
        child->enableUpdateWorld(false);
        child->updateLocalMatrix();
        Mat4 world;
        Mat4::multiply(_node->getWorldMatrix(), child->getLocalMatrix(), &world);
        child->updateWorldMatrix(world);
        if (flow) flow->visit(child);
        child->enableVisit(false);
        child->enableUpdateWorld(true);
    }
    // Runs even when no child was drawn, as long as the index has a list.
    _batcher->changeCommitState(ModelBatcher::kCommon);
}

// ---- Particle3DAssembler ----

Particle3DAssembler::~Particle3DAssembler() { replaceRetained(_trailVertexFormat, static_cast<VertexFormat*>(nullptr)); }

void Particle3DAssembler::setTrailVertexFormat(VertexFormat* format) {
    if (format == _trailVertexFormat) return;
    Layout layout;
    // A format whose layout cannot be read is refused, and the previous format and layout stay.
    if (format && !layoutOf(format, &layout, "Particle3DAssembler::setTrailVertexFormat")) return;
    replaceRetained(_trailVertexFormat, format);
    _trailLayout = layout;
}

void Particle3DAssembler::fillBuffers(NodeProxy* node, ModelBatcher* batcher, size_t index) {
    // Piece 0 uses the main format and layout; every later piece uses the trail ones.
    VertexFormat* format = index == 0 ? _vertexFormat : _trailVertexFormat;
    const Layout& layout = index == 0 ? _layout : _trailLayout;
    if (!format || !_renderDataList || index >= _iaDataRecords.size()) return;
    Piece piece;
    if (!resolvePiece(index, layout, &piece)) return;
    MeshBuffer* buffer = batcher->getBuffer(format);
    MeshBuffer::OffsetInfo at;
    // When the buffer cannot give room for the piece, the piece is skipped without being marked as
    // drawn.
    if (!buffer || !buffer->request(piece.vertexCount, piece.indexCount, &at)) return;
    if (!copyPiece(index, piece, layout, buffer, at)) return;
    // The written vertices take the node's real opacity.
    applyOpacity(index, buffer->getVertexData() + at.vertexByteOffset, piece.vertexCount, layout, node->getRealOpacity());
    drew(index);
}

}  // namespace renderer
}  // namespace engine
