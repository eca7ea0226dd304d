#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/foundation/Mat4.h"
#include "engine/renderer/InputAssembler.h"
#include "engine/renderer/MeshBuffer.h"

namespace engine {
namespace renderer {

class Assembler;
class CustomAssembler;
class EffectVariant;
class MeshBuffer;
class Model;
class NodeProxy;
class RenderFlow;
class StencilManager;
class VertexFormat;

// Turns the assemblers met during the traversal into as few draws as the effects allow. Pieces that
// write into the shared mesh buffers merge into one model while their effects have equal hashes, their
// culling masks are equal and none keeps a model matrix; custom assemblers merge while their index
// ranges continue each other in the same buffers. Each closed batch becomes a pooled model in the
// render scene, with the stencil state of the moment it closed.
class ModelBatcher {
public:
    enum CommitState { kNone = 0, kCommon = 1, kCustom = 2 };

    explicit ModelBatcher(RenderFlow* flow);
    ~ModelBatcher();
    ModelBatcher(const ModelBatcher&) = delete;
    ModelBatcher& operator=(const ModelBatcher&) = delete;

    void startBatch();
    void terminateBatch();
    void reset();

    void commit(NodeProxy* node, Assembler* assembler, uint32_t cullingMask);
    void commitIA(NodeProxy* node, CustomAssembler* assembler, uint32_t cullingMask);

    void changeCommitState(CommitState state);
    void flush();
    void flushIA();

    // The mesh buffer of a vertex format (made on first use; the format is retained).
    MeshBuffer* getBuffer(VertexFormat* format) {
        if (_currentBuffer && format && _currentBuffer->getVertexFormat() == format) return _currentBuffer;
        return findBuffer(format);
    }
    MeshBuffer* getCurrentBuffer() const { return _currentBuffer; }
    void setCurrentBuffer(MeshBuffer* buffer) { _currentBuffer = buffer; }
    void setCurrentEffect(EffectVariant* effect);
    EffectVariant* getCurrentEffect() const { return _currentEffect; }
    void setNode(NodeProxy* node);

    RenderFlow* getRenderFlow() const { return _renderFlow; }
    StencilManager* getStencilManager() const { return _stencilManager; }
    CommitState getCommitState() const { return _commitState; }
    bool isWalking() const { return _walking; }
    size_t getModelCount() const { return _modelOffset; }
    size_t getModelPoolSize() const { return _modelPool.size(); }

private:
    // getBuffer past the current buffer: the map, or a new buffer.
    MeshBuffer* findBuffer(VertexFormat* format);
    // A model for the closing batch, from the pool (grown by one when every model is in use).
    Model* nextModel();
    // Steps shared by both kinds of batch: the batch's model goes into the scene.
    void emitModel();
    void beginBatch(NodeProxy* node, EffectVariant* effect, bool useModel, const Mat4& world, bool ignoreWorld,
                    uint32_t cullingMask);

    size_t _modelOffset = 0;
    uint32_t _cullingMask = 0;
    bool _modelMode = false;
    bool _walking = false;
    Mat4 _modelMatrix;
    CommitState _commitState = kNone;
    NodeProxy* _node = nullptr;               // retained
    MeshBuffer* _currentBuffer = nullptr;            // not retained
    EffectVariant* _currentEffect = nullptr;  // retained
    RenderFlow* _renderFlow = nullptr;
    StencilManager* _stencilManager = nullptr;
    InputAssembler _inputAssembler;
    std::vector<Model*> _modelPool;
    std::unordered_map<VertexFormat*, MeshBuffer*> _meshBuffers;  // formats retained
};

}  // namespace renderer
}  // namespace engine
