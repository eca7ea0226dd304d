#pragma once

// What every benchmark program does at start-up, before its first benchmark, so that the two sides
// of a pair run under the same conditions in every repetition and every run.
//
// Freed memory stays with the C library's allocator: large blocks come from its heap rather than
// from mappings of their own, and the heap is never trimmed. With glibc's defaults, a block freed
// at the end of a frame (llvmpipe frees megabytes of scene memory at every glFinish, a body or a
// decoded image is freed when done) goes back to the system and returns page fault by page fault,
// each page zero-filled first; and whether it does depends on the sizes freed before, which differ
// with the order the repetitions ran in. Passes were seen up to 30 times slower at random.
//
// Threads are placed when scripts/bench asks (BENCH_PIN_THREADS=1 in the environment; it starts
// each program on a set of cores): the program's first thread, which runs every benchmark, is
// pinned to the first core of that set, and each thread made afterwards (a library's helper, a
// test server's thread) to the other cores of the set. So a thread of the same role runs on the
// same core in every repetition and every run, and the benchmark thread never shares its core with
// a helper. A thread that does measured work the benchmark thread waits for, and whose counterpart
// on the other side of the pair is the benchmark thread itself (a client's transfer worker against
// a library called on the benchmark thread), is made under a ThreadsOnBenchmarkCore: both sides
// then do that work on the same core, and the peer on the other core. Without the variable, or
// with a single core, nothing is pinned.

namespace bench {

// While one lives, threads made by the calling thread are pinned to the benchmark thread's core.
class ThreadsOnBenchmarkCore {
public:
    ThreadsOnBenchmarkCore();
    ~ThreadsOnBenchmarkCore();
    ThreadsOnBenchmarkCore(const ThreadsOnBenchmarkCore&) = delete;
    ThreadsOnBenchmarkCore& operator=(const ThreadsOnBenchmarkCore&) = delete;
};

// Whether this program pins its threads (see above).
bool threadsPinned();

}  // namespace bench
