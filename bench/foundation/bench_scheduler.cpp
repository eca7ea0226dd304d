// Scheduler::update cost with many timers and with a long queue of posted functions, and the
// number of heap allocations an update makes once the scheduler has reached its steady state.

#include "engine/foundation/Scheduler.h"

#include <benchmark/benchmark.h>

#include "bench/support/AllocationCounter.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr float kFrame = 1.0f / 60.0f;

using bench::allocations;

// 1,000 timers (interval 0, firing every update) spread over 100 targets.
void BM_UpdateTimers(benchmark::State& state) {
    const int timers = static_cast<int>(state.range(0));
    const int perTarget = 10;
    engine::Scheduler scheduler;
    std::vector<int> targets(static_cast<size_t>(timers / perTarget));
    int64_t fired = 0;
    for (int i = 0; i < timers; ++i) {
        scheduler.schedule([&fired](float) { ++fired; }, &targets[static_cast<size_t>(i / perTarget)], 0.0f,
                           false, "timer" + std::to_string(i % perTarget));
    }
    for (int i = 0; i < 3; ++i) scheduler.update(kFrame);  // arm and reach steady state

    const uint64_t before = allocations();
    for (auto _ : state) scheduler.update(kFrame);
    const uint64_t made = allocations() - before;

    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * timers);
    state.counters["allocs_per_update"] =
        benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_UpdateTimers)->Arg(1000);

// Posts `count` small functions (outside the timing), then measures the update that runs them.
template <class Drain>
void runQueueBenchmark(benchmark::State& state, Drain&& drainOnce,
                       const std::function<void(const std::function<void()>&)>& post) {
    const int count = static_cast<int>(state.range(0));
    int64_t sink = 0;
    auto fill = [&] {
        for (int i = 0; i < count; ++i) post([&sink, i] { sink += i; });
    };
    for (int i = 0; i < 3; ++i) {  // reach steady state
        fill();
        drainOnce();
    }
    uint64_t updateAllocs = 0;
    uint64_t postAllocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t beforePost = allocations();
        fill();
        postAllocs += allocations() - beforePost;
        state.ResumeTiming();
        const uint64_t beforeUpdate = allocations();
        drainOnce();
        updateAllocs += allocations() - beforeUpdate;
    }
    benchmark::DoNotOptimize(sink);
    const auto iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["allocs_per_update"] = benchmark::Counter(static_cast<double>(updateAllocs) / iterations);
    state.counters["allocs_per_post_round"] = benchmark::Counter(static_cast<double>(postAllocs) / iterations);
}

void BM_UpdateQueuedFunctions(benchmark::State& state) {
    engine::Scheduler scheduler;
    runQueueBenchmark(
        state, [&] { scheduler.update(kFrame); },
        [&](const std::function<void()>& f) { scheduler.performFunctionInEngineThread(f); });
}
BENCHMARK(BM_UpdateQueuedFunctions)->Arg(10000);

// Baseline: the same queue drained by copying it out under the lock and clearing it, instead of
// swapping storage.
void BM_CopyDrainBaseline(benchmark::State& state) {
    std::mutex mutex;
    std::vector<std::function<void()>> queue;
    queue.reserve(30);
    auto drain = [&] {
        if (queue.empty()) return;
        std::vector<std::function<void()>> local;
        {
            std::lock_guard<std::mutex> lock(mutex);
            local = queue;
            queue.clear();
        }
        for (auto& f : local) f();
    };
    runQueueBenchmark(state, drain, [&](const std::function<void()>& f) {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(f);
    });
}
BENCHMARK(BM_CopyDrainBaseline)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
