#include "engine/renderer/MatrixPasses.h"

namespace engine {
namespace renderer {

namespace {
// The compose itself, inlined into the local pass: the public function below may be interposed in a
// position-independent build, so the compiler would not inline a call to it.
inline __attribute__((always_inline)) void composeLocal(const float* trs, bool is3D, Mat4* out) {
    const float qx = trs[3], qy = trs[4], qz = trs[5], qw = trs[6];
    const float sx = trs[7], sy = trs[8], sz = is3D ? trs[9] : 1.0f;
    const float x2 = qx + qx, y2 = qy + qy, z2 = qz + qz;
    const float xx2 = qx * x2, yy2 = qy * y2, zz2 = qz * z2;
    const float xy2 = qx * y2, xz2 = qx * z2, yz2 = qy * z2;
    const float wx2 = qw * x2, wy2 = qw * y2, wz2 = qw * z2;
    float* m = out->m;
    m[0] = (1.0f - yy2 - zz2) * sx;
    m[1] = (xy2 + wz2) * sx;
    m[2] = (xz2 - wy2) * sx;
    m[3] = 0.0f;
    m[4] = (xy2 - wz2) * sy;
    m[5] = (1.0f - xx2 - zz2) * sy;
    m[6] = (yz2 + wx2) * sy;
    m[7] = 0.0f;
    m[8] = (xz2 + wy2) * sz;
    m[9] = (yz2 - wx2) * sz;
    m[10] = (1.0f - xx2 - yy2) * sz;
    m[11] = 0.0f;
    m[12] = trs[0];
    m[13] = trs[1];
    m[14] = is3D ? trs[2] : 0.0f;
    m[15] = 1.0f;
}
}  // namespace

void composeLocalMatrix(const float* trs, bool is3D, Mat4* out) { composeLocal(trs, is3D, out); }

void updateUnitLocalMatrices(const CommonUnitView& common, const NodeUnitView& node) {
    if (!common.inUse() || !common.signs || !node.dirty) return;
    const uint32_t count = common.capacity < node.capacity ? common.capacity : node.capacity;
    constexpr uint32_t kChanged = NodeFlag::WORLD_TRANSFORM_CHANGED | NodeFlag::OPACITY_CHANGED;
    constexpr uint32_t kWork = kChanged | NodeFlag::LOCAL_TRANSFORM;
    // In a steady frame most words hold nothing to clear or rebuild: such a slot is left alone, in use or
    // not, and its word is not written (the cache line stays shared with the thread that reads it next).
    // Eight words are tested at once.
    constexpr uint32_t kGroup = 8;
    uint32_t i = 0;
    while (i < count) {
        const uint32_t end = count - i < kGroup ? count : i + kGroup;
        uint32_t any = 0;
        for (uint32_t k = i; k < end; ++k) any |= node.dirty[k];
        if (!(any & kWork)) {
            i = end;
            continue;
        }
        for (; i < end; ++i) {
            uint32_t flags = node.dirty[i];
            if (!(flags & kWork) || !common.slotInUse(i)) continue;
            flags &= ~kChanged;
            if (flags & NodeFlag::LOCAL_TRANSFORM) {
                composeLocal(node.trs + static_cast<size_t>(i) * 10, node.is3D[i] != 0, node.localMat + i);
                flags = (flags & ~NodeFlag::LOCAL_TRANSFORM) | NodeFlag::WORLD_TRANSFORM;
            }
            node.dirty[i] = flags;
        }
    }
}

void updateLevelWorldMatrices(const LevelRecord* begin, const LevelRecord* end) {
    for (const LevelRecord* r = begin; r != end; ++r) {
        const uint32_t before = *r->dirty;
        uint32_t flags = before;
        if (r->parentDirty) {
            if ((flags & NodeFlag::WORLD_TRANSFORM) || (*r->parentDirty & NodeFlag::WORLD_TRANSFORM_CHANGED)) {
                Mat4::multiply(*r->parentWorld, *r->local, r->world);
                flags = (flags & ~NodeFlag::WORLD_TRANSFORM) | NodeFlag::WORLD_TRANSFORM_CHANGED;
            }
            if ((flags & NodeFlag::OPACITY) || (*r->parentDirty & NodeFlag::OPACITY_CHANGED)) {
                *r->realOpacity = static_cast<uint8_t>(static_cast<float>(*r->parentRealOpacity) *
                                                       static_cast<float>(*r->localOpacity) / 255.0f);
                flags = (flags & ~NodeFlag::OPACITY) | NodeFlag::OPACITY_CHANGED;
            }
        } else {
            if (flags & NodeFlag::WORLD_TRANSFORM) {
                *r->world = *r->local;
                flags = (flags & ~NodeFlag::WORLD_TRANSFORM) | NodeFlag::WORLD_TRANSFORM_CHANGED;
            }
            if (flags & NodeFlag::OPACITY) {
                *r->realOpacity = *r->localOpacity;
                flags = (flags & ~NodeFlag::OPACITY) | NodeFlag::OPACITY_CHANGED;
            }
        }
        // Unchanged words are not written, as in the local pass.
        if (flags != before) *r->dirty = flags;
    }
}

void updateLevelWorldMatrices(const LevelRecord* records, const LevelCheck* checks, size_t begin, size_t end) {
    constexpr uint32_t kOwn = NodeFlag::WORLD_TRANSFORM | NodeFlag::OPACITY;
    constexpr uint32_t kFromParent = NodeFlag::WORLD_TRANSFORM_CHANGED | NodeFlag::OPACITY_CHANGED;
    for (size_t i = begin; i < end; ++i) {
        // Neither a request of its own nor a change of its parent: the record would change nothing.
        const LevelCheck& check = checks[i];
        if (!(*check.dirty & kOwn) && !(check.parentDirty && (*check.parentDirty & kFromParent))) continue;
        updateLevelWorldMatrices(records + i, records + i + 1);
    }
}

MatrixPasses::MatrixPasses(bool useWorker) : _useWorker(useWorker) {
    if (!_useWorker) return;
    _parallelTask.init(1);
    _parallelTask.pushTask(0, [this](int index) {
        if (_workerHold) _workerHold();
        if (_parallelStage == kWorldMatrix) calculateWorldMatrix(index);
        else if (_parallelStage == kLocalMatrix) calculateLocalMatrix(index);
    });
}

MatrixPasses::~MatrixPasses() { _parallelTask.stopAllTasks(); }

namespace {
// A unit's views and its arrays are separate allocations, and each unit's arrays lie apart from the
// next unit's: the local pass asks for the views of the unit four ahead and, two ahead, for the words
// it reads first (the in-use word and up to 512 bytes of dirty words), so that units do not wait for
// their memory one after another.
constexpr size_t kViewsAhead = 4;
constexpr size_t kWordsAhead = 2;
constexpr uint32_t kDirtyBytesAhead = 512;

void prefetchViews(const UnitPair& unit) {
    if (unit.common) __builtin_prefetch(unit.common);
    if (unit.node) __builtin_prefetch(unit.node);
}

void prefetchWords(const UnitPair& unit) {
    if (!unit.common || !unit.node) return;
    if (unit.common->dirty) __builtin_prefetch(unit.common->dirty);
    const auto* dirty = reinterpret_cast<const char*>(unit.node->dirty);
    if (!dirty) return;
    const uint32_t bytes = unit.node->capacity * 4 < kDirtyBytesAhead ? unit.node->capacity * 4 : kDirtyBytesAhead;
    for (uint32_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(dirty + offset);
}
}  // namespace

bool MatrixPasses::claimChunk(bool fromFront, size_t minChunk, size_t* begin, size_t* end) {
    // Which thread handles an item is all the claim decides: the items themselves are handed over by the
    // pool's release and wait, so relaxed order is enough here.
    uint64_t seen = _claimed.load(std::memory_order_relaxed);
    for (;;) {
        const size_t front = static_cast<size_t>(seen & 0xffffffffu);
        const size_t back = static_cast<size_t>(seen >> 32);
        const size_t left = _splitItems - front - back;
        if (left == 0) return false;
        size_t take = left / 4 > minChunk ? left / 4 : minChunk;
        if (take > left) take = left;
        const uint64_t wanted = fromFront ? seen + take : seen + (static_cast<uint64_t>(take) << 32);
        if (_claimed.compare_exchange_weak(seen, wanted, std::memory_order_relaxed)) {
            *begin = fromFront ? front : _splitItems - back - take;
            *end = *begin + take;
            return true;
        }
    }
}

namespace {
constexpr size_t kMaxSplitItems = 0xffffffffu;

void updateUnits(const UnitPair* units, size_t begin, size_t end) {
    for (size_t i = begin; i < end && i < begin + kViewsAhead; ++i) prefetchViews(units[i]);
    for (size_t i = begin; i < end && i < begin + kWordsAhead; ++i) prefetchWords(units[i]);
    for (size_t i = begin; i < end; ++i) {
        if (i + kViewsAhead < end) prefetchViews(units[i + kViewsAhead]);
        if (i + kWordsAhead < end) prefetchWords(units[i + kWordsAhead]);
        const UnitPair& unit = units[i];
        if (unit.common && unit.node) updateUnitLocalMatrices(*unit.common, *unit.node);
    }
}
}  // namespace

bool MatrixPasses::isSplitClaimed() const {
    const uint64_t claimed = _claimed.load(std::memory_order_relaxed);
    return (claimed & 0xffffffffu) + (claimed >> 32) == _splitItems;
}

void MatrixPasses::calculateLocalMatrix(int threadIndex) {
    if (threadIndex < 0) {
        updateUnits(_units, 0, _unitCount);
        return;
    }
    size_t begin, end, handled = 0;
    while (claimChunk(threadIndex == 0, kUnitChunk, &begin, &end)) {
        updateUnits(_units, begin, end);
        handled += end - begin;
    }
    _splitShare[threadIndex == 0 ? 0 : 1] = handled;
}

void MatrixPasses::calculateWorldMatrix(int threadIndex) {
    size_t begin = 0, end = _currentLevelCount, handled = 0;
    for (;;) {
        if (threadIndex >= 0 && !claimChunk(threadIndex == 0, kRecordChunk, &begin, &end)) break;
        if (_currentChecks) updateLevelWorldMatrices(_currentLevel, _currentChecks, begin, end);
        else updateLevelWorldMatrices(_currentLevel + begin, _currentLevel + end);
        handled += end - begin;
        if (threadIndex < 0) return;
    }
    _splitShare[threadIndex == 0 ? 0 : 1] = handled;
}

void MatrixPasses::runSplit(int stage, size_t count) {
    _parallelStage = stage;
    _splitItems = count;
    _claimed.store(0, std::memory_order_relaxed);
    ++_splits;
    _parallelTask.beginAllTasks();
    if (stage == kLocalMatrix) calculateLocalMatrix(1);
    else calculateWorldMatrix(1);
    _parallelTask.waitAllTasks();
    _parallelStage = kNone;
}

void MatrixPasses::runLocal(const UnitPair* units, size_t count) {
    _units = units;
    _unitCount = count;
    if (_useWorker && count > kUnitSplit && count <= kMaxSplitItems) {
        runSplit(kLocalMatrix, count);
    } else {
        _parallelStage = kNone;
        calculateLocalMatrix(-1);
    }
}

void MatrixPasses::runWorld(const LevelRecord* records, size_t count) { runWorld(records, nullptr, count); }

void MatrixPasses::runWorld(const LevelRecord* records, const LevelCheck* checks, size_t count) {
    _currentLevel = records;
    _currentChecks = checks;
    _currentLevelCount = count;
    if (_useWorker && count > kRecordSplit && count <= kMaxSplitItems) {
        runSplit(kWorldMatrix, count);
    } else {
        _parallelStage = kNone;
        calculateWorldMatrix(-1);
    }
}

void MatrixPasses::runWorldLevels(const std::vector<std::vector<LevelRecord>>& levels) {
    for (const std::vector<LevelRecord>& level : levels) runWorld(level.data(), level.size());
}

void MatrixPasses::runWorldLevels(const std::vector<std::vector<LevelRecord>>& levels,
                                  const std::vector<std::vector<LevelCheck>>& checks) {
    for (size_t i = 0; i < levels.size(); ++i) {
        const bool checked = i < checks.size() && checks[i].size() == levels[i].size();
        runWorld(levels[i].data(), checked ? checks[i].data() : nullptr, levels[i].size());
    }
}

}  // namespace renderer
}  // namespace engine
