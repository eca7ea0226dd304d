#include "engine/renderer/MatrixPasses.h"

namespace engine {
namespace renderer {

void composeLocalMatrix(const float* trs, bool is3D, Mat4* out) {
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

void updateUnitLocalMatrices(const CommonUnitView& common, const NodeUnitView& node) {
    if (!common.inUse() || !common.signs || !node.dirty) return;
    const uint32_t count = common.capacity < node.capacity ? common.capacity : node.capacity;
    constexpr uint32_t kChanged = NodeFlag::WORLD_TRANSFORM_CHANGED | NodeFlag::OPACITY_CHANGED;
    for (uint32_t i = 0; i < count; ++i) {
        if (!common.slotInUse(i)) continue;
        uint32_t flags = node.dirty[i] & ~kChanged;
        if (flags & NodeFlag::LOCAL_TRANSFORM) {
            composeLocalMatrix(node.trs + static_cast<size_t>(i) * 10, node.is3D[i] != 0, node.localMat + i);
            flags = (flags & ~NodeFlag::LOCAL_TRANSFORM) | NodeFlag::WORLD_TRANSFORM;
        }
        node.dirty[i] = flags;
    }
}

void updateLevelWorldMatrices(const LevelRecord* begin, const LevelRecord* end) {
    for (const LevelRecord* r = begin; r != end; ++r) {
        uint32_t flags = *r->dirty;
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
        *r->dirty = flags;
    }
}

namespace {
// The range of `count` items that thread index `h` handles: all of it for -1, the first half (rounded
// down) for 0, the rest for 1.
void splitRange(int h, size_t count, size_t* begin, size_t* end) {
    *begin = h == 1 ? count / 2 : 0;
    *end = h == 0 ? count / 2 : count;
}
}  // namespace

MatrixPasses::MatrixPasses(bool useWorker) : _useWorker(useWorker) {
    if (!_useWorker) return;
    _parallelTask.init(1);
    _parallelTask.pushTask(0, [this](int index) {
        if (_parallelStage == kWorldMatrix) calculateWorldMatrix(index);
        else if (_parallelStage == kLocalMatrix) calculateLocalMatrix(index);
    });
}

MatrixPasses::~MatrixPasses() { _parallelTask.stopAllTasks(); }

void MatrixPasses::calculateLocalMatrix(int threadIndex) {
    size_t begin, end;
    splitRange(threadIndex, _unitCount, &begin, &end);
    for (size_t i = begin; i < end; ++i) {
        const UnitPair& unit = _units[i];
        if (unit.common && unit.node) updateUnitLocalMatrices(*unit.common, *unit.node);
    }
}

void MatrixPasses::calculateWorldMatrix(int threadIndex) {
    size_t begin, end;
    splitRange(threadIndex, _currentLevelCount, &begin, &end);
    updateLevelWorldMatrices(_currentLevel + begin, _currentLevel + end);
}

void MatrixPasses::runSplit(int stage) {
    _parallelStage = stage;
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
    if (_useWorker && count > kUnitSplit) {
        runSplit(kLocalMatrix);
    } else {
        _parallelStage = kNone;
        calculateLocalMatrix(-1);
    }
}

void MatrixPasses::runWorld(const LevelRecord* records, size_t count) {
    _currentLevel = records;
    _currentLevelCount = count;
    if (_useWorker && count > kRecordSplit) {
        runSplit(kWorldMatrix);
    } else {
        _parallelStage = kNone;
        calculateWorldMatrix(-1);
    }
}

void MatrixPasses::runWorldLevels(const std::vector<std::vector<LevelRecord>>& levels) {
    for (const std::vector<LevelRecord>& level : levels) runWorld(level.data(), level.size());
}

}  // namespace renderer
}  // namespace engine
