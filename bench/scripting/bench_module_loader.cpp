// Loading 200 small modules through requireModule: the first load of each (read once,
// evaluated once) and the cached loads after it (no read, no evaluation). File reads
// are counted through a file layer that counts whole-file reads.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_module_loader.h"
#include "engine/storage/FileUtilsApple.h"
#include "os/files/PlatformFiles.h"

namespace {

constexpr int kModules = 200;

// Counts each whole-file read, as text or as bytes, in `reads` and then hands the read to the base
// class; the benchmarks zero or sample this counter around the loads they time.
class CountingFileUtils : public engine::FileUtilsApple {
public:
    std::string getStringFromFile(const std::string& filename) override {
        ++reads;
        return FileUtilsApple::getStringFromFile(filename);
    }
    engine::Data getDataFromFile(const std::string& filename) override {
        ++reads;
        return FileUtilsApple::getDataFromFile(filename);
    }
    int64_t reads = 0;
};

CountingFileUtils* g_files = nullptr;
std::string g_root;

// Runs only once per process, since g_files is set on the first call: it writes 200 modules whose
// exports carry id = i, then installs the counting delegate before the engine starts.
void setUp() {
    if (g_files) return;
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern has to be a writable array
    // rather than a string literal.
    char pattern[] = "/tmp/gamehost_bench_modules_XXXXXX";
    g_root = std::string(mkdtemp(pattern)) + "/";
    ::mkdir((g_root + "mods").c_str(), 0755);
    for (int i = 0; i < kModules; ++i) {
        std::ofstream out(g_root + "mods/m" + std::to_string(i) + ".js");
        out << "var base = " << i << ";\n"
            << "function scale(x) { return x * base; }\n"
            << "module.exports = { id: base, scale: scale, name: 'module " << i << "' };\n";
    }
    // With the bundle path at the temporary root, relative names such as "mods/m3" resolve under
    // it.
    os::setMainBundlePath(g_root);
    g_files = new CountingFileUtils();
    engine::FileUtils::setDelegate(g_files);
    // The delegate's virtual init is not run by setDelegate: seed the search paths.
    g_files->setSearchPaths({});
    g_files->setSearchResolutionsOrder({""});

    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    jsb_init_file_operation_delegate();
    engine->addRegisterCallback(jsb_register_global_variables);
    engine->start();
}

// The loop bound of 200 has to match kModules; the expression's value is the sum of ids 0..199,
// which is 19900.
const char kLoadAll[] =
    "var sum = 0; for (var i = 0; i < 200; ++i) sum += requireModule('mods/m' + i).id; sum;";

void BM_RequireModule_FirstLoad(benchmark::State& state) {
    setUp();
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    int64_t reads = 0;
    for (auto _ : state) {
        // The cache clear and the counter reset run untimed, so each timed iteration loads all 200
        // modules fresh.
        state.PauseTiming();
        jsb_clear_module_cache();
        g_files->reads = 0;
        state.ResumeTiming();
        se::Value sum;
        engine->evalString(kLoadAll, -1, &sum);
        benchmark::DoNotOptimize(sum);
        // Reads add up across iterations: for example, 400 reads over 2 iterations gives
        // reads_per_module = 400 / (2 × 200) = 1.0.
        reads += g_files->reads;
    }
    state.counters["reads_per_module"] =
        static_cast<double>(reads) / (static_cast<double>(state.iterations()) * kModules);
    state.SetItemsProcessed(state.iterations() * kModules);
}
BENCHMARK(BM_RequireModule_FirstLoad)->Unit(benchmark::kMicrosecond);

void BM_RequireModule_Cached(benchmark::State& state) {
    setUp();
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // One untimed load fills the cache, and the counter is reset after it, so the counter sees
    // only the reads made by the timed cached loads.
    jsb_clear_module_cache();
    engine->evalString(kLoadAll);
    g_files->reads = 0;
    for (auto _ : state) {
        se::Value sum;
        engine->evalString(kLoadAll, -1, &sum);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["reads_per_module"] =
        static_cast<double>(g_files->reads) / (static_cast<double>(state.iterations()) * kModules);
    state.SetItemsProcessed(state.iterations() * kModules);
}
BENCHMARK(BM_RequireModule_Cached)->Unit(benchmark::kMicrosecond);

// What reading every module file again would add to each cached load: the 200 reads
// alone, through the same file-access delegate.
void BM_ReadModuleFilesOnly(benchmark::State& state) {
    setUp();
    const auto& delegate = se::ScriptEngine::getInstance()->getFileAccessDelegate();
    std::string names[kModules];
    for (int i = 0; i < kModules; ++i) names[i] = "mods/m" + std::to_string(i) + ".js";
    for (auto _ : state) {
        // These reads go straight to the delegate with the .js suffix written out, so no module
        // resolution is involved.
        for (const std::string& name : names) benchmark::DoNotOptimize(delegate.onGetStringFromFile(name));
    }
    state.SetItemsProcessed(state.iterations() * kModules);
}
BENCHMARK(BM_ReadModuleFilesOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    se::ScriptEngine::getInstance()->cleanup();
    // g_root stays empty when no benchmark called setUp. FTW_DEPTH visits a directory's files
    // before the directory itself, so each directory is already empty when it is removed, and
    // FTW_PHYS keeps the walk from following links.
    if (!g_root.empty())
        nftw(g_root.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
             FTW_DEPTH | FTW_PHYS);
    return 0;
}
