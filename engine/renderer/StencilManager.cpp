#include "engine/renderer/StencilManager.h"

#include <new>

#include "engine/foundation/Log.h"
#include "engine/gfx/GL.h"

namespace engine {
namespace renderer {

StencilManager* StencilManager::getInstance() {
    static StencilManager* instance = new (std::nothrow) StencilManager();  // lives until process exit
    return instance;
}

void StencilManager::reset() {
    _maskStack.clear();
    _stage = DISABLED;
    ++_generation;
    // An overflow that lasts from frame to frame is reported once.
    _overflowReported = _overflowThisFrame;
    _overflowThisFrame = false;
}

void StencilManager::pushMask(bool inverted) {
    if (_maxLevel < static_cast<int>(_maskStack.size()) + 1) {
        _overflowThisFrame = true;
        if (!_overflowReported) {
            engine::log("StencilManager:pushMask _maxLevel:%d is out of range", _maxLevel);
            _overflowReported = true;
        }
    }
    _maskStack.push_back(inverted);
}

void StencilManager::exitMask() {
    if (_maskStack.empty()) {
        engine::log("StencilManager:exitMask _maskStack:%zu size is 0", static_cast<size_t>(0));
        _stage = DISABLED;
        return;
    }
    _maskStack.pop_back();
    _stage = _maskStack.empty() ? DISABLED : ENABLED;
}

StencilRecord StencilManager::currentRecord() const {
    StencilRecord record;
    if (_stage == DISABLED) {
        record.mode = StencilRecord::Mode::Off;
        return record;
    }
    const size_t n = _maskStack.size();
    if (n == 0) return record;  // the passes' own words
    // Levels past the stencil buffer's 8 bits (and past 32) have no bit: computed without overflow.
    const uint32_t bit = n - 1 < 32 ? (1u << (n - 1)) : 0u;
    // Every level's bit; as a reference value it stays positive (GL clamps it to the stencil's bits).
    const uint32_t all = n < 31 ? (1u << n) - 1 : 0x7FFFFFFFu;
    const bool inverted = _maskStack.back();
    record.mode = StencilRecord::Mode::On;
    record.zFailOp = GL_KEEP;
    record.zPassOp = GL_KEEP;
    record.writeMask = static_cast<uint8_t>(bit & 0xFF);
    switch (_stage) {
        case CLEAR:
            record.func = GL_NEVER;
            record.ref = static_cast<int32_t>(bit & 0xFF);
            record.mask = static_cast<uint8_t>(bit & 0xFF);
            record.failOp = inverted ? GL_REPLACE : GL_ZERO;
            break;
        case ENTER_LEVEL:
            record.func = GL_NEVER;
            record.ref = static_cast<int32_t>(bit & 0xFF);
            record.mask = static_cast<uint8_t>(bit & 0xFF);
            record.failOp = inverted ? GL_ZERO : GL_REPLACE;
            break;
        default:
            record.func = GL_EQUAL;
            record.ref = static_cast<int32_t>(all);
            record.mask = static_cast<uint8_t>(all & 0xFF);
            record.failOp = GL_KEEP;
            break;
    }
    return record;
}

}  // namespace renderer
}  // namespace engine
