/*
 * Binds the dirty word to a script array and keeps an optional world matrix, allocated on first
 * set.
 */
#include "engine/renderer/AssemblerBase.h"

namespace engine {
namespace renderer {

AssemblerBase::~AssemblerBase() = default;

void AssemblerBase::setDirty(se::Object* array) {
    _dirtyArray.hold(array, 4, "assembler dirty array");
    // An array shorter than 4 bytes leaves no dirty word, so isDirty is false and enableDirty and
    // disableDirty do nothing.
    _dirty = _dirtyArray.length() >= 4 ? reinterpret_cast<uint32_t*>(_dirtyArray.data()) : nullptr;
}

void AssemblerBase::setWorldMatrix(const Mat4& world) {
    if (!_worldMatrix) _worldMatrix = std::make_unique<Mat4>();
    *_worldMatrix = world;
}

}  // namespace renderer
}  // namespace engine
