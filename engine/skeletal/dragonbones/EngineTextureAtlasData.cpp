/*
 * Ties atlas pages and their regions to middleware textures and sprite frames by reference counts.
 * Each setter retains the new object before releasing the old one. Setting an atlas's texture
 * recreates the frame of each engine region on it. Pool resets drop the references they hold.
 */
#include "engine/skeletal/dragonbones/EngineTextureAtlasData.h"

#include "engine/renderer/MiddlewareTexture.h"

namespace dragonBones {

void EngineTextureData::setSpriteFrame(engine::middleware::SpriteFrame* frame) {
    if (frame == _spriteFrame) return;
    if (frame) frame->retain();
    if (_spriteFrame) _spriteFrame->release();
    _spriteFrame = frame;
}

void EngineTextureData::resetForPool() {
    TextureData::resetForPool();
    // A region returned to the pool holds no frame reference.
    setSpriteFrame(nullptr);
}

TextureData* EngineTextureAtlasData::createTexture() const { return BaseObject::takeFromPool<EngineTextureData>(); }

void EngineTextureAtlasData::setRenderTexture(engine::middleware::Texture2D* texture) {
    if (texture == _renderTexture) return;
    if (texture) texture->retain();
    if (_renderTexture) _renderTexture->release();
    _renderTexture = texture;
    for (const auto& entry : textures) {
        // Regions of other types get no frame and keep none.
        if (!entry.second || entry.second->typeKey() != EngineTextureData::classTypeKey()) continue;
        auto* region = static_cast<EngineTextureData*>(entry.second);
        if (!texture) {
            region->setSpriteFrame(nullptr);
            continue;
        }
        // A rotated region lies turned in the page: its page rectangle is height x width.
        const float w = region->rotated ? region->region.height : region->region.width;
        const float h = region->rotated ? region->region.width : region->region.height;
        // For example, a rotated region 30 wide and 50 high gets a 50 x 30 frame at the region's x
        // and y, with zero offset.
        region->setSpriteFrame(engine::middleware::SpriteFrame::createWithTexture(
            texture, engine::Rect(region->region.x, region->region.y, w, h), region->rotated, engine::Vec2(0.0f, 0.0f),
            engine::Size(w, h)));
    }
}

void EngineTextureAtlasData::resetForPool() {
    TextureAtlasData::resetForPool();
    // Setting null also drops every region's frame before the atlas is pooled.
    setRenderTexture(nullptr);
}

}  // namespace dragonBones
