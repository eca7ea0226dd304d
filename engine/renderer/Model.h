#pragma once

#include <cstdint>

#include "engine/foundation/Mat4.h"
#include "engine/renderer/InputAssembler.h"

namespace engine {
namespace renderer {

class EffectBase;
class NodeBase;
struct DrawItem;

// One batch to draw: the node it came from, its world matrix, its effect, its input assembler and its
// culling mask. Node and effect are retained.
class Model {
public:
    Model() = default;
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    void bindNode(NodeBase* node);
    void bindEffect(EffectBase* effect);
    NodeBase* getNode() const { return _node; }
    EffectBase* getEffect() const { return _effect; }

    void setWorldMatrix(const Mat4& matrix) { _worldMatrix = matrix; }
    const Mat4& getWorldMatrix() const { return _worldMatrix; }
    void setCullingMask(int32_t mask) { _cullingMask = mask; }
    int32_t getCullingMask() const { return _cullingMask; }

    void copyInputAssembler(const InputAssembler& ia) { _inputAssembler = ia; }
    InputAssembler& getInputAssembler() { return _inputAssembler; }
    const InputAssembler& getInputAssembler() const { return _inputAssembler; }

    // Model, input assembler and effect of this model into a draw item.
    void fillDrawItem(DrawItem* item);
    // Releases effect and node and clears the input assembler; world matrix and mask stay.
    void clear();

private:
    NodeBase* _node = nullptr;
    Mat4 _worldMatrix;
    EffectBase* _effect = nullptr;
    InputAssembler _inputAssembler;
    int32_t _cullingMask = -1;
};

}  // namespace renderer
}  // namespace engine
