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

class FrameBuffer;
class NodeBase;
class View;

// One way of looking at the scene: projection, viewport as fractions of the target, clear values,
// culling mask, stage names, an optional frame buffer and a priority. Position and orientation come
// from the bound node; without one, from the matrix last given to setWorldMatrix (identity at first).
class Camera : public Ref {
public:
    Camera() = default;
    ~Camera() override;

    uint8_t getType() const { return _projection; }
    // 0 perspective, any other value orthographic.
    void setType(uint8_t type) { _projection = type; }
    float getDepth() const { return _depth; }
    void setDepth(float depth) { _depth = depth; }
    int32_t getStencil() const { return _stencil; }
    void setStencil(int32_t stencil) { _stencil = stencil; }
    int32_t getCullingMask() const { return _cullingMask; }
    void setCullingMask(int32_t mask) { _cullingMask = mask; }
    uint8_t getClearFlags() const { return _clearFlags; }
    void setClearFlags(uint8_t flags) { _clearFlags = flags; }
    const std::vector<std::string>& getStages() const { return _stages; }
    void setStages(const std::vector<std::string>& stages) { _stages = stages; }
    FrameBuffer* getFrameBuffer() const { return _frameBuffer; }
    void setFrameBuffer(FrameBuffer* frameBuffer);
    float getNear() const { return _near; }
    void setNear(float value) { _near = value; }
    float getFar() const { return _far; }
    void setFar(float value) { _far = value; }
    float getFov() const { return _fov; }
    void setFov(float value) { _fov = value; }
    float getOrthoHeight() const { return _orthoHeight; }
    void setOrthoHeight(float value) { _orthoHeight = value; }
    int32_t getPriority() const { return _priority; }
    void setPriority(int32_t priority) { _priority = priority; }
    NodeBase* getNode() const { return _node; }
    void setNode(NodeBase* node);

    const Color4F& getColor() const { return _clearColor; }
    void setColor(float r, float g, float b, float a);
    // Fractions of the target; a rectangle with a part that is not finite is refused with a log line.
    void setRect(float x, float y, float width, float height);
    const float* getRect() const { return _rect; }
    // Splits the matrix into rotation and translation (scale dropped); used while no node is bound.
    void setWorldMatrix(const Mat4& matrix);

    // The matrices for a target of that size in pixels.
    void computeMatrices(int width, int height);
    // Fills a view for a target of that size (the frame buffer's size when the camera has one).
    void extractView(View* view, int width, int height);
    Vec3* screenToWorld(Vec3* out, const Vec3& screen, int width, int height);
    Vec3* worldToScreen(Vec3* out, const Vec3& world, int width, int height);

    const Mat4& getViewMatrix() const { return _viewMatrix; }
    const Mat4& getProjectionMatrix() const { return _projectionMatrix; }
    const Mat4& getViewProjectionMatrix() const { return _viewProjectionMatrix; }
    const Mat4& getWorldRT() const { return _worldRT; }

private:
    // The viewport in pixels of a target of that size.
    void viewportOf(int width, int height, float* vx, float* vy, float* vw, float* vh) const;

    NodeBase* _node = nullptr;  // retained
    uint8_t _projection = 0;
    Color4F _clearColor{0.2f, 0.3f, 0.47f, 1.0f};
    float _depth = 1;
    int32_t _stencil = 1;
    int32_t _cullingMask = 1;
    uint8_t _clearFlags = 3;
    std::vector<std::string> _stages;
    FrameBuffer* _frameBuffer = nullptr;  // retained
    float _near = 0.01f;
    float _far = 1000.0f;
    float _fov = 0.7853982f;
    float _rect[4] = {0, 0, 1, 1};
    float _orthoHeight = 10;
    Mat4 _worldRT;
    Vec3 _worldPosition;
    Mat4 _viewMatrix;
    Mat4 _projectionMatrix;
    Mat4 _viewProjectionMatrix;
    Mat4 _inverseViewProjectionMatrix;
    int32_t _priority = 0;
};

// Identity translated by the matrix's translation and rotated by its rotation (scale dropped).
void rotationTranslationOf(const Mat4& matrix, Mat4* rt, Vec3* position);

}  // namespace renderer
}  // namespace engine
