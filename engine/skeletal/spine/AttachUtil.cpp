/*
 * Finds the node tree that scripts built under a skeleton's node to mirror its bones, holds a
 * reference to the root and to each bone's node, and writes their world matrices each time it is
 * synced. associateAttachedNode must run first: it fills _attachedRoot and _attachedNodes, where
 * entry i belongs to bone i. syncRoot, keepValid and cutAfter then keep that state current. Each
 * syncAttachedNode variant first sets the root from the skeleton node. It then multiplies the
 * root's matrix by each bone's transform, taken from the live bones or from a cached frame.
 */
#include "engine/skeletal/spine/AttachUtil.h"

#include <string>

#include "engine/renderer/NodeProxy.h"

namespace spine {

using engine::Mat4;
using engine::renderer::NodeProxy;

namespace {

const char kRootName[] = "ATTACHED_NODE_TREE";
const char kBonePrefix[] = "ATTACHED_NODE:";

}  // namespace

// Translation sits at 12 and 13, so the layout is column-major: a point (x, y) maps to (a x + b y
// + worldX, c x + d y + worldY), and z and w stay as in the identity.
Mat4 boneMatrix(const Bone& bone) {
    Mat4 m = Mat4::IDENTITY;
    m.m[0] = bone.getA();
    m.m[1] = bone.getC();
    m.m[4] = bone.getB();
    m.m[5] = bone.getD();
    m.m[12] = bone.getWorldX();
    m.m[13] = bone.getWorldY();
    return m;
}

AttachUtilBase::~AttachUtilBase() { clearAttachedNodes(); }

// Null entries are skipped. The destructor and each new association call this, so references from
// an earlier association are always released.
void AttachUtilBase::clearAttachedNodes() {
    for (NodeProxy* node : _attachedNodes)
        if (node) node->release();
    _attachedNodes.clear();
    if (_attachedRoot) _attachedRoot->release();
    _attachedRoot = nullptr;
}

void AttachUtilBase::associateAttachedNode(Skeleton* skeleton, NodeProxy* skeletonNode) {
    // Clearing first means a failed lookup below leaves nothing held and no stale entries.
    clearAttachedNodes();
    if (!skeleton || !skeletonNode) return;
    NodeProxy* root = skeletonNode->getChildByName(kRootName);
    if (!root || !root->isValid()) return;
    root->retain();
    _attachedRoot = root;
    // The utility writes the root's world matrix; the flow must not rebuild it from the parent.
    root->enableUpdateWorld(false);
    root->switchTraverseToVisit();

    // A bone looks for its node only under its parent bone's node.
    for (Bone* bone : skeleton->getBones()) {
        const std::string name = std::string(kBonePrefix) + bone->getData().getName().buffer();
        NodeProxy* parentNode = nullptr;
        if (!bone->getParent()) {
            parentNode = _attachedRoot;
        } else {
            // The bounds check makes a parent whose entry has not been pushed yet count as having
            // no node, so the child gets no node either.
            const size_t parentIndex = static_cast<size_t>(bone->getParent()->getData().getIndex());
            if (parentIndex < _attachedNodes.size()) parentNode = _attachedNodes[parentIndex];
        }
        NodeProxy* node = parentNode ? parentNode->getChildByName(name) : nullptr;
        if (node && node->isValid()) {
            node->retain();
            // The utility writes this node's world matrix itself, as it does for the root.
            node->enableUpdateWorld(false);
            _attachedNodes.push_back(node);
        } else {
            // The null entry keeps later bones at their own indices.
            _attachedNodes.push_back(nullptr);
        }
    }
}

bool AttachUtilBase::syncRoot(NodeProxy* skeletonNode) {
    if (!skeletonNode || !_attachedRoot) return false;
    if (!_attachedRoot->isValid()) {
        _attachedRoot->release();
        _attachedRoot = nullptr;
        return false;
    }
    // The root's world matrix is copied from the skeleton node, so every bone matrix below is
    // relative to it.
    _attachedRoot->updateWorldMatrix(skeletonNode->getWorldMatrix());
    return true;
}

bool AttachUtilBase::keepValid(size_t index) {
    // This is a reference to the slot, so nulling it clears the vector entry itself.
    NodeProxy*& node = _attachedNodes[index];
    if (!node) return false;
    if (node->isValid()) return true;
    node->release();
    node = nullptr;
    return false;
}

// Example: with entries [n0, null, n2, null, null] and last = 2, the size becomes 3, and the null
// at index 1 stays to keep indices aligned. last = -1 empties the vector.
void AttachUtilBase::cutAfter(long last) { _attachedNodes.resize(static_cast<size_t>(last + 1)); }

void RealTimeAttachUtil::syncAttachedNode(NodeProxy* skeletonNode, Skeleton* skeleton) {
    if (!skeleton || !syncRoot(skeletonNode)) return;
    const Mat4& rootWorld = _attachedRoot->getWorldMatrix();
    Vector<Bone*>& bones = skeleton->getBones();
    long last = -1;
    Mat4 world;
    for (size_t i = 0; i < _attachedNodes.size(); ++i) {
        if (!keepValid(i)) continue;
        NodeProxy* node = _attachedNodes[i];
        // A node whose bone index is past the skeleton's bone count is hidden, released and
        // nulled, so it never counts toward `last`.
        if (i >= bones.size()) {
            node->disableVisit();
            node->release();
            _attachedNodes[i] = nullptr;
            continue;
        }
        node->enableVisit(true);
        // world = rootWorld × bone matrix.
        Mat4::multiply(rootWorld, boneMatrix(*bones[i]), &world);
        node->updateWorldMatrix(world);
        // Records the highest entry still in use; cutAfter trims everything after it.
        last = static_cast<long>(i);
    }
    cutAfter(last);
}

void CacheModeAttachUtil::syncAttachedNode(NodeProxy* skeletonNode, const SkeletonCache::Frame& frame) {
    const std::vector<SkeletonCache::BoneTransform>& boneTransforms = frame.bones;
    if (!syncRoot(skeletonNode)) return;
    const Mat4& rootWorld = _attachedRoot->getWorldMatrix();
    long last = -1;
    Mat4 world;
    for (size_t i = 0; i < _attachedNodes.size(); ++i) {
        if (!keepValid(i)) continue;
        NodeProxy* node = _attachedNodes[i];
        // Unlike the real-time variant, nodes past the frame's bones are only hidden and still
        // count toward `last`, so a later frame with more bones shows them again.
        if (i < boneTransforms.size()) {
            node->enableVisit(true);
            Mat4::multiply(rootWorld, boneTransforms[i], &world);
            node->updateWorldMatrix(world);
        } else {
            node->disableVisit();
        }
        last = static_cast<long>(i);
    }
    cutAfter(last);
}

}  // namespace spine
