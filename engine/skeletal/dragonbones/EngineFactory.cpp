/*
 * Keeps one process-wide DragonBones runtime, with an event-manager display, shared by every
 * factory object, and the single factory returned by getFactory. The factory that creates the
 * runtime registers as the middleware manager's timer and drives its per-frame update and render.
 * Each pass runs inside a RuntimeStep, so a destroyFactory asked for from an event callback is
 * deferred until the outermost step ends. Loading helpers read skeleton and atlas files, and
 * failed parses are logged. makeArmature and makeSlot supply the engine-side display and slot that
 * the runtime's build uses.
 */
#include "engine/skeletal/dragonbones/EngineFactory.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/foundation/Data.h"
#include "engine/foundation/Log.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesData.h"
#include "engine/skeletal/dragonbones-runtime/WorldClock.h"
#include "engine/skeletal/dragonbones/EngineArmatureDisplay.h"
#include "engine/skeletal/dragonbones/EngineSlot.h"
#include "engine/skeletal/dragonbones/EngineTextureAtlasData.h"
#include "engine/storage/FileUtils.h"

namespace dragonBones {

namespace {

EngineFactory* s_factory = nullptr;
DragonBones* s_dragonBones = nullptr;
// The display passed to the runtime as its event manager; released in destroyFactory.
EngineArmatureDisplay* s_eventManager = nullptr;  // one reference held
void (*s_destroyCallback)() = nullptr;
// Steps of the runtime in progress (an event callback may advance again), and whether a destruction
// was asked for during one.
int s_stepDepth = 0;
// Set by destroyFactory when it is called while s_stepDepth is above 0.
bool s_destroyPending = false;

// Marks a step of the runtime; the outermost one carries out a destruction asked for inside it.
class RuntimeStep {
public:
    RuntimeStep() { ++s_stepDepth; }
    ~RuntimeStep() {
        // Only the outermost step acts. For example, update (depth 1) leads to an event callback
        // that calls destroyFactory, which only sets the flag; when update's step ends, depth is 0
        // and the destruction runs.
        if (--s_stepDepth == 0 && s_destroyPending) EngineFactory::destroyFactory();
    }
    RuntimeStep(const RuntimeStep&) = delete;
    RuntimeStep& operator=(const RuntimeStep&) = delete;
};

// Every factory object alive: each follows the current runtime instance.
std::vector<EngineFactory*>& liveFactories() {
    // The list is never deleted, so its lifetime does not end with static destruction.
    static auto* list = new std::vector<EngineFactory*>();
    return *list;
}

}  // namespace

// A failed parse leaves a line naming what was read and why it was refused.
template <typename T>
T* EngineFactory::reported(T* result, const char* what, const std::string& source) const {
    // Logs only on a null result; the result is returned unchanged either way.
    if (!result) engine::log("DragonBones: %s \"%s\" not read: %s", what, source.c_str(), getLastError().c_str());
    return result;
}

EngineFactory* EngineFactory::getFactory() {
    // A failed allocation leaves s_factory null, so the next call tries again.
    if (!s_factory) s_factory = new (std::nothrow) EngineFactory();
    return s_factory;
}

bool EngineFactory::isInit() { return s_factory != nullptr; }

void EngineFactory::destroyFactory() {
    // The runtime is inside its own loops (delivering events, advancing the clock): not now.
    if (s_stepDepth > 0) {
        s_destroyPending = true;
        return;
    }
    s_destroyPending = false;
    // The callback runs while the runtime still exists.
    if (s_destroyCallback) s_destroyCallback();
    if (s_dragonBones) {
        DragonBones* dragonBones = s_dragonBones;
        // The global and every factory's pointer are cleared before the delete, so nothing reached
        // during it finds the runtime.
        s_dragonBones = nullptr;
        for (EngineFactory* factory : liveFactories()) factory->_dragonBones = nullptr;
        delete dragonBones;
    }
    if (s_eventManager) {
        // Drops the reference taken in the constructor after create.
        s_eventManager->release();
        s_eventManager = nullptr;
    }
    if (s_factory) {
        EngineFactory* factory = s_factory;
        // Cleared before the delete; the destructor then stops this factory's timer and takes it
        // out of the live list.
        s_factory = nullptr;
        delete factory;
    }
}

bool EngineFactory::isCached(const DragonBonesData* data) {
    // Searches the caches of every live factory, comparing pointers only.
    for (const EngineFactory* factory : liveFactories()) {
        for (const auto& entry : factory->getSkeletonDataCache()) {
            if (entry.second == data) return true;
        }
    }
    return false;
}

bool EngineFactory::isCached(const TextureAtlasData* atlas) {
    for (const EngineFactory* factory : liveFactories()) {
        for (const auto& entry : factory->getAtlasCache()) {
            if (std::find(entry.second.begin(), entry.second.end(), atlas) != entry.second.end()) return true;
        }
    }
    return false;
}

void EngineFactory::setDestroyCallback(void (*callback)()) { s_destroyCallback = callback; }

WorldClock* EngineFactory::getClock() { return s_dragonBones ? s_dragonBones->getClock() : nullptr; }

EngineFactory::EngineFactory() {
    // Only the first factory, or the first after a destroy, creates a runtime; later ones share
    // it.
    if (!s_dragonBones) {
        s_eventManager = EngineArmatureDisplay::create();
        // create returns an autoreleased display, so the extra reference keeps it alive past the
        // autorelease.
        if (s_eventManager) s_eventManager->retain();
        s_dragonBones = new (std::nothrow) DragonBones(s_eventManager);
        if (!s_dragonBones && s_eventManager) {
            s_eventManager->release();
            s_eventManager = nullptr;
        }
        // Factories still alive from before a destroy adopt the new runtime (or null if it
        // failed).
        for (EngineFactory* factory : liveFactories()) factory->_dragonBones = s_dragonBones;
        if (s_dragonBones) {
            // Only the factory creating the runtime becomes a timer, so the runtime advances once
            // per frame however many factories exist.
            if (auto* manager = engine::middleware::MiddlewareManager::getInstance()) manager->addTimer(this);
        }
    }
    _dragonBones = s_dragonBones;
    liveFactories().push_back(this);
}

EngineFactory::~EngineFactory() {
    // Whichever way the factory goes (destroyFactory from scripts included), no frame reaches it after.
    stopSchedule();
    std::vector<EngineFactory*>& live = liveFactories();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    // The factory has left the live list before its caches are cleared, so isCached no longer
    // counts its entries.
    clear(false);
}

void EngineFactory::update(float dt) {
    // Any destroyFactory asked for during this advance waits until it returns.
    RuntimeStep step;
    dt = _timeStep.usable(dt, "W/dragonbones: EngineFactory::update");
    // An event callback of this very advance asking for another one: the runtime is still delivering.
    if (s_dragonBones && !s_dragonBones->advanceTime(dt))
        engine::log("E/dragonbones: the runtime is advancing already (update from one of its event callbacks): refused");
}

void EngineFactory::render(float /*dt*/) {
    RuntimeStep step;
    // Rendering is also a step, so a destruction asked for during it is deferred.
    if (s_dragonBones) s_dragonBones->render();
}

void EngineFactory::stopSchedule() {
    if (auto* manager = engine::middleware::MiddlewareManager::getInstance()) manager->removeTimer(this);
}

DragonBones* EngineFactory::getDragonBones() const { return s_dragonBones; }

float EngineFactory::getTimeScale() const {
    WorldClock* clock = getClock();
    // Without a runtime the scale reads as 1 and setTimeScale does nothing.
    return clock ? clock->timeScale : 1.0f;
}

void EngineFactory::setTimeScale(float value) {
    if (WorldClock* clock = getClock()) clock->timeScale = value;
}

void EngineFactory::add(Armature* armature) {
    WorldClock* clock = getClock();
    // A null armature or a missing runtime is ignored.
    if (clock && armature) clock->add(armature);
}

void EngineFactory::remove(Armature* armature) {
    WorldClock* clock = getClock();
    if (clock && armature) clock->remove(armature);
}

DragonBonesData* EngineFactory::parseDragonBonesDataByPath(const std::string& filePath, const std::string& name,
                                                           float scale) {
    // A named, cached data is returned without reading anything; an empty name always parses.
    if (!name.empty()) {
        if (DragonBonesData* cached = getDragonBonesData(name)) return cached;
    }
    // ".dbbin" anywhere in the path selects a binary read. Otherwise the string itself is parsed
    // as data text, and a failure is reported under the name.
    if (filePath.find(".dbbin") != std::string::npos) {
        engine::FileUtils* files = engine::FileUtils::getInstance();
        // A missing file or unreadable bytes return null without a log line.
        if (!files->isFileExist(filePath)) return nullptr;
        // The runtime copies what it keeps of the bytes; they go with this buffer.
        const engine::Data bytes = files->getDataFromFile(files->fullPathForFilename(filePath));
        if (bytes.isNull()) return nullptr;
        return reported(parseDragonBonesData(reinterpret_cast<const char*>(bytes.getBytes()),
                                             static_cast<std::size_t>(bytes.getSize()), name, scale),
                        "skeleton data", filePath);
    }
    return reported(parseDragonBonesData(filePath.c_str(), name, scale), "skeleton data named", name);
}

DragonBonesData* EngineFactory::readDragonBonesData(const std::string& filePath, const std::string& name,
                                                    float scale) {
    if (!name.empty()) {
        if (DragonBonesData* cached = getDragonBonesData(name)) return cached;
    }
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::string fullPath = files->fullPathForFilename(filePath);
    // Existence is checked on the given path, while the ".json" test looks at the full path.
    // Anything not JSON is read as binary.
    if (!files->isFileExist(filePath)) return nullptr;
    if (fullPath.find(".json") != std::string::npos) {
        const std::string text = files->getStringFromFile(filePath);
        return reported(parseDragonBonesData(text.c_str(), name, scale), "skeleton data", filePath);
    }
    const engine::Data bytes = files->getDataFromFile(fullPath);
    if (bytes.isNull()) return nullptr;
    return reported(parseDragonBonesData(reinterpret_cast<const char*>(bytes.getBytes()),
                                         static_cast<std::size_t>(bytes.getSize()), name, scale),
                    "skeleton data", filePath);
}

TextureAtlasData* EngineFactory::readTextureAtlasData(const std::string& filePath, const std::string& name,
                                                      float scale) {
    engine::FileUtils* files = engine::FileUtils::getInstance();
    // Remembered even when the read fails. makeTextureAtlasData prefixes the atlas's image path
    // with this path's directory.
    _lastTextureAtlasPath = files->fullPathForFilename(filePath);
    const std::string text = files->getStringFromFile(filePath);
    // An empty or missing file returns null without a log line.
    if (text.empty()) return nullptr;
    return reported(parseTextureAtlasData(text.c_str(), nullptr, name, scale), "atlas", filePath);
}

void EngineFactory::removeDragonBonesDataByUUID(const std::string& uuid, bool disposeData) {
    for (auto it = _skeletonDataCache.begin(); it != _skeletonDataCache.end();) {
        // Every key containing the uuid as a substring is removed. For example, uuid "abc" matches
        // "abc#hero". erase returns the next entry, so the loop stays valid.
        if (it->first.find(uuid) == std::string::npos) {
            ++it;
            continue;
        }
        DragonBonesData* data = it->second;
        it = _skeletonDataCache.erase(it);
        // Without disposeData the data only leaves the cache.
        if (disposeData && data) data->returnToPool();
    }
}

EngineArmatureDisplay* EngineFactory::buildArmatureDisplay(const std::string& armatureName,
                                                           const std::string& dragonBonesName,
                                                           const std::string& skinName,
                                                           const std::string& textureAtlasName) {
    Armature* armature = buildArmature(armatureName, dragonBonesName, skinName, textureAtlasName);
    return armature ? static_cast<EngineArmatureDisplay*>(armature->getDisplay()) : nullptr;
}

EngineArmatureDisplay* EngineFactory::getSoundEventManager() const {
    return s_dragonBones ? dynamic_cast<EngineArmatureDisplay*>(s_dragonBones->getEventManager()) : nullptr;
}

// The atlas made by makeTextureAtlasData holding texture textureIndex.
static bool holdsTextureIndex(const TextureAtlasData* data, int textureIndex) {
    // The type key is checked before the static_cast, so other atlas types never match.
    if (!data || data->typeKey() != EngineTextureAtlasData::classTypeKey()) return false;
    const engine::middleware::Texture2D* texture = static_cast<const EngineTextureAtlasData*>(data)->getRenderTexture();
    return texture && texture->getRealTextureIndex() == textureIndex;
}

TextureAtlasData* EngineFactory::getTextureAtlasDataByIndex(const std::string& name, int textureIndex) const {
    const auto it = _atlasCache.find(name);
    if (it == _atlasCache.end()) return nullptr;
    for (TextureAtlasData* data : it->second) {
        if (holdsTextureIndex(data, textureIndex)) return data;
    }
    return nullptr;
}

void EngineFactory::removeTextureAtlasDataByIndex(const std::string& name, int textureIndex) {
    const auto it = _atlasCache.find(name);
    if (it == _atlasCache.end()) return;
    std::vector<TextureAtlasData*>& list = it->second;
    for (auto entry = list.begin(); entry != list.end(); ++entry) {
        if (holdsTextureIndex(*entry, textureIndex)) {
            // Only the first matching atlas leaves the list. It is not returned to the pool, and
            // the break avoids using the erased iterator.
            list.erase(entry);
            break;
        }
    }
    // A name left with no atlases is removed from the cache.
    if (list.empty()) _atlasCache.erase(it);
}

TextureAtlasData* EngineFactory::makeTextureAtlasData(TextureAtlasData* textureAtlasData, void* textureAtlas) {
    // With no data given, a fresh engine atlas object from the pool is returned.
    if (!textureAtlasData) return BaseObject::takeFromPool<EngineTextureAtlasData>();
    const std::size_t slash = _lastTextureAtlasPath.rfind('/');
    // Makes the image path relative to the atlas file's directory. For example,
    // "/res/a/atlas.json" with "tex.png" gives "/res/a/tex.png"; with no slash the path is
    // unchanged.
    if (slash != std::string::npos)
        textureAtlasData->imagePath = _lastTextureAtlasPath.substr(0, slash + 1) + textureAtlasData->imagePath;
    // The runtime's atlas parse hands over what scripts gave: a middleware texture or null.
    if (textureAtlas && textureAtlasData->typeKey() == EngineTextureAtlasData::classTypeKey()) {
        static_cast<EngineTextureAtlasData*>(textureAtlasData)
            ->setRenderTexture(static_cast<engine::middleware::Texture2D*>(textureAtlas));
    }
    return textureAtlasData;
}

Armature* EngineFactory::makeArmature(const BuildPackage& buildPackage) {
    if (!s_dragonBones) return nullptr;
    EngineArmatureDisplay* display = EngineArmatureDisplay::create();
    if (!display) return nullptr;
    Armature* armature = BaseObject::takeFromPool<Armature>();
    // On this failure the display is only left to its autorelease.
    if (!armature) return nullptr;
    // The armature takes its reference on the display when it binds it (dbInit).
    armature->init(buildPackage.armature, display, display, s_dragonBones);
    return armature;
}

Slot* EngineFactory::makeSlot(const BuildPackage& /*buildPackage*/, const SlotData* slotData,
                              Armature* armature) {
    EngineSlot* slot = BaseObject::takeFromPool<EngineSlot>();
    // A null slot from the pool is returned as is, without init.
    if (slot) slot->init(slotData, armature, slot, slot);
    return slot;
}

}  // namespace dragonBones
