#pragma once

// The flat passes that bring node matrices and opacities up to date every frame: local matrices unit
// by unit over the shared arrays, then world matrices and real opacities depth by depth over flat
// record lists. Large passes are split between the engine thread and one worker. Nothing here knows
// the script engine, so the passes run on any memory.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/foundation/Mat4.h"
#include "engine/renderer/NodeData.h"
#include "engine/renderer/ParallelTask.h"

namespace engine {
namespace renderer {

class NodeProxy;

// One node in the list of its depth: where its values and its parent's are. The three parent fields
// are null for a node without parent. `owner` is the proxy the record belongs to.
struct LevelRecord {
    uint32_t* dirty = nullptr;
    const uint32_t* parentDirty = nullptr;
    const Mat4* parentWorld = nullptr;
    const uint8_t* parentRealOpacity = nullptr;
    const Mat4* local = nullptr;
    Mat4* world = nullptr;
    const uint8_t* localOpacity = nullptr;
    uint8_t* realOpacity = nullptr;
    NodeProxy* owner = nullptr;
};

// What the world pass reads of a record before it knows whether the record has anything to do: the
// node's and its parent's dirty words (null for a node without parent), as in the record. A list of
// these beside a level's records lets a steady frame read 16 bytes per node instead of the record.
struct LevelCheck {
    const uint32_t* dirty = nullptr;
    const uint32_t* parentDirty = nullptr;
};

// A unit's common and node views, as the local pass walks them.
struct UnitPair {
    const CommonUnitView* common = nullptr;
    const NodeUnitView* node = nullptr;
};

// Identity, translated by position (z only for a 3D node), rotated by the quaternion and scaled (z only
// for a 3D node): T x R x S from a 10-float TRS record.
void composeLocalMatrix(const float* trs, bool is3D, Mat4* out);

// Every in-use slot of the unit: the two "changed" bits cleared, and the local matrix rebuilt where
// LOCAL_TRANSFORM asks for it (which then asks for WORLD_TRANSFORM). Skew is not applied here.
void updateUnitLocalMatrices(const CommonUnitView& common, const NodeUnitView& node);

// World matrix and real opacity of each record whose own request bits or parent's changed bits ask
// for them.
void updateLevelWorldMatrices(const LevelRecord* begin, const LevelRecord* end);
// The same over records [begin, end), each record read only when its check asks for work.
void updateLevelWorldMatrices(const LevelRecord* records, const LevelCheck* checks, size_t begin, size_t end);

// Runs the two passes, sharing a large pass with one worker thread. The pass is not cut in fixed halves:
// the worker takes chunks from its front and the calling thread from its back until they meet, so a
// worker that starts late or runs slowly (its core busy, its caches cold) leaves more to the calling
// thread instead of holding the pass up. Chunks shrink as the pass runs out (a quarter of what is left),
// so each side claims a few times per pass and the two finish close together.
class MatrixPasses {
public:
    // More units than this split the local pass; more records than this split a world level.
    static constexpr size_t kUnitSplit = 4;
    static constexpr size_t kRecordSplit = 499;

    // With `useWorker` false every pass runs on the calling thread (no thread is started).
    explicit MatrixPasses(bool useWorker = true);
    ~MatrixPasses();
    MatrixPasses(const MatrixPasses&) = delete;
    MatrixPasses& operator=(const MatrixPasses&) = delete;

    void runLocal(const UnitPair* units, size_t count);
    void runWorld(const LevelRecord* records, size_t count);
    // With checks (one per record, or null): records are read only where their checks ask for work.
    void runWorld(const LevelRecord* records, const LevelCheck* checks, size_t count);
    // Levels one after another: each is complete before the next starts.
    void runWorldLevels(const std::vector<std::vector<LevelRecord>>& levels);
    // With each level's checks beside its records (lists of the same lengths).
    void runWorldLevels(const std::vector<std::vector<LevelRecord>>& levels,
                        const std::vector<std::vector<LevelCheck>>& checks);

    bool hasWorker() const { return _useWorker; }
    // Passes split so far (for tests).
    uint64_t getSplitCount() const { return _splits; }
    // For tests: `hold` runs on the worker before it claims anything in each split pass.
    void setWorkerHold(std::function<void()> hold) { _workerHold = std::move(hold); }
    // For tests: whether every item of the split pass being run is claimed, and how many items of the
    // last split pass each side handled (0 the worker, 1 the calling thread).
    bool isSplitClaimed() const;
    size_t getSplitShare(int threadIndex) const { return _splitShare[threadIndex == 0 ? 0 : 1]; }

    // The items of the pass being run that thread index `threadIndex` handles: -1 the whole range; 0 (the
    // worker) chunks claimed from the front, 1 (the calling thread) chunks claimed from the back.
    void calculateLocalMatrix(int threadIndex);
    void calculateWorldMatrix(int threadIndex);

    // The smallest chunk a side claims: units of the local pass, records of a world level.
    static constexpr size_t kUnitChunk = 2;
    static constexpr size_t kRecordChunk = 128;

private:
    enum ParallelStage { kNone = 1, kLocalMatrix = 2, kWorldMatrix = 4 };
    // Runs one of the two calculations split between the worker (first half) and the calling thread.
    void runSplit(int stage, size_t count);
    // Claims the next chunk of the split pass from its front (the worker) or its back (the calling
    // thread); false when nothing is left.
    bool claimChunk(bool fromFront, size_t minChunk, size_t* begin, size_t* end);

    bool _useWorker;
    ParallelTask _parallelTask;
    // Set before the worker is released, read by it after.
    int _parallelStage = kNone;
    const UnitPair* _units = nullptr;
    size_t _unitCount = 0;
    const LevelRecord* _currentLevel = nullptr;
    const LevelCheck* _currentChecks = nullptr;
    size_t _currentLevelCount = 0;
    uint64_t _splits = 0;
    // Items of the split pass claimed so far: from the front in the low 32 bits, from the back in the
    // high ones (a pass of more items runs unsplit). Both threads write it, so it starts a cache line of
    // its own, the last member of the object.
    size_t _splitItems = 0;
    size_t _splitShare[2] = {0, 0};
    std::function<void()> _workerHold;
    alignas(64) std::atomic<uint64_t> _claimed{0};
};

}  // namespace renderer
}  // namespace engine
