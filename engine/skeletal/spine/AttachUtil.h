#pragma once

// Script nodes hung on the bones of a skeleton. Under the skeleton's node, scripts make a child
// "ATTACHED_NODE_TREE" and below it, mirroring the bone hierarchy, one node per bone named
// "ATTACHED_NODE:" + the bone's name. A utility finds those nodes once (associateAttachedNode) and
// then, after each render of the skeleton, writes each bone node's world matrix from its bone:
// from the live skeleton (RealTimeAttachUtil) or from the baked bone transforms of the frame shown
// (CacheModeAttachUtil).

#include <cstddef>
#include <vector>

#include "engine/foundation/Mat4.h"
#include "engine/foundation/Ref.h"
#include "engine/skeletal/spine-runtime/spine.h"
#include "engine/skeletal/spine/SkeletonCache.h"

namespace engine {
namespace renderer {
class NodeProxy;
}  // namespace renderer
}  // namespace engine

namespace spine {

class AttachUtilBase : public engine::Ref {
public:
    ~AttachUtilBase() override;

    // Finds the node tree of the skeleton's bones under the skeleton's node (again from scratch).
    // Entry i belongs to bone i; bones without a node (or under a bone without one) keep an empty
    // entry, so the later bones keep their indices.
    virtual void associateAttachedNode(Skeleton* skeleton, engine::renderer::NodeProxy* skeletonNode);
    // Lets go of every node.
    void clearAttachedNodes();

    engine::renderer::NodeProxy* getAttachedRoot() const { return _attachedRoot; }
    const std::vector<engine::renderer::NodeProxy*>& getAttachedNodes() const { return _attachedNodes; }

protected:
    // The root's world matrix from the skeleton node's; false (and the root let go when it was
    // destroyed) when there is nothing to sync.
    bool syncRoot(engine::renderer::NodeProxy* skeletonNode);
    // Lets go of an entry whose node was destroyed; true when the entry is still usable.
    bool keepValid(size_t index);
    // Drops the trailing empty entries after entry `last`.
    void cutAfter(long last);

    std::vector<engine::renderer::NodeProxy*> _attachedNodes;  // each held, or null
    engine::renderer::NodeProxy* _attachedRoot = nullptr;     // held
};

class RealTimeAttachUtil : public AttachUtilBase {
public:
    // Each bone node's world matrix = the root's world matrix x the bone's world transform. Nodes of
    // bones the skeleton no longer has are hidden and let go.
    void syncAttachedNode(engine::renderer::NodeProxy* skeletonNode, Skeleton* skeleton);
};

class CacheModeAttachUtil : public AttachUtilBase {
public:
    // The same from the bone transforms of a baked frame; nodes past the frame's bones are hidden (and
    // shown again by a frame that has them).
    void syncAttachedNode(engine::renderer::NodeProxy* skeletonNode, const SkeletonCache::Frame& frame);
};

// A bone's world transform as a 4 x 4 matrix (a, c, b, d, world x, world y in place).
engine::Mat4 boneMatrix(const Bone& bone);

}  // namespace spine
