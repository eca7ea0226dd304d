#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/renderer/Assembler.h"
#include "engine/renderer/AssemblerBase.h"
#include "engine/renderer/InputAssembler.h"

namespace engine {
namespace renderer {

class EffectVariant;
class IndexBuffer;
class VertexBuffer;

// An assembler that brings its own input assemblers (GPU buffers with a draw range) and one effect per
// input assembler; the batcher merges them without copying vertices. The middleware's skeleton and
// particle renderers drive one per node.
class CustomAssembler : public AssemblerBase {
public:
    CustomAssembler() = default;
    ~CustomAssembler() override;

    void handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) override;
    // No input assembler in use (they are kept, cleared); effects stay.
    void reset() override;
    // Index equal to the count appends one; past it logs and changes nothing.
    virtual void updateIARange(size_t index, int32_t start, int32_t count);
    virtual void updateIABuffer(size_t index, VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer);
    virtual size_t getIACount() const { return _usedCount; }
    // The input assembler at index, made in use (appended when index equals the list's size); null,
    // with a log line, past that.
    virtual InputAssembler* adjustIA(size_t index);
    virtual void updateEffect(size_t index, EffectVariant* effect);
    virtual void clearEffect();

    // In use only (null past the used count).
    InputAssembler* getIA(size_t index) const { return index < _usedCount ? _inputAssemblers[index].get() : nullptr; }
    EffectVariant* getEffect(size_t index) const { return index < _effects.size() ? _effects[index] : nullptr; }
    size_t getEffectCount() const { return _effects.size(); }

protected:
    std::vector<std::unique_ptr<InputAssembler>> _inputAssemblers;
    std::vector<EffectVariant*> _effects;  // retained
    size_t _usedCount = 0;
};

// A custom assembler for static meshes: it builds its GPU buffers itself from script typed arrays and
// draws with the world matrix of a node of its own (or of the node it is visited with).
class MeshAssembler : public CustomAssembler {
public:
    MeshAssembler();
    ~MeshAssembler() override;

    void handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) override;
    void reset() override;

    void setNode(NodeProxy* node);
    NodeProxy* getNode() const { return _node; }
    // Mesh index gets the arrays; its input assembler's buffers are updated from them (made on first use)
    // and it draws all of the mesh's indices. Indices at or past the vertex count are refused with a log
    // line (nothing changes then).
    void updateIAData(size_t index, VertexFormat* format, se::Object* vertices, se::Object* indices);

private:
    NodeProxy* _node = nullptr;  // retained
    RenderDataList* _renderDataList = nullptr;  // owned (one reference)
};

}  // namespace renderer
}  // namespace engine
