#include "bench/support/ProcessSetup.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

cpu_set_t g_benchmarkCore;
cpu_set_t g_helperCores;
thread_local int t_onBenchmarkCore = 0;

// Pins the program's first thread and decides where the others go (see the header).
bool pinFirstThread() {
    const char* wanted = std::getenv("BENCH_PIN_THREADS");
    if (!wanted || std::strcmp(wanted, "1") != 0) return false;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) < 2) return false;
    CPU_ZERO(&g_benchmarkCore);
    g_helperCores = allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &g_benchmarkCore);
            CPU_CLR(cpu, &g_helperCores);
            break;
        }
    }
    return sched_setaffinity(0, sizeof(g_benchmarkCore), &g_benchmarkCore) == 0;
}

// The start-up; true when threads are pinned. Runs once, on the program's first thread: before
// main, or at the first thread a library's own start-up makes, whichever comes first.
bool setUp() {
    // Blocks up to 64 MiB come from the heap, and up to 512 MiB of free heap is kept.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    return pinFirstThread();
}

bool pinned() {
    static const bool done = setUp();
    return done;
}

[[maybe_unused]] const bool g_startUp = pinned();

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

namespace bench {

ThreadsOnBenchmarkCore::ThreadsOnBenchmarkCore() { ++t_onBenchmarkCore; }
ThreadsOnBenchmarkCore::~ThreadsOnBenchmarkCore() { --t_onBenchmarkCore; }

bool threadsPinned() { return pinned(); }

}  // namespace bench

#if !defined(GAMEHOST_BENCH_NO_PLACEMENT)
extern "C" {
// glibc's allocator itself: a thread's start-up record is not one of the program's allocations.
void* __libc_malloc(size_t size);
void __libc_free(void* p);
}

namespace {

// What a new thread runs first: it moves itself to its cores, then runs its own start function.
// The thread does it, not its maker after pthread_create returns: a thread that has already ended
// by then has no id left (glibc clears it), and setting the affinity of thread id 0 moves the
// caller, so the maker (often the benchmark thread) went to the helper cores for good.
struct PinnedStart {
    void* (*start)(void*);
    void* argument;
    cpu_set_t cores;
};

void* runPinned(void* record) {
    const PinnedStart start = *static_cast<PinnedStart*>(record);
    __libc_free(record);
    sched_setaffinity(0, sizeof(start.cores), &start.cores);
    return start.start(start.argument);
}

}  // namespace

// Every thread of the program is made here (the C++ runtime, V8, Mesa, curl and Asio all call it).
// Until it has moved itself, a thread runs on its maker's cores.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    static const auto create = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!create) return EAGAIN;
    if (!pinned()) return create(thread, attributes, start, argument);
    auto* record = static_cast<PinnedStart*>(__libc_malloc(sizeof(PinnedStart)));
    if (!record) return EAGAIN;
    record->start = start;
    record->argument = argument;
    record->cores = t_onBenchmarkCore > 0 ? g_benchmarkCore : g_helperCores;
    const int result = create(thread, attributes, runPinned, record);
    if (result != 0) __libc_free(record);
    return result;
}
#endif
