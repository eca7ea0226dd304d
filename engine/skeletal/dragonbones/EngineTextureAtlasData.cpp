#include "engine/skeletal/dragonbones/EngineTextureAtlasData.h"

namespace dragonBones {

void EngineTextureData::_onClear() { TextureData::_onClear(); }

TextureData* EngineTextureAtlasData::createTexture() const { return BaseObject::borrowObject<EngineTextureData>(); }

void EngineTextureAtlasData::_onClear() { TextureAtlasData::_onClear(); }

}  // namespace dragonBones
