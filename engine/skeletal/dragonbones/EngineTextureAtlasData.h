#pragma once

// The engine's atlas and region classes: the runtime's atlas data and regions, made by the factory's
// atlas hook and returned to the runtime's pool like every runtime object. An atlas knows the
// middleware texture its page was uploaded to, and each of its regions a sprite frame cut from it.

#include "engine/skeletal/dragonbones-runtime/TextureAtlasData.h"

namespace engine {
namespace middleware {
class SpriteFrame;
class Texture2D;
}  // namespace middleware
}  // namespace engine

namespace dragonBones {

class EngineTextureData : public TextureData {
    DRAGONBONES_POOLED_CLASS(EngineTextureData)

public:
    // The region's frame on the atlas texture (one reference held), or null.
    engine::middleware::SpriteFrame* getSpriteFrame() const { return _spriteFrame; }
    void setSpriteFrame(engine::middleware::SpriteFrame* frame);

protected:
    void resetForPool() override;

private:
    engine::middleware::SpriteFrame* _spriteFrame = nullptr;
};

class EngineTextureAtlasData : public TextureAtlasData {
    DRAGONBONES_POOLED_CLASS(EngineTextureAtlasData)

public:
    // A pooled or new EngineTextureData, owned by the caller until it is added to an atlas.
    TextureData* createTexture() const override;

    // The page's texture (one reference held). A different texture gives every region a new frame
    // on it, so slots draw from the new texture; null drops every region's frame. The texture held
    // already changes nothing.
    void setRenderTexture(engine::middleware::Texture2D* texture);
    engine::middleware::Texture2D* getRenderTexture() const { return _renderTexture; }

protected:
    void resetForPool() override;

private:
    engine::middleware::Texture2D* _renderTexture = nullptr;
};

}  // namespace dragonBones
