/*
 * Tests a GL state cache made of gfx* wrappers, which skip repeated GL calls by remembering buffer
 * bindings, enabled attribute arrays, pixel-store values and texture units, and which keep the
 * WebGL unpack flags in software so that pixel data can be flipped and premultiplied before
 * upload. The fixture resets the cache before and after each test so no recorded state leaks from
 * one test to the next. A gltrace::Recorder captures the GL calls made while it is in scope, and
 * the tests compare those calls with what the cache should have let through.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/gfx/StateCache.h"
#include "tests/gfx/support/GlTestContext.h"
#include "tests/gfx/support/GlTrace.h"

using namespace engine;
using gltrace::call;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class StateCacheTest : public gfxtest::GlTest {
protected:
    // Both WebGL flags are turned off explicitly so every test starts with flip and premultiply
    // disabled.
    void SetUp() override {
        GlTest::SetUp();
        gfxResetStateCache();
        gfxPixelStorei(GL_UNPACK_FLIP_Y_WEBGL, 0);
        gfxPixelStorei(GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL, 0);
    }
    // The reset runs before the base TearDown so that no cached binding carries into the next
    // test's context.
    void TearDown() override {
        gfxResetStateCache();
        GlTest::TearDown();
    }
};

TEST_F(StateCacheTest, BufferBindsOfTheCachedTargetsAreSentOnlyOnChange) {
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    {
        gltrace::Recorder recorder;
        gfxBindBuffer(GL_ARRAY_BUFFER, 0);  // the cache holds -1 after a reset, not 0
        gfxBindBuffer(GL_ARRAY_BUFFER, 0);
        // The repeated bind of 0 above is dropped because 0 is now cached; this one differs and is
        // sent.
        gfxBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        gfxBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        gfxBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        gfxBindBuffer(0x8F36 /* GL_COPY_READ_BUFFER */, buffers[0]);  // not cached: always sent
        gfxBindBuffer(0x8F36, buffers[0]);
        // Seven binds produce five GL calls: the second bind of 0 and the second element-array
        // bind are dropped, while both copy-read binds are sent.
        EXPECT_THAT(gltrace::texts(),
                    ElementsAre(call("glBindBuffer", GL_ARRAY_BUFFER, 0), call("glBindBuffer", GL_ARRAY_BUFFER, buffers[0]),
                                call("glBindBuffer", GL_ELEMENT_ARRAY_BUFFER, buffers[1]),
                                call("glBindBuffer", 0x8F36, buffers[0]), call("glBindBuffer", 0x8F36, buffers[0])));
    }
    EXPECT_EQ(gfxGetBoundArrayBuffer(), static_cast<GLint>(buffers[0]));
    EXPECT_EQ(gfxGetBoundElementArrayBuffer(), static_cast<GLint>(buffers[1]));
    // Reads the real GL binding to check that what the cache holds matches what the driver holds.
    GLint binding = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(binding, static_cast<GLint>(buffers[1]));
    gfxDeleteBuffers(2, buffers);
}

TEST_F(StateCacheTest, DeletingABufferForgetsEveryBindingItHad) {
    GLuint buffer = 0, other = 0;
    glGenBuffers(1, &buffer);
    glGenBuffers(1, &other);
    // One buffer bound to both targets: each cached binding is forgotten on its own.
    gfxBindBuffer(GL_ARRAY_BUFFER, buffer);
    gfxBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    // Both getters then return -1, the same unknown value as after a reset, so the next bind to
    // either target is sent.
    gfxDeleteBuffers(1, &buffer);
    EXPECT_EQ(gfxGetBoundArrayBuffer(), -1);
    EXPECT_EQ(gfxGetBoundElementArrayBuffer(), -1);

    gfxBindBuffer(GL_ARRAY_BUFFER, other);
    // The recorder starts here, so only the binds and deletes below are counted.
    gltrace::Recorder recorder;
    GLuint unrelated = other + 1000;
    gfxDeleteBuffers(1, &unrelated);  // not bound: the cache stays
    gfxBindBuffer(GL_ARRAY_BUFFER, other);
    // Deleting a name that is not bound leaves the cached binding, so rebinding other sends
    // nothing.
    EXPECT_EQ(gltrace::count("glBindBuffer"), 0u);
    gfxDeleteBuffers(1, &other);
    gfxBindBuffer(GL_ARRAY_BUFFER, 0);  // after the delete, any bind goes to GL
    EXPECT_EQ(gltrace::count("glBindBuffer"), 1u);
}

// Index 16 lies past the cache's records, so every call with it is dropped without reaching GL.
TEST_F(StateCacheTest, AttributeArraysAreEnabledOnceAndIndicesAbove15Ignored) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    gfxBindBuffer(GL_ARRAY_BUFFER, buffer);
    {
        gltrace::Recorder recorder;
        gfxEnableVertexAttribArray(16);
        gfxDisableVertexAttribArray(16);
        gfxVertexAttribPointer(16, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        EXPECT_THAT(gltrace::calls(), IsEmpty());

        gfxEnableVertexAttribArray(3);
        // The second enable of index 3 is dropped because it is already enabled.
        gfxEnableVertexAttribArray(3);
        gfxVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, 12, reinterpret_cast<void*>(4));
        gfxEnableVertexAttribArray(5);
        gfxVertexAttribPointer(5, 4, GL_UNSIGNED_BYTE, GL_TRUE, 12, nullptr);
        EXPECT_THAT(gltrace::names(), ElementsAre("glEnableVertexAttribArray", "glVertexAttribPointer",
                                                  "glEnableVertexAttribArray", "glVertexAttribPointer"));
    }
    // nullptr comes back both for an index past the records and for an index never enabled.
    EXPECT_EQ(gfxGetVertexAttribPointer(16), nullptr);
    EXPECT_EQ(gfxGetVertexAttribPointer(4), nullptr);  // never enabled
    const GfxVertexAttribPointer* record = gfxGetVertexAttribPointer(3);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->buffer, static_cast<GLint>(buffer));
    EXPECT_EQ(record->size, 2);
    EXPECT_EQ(record->stride, 12);
    EXPECT_EQ(record->pointer, reinterpret_cast<void*>(4));
    // The sum covers the enabled arrays: index 3 has 2 floats of 4 bytes and index 5 has 4
    // unsigned bytes, so 8 + 4 = 12 bytes.
    EXPECT_EQ(gfxGetBoundVertexBytes(), 2u * 4 + 4u * 1);

    GLint enabled = 0;
    glGetVertexAttribiv(3, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, GL_TRUE);
    {
        gltrace::Recorder recorder;
        gfxDisableVertexAttribArray(3);
        gfxDisableVertexAttribArray(3);
        // Disabling 3 twice sends one call and disabling 5 sends one more, giving 2.
        gfxDisableVertexAttribArray(5);
        EXPECT_EQ(gltrace::count("glDisableVertexAttribArray"), 2u);
    }
    // With no array enabled, nothing counts toward the bound vertex bytes.
    EXPECT_EQ(gfxGetBoundVertexBytes(), 0u);
    gfxDeleteBuffers(1, &buffer);
}

TEST_F(StateCacheTest, PixelStoreKeepsTheWebGLFlagsInSoftware) {
    gltrace::Recorder recorder;
    gfxPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gfxPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The WebGL flags never reach GL; any nonzero value reads as true, so 2 turns flip on.
    gfxPixelStorei(GL_UNPACK_FLIP_Y_WEBGL, 2);
    gfxPixelStorei(GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    gfxPixelStorei(GL_UNPACK_COLORSPACE_CONVERSION_WEBGL, 0);
    gfxPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Of the six calls only two reach GL: the first unpack alignment and the pack alignment.
    EXPECT_THAT(gltrace::texts(), ElementsAre(call("glPixelStorei", GL_UNPACK_ALIGNMENT, 4),
                                              call("glPixelStorei", GL_PACK_ALIGNMENT, 4)));
    EXPECT_TRUE(gfxGetUnpackFlipY());
    EXPECT_TRUE(gfxGetUnpackPremultiplyAlpha());
    // The reset clears the software flags and also forgets the cached alignment.
    gfxResetStateCache();
    EXPECT_FALSE(gfxGetUnpackFlipY());
    EXPECT_FALSE(gfxGetUnpackPremultiplyAlpha());
    gfxPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // unknown again after the reset
    // The three calls are the two above plus this repeat of alignment 4, which is sent because its
    // value is no longer known.
    EXPECT_EQ(gltrace::count("glPixelStorei"), 3u);
}

TEST_F(StateCacheTest, TextureBindingsAreRecordedPerUnitAndSurviveAReset) {
    GLuint textures[2];
    glGenTextures(2, textures);
    gfxActiveTexture(GL_TEXTURE0 + 3);
    gfxBindTexture(GL_TEXTURE_2D, textures[0]);
    gfxActiveTexture(GL_TEXTURE0 + 40);  // beyond the records: the active unit stays 3 in the cache
    // Because the cache still treats unit 3 as active, this bind is recorded on unit 3 and
    // replaces textures[0] there.
    gfxBindTexture(GL_TEXTURE_2D, textures[1]);
    gfxResetStateCache();
    gfxActiveTexture(GL_TEXTURE0);
    gfxBindTexture(GL_TEXTURE_2D, textures[1]);
    // Unit 3 kept textures[1] through the reset, even though GL bound it on unit 40.
    EXPECT_EQ(gfxGetTextureBinding(3).name, textures[1]);
    EXPECT_EQ(gfxGetTextureBinding(0).name, textures[1]);
    EXPECT_EQ(gfxGetTextureBinding(0).target, static_cast<GLenum>(GL_TEXTURE_2D));
    // A unit that was never bound, here 32, reports name 0.
    EXPECT_EQ(gfxGetTextureBinding(32).name, 0u);
    glDeleteTextures(2, textures);
}

// With alpha 128, green 128 gives 128 × 128 / 255 = 64.25, which is stored as 65 because results
// round up; in 4-4-4-4, green 8 with alpha 8 gives 64 / 15 ≈ 4.27, which becomes 5.
TEST_F(StateCacheTest, PremultiplyRoundsUpAndKnowsPackedTypes) {
    struct Case {
        const char* what;
        GLenum format;
        GLenum type;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };
    // Builds the two bytes of a 16-bit packed pixel, low byte first.
    auto bytes16 = [](uint16_t v) { return std::vector<uint8_t>{static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}; };
    const Case cases[] = {
        {"rgba", GL_RGBA, GL_UNSIGNED_BYTE, {255, 128, 0, 128, 10, 20, 30, 255}, {128, 65, 0, 128, 10, 20, 30, 255}},
        {"luminance alpha", GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, {200, 0, 200, 51}, {0, 0, 40, 51}},
        {"rgb untouched", GL_RGB, GL_UNSIGNED_BYTE, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        // 4-4-4-4: r=15 g=8 b=0 a=8 -> r=8 g=5 b=0
        {"4444", GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, bytes16(0xF808), bytes16(0x8508)},
        {"5551 transparent", GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, bytes16(0xFFFE), bytes16(0x0000)},
        {"5551 opaque", GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, bytes16(0x1235), bytes16(0x1235)},
        {"565 untouched", GL_RGB, GL_UNSIGNED_SHORT_5_6_5, bytes16(0xABCD), bytes16(0xABCD)},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels = c.in;
        // Every case is a single row, so the count is the byte length divided by the pixel size,
        // with a height of 1.
        const GLsizei count = static_cast<GLsizei>(pixels.size() / gfxBytesPerPixel(c.format, c.type));
        gfxPremultiplyPixels(pixels.data(), pixels.data(), c.format, c.type, count, 1);
        EXPECT_EQ(pixels, c.out) << c.what;
        // The output buffer is prefilled with 0xEE, so any byte the call fails to write shows up
        // as a mismatch.
        std::vector<uint8_t> copy(c.in.size(), 0xEE);
        gfxPremultiplyPixels(c.in.data(), copy.data(), c.format, c.type, count, 1);
        EXPECT_EQ(copy, c.out) << c.what << " into another buffer";
    }
}

TEST_F(StateCacheTest, FlipSwapsRowsOfTheRealPixelSize) {
    struct Case {
        const char* what;
        GLenum format;
        GLenum type;
        GLsizei width;
        size_t bytesPerPixel;
    };
    const Case cases[] = {
        {"rgba", GL_RGBA, GL_UNSIGNED_BYTE, 3, 4},
        {"rgb", GL_RGB, GL_UNSIGNED_BYTE, 3, 3},
        {"luminance", GL_LUMINANCE, GL_UNSIGNED_BYTE, 5, 1},
        {"luminance alpha", GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 2, 2},
        {"565", GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 3, 2},
        {"4444", GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 3, 2},
    };
    gfxPixelStorei(GL_UNPACK_FLIP_Y_WEBGL, 1);
    for (const Case& c : cases) {
        const GLsizei height = 3;
        const size_t row = c.bytesPerPixel * static_cast<size_t>(c.width);
        // Exactly the image, in a heap block of its own so that any overrun is caught.
        std::vector<uint8_t> pixels(row * height);
        // Each byte holds its row number plus one: rows 0, 1 and 2 hold 1, 2 and 3.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i / row + 1);
        EXPECT_TRUE(gfxFlipAndPremultiplyPixels(c.format, c.type, c.width, height, pixels.size(), pixels.data()))
            << c.what;
        // After the flip the first row holds 3, the middle row 2 and the last row 1; packed types
        // must use 2 bytes per pixel for the rows to line up.
        EXPECT_EQ(pixels.front(), 3) << c.what;
        EXPECT_EQ(pixels[row], 2) << c.what;
        EXPECT_EQ(pixels.back(), 1) << c.what;
    }
}

TEST_F(StateCacheTest, ShortPixelDataIsLeftAloneAndReported) {
    gfxPixelStorei(GL_UNPACK_FLIP_Y_WEBGL, 1);
    gfxPixelStorei(GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // 2x2 RGBA needs 16
    const std::vector<uint8_t> before = pixels;
    // Eleven bytes is less than 2 × 2 × 4 = 16, so the call returns false and the data is left as
    // it was.
    EXPECT_FALSE(gfxFlipAndPremultiplyPixels(GL_RGBA, GL_UNSIGNED_BYTE, 2, 2, pixels.size(), pixels.data()));
    EXPECT_EQ(pixels, before);
    std::vector<uint8_t> packed(6);  // 2x2 565 needs 8
    EXPECT_FALSE(gfxFlipAndPremultiplyPixels(GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, 2, packed.size(), packed.data()));
    // A zero length with no data has nothing to process and counts as success.
    EXPECT_TRUE(gfxFlipAndPremultiplyPixels(GL_RGBA, GL_UNSIGNED_BYTE, 2, 2, 0, nullptr));

    // Flip and premultiply together: rows swapped, then colour scaled by alpha.
    std::vector<uint8_t> image = {255, 255, 255, 0, 255, 128, 0, 128};  // 1x2
    EXPECT_TRUE(gfxFlipAndPremultiplyPixels(GL_RGBA, GL_UNSIGNED_BYTE, 1, 2, image.size(), image.data()));
    // The rows swap, putting {255,128,0,128} first, which premultiplies to {128,65,0,128}; the
    // alpha-0 row becomes all zeros.
    EXPECT_EQ(image, (std::vector<uint8_t>{128, 65, 0, 128, 0, 0, 0, 0}));
}

}  // namespace
