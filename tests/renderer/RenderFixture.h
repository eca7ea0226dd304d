#pragma once

// Frames of the forward renderer on the test process's GL context: a renderer with a few program
// templates, a scene with one orthographic camera whose view maps world x and y in [-1, 1] onto the
// whole target (and world z onto depth: z -1 is the far plane, +1 the near one), and quads as models.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/Texture2D.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/platform/Application.h"
#include "engine/renderer/Camera.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/ForwardRenderer.h"
#include "engine/renderer/Light.h"
#include "engine/renderer/Model.h"
#include "engine/renderer/NodeBase.h"
#include "engine/renderer/Pass.h"
#include "engine/renderer/Scene.h"
#include "tests/gfx/support/GlTestContext.h"
#include "tests/gfx/support/Scene.h"
#include "tests/renderer/MakeEffect.h"

namespace renderertest {

// "unlit": colour = `color` x vertex colour (x texture2D(mainTexture) when USE_TEXTURE is defined).
// "lit": colour = sum over the lights (an unrolled loop up to CC_NUM_LIGHTS) of the light colour x
//        the light's facing on +z, times `color`.
// "caster": writes `color` from cc_shadow_map_lightViewProjMatrix x cc_matWorld.
// "broken": a fragment shader that does not compile.
std::vector<engine::renderer::ProgramLib::Template> testTemplates();

// A node for models, cameras and lights to read world values from.
class TestNode : public engine::renderer::NodeBase {
public:
    engine::Mat4 world;
    engine::Mat4 rt;
    engine::Vec3 position;
    const engine::Mat4& getWorldMatrix() const override { return world; }
    void getWorldRT(engine::Mat4* out) const override { *out = rt; }
    void getWorldPosition(engine::Vec3* out) const override { *out = position; }
};

// The application whose view size cameras without a frame buffer use.
class TestApplication : public engine::Application {
public:
    TestApplication(int width, int height) : engine::Application("test", width, height) {}
};

struct Rgba8 {
    uint8_t r, g, b, a;
};

class RenderTest : public gfxtest::GlTest {
protected:
    static constexpr int kTarget = 32;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A root pass of a program in a stage (the caller's reference goes to the effect made from it).
    static engine::renderer::Pass* pass(const std::string& stage, const std::string& program = "unlit");
    // An effect with one technique of the passes; owned by the test.
    engine::renderer::Effect* effect(std::vector<engine::renderer::Pass*> passes);
    // A quad model over [x0, x1] x [y0, y1] at depth z (its world matrix translates by z), appended to
    // the scene at every frame.
    engine::renderer::Model* quad(engine::renderer::EffectBase* effect, float x0, float y0, float x1, float y1,
                                  float z = 0, Rgba8 color = {255, 255, 255, 255});
    // A colour property set on every pass of the effect.
    static void setColor(engine::renderer::EffectBase* effect, float r, float g, float b, float a);
    // A 2 x 2 texture of one colour; owned by the test.
    engine::renderer::Texture2D* texture(Rgba8 color);

    // The models appended to the scene, then one frame of the forward renderer.
    void frame(float dt = 0);
    // A pixel of the default framebuffer, from the bottom left.
    static gfxtest::Rgba pixel(int x, int y) { return gfxtest::readPixel(x, y); }

    engine::renderer::DeviceGraphics* device = nullptr;
    engine::renderer::ForwardRenderer* renderer = nullptr;
    std::unique_ptr<engine::renderer::Scene> scene;
    engine::renderer::Camera* camera = nullptr;
    std::vector<engine::renderer::Model*> models;
    std::vector<engine::Ref*> owned;

    static TestApplication* application;
};

}  // namespace renderertest
