// The render flow's matrix passes over 10,000 nodes in 100 units of 100 slots, three levels deep (100
// roots, 900 children, 9,000 grandchildren), every local matrix asked for each frame: the passes without
// and with their worker against a plain loop doing the same compose and multiplies over the same arrays
// (for the worker: the plain loop sharing the same passes with a helper thread, woken the same way).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/renderer/MatrixPasses.h"
#include "engine/renderer/ParallelTask.h"

using namespace engine;
using namespace engine::renderer;

namespace {

constexpr uint32_t kUnits = 100;
constexpr uint32_t kSlots = 100;

struct Tree {
    std::vector<std::vector<uint16_t>> commonDirty;
    std::vector<std::vector<uint8_t>> signs;
    std::vector<std::vector<uint32_t>> dirty;
    std::vector<std::vector<float>> trs;
    std::vector<std::vector<Mat4>> local, world;
    std::vector<std::vector<uint8_t>> is3D, opacity, real;
    std::vector<CommonUnitView> commons;
    std::vector<NodeUnitView> nodes;
    std::vector<UnitPair> pairs;
    std::vector<std::vector<LevelRecord>> levels;

    Tree() {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(-1, 1);
        commonDirty.assign(kUnits, std::vector<uint16_t>{0, 1});
        signs.assign(kUnits, std::vector<uint8_t>(kSlots * 4, 0));
        dirty.assign(kUnits, std::vector<uint32_t>(kSlots, 0));
        trs.assign(kUnits, std::vector<float>(kSlots * 10, 0));
        local.assign(kUnits, std::vector<Mat4>(kSlots));
        world.assign(kUnits, std::vector<Mat4>(kSlots));
        is3D.assign(kUnits, std::vector<uint8_t>(kSlots, 0));
        opacity.assign(kUnits, std::vector<uint8_t>(kSlots, 255));
        real.assign(kUnits, std::vector<uint8_t>(kSlots, 255));
        for (uint32_t u = 0; u < kUnits; ++u) {
            for (uint32_t i = 0; i < kSlots; ++i) {
                signs[u][i * 4 + 2] = 1;
                float* t = &trs[u][i * 10];
                for (int k = 0; k < 3; ++k) t[k] = value(random) * 100;
                const float angle = value(random);
                t[5] = std::sin(angle / 2);
                t[6] = std::cos(angle / 2);
                t[7] = t[8] = t[9] = 1 + value(random) * 0.1f;
            }
        }
        for (uint32_t u = 0; u < kUnits; ++u) {
            CommonUnitView c;
            c.dirty = commonDirty[u].data();
            c.signs = signs[u].data();
            c.capacity = kSlots;
            commons.push_back(c);
            NodeUnitView v;
            v.capacity = kSlots;
            v.dirty = dirty[u].data();
            v.trs = trs[u].data();
            v.localMat = local[u].data();
            v.worldMat = world[u].data();
            v.is3D = is3D[u].data();
            v.opacity = opacity[u].data();
            nodes.push_back(v);
        }
        for (uint32_t u = 0; u < kUnits; ++u) pairs.push_back(UnitPair{&commons[u], &nodes[u]});
        // Slot 0 of each unit is a root; slots 1-9 its children; slots 10-99 their children, ten each.
        levels.resize(3);
        for (uint32_t u = 0; u < kUnits; ++u) {
            for (uint32_t i = 0; i < kSlots; ++i) {
                LevelRecord r;
                r.dirty = &dirty[u][i];
                r.local = &local[u][i];
                r.world = &world[u][i];
                r.localOpacity = &opacity[u][i];
                r.realOpacity = &real[u][i];
                const int level = i == 0 ? 0 : (i < 10 ? 1 : 2);
                if (level > 0) {
                    const uint32_t parent = level == 1 ? 0 : 1 + (i - 10) / 10;
                    r.parentDirty = &dirty[u][parent];
                    r.parentWorld = &world[u][parent];
                    r.parentRealOpacity = &real[u][parent];
                }
                levels[level].push_back(r);
            }
        }
    }

    // What scripts do when every node moved: ask for each local matrix.
    void touch() {
        for (auto& unit : dirty)
            for (uint32_t& d : unit) d = NodeFlag::LOCAL_TRANSFORM;
    }

    // Wipes the matrices the check reads, so that only a frame run after it can pass the check.
    void wipe() {
        for (uint32_t i : {0u, 1u, 15u}) local[7][i].m[0] = world[7][i].m[0] = 1e9f;
    }
    // Checks that the work happened: a grandchild's world matrix is its parents' product of local
    // matrices composed from the TRS records.
    void check(benchmark::State& state) const {
        Mat4 l0, l1, l15, w1, expected;
        composeLocalMatrix(&trs[7][0], false, &l0);
        composeLocalMatrix(&trs[7][10], false, &l1);
        composeLocalMatrix(&trs[7][150], false, &l15);
        Mat4::multiply(l0, l1, &w1);
        Mat4::multiply(w1, l15, &expected);
        for (int k = 0; k < 16; ++k) {
            if (std::fabs(expected.m[k] - world[7][15].m[k]) > 1e-3f * (1 + std::fabs(expected.m[k]))) {
                state.SkipWithError("world matrices are not their parents' products");
                return;
            }
        }
    }
};

// The plain loop's two passes over part of the arrays: local matrices of units [begin, end), world
// matrices of a level's records [begin, end).
void composeUnits(Tree& tree, uint32_t begin, uint32_t end) {
    for (uint32_t u = begin; u < end; ++u) {
        for (uint32_t i = 0; i < kSlots; ++i) {
            composeLocalMatrix(&tree.trs[u][i * 10], tree.is3D[u][i] != 0, &tree.local[u][i]);
            tree.dirty[u][i] = NodeFlag::WORLD_TRANSFORM;
        }
    }
}

void multiplyRecords(const std::vector<LevelRecord>& level, size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
        const LevelRecord& r = level[k];
        if (r.parentWorld) Mat4::multiply(*r.parentWorld, *r.local, r.world);
        else *r.world = *r.local;
        *r.dirty = NodeFlag::WORLD_TRANSFORM_CHANGED;
    }
}

// Runs `frame` ten times unmeasured, then once per iteration, then once more after wiping what the
// check reads, and checks it.
template <typename Frame>
void measureFrames(benchmark::State& state, Tree& tree, Frame frame) {
    for (int warm = 0; warm < 10; ++warm) frame();
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
    tree.wipe();
    frame();
    tree.check(state);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kUnits * kSlots);
}

// arg 0: passes on the calling thread only; 1: with their worker.
void BM_MatrixPasses(benchmark::State& state) {
    Tree tree;
    MatrixPasses passes(state.range(0) != 0);
    measureFrames(state, tree, [&] {
        tree.touch();
        passes.runLocal(tree.pairs.data(), tree.pairs.size());
        passes.runWorldLevels(tree.levels);
    });
}
BENCHMARK(BM_MatrixPasses)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same arrays: every local matrix composed, then world = parent world x local, level by level.
void BM_PlainMatrixLoop(benchmark::State& state) {
    Tree tree;
    measureFrames(state, tree, [&tree] {
        tree.touch();
        composeUnits(tree, 0, kUnits);
        for (const auto& level : tree.levels) multiplyRecords(level, 0, level.size());
    });
}
BENCHMARK(BM_PlainMatrixLoop)->Unit(benchmark::kMicrosecond);

// The plain loop sharing the passes the worker shares (the local pass, and each level of more than
// MatrixPasses::kRecordSplit records) with one helper thread of the same pool: the helper takes the
// front half, the calling thread the back half, and the calling thread waits for the helper before the
// next pass. The baseline of the passes with their worker: both sides hand the same passes over between
// the same two cores, so their ratio does not follow how close those cores are.
void BM_PlainMatrixLoopShared(benchmark::State& state) {
    Tree tree;
    const std::vector<LevelRecord>* sharedLevel = nullptr;  // null: the local pass
    ParallelTask helper;
    helper.init(1);
    helper.pushTask(0, [&](int) {
        if (sharedLevel) multiplyRecords(*sharedLevel, 0, sharedLevel->size() / 2);
        else composeUnits(tree, 0, kUnits / 2);
    });
    measureFrames(state, tree, [&] {
        tree.touch();
        sharedLevel = nullptr;
        helper.beginAllTasks();
        composeUnits(tree, kUnits / 2, kUnits);
        helper.waitAllTasks();
        for (const auto& level : tree.levels) {
            if (level.size() <= MatrixPasses::kRecordSplit) {
                multiplyRecords(level, 0, level.size());
                continue;
            }
            sharedLevel = &level;
            helper.beginAllTasks();
            multiplyRecords(level, level.size() / 2, level.size());
            helper.waitAllTasks();
        }
    });
    helper.stopAllTasks();
}
BENCHMARK(BM_PlainMatrixLoopShared)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
