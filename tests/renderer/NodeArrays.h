#pragma once

// The eleven node arrays of a unit as a script scene layer makes them: bytes per slot and the kind of
// typed array, by slot of UnitNode.

#include <cstddef>

#include "engine/renderer/MemPool.h"
#include "engine/renderer/NodeData.h"
#include "engine/scripting/jswrapper/v8/Object.h"

namespace scenetest {

inline constexpr size_t kNodeArrayBytes[engine::renderer::UnitNode::kCount] = {
    engine::renderer::NodeBytes::kDirty,  engine::renderer::NodeBytes::kTrs,
    engine::renderer::NodeBytes::kLocalMat, engine::renderer::NodeBytes::kWorldMat,
    engine::renderer::NodeBytes::kParent, engine::renderer::NodeBytes::kZOrder,
    engine::renderer::NodeBytes::kCullingMask, engine::renderer::NodeBytes::kOpacity,
    engine::renderer::NodeBytes::kIs3D,   engine::renderer::NodeBytes::kNode,
    engine::renderer::NodeBytes::kSkew,
};

inline se::Object::TypedArrayType nodeArrayType(size_t slot) {
    using engine::renderer::UnitNode;
    using Type = se::Object::TypedArrayType;
    switch (slot) {
        case UnitNode::kDirty:
        case UnitNode::kParent:
        case UnitNode::kCullingMask: return Type::UINT32;
        case UnitNode::kZOrder: return Type::INT32;
        case UnitNode::kOpacity:
        case UnitNode::kIs3D:
        case UnitNode::kNode: return Type::UINT8;
        default: return Type::FLOAT32;
    }
}

}  // namespace scenetest
