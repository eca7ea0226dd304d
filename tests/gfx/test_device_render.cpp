// Real pixels through the device on llvmpipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/FrameBuffer.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/RenderBuffer.h"
#include "engine/gfx/Texture2D.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/gfx/support/Scene.h"

using namespace engine::renderer;
using gfxtest::Rgba;
using gfxtest::readPixel;
using testing::HasSubstr;

namespace {

using gfxtest::kBlack, gfxtest::kRed, gfxtest::kGreen, gfxtest::kBlue;

class RenderTest : public gfxtest::DeviceTest {
protected:
    // Owned objects are released before DeviceTest::TearDown, in the order they were owned.
    void TearDown() override {
        for (engine::Ref* r : _owned) r->release();
        DeviceTest::TearDown();
    }
    // Registers an object for release at TearDown and hands it back, so creation and ownership fit
    // in one expression.
    template <typename T>
    T* own(T* object) {
        _owned.push_back(object);
        return object;
    }
    void clear(float r, float g, float b, float a = 1) {
        engine::Color4F color(r, g, b, a);
        // Clears colour, depth and stencil together: depth to 1.0 and stencil to 0, so each scene
        // starts at the far depth with no stencil marks.
        _device->clear(1 | 2 | 4, &color, 1.0, 0);
    }
    VertexBuffer* quad(float x0, float y0, float x1, float y1, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        return own(gfxtest::makeVertexBuffer(gfxtest::quad(x0, y0, x1, y1, r, g, b, a)));
    }
    // The colour program with a buffer and a depth for the next draw.
    void inputs(VertexBuffer* buffer, float depth = 0) {
        setDrawInputs(nullptr, buffer);
        // kDepth sets where the quad lies for the depth tests below.
        _device->setUniformFloat(kDepth, depth);
    }
    std::vector<engine::Ref*> _owned;
};

TEST_F(RenderTest, TheDeviceStartsOnTheDefaultFramebufferWithItsDefaults) {
    EXPECT_EQ(_device->getDefaultFrameBuffer(), _context->framebuffer());
    EXPECT_GT(_device->getMaxTextureUnits(), 0);
    EXPECT_GT(_device->getMaxVertexAttributes(), 0);
    EXPECT_GT(_device->getMaxFragUniforms(), 0);
    // This context offers a single draw buffer and a single colour attachment. Face culling starts
    // enabled and scissoring disabled.
    EXPECT_EQ(_device->getMaxDrawBuffers(), 1);
    EXPECT_EQ(_device->getMaxColorAttachments(), 1);
    GLint binding = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    EXPECT_EQ(static_cast<GLuint>(binding), _context->framebuffer());
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

TEST_F(RenderTest, ClearsAndATriangleThroughAttributesAndUniforms) {
    clear(0, 0, 1);
    EXPECT_EQ(readPixel(0, 0), kBlue);
    // The lower-left half: vertex colours red, tinted by a uniform that drops blue and halves green.
    std::vector<gfxtest::Vertex> triangle = {{-1, -1, 0, 0, 255, 255, 0, 255}, {1, -1, 0, 0, 255, 255, 0, 255},
                                             {-1, 1, 0, 0, 255, 255, 0, 255}};
    VertexBuffer* buffer = own(gfxtest::makeVertexBuffer(triangle));
    inputs(buffer);
    _device->setUniformVec4(kTint, 1, 0.5f, 0, 1);
    _device->draw(0, 3);
    // Vertex colour (255, 255, 0) times tint (1, 0.5, 0, 1) gives (255, 127.5, 0, 255), read back
    // as 128 within a tolerance of 1. (14, 14) lies in the other half and keeps the clear colour.
    EXPECT_TRUE(gfxtest::near(readPixel(2, 2), Rgba{255, 128, 0, 255}, 1)) << readPixel(2, 2);
    EXPECT_EQ(readPixel(14, 14), kBlue);
}

TEST_F(RenderTest, BlendMixesWithTheFramebuffer) {
    clear(0, 0, 1);
    inputs(quad(-1, -1, 1, 1, 255, 0, 0, 128));
    _device->enableBlend();
    _device->setBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    _device->draw(0, 6);
    // Red at alpha 128 over blue: 128/255 of red gives 128, the remaining 127/255 of blue gives
    // 127, and alpha is 128 * 128/255 + 255 * 127/255, about 191.
    EXPECT_TRUE(gfxtest::near(readPixel(8, 8), Rgba{128, 0, 127, 191}, 1)) << readPixel(8, 8);

    // The constant alpha reaches GL when blending is turned on: 25% of the source.
    prime();
    clear(0, 0, 0);
    inputs(quad(-1, -1, 1, 1, 255, 255, 255));
    _device->enableBlend();
    _device->setBlendFunc(GL_CONSTANT_ALPHA, GL_ZERO);
    // A blend-colour alpha of 64 scales white to 64 in every channel, and GL_ZERO discards the
    // black underneath.
    _device->setBlendColor(0, 0, 0, 64);
    _device->draw(0, 6);
    EXPECT_TRUE(gfxtest::near(readPixel(8, 8), Rgba{64, 64, 64, 64}, 1)) << readPixel(8, 8);
}

TEST_F(RenderTest, DepthTestKeepsTheNearestSurface) {
    clear(0, 0, 0);
    // Each call enables the depth test and depth writes again, because the device does not keep
    // them from one draw to the next.
    auto drawAt = [&](VertexBuffer* buffer, float depth, uint16_t func) {
        inputs(buffer, depth);
        _device->enableDepthTest();
        _device->enableDepthWrite();
        _device->setDepthFunc(func);
        _device->draw(0, 6);
    };
    drawAt(quad(-1, -1, 1, 1, 255, 0, 0), 0.0f, GL_LESS);
    drawAt(quad(-1, -1, 0, 0, 0, 255, 0), 0.5f, GL_LESS);   // behind: hidden
    drawAt(quad(0, 0, 1, 1, 0, 0, 255), -0.5f, GL_LESS);    // in front: shown
    // Red at 0 covers everything. Green at 0.5 fails GL_LESS in the lower-left quarter, and blue
    // at -0.5 passes in the upper right.
    EXPECT_EQ(readPixel(4, 4), kRed);
    EXPECT_EQ(readPixel(12, 12), kBlue);
    // Write without the test: everything passes and the depth is written.
    inputs(quad(-1, -1, 1, 1, 0, 255, 0), 0.9f);
    _device->enableDepthWrite();
    _device->draw(0, 6);
    // Green at 0.9 lands over blue at -0.5, which only happens because no depth test runs for this
    // draw.
    EXPECT_EQ(readPixel(12, 12), kGreen);
}

TEST_F(RenderTest, StencilMasksLaterDraws) {
    clear(0, 0, 0);
    // Mark the right half with 1 in the stencil buffer while drawing red there.
    inputs(quad(0, -1, 1, 1, 255, 0, 0));
    _device->enableStencilTest();
    _device->setStencilFunc(GL_ALWAYS, 1, 0xFF);
    _device->setStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE, 0xFF);
    // GL_REPLACE on depth pass writes the reference 1 wherever the red quad lands.
    _device->draw(0, 6);
    // Green everywhere the stencil is not 1.
    inputs(quad(-1, -1, 1, 1, 0, 255, 0));
    _device->enableStencilTest();
    _device->setStencilFuncFront(GL_NOTEQUAL, 1, 0xFF);
    _device->setStencilFuncBack(GL_NEVER, 1, 0xFF);
    _device->setStencilOp(GL_KEEP, GL_KEEP, GL_KEEP, 0x00);
    // The full quad faces front, so the front NOTEQUAL test applies: it fails where the right half
    // holds 1. The back NEVER test never comes into play.
    _device->draw(0, 6);
    EXPECT_EQ(readPixel(4, 8), kGreen);
    EXPECT_EQ(readPixel(12, 8), kRed);
}

TEST_F(RenderTest, CullModeDecidesWhichWindingIsDrawn) {
    std::vector<gfxtest::Vertex> clockwise = gfxtest::quad(-1, -1, 1, 1, 0, 255, 0);
    // Swapping the second and third vertex of each of the two triangles reverses their winding.
    std::swap(clockwise[1], clockwise[2]);
    std::swap(clockwise[4], clockwise[5]);
    VertexBuffer* back = own(gfxtest::makeVertexBuffer(clockwise));
    clear(0, 0, 0);
    inputs(back);  // default cull mode: back faces go
    _device->draw(0, 6);
    // The default mode culls these reversed triangles. setCullMode(0) turns culling off so they
    // show, and GL_FRONT then culls the ordinarily wound quad.
    EXPECT_EQ(readPixel(8, 8), kBlack);
    inputs(back);
    _device->setCullMode(0);
    _device->draw(0, 6);
    EXPECT_EQ(readPixel(8, 8), kGreen);
    clear(0, 0, 0);
    inputs(quad(-1, -1, 1, 1, 255, 0, 0));
    _device->setCullMode(GL_FRONT);
    _device->draw(0, 6);
    EXPECT_EQ(readPixel(8, 8), kBlack);
}

TEST_F(RenderTest, ViewportAndScissorLimitTheDrawing) {
    clear(0, 0, 0);
    _device->setViewport(0, 0, kSize / 2, kSize / 2);
    inputs(quad(-1, -1, 1, 1, 255, 0, 0));
    _device->draw(0, 6);
    // The half-size viewport maps the full quad onto the lower-left quarter only.
    EXPECT_EQ(readPixel(2, 2), kRed);
    EXPECT_EQ(readPixel(12, 12), kBlack);
    // The viewport is restored so the scissor step covers the whole target.
    _device->setViewport(0, 0, kSize, kSize);

    // The device sets the box; the test itself is enabled by whoever wants it.
    glEnable(GL_SCISSOR_TEST);
    _device->setScissor(kSize / 2, 0, kSize / 2, kSize);
    inputs(quad(-1, -1, 1, 1, 0, 255, 0));
    _device->draw(0, 6);
    glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(readPixel(2, 2), kRed);
    // Only the right half, inside the scissor box, turns green, and red from the first draw stays
    // at (2, 2).
    EXPECT_EQ(readPixel(12, 12), kGreen);
}

TEST_F(RenderTest, IndexedDrawsFollowBufferUpdates) {
    std::vector<gfxtest::Vertex> corners = {{-1, -1, 0, 0, 255, 0, 0, 255}, {0, -1, 0, 0, 255, 0, 0, 255},
                                            {0, 0, 0, 0, 255, 0, 0, 255}, {-1, 0, 0, 0, 255, 0, 0, 255}};
    VertexBuffer* vertices = own(gfxtest::makeVertexBuffer(corners, GL_DYNAMIC_DRAW));
    // Two triangles, 0-1-2 and 0-2-3, cover the lower-left quarter square.
    uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    auto* indexBuffer = own(new IndexBuffer());
    indexBuffer->init(_device, GL_UNSIGNED_SHORT, GL_DYNAMIC_DRAW, indices, sizeof indices, 6);
    // Every draw clears first and sets the inputs and index buffer again. base counts indices, not
    // bytes.
    auto drawIndexed = [&](size_t base, int32_t count) {
        clear(0, 0, 0);
        inputs(vertices);
        _device->setIndexBuffer(indexBuffer);
        _device->draw(base, count);
    };
    drawIndexed(0, 6);
    EXPECT_EQ(readPixel(4, 4), kRed);
    EXPECT_EQ(readPixel(12, 12), kBlack);

    // Move the square to the upper right by updating the vertices in place.
    for (gfxtest::Vertex& v : corners) {
        v.x += 1;
        v.y += 1;
        v.g = 255;
    }
    // Moving by +1 puts the square in the upper-right quarter, and raising green to 255 makes it
    // (255, 255, 0).
    vertices->update(0, corners.data(), corners.size() * sizeof(gfxtest::Vertex));
    drawIndexed(0, 6);
    EXPECT_EQ(readPixel(4, 4), kBlack);
    EXPECT_EQ(readPixel(12, 12), (Rgba{255, 255, 0, 255}));

    // Only the second triangle (upper-left half of the square), from index 3 on.
    drawIndexed(3, 3);
    // From index 3 the triangle is 0-2-3, with corners (0, 0), (1, 1) and (0, 1), the half above
    // the diagonal: (9, 14) is inside it, (14, 9) is below.
    EXPECT_EQ(readPixel(9, 14), (Rgba{255, 255, 0, 255}));
    EXPECT_EQ(readPixel(14, 9), kBlack);
    // An index update that makes the first triangle the upper-left one.
    uint16_t upperLeft[3] = {0, 2, 3};
    // Only the first three indices change. Drawing three from 0 then shows the same triangle, so
    // the update reached GL.
    indexBuffer->update(0, upperLeft, sizeof upperLeft);
    drawIndexed(0, 3);
    EXPECT_EQ(readPixel(9, 14), (Rgba{255, 255, 0, 255}));
    EXPECT_EQ(readPixel(14, 9), kBlack);
}

TEST_F(RenderTest, RenderToTextureWithDepthAndStencil) {
    // A colour texture the size of the target, with no mipmaps, to render into and then sample
    // from.
    Texture::Options options;
    options.width = kSize;
    options.height = kSize;
    options.glFormat = GL_RGBA;
    options.minFilter = options.magFilter = 0;
    options.mipFilter = Texture::kMipFilterNone;
    auto* color = own(new Texture2D());
    color->init(_device, options);
    auto* depthStencil = own(new RenderBuffer());
    // One packed depth-stencil renderbuffer serves as both the depth and the stencil attachment,
    // as the loop below confirms.
    depthStencil->init(_device, GL_DEPTH24_STENCIL8_OES, kSize, kSize);
    auto* frameBuffer = own(new FrameBuffer());
    frameBuffer->init(_device, kSize, kSize);
    frameBuffer->setColorBuffer(color, 0);
    frameBuffer->setDepthStencilBuffer(depthStencil);
    EXPECT_EQ(frameBuffer->getWidth(), kSize);

    testing::internal::CaptureStdout();
    _device->setFrameBuffer(frameBuffer);
    // A complete framebuffer binds without a status error in the log.
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::Not(HasSubstr("Framebuffer status error")));
    for (GLenum attachment : {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT}) {
        GLint name = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
        EXPECT_EQ(static_cast<GLuint>(name), depthStencil->getHandle()) << attachment;
    }
    _device->setViewport(0, 0, kSize, kSize);

    // In the texture: stencil marks the left half, depth keeps the nearer of two quads on the right.
    clear(0, 0, 0);
    // Red at depth 0.5 on the left writes stencil 1. Green at 0 passes only where the stencil is
    // 0, the right half. Blue at 0.5 on the right then loses to green at 0 under the device's
    // default depth function.
    inputs(quad(-1, -1, 0, 1, 255, 0, 0), 0.5f);
    _device->enableStencilTest();
    _device->setStencilFunc(GL_ALWAYS, 1, 0xFF);
    _device->setStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE, 0xFF);
    _device->enableDepthTest();
    _device->enableDepthWrite();
    _device->draw(0, 6);
    inputs(quad(-1, -1, 1, 1, 0, 255, 0), 0.0f);  // everywhere but where the stencil holds 1
    _device->enableStencilTest();
    _device->setStencilFunc(GL_EQUAL, 0, 0xFF);
    _device->setStencilOp(GL_KEEP, GL_KEEP, GL_KEEP, 0x00);
    _device->enableDepthTest();
    _device->enableDepthWrite();
    _device->draw(0, 6);
    inputs(quad(0, -1, 1, 1, 0, 0, 255), 0.5f);  // behind the green quad: hidden
    _device->enableDepthTest();
    _device->draw(0, 6);
    EXPECT_EQ(readPixel(4, 8), kRed);
    EXPECT_EQ(readPixel(12, 8), kGreen);

    // Back on the default framebuffer, the texture shows what was drawn into it.
    _device->setFrameBuffer(nullptr);
    GLint binding = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    EXPECT_EQ(static_cast<GLuint>(binding), _context->framebuffer());
    _device->setViewport(0, 0, kSize, kSize);
    // A second program samples the texture over the fixture's full quad with u_bias set to 0, so
    // the screen should repeat the texture's contents.
    Program* textured = own(gfxtest::makeProgram(gfxtest::kTextureVertexShader, gfxtest::kTextureFragmentShader));
    ASSERT_NE(textured, nullptr);
    clear(0, 0, 0);
    _device->setProgram(textured);
    _device->setVertexBuffer(0, _quad);
    // Texture and uniform are addressed by the std::hash of their names, and the texture goes to
    // unit 0.
    _device->setTexture(std::hash<std::string>{}("u_texture"), color, 0);
    _device->setUniformFloat(std::hash<std::string>{}("u_bias"), 0);
    _device->draw(0, 6);
    EXPECT_EQ(readPixel(4, 8), kRed);
    EXPECT_EQ(readPixel(12, 8), kGreen);
}

TEST_F(RenderTest, DestroyingTheBoundFrameBufferGoesBackToTheDefault) {
    auto* color = own(new Texture2D());
    Texture::Options options;
    options.glFormat = GL_RGBA;
    color->init(_device, options);
    // This framebuffer is not owned: it is released by hand after destroy, once the device has let
    // go of it.
    auto* frameBuffer = new FrameBuffer();
    frameBuffer->init(_device, 4, 4);
    frameBuffer->setColorBuffer(color, 0);
    _device->setFrameBuffer(frameBuffer);
    // Destroying the framebuffer the device has bound makes the device drop it and rebind the
    // context's default framebuffer.
    frameBuffer->destroy();
    EXPECT_EQ(frameBuffer->getHandle(), 0u);
    EXPECT_TRUE(frameBuffer->getColorBuffers().empty());
    EXPECT_EQ(_device->getFrameBuffer(), nullptr);
    GLint binding = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    EXPECT_EQ(static_cast<GLuint>(binding), _context->framebuffer());
    frameBuffer->release();
    // Drawing goes to the screen again.
    _device->setViewport(0, 0, kSize, kSize);
    clear(0, 1, 0);
    // The clear reaching the screen shows the default framebuffer is in use.
    EXPECT_EQ(readPixel(8, 8), kGreen);
}

TEST_F(RenderTest, IncompleteFrameBuffersAreReportedAndStayBound) {
    auto* frameBuffer = own(new FrameBuffer());
    frameBuffer->init(_device, 4, 4);
    // With a null colour buffer in slot 0 the framebuffer has no attachment. Binding it logs a
    // status error, but it stays bound in both the device and GL.
    frameBuffer->setColorBuffer(nullptr, 0);
    testing::internal::CaptureStdout();
    _device->setFrameBuffer(frameBuffer);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("E/renderer (117): Framebuffer status error: 0x8cd7"));
    EXPECT_EQ(_device->getFrameBuffer(), frameBuffer);
    GLint binding = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    EXPECT_EQ(static_cast<GLuint>(binding), frameBuffer->getHandle());
    testing::internal::CaptureStdout();
    // Slot 99 is out of range, so it is logged and the list keeps its one entry.
    frameBuffer->setColorBuffer(nullptr, 99);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Can not set color buffer 99"));
    EXPECT_EQ(frameBuffer->getColorBuffers().size(), 1u);
    // The device goes back to the default framebuffer before TearDown releases the owned one.
    _device->setFrameBuffer(nullptr);
}

}  // namespace
