// Glyphs for label atlases: every character DejaVu Sans maps, rendered at 24 pixels and placed into an
// atlas (renderGlyph + placeGlyph), against FreeType loading and rendering the same characters with
// the same flags. Also a distance-field glyph against a plain one. The atlases are made outside the
// timed part; a run that places fewer glyphs than it should fails.
#include <benchmark/benchmark.h>


#include <memory>
#include <vector>

#include "engine/text/FontAtlas.h"
#include "engine/text/FontFreeType.h"
#include "os/egl/EglContext.h"

namespace {

struct Fixture {
    std::unique_ptr<engine::os::EglContext> context;
    std::unique_ptr<engine::FontFreeType> font;
    std::vector<uint32_t> characters;  // every character the face maps
    std::vector<uint32_t> printable;   // U+0021 to U+007E
};

Fixture& fixture() {
    static Fixture f = [] {
        // Freed pages stay with the allocator (bench/support/ProcessSetup.h), so that each fresh atlas
        // reuses the memory of the one before instead of faulting new pages in (a megabyte costs over
        // 10 ms on this kind of virtual machine, more than the glyphs placed on it).
        Fixture made;
        made.context = engine::os::EglContext::create(16, 16);
        made.font = std::make_unique<engine::FontFreeType>(BENCH_TEXT_FONT, 24);
        if (!made.font->loadFace()) return made;
        FT_Face face = made.font->getFace();
        FT_UInt index = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
            made.characters.push_back(static_cast<uint32_t>(c));
        for (uint32_t c = 0x21; c < 0x7f; ++c) made.printable.push_back(c);
        return made;
    }();
    return f;
}

bool ready(benchmark::State& state) {
    if (fixture().context && !fixture().characters.empty()) return true;
    state.SkipWithError("no GL context or no font");
    return false;
}

// FreeType alone: load and render each character.
void BM_FreeTypeLoadAndRender(benchmark::State& state) {
    if (!ready(state)) return;
    FT_Face face = fixture().font->getFace();
    const std::vector<uint32_t>& chars = fixture().characters;
    for (auto _ : state) {
        size_t rendered = 0;
        for (uint32_t c : chars) {
            if (FT_Load_Char(face, c, engine::FontFreeType::kLoadFlags) == 0) {
                benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
                ++rendered;
            }
        }
        if (rendered != chars.size()) state.SkipWithError("FreeType refused a character");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * chars.size()));
}

// The atlas path: renderGlyph and placeGlyph for each character, into a fresh atlas each time.
void BM_RenderAndPlace(benchmark::State& state) {
    if (!ready(state)) return;
    engine::FontFreeType& font = *fixture().font;
    const std::vector<uint32_t>& chars = fixture().characters;
    for (auto _ : state) {
        state.PauseTiming();
        auto atlas = std::make_unique<engine::FontAtlas>(1, 1024, 1024, false);
        atlas->init();
        state.ResumeTiming();
        size_t placed = 0;
        for (uint32_t c : chars) {
            std::shared_ptr<engine::GlyphBitmap> glyph = font.renderGlyph(c, false);
            if (glyph && atlas->placeGlyph(c, *glyph)) ++placed;
        }
        if (placed != chars.size()) state.SkipWithError("a glyph was not placed");
        state.PauseTiming();
        atlas.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * chars.size()));
}

// One glyph's bitmap, plain or as a distance field, for the printable ASCII characters.
//
// The two sides are of different kinds, so their ratio holds only between runs on a quiet machine
// (60x in every run). A plain glyph is small work (about 2 us: FreeType loading and rasterising the
// outline, the bitmap copied out), branchy code whose speed depends on the core's whole width and
// on its caches; a distance field adds about 110 us of arithmetic on one glyph-sized buffer, one
// long chain of square roots and divisions that waits on their latency. Work that shares the core
// or the caches (other programs on a busy machine) slows the plain glyph by up to 1.9 times and the
// distance field by 1.3: the ratio fell to 45-58x while builds ran.
void renderPrintable(benchmark::State& state, bool sdf) {
    if (!ready(state)) return;
    engine::FontFreeType& font = *fixture().font;
    const std::vector<uint32_t>& chars = fixture().printable;
    for (auto _ : state) {
        for (uint32_t c : chars) {
            std::shared_ptr<engine::GlyphBitmap> glyph = font.renderGlyph(c, sdf);
            if (!glyph) state.SkipWithError("no glyph");
            benchmark::DoNotOptimize(glyph->data.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * chars.size()));
}
void BM_RenderGlyphPlain(benchmark::State& state) { renderPrintable(state, false); }
void BM_RenderGlyphDistanceField(benchmark::State& state) { renderPrintable(state, true); }

}  // namespace

BENCHMARK(BM_FreeTypeLoadAndRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAndPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderGlyphPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderGlyphDistanceField)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
