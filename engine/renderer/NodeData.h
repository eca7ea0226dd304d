#pragma once

// The layout of the node data that scripts keep in typed arrays, as native code reads and writes it,
// and the flags of a node's dirty word. Plain views without script-engine types, so that the matrix
// passes can run (and be tested) on any memory.

#include <cstddef>
#include <cstdint>

#include "engine/foundation/Mat4.h"

namespace engine {
namespace renderer {

// Bits of a node's 32-bit dirty word. Scripts set the request bits; native code clears them and sets
// the "changed" bits.
namespace NodeFlag {
constexpr uint32_t LOCAL_TRANSFORM = 0x4;
constexpr uint32_t WORLD_TRANSFORM = 0x8;
constexpr uint32_t OPACITY = 0x20;
constexpr uint32_t RENDER = 0x80;
constexpr uint32_t POST_RENDER = 0x200;
constexpr uint32_t ASSEMBLER_IS_SPRITE = 0x10000000;
constexpr uint32_t REORDER_CHILDREN = 0x20000000;
constexpr uint32_t WORLD_TRANSFORM_CHANGED = 0x40000000;
constexpr uint32_t OPACITY_CHANGED = 0x80000000;
}  // namespace NodeFlag

// Bytes per node slot of each of a unit's node arrays, in the order scripts register them.
namespace NodeBytes {
constexpr size_t kDirty = 4;        // uint32 flag word
constexpr size_t kTrs = 40;         // 10 floats: position xyz, rotation quaternion xyzw, scale xyz
constexpr size_t kLocalMat = 64;    // column-major 4x4 floats
constexpr size_t kWorldMat = 64;
constexpr size_t kParent = 8;       // uint32 unit id, uint32 slot index (0xFFFFFFFF: no parent)
constexpr size_t kZOrder = 4;       // int32
constexpr size_t kCullingMask = 4;  // uint32
constexpr size_t kOpacity = 1;      // 0-255
constexpr size_t kIs3D = 1;         // non-zero for a 3D node
constexpr size_t kNode = 8;         // the address of the node's proxy (written, never read back)
constexpr size_t kSkew = 8;         // 2 floats, degrees
constexpr size_t kSigns = 4;        // per slot in the unit's common data: two 16-bit halves
}  // namespace NodeBytes

constexpr uint32_t kNoParent = 0xFFFFFFFF;

// The unit-level words of one unit: its dirty words (word 1 non-zero while the unit is in use) and
// one sign entry per slot (its second 16-bit half non-zero while the slot is in use).
struct CommonUnitView {
    const uint16_t* dirty = nullptr;  // null unless the array holds at least two words
    const uint8_t* signs = nullptr;
    uint32_t capacity = 0;  // slots the signs array covers

    bool inUse() const { return dirty && dirty[1] != 0; }
    bool slotInUse(uint32_t i) const {
        uint16_t half;
        __builtin_memcpy(&half, signs + static_cast<size_t>(i) * NodeBytes::kSigns + 2, 2);
        return half != 0;
    }
};

// The node arrays of one unit; capacity is the smallest number of whole entries any of them holds.
struct NodeUnitView {
    uint32_t capacity = 0;
    uint32_t* dirty = nullptr;
    float* trs = nullptr;
    Mat4* localMat = nullptr;
    Mat4* worldMat = nullptr;
    uint32_t* parent = nullptr;
    int32_t* zOrder = nullptr;
    uint32_t* cullingMask = nullptr;
    uint8_t* opacity = nullptr;
    uint8_t* is3D = nullptr;
    uint8_t* node = nullptr;
    float* skew = nullptr;
};

}  // namespace renderer
}  // namespace engine
