/*
 * Builds one typed array per node slot kind, sized to that kind's per-slot byte count times
 * `slots`. It then hands them to the pool as unit `id`, together with two common arrays. Each
 * array is made from a temporary vector of its fill byte and rooted, so the script engine's
 * collector keeps it alive.
 */
#include "bench/support/NodeUnit.h"

#include <vector>

#include "engine/renderer/MemPool.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "tests/renderer/NodeArrays.h"

namespace bench {

void registerNodeUnit(engine::renderer::NodeMemPool* pool, uint32_t id, uint32_t slots, uint8_t opacity) {
    using T = se::Object::TypedArrayType;
    namespace NodeBytes = engine::renderer::NodeBytes;
    using Slot = engine::renderer::UnitNode::Slot;
    auto array = [](T type, size_t bytes, uint8_t fill) {
        std::vector<uint8_t> contents(bytes, fill);
        se::Object* a = se::Object::createTypedArray(type, contents.data(), bytes);
        a->root();
        return a;
    };
    se::Object* node[Slot::kCount];
    for (int i = 0; i < Slot::kCount; ++i) {
        // The parent array is filled with 0xFF bytes and the opacity array with the caller's byte;
        // every other array is zero.
        const uint8_t fill = i == Slot::kParent ? 0xFF : i == Slot::kOpacity ? opacity : 0;
        node[i] = array(scenetest::nodeArrayType(i), scenetest::kNodeArrayBytes[i] * slots, fill);
    }
    // The first common array is a fixed 4 bytes; the second holds kSigns bytes per slot.
    pool->updateCommonData(id, array(T::UINT16, 4, 0), array(T::UINT16, NodeBytes::kSigns * slots, 0));
    // The node arrays are passed in Slot order, indices 0 to 10, so Slot::kCount must be at least
    // 11.
    pool->updateNodeData(id, node[0], node[1], node[2], node[3], node[4], node[5], node[6], node[7], node[8], node[9],
                         node[10]);
}

}  // namespace bench
