// Label layout of a 10,000-character label wrapped and clamped at 300 pixels, its glyphs already in
// the atlas, against FreeType's kerning pass over the same text (each character's glyph index and its
// kerning with the one before), which the layout includes. Both report time per character.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/foundation/StringUtils.h"
#include "engine/text/FontFreeType.h"
#include "engine/text/LabelLayout.h"
#include "engine/text/LabelLayoutInfo.h"
#include "engine/text/TTFLabelAtlasCache.h"
#include "os/egl/EglContext.h"

namespace {

// The label's length, and also the divisor of both per-character counters below.
constexpr size_t kCharacters = 10000;

// Words of a chat line repeated to 10,000 characters, with a line feed now and then.
std::string labelText() {
    const std::string words =
        "Player AV joined the table. Wait, who raised? Fold, check, call: 1,250 chips to Tanya! ";
    std::string text;
    while (text.size() < kCharacters) {
        text += words;
        // A line feed is added only when the running length is a multiple of 7. The phrase is 87
        // characters, and 87 mod 7 is 3, so the first line feed comes after seven copies, at 609
        // characters.
        if (text.size() % 7 == 0) text += '\n';
    }
    // Cuts the last copy mid-phrase so the label is exactly 10,000 bytes. The text is all ASCII,
    // so text32 also holds exactly kCharacters code points.
    text.resize(kCharacters);
    return text;
}

struct Fixture {
    std::unique_ptr<engine::os::EglContext> context;
    engine::LabelLayoutInfo info;
    std::unique_ptr<engine::LabelLayout> layout;
    std::u32string text32;
    bool ok = false;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture made;
        made.context = engine::os::EglContext::create(16, 16);
        if (!made.context) return made;
        made.info.overflow = engine::LabelLayoutInfo::kClamp;
        made.info.wrap = true;
        made.info.width = 300;
        made.info.height = 100000;  // tall enough that every line stays
        made.info.lineHeight = 28;
        made.layout = std::make_unique<engine::LabelLayout>();
        const std::string text = labelText();
        // ok needs both the layout's init and the UTF-32 conversion, because the kerning pass
        // walks text32 while the relayout uses the layout.
        made.ok = made.layout->init(BENCH_TEXT_FONT, text, &made.info, 24, 0) &&
                  engine::StringUtils::UTF8ToUTF32(text, made.text32);
        return made;
    }();
    return f;
}

void BM_Relayout(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no GL context or no font");
        return;
    }
    f.layout->relayout();  // every glyph placed before timing
    for (auto _ : state) {
        f.layout->relayout();
        benchmark::DoNotOptimize(f.layout->getLines().data());
    }
    size_t quads = 0;
    for (const engine::LabelLine& line : f.layout->getLines()) quads += line.quads.size();
    // Checked once, after timing. The run needs at least 100 lines and quads for three quarters of
    // the characters (7,500). The margin below 10,000 allows for characters, such as spaces and
    // line feeds, that may produce no quad.
    if (f.layout->getLines().size() < 100 || quads < kCharacters * 3 / 4) state.SkipWithError("text not laid out");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCharacters));
    // Iteration-invariant rate times kInvert gives seconds / (iterations × 10,000 × 1e-9), which
    // is nanoseconds per character. For example, 2 ms per iteration gives 2e-3 / 1e-5 = 200 ns.
    state.counters["ns_per_char"] = benchmark::Counter(static_cast<double>(kCharacters) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_FreeTypeKerningPass(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no GL context or no font");
        return;
    }
    // Takes the face from the layout's own atlas font, so both sides query the same loaded face.
    FT_Face face = f.layout->getAtlas()->getFont()->getFace();
    for (auto _ : state) {
        long total = 0;
        FT_UInt previous = 0;
        for (char32_t c : f.text32) {
            const FT_UInt index = FT_Get_Char_Index(face, c);
            FT_Vector delta;
            // An unmapped character has index 0, and previous then becomes 0. So no kerning is
            // asked for across it or for the first character.
            if (previous && index && FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta) == 0)
                total += delta.x;
            previous = index;
        }
        benchmark::DoNotOptimize(total);
        // A zero total means no pair had kerning, which would leave this side doing less work than
        // the layout; the run then fails.
        if (total == 0) state.SkipWithError("no kerning found");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCharacters));
    state.counters["ns_per_char"] = benchmark::Counter(static_cast<double>(kCharacters) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Relayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeKerningPass)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
