// Frames of the forward renderer on llvmpipe, checked by the pixels they leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/gfx/FrameBuffer.h"
#include "engine/gfx/RenderBuffer.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/RenderFixture.h"

using namespace engine;
using namespace engine::renderer;
using gfxtest::Rgba;
using renderertest::RenderTest;

namespace {

void expectNear(const Rgba& actual, const Rgba& expected, const char* what, int tolerance = 2) {
    EXPECT_TRUE(gfxtest::near(actual, expected, tolerance)) << what << ": " << actual << " expected " << expected;
}

using gfxtest::kBlack, gfxtest::kRed, gfxtest::kGreen, gfxtest::kBlue, gfxtest::kWhite;

}  // namespace

class ForwardRendererPixels : public RenderTest {
protected:
    // A kTarget x kTarget frame buffer drawing into `color`, owned by the test.
    FrameBuffer* frameBufferWith(RenderTarget* color) {
        auto* frameBuffer = new FrameBuffer();
        owned.push_back(frameBuffer);
        frameBuffer->init(device, kTarget, kTarget);
        frameBuffer->setColorBuffer(color, 0);
        return frameBuffer;
    }
    // An orthographic camera of priority -1 that clears to green and draws the opaque stage into a
    // frame buffer; in the scene, owned by the test.
    Camera* offscreenCamera(FrameBuffer* frameBuffer) {
        auto* offscreen = new Camera();
        owned.push_back(offscreen);
        offscreen->setType(1);
        offscreen->setOrthoHeight(1);
        offscreen->setNear(-1);
        offscreen->setFar(1);
        offscreen->setColor(0, 1, 0, 1);
        offscreen->setStages({"opaque"});
        offscreen->setFrameBuffer(frameBuffer);
        offscreen->setPriority(-1);
        scene->addCamera(offscreen);
        return offscreen;
    }
};

TEST_F(ForwardRendererPixels, EachStageDrawsItsPasses) {
    Effect* opaque = effect({pass("opaque")});
    setColor(opaque, 1, 0, 0, 1);
    Pass* blended = pass("transparent");
    blended->setBlend(true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_ONE,
                      GL_ONE_MINUS_SRC_ALPHA, 0xFFFFFFFF);
    Effect* transparent = effect({blended});
    setColor(transparent, 0, 1, 0, 0.5f);
    Effect* elsewhere = effect({pass("custom")});
    setColor(elsewhere, 0, 0, 1, 1);

    quad(opaque, -1, -1, 0, 1);
    quad(transparent, -0.5f, -1, 1, 1);
    quad(elsewhere, -1, -1, 1, 1);
    frame();
    expectNear(pixel(2, 16), kRed, "opaque only");
    expectNear(pixel(12, 16), Rgba{128, 128, 0, 255}, "transparent over opaque");
    expectNear(pixel(28, 16), Rgba{0, 128, 0, 255}, "transparent over the clear colour");
}

// Equal sort keys (every item of a flat 2D scene) used to be sorted unstably, so the batcher's
// painter's order could swap. Strip i starts at column i: the last item drawn at column c is strip c.
TEST_F(ForwardRendererPixels, TransparentItemsWithEqualKeysKeepTheirOrder) {
    Pass* p = pass("transparent");
    p->setBlend(true, GL_FUNC_ADD, GL_ONE, GL_ZERO, GL_FUNC_ADD, GL_ONE, GL_ZERO, 0xFFFFFFFF);
    Effect* e = effect({p});
    setColor(e, 1, 1, 1, 1);
    for (int i = 0; i < kTarget; ++i) quad(e, -1 + i / 16.0f, -1, 1, 1, 0, {static_cast<uint8_t>(8 * i), 0, 0, 255});
    frame();
    for (int c = 0; c < kTarget; ++c) EXPECT_EQ(pixel(c, 16).r, 8 * c) << "column " << c;
}

TEST_F(ForwardRendererPixels, TransparentItemsDrawFarthestFirstAndMorePassesFirst) {
    Effect* e = effect({pass("transparent")});
    setColor(e, 1, 1, 1, 1);
    renderertest::TestNode* near = new renderertest::TestNode();
    renderertest::TestNode* far = new renderertest::TestNode();
    owned.push_back(near);
    owned.push_back(far);
    near->position = Vec3(0, 0, 5);
    far->position = Vec3(0, 0, -5);
    quad(e, -1, -1, 1, 1, 0, {255, 0, 0, 255})->bindNode(near);
    quad(e, -1, -1, 1, 1, 0, {0, 255, 0, 255})->bindNode(far);
    frame();
    expectNear(pixel(16, 16), kRed, "the nearer item is drawn last");

    // Two passes of the stage put an item ahead of every one-pass item, whatever the distances.
    Effect* twoPasses = effect({pass("transparent"), pass("transparent")});
    setColor(twoPasses, 1, 1, 1, 1);
    quad(twoPasses, -1, -1, 1, 1, 0, {0, 0, 255, 255});  // at the origin: nearer than `far`
    frame();
    expectNear(pixel(16, 16), kRed, "two-pass item drawn first");
}

TEST_F(ForwardRendererPixels, DepthTestAndTheCamerasClearDepth) {
    Pass* p = pass("opaque");
    p->setDepth(true, true, GL_LESS);
    Effect* e = effect({p});
    setColor(e, 1, 1, 1, 1);
    quad(e, -1, -1, 1, 1, 0.5f, {255, 0, 0, 255});   // depth 0.25
    quad(e, -1, -1, 1, 1, -0.5f, {0, 255, 0, 255});  // depth 0.75, drawn later
    frame();
    expectNear(pixel(16, 16), kRed, "nearer quad wins");

    // A clear depth below 1 used to reach GL as 0 and hide every depth-tested draw.
    for (Model* m : models) delete m;
    models.clear();
    camera->setDepth(0.75f);
    quad(e, -1, -1, 0, 1, -0.2f, {0, 0, 255, 255});  // depth 0.6: in front of the cleared 0.75
    quad(e, 0, -1, 1, 1, -0.8f, {0, 0, 255, 255});   // depth 0.9: behind it
    frame();
    expectNear(pixel(8, 16), kBlue, "in front of the clear depth");
    expectNear(pixel(24, 16), kBlack, "behind the clear depth");
}

TEST_F(ForwardRendererPixels, StencilWrittenByOnePassIsTestedByTheNext) {
    Pass* writer = pass("opaque");
    writer->setStencilFront(GL_ALWAYS, 1, 0xFF, GL_KEEP, GL_KEEP, GL_REPLACE, 0xFF);
    writer->setStencilBack(GL_ALWAYS, 1, 0xFF, GL_KEEP, GL_KEEP, GL_REPLACE, 0xFF);
    Effect* mask = effect({writer});
    setColor(mask, 0, 0, 1, 1);
    Pass* reader = pass("opaque");
    reader->setStencilFront(GL_EQUAL, 1, 0xFF, GL_KEEP, GL_KEEP, GL_KEEP, 0xFF);
    reader->setStencilBack(GL_EQUAL, 1, 0xFF, GL_KEEP, GL_KEEP, GL_KEEP, 0xFF);
    Effect* content = effect({reader});
    setColor(content, 1, 0, 0, 1);
    quad(mask, -0.5f, -0.5f, 0.5f, 0.5f);
    quad(content, -1, -1, 1, 1);
    frame();
    expectNear(pixel(16, 16), kRed, "inside the mask");
    expectNear(pixel(2, 2), kBlack, "outside the mask");
}

TEST_F(ForwardRendererPixels, BackFacesAreCulledUnlessCullingIsOff) {
    Pass* culling = pass("opaque");
    culling->setCullMode(GL_BACK);
    Effect* culled = effect({culling});
    setColor(culled, 1, 0, 0, 1);
    quad(culled, 1, -1, -1, 1);  // clockwise: a back face
    frame();
    expectNear(pixel(16, 16), kBlack, "culled");
    culled->setCullMode(0);
    frame();
    expectNear(pixel(16, 16), kRed, "drawn without culling");
}

TEST_F(ForwardRendererPixels, CameraRectClearFlagsAndPriorities) {
    Effect* e = effect({pass("opaque")});
    setColor(e, 1, 1, 1, 1);
    quad(e, -1, -1, 1, 1);
    camera->setRect(0.5f, 0, 0.5f, 1);
    frame();
    expectNear(pixel(8, 16), kBlack, "left of the viewport");
    expectNear(pixel(24, 16), kWhite, "inside the viewport");

    // A second camera of lower priority clears red first; the first camera then keeps that colour.
    auto* first = new Camera();
    owned.push_back(first);
    first->setColor(1, 0, 0, 1);
    first->setPriority(-1);
    scene->addCamera(first);
    camera->setClearFlags(0);
    frame();
    expectNear(pixel(8, 16), kRed, "kept: no clear");
    expectNear(pixel(24, 16), kWhite, "drawn over it");

    // Priorities decide the order; equal priorities keep the scene's order.
    camera->setClearFlags(1);
    camera->setColor(0, 1, 0, 1);
    camera->setPriority(-2);
    frame();
    expectNear(pixel(8, 16), kRed, "the priority -1 camera clears last");
    camera->setPriority(-1);
    frame();
    expectNear(pixel(8, 16), kRed, "equal priorities: the scene's order (red camera added last)");
}

TEST_F(ForwardRendererPixels, CameraFrameBufferIsSampledAfterwards) {
    Texture::Options options;
    options.width = kTarget;
    options.height = kTarget;
    options.glInternalFormat = GL_RGBA;
    options.glFormat = GL_RGBA;
    options.glType = GL_UNSIGNED_BYTE;
    auto* target = new Texture2D();
    owned.push_back(target);
    target->init(device, options);
    offscreenCamera(frameBufferWith(target))->setCullingMask(2);

    Effect* red = effect({pass("opaque")});
    setColor(red, 1, 0, 0, 1);
    quad(red, -1, -1, 0, 1)->setCullingMask(2);

    Pass* sampling = pass("opaque");
    sampling->define("USE_TEXTURE", Value(true));
    Technique::Parameter textureParam("mainTexture", Technique::Parameter::Type::TEXTURE_2D,
                                      static_cast<Texture*>(target));
    sampling->setProperty("mainTexture", textureParam);
    Effect* screen = effect({sampling});
    setColor(screen, 1, 1, 1, 1);
    quad(screen, -1, -1, 1, 1)->setCullingMask(1);
    frame();
    expectNear(pixel(8, 16), kRed, "left half of the frame buffer");
    expectNear(pixel(24, 16), kGreen, "right half: its clear colour");
}

// A camera whose frame buffer GL finds incomplete (a depth render buffer where colour goes) has its
// view skipped at every frame: between binding it and binding the next target, GL is asked for nothing
// but the attachments and their check, so nothing is cleared or drawn into it. The device reports it
// once, and the frame goes on: the screen's camera draws as before.
TEST_F(ForwardRendererPixels, AViewIntoAnIncompleteFrameBufferIsSkippedAndTheFrameGoesOn) {
    auto* depth = new RenderBuffer();
    owned.push_back(depth);
    ASSERT_TRUE(depth->init(device, GL_DEPTH_COMPONENT16, kTarget, kTarget));
    FrameBuffer* frameBuffer = frameBufferWith(depth);
    offscreenCamera(frameBuffer)->setClearFlags(7);

    Effect* red = effect({pass("opaque")});
    setColor(red, 1, 0, 0, 1);
    quad(red, -1, -1, 0, 1);

    renderertest::LogCapture log;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        gltrace::Recorder recorder;
        frame();
        gltrace::stop();
        const std::vector<gltrace::Call>& calls = gltrace::calls();
        const std::string bind = gltrace::call("glBindFramebuffer", GL_FRAMEBUFFER, frameBuffer->getHandle());
        auto at = std::find_if(calls.begin(), calls.end(), [&](const gltrace::Call& c) { return c.text() == bind; });
        ASSERT_NE(at, calls.end()) << "the offscreen camera's frame buffer is bound";
        for (++at; at != calls.end() && at->name != "glBindFramebuffer"; ++at) {
            EXPECT_TRUE(at->name == "glFramebufferTexture2D" || at->name == "glFramebufferRenderbuffer" ||
                        at->name == "glCheckFramebufferStatus")
                << at->text() << " while the incomplete frame buffer is bound";
        }
        ASSERT_NE(at, calls.end()) << "the screen's camera binds its own target after it";
        expectNear(pixel(8, 16), kRed, "the screen's camera draws its quad");
        expectNear(pixel(24, 16), kBlack, "and clears to its own colour");
    }
    EXPECT_EQ(renderertest::countOf(log.take(), "E/renderer (117): Framebuffer status error: 0x8cd6"), 1u);
}

TEST_F(ForwardRendererPixels, DirectionalLightThroughAnUnrolledLoopAndItsRemoval) {
    Effect* e = effect({pass("opaque", "lit")});
    setColor(e, 1, 1, 1, 1);
    quad(e, -1, -1, 1, 1);
    auto* light = new Light();
    owned.push_back(light);
    light->setColor(1, 0, 0);
    scene->addLight(light);
    frame();
    expectNear(pixel(16, 16), kRed, "lit by the light facing -z");

    auto* second = new Light();
    owned.push_back(second);
    second->setColor(0, 0, 1);
    second->setIntensity(0.5f);
    scene->addLight(second);
    frame();
    expectNear(pixel(16, 16), Rgba{255, 0, 128, 255}, "two lights, two unrolled terms");

    // After the last light goes, the next frame has no light count or light terms left.
    scene->removeLight(light);
    scene->removeLight(second);
    frame();
    expectNear(pixel(16, 16), kBlack, "no lights");
}

TEST_F(ForwardRendererPixels, ShadowMapReadBack) {
    auto* light = new Light();
    owned.push_back(light);
    light->setShadowType(1);
    light->setShadowResolution(kTarget);
    light->setShadowFrustumSize(4);
    light->setShadowMinDepth(1);
    light->setShadowMaxDepth(100);
    scene->addLight(light);

    Pass* caster = pass("shadowcast", "caster");
    caster->define("CC_CASTING_SHADOW", Value(true));
    Effect* e = effect({caster});
    setColor(e, 1, 0, 0, 1);
    quad(e, -1, -1, 1, 1, -10);
    frame();

    ASSERT_NE(light->getShadowFrameBuffer(), nullptr);
    device->setFrameBuffer(light->getShadowFrameBuffer());
    expectNear(pixel(16, 16), kRed, "the caster in the shadow map");
    expectNear(pixel(2, 2), kWhite, "the map's clear colour");
    device->setFrameBuffer(nullptr);
    expectNear(pixel(16, 16), kBlack, "casters stay out of the camera's stages");
}

// What a pass remembers between draws (its program, its uniforms' properties) follows every change:
// an own property of a variant, a define, a new program library.
TEST_F(ForwardRendererPixels, ChangesAfterADrawReachTheNextDraw) {
    Effect* e = effect({pass("opaque")});
    setColor(e, 1, 0, 0, 1);
    auto* variant = new EffectVariant(e);
    owned.push_back(variant);
    quad(variant, -1, -1, 1, 1);
    frame();
    expectNear(pixel(16, 16), kRed, "inherited colour");
    setColor(variant, 0, 1, 0, 1);
    frame();
    expectNear(pixel(16, 16), kGreen, "the variant's own colour");
    variant->define("USE_TEXTURE", Value(true), -1);
    variant->setProperty("mainTexture", Technique::Parameter("mainTexture", Technique::Parameter::Type::TEXTURE_2D,
                                                             static_cast<Texture*>(texture({0, 0, 255, 255}))));
    frame();
    expectNear(pixel(16, 16), Rgba{0, 0, 0, 255}, "green x blue texture");
    renderer->init(device, renderertest::testTemplates(), nullptr);
    setColor(variant, 1, 1, 1, 1);
    frame();
    expectNear(pixel(16, 16), kBlue, "a new library, the texture through");
}
