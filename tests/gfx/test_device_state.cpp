// What the device sends to GL when it commits a draw: only what changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/FrameBuffer.h"
#include "engine/gfx/StateCache.h"
#include "engine/gfx/Texture2D.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/gfx/support/Scene.h"

using namespace engine::renderer;
using gltrace::call;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

using StateTest = gfxtest::DeviceTest;

// Builds a square RGBA Texture2D of size×size texels on the given device; the caller holds the
// reference it is created with and must release it, as each test below does.
Texture2D* makeTexture(DeviceGraphics* device, uint16_t size = 2) {
    auto* texture = new Texture2D();
    Texture::Options options;
    options.width = size;
    options.height = size;
    options.glFormat = GL_RGBA;
    texture->init(device, options);
    return texture;
}

// Commits a full state once and repeats the same settings, checking that the second draw sends
// only what was stored again; then it checks what falls back when nothing is set.
TEST_F(StateTest, IdenticalDrawsSendNoStateAgain) {
    // Touches the blend, depth, stencil, cull and primitive groups, so a resend in any one of them
    // would show up in the name lists below.
    auto configureState = [&] {
        _device->enableBlend();
        _device->setBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
        _device->setBlendColor(10, 20, 30, 40);
        _device->enableDepthTest();
        _device->enableDepthWrite();
        _device->setDepthFunc(GL_LEQUAL);
        _device->enableStencilTest();
        _device->setStencilFuncFront(GL_EQUAL, 1, 0x0F);
        _device->setStencilOpBack(GL_KEEP, GL_INCR, GL_DECR, 0x3);
        _device->setCullMode(0);
        _device->setPrimitiveType(GL_TRIANGLE_STRIP);
    };
    // setDrawInputs stores the program, the quad and the two fixture uniforms; configure pairs it
    // with the state so both draws get identical input.
    auto configure = [&] {
        setDrawInputs();
        configureState();
    };
    configure();
    _device->draw(0, 4);
    configure();
    // Tracing starts only here, so the first draw's full commit is not counted.
    gltrace::Recorder recorder;
    _device->draw(0, 4);
    // The two uniforms were stored again, so they go up again; nothing else but the draw.
    EXPECT_THAT(gltrace::names(), testing::UnorderedElementsAre("glUniform4fv", "glUniform1f", "glDrawArrays"));
    // The draw comes last, after the uniform uploads, and carries the strip primitive with first 0
    // and count 4.
    EXPECT_EQ(gltrace::calls().back().text(), call("glDrawArrays", GL_TRIANGLE_STRIP, 0, 4));

    // Uniforms that were not stored again stay where they are.
    configureState();
    _device->setProgram(_colorProgram);
    _device->setVertexBuffer(0, _quad);
    gltrace::start();
    _device->draw(0, 4);
    EXPECT_THAT(gltrace::names(), ElementsAre("glDrawArrays"));
    // Only program and buffer this time: with no state set, the device falls back to its defaults,
    // so the three tests enabled above are switched off and culling, which cull mode 0 had
    // disabled, comes back on with its face.
    _device->setProgram(_colorProgram);
    _device->setVertexBuffer(0, _quad);
    gltrace::start();
    _device->draw(0, 4);
    // Back to the default state: every group that was set goes back, uniforms untouched.
    EXPECT_THAT(gltrace::names(), ElementsAre("glDisable", "glDisable", "glDisable", "glEnable", "glCullFace",
                                              "glDrawArrays"));
}

// Each case commits before in one draw so GL holds it, then sets next for a second draw and
// compares only the blend, enable and disable calls that second draw sends.
TEST_F(StateTest, BlendCommits) {
    struct Case {
        const char* what;
        std::function<void(DeviceGraphics*)> before;  // the state GL holds
        std::function<void(DeviceGraphics*)> next;
        std::vector<std::string> expected;
    };
    // GL_FUNC_ADD is the equation the device sends when none is set, so every case that enables
    // blending expects it.
    const uint16_t add = GL_FUNC_ADD;
    const Case cases[] = {
        {"enable with a constant colour factor sends the colour even at its reset value", [](DeviceGraphics*) {},
         [](DeviceGraphics* d) {
             d->enableBlend();
             // A constant-colour factor makes the blend colour go up even at the device's reset
             // value of white (1, 1, 1, 1), ahead of the function and the equation.
             d->setBlendFunc(GL_CONSTANT_COLOR, GL_ZERO);
         },
         {call("glEnable", GL_BLEND), call("glBlendColor", 1.0, 1.0, 1.0, 1.0),
          call("glBlendFunc", GL_CONSTANT_COLOR, GL_ZERO), call("glBlendEquation", add)}},
        {"constant alpha factors read the blend colour too", [](DeviceGraphics*) {},
         [](DeviceGraphics* d) {
             d->enableBlend();
             d->setBlendFunc(GL_ONE_MINUS_CONSTANT_ALPHA, GL_CONSTANT_ALPHA);
             // The packed colour keeps alpha in its lowest byte: 0x33 is 51, and 51 / 255 gives
             // the 0.2 expected, with red, green and blue at 0.
             d->setBlendColor(0x00000033u);
         },
         {call("glEnable", GL_BLEND), call("glBlendColor", 0.0, 0.0, 0.0, 0.2),
          call("glBlendFunc", GL_ONE_MINUS_CONSTANT_ALPHA, GL_CONSTANT_ALPHA), call("glBlendEquation", add)}},
        {"separate alpha factors that read the colour", [](DeviceGraphics*) {},
         [](DeviceGraphics* d) {
             d->enableBlend();
             // Only the separate alpha source reads the constant, and that is enough to send the
             // colour; separate factors also bring glBlendEquationSeparate.
             d->setBlendFuncSeparate(GL_ONE, GL_ZERO, GL_CONSTANT_ALPHA, GL_ZERO);
         },
         {call("glEnable", GL_BLEND), call("glBlendColor", 1.0, 1.0, 1.0, 1.0),
          call("glBlendFuncSeparate", GL_ONE, GL_ZERO, GL_CONSTANT_ALPHA, GL_ZERO),
          call("glBlendEquationSeparate", add, add)}},
        {"no constant factor: no colour", [](DeviceGraphics*) {},
         [](DeviceGraphics* d) {
             d->enableBlend();
             // Neither factor reads the constant, so no glBlendColor is sent at all.
             d->setBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
         },
         {call("glEnable", GL_BLEND), call("glBlendFunc", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA),
          call("glBlendEquation", add)}},
        {"setBlendFunc after setBlendFuncSeparate is not separate",
         [](DeviceGraphics* d) {
             d->enableBlend();
             d->setBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE);
         },
         [](DeviceGraphics* d) {
             d->enableBlend();
             d->setBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE);
             // The factors equal what GL holds, but the plain setter clears the separate flag, so
             // the non-separate function and equation go up again; blending stays on, so there is
             // no glEnable.
             d->setBlendFunc(GL_ONE, GL_ONE);
         },
         {call("glBlendFunc", GL_ONE, GL_ONE), call("glBlendEquation", add)}},
        {"still enabled: only what differs",
         [](DeviceGraphics* d) {
             d->enableBlend();
             d->setBlendFunc(GL_ONE, GL_ONE);
         },
         [](DeviceGraphics* d) {
             d->enableBlend();
             d->setBlendFunc(GL_ONE, GL_ONE);
             // Blending is already on and the function is unchanged, so only the new equation and
             // the changed colour are sent; the colour goes up although no factor reads it.
             d->setBlendEquation(GL_FUNC_SUBTRACT);
             d->setBlendColor(0xFF000000u);
         },
         {call("glBlendColor", 1.0, 0.0, 0.0, 0.0), call("glBlendEquation", GL_FUNC_SUBTRACT)}},
        {"disabling", [](DeviceGraphics* d) { d->enableBlend(); }, [](DeviceGraphics*) {},
         {call("glDisable", GL_BLEND)}},
    };
    for (const Case& c : cases) {
        // A draw consumes the settings made for it, so the inputs are stored again before each
        // draw; without a program the draw would be dropped.
        setDrawInputs();
        c.before(_device);
        // Zero vertices still commit the whole state.
        _device->draw(0, 0);
        setDrawInputs();
        c.next(_device);
        gltrace::start();
        _device->draw(0, 0);
        gltrace::stop();
        // recorded keeps the traced calls whose names start with one of these prefixes, so other
        // groups' calls don't disturb the comparison.
        EXPECT_EQ(recorded({"glBlend", "glEnable", "glDisable"}), c.expected) << c.what;
        // prime runs after every case so the next case's before starts from the same baseline.
        prime();
    }
}

// GL writes no depth while its test is off, so a write request alone turns the test on with
// GL_ALWAYS: every fragment passes and depth is still written.
TEST_F(StateTest, DepthWriteWithoutTestTurnsTheTestOnWithAlways) {
    setDrawInputs();
    _device->enableDepthWrite();
    gltrace::Recorder recorder;
    _device->draw(0, 0);
    EXPECT_EQ(recorded({"glDepth", "glEnable", "glDisable"}),
              (std::vector<std::string>{call("glDepthMask", 1), call("glEnable", GL_DEPTH_TEST),
                                        call("glDepthFunc", GL_ALWAYS)}));
    // Reads the function back from GL itself, confirming the call reached the context and not only
    // the trace.
    GLint func = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(func, GL_ALWAYS);
}

TEST_F(StateTest, StencilSeparationFollowsTheLastFunctionSetter) {
    // setStencilFunc after setStencilFuncFront: both faces, not separate.
    setDrawInputs();
    _device->enableStencilTest();
    _device->setStencilFuncFront(GL_LESS, 3, 0xF0);
    // The plain setter comes last, so both faces share one function and the non-separate calls go
    // up, with the default write mask 0xFF and KEEP operations.
    _device->setStencilFunc(GL_EQUAL, 2, 0x0F);
    gltrace::start();
    _device->draw(0, 0);
    EXPECT_EQ(recorded({"glStencil", "glEnable"}),
              (std::vector<std::string>{call("glEnable", GL_STENCIL_TEST), call("glStencilFunc", GL_EQUAL, 2, 0x0F),
                                        call("glStencilMask", 0xFF), call("glStencilOp", GL_KEEP, GL_KEEP, GL_KEEP)}));
    // setStencilOp keeps the separate flag that setStencilFuncBack set: only the changed calls per face.
    setDrawInputs();
    _device->enableStencilTest();
    _device->setStencilFuncBack(GL_EQUAL, 2, 0x0F);
    _device->setStencilFunc(GL_EQUAL, 2, 0x0F);
    // The last function setter is back-only, so the state is separate: front keeps EQUAL from
    // setStencilFunc and back gets NEVER.
    _device->setStencilFuncBack(GL_NEVER, 2, 0x0F);
    // The fourth argument is the write mask, sent per face through glStencilMaskSeparate; GL held
    // non-separate state, so every per-face call is sent.
    _device->setStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE, 0xFF);
    gltrace::start();
    _device->draw(0, 0);
    EXPECT_EQ(recorded({"glStencil", "glEnable"}),
              (std::vector<std::string>{call("glStencilFuncSeparate", GL_FRONT, GL_EQUAL, 2, 0x0F),
                                        call("glStencilMaskSeparate", GL_FRONT, 0xFF),
                                        call("glStencilOpSeparate", GL_FRONT, GL_KEEP, GL_KEEP, GL_REPLACE),
                                        call("glStencilFuncSeparate", GL_BACK, GL_NEVER, 2, 0x0F),
                                        call("glStencilMaskSeparate", GL_BACK, 0xFF),
                                        call("glStencilOpSeparate", GL_BACK, GL_KEEP, GL_KEEP, GL_REPLACE)}))
        << "the separate flag changed: the full set";
    setDrawInputs();
    _device->enableStencilTest();
    _device->setStencilFuncBack(GL_NEVER, 2, 0x0F);
    _device->setStencilFuncFront(GL_EQUAL, 2, 0x0F);
    // The functions and operations match the previous draw; only the back write mask drops from
    // 0xFF to 0x0F, so that is the one call sent.
    _device->setStencilOpBack(GL_KEEP, GL_KEEP, GL_REPLACE, 0x0F);
    _device->setStencilOpFront(GL_KEEP, GL_KEEP, GL_REPLACE, 0xFF);
    gltrace::start();
    _device->draw(0, 0);
    EXPECT_EQ(recorded({"glStencil", "glEnable"}),
              (std::vector<std::string>{call("glStencilMaskSeparate", GL_BACK, 0x0F)}));
}

// Cull mode 0 disables GL_CULL_FACE instead of naming a face; the next draw with GL_FRONT turns
// culling on and then names the face.
TEST_F(StateTest, CullModeZeroDisablesCulling) {
    setDrawInputs();
    _device->setCullMode(0);
    gltrace::start();
    _device->draw(0, 0);
    EXPECT_EQ(recorded({"glCull", "glEnable", "glDisable"}), (std::vector<std::string>{call("glDisable", GL_CULL_FACE)}));
    setDrawInputs();
    _device->setCullMode(GL_FRONT);
    gltrace::start();
    _device->draw(0, 0);
    EXPECT_EQ(recorded({"glCull", "glEnable", "glDisable"}),
              (std::vector<std::string>{call("glEnable", GL_CULL_FACE), call("glCullFace", GL_FRONT)}));
}

// In clear's flags, 1, 2 and 4 select colour, depth and stencil, as the expected glClear bits
// show; because depth is only written with the test on and the mask set, the device forces test,
// mask and GL_ALWAYS around glClear.
TEST_F(StateTest, DepthClearRestoresTheCurrentDepthState) {
    engine::Color4F black(0, 0, 0, 1);
    gltrace::start();
    // Depth only, so there is no glClearColor; the current state has the depth test off, so
    // afterwards only glDisable is needed.
    _device->clear(2, &black, 0.5, 0);
    EXPECT_EQ(gltrace::texts(),
              (std::vector<std::string>{call("glClearDepthf", 0.5), call("glEnable", GL_DEPTH_TEST),
                                        call("glDepthMask", 1), call("glDepthFunc", GL_ALWAYS),
                                        call("glClear", GL_DEPTH_BUFFER_BIT), call("glDisable", GL_DEPTH_TEST)}));
    gltrace::stop();
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));

    // With the depth test on in the current state: its write flag and function come back.
    setDrawInputs();
    _device->enableDepthTest();
    _device->setDepthFunc(GL_GREATER);
    // This draw makes depth test on, depth write off and GREATER the current state that the clear
    // below must restore.
    _device->draw(0, 0);
    gltrace::start();
    // The clear values go up in colour, depth, stencil order around the depth set-up; afterwards
    // the test stays enabled and only the mask (0, since write was never enabled) and GREATER go
    // back.
    _device->clear(1 | 2 | 4, &black, 1.0, 7);
    EXPECT_EQ(gltrace::texts(),
              (std::vector<std::string>{call("glClearColor", 0.0, 0.0, 0.0, 1.0), call("glClearDepthf", 1.0),
                                        call("glEnable", GL_DEPTH_TEST), call("glDepthMask", 1),
                                        call("glDepthFunc", GL_ALWAYS), call("glClearStencil", 7),
                                        call("glClear", GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT),
                                        call("glDepthMask", 0), call("glDepthFunc", GL_GREATER)}));
}

TEST_F(StateTest, ViewportIsSentOnlyWhenItChanges) {
    auto* frameBuffer = new FrameBuffer();
    frameBuffer->init(_device, 4, 4);
    // The device caches the viewport, so the identical call below sends nothing.
    _device->setViewport(1, 2, 3, 4);
    gltrace::start();
    _device->setViewport(1, 2, 3, 4);
    EXPECT_THAT(gltrace::calls(), IsEmpty());
    _device->setFrameBuffer(frameBuffer);  // zeroes the cached viewport
    // With the cache zeroed, the same rectangle now differs and is sent; it is the only glViewport
    // in the trace.
    _device->setViewport(1, 2, 3, 4);
    _device->setFrameBuffer(nullptr);
    _device->setViewport(0, 0, 0, 0);  // matches the zeroed cache
    // The repeated scissor is cached and dropped, and setting a scissor never enables
    // GL_SCISSOR_TEST, as checked below.
    _device->setScissor(1, 1, 2, 2);
    _device->setScissor(1, 1, 2, 2);
    EXPECT_EQ(recorded({"glViewport", "glScissor"}),
              (std::vector<std::string>{call("glViewport", 1, 2, 3, 4), call("glScissor", 1, 1, 2, 2)}));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    gltrace::stop();
    // Puts the fixture's full-size viewport back once tracing has stopped, so later tests start
    // from it.
    _device->setViewport(0, 0, kSize, kSize);
    frameBuffer->release();
}

TEST_F(StateTest, TexturesBindOnlyWhenTheUnitChanges) {
    Texture2D* a = makeTexture(_device);
    Texture2D* b = makeTexture(_device);
    // Samplers are keyed by the std::hash of the uniform name.
    const size_t sampler = std::hash<std::string>{}("u_texture");
    setDrawInputs();
    // Units 0 and 2 each get one glActiveTexture and glBindTexture pair, sent in unit order.
    _device->setTexture(sampler, a, 0);
    _device->setTexture(sampler, b, 2);
    gltrace::start();
    _device->draw(0, 0);
    EXPECT_EQ(recorded({"glActiveTexture", "glBindTexture"}),
              (std::vector<std::string>{call("glActiveTexture", GL_TEXTURE0), call("glBindTexture", GL_TEXTURE_2D, a->getHandle()),
                                        call("glActiveTexture", GL_TEXTURE2), call("glBindTexture", GL_TEXTURE_2D, b->getHandle())}));
    setDrawInputs();
    // Unit 0 still holds a, so nothing goes up for it; unit 2 changes from b to a and is the only
    // pair sent.
    _device->setTexture(sampler, a, 0);
    _device->setTexture(sampler, a, 2);
    gltrace::start();
    _device->draw(0, 0);
    EXPECT_EQ(recorded({"glActiveTexture", "glBindTexture"}),
              (std::vector<std::string>{call("glActiveTexture", GL_TEXTURE2), call("glBindTexture", GL_TEXTURE_2D, a->getHandle())}));
    // A unit that becomes empty keeps its binding.
    setDrawInputs();
    // No texture is set for this draw, yet no unbind is sent.
    gltrace::start();
    _device->draw(0, 0);
    EXPECT_THAT(recorded({"glActiveTexture", "glBindTexture"}), IsEmpty());
    gltrace::stop();
    GLint bound = 0;
    // Queries unit 2's binding in GL directly, then selects unit 0 again.
    glActiveTexture(GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(static_cast<GLuint>(bound), a->getHandle());
    a->release();
    b->release();
}

TEST_F(StateTest, TheLastUnitIsBoundAndEveryHeldTextureIsReleased) {
    Texture2D* texture = makeTexture(_device);
    // Units count from 0, so the last valid index is one below the maximum, sent as GL_TEXTURE0 +
    // last.
    const int32_t last = _device->getMaxTextureUnits() - 1;
    setDrawInputs();
    _device->setTexture(std::hash<std::string>{}("u_texture"), texture, last);
    gltrace::start();
    _device->draw(0, 0);
    EXPECT_EQ(recorded({"glActiveTexture", "glBindTexture"}),
              (std::vector<std::string>{call("glActiveTexture", GL_TEXTURE0 + last),
                                        call("glBindTexture", GL_TEXTURE_2D, texture->getHandle())}));
    gltrace::stop();
    EXPECT_EQ(texture->getReferenceCount(), 2u);  // held by the state GL has
    // Two draws without it: neither state holds it any more.
    setDrawInputs();
    _device->draw(0, 0);
    setDrawInputs();
    _device->draw(0, 0);
    // 1 is the reference the test took when it made the texture, released just below.
    EXPECT_EQ(texture->getReferenceCount(), 1u);
    texture->release();
}

TEST_F(StateTest, TextureUnitsAndStreamsOutsideTheLimitsAreRefused) {
    Texture2D* texture = makeTexture(_device);
    const int32_t max = _device->getMaxTextureUnits();
    const size_t sampler = std::hash<std::string>{}("u_texture");
    testing::internal::CaptureStdout();
    setDrawInputs();
    // max is one past the last unit and -1 is below the first; each is logged with the stage and
    // the limit, and nothing is stored.
    _device->setTexture(sampler, texture, max);
    _device->setTexture(sampler, texture, -1);
    // One bad unit (-5) refuses the whole array, the valid unit 0 included.
    _device->setTextureArray(sampler, {texture, texture}, {0, -5});
    // Two textures but one unit: the count mismatch is refused.
    _device->setTextureArray(sampler, {texture, texture}, {0});
    // max textures, all on unit 0, are refused with their own message.
    _device->setTextureArray(sampler, std::vector<Texture*>(static_cast<size_t>(max), texture),
                             std::vector<int32_t>(static_cast<size_t>(max), 0));
    _device->setVertexBuffer(-1, _quad, 0);
    // 1 << 30 is 1073741824, the stream number the log prints.
    _device->setVertexBuffer(1 << 30, _quad, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("W/renderer (342): Can not set texture " + std::to_string(sampler) + " at stage " +
                               std::to_string(max) + ", max texture exceed: " + std::to_string(max)));
    EXPECT_THAT(out, HasSubstr("at stage -1, max texture exceed"));
    EXPECT_THAT(out, HasSubstr("at stage -5, max texture exceed"));
    EXPECT_THAT(out, HasSubstr("Can not set 2 textures for " + std::to_string(sampler) + " with 1 units"));
    EXPECT_THAT(out, HasSubstr("W/renderer (356): Can not set " + std::to_string(max) + " textures for"));
    EXPECT_THAT(out, HasSubstr("Can not set vertex buffer at stream -1"));
    EXPECT_THAT(out, HasSubstr("Can not set vertex buffer at stream 1073741824"));
    // Nothing was stored: the draw binds no texture and uploads no sampler.
    gltrace::start();
    _device->draw(0, 0);
    // glUniform1i and glUniform1iv are where sampler units would be uploaded, so their absence
    // shows that no refused call left a sampler behind.
    EXPECT_THAT(recorded({"glActiveTexture", "glBindTexture", "glUniform1i", "glUniform1iv"}), IsEmpty());
    gltrace::stop();
    texture->release();
}

TEST_F(StateTest, AUniformTakesTheTypeAndCountOfEachStore) {
    const char* fs = R"(
precision mediump float;
uniform int u_index;
uniform vec4 colors[4];
uniform vec4 u_tint;
void main() { gl_FragColor = colors[u_index] * u_tint; }
)";
    Program* program = gfxtest::makeProgram(gfxtest::kColorVertexShader, fs);
    ASSERT_NE(program, nullptr);
    const size_t index = std::hash<std::string>{}("u_index");
    const size_t colors = std::hash<std::string>{}("colors");
    GLint indexLocation = glGetUniformLocation(program->getHandle(), "u_index");
    GLint colorsLocation = glGetUniformLocation(program->getHandle(), "colors");
    std::vector<float> values(16, 0.25f);
    setDrawInputs(program);
    _device->setUniformFloat(index, 3.7f);
    // 16 floats hold the four vec4 elements of the colors array.
    _device->setUniformFloatArray(colors, 16, values.data(), 4);
    // This draw makes the float store and the four-element count the last ones used, so the next
    // draw must take the new type and count instead.
    _device->draw(0, 0);

    setDrawInputs(program);
    _device->setUniformInt(index, 2);                                 // now an int
    _device->setUniformFloatArray(colors, 16, values.data(), 2);     // same bytes, two elements
    gltrace::start();
    _device->draw(0, 0);
    // Keeps the int and vec4 uploads; the index is expected first and the colour array anywhere in
    // the list.
    std::vector<std::string> uploads = recorded({"glUniform1i", "glUniform4fv"});
    ASSERT_GE(uploads.size(), 2u);
    // Read as an int (a float store would read the int's bits as a float and send 0), and two elements.
    EXPECT_EQ(uploads[0], call("glUniform1i", indexLocation, 2));
    EXPECT_THAT(uploads, testing::Contains(call("glUniform4fv", colorsLocation, 2, values.data())));
    gltrace::stop();
    program->release();
}

TEST_F(StateTest, UniformsStoredLaterAndNamesStoredInTurnReachTheirUniforms) {
    const char* fs = R"(
precision mediump float;
uniform vec4 u_laterTint;
void main() { gl_FragColor = u_laterTint; }
)";
    Program* program = gfxtest::makeProgram(gfxtest::kColorVertexShader, fs);
    ASSERT_NE(program, nullptr);
    const GLint location = glGetUniformLocation(program->getHandle(), "u_laterTint");
    // A name nothing reads, stored in turn with the tint (its hash falls on the same slot of the
    // device's recent stores).
    const std::string prefix = "unread name ";
    const size_t tint = std::hash<std::string>{}("u_laterTint");
    size_t unread = 0;
    // Tries suffixes 0, 1, 2 and so on until a nonzero hash lands in the same of 16 slots as the
    // tint's, with slot = hash % 16.
    for (int i = 0; unread == 0 || unread % 16 != tint % 16; ++i) {
        unread = std::hash<std::string>{}(prefix + std::to_string(i));
    }
    // The first draw finds no stored tint; a later store still reaches the program.
    setDrawInputs(program);
    gltrace::start();
    _device->draw(0, 0);
    // Nothing is stored for the tint yet, so no vec4 upload is sent even though the program has
    // that uniform.
    EXPECT_THAT(recorded({"glUniform4fv"}), IsEmpty());
    gltrace::stop();
    const float first[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const float second[4] = {1.0f, 0.0f, 0.5f, 1.0f};
    // Two different values check that a later store replaces the earlier one in GL, not only that
    // the first arrives.
    for (const float* value : {first, second}) {
        setDrawInputs(program);
        // The unread name is stored before and after the tint, both times in the tint's slot, so
        // the tint's value must get past both to reach GL.
        _device->setUniformVec4(unread, 9, 9, 9, 9);
        _device->setUniformVec4(tint, value[0], value[1], value[2], value[3]);
        _device->setUniformVec4(unread, 8, 8, 8, 8);
        _device->draw(0, 0);
        float sent[4] = {};
        // Reads the uniform back from the program, so the check is on GL's value and not on the
        // trace.
        glGetUniformfv(program->getHandle(), location, sent);
        EXPECT_THAT(sent, testing::ElementsAreArray(value, 4));
    }
    program->release();
}

TEST_F(StateTest, AProgramChangeUploadsEveryStoredUniformAgain) {
    Program* other = gfxtest::makeProgram(gfxtest::kColorVertexShader, gfxtest::kColorFragmentShader);
    ASSERT_NE(other, nullptr);
    // Stored once, then not again: each program switch still sends them to the new program.
    _device->setProgram(other);
    _device->setVertexBuffer(0, _quad, 0);
    gltrace::start();
    _device->draw(0, 0);
    // Switching to a new program sends glUseProgram and both stored uniforms, in any order.
    EXPECT_THAT(recorded({"glUseProgram", "glUniform"}),
                testing::UnorderedElementsAre(call("glUseProgram", other->getHandle()), HasSubstr("glUniform4fv("),
                                              HasSubstr("glUniform1f(")));
    _device->setProgram(other);
    _device->setVertexBuffer(0, _quad, 0);
    gltrace::start();
    _device->draw(0, 0);
    // GL already uses this program and nothing was stored again, so neither glUseProgram nor any
    // upload is sent.
    EXPECT_THAT(recorded({"glUseProgram", "glUniform"}), IsEmpty());
    gltrace::stop();
    other->release();
}

TEST_F(StateTest, ADrawWithoutAProgramIsDropped) {
    const uint32_t drawsBefore = _device->getDrawCalls();
    _device->setVertexBuffer(0, _quad, 0);
    _device->enableBlend();
    testing::internal::CaptureStdout();
    gltrace::start();
    // No program is set, so the draw is dropped before any GL call: the enableBlend never reaches
    // GL and the counter does not move.
    _device->draw(0, 6);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(gltrace::calls(), IsEmpty());
    EXPECT_THAT(out, HasSubstr("Can not draw without a program"));
    EXPECT_EQ(_device->getDrawCalls(), drawsBefore);
    // The dropped draw's settings do not leak into the next one.
    setDrawInputs();
    // Blending was set only for the dropped draw; this draw sends no glEnable, so the refusal
    // discarded that setting.
    gltrace::start();
    _device->draw(0, 0);
    EXPECT_EQ(gltrace::count("glEnable"), 0u);
    EXPECT_EQ(_device->getDrawCalls(), drawsBefore + 1);
    // resetDrawCalls zeroes the counter that each committed draw advances by one.
    _device->resetDrawCalls();
    EXPECT_EQ(_device->getDrawCalls(), 0u);
}

TEST_F(StateTest, UnlinkedProgramsAndMissingInputsWarnButDraw) {
    auto* unlinked = new Program();
    // init alone leaves the program unlinked.
    unlinked->init(_device, gfxtest::kColorVertexShader, gfxtest::kColorFragmentShader);
    testing::internal::CaptureStdout();
    _device->setProgram(unlinked);
    gltrace::start();
    _device->draw(0, 0);  // no vertex buffer either
    std::string out = testing::internal::GetCapturedStdout();
    // The device logs both warnings, skips glUseProgram for the unlinked program, and still issues
    // glDrawArrays.
    EXPECT_THAT(out, HasSubstr("W/renderer (396): Failed to use program: has not linked yet."));
    EXPECT_THAT(out, HasSubstr("W/renderer (1002): VertexBuffer not assigned"));
    EXPECT_EQ(gltrace::count("glUseProgram"), 0u);
    EXPECT_EQ(gltrace::count("glDrawArrays"), 1u);

    // A buffer whose format lacks an attribute of the program: a warning per attribute.
    auto* positionsOnly = new VertexBuffer();
    // Three vertices of two floats each, 24 bytes in all, passed below as a vertex count of 3.
    std::vector<float> positions = {-1, -1, 1, -1, 1, 1};
    positionsOnly->init(_device, new VertexFormat({{"a_position", 2, GL_FLOAT, false}}), GL_STATIC_DRAW,
                        positions.data(), positions.size() * sizeof(float), 3);
    positionsOnly->getFormat()->release();  // the buffer holds the only reference now
    testing::internal::CaptureStdout();
    // The program used here reads a_color, which this format lacks, so that attribute is named in
    // the warning.
    setDrawInputs(nullptr, positionsOnly);
    _device->draw(0, 3);
    out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("W/renderer (1046): Can not find vertex attribute: a_color\n"));
    gltrace::stop();
    positionsOnly->release();
    unlinked->release();
}

TEST_F(StateTest, AttributesThatTheNextProgramDoesNotUseAreDisabled) {
    const char* vs = "attribute vec2 a_position; void main() { gl_Position = vec4(a_position, 0.0, 1.0); }";
    const char* fs = "precision mediump float; void main() { gl_FragColor = vec4(1.0); }";
    Program* positionOnly = gfxtest::makeProgram(vs, fs);
    ASSERT_NE(positionOnly, nullptr);
    // The fixture's colour program left its a_color array enabled in GL; the loop below relies on
    // this to show that switching programs disables it.
    GLint colorLocation = glGetAttribLocation(_colorProgram->getHandle(), "a_color");
    ASSERT_GE(colorLocation, 0);
    GLint enabled = GL_FALSE;
    glGetVertexAttribiv(static_cast<GLuint>(colorLocation), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, GL_TRUE);

    _device->setProgram(positionOnly);
    _device->setVertexBuffer(0, _quad, 0);
    _device->draw(0, 0);
    // Only the array of the new program's one attribute is left on.
    const GLint positionLocation = glGetAttribLocation(positionOnly->getHandle(), "a_position");
    ASSERT_GE(positionLocation, 0);
    // Every attribute index up to the device's limit is checked, not only the two named ones.
    for (GLint i = 0; i < _device->getMaxVertexAttributes(); ++i) {
        glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ(enabled, i == positionLocation ? GL_TRUE : GL_FALSE) << "attribute " << i;
    }
    // Same program, same buffer, same first vertex: no attribute call at all; another first vertex moves
    // the pointers.
    _device->setProgram(positionOnly);
    _device->setVertexBuffer(0, _quad, 0);
    gltrace::start();
    _device->draw(0, 0);
    // Buffer binds are filtered too, so a rebind of the unchanged quad would fail the check.
    EXPECT_THAT(recorded({"glVertexAttrib", "glEnableVertex", "glDisableVertex", "glBindBuffer"}), IsEmpty());
    _device->setProgram(positionOnly);
    // First vertex 2 moves the pointer by two vertices of the quad's 20-byte stride: 2 × 20 = 40
    // is the offset expected below, while the stride argument stays 20.
    _device->setVertexBuffer(0, _quad, 2);
    gltrace::start();
    _device->draw(0, 0);
    GLint location = glGetAttribLocation(positionOnly->getHandle(), "a_position");
    EXPECT_EQ(recorded({"glVertexAttrib"}),
              (std::vector<std::string>{call("glVertexAttribPointer", location, 2, GL_FLOAT, 0, 20,
                                             reinterpret_cast<void*>(40))}));
    gltrace::stop();
    positionOnly->release();
}

TEST_F(StateTest, ADrawMadeAgainSendsTheDrawAndWhatChangedSinceTheLastOne) {
    auto configure = [&] {
        setDrawInputs();
        _device->enableBlend();
        _device->setBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        _device->setCullMode(0);
    };
    configure();
    _device->draw(0, 6);
    uint32_t draws = _device->getDrawCalls();
    // The serial advances once for each draw the device actually makes, alongside the draw
    // counter.
    uint64_t serial = _device->getDrawSerial();
    gltrace::start();
    // Replays the last committed state with a new range: only glDrawArrays with first 3 and count
    // 3 is sent, and both counters advance.
    EXPECT_TRUE(_device->drawAgain(3, 3));
    EXPECT_EQ(recorded({"gl"}), (std::vector<std::string>{call("glDrawArrays", GL_TRIANGLES, 3, 3)}));
    EXPECT_EQ(_device->getDrawCalls(), ++draws);
    EXPECT_EQ(_device->getDrawSerial(), ++serial);

    // A value stored since goes up before the draw.
    _device->setUniformVec4(kTint, 1, 0, 0, 1);
    gltrace::start();
    EXPECT_TRUE(_device->drawAgain(0, 6));
    EXPECT_THAT(gltrace::names(), ElementsAre("glUniform4fv", "glDrawArrays"));
    // Keeps pace with the serial that the upload-and-draw above advanced.
    ++serial;

    // A range outside the buffer is refused as draw refuses it: nothing is sent or counted.
    testing::internal::CaptureStdout();
    gltrace::start();
    // Seven vertices from 0 reach past the quad's six; the call still returns true, but nothing is
    // sent and the serial stays put.
    EXPECT_TRUE(_device->drawAgain(0, 7));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(gltrace::calls(), IsEmpty());
    EXPECT_THAT(out, HasSubstr("Can not draw 7 from 0: the vertices reach past the end of a vertex buffer"));
    EXPECT_EQ(_device->getDrawSerial(), serial);

    // Arrays that others changed are set up again exactly as a draw of the same state sets them up.
    const std::initializer_list<const char*> arrays = {"glBindBuffer", "glEnableVertex", "glDisableVertex",
                                                       "glVertexAttrib"};
    // Clearing the engine's GL state cache makes the device set up the vertex arrays from scratch,
    // so the arrays sent by draw and by drawAgain can be compared call by call.
    engine::gfxResetStateCache();
    configure();
    gltrace::start();
    _device->draw(0, 6);
    const std::vector<std::string> drawn = recorded(arrays);
    EXPECT_FALSE(drawn.empty());
    engine::gfxResetStateCache();
    gltrace::start();
    EXPECT_TRUE(_device->drawAgain(0, 6));
    EXPECT_EQ(recorded(arrays), drawn);

    // Once anything is set for the next draw, only draw makes it.
    _device->setCullMode(0);
    gltrace::start();
    EXPECT_FALSE(_device->drawAgain(0, 6));
    EXPECT_THAT(gltrace::calls(), IsEmpty());
    configure();
    _device->draw(0, 6);
    EXPECT_TRUE(_device->drawAgain(0, 6));
    // So does a refused draw's setting, which the refusal throws away.
    _device->setVertexBuffer(0, _quad);
    EXPECT_FALSE(_device->drawAgain(0, 6));
    testing::internal::CaptureStdout();
    _device->draw(0, 6);  // no program: refused
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Can not draw without a program"));
    gltrace::start();
    // The refused draw threw the pending buffer away, so drawAgain works again and repeats the
    // last committed draw with nothing else.
    EXPECT_TRUE(_device->drawAgain(0, 6));
    EXPECT_THAT(gltrace::names(), ElementsAre("glDrawArrays"));
    gltrace::stop();
}

TEST_F(StateTest, RebindsAfterUploadsRestoreTheCurrentState) {
    Texture2D* current = makeTexture(_device);
    Texture2D* other = makeTexture(_device);
    setDrawInputs();
    _device->setTexture(std::hash<std::string>{}("u_texture"), current, 0);
    _device->draw(0, 0);
    // 16 bytes are a 2×2 RGBA region.
    std::vector<uint8_t> pixels(16, 0x80);
    Texture::SubImageOption region;
    region.width = 2;
    region.height = 2;
    region.imageData = pixels.data();
    region.imageDataLength = static_cast<uint32_t>(pixels.size());
    // Uploading to other binds it; afterwards the device rebinds the texture its current state
    // holds on that unit.
    other->updateSubImage(region);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), current->getHandle());
    prime();  // unit 0 empty in the current state now
    // With unit 0 empty in the current state, the rebind after this upload leaves texture 0 bound.
    other->updateSubImage(region);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    current->release();
    other->release();
}

}  // namespace
