/*
 * Tests engine::Image decoding, pixel conversion, size limits, mipmap level tables and saving,
 * using inputs built by the fixtures helpers. Most checks go through decode(), which puts a fresh
 * Image in a unique_ptr whose deleter calls release(), and compare the file type, render format,
 * sizes and pixels against case tables. Image keeps process-wide settings (size limit, device
 * support, PNG and PVR premultiply switches), and ImageTest's TearDown restores them after each
 * test so a change does not carry into the next. ImageSaveTest adds a temporary directory per
 * test, and the TGA refusals are also checked against loadTgaFromBuffer's status codes.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/Image.h"
#include "engine/image/Tga.h"
#include "tests/image/ImageFixtures.h"

using engine::Image;
using engine::ImageDeviceSupport;
using fixtures::Bytes;
using File = Image::FileType;  // file types, short for the tables
using PF = Image::PixelFormat;

namespace {

// Images are freed through release() rather than delete, so ImagePtr uses this deleter.
struct ReleaseImage {
    void operator()(Image* image) const { image->release(); }
};
using ImagePtr = std::unique_ptr<Image, ReleaseImage>;

// Returns the image even when initialisation fails, so tests can still ask for the file type that
// was recognised.
ImagePtr decode(const Bytes& bytes, bool* ok) {
    ImagePtr image(new Image());
    *ok = image->initWithImageData(bytes.data(), static_cast<int64_t>(bytes.size()));
    return image;
}

// Restores the process-wide settings each test may change.
class ImageTest : public ::testing::Test {
protected:
    // Restores the 16384 × 16384 limit that the size-limit test treats as the default, a
    // default-constructed ImageDeviceSupport and both premultiply switches off.
    void TearDown() override {
        Image::setMaxImageSize(16384, 16384);
        Image::setDeviceSupport(ImageDeviceSupport());
        Image::setPngPremultiply(false);
        Image::setPvrPremultipliedAlpha(false);
    }
};

// Gives deterministic bytes where byte i is (i × 37 + seed × 11) mod 256. With the default seed 7
// it starts 77, 114, 151.
Bytes pattern(size_t count, unsigned seed = 7) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>((i * 37 + seed * 11) & 0xFF);
    }
    return bytes;
}

// Repeats one pixel value; solid(2, {1, 2, 3}) gives 1, 2, 3, 1, 2, 3.
Bytes solid(size_t pixels, std::initializer_list<unsigned char> value) {
    Bytes bytes;
    for (size_t i = 0; i < pixels; ++i) {
        bytes.insert(bytes.end(), value);
    }
    return bytes;
}

// keep is clamped to the input size, so asking for more returns a full copy.
Bytes truncated(const Bytes& bytes, size_t keep) {
    return Bytes(bytes.begin(), bytes.begin() + std::min(keep, bytes.size()));
}

// 8-bit grey uses one byte per pixel, so the rows need width × height bytes.
Bytes pngGrey(uint32_t width, uint32_t height) {
    fixtures::PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = PNG_COLOR_TYPE_GRAY;
    spec.rows = pattern(static_cast<size_t>(width) * height);
    return fixtures::makePng(spec);
}

Bytes jpegRgb(uint32_t width, uint32_t height) {
    return fixtures::makeJpeg(width, height, 3, solid(width * height, {200, 40, 40}));
}

Bytes tiffRgba(uint32_t width, uint32_t height) {
    return fixtures::makeTiff(width, height, solid(width * height, {10, 20, 30, 255}));
}

Bytes webpRgb(uint32_t width, uint32_t height) {
    return fixtures::makeWebpLosslessRgb(width, height, pattern(width * height * 3));
}

// Sizes the payload at 16 bytes per 4 × 4 block, rounding up; 12 × 4 gives 3 × 1 × 16 = 48 bytes.
Bytes ddsDxt5(uint32_t width, uint32_t height) {
    return fixtures::makeDds(width, height, 1, "DXT5", Bytes(((width + 3) / 4) * ((height + 3) / 4) * 16));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Recognition and render formats

struct DecodeCase {
    const char* name;
    Bytes bytes;
    bool ok;
    File fileType;
    PF renderFormat;
    int width;
    int height;
    // Expected from hasPremultipliedAlpha(). Only the TIFF case and the WebP case with alpha
    // expect true.
    bool premultiplied;
};

TEST_F(ImageTest, RecognisesAndDecodesEachFileType) {
    fixtures::PngSpec palette;
    palette.width = 2;
    palette.height = 1;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    // Two 8-bit palette indices that point at a red entry and a blue entry.
    palette.rows = {0, 1};
    palette.palette = {255, 0, 0, 0, 0, 255};
    fixtures::PngSpec paletteAlpha = palette;
    // Giving alpha to both entries moves the render format from RGB888 to RGBA8888.
    paletteAlpha.paletteAlpha = {128, 255};
    fixtures::PngSpec greyAlpha;
    greyAlpha.width = 2;
    greyAlpha.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    greyAlpha.rows = {10, 20, 30, 40};
    fixtures::PngSpec grey2;
    grey2.width = 4;
    grey2.colorType = PNG_COLOR_TYPE_GRAY;
    grey2.bitDepth = 2;
    // 0x1B packs four 2-bit samples 0, 1, 2, 3, high bits first, filling one row of width 4.
    grey2.rows = {0x1B};
    fixtures::PngSpec rgb16;
    rgb16.width = 1;
    rgb16.colorType = PNG_COLOR_TYPE_RGB;
    rgb16.bitDepth = 16;
    // One 16-bit RGB pixel with big-endian samples 0x1234, 0x5678 and 0x9ABC, expected to decode
    // to RGB888.
    rgb16.rows = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    fixtures::PngSpec interlaced;
    interlaced.width = 9;
    interlaced.height = 9;
    interlaced.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    // A 9 × 9 image fills the seven Adam7 passes unevenly; it needs 9 × 9 × 4 = 324 bytes.
    interlaced.rows = pattern(9 * 9 * 4);
    interlaced.interlaced = true;

    // In TextureFileLevels these 84 bytes for a 4 × 4 image split into levels of 64, 16 and 4.
    const Bytes pvr2 = fixtures::makePvr2(4, 4, 0x12, 84, Bytes(84));
    // One 2 × 2 level at 4 bytes per pixel is 16 bytes, with no metadata.
    const Bytes pvr3 = fixtures::makePvr3(2, 2, fixtures::pvr3Format("rgba", {8, 8, 8, 8}), 1, 0,
                                          {}, Bytes(16));

    const std::vector<DecodeCase> cases = {
        {"png rgba", fixtures::makePngRgba(3, 2, pattern(24)), true, File::PNG, PF::RGBA8888, 3, 2, false},
        {"png rgb", fixtures::makePngRgb(3, 2, pattern(18)), true, File::PNG, PF::RGB888, 3, 2, false},
        {"png grey", pngGrey(5, 3), true, File::PNG, PF::I8, 5, 3, false},
        {"png grey alpha", fixtures::makePng(greyAlpha), true, File::PNG, PF::AI88, 2, 1, false},
        {"png grey 2-bit", fixtures::makePng(grey2), true, File::PNG, PF::I8, 4, 1, false},
        {"png palette", fixtures::makePng(palette), true, File::PNG, PF::RGB888, 2, 1, false},
        {"png palette tRNS", fixtures::makePng(paletteAlpha), true, File::PNG, PF::RGBA8888, 2, 1, false},
        {"png 16-bit", fixtures::makePng(rgb16), true, File::PNG, PF::RGB888, 1, 1, false},
        {"png interlaced", fixtures::makePng(interlaced), true, File::PNG, PF::RGBA8888, 9, 9, false},
        {"jpeg grey", fixtures::makeJpeg(8, 8, 1, pattern(64)), true, File::JPEG, PF::I8, 8, 8, false},
        {"jpeg rgb", jpegRgb(9, 7), true, File::JPEG, PF::RGB888, 9, 7, false},
        {"jpeg cmyk", fixtures::makeJpeg(8, 8, 4, solid(64, {255, 0, 0, 255})), true, File::JPEG, PF::RGB888, 8, 8, false},
        {"tiff", tiffRgba(4, 3), true, File::TIFF, PF::RGBA8888, 4, 3, true},
        {"webp lossy", fixtures::makeWebpLossyRgb(16, 8, solid(128, {0, 128, 255})), true, File::WEBP, PF::RGB888, 16, 8, false},
        {"webp lossless", webpRgb(5, 4), true, File::WEBP, PF::RGB888, 5, 4, false},
        {"webp alpha", fixtures::makeWebpLosslessRgba(5, 4, pattern(80)), true, File::WEBP, PF::RGBA8888, 5, 4, true},
        {"tga rgb", fixtures::makeTga(2, 2, 2, 24, false, pattern(12)), true, File::TGA, PF::RGB888, 2, 2, false},
        {"tga rgba", fixtures::makeTga(2, 2, 2, 32, false, pattern(16)), true, File::TGA, PF::RGBA8888, 2, 2, false},
        {"tga 16-bit", fixtures::makeTga(2, 2, 2, 16, false, pattern(8)), true, File::TGA, PF::RGB5A1, 2, 2, false},
        {"tga grey", fixtures::makeTga(3, 2, 2, 8, false, pattern(4)), true, File::TGA, PF::I8, 2, 2, false},
        {"tga rle", fixtures::makeTga(10, 2, 2, 24, false, {0x83, 1, 2, 3}), true, File::TGA, PF::RGB888, 2, 2, false},
        {"pvr v2", pvr2, true, File::PVR, PF::RGBA8888, 4, 4, false},
        {"pvr v3", pvr3, true, File::PVR, PF::RGBA8888, 2, 2, false},
        {"pkm etc2 rgb", fixtures::makePkm("20", 1, 8, 8, 8, 8, Bytes(32)), true, File::ETC2, PF::ETC2_RGB, 8, 8, false},
        {"pkm etc2 rgba", fixtures::makePkm("20", 3, 8, 4, 6, 4, Bytes(32)), true, File::ETC2, PF::ETC2_RGBA, 6, 4, false},
        {"dds dxt1", fixtures::makeDds(4, 4, 1, "DXT1", Bytes(8)), true, File::S3TC, PF::S3TC_DXT1, 4, 4, false},
        {"dds dxt3", fixtures::makeDds(4, 4, 1, "DXT3", Bytes(16)), true, File::S3TC, PF::S3TC_DXT3, 4, 4, false},
        {"dds dxt5", ddsDxt5(4, 4), true, File::S3TC, PF::S3TC_DXT5, 4, 4, false},
        // Exactly the PNG signature is not enough to be a PNG; it falls through and fails.
        {"png signature only", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, false, File::UNKNOWN, PF::NONE, 0, 0, false},
        {"etc1 pkm", fixtures::makePkm("10", 0, 8, 8, 8, 8, Bytes(32)), false, File::ETC1, PF::NONE, 0, 0, false},
        // A padded size 4 or more above the size is no PKM header.
        {"bad pkm padding", fixtures::makePkm("20", 1, 12, 8, 8, 8, Bytes(32)), false, File::UNKNOWN, PF::NONE, 0, 0, false},
        {"dds unknown code", fixtures::makeDds(4, 4, 1, "ABCD", Bytes(16)), false, File::S3TC, PF::NONE, 0, 0, false},
        {"random bytes", pattern(40), false, File::UNKNOWN, PF::NONE, 0, 0, false},
    };
    // When decoding fails, only the file type is compared, because a failed decode can still
    // report a recognised type, as the ETC1 PKM and unknown DDS code cases expect.
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        ImagePtr image = decode(c.bytes, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(image->getFileType(), c.fileType);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(image->getRenderFormat(), c.renderFormat);
        EXPECT_EQ(image->getWidth(), c.width);
        EXPECT_EQ(image->getHeight(), c.height);
        EXPECT_EQ(image->hasPremultipliedAlpha(), c.premultiplied);
        ASSERT_NE(image->getData(), nullptr);
        // The length check applies only to uncompressed, single-level data: 3 × 2 RGBA8888 gives 3
        // × 2 × 32 / 8 = 24 bytes.
        if (!image->isCompressed() && image->getNumberOfMipmaps() == 0) {
            EXPECT_EQ(image->getDataLength(),
                      static_cast<int64_t>(c.width) * c.height * image->getBpp() / 8);
        }
    }
}

// A null pointer, a zero length and a negative length all fail. No ImagePtr owns this image, so it
// is released by hand.
TEST_F(ImageTest, EmptyInputFails) {
    Image* image = new Image();
    const unsigned char byte = 0;
    EXPECT_FALSE(image->initWithImageData(nullptr, 10));
    EXPECT_FALSE(image->initWithImageData(&byte, 0));
    EXPECT_FALSE(image->initWithImageData(&byte, -1));
    image->release();
}

// A gzipped PNG must decode to exactly the same bytes as the plain PNG.
TEST_F(ImageTest, CompressedContainersAreUnwrapped) {
    const Bytes png = fixtures::makePngRgba(3, 2, pattern(24));
    bool ok = false;
    ImagePtr plain = decode(png, &ok);
    ASSERT_TRUE(ok);
    ImagePtr gzipped = decode(fixtures::gzip(png), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(gzipped->getFileType(), File::PNG);
    EXPECT_EQ(Bytes(gzipped->getData(), gzipped->getData() + gzipped->getDataLength()),
              Bytes(plain->getData(), plain->getData() + plain->getDataLength()));

    // CCZ around a PVR v2: the first 84 bytes of data must equal the payload, so the container was
    // removed and the pixel data kept as it was.
    ImagePtr pvr = decode(fixtures::ccz(fixtures::makePvr2(4, 4, 0x12, 84, pattern(84))), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(pvr->getFileType(), File::PVR);
    EXPECT_EQ(Bytes(pvr->getData(), pvr->getData() + 84), pattern(84));

    // A damaged stream fails instead of being decoded as something else.
    Bytes broken = fixtures::gzip(png);
    // Halving the gzip output loses both the end of the data and the trailer.
    broken.resize(broken.size() / 2);
    decode(broken, &ok);
    EXPECT_FALSE(ok);
    Bytes brokenCcz = fixtures::ccz(png);
    // The CCZ header is 16 bytes, so byte 20 lies inside the zlib stream and flipping it damages
    // the compressed data.
    brokenCcz[20] ^= 0xFF;
    decode(brokenCcz, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(ImageTest, ImageFileIsReadThroughTheFileLayer) {
    const std::string dir = fixtures::makeTempDir();
    const std::string path = dir + "/picture.png";
    const Bytes png = fixtures::makePngRgb(2, 2, pattern(12));
    {
        // The stream lives in its own scope, so the file is flushed and closed before Image reads
        // it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    ImagePtr image(new Image());
    EXPECT_TRUE(image->initWithImageFile(path));
    EXPECT_EQ(image->getFilePath(), path);
    EXPECT_EQ(image->getRenderFormat(), PF::RGB888);

    ImagePtr missing(new Image());
    EXPECT_FALSE(missing->initWithImageFile(dir + "/missing.png"));
    // The path is recorded even when the file cannot be read.
    EXPECT_EQ(missing->getFilePath(), dir + "/missing.png");
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// Pixels

TEST_F(ImageTest, PngTransformsGivePlainEightBitPixels) {
    fixtures::PngSpec palette;
    palette.width = 2;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.rows = {0, 1};
    palette.palette = {255, 0, 0, 0, 0, 255};
    // Only entry 0 gets alpha 128, so the output is red at 128 followed by blue at 255.
    palette.paletteAlpha = {128};  // entry 1 stays opaque
    bool ok = false;
    ImagePtr image = decode(fixtures::makePng(palette), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Bytes(image->getData(), image->getData() + 8), (Bytes{255, 0, 0, 128, 0, 0, 255, 255}));

    // A grey image with a transparent grey value gets an alpha channel.
    fixtures::PngSpec greyKey;
    greyKey.width = 3;
    greyKey.colorType = PNG_COLOR_TYPE_GRAY;
    greyKey.rows = {5, 9, 5};
    greyKey.greyTransparent = true;
    greyKey.greyTransparentValue = 9;
    image = decode(fixtures::makePng(greyKey), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(image->getRenderFormat(), PF::AI88);
    EXPECT_EQ(Bytes(image->getData(), image->getData() + 6), (Bytes{5, 255, 9, 0, 5, 255}));

    fixtures::PngSpec grey2;
    grey2.width = 4;
    grey2.colorType = PNG_COLOR_TYPE_GRAY;
    grey2.bitDepth = 2;
    grey2.rows = {0x1B};  // 0, 1, 2, 3
    image = decode(fixtures::makePng(grey2), &ok);
    ASSERT_TRUE(ok);
    // 2-bit samples are scaled to 8 bits by a factor of 85, so 0, 1, 2, 3 become 0, 85, 170, 255.
    EXPECT_EQ(Bytes(image->getData(), image->getData() + 4), (Bytes{0, 85, 170, 255}));

    fixtures::PngSpec rgb16;
    rgb16.colorType = PNG_COLOR_TYPE_RGB;
    rgb16.bitDepth = 16;
    rgb16.rows = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    image = decode(fixtures::makePng(rgb16), &ok);
    ASSERT_TRUE(ok);
    // 16-bit samples keep their high byte, so 0x1234 becomes 0x12.
    EXPECT_EQ(Bytes(image->getData(), image->getData() + 3), (Bytes{0x12, 0x56, 0x9A}));
}

TEST_F(ImageTest, PngPremultiplySwitch) {
    const Bytes png = fixtures::makePngRgba(1, 1, {200, 100, 50, 128});
    bool ok = false;
    ImagePtr plain = decode(png, &ok);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(plain->hasPremultipliedAlpha());
    EXPECT_EQ(Bytes(plain->getData(), plain->getData() + 4), (Bytes{200, 100, 50, 128}));

    Image::setPngPremultiply(true);
    // The switch is read at decode time, so the same bytes now come out premultiplied. 200 × 129 =
    // 25800 and 25800 >> 8 = 100; likewise 100 gives 50 and 50 gives 25, while alpha is unchanged.
    ImagePtr premultiplied = decode(png, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(premultiplied->hasPremultipliedAlpha());
    // (value x (alpha + 1)) >> 8
    EXPECT_EQ(Bytes(premultiplied->getData(), premultiplied->getData() + 4),
              (Bytes{100, 50, 25, 128}));
}

TEST_F(ImageTest, JpegColourSpaces) {
    bool ok = false;
    // A uniform grey of 77. JPEG is lossy, so each value is compared within 2.
    ImagePtr grey = decode(fixtures::makeJpeg(8, 8, 1, Bytes(64, 77)), &ok);
    ASSERT_TRUE(ok);
    for (int i = 0; i < 64; ++i) {
        EXPECT_NEAR(grey->getData()[i], 77, 2);
    }
    ImagePtr rgb = decode(jpegRgb(8, 8), &ok);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(rgb->getData()[0], 200, 4);
    EXPECT_NEAR(rgb->getData()[1], 40, 4);
    EXPECT_NEAR(rgb->getData()[2], 40, 4);
    // Inverted CMYK (as written with the Adobe marker): C = 255, M = Y = 0, K = 255 is red.
    ImagePtr cmyk = decode(fixtures::makeJpeg(8, 8, 4, solid(64, {255, 0, 0, 255})), &ok);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(cmyk->getData()[0], 255, 4);
    EXPECT_NEAR(cmyk->getData()[1], 0, 4);
    EXPECT_NEAR(cmyk->getData()[2], 0, 4);
}

TEST_F(ImageTest, TiffAndWebpPixels) {
    bool ok = false;
    // The first pixel must match exactly. For the second, fully transparent pixel only the alpha
    // byte is checked, not the colour bytes.
    ImagePtr tiff = decode(fixtures::makeTiff(2, 1, {10, 20, 30, 255, 200, 100, 50, 0}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Bytes(tiff->getData(), tiff->getData() + 4), (Bytes{10, 20, 30, 255}));
    EXPECT_EQ(tiff->getData()[7], 0);

    const Bytes rgb = pattern(5 * 4 * 3);
    ImagePtr lossless = decode(fixtures::makeWebpLosslessRgb(5, 4, rgb), &ok);
    ASSERT_TRUE(ok);
    // Lossless RGB must round-trip byte for byte.
    EXPECT_EQ(Bytes(lossless->getData(), lossless->getData() + rgb.size()), rgb);

    ImagePtr alpha = decode(fixtures::makeWebpLosslessRgba(1, 1, {200, 100, 50, 128}), &ok);
    ASSERT_TRUE(ok);
    // WebP with alpha decodes premultiplied: 200, 100, 50 at alpha 128 come out at about 100, 50,
    // 25, within 1.
    EXPECT_NEAR(alpha->getData()[0], 100, 1);
    EXPECT_NEAR(alpha->getData()[1], 50, 1);
    EXPECT_NEAR(alpha->getData()[2], 25, 1);
    EXPECT_EQ(alpha->getData()[3], 128);
}

// ---------------------------------------------------------------------------------------------
// TGA

TEST_F(ImageTest, TgaOriginBitReversesRowsAndSwapsToRgb) {
    // Two rows of two BGR pixels.
    const Bytes bgr = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    bool ok = false;
    // Each pixel's BGR is swapped to RGB. With the origin bit set, the two rows also come out in
    // the opposite order.
    ImagePtr flipped = decode(fixtures::makeTga(2, 2, 2, 24, true, bgr), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Bytes(flipped->getData(), flipped->getData() + 12),
              (Bytes{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));
    ImagePtr plain = decode(fixtures::makeTga(2, 2, 2, 24, false, bgr), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Bytes(plain->getData(), plain->getData() + 12),
              (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
    // 32-bit B, G, R, A becomes R, G, B, A, with alpha kept last.
    ImagePtr rgba = decode(fixtures::makeTga(2, 1, 1, 32, false, {1, 2, 3, 4}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Bytes(rgba->getData(), rgba->getData() + 4), (Bytes{3, 2, 1, 4}));
}

TEST_F(ImageTest, TgaRunLengthPackets) {
    struct Case {
        const char* name;
        Bytes packets;
        Bytes expected;  // 2 x 2 RGB pixels after decoding
    };
    // A header byte with the high bit set is a run of (low 7 bits + 1) copies of the one pixel
    // that follows; without it, that many raw pixels follow. 0x81 repeats 1, 2, 3 twice, then 0x01
    // gives two raw pixels.
    const std::vector<Case> cases = {
        {"run then raw", {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9},
         {3, 2, 1, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
        // A run longer than the image stops at width x height pixels.
        {"run past the end", {0xFF, 1, 2, 3}, {3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1}},
        {"raw packet past the end", {0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
        // Input that ends early leaves the rest zero.
        {"input ends in a raw packet", {0x03, 1, 2, 3, 4}, {3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"input ends before a run value", {0x80, 1, 2, 3, 0x82, 9}, {3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        // Type 10, as in the "tga rle" case, at 24 bits and 2 × 2, so 12 bytes are compared.
        ImagePtr image = decode(fixtures::makeTga(10, 2, 2, 24, false, c.packets), &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(Bytes(image->getData(), image->getData() + 12), c.expected);
    }
}

// Each case is checked twice. loadTgaFromBuffer must return a record with the expected status and
// no data, and Image must fail on the same bytes.
TEST_F(ImageTest, TgaRefusals) {
    struct Case {
        const char* name;
        Bytes bytes;
        int status;
    };
    const std::vector<Case> cases = {
        {"short header", Bytes(17, 0), engine::TGA_TRUNCATED},
        {"zero width", fixtures::makeTga(2, 0, 2, 24, false, pattern(12)), engine::TGA_TRUNCATED},
        {"zero height", fixtures::makeTga(10, 2, 0, 24, false, pattern(12)), engine::TGA_TRUNCATED},
        {"colour-mapped", fixtures::makeTga(1, 2, 2, 8, false, pattern(4)), engine::TGA_COLOR_MAPPED},
        {"other type", fixtures::makeTga(11, 2, 2, 8, false, pattern(4)), engine::TGA_UNSUPPORTED},
        {"15-bit depth", fixtures::makeTga(2, 2, 2, 15, false, pattern(8)), engine::TGA_UNSUPPORTED},
        {"64-bit depth", fixtures::makeTga(10, 2, 2, 64, false, pattern(40)), engine::TGA_UNSUPPORTED},
        {"raw pixels cut short", fixtures::makeTga(2, 2, 2, 24, false, pattern(11)), engine::TGA_TRUNCATED},
        {"over the size limit", fixtures::makeTga(2, 40000, 1, 8, false, {}), engine::TGA_NO_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limits passed are 16384 × 16384, so the 40000-wide case reports TGA_NO_MEMORY. The
        // "raw pixels cut short" case gives 11 of the 12 bytes that 2 × 2 at 24 bits needs.
        engine::TgaRecord* record = engine::loadTgaFromBuffer(c.bytes.data(), c.bytes.size(), 16384, 16384);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->status, c.status);
        EXPECT_EQ(record->data, nullptr);
        engine::freeTgaRecord(record);
        bool ok = true;
        decode(c.bytes, &ok);
        EXPECT_FALSE(ok);
    }
    // Grey TGA with another depth and true colour with 8 bits load, but have no render format.
    bool ok = true;
    decode(fixtures::makeTga(2, 2, 2, 8, false, pattern(4)), &ok);
    EXPECT_FALSE(ok);
}

TEST_F(ImageTest, TgaSizesAreUnsigned) {
    // 40000 is negative as a signed 16-bit value.
    Image::setMaxImageSize(65535, 65535);
    bool ok = false;
    // The limit is raised to 65535 first so the width passes. Read as a signed value the width
    // would be 40000 − 65536 = −25536. 8-bit grey at one byte per pixel gives 40000 bytes.
    ImagePtr image = decode(fixtures::makeTga(3, 40000, 1, 8, false, pattern(40000)), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(image->getWidth(), 40000);
    EXPECT_EQ(image->getDataLength(), 40000);
}

// ---------------------------------------------------------------------------------------------
// PVR, PKM, DDS

struct Level {
    // One mipmap level, given as an offset into the image's data and a length in bytes.
    int offset;
    int len;
    bool operator==(const Level& o) const { return offset == o.offset && len == o.len; }
};

// Also checks that each level's address pointer equals the data pointer plus its offset.
std::vector<Level> levels(const Image& image) {
    std::vector<Level> out;
    for (int i = 0; i < image.getNumberOfMipmaps(); ++i) {
        const Image::MipmapInfo& m = image.getMipmaps()[i];
        EXPECT_EQ(m.address, image.getData() + m.offset);
        out.push_back({m.offset, m.length});
    }
    return out;
}

// Lets gtest print mismatched levels in a readable form.
std::ostream& operator<<(std::ostream& os, const Level& l) {
    return os << "{" << l.offset << ", " << l.len << "}";
}

TEST_F(ImageTest, TextureFileLevels) {
    struct Case {
        const char* name;
        Bytes bytes;
        ImageDeviceSupport support;
        bool ok;
        PF format;
        std::vector<Level> levels;
    };
    ImageDeviceSupport none;
    ImageDeviceSupport pvrtc;
    pvrtc.pvrtc = true;
    ImageDeviceSupport bgra;
    bgra.bgra8888 = true;
    ImageDeviceSupport potOnly;
    // With npot false, only power-of-two sizes are accepted, as "pvr2 npot without support"
    // expects.
    potOnly.npot = false;
    ImageDeviceSupport etc1;
    etc1.etc1 = true;
    // Four 8-bit channels named "rgba", packed by pvr3Format.
    const uint64_t rgba8 = fixtures::pvr3Format("rgba", {8, 8, 8, 8});

    // Each level starts where the previous one ends, and its length is cut to the bytes left. pvr3
    // 4 × 4 RGBA8 with 70 bytes gives 64, then 6, and no third level. DXT1 takes 8 bytes per 4 × 4
    // block rounded up, so 8 × 2 over 16 levels gives 16, 8, 8, 8 and stops at 1 × 1.
    const std::vector<Case> cases = {
        // The third level's computed size (16: block counts never fall below 2) is cut to what remains.
        {"pvr2 4x4 rgba, 84 bytes", fixtures::makePvr2(4, 4, 0x12, 84, Bytes(84)), none, true, PF::RGBA8888, {{0, 64}, {64, 16}, {80, 4}}},
        // A header that claims more data than the file holds is bounded by the file.
        {"pvr2 data length past the end", fixtures::makePvr2(4, 4, 0x12, 100000, Bytes(84)), none, true, PF::RGBA8888, {{0, 64}, {64, 16}, {80, 4}}},
        {"pvr2 more than 16 levels", fixtures::makePvr2(1, 1, 0x12, 17 * 16, Bytes(17 * 16)), none, false, PF::NONE, {}},
        {"pvr2 no data", fixtures::makePvr2(4, 4, 0x12, 64, Bytes()), none, false, PF::NONE, {}},
        {"pvr2 unknown type", fixtures::makePvr2(4, 4, 0x42, 64, Bytes(64)), none, false, PF::NONE, {}},
        {"pvr2 pvrtc4a unsupported", fixtures::makePvr2(8, 8, 0x19, 32, Bytes(32)), none, false, PF::NONE, {}},
        {"pvr2 pvrtc4a", fixtures::makePvr2(8, 8, 0x19, 32, Bytes(32)), pvrtc, true, PF::PVRTC4A, {{0, 32}}},
        {"pvr2 pvrtc2a", fixtures::makePvr2(16, 8, 0x18, 40, Bytes(40)), pvrtc, true, PF::PVRTC2A, {{0, 32}, {32, 8}}},
        {"pvr2 bgra unsupported", fixtures::makePvr2(2, 2, 0x1A, 16, Bytes(16)), none, false, PF::NONE, {}},
        {"pvr2 bgra", fixtures::makePvr2(2, 2, 0x1A, 16, Bytes(16)), bgra, true, PF::BGRA8888, {{0, 16}}},
        {"pvr2 npot without support", fixtures::makePvr2(3, 4, 0x12, 48, Bytes(48)), potOnly, false, PF::NONE, {}},
        {"pvr2 npot", fixtures::makePvr2(3, 4, 0x12, 48, Bytes(48)), none, true, PF::RGBA8888, {{0, 48}}},
        {"pvr2 zero width", fixtures::makePvr2(0, 4, 0x12, 48, Bytes(48)), none, false, PF::NONE, {}},
        {"pvr3 rgba with metadata", fixtures::makePvr3(2, 2, rgba8, 2, 0, Bytes(8, 0xEE), Bytes(32)), none, true, PF::RGBA8888, {{0, 16}, {16, 16}}},
        {"pvr3 rgb565", fixtures::makePvr3(4, 2, fixtures::pvr3Format("rgb", {5, 6, 5}), 1, 0, {}, Bytes(16)), none, true, PF::RGB565, {{0, 16}}},
        {"pvr3 levels bounded by data", fixtures::makePvr3(4, 4, rgba8, 3, 0, {}, Bytes(70)), none, true, PF::RGBA8888, {{0, 64}, {64, 6}}},
        {"pvr3 pvrtc4", fixtures::makePvr3(8, 8, 2, 1, 0, {}, Bytes(32)), pvrtc, true, PF::PVRTC4, {{0, 32}}},
        {"pvr3 pvrtc2 unsupported", fixtures::makePvr3(16, 8, 0, 1, 0, {}, Bytes(32)), none, false, PF::NONE, {}},
        {"pvr3 etc1 unsupported", fixtures::makePvr3(8, 8, 6, 1, 0, {}, Bytes(32)), none, false, PF::NONE, {}},
        {"pvr3 etc1 supported", fixtures::makePvr3(8, 8, 6, 1, 0, {}, Bytes(32)), etc1, true, PF::ETC1, {{0, 32}}},
        {"pvr3 metadata past the end", fixtures::makePvr3(2, 2, rgba8, 1, 0, {}, Bytes(16), 17), none, false, PF::NONE, {}},
        {"pvr3 17 levels", fixtures::makePvr3(2, 2, rgba8, 17, 0, {}, Bytes(16)), none, false, PF::NONE, {}},
        {"pvr3 unknown format", fixtures::makePvr3(2, 2, fixtures::pvr3Format("rgba", {16, 16, 16, 16}), 1, 0, {}, Bytes(64)), none, false, PF::NONE, {}},
        {"pkm etc2", fixtures::makePkm("20", 1, 8, 8, 7, 5, Bytes(32)), none, true, PF::ETC2_RGB, {{0, 32}}},
        {"pkm etc2 no data", fixtures::makePkm("20", 1, 8, 8, 8, 8, Bytes()), none, false, PF::NONE, {}},
        {"pkm etc2 zero width", fixtures::makePkm("20", 1, 0, 8, 0, 8, Bytes(32)), none, false, PF::NONE, {}},
        {"dds dxt1 four levels", fixtures::makeDds(8, 8, 4, "DXT1", Bytes(56)), none, true, PF::S3TC_DXT1, {{0, 32}, {32, 8}, {40, 8}, {48, 8}}},
        {"dds dxt5 three levels", fixtures::makeDds(16, 16, 3, "DXT5", Bytes(336)), none, true, PF::S3TC_DXT5, {{0, 256}, {256, 64}, {320, 16}}},
        // A mipmap count of 0 records one level.
        {"dds count 0", fixtures::makeDds(8, 8, 0, "DXT1", Bytes(32)), none, true, PF::S3TC_DXT1, {{0, 32}}},
        {"dds levels bounded by data", fixtures::makeDds(8, 8, 4, "DXT1", Bytes(36)), none, true, PF::S3TC_DXT1, {{0, 32}, {32, 4}}},
        {"dds non-square stops at 1x1", fixtures::makeDds(8, 2, 16, "DXT1", Bytes(64)), none, true, PF::S3TC_DXT1, {{0, 16}, {16, 8}, {24, 8}, {32, 8}}},
        {"dds 17 levels", fixtures::makeDds(8, 8, 17, "DXT1", Bytes(64)), none, false, PF::NONE, {}},
        {"dds header only", truncated(fixtures::makeDds(8, 8, 1, "DXT1", {}), 100), none, false, PF::NONE, {}},
        {"dds no data", fixtures::makeDds(8, 8, 1, "DXT1", {}), none, false, PF::NONE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Device support decides whether a format is accepted at all. The same PVRTC and BGRA
        // files fail with none and load with the flag set.
        Image::setDeviceSupport(c.support);
        bool ok = false;
        ImagePtr image = decode(c.bytes, &ok);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(image->getRenderFormat(), c.format);
        EXPECT_EQ(levels(*image), c.levels);
    }
}

TEST_F(ImageTest, PvrPremultipliedAlpha) {
    bool ok = false;
    ImagePtr v2 = decode(fixtures::makePvr2(2, 2, 0x12, 16, Bytes(16)), &ok);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(v2->hasPremultipliedAlpha());
    Image::setPvrPremultipliedAlpha(true);
    v2 = decode(fixtures::makePvr2(2, 2, 0x12, 16, Bytes(16)), &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(v2->hasPremultipliedAlpha());

    // In v3 the header flags decide, even with the global switch still on: flags 2 gives
    // premultiplied, flags 0 does not.
    const uint64_t rgba8 = fixtures::pvr3Format("rgba", {8, 8, 8, 8});
    ImagePtr v3 = decode(fixtures::makePvr3(2, 2, rgba8, 1, 2, {}, Bytes(16)), &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(v3->hasPremultipliedAlpha());
    v3 = decode(fixtures::makePvr3(2, 2, rgba8, 1, 0, {}, Bytes(16)), &ok);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(v3->hasPremultipliedAlpha());
}

TEST_F(ImageTest, PixelFormatTable) {
    const Image::PixelFormatInfo& rgba = Image::getPixelFormatInfo(PF::RGBA8888);
    EXPECT_EQ(rgba.internalFormat, 0x1908u);
    EXPECT_EQ(rgba.format, 0x1908u);
    EXPECT_EQ(rgba.type, 0x1401u);
    EXPECT_EQ(rgba.bpp, 32);
    EXPECT_TRUE(rgba.alpha);
    EXPECT_FALSE(rgba.compressed);
    const Image::PixelFormatInfo& rgb565 = Image::getPixelFormatInfo(PF::RGB565);
    EXPECT_EQ(rgb565.type, 0x8363u);
    EXPECT_EQ(rgb565.bpp, 16);
    const Image::PixelFormatInfo& pvrtc2a = Image::getPixelFormatInfo(PF::PVRTC2A);
    EXPECT_EQ(pvrtc2a.internalFormat, 0x8C03u);
    EXPECT_EQ(pvrtc2a.format, 0xFFFFFFFFu);
    EXPECT_EQ(pvrtc2a.bpp, 2);
    EXPECT_TRUE(pvrtc2a.compressed);
    EXPECT_EQ(Image::getPixelFormatInfo(PF::ETC2_RGBA).internalFormat, 0x9278u);
    const Image::PixelFormatInfo& none = Image::getPixelFormatInfo(PF::NONE);
    EXPECT_EQ(none.bpp, 0);
    EXPECT_EQ(none.internalFormat, 0u);
    // An Image that was never initialised reports bpp 0, no alpha and not compressed, matching
    // NONE's table entry.
    Image empty;
    EXPECT_EQ(empty.getBpp(), 0);
    EXPECT_FALSE(empty.hasAlpha());
    EXPECT_FALSE(empty.isCompressed());
}

// ---------------------------------------------------------------------------------------------
// Size limits and damaged files

TEST_F(ImageTest, ImagesOverTheSizeLimitAreRefused) {
    // The default limit is 16384 x 16384: a PNG header of 20000 x 1 is refused before decoding.
    bool ok = true;
    // 20000 is over the 16384 limit while 16384 itself passes, so a size equal to the limit is
    // allowed.
    decode(pngGrey(20000, 1), &ok);
    EXPECT_FALSE(ok);
    decode(pngGrey(16384, 1), &ok);
    EXPECT_TRUE(ok);

    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each image has one side between 9 and 16 and the other at most 8, so only the 8 × 8 limit
    // refuses it.
    const std::vector<Case> cases = {
        {"png", pngGrey(9, 1)},
        {"jpeg", jpegRgb(1, 9)},
        {"tiff", tiffRgba(9, 2)},
        {"webp", webpRgb(9, 1)},
        {"tga", fixtures::makeTga(3, 9, 1, 8, false, pattern(9))},
        {"pvr2", fixtures::makePvr2(16, 1, 0x12, 128, Bytes(128))},
        {"pvr3", fixtures::makePvr3(1, 16, fixtures::pvr3Format("rgba", {8, 8, 8, 8}), 1, 0, {}, Bytes(64))},
        {"pkm", fixtures::makePkm("20", 1, 12, 4, 12, 4, Bytes(48))},
        {"dds", ddsDxt5(12, 4)},
    };
    // The same images decode under the default limit and are refused under one of 8 x 8: the limit,
    // and nothing else about them, refuses them.
    const Bytes pixels(9 * 4);
    for (uint32_t limit : {16384u, 8u}) {
        Image::setMaxImageSize(limit, limit);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " under " + std::to_string(limit));
            decode(c.bytes, &ok);
            EXPECT_EQ(ok, limit > 8);
        }
        ImagePtr raw(new Image());
        // 9 × 1 pixels at 4 bytes each are 36 bytes, so raw data is held to the same limit.
        EXPECT_EQ(raw->initWithRawData(pixels.data(), 36, 9, 1, 8), limit > 8);
    }
}

TEST_F(ImageTest, HugeDeclaredSizesNeverAllocate) {
    // With the limit lifted, sizes whose byte counts overflow 32 bits still give levels cut to
    // the data that is really there; nothing is allocated from the header's figures.
    Image::setMaxImageSize(0xFFFFFFFFu, 0xFFFFFFFFu);
    bool ok = false;
    // A 0x7FFFFFF0 square declares far more than 32 bits of DXT1 data, yet the one level is only
    // the 64 bytes present.
    ImagePtr dds = decode(fixtures::makeDds(0x7FFFFFF0u, 0x7FFFFFF0u, 1, "DXT1", Bytes(64)), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(levels(*dds), (std::vector<Level>{{0, 64}}));
    // A declared data length of 0xFFFFFFFF is likewise cut to the 64 bytes present.
    ImagePtr pvr = decode(fixtures::makePvr2(0x40000000u, 0x40000000u, 0x12, 0xFFFFFFFFu, Bytes(64)), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(levels(*pvr), (std::vector<Level>{{0, 64}}));
    // Sizes that do not fit the image's int fields are refused whatever the limit.
    decode(fixtures::makePvr3(0xFFFFFFFFu, 2, fixtures::pvr3Format("rgba", {8, 8, 8, 8}), 1, 0, {}, Bytes(64)), &ok);
    EXPECT_FALSE(ok);
    // 0x80000000 is one above the largest 32-bit int, so this height is refused.
    decode(fixtures::makeDds(2, 0x80000000u, 1, "DXT1", Bytes(64)), &ok);
    EXPECT_FALSE(ok);
}

TEST_F(ImageTest, TruncatedFilesFail) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"png", fixtures::makePngRgba(16, 16, pattern(1024))},
        {"tiff", fixtures::makeTiff(16, 16, pattern(1024))},
        {"webp", fixtures::makeWebpLosslessRgba(16, 16, pattern(1024))},
    };
    for (const Case& c : cases) {
        // The cuts are half, all but the last byte, 12 bytes and 9 bytes. PNG, TIFF and WebP must
        // fail at every one.
        for (size_t keep : {c.bytes.size() / 2, c.bytes.size() - 1, size_t{12}, size_t{9}}) {
            SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(keep));
            bool ok = true;
            decode(truncated(c.bytes, keep), &ok);
            EXPECT_FALSE(ok);
        }
    }
    // A JPEG cut short still decodes (the rest is filled in), but never reads past its input.
    const Bytes jpeg = fixtures::makeJpeg(32, 32, 3, pattern(32 * 32 * 3));
    // The length is checked only when decoding succeeds; it must be the full 32 × 32 × 3 = 3072
    // bytes.
    for (size_t keep : {jpeg.size() / 2, size_t{5}, size_t{20}}) {
        SCOPED_TRACE("jpeg cut to " + std::to_string(keep));
        bool ok = false;
        ImagePtr image = decode(truncated(jpeg, keep), &ok);
        if (ok) {
            EXPECT_EQ(image->getDataLength(), 32 * 32 * 3);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Raw data

TEST_F(ImageTest, RawDataMustCoverTheImage) {
    // 2 × 3 RGBA at 8 bits is 24 bytes, so 23 is one short. The final true argument marks the
    // pixels as premultiplied.
    const Bytes pixels = pattern(2 * 3 * 4);
    ImagePtr image(new Image());
    EXPECT_FALSE(image->initWithRawData(pixels.data(), 23, 2, 3, 8));
    EXPECT_FALSE(image->initWithRawData(pixels.data(), 24, 0, 3, 8));
    EXPECT_FALSE(image->initWithRawData(pixels.data(), 24, 2, -3, 8));
    ASSERT_TRUE(image->initWithRawData(pixels.data(), 24, 2, 3, 8, true));
    EXPECT_EQ(image->getRenderFormat(), PF::RGBA8888);
    EXPECT_TRUE(image->hasPremultipliedAlpha());
    EXPECT_EQ(image->getDataLength(), 24);
    // The image keeps its own copy rather than the caller's buffer.
    EXPECT_NE(image->getData(), pixels.data());
    EXPECT_EQ(Bytes(image->getData(), image->getData() + 24), pixels);
}

// ---------------------------------------------------------------------------------------------
// Saving

class ImageSaveTest : public ImageTest {
protected:
    // Each test gets a fresh directory. TearDown removes it before restoring the global settings.
    void SetUp() override { _dir = fixtures::makeTempDir(); }
    void TearDown() override {
        std::filesystem::remove_all(_dir);
        ImageTest::TearDown();
    }
    // Uses EXPECT rather than ASSERT, so a failed load is recorded and the image is still
    // returned.
    ImagePtr load(const std::string& path) {
        ImagePtr image(new Image());
        const Bytes bytes = fixtures::readFile(path);
        EXPECT_TRUE(image->initWithImageData(bytes.data(), static_cast<int64_t>(bytes.size())));
        return image;
    }
    std::string _dir;
};

TEST_F(ImageSaveTest, ContainerFollowsThePath) {
    const Bytes rgba = {200, 100, 50, 128, 0, 255, 0, 255};
    ImagePtr image(new Image());
    ASSERT_TRUE(image->initWithRawData(rgba.data(), 8, 2, 1, 8, false));

    // Straight alpha is saved as it is.
    ASSERT_TRUE(image->saveToFile(_dir + "/shot.PNG", false));
    // The upper-case .PNG still selects PNG, so the extension match ignores case.
    ImagePtr png = load(_dir + "/shot.PNG");
    EXPECT_EQ(png->getFileType(), File::PNG);
    EXPECT_EQ(png->getRenderFormat(), PF::RGBA8888);
    EXPECT_EQ(Bytes(png->getData(), png->getData() + 8), rgba);

    // true saves without alpha; the file decodes to RGB888 holding only the colour bytes.
    ASSERT_TRUE(image->saveToFile(_dir + "/rgb.png", true));
    ImagePtr rgb = load(_dir + "/rgb.png");
    EXPECT_EQ(rgb->getRenderFormat(), PF::RGB888);
    EXPECT_EQ(Bytes(rgb->getData(), rgb->getData() + 6), (Bytes{200, 100, 50, 0, 255, 0}));

    // JPEG drops alpha; a uniform image keeps its colour closely at quality 100.
    const Bytes green = solid(64, {0, 255, 0, 255});
    ImagePtr block(new Image());
    // 8 × 8 RGBA is 256 bytes.
    ASSERT_TRUE(block->initWithRawData(green.data(), 256, 8, 8, 8, false));
    ASSERT_TRUE(block->saveToFile(_dir + "/shot.jpeg", false));
    ImagePtr jpeg = load(_dir + "/shot.jpeg");
    EXPECT_EQ(jpeg->getFileType(), File::JPEG);
    EXPECT_EQ(jpeg->getRenderFormat(), PF::RGB888);
    EXPECT_NEAR(jpeg->getData()[0], 0, 3);
    EXPECT_NEAR(jpeg->getData()[1], 255, 3);
    EXPECT_NEAR(jpeg->getData()[2], 0, 3);

    // Only the final file is left behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(_dir)) {
        (void)entry;
        ++files;
    }
    // The directory holds exactly shot.PNG, rgb.png and shot.jpeg, so no temporary file made while
    // saving remains.
    EXPECT_EQ(files, 3);
}

TEST_F(ImageSaveTest, PremultipliedPixelsAreSavedStraight) {
    const Bytes rgba = {100, 50, 25, 128, 0, 0, 0, 0};
    ImagePtr image(new Image());
    ASSERT_TRUE(image->initWithRawData(rgba.data(), 8, 2, 1, 8, true));
    ASSERT_TRUE(image->saveToFile(_dir + "/pre.png", false));
    ImagePtr png = load(_dir + "/pre.png");
    // Saving undoes premultiplication, rounded to the nearest value: 100 × 255 / 128 = 199.2 gives
    // 199, 99.6 gives 100 and 49.8 gives 50. A pixel with alpha 0 stays all zero.
    EXPECT_EQ(Bytes(png->getData(), png->getData() + 8), (Bytes{199, 100, 50, 128, 0, 0, 0, 0}));
    EXPECT_TRUE(image->hasPremultipliedAlpha());
    EXPECT_EQ(Bytes(image->getData(), image->getData() + 8), rgba);  // the image is unchanged
}

TEST_F(ImageSaveTest, UnsupportedFormatsAndPathsFail) {
    bool ok = false;
    ImagePtr grey = decode(pngGrey(2, 2), &ok);
    ASSERT_TRUE(ok);
    // A grey image cannot be saved, and a failed save leaves no file behind.
    EXPECT_FALSE(grey->saveToFile(_dir + "/grey.png", false));
    EXPECT_FALSE(std::filesystem::exists(_dir + "/grey.png"));

    ImagePtr dds = decode(ddsDxt5(4, 4), &ok);
    ASSERT_TRUE(ok);
    // Compressed DDS data cannot be saved as PNG.
    EXPECT_FALSE(dds->saveToFile(_dir + "/dds.png", false));

    ImagePtr empty(new Image());
    EXPECT_FALSE(empty->saveToFile(_dir + "/empty.png", false));

    const Bytes rgba(16, 9);
    ImagePtr image(new Image());
    ASSERT_TRUE(image->initWithRawData(rgba.data(), 16, 2, 2, 8));
    // A missing parent directory is not created, so the save fails.
    EXPECT_FALSE(image->saveToFile(_dir + "/missing/dir/shot.png", false));
}

// ---------------------------------------------------------------------------------------------
// The fuzzer's seeds, and every input it ever crashed on (kept in corpus/): each must decode or
// fail without a crash.

TEST_F(ImageTest, FuzzSeedsAndRegressionInputs) {
    // GAMEHOST_TEST_DATA must be set. Either subdirectory may be absent, but together they must
    // hold at least one file. Only the absence of a crash is tested; ok is ignored.
    const char* root = std::getenv("GAMEHOST_TEST_DATA");
    ASSERT_NE(root, nullptr);
    int count = 0;
    for (const char* dir : {"seeds", "corpus"}) {
        const std::filesystem::path path = std::filesystem::path(root) / dir;
        if (!std::filesystem::exists(path)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            SCOPED_TRACE(entry.path().string());
            const Bytes bytes = fixtures::readFile(entry.path().string());
            bool ok = false;
            decode(bytes, &ok);
            ++count;
        }
    }
    EXPECT_GT(count, 0);
}
