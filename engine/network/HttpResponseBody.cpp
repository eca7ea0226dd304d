/*
 * Keeps a process-wide pool of large memory blocks behind one mutex. take hands out the smallest
 * kept block that fits, or else maps a fresh one rounded up to whole huge pages. give moves a
 * block from the handed-out map to the kept list, oldest first. Each handed-out block is recorded
 * with its capacity, so give needs only the pointer, and a reused block may be larger than the
 * size asked for. Blocks are unmapped only after the lock is dropped, from a list collected under
 * it.
 */
#include "engine/network/HttpResponseBody.h"

#include <sys/mman.h>

#include <mutex>
#include <unordered_map>
#include <utility>

#include "engine/foundation/Log.h"

namespace engine {
namespace network {

namespace {

// Both the alignment of fresh blocks and the unit their capacity is rounded up to.
constexpr size_t kHugePage = size_t{2} << 20;

struct Block {
    void* data;
    size_t capacity;
};

struct CacheState {
    std::mutex mutex;
    std::unordered_map<void*, size_t> out;  // handed out: block -> capacity
    std::vector<Block> kept;                // freed, oldest first
    // The sum of the capacities in kept; give keeps it at or below kMaxCachedBytes.
    size_t keptBytes = 0;
};

CacheState& state() {
    static CacheState* s = new CacheState();  // never destroyed: blocks may come back at exit
    return *s;
}

// Fresh memory aligned on a huge page, asking to be backed by huge pages: a block of many
// megabytes then costs a few page faults instead of thousands.
void* mapBlock(size_t capacity) {
    // Maps one huge page more than needed, so an aligned start with capacity bytes after it always
    // fits, then unmaps the head before it and the tail after it. With a capacity of 6 MiB the
    // span is 8 MiB; a mapping that starts 1 MiB past a boundary loses 1 MiB at each end.
    const size_t span = capacity + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > begin) munmap(raw, aligned - begin);
    const uintptr_t end = aligned + capacity;
    if (begin + span > end) munmap(reinterpret_cast<void*>(end), begin + span - end);
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(aligned), capacity, MADV_HUGEPAGE);  // a hint: failure changes nothing
#endif
    return reinterpret_cast<void*>(aligned);
}

void unmapBlocks(const std::vector<Block>& blocks) {
    for (const Block& block : blocks) munmap(block.data, block.capacity);
}

}  // namespace

void* BodyBlockCache::take(size_t size) {
    // Zero asks for nothing; the upper bound keeps the rounding below and the span in mapBlock
    // from overflowing.
    if (size == 0 || size > SIZE_MAX - 2 * kHugePage) return nullptr;
    CacheState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto best = s.kept.end();
        for (auto it = s.kept.begin(); it != s.kept.end(); ++it) {
            // Best fit: the smallest kept capacity that is at least size; among equal ones the
            // oldest wins, since only a strictly smaller one replaces it.
            if (it->capacity >= size && (best == s.kept.end() || it->capacity < best->capacity)) best = it;
        }
        if (best != s.kept.end()) {
            const Block block = *best;
            s.kept.erase(best);
            s.keptBytes -= block.capacity;
            s.out[block.data] = block.capacity;
            return block.data;
        }
    }
    // Rounded up to whole huge pages: asking for 5 MiB gives a 6 MiB block.
    const size_t capacity = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* data = mapBlock(capacity);
    if (!data) {
        log("BodyBlockCache: no memory for a block of %zu bytes", size);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.out[data] = capacity;
    return data;
}

void BodyBlockCache::give(void* data) {
    if (!data) return;
    CacheState& s = state();
    std::vector<Block> released;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.out.find(data);
        if (it == s.out.end()) {
            log("BodyBlockCache: %p is no block of the cache; left alone", data);
            return;
        }
        const Block block{data, it->second};
        s.out.erase(it);
        // A block larger than the whole bound is never kept.
        if (block.capacity > kMaxCachedBytes) {
            released.push_back(block);
        } else {
            size_t drop = 0;
            // Frees the oldest kept blocks until the new one fits; the loop ends because this
            // block alone is within the bound.
            while (s.keptBytes + block.capacity > kMaxCachedBytes) {
                released.push_back(s.kept[drop]);
                s.keptBytes -= s.kept[drop].capacity;
                ++drop;
            }
            s.kept.erase(s.kept.begin(), s.kept.begin() + static_cast<std::ptrdiff_t>(drop));
            s.kept.push_back(block);
            s.keptBytes += block.capacity;
        }
    }
    unmapBlocks(released);
}

size_t BodyBlockCache::cachedBytes() {
    CacheState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.keptBytes;
}

size_t BodyBlockCache::blocksOut() {
    CacheState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.out.size();
}

void BodyBlockCache::trim() {
    CacheState& s = state();
    std::vector<Block> released;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        released.swap(s.kept);
        s.keptBytes = 0;
    }
    unmapBlocks(released);
}

}  // namespace network
}  // namespace engine
