#include "engine/renderer/Model.h"

#include "engine/renderer/BaseRenderer.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/NodeBase.h"

namespace engine {
namespace renderer {

namespace {
template <typename T>
void replaceRetained(T*& slot, T* value) {
    if (value == slot) return;
    if (value) value->retain();
    T* old = slot;
    slot = value;
    if (old) old->release();
}
}  // namespace

Model::~Model() { clear(); }

void Model::bindNode(NodeBase* node) { replaceRetained(_node, node); }
void Model::bindEffect(EffectBase* effect) { replaceRetained(_effect, effect); }

void Model::fillDrawItem(DrawItem* item) {
    item->model = this;
    item->ia = &_inputAssembler;
    item->effect = _effect;
}

void Model::clear() {
    replaceRetained(_effect, static_cast<EffectBase*>(nullptr));
    replaceRetained(_node, static_cast<NodeBase*>(nullptr));
    _inputAssembler.clear();
}

}  // namespace renderer
}  // namespace engine
