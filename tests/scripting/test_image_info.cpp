// What scripts learn of a decoded image, and the conversion of its pixels to 8-bit RGBA.

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/image/Image.h"
#include "engine/scripting/manual/jsb_load_image.h"
#include "tests/image/ImageFixtures.h"

using fixtures::Bytes;
using jsb_image::ImageInfo;

namespace {

// Owns one engine::Image for a test and calls release() on it at scope exit; because info.data can
// point straight into that image's buffer, each test declares the holder before the ImageInfo and
// reads info only while the holder lives.
struct ImageHolder {
    engine::Image* image = new engine::Image();
    ~ImageHolder() { image->release(); }
};

// Copies one mip level out of the described bytes, from info.data + offset for length bytes; at()
// throws on a level past the records rather than reading beyond them. In the mip test level 1 has
// offset 16 and length 4, so it is bytes 16 to 19.
std::vector<unsigned char> levelBytes(const ImageInfo& info, size_t level) {
    const auto& m = info.mipmaps.at(level);
    return std::vector<unsigned char>(info.data + m.offset, info.data + m.offset + m.length);
}

std::vector<unsigned char> allBytes(const ImageInfo& info) {
    return std::vector<unsigned char>(info.data, info.data + info.length);
}

class ImageInfoTest : public ::testing::Test {
protected:
    // Every test runs with bgra8888 reported as supported; the flags are static state on
    // engine::Image, so the previous value is saved here and put back in TearDown for whatever
    // runs next.
    void SetUp() override {
        saved = engine::Image::getDeviceSupport();
        engine::ImageDeviceSupport support = saved;
        support.bgra8888 = true;
        engine::Image::setDeviceSupport(support);
    }
    void TearDown() override { engine::Image::setDeviceSupport(saved); }

    // Decodes the file into the holder's image and only then asks describeImage to fill info; a
    // failed decode returns false without describing anything.
    static bool describe(const Bytes& file, ImageInfo* info, ImageHolder* holder) {
        if (!holder->image->initWithImageData(file.data(), static_cast<int64_t>(file.size()))) return false;
        return jsb_image::describeImage(*holder->image, info);
    }

    engine::ImageDeviceSupport saved;
};

}  // namespace

// Twelve RGB bytes for four pixels become sixteen RGBA bytes: each pixel gets alpha 255, so (1, 2,
// 3) turns into (1, 2, 3, 255), and a plain PNG reports no mip records.
TEST_F(ImageInfoTest, RgbPngOfTwoByTwoBecomesSixteenBytesOfRgba) {
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ImageHolder holder;
    ImageInfo info;
    ASSERT_TRUE(describe(fixtures::makePngRgb(2, 2, rgb), &info, &holder));
    EXPECT_EQ(info.length, 16u);
    EXPECT_EQ(info.bpp, 32);
    EXPECT_EQ(info.glFormat, static_cast<uint32_t>(GL_RGBA));
    EXPECT_EQ(info.glInternalFormat, static_cast<uint32_t>(GL_RGBA));
    EXPECT_EQ(info.type, static_cast<uint32_t>(GL_UNSIGNED_BYTE));
    EXPECT_TRUE(info.hasAlpha);
    EXPECT_EQ(info.numberOfMipmaps, 0);
    EXPECT_TRUE(info.mipmaps.empty());
    EXPECT_EQ(allBytes(info), (std::vector<unsigned char>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
}

// Already RGBA, so nothing is copied: info.data is the image's own buffer and converted stays
// null.
TEST_F(ImageInfoTest, RgbaPngIsHandedOverAsItIs) {
    const Bytes rgba = {10, 20, 30, 40, 50, 60, 70, 80};
    ImageHolder holder;
    ImageInfo info;
    ASSERT_TRUE(describe(fixtures::makePngRgba(2, 1, rgba), &info, &holder));
    EXPECT_EQ(info.data, holder.image->getData());
    EXPECT_EQ(info.converted, nullptr);
    EXPECT_EQ(allBytes(info), rgba);
}

// Each uncompressed layout, with two mip levels (2 x 2 and 1 x 1): the converted levels sit one
// after the other and the mipmap records say where.
TEST_F(ImageInfoTest, EachLayoutConvertsEveryMipLevelAndRecomputesItsOffsets) {
    // One layout: its PVR3 channel order and bit widths, the raw bytes of each level and the RGBA
    // bytes expected from them.
    struct Case {
        const char* name;
        const char* channels;
        std::vector<uint8_t> bits;
        Bytes level0;  // 4 pixels
        Bytes level1;  // 1 pixel
        std::vector<unsigned char> rgba0;
        std::vector<unsigned char> rgba1;
    };
    // Traced for RGB565: the word 0xF800, stored as 00 F8, has all five red bits set and gives
    // (255, 0, 0, 255). AI88 repeats luminance into red, green and blue, so (1, 2) gives (1, 1, 1,
    // 2). BGRA8888 swaps the first and third bytes.
    const Case cases[] = {
        {"RGB888", "rgb", {8, 8, 8},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {13, 14, 15},
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}, {13, 14, 15, 255}},
        // 16-bit words, little-endian: red, green, blue, white; then black.
        {"RGB565", "rgb", {5, 6, 5},
         {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF}, {0x00, 0x00},
         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}, {0, 0, 0, 255}},
        {"AI88", "la", {8, 8},
         {1, 2, 3, 4, 5, 6, 7, 8}, {9, 10},
         {1, 1, 1, 2, 3, 3, 3, 4, 5, 5, 5, 6, 7, 7, 7, 8}, {9, 9, 9, 10}},
        {"A8", "a", {8},
         {1, 2, 3, 4}, {5},
         {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255}, {5, 5, 5, 255}},
        {"I8", "l", {8},
         {1, 2, 3, 4}, {5},
         {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255}, {5, 5, 5, 255}},
        {"BGRA8888", "bgra", {8, 8, 8, 8},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {17, 18, 19, 20},
         {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}, {19, 18, 17, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file's payload is level 0 followed directly by level 1.
        Bytes payload = c.level0;
        payload.insert(payload.end(), c.level1.begin(), c.level1.end());
        const Bytes file = fixtures::makePvr3(2, 2, fixtures::pvr3Format(c.channels, c.bits), 2, 0, {}, payload);
        ImageHolder holder;
        ImageInfo info;
        ASSERT_TRUE(describe(file, &info, &holder));
        ASSERT_EQ(info.numberOfMipmaps, 2);
        ASSERT_EQ(info.mipmaps.size(), 2u);
        // Offsets are recomputed for four output bytes per pixel: 4 pixels give 16 bytes at 0 and
        // 1 pixel gives 4 at 16, 20 in all. For RGB565 the source levels were 8 and 2 bytes at 0
        // and 8, so the source records could not be reused.
        EXPECT_EQ(info.mipmaps[0].offset, 0u);
        EXPECT_EQ(info.mipmaps[0].length, 16u);
        EXPECT_EQ(info.mipmaps[1].offset, 16u);
        EXPECT_EQ(info.mipmaps[1].length, 4u);
        EXPECT_EQ(info.length, 20u);
        EXPECT_EQ(levelBytes(info, 0), c.rgba0);
        EXPECT_EQ(levelBytes(info, 1), c.rgba1);
        EXPECT_EQ(info.glFormat, static_cast<uint32_t>(GL_RGBA));
        EXPECT_EQ(info.type, static_cast<uint32_t>(GL_UNSIGNED_BYTE));
        EXPECT_EQ(info.bpp, 32);
        EXPECT_TRUE(info.hasAlpha);
    }
}

// RGBA4444 stays packed as GL_UNSIGNED_SHORT_4_4_4_4 at two bytes per pixel, so 2 x 2 pixels are 8
// bytes, passed on unchanged.
TEST_F(ImageInfoTest, SixteenBitRgbaLayoutsAreNotConverted) {
    const Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes file = fixtures::makePvr3(2, 2, fixtures::pvr3Format("rgba", {4, 4, 4, 4}), 1, 0, {}, payload);
    ImageHolder holder;
    ImageInfo info;
    ASSERT_TRUE(describe(file, &info, &holder));
    EXPECT_EQ(info.glFormat, static_cast<uint32_t>(GL_RGBA));
    EXPECT_EQ(info.type, static_cast<uint32_t>(GL_UNSIGNED_SHORT_4_4_4_4));
    EXPECT_EQ(info.length, 8u);
    EXPECT_EQ(info.bpp, 16);
    EXPECT_EQ(allBytes(info), payload);
}

// A level cut short by the end of the file is refused instead of being read past its end.
TEST_F(ImageInfoTest, ShortLevelIsRefused) {
    // A 2 x 2 RGB565 level needs 8 bytes; only 5 follow the header.
    const Bytes payload = {0x00, 0xF8, 0xE0, 0x07, 0x1F};  // 2.5 of 4 RGB565 pixels
    const Bytes file = fixtures::makePvr3(2, 2, fixtures::pvr3Format("rgb", {5, 6, 5}), 1, 0, {}, payload);
    ImageHolder holder;
    ImageInfo info;
    // Decoding is asserted on its own so that the refusal is pinned on describeImage rather than
    // on the decoder.
    ASSERT_TRUE(holder.image->initWithImageData(file.data(), static_cast<int64_t>(file.size())));
    EXPECT_FALSE(jsb_image::describeImage(*holder.image, &info));
}

TEST_F(ImageInfoTest, CompressedDataKeepsItsBytesAndLevels) {
    // A DXT1 block covers 4 x 4 pixels in 8 bytes, and the 2 x 2 level still takes one whole
    // block, hence 16 bytes; 0x5A is only filler.
    Bytes payload(8 * 2, 0x5A);  // two DXT1 levels of one block each: 4 x 4 and 2 x 2
    const Bytes file = fixtures::makeDds(4, 4, 2, "DXT1", payload);
    ImageHolder holder;
    ImageInfo info;
    ASSERT_TRUE(describe(file, &info, &holder));
    // Compressed data is handed over untouched: the same buffer, the same level count and each mip
    // record equal to the image's own.
    EXPECT_TRUE(info.compressed);
    EXPECT_EQ(info.data, holder.image->getData());
    EXPECT_EQ(info.numberOfMipmaps, holder.image->getNumberOfMipmaps());
    ASSERT_EQ(info.mipmaps.size(), static_cast<size_t>(holder.image->getNumberOfMipmaps()));
    for (size_t i = 0; i < info.mipmaps.size(); ++i) {
        EXPECT_EQ(info.mipmaps[i].offset, static_cast<uint32_t>(holder.image->getMipmaps()[i].offset));
        EXPECT_EQ(info.mipmaps[i].length, static_cast<uint32_t>(holder.image->getMipmaps()[i].length));
    }
}
