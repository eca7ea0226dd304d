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
class Light;

// Everything one render pass over the scene needs: target, viewport, clear values, matrices, culling
// mask and stage names. Cameras and lights fill views; frame buffer and shadow light are not owned.
class View : public Ref {
public:
    View() = default;
    ~View() override = default;

    // The third row of the view matrix: the camera's +z axis in world space for a rigid view matrix.
    void getForward(Vec3* out) const;
    // The camera position: the translation of the inverse view matrix.
    void getPosition(Vec3* out) const;

    float rect[4] = {0, 0, 1, 1};  // x, y, width, height in pixels of the target
    Color4F clearColor{0.3f, 0.3f, 0.3f, 1.0f};
    float depth = 1;  // clear depth as the camera gives it, not truncated
    int32_t stencil = 1;
    int32_t cullingMask = 1;
    uint8_t clearFlags = 3;  // 1 colour, 2 depth, 4 stencil
    Mat4 viewMatrix;
    Mat4 inverseViewMatrix;
    Mat4 projectionMatrix;
    Mat4 viewProjectionMatrix;
    Mat4 inverseViewProjectionMatrix;
    std::vector<std::string> stages;
    FrameBuffer* frameBuffer = nullptr;
    Light* shadowLight = nullptr;
};

}  // namespace renderer
}  // namespace engine
