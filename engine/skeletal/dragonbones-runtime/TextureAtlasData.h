#pragma once

// Texture atlases: named regions of one page image.

#include <map>
#include <string>

#include "engine/skeletal/dragonbones-runtime/SharedUse.h"
#include "engine/skeletal/dragonbones-runtime/Geom.h"

namespace dragonBones {

class TextureAtlasData;

class TextureData : public BaseObject {
public:
    // A new rectangle owned by the caller (or by the texture data it is given to).
    static Rectangle* createRectangle() { return new (std::nothrow) Rectangle(); }

    bool rotated = false;  // packed turned by 90 degrees; region width and height are unrotated
    std::string name;
    Rectangle region;      // in page pixels, origin top-left
    Rectangle* frame = nullptr;  // owned; the untrimmed frame (x, y <= 0), null when not trimmed
    TextureAtlasData* parent = nullptr;

    Rectangle* getRegion() { return &region; }
    Rectangle* getFrame() const { return frame; }
    // Takes ownership of value.
    void setFrame(Rectangle* value);
    TextureAtlasData* getParent() const { return parent; }
    void setParent(TextureAtlasData* value) { parent = value; }

protected:
    void resetForPool() override;
};

class TextureAtlasData : public SharedUse {
public:
    bool autoSearch = false;
    unsigned width = 0;
    unsigned height = 0;
    float scale = 1.0f;
    std::string name;
    std::string imagePath;
    std::map<std::string, TextureData*> textures;  // owned

    // Makes an empty region of the right class (the region factory).
    virtual TextureData* createTexture() const = 0;
    // Takes ownership of value; a region of the same name replaces the old one.
    void addTexture(TextureData* value);
    TextureData* getTexture(const std::string& textureName) const;

protected:
    void resetForPool() override;
};

}  // namespace dragonBones
