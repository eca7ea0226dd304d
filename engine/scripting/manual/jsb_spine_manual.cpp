#include "engine/scripting/manual/jsb_spine_manual.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_spine_conversions.h"
#include "engine/skeletal/spine/RuntimeGlue.h"
#include "engine/skeletal/spine/SkeletonCache.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"
#include "engine/skeletal/spine/SkeletonRenderer.h"
#include "engine/foundation/Log.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/storage/FileSandbox.h"
#include "engine/storage/FileUtils.h"

namespace {

// The uuid argument at index: a String.
bool uuidArgument(se::State& s, size_t index, const char* function, std::string* uuid) {
    const se::Value& v = s.args()[index];
    if (!v.isString()) {
        SCRIPT_REPORT_ERROR("%s: Invalid uuid content!", function);
        return false;
    }
    *uuid = v.toString();
    return true;
}

}  // namespace

namespace {

// The page textures handed to spine.initSkeletonData, by the path the atlas names; each held.
class TextureMap {
public:
    ~TextureMap() { clear(); }
    // Every own property must be a middleware texture with a GL texture; false (and empty) otherwise.
    bool read(const se::Value& v) {
        clear();
        std::vector<std::string> keys;
        if (!v.isObject() || !v.toObject()->getAllKeys(&keys)) return false;
        se::Value value;
        for (const std::string& key : keys) {
            engine::middleware::Texture2D* texture = nullptr;
            if (!v.toObject()->getProperty(key.c_str(), &value) || !value.isObject() ||
                !seval_to_native_ptr(value, &texture) || !texture || !texture->getNativeTexture()) {
                clear();
                return false;
            }
            texture->retain();
            auto [it, added] = _textures.emplace(key, texture);
            if (!added) texture->release();
        }
        return true;
    }
    engine::middleware::Texture2D* find(const char* path) const {
        auto it = _textures.find(path ? path : "");
        return it == _textures.end() ? nullptr : it->second;
    }
    std::vector<int> indices() const {
        std::vector<int> out;
        for (const auto& entry : _textures) out.push_back(entry.second->getRealTextureIndex());
        return out;
    }
    void clear() {
        for (auto& entry : _textures) entry.second->release();
        _textures.clear();
    }

private:
    std::map<std::string, engine::middleware::Texture2D*> _textures;
};

spine::EngineTextureLoader* moduleTextureLoader() {
    static spine::EngineTextureLoader* loader = new spine::EngineTextureLoader();
    return loader;
}

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The skeleton data of the text or binary file on the loader; null (with a log line naming the
// uuid and the reader's error) when there is none.
spine::SkeletonData* readSkeletonData(const std::string& uuid, const std::string& skeletonData,
                                      spine::AttachmentLoader* loader, float scale) {
    if (endsWith(skeletonData, ".skel") || endsWith(skeletonData, ".bin")) {
        engine::FileUtils* files = engine::FileUtils::getInstance();
        if (!engine::FileSandbox::permits(engine::FileSandbox::Access::READ, skeletonData, "spine.initSkeletonData"))
            return nullptr;
        if (!files->isFileExist(skeletonData)) {
            engine::log("spine.initSkeletonData: %s: no skeleton file %s", uuid.c_str(), skeletonData.c_str());
            return nullptr;
        }
        engine::Data bytes = files->getDataFromFile(files->fullPathForFilename(skeletonData));
        spine::SkeletonBinary binary(loader);
        binary.setScale(scale);
        spine::SkeletonData* data =
            binary.readSkeletonData(bytes.getBytes(), static_cast<int>(bytes.getSize()));
        if (!data) engine::log("spine.initSkeletonData: %s: %s", uuid.c_str(), binary.getError().buffer());
        return data;
    }
    spine::SkeletonJson json(loader);
    json.setScale(scale);
    spine::SkeletonData* data = json.readSkeletonData(skeletonData.c_str(), skeletonData.size());
    if (!data) engine::log("spine.initSkeletonData: %s: %s", uuid.c_str(), json.getError().buffer());
    return data;
}

}  // namespace

// spine.initSkeletonData(uuid, skeletonData, atlasText, textures, scale): registers the skeleton data
// read from JSON text (or a ".skel"/".bin" file) on the atlas text, whose pages get the given
// middleware textures; returns the data. A registered uuid only takes one more use of its data.
// Data that cannot be read registers nothing and returns nothing (logged).
static bool js_register_spine_initSkeletonData(se::State& s) {
    SCRIPT_REQUIRE_ARG_COUNT(s, 5);
    const char* fn = "js_register_spine_initSkeletonData";
    std::string uuid;
    if (!uuidArgument(s, 0, fn, &uuid)) return false;
    spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstance();
    if (manager->hasSkeletonData(uuid)) return jsb_spine::toSeval(manager->retainSkeletonData(uuid), &s.rval());

    const se::ValueArray& args = s.args();
    SCRIPT_REQUIRE(args[1].isString(), false, "%s: Invalid json path!", fn);
    SCRIPT_REQUIRE(args[2].isString(), false, "%s: Invalid atlas content!", fn);
    TextureMap textures;
    SCRIPT_REQUIRE(textures.read(args[3]), false, "%s: Invalid textures!", fn);
    float scale = 1;
    SCRIPT_REQUIRE(args[4].isNumber() && seval_to_float(args[4], &scale) && !std::isnan(scale), false,
                     "%s: Invalid scale!", fn);
    const std::string skeletonData = args[1].toString();
    const std::string atlasText = args[2].toString();

    spine::setTextureLookupCallback([&textures](const char* path) { return textures.find(path); });
    auto* atlas = new spine::Atlas(atlasText.c_str(), static_cast<int>(atlasText.size()), "", moduleTextureLoader());
    spine::setTextureLookupCallback(nullptr);
    auto* loader = new spine::EngineAtlasAttachmentLoader(atlas);

    spine::SkeletonData* data = readSkeletonData(uuid, skeletonData, loader, scale);
    if (!data) {
        delete loader;
        delete atlas;
        return true;
    }
    manager->setSkeletonData(uuid, data, atlas, loader, textures.indices());
    return jsb_spine::toSeval(data, &s.rval());
}
SCRIPT_METHOD_WRAPPER(js_register_spine_initSkeletonData)

// spine.initSkeletonRenderer(renderer, uuid): builds the renderer's skeleton on the data registered
// under the uuid; nothing for an unknown uuid. A renderer that is not one (null included) fails.
static bool js_register_spine_initSkeletonRenderer(se::State& s) {
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    spine::SkeletonRenderer* renderer = nullptr;
    SCRIPT_REQUIRE(seval_to_native_ptr(s.args()[0], &renderer) && renderer, false,
                     "js_register_spine_initSkeletonRenderer : Error processing arguments");
    std::string uuid;
    if (!uuidArgument(s, 1, "js_register_spine_initSkeletonRenderer", &uuid)) return false;
    spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstance();
    if (manager && manager->hasSkeletonData(uuid)) renderer->initWithUUID(uuid);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_register_spine_initSkeletonRenderer)

// spine.retainSkeletonData(uuid): the registered skeleton data, with one more use; nothing for an
// unknown uuid.
static bool js_register_spine_retainSkeletonData(se::State& s) {
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    std::string uuid;
    if (!uuidArgument(s, 0, "js_register_spine_retainSkeletonData", &uuid)) return false;
    spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstance();
    if (!manager || !manager->hasSkeletonData(uuid)) return true;
    return jsb_spine::toSeval(manager->retainSkeletonData(uuid), &s.rval());
}
SCRIPT_METHOD_WRAPPER(js_register_spine_retainSkeletonData)

// spine.disposeSkeletonData(uuid): one use less; the last one reports the data's textures to the
// destroy callback and deletes the data.
static bool js_register_spine_disposeSkeletonData(se::State& s) {
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    std::string uuid;
    if (!uuidArgument(s, 0, "js_register_spine_disposeSkeletonData", &uuid)) return false;
    if (spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstance()) manager->releaseSkeletonData(uuid);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_register_spine_disposeSkeletonData)

bool register_all_spine_manual(se::Object* global) {
    se::Value holder;
    se::Object* ns = jsb_get_or_create_namespace(global, "spine", &holder);
    ns->defineFunction("initSkeletonRenderer", SCRIPT_WRAPPER(js_register_spine_initSkeletonRenderer));
    ns->defineFunction("initSkeletonData", SCRIPT_WRAPPER(js_register_spine_initSkeletonData));
    ns->defineFunction("retainSkeletonData", SCRIPT_WRAPPER(js_register_spine_retainSkeletonData));
    ns->defineFunction("disposeSkeletonData", SCRIPT_WRAPPER(js_register_spine_disposeSkeletonData));

    spine::setObjectDisposeCallback(&jsb_spine::onRuntimeFree);

    // The registry outlives the script engine; what the scripts gave it does not: their destroy
    // callback, and the registrations made with their texture indices (data still held by a renderer
    // lives on with it), and the shared caches. Wrappers of the old engine are gone too.
    se::ScriptEngine::getInstance()->addAfterCleanupHook([] {
        if (spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstanceIfMade()) manager->clear();
        spine::SkeletonCacheMgr::destroyInstance();
        jsb_spine::forgetWrapped();
    });
    return true;
}
