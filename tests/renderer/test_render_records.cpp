// Input assemblers, models, views, the scene, cameras and lights.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/gfx/FrameBuffer.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/renderer/View.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/RenderFixture.h"

using namespace engine;
using namespace engine::renderer;
using renderertest::LogCapture;
using renderertest::TestNode;

namespace {

// The returned buffer carries the single reference from `new`, and the caller must release it.
template <typename T>
T* counted(uint32_t count) {
    auto* object = new T();
    object->setCount(count);
    return object;
}

// All 16 elements are compared with an absolute tolerance of 1e-4, because matrices built by
// different paths differ by rounding.
bool matrixNear(const Mat4& a, const Mat4& b) {
    for (int i = 0; i < 16; ++i)
        if (std::fabs(a.m[i] - b.m[i]) > 1e-4f) return false;
    return true;
}

}  // namespace

// Re-setting the held buffer, or assigning an input assembler to itself, used to release the buffer
// before keeping it again: a buffer held only there was freed.
TEST(InputAssembler, HoldingTheSameBuffersAgainKeepsThem) {
    VertexBuffer* vb = counted<VertexBuffer>(6);
    IndexBuffer* ib = counted<IndexBuffer>(12);
    auto* ia = new InputAssembler();
    ia->setVertexBuffer(vb);
    ia->setIndexBuffer(ib);
    // From here the assembler's references are the only ones, so vb must still read 1 after
    // re-setting and after self-assignment.
    vb->release();
    ib->release();
    ia->setVertexBuffer(vb);
    ia->setIndexBuffer(ib);
    *ia = *ia;
    EXPECT_EQ(vb->getReferenceCount(), 1u);
    // With an index buffer set, the primitive count is the index count of 12, not the vertex count
    // of 6.
    EXPECT_EQ(ia->getPrimitiveCount(), 12);
    // The copy takes its own reference to the index buffer (2). Deleting the original returns it
    // to 1, leaving `copy` as the last holder of both buffers.
    InputAssembler copy(*ia);
    EXPECT_EQ(ib->getReferenceCount(), 2u);
    delete ia;
    EXPECT_EQ(ib->getReferenceCount(), 1u);
    // clear resets count to -1 and start to 0 and drops both buffers, giving up the last
    // references; that is why the test releases neither buffer itself.
    copy.clear();
    EXPECT_EQ(copy.getCount(), -1);
    EXPECT_EQ(copy.getStart(), 0);
    EXPECT_EQ(copy.getVertexBuffer(), nullptr);
}

TEST(InputAssembler, PrimitiveCountsRangesAndExtension) {
    VertexBuffer* vb = counted<VertexBuffer>(6);
    IndexBuffer* other = counted<IndexBuffer>(30);
    InputAssembler ia;
    ia.setVertexBuffer(vb);
    // With no index buffer and no count set, the count comes from the vertex buffer's 6; an
    // explicit count of 12 then takes over.
    EXPECT_EQ(ia.getPrimitiveCount(), 6);
    ia.setCount(12);
    EXPECT_EQ(ia.getPrimitiveCount(), 12);

    InputAssembler a, b;
    a.setVertexBuffer(vb);
    b.setVertexBuffer(vb);
    a.setCount(6);
    b.setStart(6);
    // b may extend a only if it starts where a ends (start 0 plus count 6 gives 6) and uses the
    // same buffers. A start of 7 leaves a gap, and a different index buffer is refused.
    EXPECT_TRUE(a.canExtend(b));
    b.setStart(7);
    EXPECT_FALSE(a.canExtend(b));
    b.setStart(6);
    b.setIndexBuffer(other);
    EXPECT_FALSE(a.canExtend(b));
    vb->release();
    other->release();
}

TEST(Model, BindingTheHeldObjectsChangesNothing) {
    auto* node = new TestNode();
    auto* effect = new Effect();
    {
        Model model;
        model.bindNode(node);
        model.bindEffect(effect);
        // Binding the held effect again keeps one model reference, so the count is 2 with the
        // test's own.
        model.bindEffect(effect);
        EXPECT_EQ(effect->getReferenceCount(), 2u);
        model.setCullingMask(5);
        // clear drops the node and the effect but keeps the culling mask of 5.
        model.clear();
        EXPECT_EQ(model.getEffect(), nullptr);
        EXPECT_EQ(model.getNode(), nullptr);
        EXPECT_EQ(model.getCullingMask(), 5);
        EXPECT_EQ(effect->getReferenceCount(), 1u);
        // The effect is bound again just before the model leaves scope; its destructor must
        // release it, bringing the count back to 1.
        model.bindEffect(effect);
    }
    EXPECT_EQ(effect->getReferenceCount(), 1u);
    EXPECT_EQ(node->getReferenceCount(), 1u);
    effect->release();
    node->release();
}

TEST(View, ForwardAndPosition) {
    View view;
    EXPECT_EQ(view.cullingMask, 1);
    Vec3 out;
    view.getForward(&out);
    EXPECT_EQ(out.z, 1.0f);
    view.viewMatrix.m[14] = -10;
    // With m[14] at -10, the position z reads back as 10.
    view.getPosition(&out);
    EXPECT_FLOAT_EQ(out.z, 10.0f);
}

TEST(Scene, CamerasAndLightsAreListedAndRetained) {
    auto* scene = new Scene();
    auto* a = new Camera();
    auto* b = new Camera();
    auto* c = new Camera();
    a->setPriority(3);
    b->setPriority(1);
    c->setPriority(2);
    scene->addCamera(a);
    // Adding the same camera twice lists it twice and retains it twice (3 with the test's
    // reference). One removeCamera takes out one entry, leaving a count of 1.
    scene->addCamera(a);
    EXPECT_EQ(a->getReferenceCount(), 3u);
    scene->removeCamera(a);
    EXPECT_EQ(scene->getCameraCount(), 1u);
    scene->addCamera(b);
    scene->addCamera(c);
    // Sorting is by ascending priority: b (1), c (2), a (3).
    scene->sortCameras();
    EXPECT_EQ(scene->getCameras(), (std::vector<Camera*>{b, c, a}));

    auto* light = new Light();
    // Removing a light that was never added leaves its count at 1.
    scene->removeLight(light);
    EXPECT_EQ(light->getReferenceCount(), 1u);
    {
        LogCapture log;
        // Each out-of-range index returns null and logs the index it was given.
        EXPECT_EQ(scene->getCamera(3), nullptr);
        EXPECT_EQ(scene->getLight(0), nullptr);
        const std::string out = log.take();
        EXPECT_NE(out.find("getCamera index 3 is out of range"), std::string::npos);
        EXPECT_NE(out.find("getLight index 0 is out of range"), std::string::npos);
    }
    scene->setDebugCamera(b);
    // Setting the debug camera already held adds no reference: 1 from the test, 1 from the camera
    // list and 1 from the debug slot gives 3.
    scene->setDebugCamera(b);
    EXPECT_EQ(b->getReferenceCount(), 3u);
    scene->setDebugCamera(nullptr);
    EXPECT_EQ(b->getReferenceCount(), 2u);

    // All 501 null models are kept, and clearModels empties the list.
    for (int i = 0; i < 501; ++i) scene->appendModel(nullptr);
    EXPECT_EQ(scene->getModels().size(), 501u);
    scene->clearModels();
    EXPECT_TRUE(scene->getModels().empty());
    // Deleting the scene releases its list reference to each camera, so a is back to the test's 1.
    delete scene;
    EXPECT_EQ(a->getReferenceCount(), 1u);
    for (Ref* r : std::vector<Ref*>{a, b, c, light}) r->release();
}

TEST(Camera, ConversionsAndTheNoNodeCase) {
    // The camera has a 90 degree field of view, near plane 1 and far plane 100, and the viewport
    // below is 200 by 100.
    auto* camera = new Camera();
    camera->setFov(3.1415926f / 2);
    camera->setNear(1);
    camera->setFar(100);
    Vec3 screen;
    // On the axis, at any depth inside the frustum: the centre of the viewport.
    for (float z : {-2.0f, -50.0f}) {
        camera->worldToScreen(&screen, Vec3(0, 0, z), 200, 100);
        EXPECT_NEAR(screen.x, 100, 1e-3);
        EXPECT_NEAR(screen.y, 50, 1e-3);
    }
    Vec3 nearPoint, farPoint;
    // Screen depth 0 maps to the near plane (z -1) and depth 1 to the far plane (z -100). Both
    // points share screen x 150, so their x/z ratios match.
    camera->screenToWorld(&nearPoint, Vec3(150, 50, 0), 200, 100);
    camera->screenToWorld(&farPoint, Vec3(150, 50, 1), 200, 100);
    EXPECT_NEAR(nearPoint.z, -1, 1e-3);
    EXPECT_NEAR(farPoint.z, -100, 1e-2);
    EXPECT_NEAR(nearPoint.x / nearPoint.z, farPoint.x / farPoint.z, 1e-4);  // one ray

    // Without a node the matrix last given is used; a node replaces it.
    Mat4 moved;
    Mat4::createTranslation(Vec3(5, 0, 0), &moved);
    moved.scale(2, 2, 2);
    // The world matrix is translated 5 in x and scaled 2, so (5, 0, -10) lies on the camera's axis
    // and projects to centre x 100.
    camera->setWorldMatrix(moved);
    camera->worldToScreen(&screen, Vec3(5, 0, -10), 200, 100);
    EXPECT_NEAR(screen.x, 100, 1e-3);
    auto* node = new TestNode();
    node->position = Vec3(0, 3, 0);
    Mat4::createTranslation(node->position, &node->rt);
    // The node's matrix replaces the one set before, which puts (0, 3, -10) at the viewport
    // centre. The test releases its reference here and keeps using the camera, so the camera must
    // hold the node itself.
    camera->setNode(node);
    node->release();
    camera->worldToScreen(&screen, Vec3(0, 3, -10), 200, 100);
    EXPECT_NEAR(screen.x, 100, 1e-3);
    EXPECT_NEAR(screen.y, 50, 1e-3);
    camera->setType(2);
    EXPECT_NE(camera->getType(), 0);
    camera->release();
}

TEST(Light, UniformsDepthsAndShadowMarks) {
    auto* light = new Light();
    EXPECT_FLOAT_EQ(light->getSpotAngleUniform(), 0.25f);
    light->setSpotAngle(3.1415926f / 3);
    // The uniform for a pi/3 spot angle is 0.866, the cosine of half that angle.
    EXPECT_NEAR(light->getSpotAngleUniform(), 0.866f, 1e-3);
    light->setIntensity(2);
    // The colour uniform is colour times intensity: intensity 2 gives x 2, and red (1, 0, 0) gives
    // (2, 0, 0).
    EXPECT_EQ(light->getColorUniform().x, 2);
    light->setColor(1, 0, 0);
    EXPECT_EQ(light->getColorUniform().x, 2);
    EXPECT_EQ(light->getColorUniform().y, 0);

    light->setShadowMinDepth(5);
    light->setShadowMaxDepth(50);
    // For the default type both depth getters report 1, whatever was stored; once the type is
    // SPOT, the stored 5 and 50 come back.
    EXPECT_EQ(light->getShadowMinDepth(), 1);
    EXPECT_EQ(light->getShadowMaxDepth(), 1);
    light->setType(Light::SPOT);
    EXPECT_EQ(light->getShadowMinDepth(), 5);
    EXPECT_EQ(light->getShadowMaxDepth(), 50);

    // Updating with no device and no node gives direction z -1 and position x 0.
    light->update(nullptr);
    EXPECT_EQ(light->getDirectionUniform().z, -1);
    EXPECT_EQ(light->getPositionUniform().x, 0);
    light->release();
}

class LightShadows : public renderertest::RenderTest {};

TEST_F(LightShadows, MapsFollowTypeAndResolution) {
    auto* light = new Light();
    owned.push_back(light);
    // The map is only built on update, using the resolution in force then: 64, not the earlier
    // 1024.
    light->setShadowResolution(1024);
    light->setShadowType(1);
    light->setShadowResolution(64);
    light->update(device);
    ASSERT_NE(light->getShadowMap(), nullptr);
    EXPECT_EQ(light->getShadowMap()->getWidth(), 64);
    Texture2D* map = light->getShadowMap();
    // Changing from shadow type 1 to type 2 keeps the very same map object.
    light->setShadowType(2);  // still casting: the map stays
    light->update(device);
    EXPECT_EQ(light->getShadowMap(), map);
    // Changing the resolution makes update rebuild the map at width 32.
    light->setShadowResolution(32);
    light->update(device);
    EXPECT_EQ(light->getShadowMap()->getWidth(), 32);
    // Shadow type 0 drops both the map and its frame buffer.
    light->setShadowType(0);
    light->update(device);
    EXPECT_EQ(light->getShadowMap(), nullptr);
    EXPECT_EQ(light->getShadowFrameBuffer(), nullptr);
}

TEST_F(LightShadows, ShadowViewProjections) {
    auto* light = new Light();
    owned.push_back(light);
    View view;
    // Spot: a perspective of spot angle x scale, converted to degrees (pi/3 gives 60).
    light->setType(Light::SPOT);
    light->setSpotAngle(3.1415926f / 3);
    light->setShadowMinDepth(2);
    light->setShadowMaxDepth(20);
    // A shadow view takes culling mask -1, records the light, and leaves the light's cached
    // view-projection equal to the view's.
    light->extractView(&view, {"shadowcast"});
    Mat4 expected;
    Mat4::createPerspective(60, 1, 2, 20, &expected);
    EXPECT_TRUE(matrixNear(view.projectionMatrix, expected));
    EXPECT_EQ(view.shadowLight, light);
    EXPECT_EQ(view.cullingMask, -1);
    EXPECT_TRUE(matrixNear(light->getViewProjMatrix(), view.viewProjectionMatrix));

    // Directional: the stored depths, not the getters' 1.
    light->setType(Light::DIRECTIONAL);
    // Frustum size 8 gives an orthographic box from -4 to 4, with the spot's stored depths of 2
    // and 20.
    light->setShadowFrustumSize(8);
    light->extractView(&view, {"shadowcast"});
    Mat4::createOrthographic(-4, 4, -4, 4, 2, 20, &expected);
    EXPECT_TRUE(matrixNear(view.projectionMatrix, expected));

    // Types without a shadow projection: identity, never what a pooled view held before.
    for (int32_t type : {1, 3, 7}) {
        // Setting m[3] to 9 marks the view as dirty, so an identity result proves the view was
        // overwritten. Of these types only type 7 logs the unsupported message.
        view.viewMatrix.m[3] = 9;
        light->setType(type);
        LogCapture log;
        light->extractView(&view, {"shadowcast"});
        EXPECT_EQ(log.take().find("Shadow of this light type is not supported") != std::string::npos, type == 7);
        EXPECT_TRUE(matrixNear(view.viewProjectionMatrix, Mat4::IDENTITY)) << type;
    }
}

TEST_F(LightShadows, CameraViewsUseTheFrameBufferSize) {
    auto* fb = new FrameBuffer();
    owned.push_back(fb);
    // The frame buffer is 512 by 256, and its size, not the 1000 by 1000 passed to extractView,
    // scales the rect: x 0.5 gives 256, width 0.5 gives 256 and height 1 gives 256.
    fb->init(device, 512, 256);
    camera->setFrameBuffer(fb);
    camera->setRect(0.5f, 0, 0.5f, 1);
    camera->setDepth(0.75f);
    View view;
    // The stale shadowLight must be reset to null by a camera view.
    view.shadowLight = reinterpret_cast<Light*>(&view);  // what an earlier user left
    camera->extractView(&view, 1000, 1000);
    EXPECT_FLOAT_EQ(view.depth, 0.75f);  // a fraction is kept: truncated, it would clear to 0
    EXPECT_EQ(view.rect[0], 256);
    EXPECT_EQ(view.rect[2], 256);
    EXPECT_EQ(view.rect[3], 256);
    EXPECT_EQ(view.frameBuffer, fb);
    EXPECT_EQ(view.shadowLight, nullptr);
    EXPECT_EQ(view.clearFlags, 7);
}
