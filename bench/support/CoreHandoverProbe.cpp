// core_handover_probe A B: how long one cache line takes to go from core A to core B and back,
// in nanoseconds (the median of 9 rounds of 20,000 round trips), printed as a whole number.
//
// scripts/bench asks it before and after each run of a program. On the virtual machines this
// project is measured on, two virtual cores are sometimes placed close together on the host
// (a round trip of 100-250 ns) and sometimes far apart (400-700 ns), and the placement changes
// between processes, seconds apart. A benchmark side that hands work from one thread to another
// pays for the distance at every hand-over, and a side that stays on one thread does not, so a
// pair of the two measures differently in the two placements.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kRoundTrips = 20000;
constexpr int kRounds = 9;

alignas(64) std::atomic<int> g_turn{0};

bool pinTo(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

bool parseCore(const char* text, int* core) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value >= CPU_SETSIZE) return false;
    *core = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 0, second = 0;
    if (argc != 3 || !parseCore(argv[1], &first) || !parseCore(argv[2], &second) || first == second) {
        std::fprintf(stderr, "usage: core_handover_probe <core> <other core>\n");
        return 2;
    }
    const int total = kRoundTrips * kRounds;
    bool answererPinned = true;
    std::thread answerer([&] {
        answererPinned = pinTo(second);
        for (int i = 0; i < total; ++i) {
            while (g_turn.load(std::memory_order_acquire) != 2 * i + 1) {
            }
            g_turn.store(2 * i + 2, std::memory_order_release);
        }
    });
    const bool askerPinned = pinTo(first);
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = round * kRoundTrips; i < (round + 1) * kRoundTrips; ++i) {
            g_turn.store(2 * i + 1, std::memory_order_release);
            while (g_turn.load(std::memory_order_acquire) != 2 * i + 2) {
            }
        }
        rounds.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                         kRoundTrips);
    }
    answerer.join();
    if (!askerPinned || !answererPinned) {
        std::fprintf(stderr, "core_handover_probe: cannot run on cores %d and %d\n", first, second);
        return 1;
    }
    std::nth_element(rounds.begin(), rounds.begin() + kRounds / 2, rounds.end());
    std::printf("%.0f\n", rounds[kRounds / 2]);
    return 0;
}
