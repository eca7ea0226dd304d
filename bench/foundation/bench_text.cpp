// UTF-8 to UTF-32 conversion and string formatting throughput. The conversion is measured
// next to glibc's iconv and a plain byte-widening loop (the lower bound for ASCII); the
// formatting next to snprintf into a ready buffer that is then copied into a string, and
// next to one fixed 100 KiB heap buffer per call.

#include "engine/foundation/StringUtils.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum TextKind { kAscii = 0, kChinese = 1, kMixed = 2 };

// About 64 KiB of text of one kind.
std::string makeText(int kind) {
    const char* ascii = "function update(dt) { this.node.x += this.speed * dt; return true; }\n";
    const char* chinese = "\xE6\x89\x93\xE7\x89\x8C\xE6\xB8\xB8\xE6\x88\x8F\xE5\xBC\x80\xE5\xA7\x8B\xE4\xBA\x86";
    const char* mixed = "Player \xE7\x8E\xA9\xE5\xAE\xB6 wins \xF0\x9F\x8E\x89 score: 1200 \xE5\x88\x86\n";
    const char* piece = kind == kAscii ? ascii : kind == kChinese ? chinese : mixed;
    std::string s;
    while (s.size() < 64 * 1024) s += piece;
    return s;
}

const char* kindName(int kind) { return kind == kAscii ? "ascii" : kind == kChinese ? "chinese" : "mixed"; }

void BM_UTF8ToUTF32(benchmark::State& state) {
    std::string text = makeText(static_cast<int>(state.range(0)));
    std::u32string out;
    for (auto _ : state) {
        bool ok = engine::StringUtils::UTF8ToUTF32(text, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_UTF8ToUTF32)->Arg(kAscii)->Arg(kChinese)->Arg(kMixed);

void BM_Iconv(benchmark::State& state) {
    std::string text = makeText(static_cast<int>(state.range(0)));
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    for (auto _ : state) {
        std::u32string out(text.size(), U'\0');
        char* in = &text[0];
        size_t inLeft = text.size();
        char* dst = reinterpret_cast<char*>(&out[0]);
        size_t dstLeft = out.size() * sizeof(char32_t);
        size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.resize(out.size() - dstLeft / sizeof(char32_t));
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetLabel(kindName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Iconv)->Arg(kAscii)->Arg(kChinese)->Arg(kMixed);

// Widening every byte, with no decoding at all: what ASCII input costs at best.
void BM_WidenBytes(benchmark::State& state) {
    std::string text = makeText(kAscii);
    for (auto _ : state) {
        std::u32string out(text.size(), U'\0');
        for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WidenBytes);

// A native-to-script call line with a payload of state.range(0) characters.
void BM_Format(benchmark::State& state) {
    std::string payload(static_cast<size_t>(state.range(0)), 'p');
    for (auto _ : state) {
        std::string s = engine::StringUtils::format("window.onNativeEvent(\"%s\", '%s', %d);", "loginResult",
                                                    payload.c_str(), 42);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Format)->Arg(16)->Arg(256)->Arg(4096)->Arg(200000);

void BM_SnprintfIntoStackBuffer(benchmark::State& state) {
    std::string payload(static_cast<size_t>(state.range(0)), 'p');
    std::vector<char> buffer(static_cast<size_t>(state.range(0)) + 256);
    for (auto _ : state) {
        int n = snprintf(buffer.data(), buffer.size(), "window.onNativeEvent(\"%s\", '%s', %d);", "loginResult",
                         payload.c_str(), 42);
        std::string s(buffer.data(), static_cast<size_t>(n));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnprintfIntoStackBuffer)->Arg(16)->Arg(256)->Arg(4096)->Arg(200000);

// One fixed 100 KiB heap buffer per call (output cut at 102,399 characters): the cost of
// sizing every call for the largest output.
void BM_FixedHeapBuffer(benchmark::State& state) {
    std::string payload(static_cast<size_t>(state.range(0)), 'p');
    for (auto _ : state) {
        const size_t size = 102400;
        char* buffer = static_cast<char*>(malloc(size));
        int n = snprintf(buffer, size, "window.onNativeEvent(\"%s\", '%s', %d);", "loginResult", payload.c_str(), 42);
        std::string s(buffer, std::min(static_cast<size_t>(n), size - 1));
        free(buffer);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FixedHeapBuffer)->Arg(16)->Arg(256)->Arg(4096)->Arg(200000);

}  // namespace

BENCHMARK_MAIN();
