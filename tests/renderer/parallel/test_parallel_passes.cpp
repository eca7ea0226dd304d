// The fork-join pool and the matrix passes it splits, on plain memory: built with ThreadSanitizer, so any
// unsynchronised access between the engine thread and the worker fails the run.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/renderer/MatrixPasses.h"
#include "engine/renderer/ParallelTask.h"

using namespace engine;
using namespace engine::renderer;

TEST(ParallelTask, CyclesRunEachTaskOnceAndStoppingRunsNothing) {
    {
        ParallelTask idle;
        idle.waitAllTasks();  // before init: returns at once
        idle.init(1);
        idle.waitAllTasks();  // no cycle begun: every flag is done
        idle.stopAllTasks();
    }
    // Many short lives: a worker that just finished a cycle must never run its tasks again when the pool
    // stops (the flags are cleared to wake it).
    for (int round = 0; round < 300; ++round) {
        std::atomic<int> runs{0};
        std::atomic<int> index{-1};
        ParallelTask task;
        task.init(1);
        task.pushTask(0, [&](int i) {
            index = i;
            ++runs;
        });
        task.pushTask(5, [&](int) { ++runs; });  // no such worker: ignored
        const int cycles = round % 3;
        for (int c = 0; c < cycles; ++c) {
            task.beginAllTasks();
            task.waitAllTasks();
        }
        task.stopAllTasks();
        ASSERT_EQ(runs.load(), cycles) << round;
        if (cycles) {
            ASSERT_EQ(index.load(), 0);
        }
    }
}

// Each side polls for a while and then sleeps on the condition variable: a cycle begun while the worker
// sleeps wakes it, and a worker finishing while the owner sleeps wakes the owner.
TEST(ParallelTask, SleepingSidesAreWoken) {
    ParallelTask task;
    std::atomic<int> runs{0};
    std::atomic<bool> waitForOwnerToSleep{false};
    task.init(1);
    task.pushTask(0, [&](int) {
        if (waitForOwnerToSleep) {
            while (!task.isOwnerSleeping()) {
            }
        }
        ++runs;
    });
    for (int round = 0; round < 3; ++round) {
        while (task.getSleepingWorkerCount() != 1) {
        }
        task.beginAllTasks();
        task.waitAllTasks();
        ASSERT_EQ(runs.load(), 2 * round + 1);
        waitForOwnerToSleep = true;
        task.beginAllTasks();
        task.waitAllTasks();
        ASSERT_EQ(runs.load(), 2 * round + 2);
        waitForOwnerToSleep = false;
    }
    task.stopAllTasks();
}

namespace {

// Units of node arrays in plain memory.
struct Units {
    std::vector<std::vector<uint16_t>> commonDirty;
    std::vector<std::vector<uint8_t>> signs;
    std::vector<std::vector<uint32_t>> dirty;
    std::vector<std::vector<float>> trs;
    std::vector<std::vector<Mat4>> local, world;
    std::vector<std::vector<uint8_t>> is3D;
    std::vector<CommonUnitView> commons;
    std::vector<NodeUnitView> nodes;
    std::vector<UnitPair> pairs;

    Units(size_t count, uint32_t slots, uint32_t seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> value(-2, 2);
        commonDirty.assign(count, std::vector<uint16_t>{0, 1});
        signs.assign(count, std::vector<uint8_t>(slots * 4, 0));
        dirty.assign(count, std::vector<uint32_t>(slots, NodeFlag::LOCAL_TRANSFORM | NodeFlag::WORLD_TRANSFORM_CHANGED));
        trs.assign(count, std::vector<float>(slots * 10, 0));
        local.assign(count, std::vector<Mat4>(slots));
        world.assign(count, std::vector<Mat4>(slots));
        is3D.assign(count, std::vector<uint8_t>(slots, 0));
        for (size_t u = 0; u < count; ++u) {
            for (uint32_t i = 0; i < slots; ++i) {
                signs[u][i * 4 + 2] = (i % 7) != 3;  // some slots not in use
                float* t = &trs[u][i * 10];
                for (int k = 0; k < 10; ++k) t[k] = value(random);
                const float n = std::sqrt(t[3] * t[3] + t[4] * t[4] + t[5] * t[5] + t[6] * t[6]);
                for (int k = 3; k < 7; ++k) t[k] /= n;
                is3D[u][i] = i % 2;
            }
        }
        commonDirty[count / 2][1] = 0;  // a unit not in use is skipped whatever its nodes say
        for (size_t u = 0; u < count; ++u) {
            CommonUnitView c;
            c.dirty = commonDirty[u].data();
            c.signs = signs[u].data();
            c.capacity = slots;
            commons.push_back(c);
            NodeUnitView v;
            v.capacity = slots;
            v.dirty = dirty[u].data();
            v.trs = trs[u].data();
            v.localMat = local[u].data();
            v.worldMat = world[u].data();
            v.is3D = is3D[u].data();
            nodes.push_back(v);
        }
        for (size_t u = 0; u < count; ++u) pairs.push_back(UnitPair{&commons[u], &nodes[u]});
    }
};

// Records of `count` children of one parent, in plain memory.
struct Level {
    uint32_t parentDirty = NodeFlag::WORLD_TRANSFORM_CHANGED;
    Mat4 parentWorld;
    uint8_t parentOpacity = 200;
    std::vector<uint32_t> dirty;
    std::vector<Mat4> local, world;
    std::vector<uint8_t> opacity, real;
    std::vector<LevelRecord> records;

    explicit Level(size_t count) : dirty(count), local(count), world(count), opacity(count), real(count) {
        parentWorld.translate(1, 2, 3);
        for (size_t i = 0; i < count; ++i) {
            dirty[i] = i % 2 ? NodeFlag::OPACITY : 0;
            local[i].translate(static_cast<float>(i), 0, 0);
            opacity[i] = static_cast<uint8_t>(i);
        }
        for (size_t i = 0; i < count; ++i) {
            LevelRecord r;
            r.dirty = &dirty[i];
            r.parentDirty = &parentDirty;
            r.parentWorld = &parentWorld;
            r.parentRealOpacity = &parentOpacity;
            r.local = &local[i];
            r.world = &world[i];
            r.localOpacity = &opacity[i];
            r.realOpacity = &real[i];
            records.push_back(r);
        }
    }
};

}  // namespace

// Split passes give exactly what the engine thread alone gives: more than 4 units split the local pass,
// more than 499 records split a world level.
TEST(MatrixPasses, SplitPassesEqualSerialOnesAtTheThresholds) {
    MatrixPasses parallel(true);
    MatrixPasses serial(false);
    for (size_t unitCount : {4u, 5u, 9u}) {
        SCOPED_TRACE(unitCount);
        Units a(unitCount, 40, 7), b(unitCount, 40, 7);
        const uint64_t before = parallel.getSplitCount();
        parallel.runLocal(a.pairs.data(), a.pairs.size());
        serial.runLocal(b.pairs.data(), b.pairs.size());
        EXPECT_EQ(parallel.getSplitCount() - before, unitCount > 4 ? 1u : 0u);
        for (size_t u = 0; u < unitCount; ++u) {
            ASSERT_EQ(0, memcmp(a.local[u].data(), b.local[u].data(), a.local[u].size() * sizeof(Mat4)));
            ASSERT_EQ(a.dirty[u], b.dirty[u]);
        }
        // The unit not in use kept its request bits; in-use slots of the others asked for world matrices.
        EXPECT_EQ(a.dirty[unitCount / 2][0], NodeFlag::LOCAL_TRANSFORM | NodeFlag::WORLD_TRANSFORM_CHANGED);
        EXPECT_EQ(a.dirty[0][0], NodeFlag::WORLD_TRANSFORM);
        EXPECT_EQ(a.dirty[0][3], NodeFlag::LOCAL_TRANSFORM | NodeFlag::WORLD_TRANSFORM_CHANGED);  // not in use
    }
    for (size_t count : {499u, 500u, 1201u}) {
        SCOPED_TRACE(count);
        Level a(count), b(count);
        const uint64_t before = parallel.getSplitCount();
        parallel.runWorld(a.records.data(), a.records.size());
        serial.runWorld(b.records.data(), b.records.size());
        EXPECT_EQ(parallel.getSplitCount() - before, count > 499 ? 1u : 0u);
        ASSERT_EQ(0, memcmp(a.world.data(), b.world.data(), count * sizeof(Mat4)));
        ASSERT_EQ(a.real, b.real);
        ASSERT_EQ(a.dirty, b.dirty);
        // Rebuilt because the parent's changed, with or without a request bit of their own.
        EXPECT_FLOAT_EQ(a.world[count - 1].m[12], 1 + static_cast<float>(count - 1));
        EXPECT_EQ(a.real[3], static_cast<uint8_t>(200.0f * 3 / 255.0f));
    }
}

// The worker does not hold a split pass up: the calling thread takes chunks from the pass's back while
// the worker is late, and a worker that comes after everything is claimed does nothing. Whatever the
// share, the result is the serial pass's.
TEST(MatrixPasses, ALateWorkerLeavesItsShareToTheCallingThread) {
    MatrixPasses parallel(true);
    MatrixPasses serial(false);
    std::atomic<bool> sawAllClaimed{false};
    // The worker waits until the calling thread has claimed every item (or a generous deadline passes).
    parallel.setWorkerHold([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!parallel.isSplitClaimed() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        sawAllClaimed = parallel.isSplitClaimed();
    });
    Units a(9, 40, 7), b(9, 40, 7);
    parallel.runLocal(a.pairs.data(), a.pairs.size());
    serial.runLocal(b.pairs.data(), b.pairs.size());
    EXPECT_TRUE(sawAllClaimed.load());
    EXPECT_EQ(parallel.getSplitShare(0), 0u);
    EXPECT_EQ(parallel.getSplitShare(1), 9u);
    for (size_t u = 0; u < a.local.size(); ++u) {
        ASSERT_EQ(0, memcmp(a.local[u].data(), b.local[u].data(), a.local[u].size() * sizeof(Mat4)));
        ASSERT_EQ(a.dirty[u], b.dirty[u]);
    }
    for (size_t count : {500u, 1201u}) {
        SCOPED_TRACE(count);
        sawAllClaimed = false;
        Level c(count), d(count);
        parallel.runWorld(c.records.data(), c.records.size());
        serial.runWorld(d.records.data(), d.records.size());
        EXPECT_TRUE(sawAllClaimed.load());
        EXPECT_EQ(parallel.getSplitShare(0), 0u);
        EXPECT_EQ(parallel.getSplitShare(1), count);
        ASSERT_EQ(0, memcmp(c.world.data(), d.world.data(), count * sizeof(Mat4)));
        ASSERT_EQ(c.real, d.real);
        ASSERT_EQ(c.dirty, d.dirty);
    }
    // Both sides claiming: every item handled once, by one side or the other.
    parallel.setWorkerHold(nullptr);
    for (int round = 0; round < 200; ++round) {
        Level c(1201), d(1201);
        parallel.runWorld(c.records.data(), c.records.size());
        serial.runWorld(d.records.data(), d.records.size());
        ASSERT_EQ(parallel.getSplitShare(0) + parallel.getSplitShare(1), 1201u);
        ASSERT_EQ(0, memcmp(c.world.data(), d.world.data(), 1201 * sizeof(Mat4)));
        ASSERT_EQ(c.dirty, d.dirty);
    }
}

// The world pass with each record's check beside it reads a record only when the check asks for work;
// every combination of the node's own request bits and its parent's changed bits gives what the pass
// without checks gives, split or not.
TEST(MatrixPasses, ChecksSkipOnlyRecordsThatChangeNothing) {
    const uint32_t own[] = {0, NodeFlag::WORLD_TRANSFORM, NodeFlag::OPACITY, NodeFlag::LOCAL_TRANSFORM | NodeFlag::RENDER,
                            NodeFlag::WORLD_TRANSFORM | NodeFlag::OPACITY};
    const uint32_t fromParent[] = {0, NodeFlag::WORLD_TRANSFORM_CHANGED, NodeFlag::OPACITY_CHANGED,
                                   NodeFlag::WORLD_TRANSFORM_CHANGED | NodeFlag::OPACITY_CHANGED, NodeFlag::RENDER};
    for (size_t count : {6u, 600u}) {
        for (uint32_t parentFlags : fromParent) {
            for (bool withParent : {true, false}) {
                SCOPED_TRACE(testing::Message() << count << " records, parent " << parentFlags << (withParent ? "" : " (none)"));
                Level a(count), b(count);
                a.parentDirty = b.parentDirty = parentFlags;
                std::vector<LevelCheck> checks;
                for (size_t i = 0; i < count; ++i) {
                    a.dirty[i] = b.dirty[i] = own[i % 5];
                    if (!withParent) a.records[i].parentDirty = b.records[i].parentDirty = nullptr;
                    checks.push_back(LevelCheck{a.records[i].dirty, a.records[i].parentDirty});
                }
                MatrixPasses checked(true), whole(false);
                checked.runWorld(a.records.data(), checks.data(), count);
                whole.runWorld(b.records.data(), count);
                ASSERT_EQ(0, memcmp(a.world.data(), b.world.data(), count * sizeof(Mat4)));
                ASSERT_EQ(a.real, b.real);
                ASSERT_EQ(a.dirty, b.dirty);
            }
        }
    }
}

// In a steady frame (no request bits, no changed bits) neither pass writes a node's words: here they lie
// in a read-only page, so a write ends the test. Both passes split between the two threads.
TEST(MatrixPasses, SteadyPassesWriteNoWord) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* words = static_cast<uint32_t*>(mapped);
    constexpr size_t kUnits = 6, kSlots = 100;
    for (size_t i = 0; i < kUnits * kSlots; ++i) words[i] = NodeFlag::RENDER | NodeFlag::ASSEMBLER_IS_SPRITE;
    Units units(kUnits, kSlots, 3);
    for (size_t u = 0; u < kUnits; ++u) units.nodes[u].dirty = words + u * kSlots;
    Level level(kUnits * kSlots);
    level.parentDirty = NodeFlag::RENDER;
    std::vector<LevelCheck> checks;
    for (size_t i = 0; i < level.records.size(); ++i) {
        level.records[i].dirty = words + i;
        checks.push_back(LevelCheck{words + i, &level.parentDirty});
    }
    ASSERT_EQ(0, mprotect(mapped, page, PROT_READ));
    MatrixPasses passes(true);
    passes.runLocal(units.pairs.data(), units.pairs.size());
    passes.runWorld(level.records.data(), checks.data(), level.records.size());
    passes.runWorld(level.records.data(), level.records.size());
    EXPECT_EQ(passes.getSplitCount(), 3u);
    munmap(mapped, page);
}
