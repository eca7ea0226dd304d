// Atlas text: pages, regions, their optional lines, texture loading and unloading, texture
// coordinates from the declared page size, and bad text.

#include <gtest/gtest.h>

#include <string>

#include "tests/skeletal/spine-runtime/TestSupport.h"

using namespace spine;

namespace {

// The text goes in with its length, so the zero byte in one of the bad-text cases reaches the
// parser instead of ending the string early. The directory "dir" is put in front of every page
// name to form its texture path, as in "dir/fixture.png".
std::unique_ptr<Atlas> atlasFromText(const std::string& text, TextureLoader* loader) {
    return std::make_unique<Atlas>(text.data(), static_cast<int>(text.size()), "dir", loader);
}

TEST(SpineAtlasTest, PagesRegionsAndTheirOptionalLines) {
    spinetest::RecordingTextureLoader loader;
    {
        // The atlas lives only in this block, so it is destroyed, and must hand back both
        // textures, before the last check.
        auto atlas = atlasFromText(spinetest::readText(spinetest::dataPath("fixtures/fixture.atlas")), &loader);
        ASSERT_TRUE(atlas->getError().isEmpty()) << atlas->getError().buffer();
        ASSERT_EQ(atlas->getPages().size(), 2u);
        AtlasPage* first = atlas->getPages()[0];
        EXPECT_EQ(first->name, "fixture.png");
        EXPECT_EQ(first->texturePath, "dir/fixture.png");
        EXPECT_EQ(first->width, 256);
        EXPECT_EQ(first->height, 128);
        EXPECT_EQ(first->format, Format_RGBA8888);
        EXPECT_EQ(first->minFilter, TextureFilter_Linear);
        EXPECT_EQ(first->magFilter, TextureFilter_Linear);
        EXPECT_EQ(first->uWrap, TextureWrap_ClampToEdge);
        EXPECT_EQ(first->vWrap, TextureWrap_ClampToEdge);
        AtlasPage* second = atlas->getPages()[1];
        EXPECT_EQ(second->format, Format_RGBA4444);
        EXPECT_EQ(second->minFilter, TextureFilter_MipMapLinearNearest);
        EXPECT_EQ(second->magFilter, TextureFilter_Nearest);
        EXPECT_EQ(second->uWrap, TextureWrap_Repeat);
        EXPECT_EQ(second->vWrap, TextureWrap_Repeat);

        // Five regions over the two pages. findRegion looks them up by name and gives null for an
        // unknown one.
        ASSERT_EQ(atlas->getRegions().size(), 5u);
        AtlasRegion* body = atlas->findRegion("body");
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->page, first);
        EXPECT_TRUE(body->rotate);
        EXPECT_EQ(body->degrees, 90);
        EXPECT_EQ(body->x, 64);
        EXPECT_EQ(body->width, 40);
        EXPECT_EQ(body->height, 80);
        EXPECT_EQ(body->originalWidth, 50);
        EXPECT_EQ(body->originalHeight, 90);
        EXPECT_FLOAT_EQ(body->offsetX, 4);
        EXPECT_FLOAT_EQ(body->offsetY, 6);
        // With no index line a region's index is -1, while "tile" below carries 3.
        EXPECT_EQ(body->index, -1);
        // Turned, the region covers 80 x 40 pixels of the page.
        EXPECT_FLOAT_EQ(body->u, 0.25f);
        EXPECT_FLOAT_EQ(body->v, 0);
        // The region is turned, so the packed height 80 is added to x 64 for u2: 144/256 = 0.5625.
        // The width 40 gives v2 = 40/128 = 0.3125. A v of 0 means the region starts at y 0.
        EXPECT_FLOAT_EQ(body->u2, 144.0f / 256);
        EXPECT_FLOAT_EQ(body->v2, 40.0f / 128);

        AtlasRegion* tile = atlas->findRegion("tile");
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->page, second);
        EXPECT_EQ(tile->index, 3);
        // Copying into std::vector lets gtest compare and print all four values of each line.
        EXPECT_EQ(std::vector<int>(tile->splits.begin(), tile->splits.end()), (std::vector<int>{2, 3, 4, 5}));
        EXPECT_EQ(std::vector<int>(tile->pads.begin(), tile->pads.end()), (std::vector<int>{1, 1, 1, 1}));
        EXPECT_FLOAT_EQ(tile->u2, 0.25f);
        EXPECT_EQ(atlas->findRegion("missing"), nullptr);

        // Each page got its texture at creation.
        EXPECT_EQ(loader.loaded, (std::vector<std::string>{"dir/fixture.png", "dir/second.png"}));
        // The page's renderer object is the loader's fake texture, and its number 2 means the
        // second load.
        EXPECT_EQ(*static_cast<int*>(second->getRendererObject()), 2);
        EXPECT_TRUE(loader.unloaded.empty());

        // flipV turns every v into 1 - v, so 0 becomes 1 and 40/128 becomes 1 - 40/128. The same
        // region pointer is still read afterwards.
        atlas->flipV();
        EXPECT_FLOAT_EQ(body->v, 1);
        EXPECT_FLOAT_EQ(body->v2, 1 - 40.0f / 128);
    }
    // ... and gives it back at deletion.
    EXPECT_EQ(loader.unloaded, (std::vector<int>{1, 2}));
}

// The texture loader may set the page to the texture's real size; texture coordinates keep to the
// size the atlas declares.
TEST(SpineAtlasTest, TextureCoordinatesUseTheDeclaredPageSize) {
    class ResizingLoader : public spinetest::RecordingTextureLoader {
    public:
        void load(AtlasPage& page, const String& path) override {
            // The base load still records the path, and only then does the page size change, as a
            // loader reading the real image could.
            RecordingTextureLoader::load(page, path);
            page.width = 1024;
            page.height = 1024;
        }
    } loader;
    // Worked through: page 100 x 50, region at (10, 5) of 20 x 10 gives u = 10/100 = 0.1, v = 5/50
    // = 0.1, u2 = 30/100 = 0.3 and v2 = 15/50 = 0.3, even though the loader reports 1024 x 1024.
    auto atlas = atlasFromText("p.png\nsize: 100,50\nr\n  xy: 10, 5\n  size: 20, 10\n", &loader);
    AtlasRegion* r = atlas->findRegion("r");
    ASSERT_NE(r, nullptr);
    // The loader's write really stuck, so the 0.1 values below prove that the declared size was
    // used.
    EXPECT_EQ(atlas->getPages()[0]->width, 1024);
    EXPECT_FLOAT_EQ(r->u, 0.1f);
    EXPECT_FLOAT_EQ(r->v, 0.1f);
    EXPECT_FLOAT_EQ(r->u2, 0.3f);
    EXPECT_FLOAT_EQ(r->v2, 0.3f);
    EXPECT_EQ(r->originalWidth, 20);  // no orig line: the packed size

    // Without a declared size the loader's size is used.
    auto undeclared = atlasFromText("p.png\nr\n  xy: 512, 0\n  size: 512, 1024\n", &loader);
    // With no size line the loader's 1024 x 1024 applies: u = 512/1024 = 0.5 and v2 = (0 +
    // 1024)/1024 = 1. The same loader is used again, so its records keep growing.
    ASSERT_NE(undeclared->findRegion("r"), nullptr);
    EXPECT_FLOAT_EQ(undeclared->findRegion("r")->u, 0.5f);
    EXPECT_FLOAT_EQ(undeclared->findRegion("r")->v2, 1);
}

TEST(SpineAtlasTest, RepeatAndFilterValues) {
    const struct {
        const char* repeat;
        TextureWrap u, v;
    } cases[] = {{"none", TextureWrap_ClampToEdge, TextureWrap_ClampToEdge},
                 {"x", TextureWrap_Repeat, TextureWrap_ClampToEdge},
                 {"y", TextureWrap_ClampToEdge, TextureWrap_Repeat},
                 {"xy", TextureWrap_Repeat, TextureWrap_Repeat}};
    // A page with no regions and no texture loader. The filter line gives the min filter first,
    // then the mag filter.
    for (const auto& c : cases) {
        auto atlas = atlasFromText(std::string("p.png\nsize: 8,8\nfilter: MipMap,MipMapLinearLinear\nrepeat: ") + c.repeat +
                                       "\n",
                                   nullptr);
        ASSERT_EQ(atlas->getPages().size(), 1u) << c.repeat;
        EXPECT_EQ(atlas->getPages()[0]->uWrap, c.u) << c.repeat;
        EXPECT_EQ(atlas->getPages()[0]->vWrap, c.v) << c.repeat;
        EXPECT_EQ(atlas->getPages()[0]->minFilter, TextureFilter_MipMap);
        EXPECT_EQ(atlas->getPages()[0]->magFilter, TextureFilter_MipMapLinearLinear);
    }
    // Windows line ends and a byte order mark.
    auto atlas = atlasFromText("\xEF\xBB\xBFp.png\r\nsize: 8,8\r\nr\r\n  xy: 0, 0\r\n  size: 4, 4\r\n", nullptr);
    // Finding "r", and a page name with neither the mark nor the \r, shows that both are stripped.
    ASSERT_NE(atlas->findRegion("r"), nullptr);
    EXPECT_EQ(atlas->getPages()[0]->name, "p.png");
}

TEST(SpineAtlasTest, BadTextGivesNoPagesAnErrorAndNoTextures) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"p.png\nsize: 8\n", "bad page size"},
        {"p.png\nsize: 8,x\n", "bad page size"},
        {"p.png\nsize: 8,8\nfilter: Blurry,Linear\n", "unknown page filter"},
        {"p.png\nsize: 8,8\nformat: RGB999\n", "unknown page format"},
        {"p.png\nsize: 8,8\nrepeat: z\n", "unknown page repeat"},
        {"p.png\nsize: 8,8\nr\n  rotate: 45\n", "0 or 90 degrees"},
        {"p.png\nsize: 8,8\nr\n  xy: 1\n", "bad region xy"},
        {"p.png\nsize: 8,8\nr\n  size: -1, 4\n", "bad region size"},
        {"p.png\nsize: 8,8\nr\n  split: 1, 2\n", "bad region split"},
        {"p.png\nsize: 8,8\nr\n  index: 99999999999\n", "bad region index"},
        {std::string("p.png\nsize: 8,8\nr\0x\n", 19), "zero byte"},
        {"p.png\nr\n  xy: 0, 0\n  size: 4, 4\n", "has no size"},
    };
    // Each text has one thing wrong. The zero-byte text is built with an explicit length of 19, so
    // it ends just after the 'x' that follows the zero byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh loader each time keeps the load and unload records about this text alone.
        spinetest::RecordingTextureLoader loader;
        ::testing::internal::CaptureStderr();
        auto atlas = atlasFromText(c.text, &loader);
        // The error is also written to stderr. Capturing it checks the message and keeps the run
        // quiet.
        const std::string logged = ::testing::internal::GetCapturedStderr();
        // Failing anywhere leaves no pages and no regions, even when earlier lines were read
        // without trouble.
        EXPECT_TRUE(atlas->getPages().isEmpty());
        EXPECT_TRUE(atlas->getRegions().isEmpty());
        EXPECT_NE(atlas->getError().str().find(c.error), std::string::npos) << atlas->getError().buffer();
        EXPECT_NE(logged.find(c.error), std::string::npos);
        // Equal counts: any texture loaded before the bad line was handed back again.
        EXPECT_EQ(loader.loaded.size(), loader.unloaded.size());
    }

    ::testing::internal::CaptureStderr();
    // A path that cannot be read leaves an empty atlas with a "cannot read" error. Its stderr
    // output is captured and thrown away.
    Atlas missing(spinetest::dataPath("fixtures/missing.atlas").c_str(), nullptr);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(missing.getPages().isEmpty());
    EXPECT_NE(missing.getError().str().find("cannot read"), std::string::npos);
}

}  // namespace
