#pragma once

// Parses and caches skeleton and atlas data, and builds armatures from them. The engine's
// adapter derives from it and supplies the three creation hooks.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/BinaryDataParser.h"
#include "engine/skeletal/dragonbones-runtime/DragonBones.h"
#include "engine/skeletal/dragonbones-runtime/JSONDataParser.h"

namespace dragonBones {

class Armature;
class ArmatureData;
class ArmatureDisplayData;
class DisplayData;
class DragonBonesData;
class SkinData;
class Slot;
class SlotData;
class TextureAtlasData;
class TextureData;

class BuildPackage {
public:
    std::string dataName;
    std::string textureAtlasName;
    DragonBonesData* data = nullptr;
    ArmatureData* armature = nullptr;
    SkinData* skin = nullptr;
};

class BaseFactory {
public:
    // When set, armatures and regions not found under the given names are searched in every
    // cached data and atlas.
    bool autoSearch = false;

    BaseFactory() = default;
    virtual ~BaseFactory();
    BaseFactory(const BaseFactory&) = delete;
    BaseFactory& operator=(const BaseFactory&) = delete;

    // Parses skeleton data (JSON text) and caches it under name, or under its own name when name
    // is empty. A name already cached keeps its data, which is returned. Null on failure, with the
    // reason in getLastError().
    DragonBonesData* parseDragonBonesData(const char* rawData, const std::string& name = "", float scale = 1.0f);
    // The same from bytes: JSON text or binary (".dbbin") data. The bytes stay the caller's.
    DragonBonesData* parseDragonBonesData(const char* data, std::size_t length, const std::string& name = "",
                                          float scale = 1.0f);
    // Parses atlas JSON: makeTextureAtlasData(null, null) gives the object to fill, then
    // makeTextureAtlasData(filled, textureAtlas) completes it; it is cached under name (or its own
    // name), never twice in one name's list.
    TextureAtlasData* parseTextureAtlasData(const char* rawData, void* textureAtlas, const std::string& name = "",
                                            float scale = 1.0f);

    DragonBonesData* getDragonBonesData(const std::string& name) const;
    bool addDragonBonesData(DragonBonesData* data, const std::string& name = "");
    // disposeData returns the data to the pool (after the last armature built from it).
    void removeDragonBonesData(const std::string& name, bool disposeData = true);
    std::vector<TextureAtlasData*>* getTextureAtlasData(const std::string& name);
    void addTextureAtlasData(TextureAtlasData* data, const std::string& name = "");
    void removeTextureAtlasData(const std::string& name, bool disposeData = true);
    ArmatureData* getArmatureData(const std::string& name, const std::string& dragonBonesName = "") const;
    // Empties both caches; disposeData returns the data to the pool.
    void clear(bool disposeData = true);

    // Builds an armature: makeArmature, then the bones, constraints, one makeSlot per slot with
    // its displays and child armatures, then an advance by 0. Null when the armature is unknown.
    Armature* buildArmature(const std::string& armatureName, const std::string& dragonBonesName = "",
                            const std::string& skinName = "", const std::string& textureAtlasName = "");
    // Puts displayData at displayIndex of the slot's list (-1: the shown index). False when the
    // index is refused (see Slot::getDisplayCount), which changes nothing.
    bool replaceDisplay(Slot* slot, DisplayData* displayData, int displayIndex = -1);
    bool replaceSlotDisplay(const std::string& dragonBonesName, const std::string& armatureName,
                            const std::string& slotName, const std::string& displayName, Slot* slot,
                            int displayIndex = -1);
    // Gives every slot (not in exclude) the skin's displays; isOverride also empties the slots the
    // skin has nothing for.
    bool replaceSkin(Armature* armature, SkinData* skin, bool isOverride = false,
                     const std::vector<std::string>& exclude = {});
    // replaceSkin keeping the slots the skin has nothing for.
    bool changeSkin(Armature* armature, SkinData* skin, const std::vector<std::string>& exclude = {});
    // The armature plays the animations of armatureData (isOverride: only those; else added).
    bool replaceAnimation(Armature* armature, ArmatureData* armatureData, bool isOverride = true);

    WorldClock* getClock() const;
    const std::string& getLastError() const { return _lastError; }
    const std::map<std::string, DragonBonesData*>& getSkeletonDataCache() const { return _skeletonDataCache; }
    const std::map<std::string, std::vector<TextureAtlasData*>>& getAtlasCache() const {
        return _atlasCache;
    }

protected:
    // Creation hooks: an empty atlas (both null) or the completion of a parsed one; an armature
    // initialised with the package's data; a slot initialised with its data and the armature.
    virtual TextureAtlasData* makeTextureAtlasData(TextureAtlasData* textureAtlasData, void* textureAtlas) = 0;
    virtual Armature* makeArmature(const BuildPackage& buildPackage) = 0;
    virtual Slot* makeSlot(const BuildPackage& buildPackage, const SlotData* slotData, Armature* armature) = 0;

    bool _fillBuildPackage(BuildPackage& buildPackage, const std::string& dragonBonesName,
                                   const std::string& armatureName, const std::string& skinName,
                                   const std::string& textureAtlasName) const;
    TextureData* _getTextureData(const std::string& textureAtlasName, const std::string& textureName) const;

private:
    Armature* _buildArmature(const BuildPackage& buildPackage, int nesting);
    void _buildSlotDisplays(const BuildPackage& buildPackage, Slot* slot,
                            const std::vector<DisplayData*>* displays, int nesting);
    Armature* _buildChildArmature(const BuildPackage& buildPackage, Slot* slot,
                                  const ArmatureDisplayData* displayData, int nesting);
    std::string _atlasNameOf(const Armature* armature, const DisplayData* displayData) const;
    void _fail(const std::string& message);

public:
    std::map<std::string, DragonBonesData*> _skeletonDataCache;
    std::map<std::string, std::vector<TextureAtlasData*>> _atlasCache;
    DragonBones* _dragonBones = nullptr;
    JSONDataParser* _dataParser = &_jsonParser;
    BinaryDataParser* _binaryParser = &_binaryDataParser;

private:
    JSONDataParser _jsonParser;
    BinaryDataParser _binaryDataParser;
    std::string _lastError;
    std::vector<const ArmatureData*> _buildChain;  // the armatures being built, outermost first
};

}  // namespace dragonBones
