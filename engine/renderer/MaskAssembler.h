#pragma once

#include <cstdint>
#include <vector>

#include "engine/renderer/AssemblerSprite.h"

namespace engine {
namespace renderer {

// The assembler of a mask node. On the way down it pushes a mask level, clears the level's stencil bit
// with its clear sub-handle, draws the mask shape into the bit (its own sprite with image stencil,
// otherwise its render sub-handle) and switches to testing; the node's children then draw clipped. On
// the way back up it pops the level it pushed, and only that.
class MaskAssembler : public SimpleSprite2D {
public:
    MaskAssembler() = default;
    ~MaskAssembler() override;

    void handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) override;
    void postHandle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) override;

    void setMaskInverted(bool inverted) { _inverted = inverted; }
    bool getMaskInverted() const { return _inverted; }
    void setImageStencil(bool imageStencil) { _imageStencil = imageStencil; }
    bool getImageStencil() const { return _imageStencil; }
    // A sub-handle that is this mask, or a mask whose sub-handles lead back to it, is refused with a
    // log line (the sub-handle set before stays).
    void setRenderSubHandle(AssemblerBase* handle);
    void setClearSubHandle(Assembler* handle);

private:
    struct Pushed {
        NodeProxy* node;
        uint32_t generation;
    };

    // Whether `handle` is `mask` or a mask whose sub-handles lead to it.
    static bool leadsTo(const AssemblerBase* handle, const MaskAssembler* mask);
    bool refusesSubHandle(const AssemblerBase* handle, const char* which) const;

    bool _inverted = false;
    bool _imageStencil = false;
    AssemblerBase* _renderSubHandle = nullptr;  // retained
    Assembler* _clearSubHandle = nullptr;       // retained
    // The levels this mask pushed in the current frame, innermost last.
    std::vector<Pushed> _pushed;
    bool _reportedNoClear = false;
    bool _handling = false;  // sub-handles that lead back here are not followed again
};

}  // namespace renderer
}  // namespace engine
