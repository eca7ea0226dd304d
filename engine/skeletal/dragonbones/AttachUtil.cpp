/*
 * Keeps, for each bone reached from the tree node, three index-aligned entries: the bone, the node
 * its transform is relative to, and its attached node, each node with one reference held.
 * associateAttachedNode fills them by walking an armature's bones and then, recursively, its child
 * armatures. The two synchronisations walk the entries by index after syncTree has placed the
 * tree. Entries whose node or bone is gone are released and nulled there, and the attached-node
 * list is cut after its last kept entry. A process-wide list of live utilities lets forgetBone
 * null a bone in every utility at once; constructors add to it and destructors remove from it.
 */
#include "engine/skeletal/dragonbones/AttachUtil.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "engine/foundation/Mat4.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/Bone.h"
#include "engine/skeletal/dragonbones-runtime/Slot.h"
#include "engine/skeletal/dragonbones/EngineSlot.h"

using engine::renderer::NodeProxy;

namespace dragonBones {

namespace {

const char* const kTreeName = "ATTACHED_NODE_TREE";
// Prefixed to the bone data's name, so a bone named arm is looked for as a child
// "ATTACHED_NODE:arm" of its container.
const char* const kNodePrefix = "ATTACHED_NODE:";

// Every utility alive, for forgetBone.
std::vector<AttachUtilBase*>& liveUtilities() {
    // Never destroyed, so a utility whose destructor runs during static destruction still finds
    // the list.
    static auto* list = new std::vector<AttachUtilBase*>();
    return *list;
}

// A found child: valid and of exactly that name.
NodeProxy* validChild(const NodeProxy* parent, const std::string& name) {
    if (!parent) return nullptr;
    NodeProxy* child = parent->getChildByName(name);
    // A child whose proxy is no longer valid counts as absent.
    return child && child->isValid() ? child : nullptr;
}

using BoneNodes = std::unordered_map<const Bone*, NodeProxy*>;

// Appends the armature's bones and their nodes; parent is the node the armature's space is in.
void visitArmature(Armature* armature, NodeProxy* parent, BoneNodes* found, std::vector<Bone*>* bones,
                   std::vector<NodeProxy*>* parents, std::vector<NodeProxy*>* nodes) {
    // A bone's container is its parent bone's node, taken from found. A bone whose parent was not
    // visited earlier, or has no node, gets no node. Root bones use parent.
    for (Bone* bone : armature->getBones()) {
        bones->push_back(bone);
        NodeProxy* container = parent;
        if (const Bone* boneParent = bone->getParent()) {
            const auto it = found->find(boneParent);
            container = it == found->end() ? nullptr : it->second;
        }
        NodeProxy* node = nullptr;
        if (container && bone->getBoneData()) {
            node = validChild(container, kNodePrefix + bone->getBoneData()->name);
            if (node) {
                node->enableUpdateWorld(false);
                // This reference is released in clearAttachedNodes or when a synchronisation drops
                // the entry.
                node->retain();
                (*found)[bone] = node;
            }
        }
        // Null is pushed as well, so that index i means the same bone in all three lists.
        nodes->push_back(node);
        // Held too: a holder's node dropped at a synchronisation is still read for its children.
        if (parent) parent->retain();
        // Null for a child armature whose holder bone has no node; the synchronisations then use
        // the identity in its place.
        parents->push_back(parent);
    }
    // Child armatures come after all of this armature's bones, so every holder bone's node is
    // already in found.
    for (Slot* slot : armature->getSlots()) {
        Armature* child = slot->getChildArmature();
        if (!child) continue;
        NodeProxy* childParent = nullptr;
        if (const Bone* holder = slot->getParent()) {
            const auto it = found->find(holder);
            if (it != found->end()) childParent = it->second;
        }
        // found and the lists are shared, so indices keep counting on across armatures.
        visitArmature(child, childParent, found, bones, parents, nodes);
    }
}

}  // namespace

AttachUtilBase::AttachUtilBase() { liveUtilities().push_back(this); }

AttachUtilBase::~AttachUtilBase() {
    clearAttachedNodes();
    std::vector<AttachUtilBase*>& live = liveUtilities();
    // Erase-remove drops this utility however many times it is listed.
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void AttachUtilBase::clearAttachedNodes() {
    _bones.clear();
    // Null entries, left by lookups that found nothing or by synchronisations, are skipped.
    for (NodeProxy* node : _parentNodes) {
        if (node) node->release();
    }
    _parentNodes.clear();
    for (NodeProxy* node : _attachedNodes) {
        if (node) node->release();
    }
    _attachedNodes.clear();
    if (_attachedNodeTree) {
        _attachedNodeTree->release();
        _attachedNodeTree = nullptr;
    }
}

void AttachUtilBase::associateAttachedNode(Armature* armature, NodeProxy* node) {
    // Cleared first, so a node without a tree leaves nothing from an earlier association.
    clearAttachedNodes();
    if (!node) return;
    NodeProxy* tree = validChild(node, kTreeName);
    if (!tree) return;
    tree->retain();
    _attachedNodeTree = tree;
    // The tree computes its own local state when visited; its world matrix is set from the node's.
    tree->enableUpdateWorld(false);
    tree->switchTraverseToVisit();
    // Without an armature the tree is still held and synchronised, but there are no bone entries.
    if (!armature) return;
    BoneNodes found;
    visitArmature(armature, tree, &found, &_bones, &_parentNodes, &_attachedNodes);
}

void AttachUtilBase::forgetBone(const Bone* bone) {
    if (!bone) return;
    for (AttachUtilBase* utility : liveUtilities()) {
        // Entries are nulled, not erased, so the three lists stay aligned; the next
        // synchronisation then hides and releases the node.
        for (Bone*& entry : utility->_bones) {
            if (entry == bone) entry = nullptr;
        }
    }
}

bool AttachUtilBase::syncTree(NodeProxy* node) {
    if (!node || !_attachedNodeTree) return false;
    if (!_attachedNodeTree->isValid()) {
        // Released here so that later calls stop at the first check.
        _attachedNodeTree->release();
        _attachedNodeTree = nullptr;
        return false;
    }
    _attachedNodeTree->updateWorldMatrix(node->getWorldMatrix());
    return true;
}

void RealTimeAttachUtil::syncAttachedNode(AttachUtilBase& utility, NodeProxy* node) {
    if (!utility.syncTree(node)) return;
    std::vector<NodeProxy*>& attachedNodes = utility._attachedNodes;

    engine::Mat4 boneMatrix;
    engine::Mat4 world;
    std::size_t synced = 0;  // last synchronised index + 1
    for (std::size_t i = 0; i < attachedNodes.size(); ++i) {
        NodeProxy*& attached = attachedNodes[i];
        if (!attached) continue;
        if (!attached->isValid()) {
            attached->release();
            attached = nullptr;
            continue;
        }
        Bone*& bone = utility._bones[i];
        if (!bone || bone->isInPool()) {
            attached->disableVisit();
            attached->release();
            attached = nullptr;
            bone = nullptr;
            continue;
        }
        attached->enableVisit(true);
        // boneMatrix is filled from the bone's global transform.
        boneMatrixOf(bone->globalTransformMatrix, &boneMatrix);
        const NodeProxy* parent = utility._parentNodes[i];
        // world = parent's world × bone matrix. With a null parent the bone matrix becomes the
        // world matrix itself.
        engine::Mat4::multiply(parent ? parent->getWorldMatrix() : engine::Mat4::IDENTITY, boneMatrix, &world);
        attached->updateWorldMatrix(world);
        // For entries [A, null, B, null] with A and B kept, synced ends at 3 and the list is cut
        // to three entries.
        synced = i + 1;
    }
    attachedNodes.resize(synced);  // every entry past it is null by now
}

void CacheModeAttachUtil::syncAttachedNode(AttachUtilBase& utility, NodeProxy* node,
                                           const ArmatureCache::Frame* frame) {
    if (!utility.syncTree(node)) return;
    std::vector<NodeProxy*>& attachedNodes = utility._attachedNodes;
    // With no frame the count is 0: every node is hidden, but none is dropped.
    const std::size_t boneCount = frame ? frame->bones.size() : 0;
    engine::Mat4 world;
    std::size_t synced = 0;
    for (std::size_t i = 0; i < attachedNodes.size(); ++i) {
        NodeProxy*& attached = attachedNodes[i];
        if (!attached) continue;
        if (!attached->isValid()) {
            attached->release();
            attached = nullptr;
            continue;
        }
        // Set before the bone check, so nodes hidden for a missing bone stay in the list.
        synced = i + 1;
        if (i >= boneCount) {
            attached->disableVisit();
            continue;
        }
        attached->enableVisit(true);
        const NodeProxy* parent = utility._parentNodes[i];
        // The i-th baked matrix is matched by index. i < boneCount already implies that frame is
        // not null.
        engine::Mat4::multiply(parent ? parent->getWorldMatrix() : engine::Mat4::IDENTITY, frame->bones[i], &world);
        attached->updateWorldMatrix(world);
    }
    attachedNodes.resize(synced);
}

}  // namespace dragonBones
