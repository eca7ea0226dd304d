// The scene example end to end: the gamehost executable runs examples/scene headless for a few frames;
// the screenshot must show the felt, card backs and card faces (both textures), the avatar inside its
// circle only, the sparks of the particle emitter around the emitter only and the TrueType label with
// its shadow along the bottom edge only.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/GamehostProcess.h"

using namespace gamehosttest;

namespace {

struct Rgb {
    int r, g, b;
};

bool near(const uint8_t* p, Rgb c, int tolerance) {
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

}  // namespace

TEST(SceneExampleTest, DrawsCardsFromTwoTexturesAMaskedAvatarSparksAndALabel) {
    const std::string dir = tempDir("scene");
    const std::string shot = dir + "/scene.png";
    const int width = 270, height = 480;
    Result result = runGamehost({"run", SCENE_BUNDLE, "--frames", "3", "--size", "270x480", "--scale", "1",
                                 "--screenshot", shot});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("scene: 2000 cards in 20 fans, 270x480 pixels"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("W/renderer"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("E/label"), std::string::npos) << result.output;

    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(readPngPixels(shot, &w, &h, &rgba));
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    auto at = [&](int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; };

    // Colours of the two textures: felt, the back's two blues, the faces' white, the avatar's skin.
    const Rgb felt{24, 100, 56}, back{40, 70, 170}, backDark{30, 55, 140}, face{250, 250, 245}, skin{240, 196, 150};
    size_t feltCount = 0, backCount = 0, faceCount = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = at(x, y);
            if (near(p, felt, 6)) ++feltCount;
            if (near(p, back, 6) || near(p, backDark, 6)) ++backCount;
            if (near(p, face, 6)) ++faceCount;
        }
    }
    const size_t all = static_cast<size_t>(width) * height;
    EXPECT_GT(feltCount, all / 10);
    EXPECT_GT(backCount, all / 100);
    EXPECT_GT(faceCount, all / 100);

    // The avatar: skin at its centre, none at the corners of its square (outside the mask's circle).
    const int size = static_cast<int>(std::lround(width * 0.2));
    const int cx = width / 2;
    const int cy = static_cast<int>(std::lround(size * 0.8));  // from the top
    EXPECT_TRUE(near(at(cx, cy), skin, 12));
    const int reach = size / 2 - 3;
    for (int dx : {-reach, reach}) {
        for (int dy : {-reach, reach}) {
            EXPECT_FALSE(near(at(cx + dx, cy + dy), skin, 30)) << dx << "," << dy;
        }
    }

    // Pixels of a colour inside and outside a region.
    struct Counts {
        size_t inside = 0, outside = 0;
    };
    auto count = [&](auto inRegion, auto matches) {
        Counts c;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (!matches(at(x, y))) continue;
                if (inRegion(x, y)) ++c.inside;
                else ++c.outside;
            }
        }
        return c;
    };

    // Sparks: the emitter sits right of the avatar; three frames in, its orange particles are all within
    // a few pixels of it.
    const Rgb spark{255, 150, 30};
    const double ex = width / 2.0 + size * 1.1, ey = size * 1.2;
    const Counts sparks = count([&](int x, int y) { return std::hypot(x - ex, y - ey) <= 24; },
                                [&](const uint8_t* p) { return near(p, spark, 25); });
    EXPECT_GT(sparks.inside, 20u);
    EXPECT_EQ(sparks.outside, 0u);

    // The label: gold glyphs and their dark shadow in a band along the bottom edge, centred.
    const Rgb gold{255, 215, 0};
    const double fontSize = std::round(height * 0.036), ly = height / 2.0 + height * 0.455;
    auto inBand = [&](int x, int y) {
        return std::abs(y - ly) <= fontSize && std::abs(x - width / 2.0) <= width * 0.45;
    };
    const Counts glyphs = count(inBand, [&](const uint8_t* p) { return near(p, gold, 30); });
    EXPECT_GT(glyphs.inside, 80u);
    EXPECT_EQ(glyphs.outside, 0u);
    const Counts shadow = count(inBand, [&](const uint8_t* p) { return p[0] < 40 && p[1] < 40 && p[2] < 40; });
    EXPECT_GT(shadow.inside, 20u);
}
