#pragma once

// The small skeleton of these tests (fixtures/hero.json on fixtures/hero.atlas): four bones, two
// region slots, an event and two animations. Loaded without textures.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/MiddlewareTexture.h"
#include "engine/skeletal/spine-runtime/spine.h"
#include "engine/skeletal/spine/RuntimeGlue.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"

namespace spinetest {

inline std::string fixtureText(const std::string& name) {
    const char* root = std::getenv("GAMEHOST_TEST_DATA");
    std::ifstream in(std::string(root ? root : ".") + "/fixtures/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Atlas, loader and data of the hero skeleton, not owned by anything yet.
struct HeroParts {
    spine::Atlas* atlas = nullptr;
    spine::AtlasAttachmentLoader* loader = nullptr;
    spine::SkeletonData* data = nullptr;
};

inline HeroParts loadHero() {
    HeroParts parts;
    const std::string atlasText = fixtureText("hero.atlas");
    parts.atlas = new spine::Atlas(atlasText.data(), static_cast<int>(atlasText.size()), "", nullptr, false);
    parts.loader = new spine::AtlasAttachmentLoader(parts.atlas);
    spine::SkeletonJson json(parts.loader);
    const std::string jsonText = fixtureText("hero.json");
    parts.data = json.readSkeletonData(jsonText.c_str(), jsonText.size());
    EXPECT_NE(parts.data, nullptr) << json.getError().buffer();
    return parts;
}

// Registers the hero skeleton under the uuid in the manager.
inline spine::SkeletonData* registerHero(spine::SkeletonDataMgr* manager, const std::string& uuid,
                                         const std::vector<int>& textureIndices = {}) {
    HeroParts parts = loadHero();
    manager->setSkeletonData(uuid, parts.data, parts.atlas, parts.loader, textureIndices);
    return parts.data;
}

// Registers the skeleton of the JSON text on the atlas fixture as spine.initSkeletonData does: each page
// gets the texture `lookup` gives for its file name, attachments get their vertices and page textures.
inline spine::SkeletonData* registerTextured(spine::SkeletonDataMgr* manager, const std::string& uuid,
                                             const std::string& jsonText, const std::string& atlasName,
                                             spine::TextureLookupCallback lookup) {
    static spine::EngineTextureLoader textures;
    spine::setTextureLookupCallback(std::move(lookup));
    const std::string atlasText = fixtureText(atlasName);
    auto* atlas = new spine::Atlas(atlasText.data(), static_cast<int>(atlasText.size()), "", &textures);
    spine::setTextureLookupCallback(nullptr);
    auto* loader = new spine::EngineAtlasAttachmentLoader(atlas);
    spine::SkeletonJson json(loader);
    spine::SkeletonData* data = json.readSkeletonData(jsonText.c_str(), jsonText.size());
    EXPECT_NE(data, nullptr) << json.getError().buffer();
    manager->setSkeletonData(uuid, data, atlas, loader, {});
    return data;
}

// The hero skeleton with its page on the middleware texture.
inline spine::SkeletonData* registerTexturedHero(spine::SkeletonDataMgr* manager, const std::string& uuid,
                                                 engine::middleware::Texture2D* texture) {
    return registerTextured(manager, uuid, fixtureText("hero.json"), "hero.atlas",
                            [texture](const char*) { return texture; });
}

}  // namespace spinetest
