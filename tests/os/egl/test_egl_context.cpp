/*
 * Tests EglContext, which creates an OpenGL ES context whose own framebuffer object serves as the
 * default framebuffer. create makes the new context current, so each test draws straight after
 * creating one. readPixels returns RGBA rows bottom first, as GL stores them, while writePng
 * writes them top first. The class also records which of its contexts is current on each thread,
 * and one test checks that record against eglGetCurrentContext.
 */
#include "os/egl/EglContext.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using engine::os::EglContext;

namespace {

std::vector<uint8_t> pixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y) {
    // Four bytes per pixel in rows of `width` pixels: at width 8, pixel (3, 3) starts at (3*8 +
    // 3)*4 = 108.
    size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

// Reads a PNG back with libpng: width, height and the RGBA rows top first.
bool readPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format is set after the header is read, so finish_read converts whatever the file holds
    // into 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows are packed with no padding, matching PNG_IMAGE_SIZE.
    bool ok = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return ok;
}

}  // namespace

TEST(EglContextTest, ContextIsCurrentWithOurFramebufferAsTheDefault) {
    auto context = EglContext::create(16, 8);
    ASSERT_NE(context, nullptr);
    GLint binding = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    EXPECT_NE(context->framebuffer(), 0u);
    EXPECT_EQ(static_cast<GLuint>(binding), context->framebuffer());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    GLint depthBits = 0, stencilBits = 0, redBits = 0, alphaBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    glGetIntegerv(GL_RED_BITS, &redBits);
    glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
    // The test expects a 24-bit depth buffer, an 8-bit stencil and 8 bits for each color channel.
    EXPECT_EQ(depthBits, 24);
    EXPECT_EQ(stencilBits, 8);
    EXPECT_EQ(redBits, 8);
    EXPECT_EQ(alphaBits, 8);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    // rfind from position 0 is a prefix test: the string must start with "OpenGL ES ".
    EXPECT_EQ(std::string(version).rfind("OpenGL ES ", 0), 0u) << version;
}

TEST(EglContextTest, ClearIsReadBackBottomRowFirst) {
    auto context = EglContext::create(8, 4);
    ASSERT_NE(context, nullptr);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 8, 1);  // bottom row only
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    // Reading works whatever framebuffer is bound, and leaves the binding alone.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::vector<uint8_t> pixels = context->readPixels();
    GLint binding = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    EXPECT_EQ(binding, 0);
    // 8 by 4 pixels at 4 bytes each.
    ASSERT_EQ(pixels.size(), 8u * 4 * 4);
    // Row 0 is the bottom row, which the scissored clear made blue; row 3, the top, keeps the
    // first red clear.
    EXPECT_EQ(pixelAt(pixels, 8, 3, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(pixels, 8, 3, 3), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST(EglContextTest, ResizeKeepsTheFramebufferNameAndChangesItsSize) {
    auto context = EglContext::create(8, 8);
    ASSERT_NE(context, nullptr);
    GLuint name = context->framebuffer();
    ASSERT_TRUE(context->resize(32, 16));
    EXPECT_EQ(context->framebuffer(), name);
    EXPECT_EQ(context->width(), 32);
    EXPECT_EQ(context->height(), 16);
    glBindFramebuffer(GL_FRAMEBUFFER, name);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<uint8_t> pixels = context->readPixels();
    ASSERT_EQ(pixels.size(), 32u * 16 * 4);
    EXPECT_EQ(pixelAt(pixels, 32, 31, 15), (std::vector<uint8_t>{0, 255, 0, 255}));

    // A zero width and an oversized width are both refused, and the size stays 32 by 16.
    EXPECT_FALSE(context->resize(0, 16));
    EXPECT_FALSE(context->resize(1 << 20, 16));
    EXPECT_EQ(context->width(), 32);
}

TEST(EglContextTest, InvalidSizeIsRefused) {
    EXPECT_EQ(EglContext::create(0, 8), nullptr);
    EXPECT_EQ(EglContext::create(8, -1), nullptr);
}

TEST(EglContextTest, TwoContextsSwitchWithTheirOwnFramebuffers) {
    auto first = EglContext::create(4, 4);
    auto second = EglContext::create(4, 4);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The second context is current because it was created last, so this clear lands in its
    // framebuffer.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(first->makeCurrent());
    glClearColor(1, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(pixelAt(first->readPixels(), 4, 0, 0), (std::vector<uint8_t>{255, 255, 0, 255}));
    ASSERT_TRUE(second->makeCurrent());
    // Switching back shows the second framebuffer kept its blue while the first was drawn yellow.
    EXPECT_EQ(pixelAt(second->readPixels(), 4, 0, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
}

// The class answers which context is current without asking EGL: its answers must stay EGL's
// through every switch, on every thread, after a refused switch and after a context goes.
TEST(EglContextTest, KnowsWhichContextIsCurrentOnEachThread) {
    auto first = EglContext::create(4, 4);
    auto second = EglContext::create(4, 4);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto expectCurrent = [&](const EglContext* current, const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(first->isCurrent(), current == first.get());
        EXPECT_EQ(second->isCurrent(), current == second.get());
        EXPECT_EQ(EglContext::anyCurrent(), current != nullptr);
        EXPECT_EQ(eglGetCurrentContext() != EGL_NO_CONTEXT, current != nullptr);
    };
    expectCurrent(second.get(), "the last one made");
    ASSERT_TRUE(first->makeCurrent());
    expectCurrent(first.get(), "switched to the first");
    ASSERT_TRUE(second->makeCurrentKeepingBindings());
    expectCurrent(second.get(), "switched back keeping bindings");

    std::thread other([&] {
        EXPECT_FALSE(EglContext::anyCurrent()) << "a new thread has no context";
        // EGL refuses to make a context current on a second thread while it is current on the main
        // one; the class's record must follow that refusal.
        EXPECT_FALSE(second->makeCurrent()) << "current on the main thread: EGL refuses it here";
        EXPECT_FALSE(second->isCurrent());
        EXPECT_FALSE(EglContext::anyCurrent());
        ASSERT_TRUE(first->makeCurrent());
        EXPECT_TRUE(first->isCurrent());
        // Releasing here affects only this thread; the main thread's current context is checked
        // unchanged afterwards.
        EglContext::releaseCurrent();
        EXPECT_FALSE(first->isCurrent());
    });
    other.join();
    expectCurrent(second.get(), "what another thread did");

    EglContext::releaseCurrent();
    expectCurrent(nullptr, "released");
    ASSERT_TRUE(second->makeCurrent());
    first.reset();  // it is made current to let go of its framebuffer, then none is
    EXPECT_FALSE(second->isCurrent());
    EXPECT_FALSE(EglContext::anyCurrent());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

TEST(EglContextTest, WritesPngTopRowFirst) {
    auto context = EglContext::create(4, 2);
    ASSERT_NE(context, nullptr);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // y = 1 of a height-2 framebuffer is the top row in GL's bottom-up coordinates.
    glScissor(0, 1, 4, 1);  // top row in GL's coordinates
    glClearColor(1, 0, 0, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    std::string path = testing::TempDir() + "egl_context_" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(context->writePng(path));
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(readPng(path, width, height, rgba));
    std::remove(path.c_str());
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);
    // The half-transparent red is written as the screen shows it: opaque.
    EXPECT_EQ(pixelAt(rgba, 4, 0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
    // PNG row 1 is the bottom row, green from the first clear.
    EXPECT_EQ(pixelAt(rgba, 4, 0, 1), (std::vector<uint8_t>{0, 255, 0, 255}));

    // A path in a directory that does not exist makes writePng return false.
    EXPECT_FALSE(context->writePng("/nonexistent-dir/x.png"));
}
