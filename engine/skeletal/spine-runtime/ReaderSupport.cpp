/*
 * Holds the steps shared by the skeleton readers that run after parsing. linkMeshes resolves
 * linked meshes to the real mesh at the root of their parent chains. drawOrderFromOffsets expands
 * draw-order keys given as offsets into full slot orders. checkSkeletonData checks the IK
 * constraints once everything is read. Each returns false and fills error at the first problem,
 * without undoing work already done; linkMeshes charges the copied mesh data to the shared Budget
 * before linking each mesh.
 */
#include "engine/skeletal/spine-runtime/ReaderSupport.h"

#include <algorithm>
#include <unordered_map>

#include "engine/skeletal/spine-runtime/Attachment.h"
#include "engine/skeletal/spine-runtime/AttachmentLoader.h"
#include "engine/skeletal/spine-runtime/SkeletonData.h"

namespace spine {
namespace reader {

bool linkMeshes(SkeletonData& data, Vector<LinkedMesh>& linkedMeshes, AttachmentLoader& loader, Budget& budget,
                String& error) {
    // First every linked mesh's direct parent, then each is linked to the first real mesh up its
    // chain of parents (a linked mesh may name another linked mesh).
    Vector<MeshAttachment*> parents;
    for (LinkedMesh& linked : linkedMeshes) {
        // An empty skin name means the default skin; an unknown skin yields a null skin and so the
        // "parent mesh not found" error.
        Skin* skin = linked.skin.isEmpty() ? data.getDefaultSkin() : data.findSkin(linked.skin);
        Attachment* parent = skin ? skin->getAttachment(linked.slotIndex, linked.parent) : nullptr;
        if (!parent || parent->getType() != AttachmentType_Mesh) {
            error = String("linked mesh ").append(linked.mesh->getName()).append(": parent mesh not found: ").append(linked.parent);
            return false;
        }
        parents.add(static_cast<MeshAttachment*>(parent));
    }
    // Maps each linked mesh to its index, so a parent that is itself a linked mesh is followed
    // further up the chain.
    std::unordered_map<MeshAttachment*, size_t> pending;
    for (size_t i = 0; i < linkedMeshes.size(); ++i) pending[linkedMeshes[i].mesh] = i;
    // Visiting marks meshes on the current walk, so reaching one again means a loop; Done reuses a
    // root already found. Example: A's parent is B and B's parent is the real mesh C. Walking from
    // A visits A and B, finds C not pending, and gives both A and B the root C. The walk from B
    // then stops at once on Done.
    enum { Unvisited, Visiting, Done };
    Vector<int> state;
    state.setSize(linkedMeshes.size(), Unvisited);
    Vector<MeshAttachment*> roots;
    roots.setSize(linkedMeshes.size(), nullptr);
    Vector<size_t> path;
    for (size_t i = 0; i < linkedMeshes.size(); ++i) {
        path.clear();
        MeshAttachment* root = nullptr;
        for (size_t at = i;;) {
            if (state[at] == Done) {
                root = roots[at];
                break;
            }
            if (state[at] == Visiting) {
                error = String("linked mesh ").append(linkedMeshes[i].mesh->getName()).append(": its parents form a loop");
                return false;
            }
            state[at] = Visiting;
            path.add(at);
            auto found = pending.find(parents[at]);
            if (found == pending.end()) {
                root = parents[at];
                break;
            }
            at = found->second;
        }
        for (size_t at : path) {
            state[at] = Done;
            roots[at] = root;
        }
    }
    for (size_t i = 0; i < linkedMeshes.size(); ++i) {
        LinkedMesh& linked = linkedMeshes[i];
        MeshAttachment* root = roots[i];
        // Each linked mesh holds a copy of its parent's data.
        const size_t copied = root->getVertices().size() * sizeof(float) + root->getBones().size() * sizeof(int) +
                              root->getRegionUVs().size() * sizeof(float) * 2 +
                              (root->getTriangles().size() + root->getEdges().size()) * sizeof(unsigned short);
        if (!budget.spend(copied)) {
            error = "linked meshes take too much memory";
            return false;
        }
        // With inheritDeform, the root's deform keys also drive this mesh; otherwise only keys
        // made for the mesh itself do.
        linked.mesh->setDeformAttachment(linked.inheritDeform ? static_cast<VertexAttachment*>(root)
                                                              : static_cast<VertexAttachment*>(linked.mesh));
        linked.mesh->setParentMesh(root);
        linked.mesh->updateUVs();
    }
    // A separate pass, so the loader only sees meshes once every linked mesh has been given its
    // root.
    for (LinkedMesh& linked : linkedMeshes) loader.configureAttachment(linked.mesh);
    return true;
}

bool drawOrderFromOffsets(size_t slotCount, Vector<std::pair<int, int>>& offsets, Vector<int>& drawOrder,
                          String& error) {
    // Sorting by slot index puts a repeated slot next to its twin, where the previousSlot test
    // catches it, and lets setupIndex walk forward only.
    std::sort(offsets.begin(), offsets.end());
    drawOrder.clear();
    drawOrder.setSize(slotCount, -1);
    Vector<int> unlisted;
    unlisted.ensureCapacity(slotCount);
    size_t setupIndex = 0;
    int previousSlot = -1;
    for (const auto& offset : offsets) {
        const int slotIndex = offset.first;
        if (slotIndex < 0 || static_cast<size_t>(slotIndex) >= slotCount || slotIndex == previousSlot) {
            error = "draw order key: bad or repeated slot";
            return false;
        }
        previousSlot = slotIndex;
        // Slots before this one keep their setup order.
        while (setupIndex != static_cast<size_t>(slotIndex)) unlisted.add(static_cast<int>(setupIndex++));
        // Widened, so a large int offset cannot overflow before the range check.
        const long long target = static_cast<long long>(setupIndex) + offset.second;
        if (target < 0 || target >= static_cast<long long>(slotCount) || drawOrder[static_cast<size_t>(target)] != -1) {
            error = "draw order key: offset moves a slot out of the draw order or onto another";
            return false;
        }
        drawOrder[static_cast<size_t>(target)] = static_cast<int>(setupIndex++);
    }
    while (setupIndex < slotCount) unlisted.add(static_cast<int>(setupIndex++));
    // The unlisted slots fill the free places, last first.
    size_t unlistedLeft = unlisted.size();
    // Filling from the last place with the last unlisted slot keeps the unlisted slots in setup
    // order.
    for (size_t i = slotCount; i-- > 0;) {
        if (drawOrder[i] != -1) continue;
        if (unlistedLeft == 0) {
            error = "draw order key: offsets do not give an order of all slots";
            return false;
        }
        drawOrder[i] = unlisted[--unlistedLeft];
    }
    return true;
}

bool checkSkeletonData(SkeletonData& data, String& error) {
    for (IkConstraintData* ik : data.getIkConstraints()) {
        Vector<BoneData*>& bones = ik->getBones();
        // Only two-bone constraints are checked; one-bone constraints always pass.
        if (bones.size() == 2 && bones[1]->getParent() != bones[0]) {
            error = String("IK constraint ").append(ik->getName()).append(": the second bone must be a child of the first");
            return false;
        }
    }
    return true;
}

}  // namespace reader
}  // namespace spine
