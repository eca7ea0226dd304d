#pragma once

// The engine's atlas and region classes: the runtime's atlas data and regions, made by the factory's
// atlas hook and returned to the runtime's pool like every runtime object.

#include "engine/skeletal/dragonbones-runtime/TextureAtlasData.h"

namespace dragonBones {

class EngineTextureData : public TextureData {
    DRAGONBONES_POOLED_CLASS(EngineTextureData)

protected:
    void _onClear() override;
};

class EngineTextureAtlasData : public TextureAtlasData {
    DRAGONBONES_POOLED_CLASS(EngineTextureAtlasData)

public:
    // A pooled or new EngineTextureData, owned by the caller until it is added to an atlas.
    TextureData* createTexture() const override;

protected:
    void _onClear() override;
};

}  // namespace dragonBones
