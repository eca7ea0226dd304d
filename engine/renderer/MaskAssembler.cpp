#include "engine/renderer/MaskAssembler.h"

#include <algorithm>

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

bool MaskAssembler::leadsTo(const AssemblerBase* handle, const MaskAssembler* mask) {
    // The masks met so far, each walked once (two masks may share a sub-handle). The setters keep the
    // masks from forming a cycle, so the walk ends.
    std::vector<const MaskAssembler*> seen;
    std::vector<const MaskAssembler*> pending;
    if (const auto* first = dynamic_cast<const MaskAssembler*>(handle)) pending.push_back(first);
    while (!pending.empty()) {
        const MaskAssembler* next = pending.back();
        pending.pop_back();
        if (next == mask) return true;
        if (std::find(seen.begin(), seen.end(), next) != seen.end()) continue;
        seen.push_back(next);
        for (const AssemblerBase* sub : {static_cast<const AssemblerBase*>(next->_renderSubHandle),
                                         static_cast<const AssemblerBase*>(next->_clearSubHandle)}) {
            if (const auto* subMask = dynamic_cast<const MaskAssembler*>(sub)) pending.push_back(subMask);
        }
    }
    return false;
}

bool MaskAssembler::refusesSubHandle(const AssemblerBase* handle, const char* which) const {
    // A mask among its own sub-handles would retain itself (and the masks between) for ever, and draw
    // itself as its own shape.
    if (!leadsTo(handle, this)) return false;
    engine::log("W/renderer: MaskAssembler::%s: the sub-handle leads back to this mask, it is refused", which);
    return true;
}

void MaskAssembler::setRenderSubHandle(AssemblerBase* handle) {
    if (refusesSubHandle(handle, "setRenderSubHandle")) return;
    replaceRetained(_renderSubHandle, handle);
}

void MaskAssembler::setClearSubHandle(Assembler* handle) {
    if (refusesSubHandle(handle, "setClearSubHandle")) return;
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
