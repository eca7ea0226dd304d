/*
 * Groups the traversal's draw requests into models for the render scene. startBatch resets the
 * pooled models, mesh buffers and stencil state and starts the walk. commit writes assembler
 * pieces into shared mesh buffers, and commitIA gathers custom input assemblers; a piece starts a
 * new batch when its effect hash, culling mask or model use differs. Switching kinds closes the
 * open batch first, because the commit state decides whether flush or flushIA acts. terminateBatch
 * closes the last batch and uploads every mesh buffer.
 */
#include "engine/renderer/ModelBatcher.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/Log.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/renderer/Assembler.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MeshBuffer.h"
#include "engine/renderer/Model.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/RenderFlow.h"
#include "engine/renderer/Retain.h"
#include "engine/renderer/Scene.h"
#include "engine/renderer/StencilManager.h"

namespace engine {
namespace renderer {

namespace {
constexpr size_t kInitialModels = 16;

// What an input assembler draws: its count, or with -1 its buffer's indices (vertices) from its start.
int64_t resolvedCount(const InputAssembler& ia) {
    if (ia.getCount() >= 0) return ia.getCount();
    // A negative count other than -1 draws nothing. With -1, an index buffer of 600 indices and
    // start 120 give 480, and a start past the end gives 0.
    if (ia.getCount() != -1) return 0;
    int64_t total = 0;
    if (ia.getIndexBuffer()) total = ia.getIndexBuffer()->getCount();
    else if (ia.getVertexBuffer()) total = ia.getVertexBuffer()->getCount();
    return std::max<int64_t>(0, total - ia.getStart());
}
}  // namespace

ModelBatcher::ModelBatcher(RenderFlow* flow) : _renderFlow(flow), _stencilManager(StencilManager::getInstance()) {
    _modelPool.reserve(kInitialModels);
    for (size_t i = 0; i < kInitialModels; ++i) _modelPool.push_back(new Model());
}

ModelBatcher::~ModelBatcher() {
    replaceRetained(_currentEffect, static_cast<EffectVariant*>(nullptr));
    replaceRetained(_node, static_cast<NodeProxy*>(nullptr));
    // The scene holds no model of ours between frames (the flow lets them go after drawing), and may be
    // gone already: it is not touched here.
    for (Model* model : _modelPool) delete model;
    _modelPool.clear();
    // Each buffer is deleted before its format key is released, so the format retained by
    // findBuffer outlives its buffer.
    for (auto& entry : _meshBuffers) {
        delete entry.second;
        entry.first->release();
    }
    _meshBuffers.clear();
}

void ModelBatcher::setCurrentEffect(EffectVariant* effect) { replaceRetained(_currentEffect, effect); }
void ModelBatcher::setNode(NodeProxy* node) { replaceRetained(_node, node); }

void ModelBatcher::reset() {
    // Only the models handed out this frame hold references; clearing them releases their effects
    // and nodes, and the scene's list is emptied before the offset rewinds for reuse.
    for (size_t i = 0; i < _modelOffset; ++i) _modelPool[i]->clear();
    if (_renderFlow && _renderFlow->getScene()) _renderFlow->getScene()->clearModels();
    _modelOffset = 0;

    for (auto& entry : _meshBuffers) entry.second->reset();
    _currentBuffer = nullptr;
    _commitState = kNone;

    setCurrentEffect(nullptr);
    setNode(nullptr);
    _inputAssembler.clear();
    _cullingMask = 0;
    _modelMode = false;
    _walking = false;
    _modelMatrix.setIdentity();

    _stencilManager->reset();
}

void ModelBatcher::startBatch() {
    reset();
    _walking = true;
}

void ModelBatcher::terminateBatch() {
    // Only one of these two calls acts, the one matching the commit state, so the last open batch
    // closes before the buffers are uploaded.
    flush();
    flushIA();
    for (auto& entry : _meshBuffers) entry.second->uploadData();
    _walking = false;
}

MeshBuffer* ModelBatcher::findBuffer(VertexFormat* format) {
    if (!format) return nullptr;
    auto found = _meshBuffers.find(format);
    if (found != _meshBuffers.end()) return found->second;
    auto* buffer = new MeshBuffer(this, format);
    format->retain();
    _meshBuffers.emplace(format, buffer);
    return buffer;
}

void ModelBatcher::changeCommitState(CommitState state) {
    if (_commitState == state) return;
    // Leaving a kind closes its open batch, and dropping the current effect makes the first commit
    // of the new kind open a fresh batch.
    if (_commitState == kCommon) flush();
    else if (_commitState == kCustom) flushIA();
    setCurrentEffect(nullptr);
    _commitState = state;
}

Model* ModelBatcher::nextModel() {
    if (_modelOffset == _modelPool.size()) _modelPool.push_back(new Model());
    return _modelPool[_modelOffset++];
}

void ModelBatcher::emitModel() {
    Model* model = nextModel();
    // The stencil state is read as the batch closes, so the whole batch draws with the state
    // current at that moment.
    model->setStencil(_stencilManager->currentRecord());
    model->setWorldMatrix(_modelMatrix);
    model->setCullingMask(static_cast<int32_t>(_cullingMask));
    model->bindEffect(_currentEffect);
    model->bindNode(_node);
    model->copyInputAssembler(_inputAssembler);
    _inputAssembler.clear();
    if (_renderFlow && _renderFlow->getScene()) _renderFlow->getScene()->appendModel(model);
}

void ModelBatcher::flush() {
    if (_commitState != kCommon || !_walking || !_currentEffect || !_currentBuffer) return;
    // The batch spans the indices written since the last close. For example, index start 300 and
    // offset 540 emit a model drawing 240 indices from 300, and the start then moves to 540.
    const uint32_t start = _currentBuffer->getIndexStart();
    const uint32_t end = _currentBuffer->getIndexOffset();
    if (end <= start) return;
    _inputAssembler.setVertexBuffer(_currentBuffer->getVertexBuffer());
    _inputAssembler.setIndexBuffer(_currentBuffer->getIndexBuffer());
    _inputAssembler.setStart(static_cast<int32_t>(start));
    _inputAssembler.setCount(static_cast<int32_t>(end - start));
    emitModel();
    _currentBuffer->setIndexStart(end);
}

void ModelBatcher::flushIA() {
    if (_commitState != kCustom) return;
    // The assembler is cleared even when nothing is emitted, so a zero-count batch never carries
    // its buffers into the next one.
    if (_walking && _currentEffect && _inputAssembler.getCount() > 0) emitModel();
    _inputAssembler.clear();
}

void ModelBatcher::beginBatch(NodeProxy* node, EffectVariant* effect, bool useModel, const Mat4& world,
                              bool ignoreWorld, uint32_t cullingMask) {
    // The batch keeps the node whose world matrix is its model matrix.
    setNode(useModel ? node : nullptr);
    setCurrentEffect(effect);
    // A batch that uses no model, or that ignores the world matrix, draws with the identity; only
    // model batches keep the node.
    if (useModel && !ignoreWorld) _modelMatrix = world;
    else _modelMatrix.setIdentity();
    _modelMode = useModel;
    _cullingMask = cullingMask;
}

void ModelBatcher::commit(NodeProxy* node, Assembler* assembler, uint32_t cullingMask) {
    if (_commitState != kCommon) changeCommitState(kCommon);
    const bool useModel = assembler->getUseModel();
    // Opacity goes into the vertex colours only when the colours are dirty or the node's opacity
    // changed, and never for assemblers that ignore it.
    const bool needOpacity =
        (assembler->isDirty(AssemblerBase::kVertexColorsDirty) || (node->getDirtyWord() & NodeFlag::OPACITY_CHANGED)) &&
        !assembler->isIgnoreOpacityFlag();

    const size_t count = assembler->getIACount();
    for (size_t i = 0; i < count; ++i) {
        assembler->beforeFillBuffers(i);
        // beforeFillBuffers may shrink the piece count, so indices past the new count are skipped
        // rather than read.
        if (i >= assembler->getIACount()) continue;
        EffectVariant* effect = assembler->getEffect(i);
        if (!effect) continue;
        // Pieces with equal effect hashes and culling masks keep filling one batch. A new hash or
        // mask closes it through flush, and a piece that uses its model always opens its own
        // batch.
        if (!_currentEffect || _currentEffect->getHash() != effect->getHash() || useModel ||
            cullingMask != _cullingMask) {
            flush();
            const Mat4& world = assembler->getWorldMatrix() ? *assembler->getWorldMatrix() : node->getWorldMatrix();
            beginBatch(node, effect, useModel, world, assembler->isIgnoreWorldMatrix(), cullingMask);
        }
        if (needOpacity) assembler->updateOpacity(i, node->getRealOpacity());
        assembler->fillBuffers(node, this, i);
    }
}

void ModelBatcher::commitIA(NodeProxy* node, CustomAssembler* assembler, uint32_t cullingMask) {
    changeCommitState(kCustom);
    EffectVariant* effect0 = assembler->getEffect(0);
    InputAssembler* ia0 = assembler->getIA(0);
    if (!effect0 || !ia0) return;

    const bool useModel = assembler->getUseModel();
    const Mat4& world = assembler->getWorldMatrix() ? *assembler->getWorldMatrix() : node->getWorldMatrix();
    auto open = [&](const InputAssembler& ia, EffectVariant* effect) {
        flushIA();
        beginBatch(node, effect, useModel, world, false, cullingMask);
        _inputAssembler.setVertexBuffer(ia.getVertexBuffer());
        _inputAssembler.setIndexBuffer(ia.getIndexBuffer());
        _inputAssembler.setStart(ia.getStart());
        _inputAssembler.setCount(0);
    };

    // The first assembler can join the open batch when its effect, mask and ranges allow it; each
    // later one opens a batch of its own below.
    if (!_currentEffect || _currentEffect->getHash() != effect0->getHash() || useModel ||
        cullingMask != _cullingMask || !_inputAssembler.canExtend(*ia0)) {
        open(*ia0, effect0);
    }
    const size_t count = assembler->getIACount();
    for (size_t i = 0; i < count; ++i) {
        InputAssembler* ia = assembler->getIA(i);
        EffectVariant* effect = assembler->getEffect(i);
        if (!ia || !effect) continue;
        if (i > 0) open(*ia, effect);
        // Counts add up across joined assemblers, with a negative running count taken as zero and
        // the sum capped at the int32 maximum. For example, an open count of 90 joined by 60 gives
        // one draw of 150.
        const int64_t total = static_cast<int64_t>(std::max(0, _inputAssembler.getCount())) + resolvedCount(*ia);
        _inputAssembler.setCount(static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max())));
    }
}

}  // namespace renderer
}  // namespace engine
