#pragma once

// Shared helpers of the spine runtime tests: fixture files, a texture loader that records its
// calls, reading a fixture from its JSON text and from its binary twin, and a text dump of
// skeleton data for comparisons.

#include <memory>
#include <string>
#include <vector>

#include "engine/skeletal/spine-runtime/spine.h"

namespace spinetest {

// The path of a file under tests/skeletal/spine-runtime.
std::string dataPath(const std::string& relative);
std::string readText(const std::string& path);

// Gives every page a distinct fake texture and records load and unload calls.
class RecordingTextureLoader : public spine::TextureLoader {
public:
    void load(spine::AtlasPage& page, const spine::String& path) override;
    void unload(void* texture) override;

    std::vector<std::string> loaded;   // paths, in order
    std::vector<int> unloaded;         // texture numbers (1-based, by load order)

private:
    std::vector<std::unique_ptr<int>> _textures;
};

// The fixture atlas (fixtures/fixture.atlas) with its texture loader.
struct FixtureAtlas {
    FixtureAtlas();
    RecordingTextureLoader loader;
    std::unique_ptr<spine::Atlas> atlas;
};

enum class Encoding { Json, Binary };
const char* encodingName(Encoding encoding);

// Reads fixtures/<name>.json as JSON, or its binary twin, against the fixture atlas. Fails the
// current test (and returns null) when the data cannot be read.
std::unique_ptr<spine::SkeletonData> readFixture(const std::string& name, Encoding encoding, FixtureAtlas& atlas,
                                                 float scale = 1);
// The binary twin of a fixture.
std::vector<unsigned char> binaryTwin(const std::string& name);

// Everything the readers put into skeleton data, one fact per line.
std::string describe(spine::SkeletonData& data);

}  // namespace spinetest
