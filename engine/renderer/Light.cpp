/*
 * Turns a light's settings into what the renderer uploads. Color times intensity, the spot cone's
 * cosine and the direction and position taken from the world matrix are worked out on set or in
 * update. Shadow state is lazy: a type or resolution change only marks the map. The next update
 * releases the map, depth buffer and frame buffer and then makes them again, within the
 * render-target budget. extractView then fills a shadow view that renders into that frame buffer
 * and stores the view-projection that receivers sample with.
 */
#include "engine/renderer/Light.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/FrameBuffer.h"
#include "engine/gfx/RenderBuffer.h"
#include "engine/gfx/RenderTargetBudget.h"
#include "engine/gfx/Texture2D.h"
#include "engine/renderer/Camera.h"
#include "engine/renderer/NodeBase.h"
#include "engine/renderer/View.h"
#include "engine/renderer/Retain.h"

namespace engine {
namespace renderer {

namespace {
template <typename T>
void releaseAndClear(T*& slot) {
    // The slot is cleared before the release, so anything that reads it during the release sees
    // null.
    T* old = slot;
    slot = nullptr;
    if (old) old->release();
}
}  // namespace

Light::Light() = default;

Light::~Light() {
    if (_node) _node->release();
    _node = nullptr;
    releaseShadowObjects();
}

void Light::updateColorUniform() {
    // A color of (1, 0.5, 0) at intensity 2 gives the uniform (2, 1, 0).
    _colorUniform = Vec3(_color.r * _intensity, _color.g * _intensity, _color.b * _intensity);
}

void Light::setColor(float r, float g, float b) {
    _color = Color3F(r, g, b);
    updateColorUniform();
}

void Light::setIntensity(float intensity) {
    _intensity = intensity;
    updateColorUniform();
}

void Light::setSpotAngle(float angle) {
    _spotAngle = angle;
    // Shaders compare against the cosine of half the cone: an angle of π/2 stores cos(π/4), about
    // 0.707.
    _spotAngleUniform = std::cos(angle * 0.5f);
}

void Light::setSpotExp(float exp) {
    _spotExponent = exp;
    _spotExponentUniform = exp;
}

void Light::setShadowType(int32_t type) {
    // Only a change from no shadow to some shadow marks a new map. Switching between two shadow
    // types keeps the existing objects.
    if (type != 0 && _shadowType == 0) _shadowMapMarked = true;
    _shadowType = type;
}

namespace {
// The largest side GL gives the shadow map and its depth buffer: the smaller of its largest texture
// and render buffer, at most what the texture's options carry (16 bits); 0 when no GL context answers.
uint32_t largestShadowSide() {
    GLint textureSide = 0;
    GLint renderBufferSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSide);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderBufferSide);
    const GLint side = std::min(textureSide, renderBufferSide);
    return side > 0 ? std::min<uint32_t>(static_cast<uint32_t>(side), 0xFFFF) : 0;
}
}  // namespace

void Light::setShadowResolution(uint32_t resolution) {
    // The same resolution returns before querying GL, so no map is remade.
    if (resolution == _shadowResolution) return;
    // A side GL cannot give is refused before anything is made: the light keeps its resolution.
    const uint32_t largest = largestShadowSide();
    if (resolution == 0 || resolution > largest) {
        engine::log("E/renderer: Light: a shadow map of %u x %u pixels is refused: a side is 1 to %u pixels (the largest "
                    "texture and render buffer GL gives)",
                    resolution, resolution, largest);
        return;
    }
    // The new side is only marked, and update makes the map of that size.
    _shadowMapMarked = true;
    _shadowResolution = resolution;
}

float Light::getShadowMinDepth() const { return _type == DIRECTIONAL ? 1.0f : _shadowMinDepth; }
float Light::getShadowMaxDepth() const { return _type == DIRECTIONAL ? 1.0f : _shadowMaxDepth; }

void Light::setWorldMatrix(const Mat4& matrix) {
    _worldMatrix = matrix;
    // The rotation-translation part is cached for extractView, which uses it when there is no
    // node.
    rotationTranslationOf(matrix, &_worldRT, nullptr);
}

const Mat4& Light::getWorldMatrix() const { return _node ? _node->getWorldMatrix() : _worldMatrix; }

void Light::setNode(NodeBase* node) { replaceRetained(_node, node); }

void Light::update(DeviceGraphics* device) {
    // A node's world matrix overrides the one set directly, and is copied in every update.
    if (_node) _worldMatrix = _node->getWorldMatrix();
    _worldMatrix.transformVector(_forward, &_directionUniform);
    _worldMatrix.getTranslation(&_positionUniform);

    // With shadows off, the objects are released every update, which does nothing once they are
    // gone.
    if (_shadowType == 0) {
        releaseShadowObjects();
    } else if (_shadowMapMarked) {
        releaseShadowObjects();
        createShadowObjects(device);
        // The mark is cleared even when creation failed, so a failed map is tried again only after
        // the next type or resolution change.
        _shadowMapMarked = false;
    }
}

void Light::releaseShadowObjects() {
    releaseAndClear(_shadowMap);
    releaseAndClear(_shadowDepthBuffer);
    releaseAndClear(_shadowFrameBuffer);
}

void Light::createShadowObjects(DeviceGraphics* device) {
    // setShadowResolution never accepts a side above 0xFFFF, so the narrowing keeps the value.
    const auto size = static_cast<uint16_t>(_shadowResolution);
    constexpr GLenum kRgba = 0x1908;
    constexpr GLenum kUnsignedByte = 0x1401;
    constexpr GLenum kDepth16 = 0x81A5;
    // The map and its depth buffer together, before either is made.
    const uint64_t bytes = RenderTargetBudget::textureBytes(kRgba, kUnsignedByte, size, size) +
                           RenderTargetBudget::renderBufferBytes(kDepth16, size, size);
    // The map and its depth buffer are checked against the budget together, so a refusal makes
    // neither.
    if (!RenderTargetBudget::allows(0, bytes)) {
        RenderTargetBudget::logRefusal("Light: a shadow map", size, size, 0, bytes,
                                       "the light draws without its shadow");
        return;
    }
    _shadowMap = new (std::nothrow) Texture2D();
    _shadowDepthBuffer = new (std::nothrow) RenderBuffer();
    _shadowFrameBuffer = new (std::nothrow) FrameBuffer();
    // If any of the three fails to allocate, all three are released, so a light never keeps a
    // partial set.
    if (!_shadowMap || !_shadowDepthBuffer || !_shadowFrameBuffer) {
        engine::log("E/renderer: Light: can not allocate the shadow map");
        releaseShadowObjects();
        return;
    }

    Texture::Options options;
    options.anisotropy = 1;
    options.glInternalFormat = kRgba;
    options.glFormat = kRgba;
    options.glType = kUnsignedByte;
    options.width = size;
    options.height = size;
    options.wrapS = 0x812F;  // clamp to edge
    options.wrapT = 0x812F;
    options.minFilter = 1;
    options.magFilter = 1;
    options.mipFilter = 1;
    options.hasMipmap = false;
    options.flipY = false;
    options.premultiplyAlpha = false;
    options.compressed = false;
    // Each says in a line why it could not be had.
    if (!_shadowMap->init(device, options) || !_shadowDepthBuffer->init(device, kDepth16, size, size)) {
        engine::log("E/renderer: Light: the shadow map of %u x %u pixels could not be made; the light draws without "
                    "its shadow",
                    size, size);
        releaseShadowObjects();
        return;
    }
    // The frame buffer gets the map as colour attachment 0 and the depth buffer, so a shadow view
    // draws into the map.
    _shadowFrameBuffer->init(device, size, size);
    _shadowFrameBuffer->setColorBuffer(_shadowMap, 0);
    _shadowFrameBuffer->setDepthBuffer(_shadowDepthBuffer);
}

void Light::extractView(View* view, const std::vector<std::string>& stages) {
    view->shadowLight = this;
    view->rect[0] = 0;
    view->rect[1] = 0;
    // The viewport covers the whole shadow map.
    view->rect[2] = static_cast<float>(_shadowResolution);
    view->rect[3] = static_cast<float>(_shadowResolution);
    view->clearColor = Color4F(1, 1, 1, 1);
    view->depth = 1;
    view->stencil = 1;
    view->clearFlags = 3;
    view->stages = stages;
    view->frameBuffer = _shadowFrameBuffer;

    // A node supplies the current rotation-translation. Without one, the value cached by
    // setWorldMatrix is used.
    if (_node) _node->getWorldRT(&_worldRT);
    // Directional and spot shadows use the stored depths (the getters answer 1 for directional lights).
    if (_type == DIRECTIONAL) {
        view->inverseViewMatrix = _worldRT;
        view->viewMatrix = _worldRT.getInversed();
        const float half = _shadowFrustumSize / 2;
        Mat4::createOrthographic(-half, half, -half, half, _shadowMinDepth, _shadowMaxDepth, &view->projectionMatrix);
    } else if (_type == SPOT) {
        view->inverseViewMatrix = _worldRT;
        view->viewMatrix = _worldRT.getInversed();
        // The spot angle, scaled, goes from radians to degrees: 1 radian at scale 1 gives about
        // 57.3 degrees.
        const float degrees = _spotAngle * _spotAngleScale / 3.1415926f * 180.0f;
        Mat4::createPerspective(degrees, 1.0f, _shadowMinDepth, _shadowMaxDepth, &view->projectionMatrix);
    } else {
        if (_type != POINT && _type != AMBIENT)
            engine::log("W/renderer (167): Shadow of this light type is not supported");
        // No shadow projection for this type: identity matrices, never an earlier frame's.
        view->inverseViewMatrix = Mat4::IDENTITY;
        view->viewMatrix = Mat4::IDENTITY;
        view->projectionMatrix = Mat4::IDENTITY;
    }
    Mat4::multiply(view->projectionMatrix, view->viewMatrix, &view->viewProjectionMatrix);
    view->inverseViewProjectionMatrix = view->viewProjectionMatrix.getInversed();
    // The view-projection is kept for uploadShadowReceiverUniforms, which hands it to receivers
    // sampling the map.
    _viewProjMatrix = view->viewProjectionMatrix;
    view->cullingMask = -1;
}

}  // namespace renderer
}  // namespace engine
