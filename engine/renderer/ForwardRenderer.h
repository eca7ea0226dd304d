#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/FrameTime.h"
#include "engine/foundation/RefVector.h"
#include "engine/foundation/Vec3.h"
#include "engine/renderer/BaseRenderer.h"
#include "engine/renderer/Light.h"

namespace engine {
namespace renderer {

class Camera;

// The renderer the scene draws with: stages "opaque", "shadowcast" and "transparent", the scene's
// lights turned into renderer defines and light uniforms, a shadow view per shadow-casting light and a
// view per camera, all rendered every frame.
class ForwardRenderer : public BaseRenderer {
public:
    ForwardRenderer();
    ~ForwardRenderer() override;

    bool init(DeviceGraphics* device, const std::vector<ProgramLib::Template>& templates, Texture2D* defaultTexture);

    // Every camera of the scene by priority, after the shadow views; then the scene's models are let go.
    void render(Scene* scene, float deltaTime);
    // One camera (shadow views first); time and camera order are left alone.
    void renderCamera(Camera* camera, Scene* scene);

    const RefVector<Light*>& getLights() const { return _lights; }
    const RefVector<Light*>& getShadowLights() const { return _shadowLights; }
    const std::string& getDefinesKeyText() const { return _definesKeyText; }
    const float* getTime() const { return _time; }

    static constexpr size_t kMaxLights = 4;
    static constexpr size_t kMaxShadowLights = 2;

private:
    struct FloatArray {
        float values[16];
    };

    void beginFrame();
    void renderTakenViews(Scene* scene);
    void extractCameraView(Camera* camera);
    void collectLights(Scene* scene);
    void rebuildLightDefines();
    void drawOpaqueStage(const View& view, StageItems items);
    void drawShadowcastStage(const View& view, StageItems items);
    void drawTransparentStage(const View& view, StageItems items);
    void setViewUniforms(const View& view);
    void uploadLightUniforms();
    void uploadShadowReceiverUniforms();
    void uploadShadowCasterUniforms(const View& view);
    void drawStageItems(StageItems items);
    void setIntDefine(const std::string& name, int value);

    RefVector<Light*> _lights;
    RefVector<Light*> _shadowLights;
    float _time[4] = {0, 0, 0, 0};
    FrameTimeStep _timeStep;
    RecyclingPool<FloatArray> _floatArrays;
    std::vector<Light*> _sceneLights;  // the scene's lights while they are collected, retained
    std::vector<std::string> _lightTypeNames;
    std::vector<std::string> _shadowTypeNames;
    size_t _definedLights = 0;
    size_t _definedShadowLights = 0;
    Vec3 _cameraPosition;
    Vec3 _cameraForward;
    bool _reportedNoApplication = false;
    StoredUniform* _shadowMapStored[4] = {};  // the records of the shadow-map samplers
};

}  // namespace renderer
}  // namespace engine
