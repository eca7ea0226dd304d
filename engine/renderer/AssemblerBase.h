#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/Mat4.h"
#include "engine/foundation/Ref.h"
#include "engine/renderer/ScriptArray.h"

namespace se {
class Object;
}

namespace engine {
namespace renderer {

class ModelBatcher;
class NodeProxy;
class Scene;

// What a node proxy hands to the batcher when its node draws: a dirty word shared with scripts, the
// model-mode flag (the batch keeps the node's world matrix as its model matrix instead of baking it into
// the vertices), an optional own world matrix, and the hooks the traversal calls before and after the
// node's children.
class AssemblerBase : public Ref {
public:
    // Bits of the dirty word read natively.
    static constexpr uint32_t kVertexColorsDirty = 0x1;     // opacity must be applied again
    static constexpr uint32_t kVertexPositionsDirty = 0x2;  // sprite positions must be made again

    AssemblerBase() = default;
    ~AssemblerBase() override;

    virtual void handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {}
    virtual void postHandle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {}
    virtual void reset() {}
    // Asks the memory system for what handle() will read that this object points at (script arrays
    // live in allocations of their own), from addresses kept in this object alone: a traversal calls it
    // a few nodes ahead of handle(), once this object's own lines were asked for, so that the loads
    // overlap. Called at any time it is only slower, never wrong.
    virtual void prefetch() const {
        if (_dirty) __builtin_prefetch(_dirty);
    }

    // The script typed array whose first 32-bit word is the dirty word (null: none).
    void setDirty(se::Object* array);
    bool isDirty(uint32_t flag) const { return _dirty && (*_dirty & flag) != 0; }
    // Script memory is written only when a bit changes.
    void disableDirty(uint32_t flag) {
        if (_dirty && (*_dirty & flag)) *_dirty &= ~flag;
    }
    void enableDirty(uint32_t flag) {
        if (_dirty) *_dirty |= flag;
    }
    bool hasDirty() const { return _dirty != nullptr; }

    void setUseModel(bool useModel) { _useModel = useModel; }
    bool getUseModel() const { return _useModel; }

    // A world matrix of the assembler's own, used instead of the node's for model-mode batches.
    void setWorldMatrix(const Mat4& world);
    void clearWorldMatrix() { _worldMatrix.reset(); }
    const Mat4* getWorldMatrix() const { return _worldMatrix.get(); }

protected:
    ScriptArray _dirtyArray;
    uint32_t* _dirty = nullptr;
    bool _useModel = false;
    std::unique_ptr<Mat4> _worldMatrix;
};

}  // namespace renderer
}  // namespace engine
