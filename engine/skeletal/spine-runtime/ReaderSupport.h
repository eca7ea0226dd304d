#pragma once

// What the JSON and binary skeleton readers share: limits on outside input, linked meshes,
// draw orders from offsets and the checks made once everything is read.

#include <cstddef>
#include <utility>

#include "engine/skeletal/spine-runtime/SpineString.h"
#include "engine/skeletal/spine-runtime/Vector.h"

namespace spine {

class AttachmentLoader;
class MeshAttachment;
class SkeletonData;

namespace reader {

// Skeleton files larger than this are refused.
constexpr size_t MaxInputSize = 64 * 1024 * 1024;
// Vertices of one attachment (renderers index them with 16-bit indices).
constexpr size_t MaxVertices = 65535;
// Vertices of one clipping polygon (clipping triangulates the polygon every frame).
constexpr size_t MaxClippingVertices = 2048;
// Bones and slots of one skeleton.
constexpr size_t MaxBones = 65535;
constexpr size_t MaxSlots = 65535;

// Memory the data read may take beyond the input's own size: small records (a key, a skin entry,
// a linked mesh) can stand for large expanded data, so readers count what they build and refuse
// files that would take more than this.
constexpr size_t MaxExpandedBytes = 256 * 1024 * 1024;

class Budget {
public:
    // False once the total passes MaxExpandedBytes.
    bool spend(size_t bytes) {
        if (bytes > MaxExpandedBytes - _spent) {
            _spent = MaxExpandedBytes;
            return false;
        }
        _spent += bytes;
        return true;
    }

private:
    size_t _spent = 0;
};

// A mesh that takes its vertices from a parent mesh found once every skin is read.
struct LinkedMesh {
    MeshAttachment* mesh;
    String skin;  // empty: the default skin
    size_t slotIndex;
    String parent;
    bool inheritDeform;
};

// Finds each linked mesh's parent (a mesh in the same slot of the named skin), links the mesh to
// it and hands it to the loader's configureAttachment. False with `error` on a missing parent.
bool linkMeshes(SkeletonData& data, Vector<LinkedMesh>& linkedMeshes, AttachmentLoader& loader, Budget& budget,
                String& error);

// Builds the draw order of a key from (slot index, offset) pairs: each listed slot moves `offset`
// places from its setup index and the others fill the remaining places in setup order. False
// with `error` when the offsets do not give a permutation of the slots.
bool drawOrderFromOffsets(size_t slotCount, Vector<std::pair<int, int>>& offsets, Vector<int>& drawOrder,
                          String& error);

// Checks what can only be checked once everything is read: the bones of two-bone IK constraints
// are parent and child. False with `error` otherwise.
bool checkSkeletonData(SkeletonData& data, String& error);

}  // namespace reader
}  // namespace spine
