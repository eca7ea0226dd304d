#pragma once

#include "engine/foundation/Mat4.h"
#include "engine/foundation/Ref.h"
#include "engine/foundation/Vec3.h"

namespace engine {
namespace renderer {

// What cameras, lights and models read of the scene node they are bound to: its world matrix, its
// world rotation and translation without scale, and its world position. The scene's node proxies
// derive from it.
class NodeBase : public Ref {
public:
    ~NodeBase() override = default;

    virtual const Mat4& getWorldMatrix() const = 0;
    // Identity translated by the world position and rotated by the world rotation (no scale).
    virtual void getWorldRT(Mat4* out) const = 0;
    virtual void getWorldPosition(Vec3* out) const = 0;

protected:
    NodeBase() = default;
};

}  // namespace renderer
}  // namespace engine
