/*
 * A factory that parses skeleton and texture-atlas data into name-keyed caches and builds
 * armatures from them. Parsing picks the binary or text parser and caches the result. A build
 * first resolves the armature data, skin and atlas name through _fillBuildPackage, then
 * _buildArmature creates bones, constraints and slots in the data's sorted order, and
 * _buildSlotDisplays fills each slot, recursing into child armatures through _buildChildArmature.
 * _buildChain lists the armature data currently being built, so a nested build can refuse an
 * armature that contains itself. The replace and change methods rework displays, skins or
 * animations of built armatures with the same texture lookup, and failures go to _lastError and
 * stderr.
 */
#include "engine/skeletal/dragonbones-runtime/BaseFactory.h"

#include <cstdio>
#include <cstring>

#include "engine/skeletal/dragonbones-runtime/Animation.h"
#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/Bone.h"
#include "engine/skeletal/dragonbones-runtime/Constraint.h"
#include "engine/skeletal/dragonbones-runtime/DisplayData.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesData.h"
#include "engine/skeletal/dragonbones-runtime/EventObject.h"
#include "engine/skeletal/dragonbones-runtime/Slot.h"
#include "engine/skeletal/dragonbones-runtime/TextureAtlasData.h"
#include "engine/skeletal/dragonbones-runtime/UserData.h"
#include "engine/skeletal/dragonbones-runtime/WorldClock.h"

namespace dragonBones {

BaseFactory::~BaseFactory() = default;

// Keeps only the latest message for callers, and also prints it to stderr.
void BaseFactory::_fail(const std::string& message) {
    _lastError = message;
    std::fprintf(stderr, "DragonBones: %s\n", message.c_str());
}

// Text data only: strlen stops at the first zero byte, so binary data, which may hold zero bytes,
// has to come through the overload that takes a length.
DragonBonesData* BaseFactory::parseDragonBonesData(const char* rawData, const std::string& name, float scale) {
    if (!rawData) {
        _fail("no skeleton data given");
        return nullptr;
    }
    const std::size_t length = std::strlen(rawData);
    if (BinaryDataParser::isBinary(rawData, length)) {
        _fail("binary skeleton data needs its length");
        return nullptr;
    }
    return parseDragonBonesData(rawData, length, name, scale);
}

// When the key is already cached, the new result goes back to the pool and the cached object is
// returned, with _lastError set. The caller then gets the older data, not what it just passed in.
DragonBonesData* BaseFactory::parseDragonBonesData(const char* data, std::size_t length, const std::string& name,
                                                   float scale) {
    _lastError.clear();
    if (!data || length == 0) {
        _fail("no skeleton data given");
        return nullptr;
    }
    const bool binary = BinaryDataParser::isBinary(data, length);
    DataParser* parser = binary ? static_cast<DataParser*>(_binaryParser) : static_cast<DataParser*>(_dataParser);
    DragonBonesData* result = parser->parseDragonBonesData(data, length, scale);
    if (!result) {
        _fail(parser->getLastError());
        return nullptr;
    }
    // An empty name means the data is cached under its own name.
    const std::string key = name.empty() ? result->name : name;
    if (DragonBonesData* existing = getDragonBonesData(key)) {
        _fail("skeleton data \"" + key + "\" is cached already; the cached data is kept");
        result->returnToPool();
        return existing;
    }
    addDragonBonesData(result, key);
    return result;
}

TextureAtlasData* BaseFactory::parseTextureAtlasData(const char* rawData, void* textureAtlas, const std::string& name,
                                                     float scale) {
    _lastError.clear();
    if (!rawData) {
        _fail("no texture atlas data given");
        return nullptr;
    }
    TextureAtlasData* atlas = makeTextureAtlasData(nullptr, nullptr);
    if (!atlas) {
        _fail("no texture atlas object");
        return nullptr;
    }
    if (!_dataParser->parseTextureAtlasData(rawData, std::strlen(rawData), atlas, scale)) {
        _fail(_dataParser->getLastError());
        atlas->returnToPool();
        return nullptr;
    }
    makeTextureAtlasData(atlas, textureAtlas);
    addTextureAtlasData(atlas, name);
    return atlas;
}

DragonBonesData* BaseFactory::getDragonBonesData(const std::string& name) const {
    const auto it = _skeletonDataCache.find(name);
    return it != _skeletonDataCache.end() ? it->second : nullptr;
}

// Adding the same object again under its key is accepted; a different object under a used key is
// refused and not stored.
bool BaseFactory::addDragonBonesData(DragonBonesData* data, const std::string& name) {
    if (!data) return false;
    const std::string key = name.empty() ? data->name : name;
    auto& entry = _skeletonDataCache[key];
    if (entry && entry != data) {
        _fail("skeleton data \"" + key + "\" is cached already");
        return false;
    }
    entry = data;
    return true;
}

// With disposeData, the object is returned to the pool only if no other name in the cache still
// refers to it.
void BaseFactory::removeDragonBonesData(const std::string& name, bool disposeData) {
    const auto it = _skeletonDataCache.find(name);
    if (it == _skeletonDataCache.end()) return;
    DragonBonesData* data = it->second;
    _skeletonDataCache.erase(it);
    if (!disposeData || !data) return;
    for (const auto& entry : _skeletonDataCache) {
        if (entry.second == data) return;  // still cached under another name
    }
    data->returnToPool();
}

std::vector<TextureAtlasData*>* BaseFactory::getTextureAtlasData(const std::string& name) {
    const auto it = _atlasCache.find(name);
    return it != _atlasCache.end() ? &it->second : nullptr;
}

// One name can hold several atlases; an atlas already in that name's list is not added twice.
void BaseFactory::addTextureAtlasData(TextureAtlasData* data, const std::string& name) {
    if (!data) return;
    std::vector<TextureAtlasData*>& list = _atlasCache[name.empty() ? data->name : name];
    for (TextureAtlasData* atlas : list) {
        if (atlas == data) return;
    }
    list.push_back(data);
}

// The list is moved out and its entry erased before the check, so an atlas is returned to the pool
// only when no other name still lists it.
void BaseFactory::removeTextureAtlasData(const std::string& name, bool disposeData) {
    const auto it = _atlasCache.find(name);
    if (it == _atlasCache.end()) return;
    std::vector<TextureAtlasData*> list;
    list.swap(it->second);
    _atlasCache.erase(it);
    if (!disposeData) return;
    for (TextureAtlasData* atlas : list) {
        bool elsewhere = false;
        for (const auto& entry : _atlasCache) {
            for (TextureAtlasData* other : entry.second) elsewhere = elsewhere || other == atlas;
        }
        if (!elsewhere) atlas->returnToPool();
    }
}

// Uses no skin or atlas name, so only the armature lookup of _fillBuildPackage matters here.
ArmatureData* BaseFactory::getArmatureData(const std::string& name, const std::string& dragonBonesName) const {
    BuildPackage package;
    return _fillBuildPackage(package, dragonBonesName, name, "", "") ? package.armature : nullptr;
}

// Both caches are emptied before anything is returned to the pool. An object cached under two
// names, say data X under "a" and "b", shows up twice in doomed as [X, X], and the second copy is
// skipped, so X is returned once.
void BaseFactory::clear(bool disposeData) {
    std::map<std::string, DragonBonesData*> datas;
    std::map<std::string, std::vector<TextureAtlasData*>> atlases;
    datas.swap(_skeletonDataCache);
    atlases.swap(_atlasCache);
    if (!disposeData) return;
    std::vector<BaseObject*> doomed;
    for (const auto& entry : datas) doomed.push_back(entry.second);
    for (const auto& entry : atlases) doomed.insert(doomed.end(), entry.second.begin(), entry.second.end());
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j) seen = seen || doomed[j] == doomed[i];
        if (!seen && doomed[i]) doomed[i]->returnToPool();
    }
}

WorldClock* BaseFactory::getClock() const { return _dragonBones ? _dragonBones->getClock() : nullptr; }

// Looks in the named data first. If the armature is not there (or no data name is given), and the
// name is empty or the factory allows auto search, it scans every cached data; with a name given,
// only entries whose own autoSearch or the factory's is set are scanned. The skin is the named
// one, else the default skin, which may be null. The atlas name falls back to the name of the data
// actually found.
bool BaseFactory::_fillBuildPackage(BuildPackage& buildPackage, const std::string& dragonBonesName,
                                            const std::string& armatureName, const std::string& skinName,
                                            const std::string& textureAtlasName) const {
    DragonBonesData* data = nullptr;
    ArmatureData* armatureData = nullptr;
    std::string dataName = dragonBonesName;
    if (!dataName.empty()) {
        data = getDragonBonesData(dataName);
        if (data) armatureData = data->getArmature(armatureName);
    }
    if (!armatureData && (dataName.empty() || autoSearch)) {
        for (const auto& entry : _skeletonDataCache) {
            if (!entry.second || (!dataName.empty() && !entry.second->autoSearch && !autoSearch)) continue;
            armatureData = entry.second->getArmature(armatureName);
            if (armatureData) {
                data = entry.second;
                dataName = entry.first;
                break;
            }
        }
    }
    if (!armatureData) return false;
    buildPackage.dataName = dataName;
    buildPackage.textureAtlasName = textureAtlasName.empty() ? dataName : textureAtlasName;
    buildPackage.data = data;
    buildPackage.armature = armatureData;
    buildPackage.skin = nullptr;
    if (!skinName.empty()) buildPackage.skin = armatureData->getSkin(skinName);
    if (!buildPackage.skin) buildPackage.skin = armatureData->defaultSkin;
    return true;
}

// The named atlases are tried first; the other atlases are searched only when the factory or that
// atlas has autoSearch set.
TextureData* BaseFactory::_getTextureData(const std::string& textureAtlasName, const std::string& textureName) const {
    const auto it = _atlasCache.find(textureAtlasName);
    if (it != _atlasCache.end()) {
        for (TextureAtlasData* atlas : it->second) {
            if (TextureData* texture = atlas->getTexture(textureName)) return texture;
        }
    }
    for (const auto& entry : _atlasCache) {
        if (entry.first == textureAtlasName) continue;
        for (TextureAtlasData* atlas : entry.second) {
            if (!autoSearch && !atlas->autoSearch) continue;
            if (TextureData* texture = atlas->getTexture(textureName)) return texture;
        }
    }
    return nullptr;
}

// After a successful build, advancing by zero seconds puts the new armature in its setup pose
// before it is returned.
Armature* BaseFactory::buildArmature(const std::string& armatureName, const std::string& dragonBonesName,
                                     const std::string& skinName, const std::string& textureAtlasName) {
    _lastError.clear();
    BuildPackage package;
    if (!_fillBuildPackage(package, dragonBonesName, armatureName, skinName, textureAtlasName)) {
        _fail("no armature \"" + armatureName + "\" in data \"" + dragonBonesName + "\"");
        return nullptr;
    }
    Armature* armature = _buildArmature(package, 0);
    if (armature) armature->advanceTime(0.0f);
    return armature;
}

// Bones follow sortedBones, so parents come before children, then constraints, then slots in setup
// draw order. A slot the package skin does not cover takes its displays from the armature's
// default skin. The data stays on _buildChain until its slots, and so any child armatures, are
// built.
Armature* BaseFactory::_buildArmature(const BuildPackage& buildPackage, int nesting) {
    Armature* armature = makeArmature(buildPackage);
    if (!armature) {
        _fail("the armature \"" + buildPackage.armature->name + "\" could not be made");
        return nullptr;
    }
    armature->_nesting = nesting;
    armature->_textureAtlasName = buildPackage.textureAtlasName;
    const ArmatureData* armatureData = buildPackage.armature;
    _buildChain.push_back(armatureData);

    for (const BoneData* boneData : armatureData->sortedBones) {
        Bone* bone = BaseObject::takeFromPool<Bone>();
        if (bone) bone->init(boneData, armature);
    }
    for (const ConstraintData* constraintData : armatureData->sortedConstraints) {
        IKConstraint* constraint = BaseObject::takeFromPool<IKConstraint>();
        if (constraint) constraint->init(constraintData, armature);
    }
    const SkinData* defaultSkin = armatureData->defaultSkin;
    for (const SlotData* slotData : armatureData->sortedSlots) {
        const std::vector<DisplayData*>* displays =
            buildPackage.skin ? buildPackage.skin->getDisplays(slotData->name) : nullptr;
        if (!displays && defaultSkin && defaultSkin != buildPackage.skin) {
            displays = defaultSkin->getDisplays(slotData->name);
        }
        Slot* slot = makeSlot(buildPackage, slotData, armature);
        if (!slot) continue;
        _buildSlotDisplays(buildPackage, slot, displays, nesting);
        slot->setDisplayIndex(slotData->displayIndex);
    }
    _buildChain.pop_back();
    // Marks the whole armature for update once all parts exist.
    armature->invalidUpdate("", true);
    return armature;
}

// Builds one list entry per data display, null ones included, so list indices match display
// indices. Image and mesh entries use the slot's own display objects and a texture found by path,
// or by name when the path is empty. An armature entry is a newly built child, and a bounding box
// has no display object.
void BaseFactory::_buildSlotDisplays(const BuildPackage& buildPackage, Slot* slot,
                                     const std::vector<DisplayData*>* displays, int nesting) {
    std::vector<std::pair<void*, DisplayType>> list;
    slot->setRawDisplayDatas(displays);
    if (displays) {
        for (std::size_t i = 0; i < displays->size(); ++i) {
            DisplayData* display = (*displays)[i];
            std::pair<void*, DisplayType> entry{nullptr, DisplayType::Image};
            TextureData* texture = nullptr;
            if (display) {
                entry.second = display->type;
                switch (display->type) {
                    case DisplayType::Image:
                        entry.first = slot->_rawDisplay;
                        break;
                    case DisplayType::Mesh:
                        entry.first = slot->_meshDisplay;
                        break;
                    case DisplayType::Armature:
                        entry.first = _buildChildArmature(buildPackage, slot,
                                                          static_cast<const ArmatureDisplayData*>(display), nesting);
                        break;
                    case DisplayType::BoundingBox:
                        break;
                }
                if (display->type == DisplayType::Image || display->type == DisplayType::Mesh) {
                    texture = _getTextureData(buildPackage.textureAtlasName,
                                              display->path.empty() ? display->name : display->path);
                }
            }
            // The data is set for each index before setDisplayList takes the finished list.
            slot->replaceDisplayData(display, static_cast<int>(i), texture);
            list.push_back(entry);
        }
    }
    slot->setDisplayList(list);
}

// The depth limit is checked first: a child of an armature at nesting 0 is built at nesting 1. It
// is looked up in the parent's data, with the parent's atlas name.
Armature* BaseFactory::_buildChildArmature(const BuildPackage& buildPackage, Slot* slot,
                                           const ArmatureDisplayData* displayData, int nesting) {
    const std::string name = displayData->path.empty() ? displayData->name : displayData->path;
    if (nesting + 1 > Armature::MAX_NESTING) {
        _fail("child armature \"" + name + "\" nests deeper than " + std::to_string(Armature::MAX_NESTING) + " levels");
        return nullptr;
    }
    BuildPackage package;
    if (!_fillBuildPackage(package, buildPackage.dataName, name, "", buildPackage.textureAtlasName)) {
        _fail("no child armature \"" + name + "\"");
        return nullptr;
    }
    // Refuses an armature that contains itself: among the armatures being built, or above the
    // slot in a built armature.
    bool cycle = false;
    for (const ArmatureData* building : _buildChain) cycle = cycle || building == package.armature;
    // Walks up from the slot's armature to the armature owning its parent slot, and so on,
    // comparing each one's data with the child's.
    for (const Armature* ancestor = slot->getArmature(); ancestor && !cycle;
         ancestor = ancestor->getParent() ? ancestor->getParent()->getArmature() : nullptr) {
        cycle = ancestor->getArmatureData() == package.armature;
    }
    if (cycle) {
        _fail("child armature \"" + name + "\" contains itself");
        return nullptr;
    }
    Armature* child = _buildArmature(package, nesting + 1);
    if (!child) return nullptr;
    // The child is linked to the slot only after its build succeeds.
    child->_parent = slot;
    child->inheritAnimation = displayData->inheritAnimation;
    // The display's own actions win; without any, the child armature's default actions are queued.
    const std::vector<ActionData*>& actions =
        displayData->actions.empty() ? package.armature->defaultActions : displayData->actions;
    for (const ActionData* action : actions) {
        EventObject* event = BaseObject::takeFromPool<EventObject>();
        if (!event) continue;
        EventObject::actionDataToInstance(action, event, child);
        event->armature = child;
        child->_bufferAction(event, true);
    }
    // Advancing by zero seconds runs the queued actions and poses the child before the slot shows
    // it.
    child->advanceTime(0.0f);
    return child;
}

// The armature's atlas name wins; otherwise the name of the data that owns the display through its
// skin and armature, or an empty string when that chain is broken.
std::string BaseFactory::_atlasNameOf(const Armature* armature, const DisplayData* displayData) const {
    if (armature && !armature->_textureAtlasName.empty()) return armature->_textureAtlasName;
    const SkinData* skin = displayData ? displayData->parent : nullptr;
    const ArmatureData* armatureData = skin ? skin->parent : nullptr;
    const DragonBonesData* data = armatureData ? armatureData->parent : nullptr;
    return data ? data->name : std::string();
}

// A negative index means the slot's current display index, or 0 when the slot shows nothing. The
// display list grows with empty image entries up to the index, and a texture missing from the
// armature's atlas is looked up in the atlas named after the display's own data.
bool BaseFactory::replaceDisplay(Slot* slot, DisplayData* displayData, int displayIndex) {
    if (!slot) return false;
    if (displayIndex < 0) displayIndex = slot->getDisplayIndex() < 0 ? 0 : slot->getDisplayIndex();
    if (!slot->_acceptsDisplayAt(displayIndex, "a display")) return false;
    Armature* armature = slot->getArmature();
    std::vector<std::pair<void*, DisplayType>> list = slot->getDisplayList();
    const auto index = static_cast<std::size_t>(displayIndex);
    if (list.size() <= index) list.resize(index + 1, {nullptr, DisplayType::Image});
    std::pair<void*, DisplayType> entry{nullptr, DisplayType::Image};
    TextureData* texture = nullptr;
    if (displayData) {
        entry.second = displayData->type;
        const std::string atlasName = _atlasNameOf(armature, displayData);
        switch (displayData->type) {
            case DisplayType::Image:
            case DisplayType::Mesh:
                entry.first = displayData->type == DisplayType::Image ? slot->_rawDisplay : slot->_meshDisplay;
                texture = _getTextureData(atlasName, displayData->path.empty() ? displayData->name : displayData->path);
                if (!texture) {
                    // The display's own data name, when the armature's atlas lacks the region.
                    const SkinData* skin = displayData->parent;
                    const ArmatureData* owner = skin ? skin->parent : nullptr;
                    if (owner && owner->parent) {
                        texture = _getTextureData(owner->parent->name,
                                                  displayData->path.empty() ? displayData->name : displayData->path);
                    }
                }
                break;
            case DisplayType::Armature: {
                const SkinData* skin = displayData->parent;
                const ArmatureData* owner = skin ? skin->parent : nullptr;
                BuildPackage package;
                package.dataName = owner && owner->parent ? owner->parent->name : std::string();
                package.textureAtlasName = atlasName;
                entry.first = _buildChildArmature(package, slot, static_cast<const ArmatureDisplayData*>(displayData),
                                                  armature ? armature->_nesting : 0);
                break;
            }
            case DisplayType::BoundingBox:
                break;
        }
    }
    // The data first: the list change below refreshes the display.
    slot->replaceDisplayData(displayData, displayIndex, texture);
    list[index] = entry;
    slot->setDisplayList(list);
    // Records the data the new display comes from on the armature.
    if (armature && displayData && displayData->parent && displayData->parent->parent) {
        armature->_useDragonBonesData(displayData->parent->parent->parent);
    }
    return true;
}

// The display is looked up in the default skin only; false when the armature, its default skin or
// the display is not found.
bool BaseFactory::replaceSlotDisplay(const std::string& dragonBonesName, const std::string& armatureName,
                                     const std::string& slotName, const std::string& displayName, Slot* slot,
                                     int displayIndex) {
    if (!slot) return false;
    ArmatureData* armatureData = getArmatureData(armatureName, dragonBonesName);
    if (!armatureData || !armatureData->defaultSkin) return false;
    DisplayData* displayData = armatureData->defaultSkin->getDisplay(slotName, displayName);
    if (!displayData) return false;
    return replaceDisplay(slot, displayData, displayIndex);
}

// Slots named in exclude are left alone. Without isOverride, a slot the skin has no list for keeps
// its displays; with isOverride, it gets a null list, which gives it an empty display list.
bool BaseFactory::replaceSkin(Armature* armature, SkinData* skin, bool isOverride,
                              const std::vector<std::string>& exclude) {
    if (!armature || !skin) return false;
    BuildPackage package;
    const ArmatureData* owner = skin->parent;
    package.dataName = owner && owner->parent ? owner->parent->name : std::string();
    package.textureAtlasName = armature->_textureAtlasName.empty() ? package.dataName : armature->_textureAtlasName;
    package.data = owner ? owner->parent : nullptr;
    package.skin = skin;
    for (Slot* slot : armature->getSlots()) {
        bool excluded = false;
        for (const std::string& name : exclude) excluded = excluded || name == slot->getName();
        if (excluded) continue;
        const std::vector<DisplayData*>* displays = skin->getDisplays(slot->getName());
        if (!displays && !isOverride) continue;
        _buildSlotDisplays(package, slot, displays, armature->_nesting);
    }
    if (package.data) armature->_useDragonBonesData(package.data);
    return true;
}

bool BaseFactory::changeSkin(Armature* armature, SkinData* skin, const std::vector<std::string>& exclude) {
    return replaceSkin(armature, skin, false, exclude);
}

// Without isOverride the armature's animations are kept and the new data's animations are added,
// and one of the same name replaces the old; with isOverride, only the new ones remain.
bool BaseFactory::replaceAnimation(Armature* armature, ArmatureData* armatureData, bool isOverride) {
    if (!armature || !armatureData || !armature->getAnimation()) return false;
    Animation* animation = armature->getAnimation();
    std::map<std::string, AnimationData*> animations;
    if (!isOverride) animations = animation->getAnimations();
    for (const auto& entry : armatureData->animations) animations[entry.first] = entry.second;
    animation->setAnimations(animations);
    if (armatureData->parent) armature->_useDragonBonesData(armatureData->parent);
    return true;
}

}  // namespace dragonBones
