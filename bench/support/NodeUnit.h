#pragma once

// A node unit for benchmarks that need node proxies: the common and node typed arrays of `slots`
// slots, zeroed but for the parents (none) and the opacity, registered as unit `id` of the pool.
// The arrays stay rooted for the rest of the process. The script engine must be running.

#include <cstdint>

namespace engine {
namespace renderer {
class NodeMemPool;
}
}  // namespace engine

namespace bench {

void registerNodeUnit(engine::renderer::NodeMemPool* pool, uint32_t id, uint32_t slots, uint8_t opacity = 0);

}  // namespace bench
