/*
 * Draw state of one batch, holding retained references to its node and effect; the destructor runs
 * clear, so both are released however the model ends.
 */
#include "engine/renderer/Model.h"

#include "engine/renderer/BaseRenderer.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/NodeBase.h"
#include "engine/renderer/Retain.h"

namespace engine {
namespace renderer {

Model::~Model() { clear(); }

void Model::bindNode(NodeBase* node) { replaceRetained(_node, node); }
void Model::bindEffect(EffectBase* effect) { replaceRetained(_effect, effect); }

void Model::fillDrawItem(DrawItem* item) {
    item->model = this;
    // The item points into this model's own input assembler, which stays valid only until the
    // model is cleared or refilled.
    item->inputAssembler = &_inputAssembler;
    item->effect = _effect;
}

void Model::clear() {
    replaceRetained(_effect, static_cast<EffectBase*>(nullptr));
    replaceRetained(_node, static_cast<NodeBase*>(nullptr));
    _inputAssembler.clear();
    _stencil = StencilRecord();
}

}  // namespace renderer
}  // namespace engine
