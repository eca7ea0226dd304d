#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/foundation/Mat4.h"
#include "engine/foundation/Ref.h"
#include "engine/foundation/Vec3.h"

namespace engine {
namespace renderer {

class DeviceGraphics;
class FrameBuffer;
class NodeBase;
class RenderBuffer;
class Texture2D;
class View;

// A light of the scene: type, colour, intensity, range, spot cone and shadow settings, with the values
// shaders read kept ready. When it casts shadows it owns a shadow map and its frame buffer and fills the
// view that renders into it. Its direction and position come from the bound node; without one, from the
// matrix last given to setWorldMatrix (identity at first).
class Light : public Ref {
public:
    // 0 directional, 2 spot; 1 and 3 are the two other types.
    enum Type : int32_t { DIRECTIONAL = 0, POINT = 1, SPOT = 2, AMBIENT = 3 };

    Light();
    ~Light() override;

    int32_t getType() const { return _type; }
    void setType(int32_t type) { _type = type; }
    const Color3F& getColor() const { return _color; }
    // Colour; the colour uniform becomes colour x intensity.
    void setColor(float r, float g, float b);
    float getIntensity() const { return _intensity; }
    void setIntensity(float intensity);
    float getRange() const { return _range; }
    void setRange(float range) { _range = range; }
    float getSpotAngle() const { return _spotAngle; }
    // Radians, the full cone; the spot-angle uniform becomes cos(angle / 2).
    void setSpotAngle(float angle);
    float getSpotExp() const { return _spotExponent; }
    void setSpotExp(float exp);

    int32_t getShadowType() const { return _shadowType; }
    // Turning shadows on marks the shadow map for (re)creation at the next update.
    void setShadowType(int32_t type);
    // The shadow type the renderer draws the light with: the one set while the light has its shadow
    // map, else 0 (a map refused, or not made yet, leaves the light drawn without its shadow).
    int32_t getDrawnShadowType() const { return _shadowFrameBuffer ? _shadowType : 0; }
    uint32_t getShadowResolution() const { return _shadowResolution; }
    void setShadowResolution(uint32_t resolution);
    float getShadowBias() const { return _shadowBias; }
    void setShadowBias(float bias) { _shadowBias = bias; }
    float getShadowDarkness() const { return _shadowDarkness; }
    void setShadowDarkness(float darkness) { _shadowDarkness = darkness; }
    // A directional light answers 1 for both (the stored values still shape its shadow volume).
    float getShadowMinDepth() const;
    void setShadowMinDepth(float depth) { _shadowMinDepth = depth; }
    float getShadowMaxDepth() const;
    void setShadowMaxDepth(float depth) { _shadowMaxDepth = depth; }
    float getShadowDepthScale() const { return _shadowDepthScale; }
    void setShadowDepthScale(float scale) { _shadowDepthScale = scale; }
    uint32_t getFrustumEdgeFalloff() const { return _frustumEdgeFalloff; }
    void setFrustumEdgeFalloff(uint32_t falloff) { _frustumEdgeFalloff = falloff; }
    float getShadowFrustumSize() const { return _shadowFrustumSize; }
    void setShadowFrustumSize(float size) { _shadowFrustumSize = size; }

    Texture2D* getShadowMap() const { return _shadowMap; }
    FrameBuffer* getShadowFrameBuffer() const { return _shadowFrameBuffer; }
    const Mat4& getViewProjMatrix() const { return _viewProjMatrix; }
    const Vec3& getDirectionUniform() const { return _directionUniform; }
    const Vec3& getPositionUniform() const { return _positionUniform; }
    const Vec3& getColorUniform() const { return _colorUniform; }
    float getSpotAngleUniform() const { return _spotAngleUniform; }
    float getSpotExpUniform() const { return _spotExponentUniform; }

    // Used while no node is bound; scale is dropped from the rotation-translation.
    void setWorldMatrix(const Mat4& matrix);
    // The node's world matrix, or the one last set.
    const Mat4& getWorldMatrix() const;
    NodeBase* getNode() const { return _node; }
    void setNode(NodeBase* node);

    // Per frame: world matrix, direction and position uniforms, shadow map kept in step. A shadow map
    // (with its depth buffer) past the render-target budget, or one GL cannot give, is refused with a
    // line: the light is left without one until its shadows are switched on or its resolution
    // changes again.
    void update(DeviceGraphics* device);
    // Fills the view that renders this light's shadow map for the stages.
    void extractView(View* view, const std::vector<std::string>& stages);

private:
    void releaseShadowObjects();
    void createShadowObjects(DeviceGraphics* device);
    void updateColorUniform();

    int32_t _type = DIRECTIONAL;
    Color3F _color{1, 1, 1};
    float _intensity = 1;
    float _range = 1;
    float _spotAngle = 1.0471976f;
    float _spotExponent = 1;
    Vec3 _directionUniform;
    Vec3 _positionUniform;
    Vec3 _colorUniform{1, 1, 1};
    float _spotAngleUniform = 0.25f;
    float _spotExponentUniform = 1;
    int32_t _shadowType = 0;
    FrameBuffer* _shadowFrameBuffer = nullptr;
    Texture2D* _shadowMap = nullptr;
    bool _shadowMapMarked = false;
    RenderBuffer* _shadowDepthBuffer = nullptr;
    uint32_t _shadowResolution = 1024;
    float _shadowBias = 0.0005f;
    float _shadowDarkness = 1;
    float _shadowMinDepth = 1;
    float _shadowMaxDepth = 1000;
    float _shadowDepthScale = 50;
    uint32_t _frustumEdgeFalloff = 0;
    Mat4 _viewProjMatrix;
    float _spotAngleScale = 1;
    float _shadowFrustumSize = 50;
    Mat4 _worldMatrix;
    Mat4 _worldRT;
    NodeBase* _node = nullptr;  // retained
    Vec3 _forward{0, 0, -1};
};

}  // namespace renderer
}  // namespace engine
