/*
 * Native side of middleware textures and the frames cut from them. A texture keeps a retained
 * device texture and hands sampler parameters to a script callback. A sprite frame keeps a
 * retained texture plus its region's rectangle, rotation, offset and untrimmed size. Both are
 * reference counted and release what they retain in their destructors.
 */
#include "engine/renderer/MiddlewareTexture.h"

#include <limits>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/gfx/Texture2D.h"

namespace engine {
namespace middleware {

Texture2D::~Texture2D() {
    if (_nativeTexture) _nativeTexture->release();
}

void Texture2D::setTexParameters(const TexParams& params) {
    if (!_texParamCallback) return;
    // A copy: the callback may replace itself while it runs.
    TexParamCallback callback = _texParamCallback;
    callback(_realTextureIndex, params.minFilter, params.magFilter, params.wrapS, params.wrapT);
}

void Texture2D::setNativeTexture(renderer::Texture2D* texture) {
    if (texture == _nativeTexture) return;
    if (texture) texture->retain();
    if (_nativeTexture) _nativeTexture->release();
    _nativeTexture = texture;
}

SpriteFrame* SpriteFrame::createWithTexture(Texture2D* texture, const Rect& rect, bool rotated, const Vec2& offset,
                                            const Size& untrimmedSize) {
    auto* frame = new (std::nothrow) SpriteFrame();
    if (!frame) return nullptr;
    if (!frame->initWithTexture(texture, rect, rotated, offset, untrimmedSize)) {
        frame->release();
        return nullptr;
    }
    frame->autorelease();
    return frame;
}

SpriteFrame::~SpriteFrame() {
    if (_texture) _texture->release();
}

bool SpriteFrame::initWithTexture(Texture2D* texture, const Rect& rect, bool rotated, const Vec2& offset,
                                  const Size& untrimmedSize) {
    if (!texture) {
        engine::log("E/middleware: a sprite frame needs a texture");
        return false;
    }
    // Retaining before releasing matters when a frame is initialised again with its current
    // texture, since releasing first could drop the last reference before the retain.
    texture->retain();
    if (_texture) _texture->release();
    _texture = texture;
    _rect = rect;
    _rotated = rotated;
    _offset = offset;
    _untrimmedSize = untrimmedSize;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // hasAnchorPoint compares each coordinate with itself, which NaN fails, so the anchor reads as
    // unset until setAnchorPoint.
    _anchorPoint = Vec2(nan, nan);
    return true;
}

}  // namespace middleware
}  // namespace engine
