#pragma once

// Setup data of armatures: bones, slots, skins with their displays, constraints, animations.

#include <map>
#include <string>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/BaseObject.h"
#include "engine/skeletal/dragonbones-runtime/DataParser.h"
#include "engine/skeletal/dragonbones-runtime/DragonBones.h"
#include "engine/skeletal/dragonbones-runtime/Geom.h"

namespace dragonBones {

class ActionData;
class AnimationData;
class ArmatureData;
class DisplayData;
class DragonBonesData;
class MeshDisplayData;
class UserData;

class BoneData : public BaseObject {
    DRAGONBONES_POOLED_CLASS(BoneData)

public:
    bool inheritTranslation = true;
    bool inheritRotation = true;
    bool inheritScale = true;
    bool inheritReflection = true;
    float length = 0.0f;
    std::string name;
    Transform transform;          // setup transform, relative to the parent bone
    UserData* userData = nullptr; // owned
    BoneData* parent = nullptr;

    BoneData* getParent() const { return parent; }
    void setParent(BoneData* value) { parent = value; }
    // Spelled as the script API spells it.
    Transform* getTransfrom() { return &transform; }
    UserData* getUserData() const { return userData; }
    void setUserData(UserData* value);

protected:
    void resetForPool() override;
};

class SlotData : public BaseObject {
    DRAGONBONES_POOLED_CLASS(SlotData)

public:
    static ColorTransform DEFAULT_COLOR;
    // A new colour record owned by the caller (delete it, or hand it to a slot data).
    static ColorTransform* createColor();
    static ColorTransform* getDefaultColor() { return &DEFAULT_COLOR; }

    BlendMode blendMode = BlendMode::Normal;
    int displayIndex = 0;          // -1: nothing shown
    int zOrder = 0;                // setup draw order
    std::string name;
    ColorTransform* color = nullptr;  // owned unless it is DEFAULT_COLOR
    UserData* userData = nullptr;     // owned
    BoneData* parent = nullptr;

    int getBlendMode() const { return static_cast<int>(blendMode); }
    void setBlendMode(int value) { blendMode = static_cast<BlendMode>(value); }
    ColorTransform* getColor() const { return color; }
    void setColor(ColorTransform* value);
    BoneData* getParent() const { return parent; }
    void setParent(BoneData* value) { parent = value; }
    UserData* getUserData() const { return userData; }
    void setUserData(UserData* value);

protected:
    void resetForPool() override;
};

class ConstraintData : public BaseObject {
public:
    int order = 0;
    std::string name;
    const BoneData* target = nullptr;
    const BoneData* root = nullptr;  // first bone of the chain (the bone itself for a chain of 0)
    const BoneData* bone = nullptr;  // the constrained end bone

protected:
    void resetForPool() override;
};

class IKConstraintData : public ConstraintData {
    DRAGONBONES_POOLED_CLASS(IKConstraintData)

public:
    bool bendPositive = true;
    float weight = 1.0f;

protected:
    void resetForPool() override;
};

class SkinData : public BaseObject {
    DRAGONBONES_POOLED_CLASS(SkinData)

public:
    std::string name;
    std::map<std::string, std::vector<DisplayData*>> displays;  // slot name -> displays (owned)
    ArmatureData* parent = nullptr;

    // Takes ownership of value (may be null: an empty entry of the slot's display list).
    void addDisplay(const std::string& slotName, DisplayData* value);
    DisplayData* getDisplay(const std::string& slotName, const std::string& displayName) const;
    const std::vector<DisplayData*>* getDisplays(const std::string& slotName) const;

protected:
    void resetForPool() override;
};

class ArmatureData : public BaseObject {
    DRAGONBONES_POOLED_CLASS(ArmatureData)

public:
    ArmatureType type = ArmatureType::Armature;
    unsigned frameRate = 0;
    unsigned cacheFrameRate = 0;
    float scale = 1.0f;
    std::string name;
    Rectangle aabb;
    std::vector<std::string> animationNames;
    std::vector<BoneData*> sortedBones;   // parents before children
    std::vector<SlotData*> sortedSlots;   // setup draw order
    std::vector<ActionData*> defaultActions;  // owned; run when built as a child armature
    std::vector<ActionData*> actions;         // owned; the actions of key frames, by index
    std::map<std::string, BoneData*> bones;   // owned
    std::map<std::string, SlotData*> slots;   // owned
    std::map<std::string, ConstraintData*> constraints;  // owned
    std::map<std::string, SkinData*> skins;   // owned
    std::map<std::string, AnimationData*> animations;  // owned
    std::vector<ConstraintData*> sortedConstraints;    // in data order
    SkinData* defaultSkin = nullptr;
    AnimationData* defaultAnimation = nullptr;
    UserData* userData = nullptr;  // owned
    DragonBonesData* parent = nullptr;

    // Orders sortedBones so that every parent comes before its children (data order otherwise).
    // Returns false when the parents form a cycle.
    bool sortBones();
    // The most bytes the bone caches of one armature's animations take together: as much as the
    // largest skeleton data the readers accept.
    static constexpr std::size_t MAX_CACHE_BYTES = DataParser::MAX_DATA_SIZE;
    // Cache frame rate for every animation of the armature (0 turns caching off). A rate above
    // DataParser::MAX_FRAME_RATE, or caches that would take more than MAX_CACHE_BYTES, are refused
    // with a log line and change nothing: false. Caches that cannot be allocated are all dropped
    // (the rate becomes 0): false too.
    bool cacheFrames(unsigned frameRate);

    void addBone(BoneData* value);
    void addSlot(SlotData* value);
    void addConstraint(ConstraintData* value);
    void addSkin(SkinData* value);
    void addAnimation(AnimationData* value);
    void addAction(ActionData* value, bool isDefault);

    BoneData* getBone(const std::string& boneName) const;
    SlotData* getSlot(const std::string& slotName) const;
    ConstraintData* getConstraint(const std::string& constraintName) const;
    SkinData* getSkin(const std::string& skinName) const;
    MeshDisplayData* getMesh(const std::string& skinName, const std::string& slotName,
                             const std::string& meshName) const;
    AnimationData* getAnimation(const std::string& animationName) const;

    Rectangle* getAABB() { return &aabb; }
    const std::vector<std::string>& getAnimationNames() const { return animationNames; }
    SkinData* getDefaultSkin() const { return defaultSkin; }
    void setDefaultSkin(SkinData* value) { defaultSkin = value; }
    AnimationData* getDefaultAnimation() const { return defaultAnimation; }
    void setDefaultAnimation(AnimationData* value) { defaultAnimation = value; }
    DragonBonesData* getParent() const { return parent; }
    void setParent(DragonBonesData* value) { parent = value; }
    int getType() const { return static_cast<int>(type); }
    void setType(int value) { type = static_cast<ArmatureType>(value); }
    UserData* getUserData() const { return userData; }
    void setUserData(UserData* value);

protected:
    void resetForPool() override;
};

}  // namespace dragonBones
