#pragma once

#include <cstdint>
#include <functional>

#include "engine/foundation/Geometry.h"
#include "engine/foundation/Ref.h"
#include "engine/foundation/Vec2.h"

namespace engine {
namespace renderer {
class Texture2D;
}

namespace middleware {

// The native counterpart of one script texture that skeleton data refers to: its pixel size, the index
// scripts use for the real texture, the device texture bound to it, and the callback through which
// sampler parameters asked for natively are applied by the scripts.
class Texture2D : public Ref {
public:
    // GL values in this order.
    struct TexParams {
        uint32_t minFilter;
        uint32_t magFilter;
        uint32_t wrapS;
        uint32_t wrapT;
    };
    // Receives the real texture index, min filter, mag filter, wrap s and wrap t.
    using TexParamCallback = std::function<void(int, uint32_t, uint32_t, uint32_t, uint32_t)>;

    Texture2D() = default;
    ~Texture2D() override;

    int getPixelsWide() const { return _pixelsWide; }
    int getPixelsHigh() const { return _pixelsHigh; }
    void setPixelsWide(int wide) { _pixelsWide = wide; }
    void setPixelsHigh(int high) { _pixelsHigh = high; }
    int getRealTextureIndex() const { return _realTextureIndex; }
    void setRealTextureIndex(int index) { _realTextureIndex = index; }

    void setTexParamCallback(TexParamCallback callback) { _texParamCallback = std::move(callback); }
    // Hands the parameters to the callback; nothing without one.
    void setTexParameters(const TexParams& params);

    // Retains the new texture and releases the old one.
    void setNativeTexture(renderer::Texture2D* texture);
    renderer::Texture2D* getNativeTexture() const { return _nativeTexture; }

private:
    int _pixelsWide = 0;
    int _pixelsHigh = 0;
    int _realTextureIndex = 0;
    TexParamCallback _texParamCallback;
    renderer::Texture2D* _nativeTexture = nullptr;  // retained
};

// A region of a middleware texture: rectangle, rotation, trimming offset and untrimmed size.
class SpriteFrame : public Ref {
public:
    // A frame over the texture, autoreleased; null for a null texture.
    static SpriteFrame* createWithTexture(Texture2D* texture, const Rect& rect, bool rotated, const Vec2& offset,
                                          const Size& untrimmedSize);

    SpriteFrame() = default;
    ~SpriteFrame() override;

    // Retains the texture and stores the values; the anchor point becomes unset (NaN, NaN). False, with
    // nothing changed, for a null texture.
    bool initWithTexture(Texture2D* texture, const Rect& rect, bool rotated, const Vec2& offset,
                         const Size& untrimmedSize);

    Texture2D* getTexture() const { return _texture; }
    const Rect& getRect() const { return _rect; }
    bool isRotated() const { return _rotated; }
    const Vec2& getOffset() const { return _offset; }
    const Size& getUntrimmedSize() const { return _untrimmedSize; }
    const Vec2& getAnchorPoint() const { return _anchorPoint; }
    void setAnchorPoint(const Vec2& anchor) { _anchorPoint = anchor; }
    bool hasAnchorPoint() const { return _anchorPoint.x == _anchorPoint.x && _anchorPoint.y == _anchorPoint.y; }

private:
    Vec2 _anchorPoint;
    Rect _rect;
    bool _rotated = false;
    Vec2 _offset;
    Size _untrimmedSize;
    Texture2D* _texture = nullptr;  // retained
};

}  // namespace middleware
}  // namespace engine
