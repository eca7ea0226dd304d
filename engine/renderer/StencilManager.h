#pragma once

#include <cstdint>
#include <vector>

#include "engine/renderer/Model.h"

namespace engine {
namespace renderer {

// The stack of mask levels and the stage of the current drawing. Masks clip a subtree to a shape by
// writing one stencil bit per nesting level; whenever the batcher closes a batch it asks for the
// stencil state of the current stage, which the batch's model then draws with.
class StencilManager {
public:
    enum Stage { DISABLED = 0, CLEAR = 1, ENTER_LEVEL = 2, ENABLED = 3 };

    static StencilManager* getInstance();

    // Empties the stack, stage disabled (at every batch start).
    void reset();
    // Pushes a level (logged, and pushed all the same, past the maximum level).
    void pushMask(bool inverted);
    void clear() { _stage = CLEAR; }
    void enterLevel() { _stage = ENTER_LEVEL; }
    void enableMask() { _stage = ENABLED; }
    // Pops a level (an empty stack is logged and left empty).
    void exitMask();

    // The stencil state of the current stage for a batch closing now.
    StencilRecord currentRecord() const;

    Stage getStage() const { return static_cast<Stage>(_stage); }
    size_t getLevelCount() const { return _maskStack.size(); }
    int getMaxLevel() const { return _maxLevel; }
    // Counts resets: masks use it to tell their levels of this frame from earlier ones.
    uint32_t getGeneration() const { return _generation; }

private:
    StencilManager() = default;

    int _maxLevel = 8;
    std::vector<bool> _maskStack;  // one entry per open level: true when inverted
    int _stage = DISABLED;
    uint32_t _generation = 0;
    bool _overflowThisFrame = false;
    bool _overflowReported = false;
};

}  // namespace renderer
}  // namespace engine
