/*
 * Pooled records of an atlas page and its named regions: the atlas owns its regions by name and
 * returns them to the pool on reset, and each region owns its frame rectangle.
 */
#include "engine/skeletal/dragonbones-runtime/TextureAtlasData.h"

namespace dragonBones {

void TextureData::setFrame(Rectangle* value) {
    // Setting the same pointer again returns here, since deleting it would free the rectangle
    // being kept.
    if (frame == value) return;
    delete frame;
    frame = value;
}

void TextureData::resetForPool() {
    delete frame;
    rotated = false;
    name.clear();
    region.clear();
    frame = nullptr;
    parent = nullptr;
}

void TextureAtlasData::addTexture(TextureData* value) {
    if (!value) return;
    value->parent = this;
    auto& entry = textures[value->name];
    if (entry == value) return;
    // A different region under the same name replaces the old one, which goes back to the pool.
    if (entry) entry->returnToPool();
    entry = value;
}

TextureData* TextureAtlasData::getTexture(const std::string& textureName) const {
    const auto it = textures.find(textureName);
    return it != textures.end() ? it->second : nullptr;
}

void TextureAtlasData::resetForPool() {
    for (auto& entry : textures) entry.second->returnToPool();
    autoSearch = false;
    width = 0;
    height = 0;
    scale = 1.0f;
    name.clear();
    imagePath.clear();
    textures.clear();
    _resetUse();
}

}  // namespace dragonBones
