/*
 * Draws a scene each frame. It collects the scene's lights into light defines and uniforms, takes
 * a shadow view for each light that draws a shadow, and takes one view per camera. The stage
 * callbacks registered in init then draw each view's items. Shadow views are taken in
 * collectLights before any camera view, so renderTakenViews draws them first. Float arrays from
 * the pool and the light lists hold only for the frame between beginFrame and the end of the
 * views.
 */
#include "engine/renderer/ForwardRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/MathUtil.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/Texture2D.h"
#include "engine/platform/Application.h"
#include "engine/renderer/Camera.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/Model.h"
#include "engine/renderer/NodeBase.h"
#include "engine/renderer/Scene.h"
#include "engine/renderer/View.h"

namespace engine {
namespace renderer {

namespace {

const std::vector<std::string>& shadowcastStages() {
    // Allocated once and never freed, so every shadow view can keep referring to the same stage
    // list until the process ends.
    static const auto* stages = new std::vector<std::string>{"shadowcast"};  // lives until process exit
    return *stages;
}

const std::string kNumLights = "CC_NUM_LIGHTS";
const std::string kNumShadowLights = "CC_NUM_SHADOW_LIGHTS";
const std::string kCastingShadow = "CC_CASTING_SHADOW";


// A distance as a sort key: truncated toward zero, kept inside the int range (NaN gives 0).
int32_t sortKeyOf(float distance) { return truncatedToInt32(distance); }

}  // namespace

// The light-count defines start at 0, so shaders see no lights before the first collection.
ForwardRenderer::ForwardRenderer() : _floatArrays([]() { return new FloatArray(); }, 8) {
    _defines[kNumLights] = Value(0);
    _defines[kNumShadowLights] = Value(0);
    // The records of the four shadow-map samplers are looked up once here, and drawStageItems
    // reuses them for every item.
    for (size_t i = 0; i < 4; ++i) _shadowMapStored[i] = &storedUniform(uniforms::kShadowMap[i]);
}

ForwardRenderer::~ForwardRenderer() {
    // Lights still retained here, left from a collection that did not finish, are released.
    for (Light* light : _sceneLights) light->release();
    _sceneLights.clear();
    _lights.clear();
    _shadowLights.clear();
    _defines.clear();
}

bool ForwardRenderer::init(DeviceGraphics* device, const std::vector<ProgramLib::Template>& templates,
                           Texture2D* defaultTexture) {
    BaseRenderer::init(device, templates, defaultTexture);
    // Each stage name is tied to a member, so a view lists the stages it wants by name.
    addStageCallback("opaque", [this](const View& view, StageItems items) { drawOpaqueStage(view, items); });
    addStageCallback("shadowcast", [this](const View& view, StageItems items) { drawShadowcastStage(view, items); });
    addStageCallback("transparent",
                     [this](const View& view, StageItems items) { drawTransparentStage(view, items); });
    return true;
}

void ForwardRenderer::beginFrame() {
    // Arrays handed out in the previous frame are taken back, so pointers from _floatArrays must
    // not outlive a frame.
    _floatArrays.reset();
    resetFramePools();
}

void ForwardRenderer::extractCameraView(Camera* camera) {
    int width = 0;
    int height = 0;
    if (Application* app = Application::getInstance()) {
        width = static_cast<int>(app->getViewSize().x);
        height = static_cast<int>(app->getViewSize().y);
    } else if (!_reportedNoApplication) {
        _reportedNoApplication = true;
        engine::log("W/renderer: No application object: cameras without a frame buffer get a 0 x 0 view");
    }
    camera->extractView(newView(), width, height);
}

void ForwardRenderer::renderTakenViews(Scene* scene) {
    for (size_t i = 0; i < getViewCount(); ++i) renderView(getView(i), scene);
    // The scene's models are let go only after every view, shadow views included, has drawn.
    scene->clearModels();
}

void ForwardRenderer::render(Scene* scene, float deltaTime) {
    if (!scene || !_device) return;
    beginFrame();
    // The frame delta goes through the time step before it is accumulated.
    deltaTime = _timeStep.usable(deltaTime, "W/renderer: ForwardRenderer::render");
    // Slot 0 holds the total time, slot 1 this frame's delta, slot 2 the frame count and slot 3
    // stays 0. All four go up as one vec4.
    _time[0] += deltaTime;
    _time[1] = deltaTime;
    _time[2] += 1;
    _time[3] = 0;
    setUniform(uniforms::kTime, _time, sizeof _time, UniformElementType::FLOAT, 4);

    // Lights come first: this takes the shadow views and sets the light defines before any camera
    // view exists.
    collectLights(scene);
    scene->sortCameras();
    for (Camera* camera : scene->getCameras()) extractCameraView(camera);
    renderTakenViews(scene);
}

void ForwardRenderer::renderCamera(Camera* camera, Scene* scene) {
    if (!scene || !camera || !_device) return;
    beginFrame();
    collectLights(scene);
    extractCameraView(camera);
    renderTakenViews(scene);
}

void ForwardRenderer::collectLights(Scene* scene) {
    _lights.clear();
    _shadowLights.clear();

    // The scene's list may change under the updates: walk a retained copy.
    for (Light* light : scene->getLights()) {
        light->retain();
        _sceneLights.push_back(light);
    }
    for (Light* light : _sceneLights) {
        light->update(_device);
        // A light whose shadow map could not be had draws as one without shadows.
        if (light->getDrawnShadowType() != 0) {
            // Beyond kMaxShadowLights a light still gets a shadow view and a place at the front of
            // _lights, but no shadow-receiver slot.
            if (_shadowLights.size() < kMaxShadowLights) _shadowLights.pushBack(light);
            light->extractView(newView(), shadowcastStages());
            // Lights that draw a shadow go to the front, so they fall within the first kMaxLights
            // that uploadLightUniforms sends.
            _lights.insert(0, light);
        } else {
            _lights.pushBack(light);
        }
    }
    for (Light* light : _sceneLights) light->release();
    _sceneLights.clear();

    // Also after the last light went: shaders must not keep its count.
    if (!_lights.empty() || _definedLights != 0 || _definedShadowLights != 0) rebuildLightDefines();
}

void ForwardRenderer::setIntDefine(const std::string& name, int value) {
    Value& stored = _defines[name];
    // A define is written only when its type or value changes, so unchanged defines stay as they
    // are.
    if (stored.getType() != Value::Type::INTEGER || stored.asInt() != value) stored = value;
}

void ForwardRenderer::rebuildLightDefines() {
    _definesKeyText.clear();
    for (size_t i = 0; i < _lights.size(); ++i) {
        // Name strings are made once per light slot and kept for later frames, so each slot builds
        // its define names only once.
        while (_lightTypeNames.size() <= i) {
            const std::string index = std::to_string(_lightTypeNames.size());
            _lightTypeNames.push_back("CC_LIGHT_" + index + "_TYPE");
            _shadowTypeNames.push_back("CC_SHADOW_" + index + "_TYPE");
        }
        Light* light = _lights[i];
        setIntDefine(_lightTypeNames[i], light->getType());
        setIntDefine(_shadowTypeNames[i], light->getDrawnShadowType());
        // Numbers are separated, so that types of several digits cannot run together.
        _definesKeyText += std::to_string(light->getType());
        _definesKeyText += ',';
        _definesKeyText += std::to_string(light->getDrawnShadowType());
        _definesKeyText += ';';
    }
    setIntDefine(kNumLights, static_cast<int>(std::min(_lights.size(), kMaxLights)));
    setIntDefine(kNumShadowLights, static_cast<int>(std::min(_shadowLights.size(), kMaxLights)));
    // Two lights with types 1 and 0 and drawn shadow types 2 and 0, one of them in _shadowLights,
    // give "1,2;0,0;2,1". That text is hashed into _definesKey.
    _definesKeyText += std::to_string(_lights.size());
    _definesKeyText += ',';
    _definesKeyText += std::to_string(_shadowLights.size());
    _definesKey = hashName(_definesKeyText);
    // These counts let collectLights see that defines are still set after the last light has gone.
    _definedLights = _lights.size();
    _definedShadowLights = _shadowLights.size();
}

void ForwardRenderer::setViewUniforms(const View& view) {
    setUniformMat4(uniforms::kMatView, view.viewMatrix.m);
    setUniformMat4(uniforms::kMatViewInv, view.inverseViewMatrix.m);
    setUniformMat4(uniforms::kMatProj, view.projectionMatrix.m);
    setUniformMat4(uniforms::kMatViewProj, view.viewProjectionMatrix.m);
    // The camera position is kept in a member because drawTransparentStage reuses it for its sort
    // keys.
    view.getPosition(&_cameraPosition);
    setUniformVec4(uniforms::kCameraPos, _cameraPosition.x, _cameraPosition.y, _cameraPosition.z, 0);
}

void ForwardRenderer::uploadLightUniforms() {
    if (_lights.empty()) return;
    // Each pooled array holds 16 floats, exactly kMaxLights vec4s.
    float* directions = _floatArrays.add()->values;
    float* colors = _floatArrays.add()->values;
    float* positions = _floatArrays.add()->values;
    const size_t n = std::min(_lights.size(), kMaxLights);
    for (size_t i = 0; i < n; ++i) {
        const Light* light = _lights[i];
        const Vec3& direction = light->getDirectionUniform();
        const Vec3& color = light->getColorUniform();
        const Vec3& position = light->getPositionUniform();
        const bool spot = light->getType() == Light::SPOT;
        directions[4 * i] = direction.x;
        directions[4 * i + 1] = direction.y;
        directions[4 * i + 2] = direction.z;
        // For spot lights the w slots carry the spot angle and exponent uniforms. Other light
        // types get 0. The range always goes in the position's w.
        directions[4 * i + 3] = spot ? light->getSpotAngleUniform() : 0;
        colors[4 * i] = color.x;
        colors[4 * i + 1] = color.y;
        colors[4 * i + 2] = color.z;
        colors[4 * i + 3] = spot ? light->getSpotExpUniform() : 0;
        positions[4 * i] = position.x;
        positions[4 * i + 1] = position.y;
        positions[4 * i + 2] = position.z;
        positions[4 * i + 3] = light->getRange();
    }
    // Three lights give 3 × 4 × 4 = 48 bytes per array.
    const size_t bytes = 4 * n * sizeof(float);
    setUniform(uniforms::kLightDirection, directions, bytes, UniformElementType::FLOAT, n);
    setUniform(uniforms::kLightColor, colors, bytes, UniformElementType::FLOAT, n);
    setUniform(uniforms::kLightPositionAndRange, positions, bytes, UniformElementType::FLOAT, n);
}

void ForwardRenderer::uploadShadowReceiverUniforms() {
    // Room for four 4×4 matrices. collectLights keeps at most kMaxShadowLights entries, so count
    // stays within it.
    static float matrices[64];  // four matrices
    float* info = _floatArrays.add()->values;
    const size_t count = _shadowLights.size();
    for (size_t i = 0; i < count; ++i) {
        const Light* light = _shadowLights[i];
        memcpy(matrices + 16 * i, light->getViewProjMatrix().m, 16 * sizeof(float));
        info[4 * i] = light->getShadowMinDepth();
        info[4 * i + 1] = light->getShadowMaxDepth();
        info[4 * i + 2] = static_cast<float>(light->getShadowResolution());
        info[4 * i + 3] = light->getShadowDarkness();
    }
    setUniform(uniforms::kShadowLightViewProjMatrix, matrices, 16 * count * sizeof(float), UniformElementType::FLOAT,
               count);
    // With no shadow lights, count is 0 and both uniforms are set with zero elements.
    setUniform(uniforms::kShadowInfo, info, 4 * count * sizeof(float), UniformElementType::FLOAT, count);
}

void ForwardRenderer::uploadShadowCasterUniforms(const View& view) {
    const Light* light = view.shadowLight;
    const float info[4] = {light->getShadowMinDepth(), light->getShadowMaxDepth(), light->getShadowDepthScale(),
                           light->getShadowDarkness()};
    Mat4 viewProj;
    // The matrix comes from the shadow view itself, the one Light::extractView filled for this
    // light.
    Mat4::multiply(view.projectionMatrix, view.viewMatrix, &viewProj);
    setUniformMat4(uniforms::kShadowMapLightViewProjMatrix, viewProj.m);
    setUniform(uniforms::kShadowMapInfo, info, sizeof info, UniformElementType::FLOAT, 1);
    const float bias = light->getShadowBias();
    setUniform(uniforms::kShadowMapBias, &bias, sizeof bias, UniformElementType::FLOAT, 1);
}

void ForwardRenderer::drawStageItems(StageItems items) {
    for (size_t k = 0; k < items.size(); ++k) {
        // The item kPrefetchDistance ahead is prefetched while the current one is drawn.
        if (k + kPrefetchDistance < items.size()) prefetchItem(items[k + kPrefetchDistance]);
        StageItem& item = items[k];
        for (size_t i = 0; i < _shadowLights.size(); ++i) {
            // Every shadow light's map is bound again before each item, each on the next texture
            // unit, so all drawn items can sample them.
            setTexture(*_shadowMapStored[i], _shadowLights[i]->getShadowMap(), nextTextureUnit());
        }
        drawStageItem(item);
    }
}

void ForwardRenderer::drawOpaqueStage(const View& view, StageItems items) {
    setViewUniforms(view);
    uploadLightUniforms();
    uploadShadowReceiverUniforms();
    drawStageItems(items);
}

void ForwardRenderer::drawShadowcastStage(const View& view, StageItems items) {
    // Only a light's shadow view has a shadow map to draw into.
    if (!view.shadowLight) return;
    uploadShadowCasterUniforms(view);
    for (StageItem& item : items) {
        // The define is searched across all passes, and an item draws into the shadow map only
        // when it is set and true.
        const Value* casting = item.effect ? item.effect->getDefine(kCastingShadow, -1) : nullptr;
        if (casting && casting->asBool()) drawStageItem(item);
    }
}

void ForwardRenderer::drawTransparentStage(const View& view, StageItems items) {
    setViewUniforms(view);
    // The view's forward direction goes into _cameraForward, which the sort keys below use.
    view.getForward(&_cameraForward);
    uploadLightUniforms();
    uploadShadowReceiverUniforms();

    Vec3 position;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i + kPrefetchDistance < items.size()) prefetchItem(items[i + kPrefetchDistance]);
        StageItem& item = items[i];
        NodeBase* node = item.model ? item.model->getNode() : nullptr;
        if (node) {
            node->getWorldPosition(&position);
        } else {
            position = Vec3();
        }
        Vec3::subtract(position, _cameraPosition, &position);
        // The key is the negated projection of the camera-to-item offset onto the camera's
        // forward, truncated to an int. An item without a node is treated as sitting at the
        // origin.
        item.sortKey = sortKeyOf(-position.dot(_cameraForward));
    }
    // Farther first; equal keys keep the order they were collected in (a flat 2D scene is all ties,
    // and already in order).
    auto before = [](const StageItem& a, const StageItem& b) {
        // Items with more passes come first. Then a larger key goes first, and equal keys fall
        // back on the collection order.
        if (a.passes.size() != b.passes.size()) return a.passes.size() > b.passes.size();
        if (a.sortKey != b.sortKey) return a.sortKey > b.sortKey;
        return a.order < b.order;
    };
    // std::sort is not stable, so ties are settled by order. A list that is already ordered is not
    // sorted again.
    if (!std::is_sorted(items.begin(), items.end(), before)) std::sort(items.begin(), items.end(), before);
    drawStageItems(items);
}

}  // namespace renderer
}  // namespace engine
