/*
 * Tests Texture2D and RenderBuffer through a graphics device by uploading images, drawing a
 * full-screen quad with a texture program and reading framebuffer pixels back. It also checks
 * texture parameters, traced GL calls and log lines captured from stdout. The fixture builds the
 * shader program in SetUp and keeps every texture made through make(), releasing them and the
 * program in TearDown. parameter() binds with raw GL, so it must hand unit 0 back to the device
 * before the next draw.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/RenderBuffer.h"
#include "engine/gfx/Texture2D.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/gfx/support/Scene.h"

using namespace engine::renderer;
using gfxtest::Rgba;
using gltrace::call;
using testing::HasSubstr;

namespace {

class TextureTest : public gfxtest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        _textureProgram = gfxtest::makeProgram(gfxtest::kTextureVertexShader, gfxtest::kTextureFragmentShader);
        ASSERT_NE(_textureProgram, nullptr);
    }
    void TearDown() override {
        for (Texture2D* t : _textures) t->release();
        if (_textureProgram) _textureProgram->release();
        DeviceTest::TearDown();
    }
    // Each texture is recorded in _textures so that TearDown releases it even when an expectation
    // fails.
    Texture2D* make(Texture::Options& options) {
        auto* texture = new Texture2D();
        EXPECT_TRUE(texture->init(_device, options));
        _textures.push_back(texture);
        return texture;
    }
    // Draws the texture over the whole framebuffer (uv 0-1 from the bottom left).
    void draw(Texture2D* texture, float bias = 0) {
        // Clearing to transparent black first means a draw that samples nothing reads back as
        // zeros.
        engine::Color4F clearColor(0, 0, 0, 0);
        _device->clear(1, &clearColor, 1, 0);
        _device->setProgram(_textureProgram);
        _device->setVertexBuffer(0, _quad);
        _device->setTexture(std::hash<std::string>{}("u_texture"), texture, 0);
        // Passes the bias as u_bias; the mipmap tests use 8 to read their smallest level.
        _device->setUniformFloat(std::hash<std::string>{}("u_bias"), bias);
        _device->draw(0, 6);
    }
    GLint parameter(Texture2D* texture, GLenum pname) {
        glBindTexture(GL_TEXTURE_2D, texture->getHandle());
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, pname, &value);
        // The raw glBindTexture above bypasses the device, so unit 0 is restored to what the
        // device has bound there.
        _device->rebindCurrentTexture(0);
        return value;
    }
    // Filters 0 with no mip filter give GL_NEAREST; without pixels the options carry no images,
    // and the texture gets one level with null data.
    static Texture::Options rgba(uint16_t width, uint16_t height, std::vector<uint8_t>* pixels) {
        Texture::Options options;
        options.width = width;
        options.height = height;
        options.glInternalFormat = GL_RGBA;
        options.glFormat = GL_RGBA;
        options.minFilter = 0;
        options.magFilter = 0;
        options.mipFilter = Texture::kMipFilterNone;
        if (pixels) options.images.push_back({pixels->data(), pixels->size()});
        return options;
    }
    // The four quarters of the framebuffer: bottom left, bottom right, top left, top right.
    std::vector<Rgba> quarters() {
        // These two coordinates sit at the centres of the lower and upper halves along each axis.
        const int lo = kSize / 4, hi = 3 * kSize / 4;
        return {gfxtest::readPixel(lo, lo), gfxtest::readPixel(hi, lo), gfxtest::readPixel(lo, hi),
                gfxtest::readPixel(hi, hi)};
    }

    Program* _textureProgram = nullptr;
    std::vector<Texture2D*> _textures;
};

using gfxtest::kRed, gfxtest::kGreen, gfxtest::kBlue, gfxtest::kWhite;

// The first row in memory is sampled at v = 0, the bottom, so red and green fill the bottom
// quarters and blue and white the top ones.
std::vector<uint8_t> fourTexels() {
    return {255, 0, 0, 255, 0, 255, 0, 255,       // first row: red, green
            0, 0, 255, 255, 255, 255, 255, 255};  // second row: blue, white
}

TEST_F(TextureTest, UploadsAndSamples) {
    std::vector<uint8_t> pixels = fourTexels();
    Texture::Options options = rgba(2, 2, &pixels);
    options.wrapS = GL_REPEAT;
    options.wrapT = GL_MIRRORED_REPEAT;
    Texture2D* texture = make(options);
    EXPECT_EQ(texture->getTarget(), static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_EQ(texture->getWidth(), 2);
    draw(texture);
    EXPECT_EQ(quarters(), (std::vector<Rgba>{kRed, kGreen, kBlue, kWhite}));
    EXPECT_EQ(parameter(texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(parameter(texture, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(parameter(texture, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(parameter(texture, GL_TEXTURE_WRAP_T), GL_MIRRORED_REPEAT);
}

TEST_F(TextureTest, FlipAndPremultiplyOnUpload) {
    std::vector<uint8_t> pixels = fourTexels();
    Texture::Options options = rgba(2, 2, &pixels);
    options.flipY = true;
    draw(make(options));
    // Flipping swaps the two rows, so blue and white move to the bottom.
    EXPECT_EQ(quarters(), (std::vector<Rgba>{kBlue, kWhite, kRed, kGreen}));

    std::vector<uint8_t> translucent = {255, 128, 0, 128};
    Texture::Options premultiplied = rgba(1, 1, &translucent);
    premultiplied.premultiplyAlpha = true;
    draw(make(premultiplied));
    // The same arithmetic as the state-cache test applies: green 128 with alpha 128 becomes 65.
    EXPECT_EQ(gfxtest::readPixel(8, 8), (Rgba{128, 65, 0, 128}));
}

TEST_F(TextureTest, PackedPixelsFlipByTheirRealSize) {
    // Two rows of one 5-6-5 pixel each: red below, green above; exactly four bytes of data.
    auto* pixels = new uint16_t[2]{0xF800, 0x07E0};
    Texture::Options options = rgba(1, 2, nullptr);
    options.glInternalFormat = GL_RGB;
    options.glFormat = GL_RGB;
    options.glType = GL_UNSIGNED_SHORT_5_6_5;
    options.flipY = true;
    options.images.push_back({reinterpret_cast<uint8_t*>(pixels), 4});
    draw(make(options));
    // With the flip, green is uploaded as the bottom row and red as the top row.
    EXPECT_EQ(gfxtest::readPixel(8, 2), kGreen);
    EXPECT_EQ(gfxtest::readPixel(8, 13), kRed);
    delete[] pixels;
}

TEST_F(TextureTest, ShortImageDataIsRefused) {
    std::vector<uint8_t> pixels(10, 0xFF);  // 2x2 RGBA needs 16
    Texture::Options options = rgba(2, 2, &pixels);
    testing::internal::CaptureStdout();
    gltrace::start();
    Texture2D* texture = make(options);
    Texture::SubImageOption region;
    region.x = 0;
    region.y = 0;
    region.width = 2;
    region.height = 2;
    region.imageData = pixels.data();
    // Fifteen bytes falls one short of the 16 that a 2x2 RGBA region needs.
    region.imageDataLength = 15;
    texture->updateSubImage(region);
    Texture::ImageOption level;
    level.image = {pixels.data(), 3};
    level.width = 1;
    level.height = 1;
    texture->updateImage(level);
    gltrace::stop();
    std::string out = testing::internal::GetCapturedStdout();
    // The texture is still made, but no short image, level or region reaches GL.
    EXPECT_EQ(gltrace::count("glTexImage2D"), 0u);
    EXPECT_EQ(gltrace::count("glTexSubImage2D"), 0u);
    EXPECT_THAT(out, HasSubstr("Texture image data too short: level 0 of 2x2 needs 16 bytes, got 10"));
    EXPECT_THAT(out, HasSubstr("needs 16 bytes, got 15"));
    EXPECT_THAT(out, HasSubstr("level 0 of 1x1 needs 4 bytes, got 3"));

    // A region that fits is uploaded, and unit 0 goes back to what the device has bound there.
    std::vector<uint8_t> blue = {0, 0, 255, 255};
    region.width = 1;
    region.height = 1;
    region.x = 1;
    region.imageData = blue.data();
    region.imageDataLength = 4;
    std::vector<uint8_t> full = fourTexels();
    level.image = {full.data(), full.size()};
    level.width = 2;
    level.height = 2;
    texture->updateImage(level);
    texture->updateSubImage(region);
    draw(texture);
    // Only the bottom-right texel changes, from green to blue; the other three keep the full level
    // just uploaded.
    EXPECT_EQ(quarters(), (std::vector<Rgba>{kRed, kBlue, kBlue, kWhite}));
}

TEST_F(TextureTest, NonPowerOfTwoSizesClampAndSkipMipmaps) {
    std::vector<uint8_t> pixels(3 * 2 * 3, 0);  // 3x2 RGB, rows of 9 bytes
    // Each three-byte pixel gets 255 in its red byte only, so the whole image is red.
    for (size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 255;
    Texture::Options options;
    options.width = 3;
    options.height = 2;
    options.glInternalFormat = GL_RGB;
    options.glFormat = GL_RGB;
    options.wrapS = GL_REPEAT;
    options.hasMipmap = true;
    options.images.push_back({pixels.data(), pixels.size()});
    testing::internal::CaptureStdout();
    gltrace::start();
    Texture2D* texture = make(options);
    gltrace::stop();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("W/renderer (270): WebGL1 doesn't support all wrap modes with NPOT textures"));
    EXPECT_THAT(out, HasSubstr("W/renderer (278): NPOT textures do not support mipmap filter"));
    EXPECT_EQ(gltrace::count("glGenerateMipmap"), 0u);
    // A 3x2 texture has sides that are not powers of two, so the requested repeat is replaced by
    // clamp, and mipmaps are neither generated nor used by the min filter.
    EXPECT_EQ(texture->getWrapS(), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(parameter(texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(parameter(texture, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(parameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    draw(texture);
    EXPECT_EQ(gfxtest::readPixel(8, 8), kRed);
}

TEST_F(TextureTest, GivenLevelsAreUploadedAndNotGenerated) {
    std::vector<uint8_t> level0(4 * 4 * 4, 0), level1(2 * 2 * 4, 0), level2 = {0, 0, 255, 255};
    // Level 0 is red, level 1 is green and level 2 is blue, so the level read shows which one was
    // sampled.
    for (size_t i = 0; i < level0.size(); i += 4) level0[i] = level0[i + 3] = 255;
    for (size_t i = 0; i < level1.size(); i += 4) level1[i + 1] = level1[i + 3] = 255;
    Texture::Options options = rgba(4, 4, &level0);
    options.images.push_back({level1.data(), level1.size()});
    options.images.push_back({level2.data(), level2.size()});
    options.hasMipmap = true;
    options.minFilter = 0;
    options.mipFilter = 0;
    gltrace::start();
    Texture2D* texture = make(options);
    gltrace::stop();
    // Each given level is uploaded at its own index and size, in order, with no mipmap generation.
    EXPECT_EQ(recorded({"glTexImage2D"}),
              (std::vector<std::string>{call("glTexImage2D", GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, level0.data()),
                                        call("glTexImage2D", GL_TEXTURE_2D, 1, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, level1.data()),
                                        call("glTexImage2D", GL_TEXTURE_2D, 2, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, level2.data())}));
    EXPECT_EQ(gltrace::count("glGenerateMipmap"), 0u);
    // minFilter 0 with mipFilter 0 selects nearest within a level and nearest between levels.
    EXPECT_EQ(parameter(texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST_MIPMAP_NEAREST);
    draw(texture, 0);
    EXPECT_EQ(gfxtest::readPixel(8, 8), kRed);
    draw(texture, 8);  // the smallest level
    EXPECT_EQ(gfxtest::readPixel(8, 8), kBlue);

    // Two levels of a 4x4 texture do not end at 1x1: logged, both still uploaded.
    options.images.pop_back();
    testing::internal::CaptureStdout();
    gltrace::start();
    make(options);
    gltrace::stop();
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("E/renderer (86): texture-2d mipmap is invalid, should have a 1x1 mipmap."));
    EXPECT_EQ(gltrace::count("glTexImage2D"), 2u);
}

TEST_F(TextureTest, GeneratedMipmapsAverageTheImage) {
    // A 2x2 checkerboard of white and black, whose 1x1 mip level averages to grey.
    std::vector<uint8_t> pixels = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255};
    Texture::Options options = rgba(2, 2, &pixels);
    options.hasMipmap = true;
    options.minFilter = 1;
    options.mipFilter = 1;
    gltrace::start();
    Texture2D* texture = make(options);
    gltrace::stop();
    // The hint is set to GL_NICEST just before the mipmap is generated.
    EXPECT_EQ(recorded({"glHint", "glGenerateMipmap"}),
              (std::vector<std::string>{call("glHint", GL_GENERATE_MIPMAP_HINT, GL_NICEST),
                                        call("glGenerateMipmap", GL_TEXTURE_2D)}));
    EXPECT_EQ(parameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    draw(texture, 8);
    // Mid-grey comes from averaging 255 and 0, and the check allows up to 2 of rounding per
    // channel.
    EXPECT_TRUE(gfxtest::near(gfxtest::readPixel(8, 8), Rgba{128, 128, 128, 255}, 2)) << gfxtest::readPixel(8, 8);
}

TEST_F(TextureTest, FilterChoices) {
    struct Case {
        uint8_t minFilter, mipFilter;
        bool hasMipmap;
        GLint expected;
        const char* log;
    };
    // minFilter 0 and 1 give nearest and linear, and the mip filter counts only when hasMipmap is
    // set; unknown values are logged and read as linear, so mip filter 7 yields
    // LINEAR_MIPMAP_LINEAR even with minFilter 0.
    const Case cases[] = {
        {1, 1, false, GL_LINEAR, nullptr},
        {0, 1, true, GL_NEAREST_MIPMAP_LINEAR, nullptr},
        {1, 0, true, GL_LINEAR_MIPMAP_NEAREST, nullptr},
        {0, Texture::kMipFilterNone, true, GL_NEAREST, nullptr},
        {2, 1, true, GL_LINEAR_MIPMAP_LINEAR, "W/renderer (106): Unknown filter: 2\n"},
        {2, 1, false, GL_LINEAR, "W/renderer (106): Unknown filter: 2\n"},
        {0, 7, true, GL_LINEAR_MIPMAP_LINEAR, "W/renderer (112): Unknown mipFilter: 7\n"},
    };
    for (const Case& c : cases) {
        Texture::Options options = rgba(2, 2, nullptr);
        options.minFilter = c.minFilter;
        options.mipFilter = c.mipFilter;
        options.hasMipmap = c.hasMipmap;
        testing::internal::CaptureStdout();
        Texture2D* texture = make(options);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(parameter(texture, GL_TEXTURE_MIN_FILTER), c.expected)
            << int(c.minFilter) << "/" << int(c.mipFilter) << "/" << c.hasMipmap;
        if (c.log) {
            EXPECT_THAT(out, HasSubstr(c.log));
        } else {
            EXPECT_THAT(out, testing::Not(HasSubstr("Unknown")));
        }
    }
}

TEST_F(TextureTest, NoImagesAllocatesOneLevel) {
    Texture::Options options = rgba(8, 4, nullptr);
    gltrace::start();
    Texture2D* texture = make(options);
    gltrace::stop();
    // Without images, level 0 is allocated at 8x4 with null data and nothing else is uploaded.
    EXPECT_EQ(recorded({"glTexImage2D"}),
              (std::vector<std::string>{call("glTexImage2D", GL_TEXTURE_2D, 0, GL_RGBA, 8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr)}));
    EXPECT_EQ(texture->getHeight(), 4);
}

TEST_F(TextureTest, CompressedUploads) {
    // ETC1: one 4x4 block of a single colour, red 31 (5 bits) with the smallest table's +2 modifier.
    std::vector<uint8_t> etc1 = {0xF8, 0x00, 0x00, 0x02, 0, 0, 0, 0};
    Texture::Options options = rgba(4, 4, &etc1);
    options.compressed = true;
    options.glInternalFormat = GL_ETC1_RGB8_OES;
    options.glFormat = GL_ETC1_RGB8_OES;
    options.flipY = true;  // never applied to compressed blocks
    Texture2D* texture = make(options);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The source bytes are unchanged, showing that no flip touched the compressed data.
    EXPECT_EQ(etc1[0], 0xF8);
    draw(texture);
    EXPECT_EQ(gfxtest::readPixel(8, 8), (Rgba{255, 2, 2, 255}));

    // DXT1: two red blocks side by side, then the right one replaced by blue.
    std::vector<uint8_t> red = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    std::vector<uint8_t> twoBlocks = red;
    twoBlocks.insert(twoBlocks.end(), red.begin(), red.end());
    // DXT1 stores each 4x4 block in 8 bytes, so an 8x4 image needs these 16 bytes.
    Texture::Options dxt = rgba(8, 4, &twoBlocks);
    dxt.compressed = true;
    dxt.glInternalFormat = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    dxt.glFormat = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    Texture2D* texture2 = make(dxt);
    std::vector<uint8_t> blue = {0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
    Texture::SubImageOption region;
    // A region at x = 4 that is 4 wide covers exactly the right-hand block, so it takes a single
    // 8-byte block.
    region.x = 4;
    region.width = 4;
    region.height = 4;
    region.imageData = blue.data();
    region.imageDataLength = 8;
    texture2->updateSubImage(region);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    draw(texture2);
    EXPECT_EQ(gfxtest::readPixel(3, 8), kRed);
    EXPECT_EQ(gfxtest::readPixel(12, 8), kBlue);
}

TEST_F(TextureTest, ObjectsWithoutAGLNameSayWhenDestroyed) {
    testing::internal::CaptureStdout();
    auto* texture = new Texture2D();
    Texture::Options options;
    // Initialising with no device fails, leaving the texture without a GL name, and its release
    // logs that.
    EXPECT_FALSE(texture->init(nullptr, options));
    texture->release();
    auto* renderBuffer = new RenderBuffer();
    renderBuffer->release();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("E/renderer (68): Invalid texture: 0x"));
    EXPECT_THAT(out, HasSubstr("E/renderer (43): The render-buffer (0x"));
}

TEST_F(TextureTest, RenderBufferStorageAndBindingRestore) {
    GLuint outer = 0;
    glGenRenderbuffers(1, &outer);
    glBindRenderbuffer(GL_RENDERBUFFER, outer);
    // Creating the buffer binds it on its own; the check below shows the earlier outer binding is
    // put back afterward.
    RenderBuffer* buffer = RenderBuffer::create(_device, GL_DEPTH24_STENCIL8_OES, 8, 4);
    ASSERT_NE(buffer, nullptr);
    buffer->retain();
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), outer);
    glBindRenderbuffer(GL_RENDERBUFFER, buffer->getHandle());
    GLint width = 0, format = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(format, GL_DEPTH24_STENCIL8_OES);
    EXPECT_EQ(buffer->getFormat(), static_cast<GLenum>(GL_DEPTH24_STENCIL8_OES));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glDeleteRenderbuffers(1, &outer);
    // Clearing the current pool and then seeing a count of 1 checks that only the retain above
    // still holds the buffer.
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
    EXPECT_EQ(buffer->getReferenceCount(), 1u);
    buffer->release();
}

}  // namespace
