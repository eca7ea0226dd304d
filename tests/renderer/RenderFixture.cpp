/*
 * Builds the forward-renderer fixture. One application lives for the whole suite; each test gets a
 * renderer over four inline GLSL templates, a scene, and one camera drawing to the 32 x 32 default
 * framebuffer. Tests make passes, effects, textures and quad models through the helpers. Effects
 * and textures go into `owned`, and models go into `models`. Every frame appends all models to the
 * scene again before rendering. Tear-down destroys the scene first, then the models, the camera,
 * the renderer and the owned objects, and clears the autorelease pool before the GL test context
 * ends.
 */
#include "tests/renderer/RenderFixture.h"

#include "engine/foundation/AutoreleasePool.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/renderer/Shaders.h"

namespace renderertest {

using namespace engine;
using namespace engine::renderer;

namespace {

const char* const kUnlitFragment = R"(
precision mediump float;
uniform vec4 color;
varying vec2 v_uv;
varying vec4 v_color;
#ifdef USE_TEXTURE
uniform sampler2D mainTexture;
#endif
void main() {
    vec4 c = color * v_color;
#ifdef USE_TEXTURE
    c *= texture2D(mainTexture, v_uv);
#endif
    gl_FragColor = c;
}
)";

const char* const kLitFragment = R"(
precision mediump float;
uniform vec4 color;
#if CC_NUM_LIGHTS > 0
uniform vec4 cc_lightDirection[CC_NUM_LIGHTS];
uniform vec4 cc_lightColor[CC_NUM_LIGHTS];
#endif
void main() {
    vec3 c = vec3(0.0);
#if CC_NUM_LIGHTS > 0
    #pragma for i in range(0, CC_NUM_LIGHTS)
    c += cc_lightColor[{i}].rgb * max(dot(vec3(0.0, 0.0, 1.0), -cc_lightDirection[{i}].xyz), 0.0);
    #pragma endFor
#endif
    gl_FragColor = vec4(c, 1.0) * color;
}
)";

const char* const kCasterVertex = R"(
attribute vec2 a_position;
uniform mat4 cc_shadow_map_lightViewProjMatrix;
uniform mat4 cc_matWorld;
void main() {
    gl_Position = cc_shadow_map_lightViewProjMatrix * cc_matWorld * vec4(a_position, 0.0, 1.0);
}
)";

const char* const kCasterFragment = R"(
precision mediump float;
uniform vec4 color;
void main() { gl_FragColor = color; }
)";

// The assignment is not valid GLSL, so this fragment never compiles.
const char* const kBrokenFragment = R"(
precision mediump float;
void main() { gl_FragColor = this is not glsl; }
)";

}  // namespace

std::vector<ProgramLib::Template> testTemplates() {
    // A pass selects a template by the name given here, for example `pass("opaque", "lit")`.
    std::vector<ProgramLib::Template> list(4);
    list[0].name = "unlit";
    list[0].vertexSource = kQuadVertexShader;
    list[0].fragmentSource = kUnlitFragment;
    list[1].name = "lit";
    list[1].vertexSource = kQuadVertexShader;
    list[1].fragmentSource = kLitFragment;
    list[2].name = "caster";
    list[2].vertexSource = kCasterVertex;
    list[2].fragmentSource = kCasterFragment;
    list[3].name = "broken";
    list[3].vertexSource = kQuadVertexShader;
    list[3].fragmentSource = kBrokenFragment;
    return list;
}

TestApplication* RenderTest::application = nullptr;

// The application is the view size source for cameras without a frame buffer.
void RenderTest::SetUpTestSuite() {
    // The application makes a GL context of its own for its view; the test context is made current
    // again by each test's set-up.
    application = new TestApplication(kTarget, kTarget);
}

void RenderTest::TearDownTestSuite() {
    delete application;
    application = nullptr;
}

void RenderTest::SetUp() {
    gfxtest::GlTest::SetUp();
    ASSERT_NE(gfxtest::glContext(kTarget, kTarget), nullptr);
    device = DeviceGraphics::getInstance();
    // A null frame buffer means drawing goes to the default framebuffer, which `pixel` reads.
    device->setFrameBuffer(nullptr);
    renderer = new ForwardRenderer();
    renderer->init(device, testTemplates(), nullptr);
    scene = std::make_unique<Scene>();
    camera = new Camera();
    camera->setType(1);
    // Ortho height 1 with near -1 and far 1 spans world x and y over [-1, 1] and z over [-1, 1].
    camera->setOrthoHeight(1);
    camera->setNear(-1);
    camera->setFar(1);
    camera->setColor(0, 0, 0, 1);
    camera->setClearFlags(7);
    camera->setStencil(0);
    camera->setStages({"opaque", "transparent"});
    scene->addCamera(camera);
}

void RenderTest::TearDown() {
    // The scene goes first, while the models it may still list are alive.
    scene.reset();
    for (Model* m : models) delete m;
    models.clear();
    if (camera) camera->release();
    camera = nullptr;
    if (renderer) renderer->release();
    renderer = nullptr;
    // Each owned object gives up the one reference the fixture holds on it.
    for (Ref* r : owned) r->release();
    owned.clear();
    // Frees objects released into the pool during the test while the GL context is still current.
    PoolManager::getInstance()->getCurrentPool()->clear();
    device->setFrameBuffer(nullptr);
    gfxtest::GlTest::TearDown();
}

Pass* RenderTest::pass(const std::string& stage, const std::string& program) {
    // The pass is returned with the caller's reference, which `effect` hands on to the technique
    // through `makeEffect`.
    auto* p = new Pass(program, Pass::Properties(), ValueMap());
    p->setStage(stage);
    p->setCullMode(0);
    return p;
}

Effect* RenderTest::effect(std::vector<Pass*> passes) {
    Effect* e = makeEffect(std::move(passes));
    // Released in tear-down, so the test never releases it.
    owned.push_back(e);
    return e;
}

void RenderTest::setColor(EffectBase* effect, float r, float g, float b, float a) {
    const float c[4] = {r, g, b, a};
    // A count of 1 means a single vec4, which each pass's "color" uniform receives.
    effect->setProperty("color", Technique::Parameter("color", Technique::Parameter::Type::COLOR4, c, 1));
}

Model* RenderTest::quad(EffectBase* e, float x0, float y0, float x1, float y1, float z, Rgba8 color) {
    VertexBuffer* buffer = gfxtest::makeVertexBuffer(gfxtest::quad(x0, y0, x1, y1, color.r, color.g, color.b, color.a));
    auto* model = new Model();
    InputAssembler ia;
    ia.setVertexBuffer(buffer);
    buffer->release();
    model->copyInputAssembler(ia);
    model->bindEffect(e);
    Mat4 world;
    // Element 14 is the z translation, so z 0.5 puts the quad halfway from depth 0 toward the near
    // plane.
    world.m[14] = z;
    model->setWorldMatrix(world);
    models.push_back(model);
    return model;
}

Texture2D* RenderTest::texture(Rgba8 color) {
    std::vector<uint8_t> pixels;
    // Four RGBA pixels fill the 2 x 2 image: 16 bytes, all of one colour.
    for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), {color.r, color.g, color.b, color.a});
    Texture::Options options;
    options.images.push_back({pixels.data(), pixels.size()});
    options.width = 2;
    options.height = 2;
    options.glInternalFormat = GL_RGBA;
    options.glFormat = GL_RGBA;
    options.glType = GL_UNSIGNED_BYTE;
    options.minFilter = 0;
    options.magFilter = 0;
    auto* t = new Texture2D();
    t->init(device, options);
    owned.push_back(t);
    return t;
}

void RenderTest::frame(float dt) {
    // Models are appended before every render; a model made between frames is drawn from the next
    // frame on.
    for (Model* m : models) scene->appendModel(m);
    renderer->render(scene.get(), dt);
}

}  // namespace renderertest
