/*
 * Turns a camera's settings and placement into the matrices and viewport of a view, and maps
 * points between screen and world. The world rotation-translation comes from the bound node when
 * there is one, otherwise from the last setWorldMatrix. computeMatrices derives the view,
 * projection and view-projection matrices from it on every call, so extractView, screenToWorld and
 * worldToScreen each recompute before they read them. The frame buffer and node are held through
 * replaceRetained.
 */
#include "engine/renderer/Camera.h"

#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/foundation/Quaternion.h"
#include "engine/gfx/FrameBuffer.h"
#include "engine/renderer/NodeBase.h"
#include "engine/renderer/View.h"
#include "engine/renderer/Retain.h"

namespace engine {
namespace renderer {

// Decomposes without asking for scale; when the matrix does not decompose, the rotation falls back
// to identity.
void rotationTranslationOf(const Mat4& matrix, Mat4* rt, Vec3* position) {
    Quaternion rotation;
    Vec3 translation;
    if (!matrix.decompose(nullptr, &rotation, &translation)) rotation = Quaternion();
    Mat4 rotationMatrix;
    Mat4::createRotation(rotation, &rotationMatrix);
    Mat4::createTranslation(translation, rt);
    // The result is translation times rotation: a point is rotated first, then moved, and scale
    // never enters.
    rt->multiply(rotationMatrix);
    if (position) *position = translation;
}

// Replacing both with null gives up the references that the setters took.
Camera::~Camera() {
    replaceRetained(_frameBuffer, static_cast<FrameBuffer*>(nullptr));
    replaceRetained(_node, static_cast<NodeBase*>(nullptr));
}

void Camera::setFrameBuffer(FrameBuffer* frameBuffer) { replaceRetained(_frameBuffer, frameBuffer); }
void Camera::setNode(NodeBase* node) { replaceRetained(_node, node); }

void Camera::setColor(float r, float g, float b, float a) { _clearColor = Color4F(r, g, b, a); }

void Camera::setRect(float x, float y, float width, float height) {
    // The rectangle becomes the viewport's whole pixels: an infinite part has no place there.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) {
        engine::log("W/renderer: Camera::setRect(%g, %g, %g, %g) refused: the rectangle is four finite numbers",
                    static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                    static_cast<double>(height));
        return;
    }
    _rect[0] = x;
    _rect[1] = y;
    _rect[2] = width;
    _rect[3] = height;
}

void Camera::setWorldMatrix(const Mat4& matrix) { rotationTranslationOf(matrix, &_worldRT, &_worldPosition); }

void Camera::computeMatrices(int width, int height) {
    if (_node) {
        _node->getWorldRT(&_worldRT);
        _node->getWorldPosition(&_worldPosition);
    }
    // The world rotation-translation has no scale, so its inverse is the view matrix.
    _viewMatrix = _worldRT.getInversed();

    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    // Orthographic: the half width is aspect times the half height, e.g. 1920 by 1080 with
    // orthoHeight 10 gives x = 17.78, a box from -17.78 to 17.78 by -10 to 10.
    if (_projection != 0) {
        const float x = aspect * _orthoHeight;
        Mat4::createOrthographicOffCenter(-x, x, -_orthoHeight, _orthoHeight, _near, _far, &_projectionMatrix);
    } else {
        // The field of view is kept in radians and handed over in degrees, e.g. the default
        // 0.7853982 becomes 45.
        Mat4::createPerspective(_fov / 3.1415926f * 180.0f, aspect, _near, _far, &_projectionMatrix);
    }
    Mat4::multiply(_projectionMatrix, _viewMatrix, &_viewProjectionMatrix);
    // Only screenToWorld reads the inverse.
    _inverseViewProjectionMatrix = _viewProjectionMatrix.getInversed();
}

// A frame buffer's own size replaces the size passed in, for the viewport and the aspect alike.
void Camera::extractView(View* view, int width, int height) {
    if (_frameBuffer) {
        width = _frameBuffer->getWidth();
        height = _frameBuffer->getHeight();
    }
    viewportOf(width, height, &view->rect[0], &view->rect[1], &view->rect[2], &view->rect[3]);
    view->clearColor = _clearColor;
    view->depth = _depth;
    view->stencil = _stencil;
    view->cullingMask = _cullingMask;
    view->clearFlags = _clearFlags;

    computeMatrices(width, height);
    view->viewMatrix = _viewMatrix;
    // The world rotation-translation is the inverse of the view matrix, so it is stored without
    // inverting again.
    view->inverseViewMatrix = _worldRT;
    view->projectionMatrix = _projectionMatrix;
    view->viewProjectionMatrix = _viewProjectionMatrix;
    view->inverseViewProjectionMatrix = _inverseViewProjectionMatrix;

    view->stages = _stages;
    view->frameBuffer = _frameBuffer;
    // A pooled view may carry the light of an earlier shadow pass: camera views have none.
    view->shadowLight = nullptr;
}

// Fractions times pixels, e.g. rect {0, 0, 0.5, 1} on 800 by 600 gives 0, 0, 400, 600.
void Camera::viewportOf(int width, int height, float* vx, float* vy, float* vw, float* vh) const {
    *vx = _rect[0] * static_cast<float>(width);
    *vy = _rect[1] * static_cast<float>(height);
    *vw = _rect[2] * static_cast<float>(width);
    *vh = _rect[3] * static_cast<float>(height);
}

Vec3* Camera::screenToWorld(Vec3* out, const Vec3& screen, int width, int height) {
    computeMatrices(width, height);
    float vx, vy, vw, vh;
    viewportOf(width, height, &vx, &vy, &vw, &vh);

    // Pixels to normalized device coordinates: the viewport's left edge maps to -1 and its right
    // edge to 1.
    const float nx = (screen.x - vx) * 2.0f / vw - 1.0f;
    const float ny = (screen.y - vy) * 2.0f / vh - 1.0f;
    if (_projection != 0) {
        Vec3::transformByMat4(out, Vec3(nx, ny, screen.z * 2.0f - 1.0f), _inverseViewProjectionMatrix);
        return out;
    }
    // Perspective: the point on the far plane under the cursor is unprojected, then a point is
    // taken on the ray from the camera's position towards it.
    Vec3 farPoint;
    Vec3::transformByMat4(&farPoint, Vec3(nx, ny, 1.0f), _inverseViewProjectionMatrix);
    // screen.z 1 gives t = 1, the far point; screen.z 0 gives t = near/far, e.g. 0.01/1000 =
    // 0.00001 of the way out.
    const float t = _near / _far * (1.0f - screen.z) + screen.z;
    out->x = _worldPosition.x * (1.0f - t) + farPoint.x * t;
    out->y = _worldPosition.y * (1.0f - t) + farPoint.y * t;
    out->z = _worldPosition.z * (1.0f - t) + farPoint.z * t;
    return out;
}

Vec3* Camera::worldToScreen(Vec3* out, const Vec3& world, int width, int height) {
    computeMatrices(width, height);
    float vx, vy, vw, vh;
    viewportOf(width, height, &vx, &vy, &vw, &vh);

    Vec3 clip;
    Vec3::transformByMat4(&clip, world, _viewProjectionMatrix);
    // Normalized coordinates back to pixels, e.g. clip.x 0 lands at vx + vw/2; depth goes from
    // -1..1 to 0..1.
    out->x = vx + vw * (clip.x + 1.0f) * 0.5f;
    out->y = vy + vh * (clip.y + 1.0f) * 0.5f;
    out->z = static_cast<float>(static_cast<double>(clip.z) * 0.5 + 0.5);
    return out;
}

}  // namespace renderer
}  // namespace engine
