#include "engine/renderer/MaskAssembler.h"

#include "engine/foundation/Log.h"
#include "engine/renderer/ModelBatcher.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/Retain.h"
#include "engine/renderer/StencilManager.h"

namespace engine {
namespace renderer {

MaskAssembler::~MaskAssembler() {
    replaceRetained(_renderSubHandle, static_cast<AssemblerBase*>(nullptr));
    replaceRetained(_clearSubHandle, static_cast<Assembler*>(nullptr));
}

void MaskAssembler::setRenderSubHandle(AssemblerBase* handle) {
    // A mask drawing itself as its own shape would never end.
    if (handle == this) return;
    replaceRetained(_renderSubHandle, handle);
}

void MaskAssembler::setClearSubHandle(Assembler* handle) {
    if (handle == this) return;
    replaceRetained(_clearSubHandle, handle);
}

void MaskAssembler::handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {
    if (_handling) {
        engine::log("W/renderer: MaskAssembler: its render sub-handle leads back to itself, the shape is not drawn");
        return;
    }
    StencilManager* stencil = batcher->getStencilManager();
    batcher->flush();
    batcher->flushIA();

    stencil->pushMask(_inverted);
    if (!_pushed.empty() && _pushed.back().generation != stencil->getGeneration()) _pushed.clear();
    _pushed.push_back(Pushed{node, stencil->getGeneration()});

    const uint32_t cullingMask = node->getCullingMask();
    stencil->clear();
    if (_clearSubHandle) {
        batcher->commit(node, _clearSubHandle, cullingMask);
        batcher->flush();
    } else if (!_reportedNoClear) {
        engine::log("W/renderer: MaskAssembler has no clear sub-handle: the level's stencil bit is not cleared");
        _reportedNoClear = true;
    }

    stencil->enterLevel();
    if (_imageStencil) {
        batcher->commit(node, this, cullingMask);
    } else if (_renderSubHandle) {
        _handling = true;
        _renderSubHandle->handle(node, batcher, scene);
        _handling = false;
    }
    // The shape closes in its own stage, whichever kind of batch drew it.
    batcher->flush();
    batcher->flushIA();

    stencil->enableMask();
}

void MaskAssembler::postHandle(NodeProxy* node, ModelBatcher* batcher, Scene*) {
    StencilManager* stencil = batcher->getStencilManager();
    batcher->flush();
    batcher->flushIA();
    batcher->setCurrentEffect(getEffect(0));
    // Only a level this node pushed in this frame is popped.
    if (_pushed.empty() || _pushed.back().node != node || _pushed.back().generation != stencil->getGeneration()) return;
    _pushed.pop_back();
    stencil->exitMask();
}

}  // namespace renderer
}  // namespace engine
