#pragma once

// The engine's DragonBones factory: the data caches (skeleton data and atlases under names scripts
// choose), filled from JSON text, ".dbbin" files and atlas JSON; armature builds whose display, slots
// and atlases are the engine's classes; and the per-frame advance and render of the runtime's world
// clock.
//
// One runtime instance (event queue and world clock) serves every factory object of the process: the
// first factory made creates it, `destroyFactory` deletes it together with the singleton, and the
// next factory made creates a new one. Every factory object always works on the current instance;
// while there is none, builds give null.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/FrameTime.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/skeletal/dragonbones-runtime/BaseFactory.h"

namespace dragonBones {

class EngineArmatureDisplay;

class EngineFactory : public BaseFactory, public engine::middleware::IMiddleware {
public:
    // The singleton, made on first use.
    static EngineFactory* getFactory();
    static bool isInit();
    // Deletes the runtime instance (armatures still in use forget it) and the singleton. Asked for
    // while the runtime advances or renders (from an event callback), it happens when that step ends.
    static void destroyFactory();
    // Called right before destroyFactory deletes anything (null: none).
    static void setDestroyCallback(void (*callback)());
    // The current runtime instance's world clock, or null.
    static WorldClock* getClock();
    // Whether the cache of some factory object holds the data (or atlas).
    static bool isCached(const DragonBonesData* data);
    static bool isCached(const TextureAtlasData* atlas);

    // A factory object sharing the current runtime instance. The one that makes the instance (when
    // there is none) is the one registered with the middleware manager, which then runs its update
    // and render every frame.
    EngineFactory();
    // Leaves the middleware manager and empties the caches without returning their data to the pool.
    ~EngineFactory() override;

    // One frame: the runtime delivers the events queued in the previous frame, then advances the
    // world clock by dt (times its time scale). Refused, with a log line, from one of the event
    // callbacks it runs: the runtime is still walking its lists.
    void update(float dt) override;
    // Has the world clock render every armature it holds.
    void render(float dt) override;
    uint32_t getRenderOrder() const override { return 0; }
    // Leaves the middleware manager: update and render no longer run by themselves.
    void stopSchedule();

    DragonBones* getDragonBones() const;
    float getTimeScale() const;
    void setTimeScale(float value);
    // Puts an armature into (takes it out of) the world clock, which advances and renders it.
    void add(Armature* armature);
    void remove(Armature* armature);

    // Skeleton data cached under name: a non-empty name already cached gives its data without
    // parsing. A path containing ".dbbin" is read as binary data from that file; anything else is
    // the skeleton JSON text itself. Null when the file is missing or the data does not read.
    DragonBonesData* parseDragonBonesDataByPath(const std::string& filePath, const std::string& name = "",
                                                float scale = 1.0f);
    // The same from a file: JSON when its full path contains ".json", binary otherwise.
    DragonBonesData* readDragonBonesData(const std::string& filePath, const std::string& name = "",
                                         float scale = 1.0f);
    // Atlas JSON from a file; image paths become relative to the atlas file's directory.
    TextureAtlasData* readTextureAtlasData(const std::string& filePath, const std::string& name = "",
                                           float scale = 1.0f);
    // Removes every cached skeleton data whose name contains uuid (empty: all); disposeData returns
    // them to the pool (after the last armature built from them).
    void removeDragonBonesDataByUUID(const std::string& uuid, bool disposeData = true);

    // In the atlases cached under name: the first whose render texture has the real texture index
    // textureIndex, or null.
    TextureAtlasData* getTextureAtlasDataByIndex(const std::string& name, int textureIndex) const;
    // Takes that atlas out of the cache (without returning it to the pool); a name left without
    // atlases goes.
    void removeTextureAtlasDataByIndex(const std::string& name, int textureIndex);

    // The display of a new armature (not in the world clock: see add), or null.
    EngineArmatureDisplay* buildArmatureDisplay(const std::string& armatureName, const std::string& dragonBonesName = "",
                                                const std::string& skinName = "",
                                                const std::string& textureAtlasName = "");
    // The display that receives the sound events of every armature, or null.
    EngineArmatureDisplay* getSoundEventManager() const;

protected:
    TextureAtlasData* makeTextureAtlasData(TextureAtlasData* textureAtlasData, void* textureAtlas) override;
    Armature* makeArmature(const BuildPackage& buildPackage) override;
    Slot* makeSlot(const BuildPackage& buildPackage, const SlotData* slotData, Armature* armature) override;

private:
    template <typename T>
    T* reported(T* result, const char* what, const std::string& source) const;

    std::string _lastTextureAtlasPath;  // full path of the last atlas file read
    engine::FrameTimeStep _timeStep;
};

}  // namespace dragonBones
