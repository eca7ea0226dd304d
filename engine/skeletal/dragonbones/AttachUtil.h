#pragma once

// Scene nodes hung on the bones of an armature. Under the armature's node, scripts build a child
// named "ATTACHED_NODE_TREE"; its children named "ATTACHED_NODE:<root bone name>" follow those bones,
// their children named "ATTACHED_NODE:<child bone name>" follow the child bones, and so on down the
// bone tree (into child armatures through the node of the bone that holds the armature's slot).
//
// associateAttachedNode finds the nodes once; after every render of the armature the display has
// its utility set each node's world matrix from its bone: live bones (RealTimeAttachUtil) or the
// bone matrices baked with the frame just drawn (CacheModeAttachUtil).

#include <vector>

#include "engine/foundation/Ref.h"
#include "engine/skeletal/dragonbones/ArmatureCache.h"

namespace engine {
namespace renderer {
class NodeProxy;
}
}  // namespace engine

namespace dragonBones {

class Armature;
class Bone;

class AttachUtilBase : public engine::Ref {
public:
    AttachUtilBase();
    ~AttachUtilBase() override;
    AttachUtilBase(const AttachUtilBase&) = delete;
    AttachUtilBase& operator=(const AttachUtilBase&) = delete;

    // Finds the attached nodes of the armature's bones under the node's "ATTACHED_NODE_TREE" child
    // (nothing without one), dropping those found before.
    virtual void associateAttachedNode(Armature* armature, engine::renderer::NodeProxy* node);
    // Drops every bone and node (releasing the nodes and the tree).
    void clearAttachedNodes();

    // A bone going back to the runtime's pool (or deleted) is forgotten by every utility: its node
    // is hidden and dropped at the next synchronisation instead of following whatever armature
    // reuses the bone.
    static void forgetBone(const Bone* bone);

    std::size_t getAttachedNodeCount() const { return _attachedNodes.size(); }
    engine::renderer::NodeProxy* getAttachedNode(std::size_t index) const {
        return index < _attachedNodes.size() ? _attachedNodes[index] : nullptr;
    }

protected:
    // The synchronisations run on any utility (a display runs the one of its kind on whichever it
    // holds).
    friend class RealTimeAttachUtil;
    friend class CacheModeAttachUtil;

    // Puts the tree on the node; false (and nothing more to do) without a tree, or when the tree's
    // proxy is no longer valid (it is dropped then).
    bool syncTree(engine::renderer::NodeProxy* node);

    // One entry per bone visited, in the same order in all three lists: the bone, the node whose
    // space the bone's transform is in (the tree, or the node of the bone holding a child
    // armature; one reference held), and the bone's attached node (null when it has none; one
    // reference held).
    std::vector<Bone*> _bones;
    std::vector<engine::renderer::NodeProxy*> _parentNodes;
    std::vector<engine::renderer::NodeProxy*> _attachedNodes;
    engine::renderer::NodeProxy* _attachedNodeTree = nullptr;  // one reference held
};

class RealTimeAttachUtil : public AttachUtilBase {
public:
    // Puts the tree on the armature's node and each attached node on its live bone. Nodes whose
    // proxy is no longer valid, or whose bone went back to the pool, are dropped.
    void syncAttachedNode(engine::renderer::NodeProxy* node) { syncAttachedNode(*this, node); }
    // The same on any utility: the real-time display runs it on whichever it holds.
    static void syncAttachedNode(AttachUtilBase& utility, engine::renderer::NodeProxy* node);
};

class CacheModeAttachUtil : public AttachUtilBase {
public:
    // The same from the bone matrices baked with the frame just drawn: the i-th attached node
    // follows the i-th baked bone, and is hidden (but kept) while the frame has no such bone.
    void syncAttachedNode(engine::renderer::NodeProxy* node, const ArmatureCache::Frame* frame) {
        syncAttachedNode(*this, node, frame);
    }
    // The same on any utility: the cached display runs it on whichever it holds.
    static void syncAttachedNode(AttachUtilBase& utility, engine::renderer::NodeProxy* node,
                                 const ArmatureCache::Frame* frame);
};

}  // namespace dragonBones
