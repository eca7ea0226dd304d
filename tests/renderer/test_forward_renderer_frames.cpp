// What a frame of the forward renderer asks of GL (counted through the GL trace) and the records it
// builds: draw items, stage items, views, light defines and the program cache.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/gfx/Program.h"
#include "engine/renderer/View.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/RenderFixture.h"

using namespace engine;
using namespace engine::renderer;
using renderertest::countOf;
using renderertest::LogCapture;
using renderertest::RenderTest;

namespace {

// Counts the GL calls recorded since the current Recorder began whose names start with prefix;
// rfind(prefix, 0) only looks for a match at position 0, so it works as a starts-with test. For
// example, "glUniform" matches both glUniformMatrix4fv and glUniform4fv, so one call can count a
// whole family.
size_t countPrefix(const char* prefix) {
    size_t n = 0;
    for (const std::string& name : gltrace::names())
        if (name.rfind(prefix, 0) == 0) ++n;
    return n;
}

}  // namespace

// Adds to RenderTest a helper that builds many models drawing from one vertex buffer with one
// effect, so tests can check which GL state is shared between draws.
class ForwardRendererFrames : public RenderTest {
protected:
    // N quads side by side in one shared buffer, one effect: one transparent blended pass, a texture and
    // a colour, each model with its own world matrix.
    void sharedQuads(int n, Effect** made = nullptr, const std::string& stage = "transparent") {
        std::vector<gfxtest::Vertex> vertices;
        for (int i = 0; i < n; ++i) {
            // Quad i covers x from -1 + 2i/n to -1 + 2(i+1)/n, so the n quads tile the clip-space
            // width without overlap; for n = 10, quad 3 spans -0.4 to -0.2.
            auto q = gfxtest::quad(-1 + 2.0f * i / n, -1, -1 + 2.0f * (i + 1) / n, 1);
            vertices.insert(vertices.end(), q.begin(), q.end());
        }
        // All quads go into one buffer, so every model binds the same vertex buffer and only its
        // start offset differs.
        VertexBuffer* buffer = gfxtest::makeVertexBuffer(vertices);
        owned.push_back(buffer);
        Pass* p = pass(stage);
        // Colour uses source-alpha over one-minus-source-alpha, and alpha uses one over
        // one-minus-source-alpha.
        p->setBlend(true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_ONE,
                    GL_ONE_MINUS_SRC_ALPHA, 0xFFFFFFFF);
        p->define("USE_TEXTURE", Value(true));
        // A white texture with a white colour draws the quads pure white, which the stencil test's
        // expected pixels depend on.
        p->setProperty("mainTexture", Technique::Parameter("mainTexture", Technique::Parameter::Type::TEXTURE_2D,
                                                           static_cast<Texture*>(texture({255, 255, 255, 255}))));
        Effect* e = effect({p});
        setColor(e, 1, 1, 1, 1);
        for (int i = 0; i < n; ++i) {
            auto* model = new Model();
            InputAssembler ia;
            ia.setVertexBuffer(buffer);
            // Each quad takes 6 vertices, so model i starts at vertex 6i; for example, model 3
            // draws vertices 18 to 23.
            ia.setStart(6 * i);
            ia.setCount(6);
            model->copyInputAssembler(ia);
            model->bindEffect(e);
            Mat4 world;
            // Each model gets a slightly different x translation, so its world matrix differs from
            // the others and cc_matWorld has to be uploaded once per model.
            world.m[12] = 0.001f * static_cast<float>(i);
            model->setWorldMatrix(world);
            models.push_back(model);
        }
        // made is optional; callers that need the shared effect, for example to change its colour,
        // pass a pointer to receive it.
        if (made) *made = e;
    }
};

TEST_F(ForwardRendererFrames, ModelsOfOneEffectShareProgramTextureAndState) {
    const int n = 10;
    sharedQuads(n);
    camera->setClearFlags(1);
    {
        gltrace::Recorder recording;
        frame();
        // The first frame draws n times but binds the program and texture once, because all models
        // share one effect.
        EXPECT_EQ(gltrace::count("glDrawArrays"), static_cast<size_t>(n));
        EXPECT_EQ(gltrace::count("glUseProgram"), 1u);
        EXPECT_EQ(gltrace::count("glBindTexture"), 1u);
    }
    {
        // The same frame again: nothing but the clear, the draws and the per-model matrices.
        gltrace::Recorder recording;
        frame();
        EXPECT_EQ(gltrace::count("glDrawArrays"), static_cast<size_t>(n));
        // None of these may appear on a repeated frame; any of them would mean the renderer
        // re-sent state the device already holds.
        for (const char* name : {"glUseProgram", "glBindTexture", "glActiveTexture", "glBindBuffer", "glEnable",
                                 "glDisable", "glBlendFunc", "glBlendFuncSeparate", "glBlendEquation",
                                 "glBlendEquationSeparate", "glBlendColor", "glCullFace", "glDepthFunc",
                                 "glDepthMask", "glVertexAttribPointer", "glEnableVertexAttribArray",
                                 "glDisableVertexAttribArray", "glViewport", "glBindFramebuffer"})
            EXPECT_EQ(gltrace::count(name), 0u) << name;
        EXPECT_EQ(countPrefix("glStencil"), 0u);
        // cc_matWorld per model; the view-projection, the colour and the sampler once per view.
        EXPECT_EQ(gltrace::count("glUniformMatrix4fv"), static_cast<size_t>(n) + 1);
        // n + 3 is n world matrices plus one view-projection, one colour and one sampler;
        // re-sending a per-view value would raise the count.
        EXPECT_EQ(countPrefix("glUniform"), static_cast<size_t>(n) + 3);
    }
}

// A model drawn right after another of the same pass is drawn with the state the device holds, but
// only when nothing of that state differs: its own stencil record, state that a stage callback set on
// the device for it, or another draw made in between.
TEST_F(ForwardRendererFrames, AModelAfterOneOfTheSamePassGetsItsOwnState) {
    const int n = 9;
    // column(i) samples the centre of the i-th of n equal-width columns at mid-height, so each
    // pixel read falls inside exactly one quad.
    const float columnWidth = static_cast<float>(kTarget) / n;
    auto column = [&](int i) { return pixel(static_cast<int>((i + 0.5f) * columnWidth), kTarget / 2); };
    const gfxtest::Rgba white{255, 255, 255, 255}, black{0, 0, 0, 255};
    sharedQuads(n, nullptr, "custom");
    // Builds a stencil record that is switched on with the given compare function and reference;
    // every other field keeps its default.
    auto stencil = [](uint16_t func, int32_t ref) {
        StencilRecord record;
        record.mode = StencilRecord::Mode::On;
        record.func = func;
        record.ref = ref;
        return record;
    };
    // The camera clears the stencil buffer to 0.
    models[1]->setStencil(stencil(GL_NEVER, 0));
    // EQUAL 0 passes against a stencil buffer cleared to 0, so model 2 shows; EQUAL 1 fails, so
    // model 3 is not drawn. Model 1 uses NEVER and is never drawn.
    models[2]->setStencil(stencil(GL_EQUAL, 0));
    models[3]->setStencil(stencil(GL_EQUAL, 1));
    Program* foreign = gfxtest::makeProgram(gfxtest::kColorVertexShader, gfxtest::kColorFragmentShader);
    ASSERT_NE(foreign, nullptr);
    // The callback replaces the stage's own drawing, so it has to call drawStageItem for every
    // item itself. The expected colours rely on item i being model i.
    renderer->addStageCallback("custom", [&](const View&, BaseRenderer::StageItems items) {
        for (size_t i = 0; i < items.size(); ++i) {
            if (i == 5) {
                // This draw only: a depth test that nothing passes.
                device->enableDepthTest();
                // After this, item 6 is expected to be white, so the renderer must set its own
                // depth state again instead of trusting what the device holds.
                device->setDepthFunc(GL_NEVER);
            }
            if (i == 7) {
                // A draw of someone else's, red and empty, comes between.
                device->setProgram(foreign);
                device->setVertexBuffer(0, items[i].inputAssembler->getVertexBuffer());
                device->setUniformVec4(std::hash<std::string>{}("u_tint"), 1, 0, 0, 1);
                // A draw of zero vertices changes nothing on screen but leaves the foreign program
                // and buffer bound; item 7 is expected to be white, so it must bind its own again.
                device->draw(0, 0);
            }
            renderer->drawStageItem(items[i]);
        }
    });
    // The opaque stage, empty, sets the view's uniforms.
    camera->setStages({"opaque", "custom"});
    // Two frames run so that state cached from the first frame is also checked against the second.
    for (int f = 0; f < 2; ++f) {
        frame();
        const gfxtest::Rgba expected[n] = {white, black, white, black, white, black, white, white, white};
        for (int i = 0; i < n; ++i) EXPECT_TRUE(gfxtest::near(column(i), expected[i], 1)) << i << " " << column(i);
    }
    // The foreign program belongs to the test, so the test releases it.
    foreign->release();
}

TEST_F(ForwardRendererFrames, ProgramsAreBuiltOncePerTemplateAndDefines) {
    Pass* p = pass("opaque");
    Effect* e = effect({p});
    setColor(e, 1, 1, 1, 1);
    quad(e, -1, -1, 1, 1);
    {
        gltrace::Recorder recording;
        frame();
        EXPECT_EQ(gltrace::count("glLinkProgram"), 1u);
        // One program takes one link and two compiles, one for the vertex shader and one for the
        // fragment shader.
        EXPECT_EQ(gltrace::count("glCompileShader"), 2u);
    }
    {
        gltrace::Recorder recording;
        frame();
        EXPECT_EQ(gltrace::count("glCompileShader"), 0u);
    }
    // Changing a define changes the program's key, so the next frame builds a second program from
    // the same template.
    p->define("USE_TEXTURE", Value(false));
    {
        gltrace::Recorder recording;
        frame();
        EXPECT_EQ(gltrace::count("glLinkProgram"), 1u);
        EXPECT_EQ(gltrace::count("glCompileShader"), 2u);
    }
    // Baseline taken before the next two passes, so the check below counts only the programs they
    // add.
    const size_t programs = renderer->getProgramLib()->getProgramCount();

    // Defines whose names and numbers would run together still get programs of their own.
    Pass* a = pass("opaque");
    // Joined without a separator, LIGHT1 with 0 and LIGHT with 10 would both read LIGHT10; two
    // programs prove that the key keeps them apart.
    a->define("LIGHT1", Value(0));
    Pass* b = pass("opaque");
    b->define("LIGHT", Value(10));
    Effect* ea = effect({a});
    Effect* eb = effect({b});
    setColor(ea, 1, 1, 1, 1);
    setColor(eb, 1, 1, 1, 1);
    quad(ea, -1, -1, 0, 1);
    quad(eb, 0, -1, 1, 1);
    frame();
    EXPECT_EQ(renderer->getProgramLib()->getProgramCount(), programs + 2);
}

TEST_F(ForwardRendererFrames, UnknownTemplatesAndFailedLinksDrawNothingAndAreReportedOnce) {
    for (const char* program : {"missing", "broken"}) {
        SCOPED_TRACE(program);
        // Drops the previous iteration's models so that only this template's quad is in the frame.
        for (Model* m : models) delete m;
        models.clear();
        Effect* e = effect({pass("opaque", program)});
        quad(e, -1, -1, 1, 1);
        LogCapture log;
        gltrace::Recorder recording;
        frame();
        // Two frames, yet the message is expected once, so a pass that is skipped is reported only
        // the first time.
        frame();
        EXPECT_EQ(gltrace::count("glDrawArrays"), 0u);
        EXPECT_EQ(gltrace::count("glUseProgram"), 0u);
        EXPECT_EQ(gltrace::count("glVertexAttribPointer"), 0u);
        const std::string out = log.take();
        EXPECT_EQ(countOf(out, std::string("Passes of program ") + program + " are skipped"), 1u) << out;
    }
}

TEST_F(ForwardRendererFrames, DrawRangesStayInsideTheirBuffers) {
    Effect* e = effect({pass("opaque")});
    setColor(e, 1, 1, 1, 1);
    // A count of -1 draws from start to the end of the buffer: {3, -1} gives 6 - 3 = 3 vertices,
    // and {3, 100} is clamped to the same 3. A start at or beyond 6, or below 0, draws nothing.
    // glDrawArrays mode 4 is GL_TRIANGLES.
    Model* m = quad(e, -1, -1, 1, 1);  // 6 vertices
    struct Case {
        int32_t start, count;
        const char* expected;  // the glDrawArrays call, or null for none
    } cases[] = {
        {0, -1, "glDrawArrays(4, 0, 6)"}, {3, -1, "glDrawArrays(4, 3, 3)"}, {3, 100, "glDrawArrays(4, 3, 3)"},
        {0, 3, "glDrawArrays(4, 0, 3)"},  {6, -1, nullptr},                 {-1, 3, nullptr},
        {7, 2, nullptr},                  {0, 0, nullptr},
    };
    for (const Case& c : cases) {
        m->getInputAssembler().setStart(c.start);
        m->getInputAssembler().setCount(c.count);
        LogCapture log;
        gltrace::Recorder recording;
        frame();
        const std::string out = log.take();
        std::vector<std::string> draws;
        for (const std::string& call : gltrace::texts())
            if (call.rfind("glDrawArrays", 0) == 0) draws.push_back(call);
        if (c.expected) {
            EXPECT_EQ(draws, std::vector<std::string>{c.expected}) << c.start << ", " << c.count;
        } else {
            EXPECT_TRUE(draws.empty()) << c.start << ", " << c.count;
            // A count of 0 draws nothing, but a skip message is only required for the out-of-range
            // cases.
            if (c.count != 0) {
                EXPECT_NE(out.find("Draw skipped"), std::string::npos) << c.start << ", " << c.count;
            }
        }
        // The stored count is not clamped: {3, 100} still reports 100, and only -1 becomes the
        // buffer's 6.
        EXPECT_EQ(m->getInputAssembler().getPrimitiveCount(), c.count == -1 ? 6 : c.count);
    }
}

TEST_F(ForwardRendererFrames, PoolsGrowByDoubling) {
    Effect* e = effect({pass("opaque")});
    for (int i = 0; i < 101; ++i) quad(e, -1, -1, 1, 1);
    // 101 models against a capacity of 100: one frame doubles it to 200 rather than growing it by
    // one.
    EXPECT_EQ(renderer->getDrawItemCapacity(), 100u);
    frame();
    EXPECT_EQ(renderer->getDrawItemCapacity(), 200u);
    for (int i = 0; i < 8; ++i) {
        auto* extra = new Camera();
        owned.push_back(extra);
        scene->addCamera(extra);
    }
    // The fixture's camera plus 8 added cameras make 9 views, which is one more than a capacity of
    // 8, so the pool grows to 16.
    EXPECT_EQ(renderer->getViewCapacity(), 8u);
    frame();
    EXPECT_EQ(renderer->getViewCount(), 9u);
    EXPECT_EQ(renderer->getViewCapacity(), 16u);
}

TEST_F(ForwardRendererFrames, PassesAreGroupedByStageAndCulledByMask) {
    Pass* first = pass("opaque");
    Pass* second = pass("transparent");
    Pass* third = pass("opaque");
    Effect* e = effect({first, second, third});
    Model* shown = quad(e, -1, -1, 1, 1);
    Model* hidden = quad(e, -1, -1, 1, 1);
    // With a mask of 2 against the camera's 1, this model is culled, so only shown appears in any
    // stage.
    hidden->setCullingMask(2);  // the camera's mask is 1
    camera->setStages({"opaque", "transparent", "custom"});
    LogCapture log;
    frame();
    // The custom stage has no passes; it still gets a stage record, with count 0, and writes
    // nothing to the log.
    EXPECT_EQ(log.take().find("custom"), std::string::npos);
    ASSERT_EQ(renderer->getStageInfoCount(), 3u);
    const BaseRenderer::StageInfo* opaque = renderer->getStageInfo(0);
    EXPECT_EQ(opaque->stage, "opaque");
    ASSERT_EQ(opaque->count, 1u);
    EXPECT_EQ(opaque->items[0].model, shown);
    // The two opaque passes of one model are gathered into one item, in effect order, and are not
    // split into two items.
    EXPECT_EQ(opaque->items[0].passes, (std::vector<Pass*>{first, third}));
    const BaseRenderer::StageInfo* transparent = renderer->getStageInfo(1);
    ASSERT_EQ(transparent->count, 1u);
    EXPECT_EQ(transparent->items[0].passes, (std::vector<Pass*>{second}));
    EXPECT_EQ(renderer->getStageInfo(2)->count, 0u);

    // reset with no models appended leaves masks alone; after appending, reset sets the mask to
    // -1, and hidden is then drawn as well.
    scene->reset();  // nothing appended yet this frame: nothing changes
    EXPECT_EQ(hidden->getCullingMask(), 2);
    for (Model* m : models) scene->appendModel(m);
    scene->reset();
    EXPECT_EQ(hidden->getCullingMask(), -1);
    renderer->render(scene.get(), 0);
    EXPECT_EQ(renderer->getStageInfo(0)->count, 2u);
    // Rendering consumes the appended models, so the scene's list is empty afterwards.
    EXPECT_TRUE(scene->getModels().empty());
}

TEST_F(ForwardRendererFrames, LightDefinesAndKeyText) {
    std::vector<Light*> lights;
    for (int i = 0; i < 3; ++i) {
        auto* light = new Light();
        owned.push_back(light);
        light->setShadowType(1);
        light->setShadowResolution(8);
        scene->addLight(light);
        lights.push_back(light);
    }
    frame();
    ASSERT_EQ(renderer->getLights().size(), 3u);
    EXPECT_EQ(renderer->getLights()[0], lights[2]);  // the last seen first
    EXPECT_EQ(renderer->getLights()[2], lights[0]);
    ASSERT_EQ(renderer->getShadowLights().size(), 2u);
    EXPECT_EQ(renderer->getShadowLights()[0], lights[0]);
    EXPECT_EQ(renderer->getDefines().at("CC_NUM_SHADOW_LIGHTS").asInt(), 2);
    EXPECT_EQ(renderer->getDefines().at("CC_SHADOW_2_TYPE").asInt(), 1);
    // Each light adds "type,shadowType;" and the text ends with the light count and the
    // shadow-light count: three type-0 lights with shadow type 1 and 3,2 at the end.
    EXPECT_EQ(renderer->getDefinesKeyText(), "0,1;0,1;0,1;3,2");
    EXPECT_EQ(renderer->getDefinesKey(), hashName("0,1;0,1;0,1;3,2"));
    ASSERT_EQ(renderer->getViewCount(), 4u);  // three shadow views, then the camera's
    EXPECT_EQ(renderer->getView(0)->shadowLight, lights[0]);
    EXPECT_EQ(renderer->getView(3)->shadowLight, nullptr);

    // The shadow lights are removed so that only the five plain lights below are counted.
    for (Light* light : lights) scene->removeLight(light);
    for (int i = 0; i < 5; ++i) {
        auto* light = new Light();
        owned.push_back(light);
        light->setType(i == 4 ? 2 : 0);
        scene->addLight(light);
    }
    frame();
    EXPECT_EQ(renderer->getDefines().at("CC_NUM_LIGHTS").asInt(), 4);
    EXPECT_EQ(renderer->getDefines().at("CC_LIGHT_4_TYPE").asInt(), 2);
    // Four type-0 lights and one type-2 light, none of them casting shadows, then 5 lights and 0
    // shadow lights.
    EXPECT_EQ(renderer->getDefinesKeyText(), "0,0;0,0;0,0;0,0;2,0;5,0");
    // A camera view from the pool never keeps the shadow light an earlier frame left in it.
    EXPECT_EQ(renderer->getView(0)->shadowLight, nullptr);

    while (scene->getLightCount() > 0) scene->removeLight(scene->getLight(0));
    frame();
    EXPECT_EQ(renderer->getDefines().at("CC_NUM_LIGHTS").asInt(), 0);
    EXPECT_EQ(renderer->getDefines().at("CC_NUM_SHADOW_LIGHTS").asInt(), 0);
    // With no lights, only the counts remain.
    EXPECT_EQ(renderer->getDefinesKeyText(), "0,0");
}

TEST_F(ForwardRendererFrames, ShadowcastStageDrawsOnlyCastingEffects) {
    auto* light = new Light();
    owned.push_back(light);
    light->setShadowType(1);
    light->setShadowResolution(8);
    scene->addLight(light);
    struct Case {
        const char* name;
        Value value;
        bool set;
    } cases[] = {{"true", Value(true), true},
                 {"missing", Value(), false},
                 {"false", Value(false), true},
                 {"text 0", Value("0"), true},
                 {"number 2", Value(2.0), true}};
    size_t casting = 0;
    for (const Case& c : cases) {
        Pass* p = pass("shadowcast", "caster");
        if (c.set) p->define("CC_CASTING_SHADOW", c.value);
        // One model per case, each with its own effect, so every case adds at most one draw.
        quad(effect({p}), -1, -1, 1, 1, -10);
        // A pass draws only when its define is set and the Value reads as true; the case without
        // the define never draws.
        if (c.set && c.value.asBool()) ++casting;
    }
    gltrace::Recorder recording;
    frame();
    EXPECT_EQ(gltrace::count("glDrawArrays"), casting);
}

// A view of the shadowcast stage without a shadow light (a camera that names the stage) draws nothing.
TEST_F(ForwardRendererFrames, ShadowcastStageWithoutShadowLightDrawsNothing) {
    Pass* p = pass("shadowcast", "caster");
    p->define("CC_CASTING_SHADOW", Value(true));
    quad(effect({p}), -1, -1, 1, 1);
    // The camera names the shadowcast stage, but the scene has no light, so the view has no shadow
    // light.
    camera->setStages({"shadowcast"});
    gltrace::Recorder recording;
    frame();
    EXPECT_EQ(gltrace::count("glDrawArrays"), 0u);
}

// INT3 values used to be stored as floats: an integer uniform fed from one read their bits as a float.
TEST_F(ForwardRendererFrames, IntegerParametersReachIntegerUniforms) {
    static const char* const kFrag = R"(
precision mediump float;
uniform ivec3 counts;
uniform int level;
void main() {
    gl_FragColor = vec4(float(counts.x) / 255.0, float(counts.y) / 255.0, float(counts.z) / 255.0,
                        float(level) / 255.0);
}
)";
    // Registers an "ints" template that uses the first test template's vertex source with this
    // fragment shader, so the pixel shows the integer uniforms scaled by 1/255.
    renderer->getProgramLib()->define("ints", renderertest::testTemplates()[0].vertexSource, kFrag, {});
    Pass* p = pass("opaque", "ints");
    const int32_t values[3] = {10, 200, 255};
    p->setProperty("counts", Technique::Parameter("counts", Technique::Parameter::Type::INT3, values, 1));
    const int32_t level[3] = {7, 0, 0};
    // level is given as an INT3 but the shader declares a single int, so only its first value, 7,
    // is expected in the alpha channel.
    p->setProperty("level", Technique::Parameter("level", Technique::Parameter::Type::INT3, level, 1));
    quad(effect({p}), -1, -1, 1, 1);
    gltrace::Recorder recording;
    frame();
    // Only counts is a vector of three ints, so only one glUniform3iv call is expected.
    EXPECT_EQ(gltrace::count("glUniform3iv"), 1u);
    EXPECT_TRUE(gfxtest::near(pixel(16, 16), gfxtest::Rgba{10, 200, 255, 7}, 1)) << pixel(16, 16);
}

TEST_F(ForwardRendererFrames, TimeAdvancesWithEveryRender) {
    frame(0.25f);
    frame(0.5f);
    // time[0] adds up the deltas (0.25 + 0.5 = 0.75), time[1] holds the last delta, and time[2]
    // counts the frames (2); renderCamera on its own leaves the frame count at 2.
    EXPECT_FLOAT_EQ(renderer->getTime()[0], 0.75f);
    EXPECT_FLOAT_EQ(renderer->getTime()[1], 0.5f);
    EXPECT_FLOAT_EQ(renderer->getTime()[2], 2.0f);
    renderer->renderCamera(camera, scene.get());
    EXPECT_FLOAT_EQ(renderer->getTime()[2], 2.0f);
}

TEST_F(ForwardRendererFrames, MissingTexturesUseTheDefaultTexture) {
    Pass* p = pass("opaque");
    p->define("USE_TEXTURE", Value(true));
    p->setProperty("mainTexture",
                   Technique::Parameter("mainTexture", Technique::Parameter::Type::TEXTURE_2D, (Texture*)nullptr));
    Effect* e = effect({p});
    setColor(e, 1, 1, 1, 1);
    quad(e, -1, -1, 1, 1);
    {
        LogCapture log;
        frame();
        // The warning comes from the null texture value; the pass is still drawn, using the
        // renderer's default texture.
        EXPECT_NE(log.take().find("W/renderer (225): Failed to set technique property mainTexture, value not found"),
                  std::string::npos);
    }
    // Initialising again with a blue default texture makes the missing texture visible as blue.
    renderer->init(device, renderertest::testTemplates(), texture({0, 0, 255, 255}));
    frame();
    EXPECT_TRUE(gfxtest::near(pixel(16, 16), gfxtest::Rgba{0, 0, 255, 255}, 1)) << pixel(16, 16);
}

// A pass remembers how the last renderer that drew it stores its uniforms; another renderer drawing
// it (here after the first is gone) stores them afresh and draws with its own values.
TEST_F(ForwardRendererFrames, APassDrawnByAnotherRendererStoresItsUniformsAgain) {
    Pass* p = pass("opaque");
    Effect* e = effect({p});
    quad(e, -1, -1, 1, 1);
    setColor(e, 1, 0, 0, 1);
    frame();
    EXPECT_TRUE(gfxtest::near(pixel(16, 16), gfxtest::Rgba{255, 0, 0, 255}, 1)) << pixel(16, 16);

    renderer->release();
    renderer = new ForwardRenderer();
    // The new renderer has no default texture; the pass has no texture, so that does not matter
    // here.
    renderer->init(device, renderertest::testTemplates(), nullptr);
    frame();
    EXPECT_TRUE(gfxtest::near(pixel(16, 16), gfxtest::Rgba{255, 0, 0, 255}, 1)) << pixel(16, 16);
    for (const float green : {1.0f, 0.5f}) {
        setColor(e, 0, green, 0, 1);
        frame();
        // The expected green is rounded from the float: 255 × 0.5 + 0.5 = 128 for half green, with
        // a tolerance of 2.
        const auto expected = static_cast<uint8_t>(255 * green + 0.5f);
        EXPECT_TRUE(gfxtest::near(pixel(16, 16), gfxtest::Rgba{0, expected, 0, 255}, 2)) << pixel(16, 16);
    }
}
