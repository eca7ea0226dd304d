/*
 * CustomAssembler keeps a list of input assemblers that grows only by one at the end, plus a list
 * of retained effects. reset marks none of them in use without freeing them, adjustIA marks an
 * index in use, and the batcher receives the assembler to commit. MeshAssembler builds its buffers
 * from script arrays. It checks every index against the vertex count before it touches an input
 * assembler, and it flushes after committing so its meshes never merge with later work.
 */
#include "engine/renderer/CustomAssembler.h"

#include <new>

#include "engine/foundation/Log.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/ModelBatcher.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/Retain.h"

namespace engine {
namespace renderer {

CustomAssembler::~CustomAssembler() { clearEffect(); }

// The whole assembler is committed under the visited node's culling mask.
void CustomAssembler::handle(NodeProxy* node, ModelBatcher* batcher, Scene*) {
    batcher->commitIA(node, this, node->getCullingMask());
}

void CustomAssembler::reset() {
    // Marks none in use (getIA then returns null) while keeping the objects for reuse.
    _usedCount = 0;
    for (auto& ia : _inputAssemblers) ia->clear();
}

// Index equal to the size appends a new input assembler; larger logs and gives null. The used
// count only rises, e.g. with 3 in use adjustIA(1) keeps 3, while adjustIA(3) on a list of 3
// appends and makes 4.
InputAssembler* CustomAssembler::adjustIA(size_t index) {
    if (index == _inputAssemblers.size()) {
        _inputAssemblers.push_back(std::make_unique<InputAssembler>());
    } else if (index > _inputAssemblers.size()) {
        engine::log("CustomAssembler:updateIA index:%zu is out of range", index);
        return nullptr;
    }
    if (_usedCount < index + 1) _usedCount = index + 1;
    return _inputAssemblers[index].get();
}

void CustomAssembler::updateIARange(size_t index, int32_t start, int32_t count) {
    InputAssembler* ia = adjustIA(index);
    if (!ia) return;
    ia->setStart(start);
    ia->setCount(count);
}

void CustomAssembler::updateIABuffer(size_t index, VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer) {
    InputAssembler* ia = adjustIA(index);
    if (!ia) return;
    ia->setVertexBuffer(vertexBuffer);
    ia->setIndexBuffer(indexBuffer);
}

// Appending retains the effect (a null is stored as null); in range, replaceRetained takes the new
// one and releases the old.
void CustomAssembler::updateEffect(size_t index, EffectVariant* effect) {
    if (index == _effects.size()) {
        if (effect) effect->retain();
        _effects.push_back(effect);
        return;
    }
    if (index > _effects.size()) {
        engine::log("CustomAssembler:updateEffect index:%zu out of range", index);
        return;
    }
    replaceRetained(_effects[index], effect);
}

// Swapping first leaves _effects empty while the releases run.
void CustomAssembler::clearEffect() {
    std::vector<EffectVariant*> effects;
    effects.swap(_effects);
    for (EffectVariant* effect : effects)
        if (effect) effect->release();
}

// ---- MeshAssembler ----

MeshAssembler::MeshAssembler() : _renderDataList(new RenderDataList()) {}

// Drops the node and the single reference the constructor's new gave the list.
MeshAssembler::~MeshAssembler() {
    replaceRetained(_node, static_cast<NodeProxy*>(nullptr));
    _renderDataList->release();
}

void MeshAssembler::setNode(NodeProxy* node) { replaceRetained(_node, node); }

void MeshAssembler::reset() {
    CustomAssembler::reset();
    // The render data list is cleared too, beyond what the base resets.
    _renderDataList->clear();
}

void MeshAssembler::handle(NodeProxy* node, ModelBatcher* batcher, Scene*) {
    // Draws with the assembler's own node when set, but always culls by the visited node's mask.
    batcher->commitIA(_node ? _node : node, this, node->getCullingMask());
    // A mesh never merges with what follows.
    batcher->flushIA();
}

void MeshAssembler::updateIAData(size_t index, VertexFormat* format, se::Object* vertices, se::Object* indices) {
    if (!format || format->getBytes() == 0) {
        engine::log("W/renderer: MeshAssembler::updateIAData: mesh %zu needs a vertex format", index);
        return;
    }
    if (index > RenderDataList::kMaxIndex) {
        engine::log("W/renderer: MeshAssembler::updateIAData: mesh index %zu is refused", index);
        return;
    }
    // Index may equal the list's size (adjustIA appends then) but not exceed it.
    if (index > _inputAssemblers.size()) {
        engine::log("CustomAssembler:updateIA index:%zu is out of range", index);
        return;
    }
    // The arrays are stored in the list before they are checked; the input assembler and its
    // buffers change only after every index passes.
    _renderDataList->updateMesh(static_cast<uint32_t>(index), vertices, indices);
    RenderData* data = _renderDataList->getRenderData(index);
    if (!data || !data->getVertices() || !data->getIndices()) {
        engine::log("W/renderer: MeshAssembler::updateIAData: mesh %zu has no vertices or no indices", index);
        return;
    }
    // Vertex count is vertex bytes over the format's stride, rounded down, e.g. 1000 bytes at 24
    // per vertex gives 41. Indices are 16-bit, hence bytes over 2.
    const uint32_t vertexCount = static_cast<uint32_t>(data->getVertexBytes() / format->getBytes());
    const size_t indexCount = data->getIndexBytes() / 2;
    const uint16_t* source = data->getIndices();
    // With 41 vertices, any index of 41 or more refuses the whole mesh.
    for (size_t k = 0; k < indexCount; ++k) {
        if (source[k] >= vertexCount) {
            engine::log("W/renderer: MeshAssembler::updateIAData: mesh %zu refused, index %u at %zu is not below its "
                        "%u vertices",
                        index, source[k], k, vertexCount);
            return;
        }
    }
    InputAssembler* ia = adjustIA(index);
    if (!ia) return;
    DeviceGraphics* device = DeviceGraphics::getInstance();
    // An existing buffer is overwritten from offset 0; otherwise one is made static from the
    // indices.
    if (IndexBuffer* ib = ia->getIndexBuffer()) {
        ib->update(0, source, indexCount * 2);
    } else {
        auto* created = new (std::nothrow) IndexBuffer();
        if (!created) return;
        created->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, source, indexCount * 2,
                      static_cast<uint32_t>(indexCount));
        ia->setIndexBuffer(created);
        // Drops the reference from new once the input assembler has the buffer.
        created->release();
    }
    if (VertexBuffer* vb = ia->getVertexBuffer()) {
        vb->update(0, data->getVertices(), static_cast<size_t>(vertexCount) * format->getBytes());
    } else {
        auto* created = new (std::nothrow) VertexBuffer();
        if (!created) return;
        created->init(device, format, GL_STATIC_DRAW, data->getVertices(),
                      static_cast<size_t>(vertexCount) * format->getBytes(), vertexCount);
        ia->setVertexBuffer(created);
        created->release();
    }
    // What this mesh holds now, however large the buffers grew before.
    ia->setCount(static_cast<int32_t>(indexCount));
}

}  // namespace renderer
}  // namespace engine
