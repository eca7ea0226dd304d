#pragma once

// Readers of skeleton data and texture atlas data. A reader never throws and never keeps a
// partly read object: on bad input it returns null (or false) and getLastError() says why.

#include <cstddef>
#include <string>

namespace dragonBones {

class DragonBonesData;
class TextureAtlasData;

class DataParser {
public:
    // Largest input accepted, in bytes.
    static constexpr std::size_t MAX_DATA_SIZE = 64u * 1024u * 1024u;
    // Largest number of frame-index entries (frames + 1 per timeline) one skeleton data may need.
    static constexpr std::size_t MAX_FRAME_INDICES = 16u * 1024u * 1024u;
    // Largest mesh, in vertices.
    static constexpr unsigned MAX_MESH_VERTICES = 65535;
    // Longest animation, in frames.
    static constexpr unsigned MAX_ANIMATION_FRAMES = 32767;
    // Highest frame rate, in frames per second (of the data, of an armature and of a frame cache).
    static constexpr unsigned MAX_FRAME_RATE = 1000;

    virtual ~DataParser() = default;
    virtual DragonBonesData* parseDragonBonesData(const char* data, std::size_t length, float scale = 1.0f) = 0;
    // Fills textureAtlasData (made by the factory) from atlas JSON.
    virtual bool parseTextureAtlasData(const char* data, std::size_t length, TextureAtlasData* textureAtlasData,
                                       float scale = 1.0f) = 0;
    const std::string& getLastError() const { return _lastError; }

protected:
    std::string _lastError;
};

}  // namespace dragonBones
