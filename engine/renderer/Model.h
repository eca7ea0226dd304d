#pragma once

#include <cstdint>

#include "engine/foundation/Mat4.h"
#include "engine/renderer/InputAssembler.h"

namespace engine {
namespace renderer {

class EffectBase;
class NodeBase;
struct DrawItem;

// The stencil state a model draws with. A model the batcher made inside or outside a mask carries the
// state of its own batch, applied at draw time whatever the (possibly shared) passes of its effect say;
// other models draw with their passes' stencil words.
struct StencilRecord {
    enum class Mode : uint8_t {
        FromPasses,  // the passes' own stencil words
        Off,         // no stencil test
        On,          // the test with the values below, front and back faces alike
    };
    Mode mode = Mode::FromPasses;
    uint16_t func = 0x207;  // GL_ALWAYS
    int32_t ref = 0;
    uint8_t mask = 0xFF;
    uint16_t failOp = 0x1E00;  // GL_KEEP
    uint16_t zFailOp = 0x1E00;
    uint16_t zPassOp = 0x1E00;
    uint8_t writeMask = 0xFF;
};

// One batch to draw: the node it came from, its world matrix, its effect, its input assembler, its
// culling mask and its stencil state. Node and effect are retained.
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

    void setStencil(const StencilRecord& stencil) { _stencil = stencil; }
    const StencilRecord& getStencil() const { return _stencil; }

    void copyInputAssembler(const InputAssembler& ia) { _inputAssembler = ia; }
    InputAssembler& getInputAssembler() { return _inputAssembler; }
    const InputAssembler& getInputAssembler() const { return _inputAssembler; }

    // Model, input assembler and effect of this model into a draw item.
    void fillDrawItem(DrawItem* item);
    // Releases effect and node, clears the input assembler and the stencil record; world matrix and mask
    // stay.
    void clear();

private:
    NodeBase* _node = nullptr;
    Mat4 _worldMatrix;
    EffectBase* _effect = nullptr;
    InputAssembler _inputAssembler;
    int32_t _cullingMask = -1;
    StencilRecord _stencil;
};

}  // namespace renderer
}  // namespace engine
