/*
 * Binds the DragonBones skeletal runtime and the engine's display, factory and cache classes to
 * scripts under a dragonBones namespace. Most entries are thin adapters: binding macros turn
 * native methods or free functions into script entries, and small free functions supply default
 * arguments, copy records into script values or check arguments before forwarding. The checks keep
 * ownership consistent: a data object's parent must also list it, bones and slots stay within
 * their armature, objects go back to a pool only when nothing holds them, and counts and indices
 * must be whole and in range. register_all_dragonbones installs every class, each parent before
 * the classes that take its prototype, into the class and prototype globals declared at the top.
 */
#include "engine/scripting/manual/jsb_dragonbones_auto.h"

#include <climits>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MiddlewareBuffer.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_dragonbones_conversions.h"
#include "engine/scripting/manual/jsb_global.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesHeaders.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/skeletal/dragonbones/ArmatureCache.h"
#include "engine/storage/FileSandbox.h"
#include "engine/skeletal/dragonbones/AttachUtil.h"
#include "engine/skeletal/dragonbones/EngineArmatureCacheDisplay.h"
#include "engine/skeletal/dragonbones/EngineArmatureDisplay.h"
#include "engine/skeletal/dragonbones/EngineFactory.h"
#include "engine/skeletal/dragonbones/EngineSlot.h"
#include "engine/skeletal/dragonbones/EngineTextureAtlasData.h"

using namespace dragonBones;

// Each expansion defines one class's handle and prototype handle, both null until
// register_all_dragonbones passes their addresses to install. The prototypes then serve as parent
// prototypes of derived classes, such as the Slot one for EngineSlot.
#define DB_CLASS_GLOBALS(Cls)                          \
    se::Class* jsb_dragonBones_##Cls##_class = nullptr; \
    se::Object* jsb_dragonBones_##Cls##_proto = nullptr;
// Every class listed here has exactly one install call in register_all_dragonbones that writes its
// pair.
DB_CLASS_GLOBALS(Slot)
DB_CLASS_GLOBALS(Matrix)
DB_CLASS_GLOBALS(Transform)
DB_CLASS_GLOBALS(BaseObject)
DB_CLASS_GLOBALS(Animation)
DB_CLASS_GLOBALS(TextureData)
DB_CLASS_GLOBALS(EngineTextureData)
DB_CLASS_GLOBALS(BaseFactory)
DB_CLASS_GLOBALS(EngineFactory)
DB_CLASS_GLOBALS(WorldClock)
DB_CLASS_GLOBALS(TextureAtlasData)
DB_CLASS_GLOBALS(EngineArmatureDisplay)
DB_CLASS_GLOBALS(AnimationState)
DB_CLASS_GLOBALS(BoneData)
DB_CLASS_GLOBALS(ArmatureData)
DB_CLASS_GLOBALS(EngineTextureAtlasData)
DB_CLASS_GLOBALS(TransformObject)
DB_CLASS_GLOBALS(EngineSlot)
DB_CLASS_GLOBALS(Armature)
DB_CLASS_GLOBALS(Bone)
DB_CLASS_GLOBALS(SkinData)
DB_CLASS_GLOBALS(EventObject)
DB_CLASS_GLOBALS(SlotData)
DB_CLASS_GLOBALS(DragonBonesData)
DB_CLASS_GLOBALS(AnimationData)
DB_CLASS_GLOBALS(ArmatureCacheMgr)
DB_CLASS_GLOBALS(AttachUtilBase)
DB_CLASS_GLOBALS(RealTimeAttachUtil)
DB_CLASS_GLOBALS(CacheModeAttachUtil)
DB_CLASS_GLOBALS(EngineArmatureCacheDisplay)
#undef DB_CLASS_GLOBALS

namespace {

// A property that reads and writes the field of the same name.
#define DB_FIELD(Cls, field)                                                                            \
    decltype(Cls::field) Cls##_get_##field(Cls* self) { return self->field; }                           \
    void Cls##_set_##field(Cls* self, decltype(Cls::field) value) { self->field = value; }             \
    JSB_BIND_GETTER(js_dragonbones_##Cls##_get_##field, &Cls##_get_##field)                         \
    JSB_BIND_SETTER(js_dragonbones_##Cls##_set_##field, &Cls##_set_##field)
// The same, read only.
#define DB_FIELD_READ(Cls, field)                                                                       \
    decltype(Cls::field) Cls##_get_##field(Cls* self) { return self->field; }                           \
    JSB_BIND_GETTER(js_dragonbones_##Cls##_get_##field, &Cls##_get_##field)
// Builds a property table entry from the getter and setter names that DB_FIELD generates, so it
// compiles only where both exist. frameRate, playTimes and the BoneData and SlotData parent
// combine DB_FIELD_READ with a hand-written checked setter of the expected name.
#define DB_PROPERTY(Cls, field) \
    { #field, SCRIPT_WRAPPER(js_dragonbones_##Cls##_get_##field), SCRIPT_WRAPPER(js_dragonbones_##Cls##_set_##field) }
// A null setter leaves the property read only from scripts; AnimationData frameCount and duration
// use it.
#define DB_PROPERTY_READ(Cls, field) \
    { #field, SCRIPT_WRAPPER(js_dragonbones_##Cls##_get_##field), nullptr }

// A call that refuses its arguments, with the convention's message.
void refuse(const char* function, const char* why) {
    // Reporting returns to the caller, and each caller returns right after refuse, so a refused
    // call changes nothing. The message reads as the function name, a colon and the reason, e.g.
    // js_dragonbones_TextureAtlasData_addTexture : the region belongs to another atlas.
    se::internal::reportError(__FILE__, __LINE__, function, "%s : %s", function, why);
}

// Records handed out as copies.
se::Value rectangleValue(const Rectangle* r) {
    se::Value out;
    DBRectangle_to_seval(r, &out);
    return out;
}
se::Value colorValue(const ColorTransform* c) {
    se::Value out;
    DBColorTransform_to_seval(c, &out);
    return out;
}
se::Value userDataValue(const UserData* u) {
    se::Value out;
    DBUserData_to_seval(u, &out);
    return out;
}
// One template serves every vector of numbers read here: the DragonBonesData frame indices and the
// per-bone and per-slot cached frame indices of AnimationData.
template <typename T>
se::Value numbersValue(const std::vector<T>* v) {
    se::Value out;
    DBNumbers_to_seval(v, &out);
    return out;
}
// A pooled user data filled from a record, or null.
UserData* userDataFrom(const std::optional<DBUserDataRecord>& record) {
    // An absent record passes null to the setter rather than an empty user data.
    if (!record) return nullptr;
    // The user data is taken from the runtime's pool like other BaseObjects. If the pool yields
    // none, the setter gets null and the record is dropped.
    UserData* data = BaseObject::takeFromPool<UserData>();
    if (!data) return nullptr;
    // assign converts each int of the record to the element type of data->ints; floats and strings
    // are copied as whole vectors.
    data->ints.assign(record->ints.begin(), record->ints.end());
    data->floats = record->floats;
    data->strings = record->strings;
    return data;
}

// A data object's parent from scripts is the object that holds it, or null once nothing does: the
// parent is read for as long as the object lives (builds, playback), and any other would be freed by
// its own owner first. Null while the parent holds it would let the armatures that use the object stop
// holding the parent (the data or atlas whose return they delay) and let scripts return the object to
// its pool (see jsb_dragonbones_owner_of) while the parent still names it.
template <typename Map, typename T>
bool holds(const Map& map, const T* value) {
    // Linear scan comparing the held pointer of each entry, so it works on any container of key
    // and pointer pairs, including the name-keyed maps of the data objects. An empty map holds
    // nothing, and a null value matches only a null entry.
    for (const auto& entry : map) {
        if (entry.second == value) return true;
    }
    return false;
}
// The armature data that holds a bone or slot data, or null.
template <typename T>
const ArmatureData* armatureDataHolding(const T* value) {
    // Walks every object on the runtime's BaseObject list, skipping pooled ones, which are not in
    // use, and those whose type key is not ArmatureData's.
    for (const BaseObject* object : BaseObject::getAllObjects()) {
        if (object->isInPool() || object->typeKey() != ArmatureData::classTypeKey()) continue;
        // The type key test above is what makes this cast hold.
        const auto* data = static_cast<const ArmatureData*>(object);
        // A bone data is looked for in the bones map; any other type, here SlotData, in the slots
        // map. The first armature data found wins.
        if constexpr (std::is_same<T, BoneData>::value) {
            if (holds(data->bones, value)) return data;
        } else {
            if (holds(data->slots, value)) return data;
        }
    }
    // Null when no armature data in use holds the value, e.g. a bone data taken from the pool and
    // not added yet.
    return nullptr;
}
// A bone data of the armature data holding `data`, and for a bone none of its own (a bone above
// itself would never end a walk up the bones).
template <typename T>
bool boneOfSameArmature(const T* data, const BoneData* bone) {
    // A null bone clears the parent and passes without any lookup.
    if (!bone) return true;
    const ArmatureData* owner = armatureDataHolding(data);
    // A data held by no armature cannot take any bone, and a bone not in the same armature data's
    // bones is refused.
    if (!owner || !holds(owner->bones, bone)) return false;
    if constexpr (std::is_same<T, BoneData>::value) {
        // For a bone, the walk goes up from the proposed parent, ending at a bone with no parent;
        // meeting this bone means it would end up below itself. Example: A is the parent of B;
        // setting A's parent to B visits B, then A, finds A and refuses. Setting A's parent to A
        // is refused at the first step.
        for (const BoneData* above = bone; above; above = above->parent) {
            if (above == data) return false;
        }
    }
    // A slot data has no parents to walk, so passing the armature test is enough.
    return true;
}

// ---------------------------------------------------------------------------------------
// BaseObject

void BaseObject_clearPoolAll() { BaseObject::clearPool(); }
// The two pool functions give the overload set two signatures: no argument clears every pool, a
// class type clears only that class's pool.
void BaseObject_clearPoolOf(std::size_t classType) { BaseObject::clearPool(classType); }

// Only what nothing else owns goes back from scripts: an owner would keep using the object after the
// pool reused or deleted it.
static bool js_dragonbones_BaseObject_returnToPool(se::State& s) {
    SCRIPT_NATIVE_THIS(BaseObject, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    // jsb_dragonbones_owner_of gives the holder's name, or null when nothing holds the object; the
    // name goes into the error message.
    const char* owner = jsb_dragonbones_owner_of(nativeThis);
    SCRIPT_REQUIRE(!owner, false, "js_dragonbones_BaseObject_returnToPool : the object belongs to %s", owner);
    // Reached only after the check passed and with no arguments; from here the runtime may hand
    // the object out again from its pool.
    nativeThis->returnToPool();
    return true;
}
// clearPool reaches one of the two pool functions above according to its arguments; setMaxCount is
// the runtime's own static.
SCRIPT_METHOD_WRAPPER(js_dragonbones_BaseObject_returnToPool)
JSB_BIND_STATIC_OVERLOADS(js_dragonbones_BaseObject_clearPool, &BaseObject_clearPoolAll, &BaseObject_clearPoolOf)
JSB_BIND_STATIC(js_dragonbones_BaseObject_setMaxCount, &BaseObject::setMaxCount)

// ---------------------------------------------------------------------------------------
// Matrix, Transform

DB_FIELD(Matrix, a)
DB_FIELD(Matrix, b)
DB_FIELD(Matrix, c)
DB_FIELD(Matrix, d)
DB_FIELD(Matrix, tx)
DB_FIELD(Matrix, ty)

DB_FIELD(Transform, x)
DB_FIELD(Transform, y)
DB_FIELD(Transform, skew)
DB_FIELD(Transform, rotation)
DB_FIELD(Transform, scaleX)
DB_FIELD(Transform, scaleY)
JSB_BIND_STATIC(js_dragonbones_Transform_normalizeRadian, &Transform::normalizeRadian)

// ---------------------------------------------------------------------------------------
// TextureAtlasData, TextureData

// A region already held by another atlas is refused: one owner each.
void TextureAtlasData_addTexture(TextureAtlasData* self, TextureData* value) {
    // Passes when the region has no parent, already has this atlas as parent, or is null; only a
    // region parented to a different atlas is refused.
    if (value && value->parent && value->parent != self) {
        refuse("js_dragonbones_TextureAtlasData_addTexture", "the region belongs to another atlas");
        return;
    }
    self->addTexture(value);
}
// The checked wrapper, not the runtime method, backs addTexture; createTexture and getTexture are
// bound as they are.
JSB_BIND_METHOD(js_dragonbones_TextureAtlasData_addTexture, &TextureAtlasData_addTexture)
JSB_BIND_METHOD(js_dragonbones_TextureAtlasData_createTexture, &TextureAtlasData::createTexture)
JSB_BIND_METHOD(js_dragonbones_TextureAtlasData_getTexture, &TextureAtlasData::getTexture)
DB_FIELD(TextureAtlasData, name)

se::Value TextureData_getFrame(TextureData* self) { return rectangleValue(self->getFrame()); }
// Like getFrame, gives scripts a copy made by rectangleValue rather than the native rectangle.
se::Value TextureData_getRegion(TextureData* self) { return rectangleValue(self->getRegion()); }
void TextureData_setFrame(TextureData* self, const std::optional<Rectangle>& frame) {
    // A rectangle from the script is copied into a new native one handed to the texture data. An
    // absent rectangle, or an allocation that fails under nothrow, passes null.
    self->setFrame(frame ? new (std::nothrow) Rectangle(*frame) : nullptr);
}
se::Value TextureData_createRectangle() {
    // createRectangle makes no native object: a default-built rectangle on the stack is copied out
    // and then goes away with the call.
    const Rectangle empty;
    return rectangleValue(&empty);
}
JSB_BIND_METHOD(js_dragonbones_TextureData_getFrame, &TextureData_getFrame)
JSB_BIND_METHOD(js_dragonbones_TextureData_getParent, &TextureData::getParent)
JSB_BIND_METHOD(js_dragonbones_TextureData_getRegion, &TextureData_getRegion)
JSB_BIND_METHOD(js_dragonbones_TextureData_setFrame, &TextureData_setFrame)
void TextureData_setParent(TextureData* self, TextureAtlasData* value) {
    // A new parent is taken only when that atlas already lists this region in textures, so the
    // link agrees with the holder.
    if (value && !holds(value->textures, self)) {
        refuse("js_dragonbones_TextureData_setParent", "the region belongs to another atlas");
        return;
    }
    // Clearing is refused while the current parent still lists the region. Example: region R in
    // atlas A: setParent(A) passes, setParent(B) is refused, and setParent(null) is refused while
    // A still holds R.
    if (!value && self->parent && holds(self->parent->textures, self)) {
        refuse("js_dragonbones_TextureData_setParent", "the region belongs to its atlas");
        return;
    }
    self->setParent(value);
}
JSB_BIND_METHOD(js_dragonbones_TextureData_setParent, &TextureData_setParent)
JSB_BIND_STATIC(js_dragonbones_TextureData_createRectangle, &TextureData_createRectangle)

// ---------------------------------------------------------------------------------------
// ArmatureData, BoneData, SlotData, SkinData, DragonBonesData, AnimationData

se::Value ArmatureData_getAABB(ArmatureData* self) { return rectangleValue(self->getAABB()); }
// User data reaches scripts as a copy made by userDataValue, and setUserData builds a fresh pooled
// one from the record, so no script value shares the native object.
se::Value ArmatureData_getUserData(ArmatureData* self) { return userDataValue(self->getUserData()); }
void ArmatureData_setUserData(ArmatureData* self, const std::optional<DBUserDataRecord>& record) {
    self->setUserData(userDataFrom(record));
}
// Skins and animations of other armatures are refused: they may go before this one.
void ArmatureData_setDefaultSkin(ArmatureData* self, SkinData* value) {
    // Only a skin whose parent is this armature data is taken; null clears the default and passes.
    if (value && value->parent != self) {
        refuse("js_dragonbones_ArmatureData_setDefaultSkin", "the skin belongs to another armature");
        return;
    }
    self->setDefaultSkin(value);
}
void ArmatureData_setParent(ArmatureData* self, DragonBonesData* value) {
    // Same rules as TextureData_setParent: the new parent must already list this armature in
    // armatures, and clearing is refused while the old parent still lists it.
    if (value && !holds(value->armatures, self)) {
        refuse("js_dragonbones_ArmatureData_setParent", "the armature belongs to other data");
        return;
    }
    if (!value && self->parent && holds(self->parent->armatures, self)) {
        refuse("js_dragonbones_ArmatureData_setParent", "the armature belongs to its data");
        return;
    }
    self->setParent(value);
}
void ArmatureData_setDefaultAnimation(ArmatureData* self, AnimationData* value) {
    // Only an animation whose parent is this armature data is taken; null passes.
    if (value && value->parent != self) {
        refuse("js_dragonbones_ArmatureData_setDefaultAnimation", "the animation belongs to another armature");
        return;
    }
    self->setDefaultAnimation(value);
}
// Runtime methods bound with no added checks; the checked wrappers above take the place of
// setDefaultAnimation, setDefaultSkin, setParent and setUserData.
JSB_BIND_METHOD(js_dragonbones_ArmatureData_addAction, &ArmatureData::addAction)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_addConstraint, &ArmatureData::addConstraint)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getAABB, &ArmatureData_getAABB)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getAnimation, &ArmatureData::getAnimation)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getAnimationNames, &ArmatureData::getAnimationNames)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getBone, &ArmatureData::getBone)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getConstraint, &ArmatureData::getConstraint)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getDefaultAnimation, &ArmatureData::getDefaultAnimation)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getDefaultSkin, &ArmatureData::getDefaultSkin)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getMesh, &ArmatureData::getMesh)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getParent, &ArmatureData::getParent)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getSkin, &ArmatureData::getSkin)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getSlot, &ArmatureData::getSlot)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getType, &ArmatureData::getType)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_getUserData, &ArmatureData_getUserData)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_setDefaultAnimation, &ArmatureData_setDefaultAnimation)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_setDefaultSkin, &ArmatureData_setDefaultSkin)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_setParent, &ArmatureData_setParent)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_setType, &ArmatureData::setType)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_setUserData, &ArmatureData_setUserData)
JSB_BIND_METHOD(js_dragonbones_ArmatureData_sortBones, &ArmatureData::sortBones)
// A frame rate as the readers take it.
void ArmatureData_set_frameRate(ArmatureData* self, DBNumber value) {
    // The number goes through jsb_dragonbones_whole_number with bounds 1 and
    // DataParser::MAX_FRAME_RATE, and the field is written only when that returns true. A rate of
    // 0, or one above the bound, leaves the old rate in place.
    if (jsb_dragonbones_whole_number("js_dragonbones_ArmatureData_set_frameRate", "the frame rate", value.value, 1,
                                     DataParser::MAX_FRAME_RATE))
        self->frameRate = static_cast<unsigned>(value.value);
}
// The read-only getter pairs with the checked setter under the names that
// DB_PROPERTY(ArmatureData, frameRate) expects.
DB_FIELD_READ(ArmatureData, frameRate)
JSB_BIND_SETTER(js_dragonbones_ArmatureData_set_frameRate, &ArmatureData_set_frameRate)
DB_FIELD(ArmatureData, name)

se::Value BoneData_getTransfrom(BoneData* self) {
    se::Value out;
    // The transform is embedded in the bone data, so the bone data goes to the converter as its
    // owner; getTransfrom is the runtime method's own spelling.
    DBEmbedded_to_seval(self, self->getTransfrom(), &out);
    return out;
}
// User data works as for ArmatureData: copied out, and built afresh from a record when set.
se::Value BoneData_getUserData(BoneData* self) { return userDataValue(self->getUserData()); }
void BoneData_setUserData(BoneData* self, const std::optional<DBUserDataRecord>& record) {
    self->setUserData(userDataFrom(record));
}
JSB_BIND_METHOD(js_dragonbones_BoneData_getParent, &BoneData::getParent)
JSB_BIND_METHOD(js_dragonbones_BoneData_getTransfrom, &BoneData_getTransfrom)
JSB_BIND_METHOD(js_dragonbones_BoneData_getUserData, &BoneData_getUserData)
void BoneData_setParent(BoneData* self, BoneData* value) {
    // boneOfSameArmature accepts null, or a bone data of the armature data holding this one that
    // is neither this bone nor below it.
    if (!boneOfSameArmature(self, value)) {
        refuse("js_dragonbones_BoneData_setParent", "the parent is not another bone of the same armature, above this one");
        return;
    }
    self->setParent(value);
}
// The same checked function backs both setParent and the parent property's setter, so both routes
// pass the same test.
JSB_BIND_METHOD(js_dragonbones_BoneData_setParent, &BoneData_setParent)
JSB_BIND_METHOD(js_dragonbones_BoneData_setUserData, &BoneData_setUserData)
DB_FIELD(BoneData, name)
DB_FIELD_READ(BoneData, parent)
JSB_BIND_SETTER(js_dragonbones_BoneData_set_parent, &BoneData_setParent)

se::Value SlotData_getColor(SlotData* self) { return colorValue(self->getColor()); }
// Same as TextureData_setFrame: a copy in a new native color transform, or null when the value is
// absent or not allocated.
void SlotData_setColor(SlotData* self, const std::optional<ColorTransform>& color) {
    self->setColor(color ? new (std::nothrow) ColorTransform(*color) : nullptr);
}
se::Value SlotData_getUserData(SlotData* self) { return userDataValue(self->getUserData()); }
void SlotData_setUserData(SlotData* self, const std::optional<DBUserDataRecord>& record) {
    self->setUserData(userDataFrom(record));
}
void SlotData_setParent(SlotData* self, BoneData* value) {
    // Same armature test as for bone parents but without the walk, since a slot sits on a bone and
    // is not one.
    if (!boneOfSameArmature(self, value)) {
        refuse("js_dragonbones_SlotData_setParent", "the bone belongs to another armature");
        return;
    }
    self->setParent(value);
}
// A default color transform copied out; no native object outlives the call.
se::Value SlotData_createColor() {
    const ColorTransform fresh;
    return colorValue(&fresh);
}
// The shared default color is handed out as a copy, so scripts cannot change it.
se::Value SlotData_getDefaultColor() { return colorValue(SlotData::getDefaultColor()); }
JSB_BIND_METHOD(js_dragonbones_SlotData_getBlendMode, &SlotData::getBlendMode)
JSB_BIND_METHOD(js_dragonbones_SlotData_getColor, &SlotData_getColor)
JSB_BIND_METHOD(js_dragonbones_SlotData_getParent, &SlotData::getParent)
JSB_BIND_METHOD(js_dragonbones_SlotData_getUserData, &SlotData_getUserData)
JSB_BIND_METHOD(js_dragonbones_SlotData_setBlendMode, &SlotData::setBlendMode)
JSB_BIND_METHOD(js_dragonbones_SlotData_setColor, &SlotData_setColor)
JSB_BIND_METHOD(js_dragonbones_SlotData_setParent, &SlotData_setParent)
JSB_BIND_METHOD(js_dragonbones_SlotData_setUserData, &SlotData_setUserData)
JSB_BIND_STATIC(js_dragonbones_SlotData_createColor, &SlotData_createColor)
JSB_BIND_STATIC(js_dragonbones_SlotData_getDefaultColor, &SlotData_getDefaultColor)
DB_FIELD(SlotData, name)
DB_FIELD_READ(SlotData, parent)
JSB_BIND_SETTER(js_dragonbones_SlotData_set_parent, &SlotData_setParent)

// An armature held by other data is refused: one owner each.
void DragonBonesData_addArmature(DragonBonesData* self, ArmatureData* value) {
    // Same one-owner rule as TextureAtlasData_addTexture: only an armature parented to other data
    // is refused, and null passes through.
    if (value && value->parent && value->parent != self) {
        refuse("js_dragonbones_DragonBonesData_addArmature", "the armature belongs to other data");
        return;
    }
    self->addArmature(value);
}
// Frame indices reach scripts as a copied array, so editing it does not touch the data.
se::Value DragonBonesData_getFrameIndices(DragonBonesData* self) { return numbersValue(self->getFrameIndices()); }
se::Value DragonBonesData_getUserData(DragonBonesData* self) { return userDataValue(self->getUserData()); }
void DragonBonesData_setUserData(DragonBonesData* self, const std::optional<DBUserDataRecord>& record) {
    self->setUserData(userDataFrom(record));
}
JSB_BIND_METHOD(js_dragonbones_DragonBonesData_addArmature, &DragonBonesData_addArmature)
JSB_BIND_METHOD(js_dragonbones_DragonBonesData_getArmature, &DragonBonesData::getArmature)
JSB_BIND_METHOD(js_dragonbones_DragonBonesData_getArmatureNames, &DragonBonesData::getArmatureNames)
JSB_BIND_METHOD(js_dragonbones_DragonBonesData_getFrameIndices, &DragonBonesData_getFrameIndices)
JSB_BIND_METHOD(js_dragonbones_DragonBonesData_getUserData, &DragonBonesData_getUserData)
JSB_BIND_METHOD(js_dragonbones_DragonBonesData_setUserData, &DragonBonesData_setUserData)
DB_FIELD(DragonBonesData, name)

JSB_BIND_METHOD(js_dragonbones_SkinData_addDisplay, &SkinData::addDisplay)
JSB_BIND_METHOD(js_dragonbones_SkinData_getDisplay, &SkinData::getDisplay)
DB_FIELD(SkinData, name)

se::Value AnimationData_getBoneCachedFrameIndices(AnimationData* self, const std::string& name) {
    // Looked up by bone name and handed out as a copied array.
    return numbersValue(self->getBoneCachedFrameIndices(name));
}
se::Value AnimationData_getSlotCachedFrameIndices(AnimationData* self, const std::string& name) {
    // Looked up by slot name and copied out the same way.
    return numbersValue(self->getSlotCachedFrameIndices(name));
}
void AnimationData_setParent(AnimationData* self, ArmatureData* value) {
    // Same rules as ArmatureData_setParent, with the armature data's animations as the list that
    // must hold this one.
    if (value && !holds(value->animations, self)) {
        refuse("js_dragonbones_AnimationData_setParent", "the animation belongs to another armature");
        return;
    }
    if (!value && self->parent && holds(self->parent->animations, self)) {
        refuse("js_dragonbones_AnimationData_setParent", "the animation belongs to its armature");
        return;
    }
    self->setParent(value);
}
// The cast picks the overload that takes a constraint data and a timeline, since a pointer to an
// overloaded member needs its type stated.
JSB_BIND_METHOD(js_dragonbones_AnimationData_addConstraintTimeline,
                    static_cast<void (AnimationData::*)(const ConstraintData*, TimelineData*)>(
                        &AnimationData::addConstraintTimeline))
JSB_BIND_METHOD(js_dragonbones_AnimationData_getActionTimeline, &AnimationData::getActionTimeline)
JSB_BIND_METHOD(js_dragonbones_AnimationData_getBoneCachedFrameIndices, &AnimationData_getBoneCachedFrameIndices)
JSB_BIND_METHOD(js_dragonbones_AnimationData_getParent, &AnimationData::getParent)
JSB_BIND_METHOD(js_dragonbones_AnimationData_getSlotCachedFrameIndices, &AnimationData_getSlotCachedFrameIndices)
JSB_BIND_METHOD(js_dragonbones_AnimationData_getZOrderTimeline, &AnimationData::getZOrderTimeline)
JSB_BIND_METHOD(js_dragonbones_AnimationData_setActionTimeline, &AnimationData::setActionTimeline)
JSB_BIND_METHOD(js_dragonbones_AnimationData_setParent, &AnimationData_setParent)
JSB_BIND_METHOD(js_dragonbones_AnimationData_setZOrderTimeline, &AnimationData::setZOrderTimeline)
// The length in frames and seconds size the animation's frame tables: scripts read them only.
DB_FIELD_READ(AnimationData, frameCount)
// A count of loops as the readers take it (0: for ever); a state counts them in an int.
void AnimationData_set_playTimes(AnimationData* self, DBNumber value) {
    // Bounds 0 and INT_MAX keep the count within the int a state uses; e.g. 3 is stored as 3,
    // while -1 falls below the bound and leaves the old count.
    if (jsb_dragonbones_whole_number("js_dragonbones_AnimationData_set_playTimes", "the play count", value.value, 0,
                                     INT_MAX))
        self->playTimes = static_cast<unsigned>(value.value);
}
// Read through DB_FIELD_READ and written only through the checked setter; duration below is read
// only.
DB_FIELD_READ(AnimationData, playTimes)
JSB_BIND_SETTER(js_dragonbones_AnimationData_set_playTimes, &AnimationData_set_playTimes)
DB_FIELD_READ(AnimationData, duration)
DB_FIELD(AnimationData, fadeInTime)
DB_FIELD(AnimationData, name)

// ---------------------------------------------------------------------------------------
// Armature

// Bones, slots and constraints belong to the armature they were made for.
void Armature_addBone(Armature* self, jsb_binding::NonNull<Bone> bone) {
    // The bone must already record this armature as its own; one made for another armature is
    // refused before it is added.
    if (bone->getArmature() != self) {
        refuse("js_dragonbones_Armature__addBone", "the bone belongs to another armature");
        return;
    }
    self->_addBone(bone);
}
void Armature_addSlot(Armature* self, jsb_binding::NonNull<Slot> slot) {
    // The same test for slots, through the slot's getArmature.
    if (slot->getArmature() != self) {
        refuse("js_dragonbones_Armature__addSlot", "the slot belongs to another armature");
        return;
    }
    self->_addSlot(slot);
}
void Armature_addConstraint(Armature* self, jsb_binding::NonNull<Constraint> constraint) {
    // The constraint's _armature field is compared directly, as slots and bones compare
    // getArmature.
    if (constraint->_armature != self) {
        refuse("js_dragonbones_Armature__addConstraint", "the constraint belongs to another armature");
        return;
    }
    self->_addConstraint(constraint);
}
// A buffered action goes back to its pool once it ran: only an event nothing else holds may be given.
// Every event scripts reach is the runtime's (queued, being delivered, a cached display's own), which
// would keep using it after the pool reused or deleted it.
void Armature_bufferAction(Armature* self, EventObject* action, bool append) {
    // Any owner name refuses the call. The message string is a temporary that lives until refuse
    // returns, so its c_str stays valid inside refuse.
    if (const char* owner = jsb_dragonbones_owner_of(action)) {
        refuse("js_dragonbones_Armature__bufferAction", (std::string("the event belongs to ") + owner).c_str());
        return;
    }
    // Only an event with no owner gets this far.
    self->_bufferAction(action, append);
}
// getAnimatable returns the armature itself.
Armature* Armature_getAnimatable(Armature* self) { return self; }
EngineArmatureDisplay* Armature_getProxy(Armature* self) {
    // dynamic_cast gives null when the proxy is not an EngineArmatureDisplay, so scripts get null
    // rather than a wrongly typed object; getEventDispatcher is bound to this same function.
    return dynamic_cast<EngineArmatureDisplay*>(self->getProxy());
}
Slot* Armature_intersectsSegment(Armature* self, float xA, float yA, float xB, float yB) {
    // Exposes only the four-coordinate form and returns the slot it yields.
    return self->intersectsSegment(xA, yA, xB, yB);
}
// A rate the runtime can cache at (0: no cache); it may still refuse caches that would be too large.
void Armature_setCacheFrameRate(Armature* self, DBNumber value) {
    // Bounds 0 and DataParser::MAX_FRAME_RATE; a rejected value leaves the cache rate as it was.
    if (jsb_dragonbones_whole_number("js_dragonbones_Armature_setCacheFrameRate", "the cache frame rate", value.value, 0,
                                     DataParser::MAX_FRAME_RATE))
        self->setCacheFrameRate(static_cast<unsigned>(value.value));
}
// invalidUpdate takes no argument, a bone name, or every argument of the runtime method, as its
// overloads below.
void Armature_invalidUpdate0(Armature* self) { self->invalidUpdate(); }
void Armature_invalidUpdate1(Armature* self, const std::string& bone) { self->invalidUpdate(bone); }
JSB_BIND_METHOD(js_dragonbones_Armature__addBone, &Armature_addBone)
JSB_BIND_METHOD(js_dragonbones_Armature__addConstraint, &Armature_addConstraint)
JSB_BIND_METHOD(js_dragonbones_Armature__addSlot, &Armature_addSlot)
JSB_BIND_METHOD(js_dragonbones_Armature__bufferAction, &Armature_bufferAction)
JSB_BIND_RUNTIME_STEP(js_dragonbones_Armature_advanceTime, &Armature::advanceTime,
                      "W/dragonbones: Armature::advanceTime")
JSB_BIND_METHOD(js_dragonbones_Armature_containsPoint, &Armature::containsPoint)
JSB_BIND_METHOD(js_dragonbones_Armature_dispose, &Armature::dispose)
JSB_BIND_METHOD(js_dragonbones_Armature_getAnimatable, &Armature_getAnimatable)
JSB_BIND_METHOD(js_dragonbones_Armature_getAnimation, &Armature::getAnimation)
JSB_BIND_METHOD(js_dragonbones_Armature_getArmatureData, &Armature::getArmatureData)
JSB_BIND_METHOD(js_dragonbones_Armature_getBone, &Armature::getBone)
JSB_BIND_METHOD(js_dragonbones_Armature_getCacheFrameRate, &Armature::getCacheFrameRate)
JSB_BIND_METHOD(js_dragonbones_Armature_getClock, &Armature::getClock)
JSB_BIND_METHOD(js_dragonbones_Armature_getEventDispatcher, &Armature_getProxy)
JSB_BIND_METHOD(js_dragonbones_Armature_getFlipX, &Armature::getFlipX)
JSB_BIND_METHOD(js_dragonbones_Armature_getFlipY, &Armature::getFlipY)
JSB_BIND_METHOD(js_dragonbones_Armature_getName, &Armature::getName)
JSB_BIND_METHOD(js_dragonbones_Armature_getParent, &Armature::getParent)
JSB_BIND_METHOD(js_dragonbones_Armature_getProxy, &Armature_getProxy)
JSB_BIND_METHOD(js_dragonbones_Armature_getSlot, &Armature::getSlot)
JSB_BIND_METHOD(js_dragonbones_Armature_intersectsSegment, &Armature_intersectsSegment)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_Armature_invalidUpdate, &Armature_invalidUpdate0, &Armature_invalidUpdate1,
                         &Armature::invalidUpdate)
JSB_BIND_METHOD(js_dragonbones_Armature_render, &Armature::render)
JSB_BIND_METHOD(js_dragonbones_Armature_setCacheFrameRate, &Armature_setCacheFrameRate)
JSB_BIND_METHOD(js_dragonbones_Armature_setClock, &Armature::setClock)
JSB_BIND_METHOD(js_dragonbones_Armature_setFlipX, &Armature::setFlipX)
JSB_BIND_METHOD(js_dragonbones_Armature_setFlipY, &Armature::setFlipY)

// ---------------------------------------------------------------------------------------
// TransformObject, Bone

se::Value TransformObject_getGlobal(TransformObject* self) {
    // The global transform is embedded in this object, so the object itself is passed as owner;
    // the matrix and offset below do the same.
    se::Value out;
    DBEmbedded_to_seval(self, self->getGlobal(), &out);
    return out;
}
se::Value TransformObject_getGlobalTransformMatrix(TransformObject* self) {
    se::Value out;
    DBEmbedded_to_seval(self, self->getGlobalTransformMatrix(), &out);
    return out;
}
se::Value TransformObject_getOffset(TransformObject* self) {
    se::Value out;
    DBEmbedded_to_seval(self, self->getOffset(), &out);
    return out;
}
// A bone's origin is its data's setup transform, which lives as long as the data.
se::Value TransformObject_getOrigin(TransformObject* self) {
    // Other transform objects, and a bone whose origin is not its data's transform, keep
    // themselves as owner.
    const BaseObject* owner = self;
    auto* bone = dynamic_cast<Bone*>(self);
    // The owner switches to the bone data only when the bone has data and its origin is the
    // address of that data's transform field.
    if (bone && bone->getBoneData() && self->getOrigin() == &bone->getBoneData()->transform) owner = bone->getBoneData();
    se::Value out;
    DBEmbedded_to_seval(owner, self->getOrigin(), &out);
    return out;
}
JSB_BIND_METHOD(js_dragonbones_TransformObject_getArmature, &TransformObject::getArmature)
JSB_BIND_METHOD(js_dragonbones_TransformObject_getGlobal, &TransformObject_getGlobal)
JSB_BIND_METHOD(js_dragonbones_TransformObject_getGlobalTransformMatrix, &TransformObject_getGlobalTransformMatrix)
JSB_BIND_METHOD(js_dragonbones_TransformObject_getOffset, &TransformObject_getOffset)
JSB_BIND_METHOD(js_dragonbones_TransformObject_getOrigin, &TransformObject_getOrigin)
JSB_BIND_METHOD(js_dragonbones_TransformObject_updateGlobalTransform, &TransformObject::updateGlobalTransform)

JSB_BIND_METHOD(js_dragonbones_Bone_contains, &Bone::contains)
JSB_BIND_METHOD(js_dragonbones_Bone_getBoneData, &Bone::getBoneData)
JSB_BIND_METHOD(js_dragonbones_Bone_getName, &Bone::getName)
JSB_BIND_METHOD(js_dragonbones_Bone_getOffsetMode, &Bone::getOffsetMode)
JSB_BIND_METHOD(js_dragonbones_Bone_getParent, &Bone::getParent)
JSB_BIND_METHOD(js_dragonbones_Bone_getVisible, &Bone::getVisible)
JSB_BIND_METHOD(js_dragonbones_Bone_init, &Bone::init)
JSB_BIND_METHOD(js_dragonbones_Bone_invalidUpdate, &Bone::invalidUpdate)
JSB_BIND_METHOD(js_dragonbones_Bone_setOffsetMode, &Bone::setOffsetMode)
JSB_BIND_METHOD(js_dragonbones_Bone_setVisible, &Bone::setVisible)
JSB_BIND_METHOD(js_dragonbones_Bone_update, &Bone::update)
JSB_BIND_METHOD(js_dragonbones_Bone_updateByConstraint, &Bone::updateByConstraint)

// ---------------------------------------------------------------------------------------
// Slot

// A child armature may not show itself or an armature that shows it, and is shown by one slot.
void Slot_setChildArmature(Slot* self, Armature* value) {
    // jsb_dragonbones_can_show decides; a refused armature leaves the slot's child armature as it
    // was.
    if (!jsb_dragonbones_can_show(self, value)) {
        refuse("js_dragonbones_Slot_setChildArmature", "the armature cannot be shown by this slot");
        return;
    }
    self->setChildArmature(value);
}
// Exposes the four-coordinate form and its int result.
int Slot_intersectsSegment(Slot* self, float xA, float yA, float xB, float yB) {
    return self->intersectsSegment(xA, yA, xB, yB);
}
// The one-argument form keeps the runtime's default display index.
void Slot_replaceDisplayData1(Slot* self, DisplayData* value) { self->replaceDisplayData(value); }
// An index of the slot's displays or one past the last (-1: the shown one).
void Slot_replaceDisplayData2(Slot* self, DisplayData* value, DBNumber displayIndex) {
    // Bounds -1 and the slot's display count. Example: with 3 displays, -1 and 0 to 3 are taken
    // and 4 is refused; only a taken value is cast to int and passed.
    if (jsb_dragonbones_whole_number("js_dragonbones_Slot_replaceDisplayData", "the display index", displayIndex.value,
                                     -1, static_cast<double>(self->getDisplayCount())))
        self->replaceDisplayData(value, static_cast<int>(displayIndex.value));
}
// The underscore methods are bound as the runtime has them, with no checks.
JSB_BIND_METHOD(js_dragonbones_Slot__setZorder, &Slot::_setZorder)
JSB_BIND_METHOD(js_dragonbones_Slot__updateColor, &Slot::_updateColor)
JSB_BIND_METHOD(js_dragonbones_Slot_containsPoint, &Slot::containsPoint)
JSB_BIND_METHOD(js_dragonbones_Slot_getBoundingBoxData, &Slot::getBoundingBoxData)
JSB_BIND_METHOD(js_dragonbones_Slot_getChildArmature, &Slot::getChildArmature)
JSB_BIND_METHOD(js_dragonbones_Slot_getName, &Slot::getName)
JSB_BIND_METHOD(js_dragonbones_Slot_getParent, &Slot::getParent)
JSB_BIND_METHOD(js_dragonbones_Slot_getSlotData, &Slot::getSlotData)
JSB_BIND_METHOD(js_dragonbones_Slot_getVisible, &Slot::getVisible)
JSB_BIND_METHOD(js_dragonbones_Slot_intersectsSegment, &Slot_intersectsSegment)
JSB_BIND_METHOD(js_dragonbones_Slot_invalidUpdate, &Slot::invalidUpdate)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_Slot_replaceDisplayData, &Slot_replaceDisplayData1, &Slot_replaceDisplayData2)
JSB_BIND_METHOD(js_dragonbones_Slot_setChildArmature, &Slot_setChildArmature)
JSB_BIND_METHOD(js_dragonbones_Slot_setRawDisplayDatas, &Slot::setRawDisplayDatas)
JSB_BIND_METHOD(js_dragonbones_Slot_setVisible, &Slot::setVisible)
JSB_BIND_METHOD(js_dragonbones_Slot_update, &Slot::update)
JSB_BIND_METHOD(js_dragonbones_Slot_updateTransformAndMatrix, &Slot::updateTransformAndMatrix)
DB_FIELD(Slot, displayController)
DB_FIELD(Slot, _zOrder)

// ---------------------------------------------------------------------------------------
// WorldClock

JSB_BIND_RUNTIME_STEP(js_dragonbones_WorldClock_advanceTime, &WorldClock::advanceTime,
                      "W/dragonbones: WorldClock::advanceTime")
JSB_BIND_METHOD(js_dragonbones_WorldClock_clear, &WorldClock::clear)
bool WorldClock_contains(WorldClock* self, Armature* armature) { return self->contains(armature); }
// The wrapper fixes the argument type to Armature.
JSB_BIND_METHOD(js_dragonbones_WorldClock_contains, &WorldClock_contains)
JSB_BIND_METHOD(js_dragonbones_WorldClock_getClock, &WorldClock::getClock)
JSB_BIND_METHOD(js_dragonbones_WorldClock_render, &WorldClock::render)
JSB_BIND_METHOD(js_dragonbones_WorldClock_setClock, &WorldClock::setClock)
JSB_BIND_STATIC(js_dragonbones_WorldClock_getStaticClock, &WorldClock::getStaticClock)

// ---------------------------------------------------------------------------------------
// Animation, AnimationState

AnimationState* Animation_fadeIn1(Animation* self, const std::string& name) { return self->fadeIn(name); }
// Each fadeIn form adds one trailing argument to the previous one; arguments not given take the
// runtime method's defaults, and the full method is the last overload.
AnimationState* Animation_fadeIn2(Animation* self, const std::string& name, float fadeInTime) {
    return self->fadeIn(name, fadeInTime);
}
AnimationState* Animation_fadeIn3(Animation* self, const std::string& name, float fadeInTime, int playTimes) {
    return self->fadeIn(name, fadeInTime, playTimes);
}
AnimationState* Animation_fadeIn4(Animation* self, const std::string& name, float fadeInTime, int playTimes,
                                  int layer) {
    return self->fadeIn(name, fadeInTime, playTimes, layer);
}
AnimationState* Animation_fadeIn5(Animation* self, const std::string& name, float fadeInTime, int playTimes,
                                  int layer, const std::string& group) {
    return self->fadeIn(name, fadeInTime, playTimes, layer, group);
}
// The animation's configuration reaches scripts as a copy.
se::Value Animation_getAnimationConfig(Animation* self) {
    se::Value out;
    DBAnimationConfig_to_seval(self->getAnimationConfig(), &out);
    return out;
}
// Plays from the animation's own configuration, filled from the record.
AnimationState* Animation_playConfig(Animation* self, const ScriptAnimationConfig& record) {
    // The animation's own configuration is filled from the record and then played. With no
    // configuration nothing plays and scripts get null.
    AnimationConfig* config = self->getAnimationConfig();
    if (!config) return nullptr;
    record.applyTo(config);
    return self->playConfig(config);
}
// play takes no argument or a name; the full runtime method is the last overload.
AnimationState* Animation_play0(Animation* self) { return self->play(); }
AnimationState* Animation_play1(Animation* self, const std::string& name) { return self->play(name); }
// stop with no argument; the runtime method takes the rest.
void Animation_stop0(Animation* self) { self->stop(); }
// gotoAndPlay and gotoAndStop with their defaults.
#define DB_GOTO_PLAY(By, Type)                                                                                \
    AnimationState* Animation_gotoAndPlay##By##1(Animation* self, const std::string& name) {                \
        return self->gotoAndPlay##By(name);                                                                   \
    }                                                                                                         \
    AnimationState* Animation_gotoAndPlay##By##2(Animation* self, const std::string& name, Type at) {       \
        return self->gotoAndPlay##By(name, at);                                                               \
    }                                                                                                         \
    AnimationState* Animation_gotoAndStop##By##1(Animation* self, const std::string& name) {                \
        return self->gotoAndStop##By(name);                                                                   \
    }                                                                                                         \
    JSB_BIND_METHOD_OVERLOADS(js_dragonbones_Animation_gotoAndPlay##By, &Animation_gotoAndPlay##By##1,        \
                             &Animation_gotoAndPlay##By##2, &Animation::gotoAndPlay##By)                      \
    JSB_BIND_METHOD_OVERLOADS(js_dragonbones_Animation_gotoAndStop##By, &Animation_gotoAndStop##By##1,        \
                             &Animation::gotoAndStop##By)
// Three expansions: by frame with an unsigned position, by progress and by time with a float.
DB_GOTO_PLAY(ByFrame, unsigned)
DB_GOTO_PLAY(ByProgress, float)
DB_GOTO_PLAY(ByTime, float)
#undef DB_GOTO_PLAY
JSB_BIND_RUNTIME_STEP(js_dragonbones_Animation_advanceTime, &Animation::advanceTime,
                      "W/dragonbones: Animation::advanceTime")
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_Animation_fadeIn, &Animation_fadeIn1, &Animation_fadeIn2, &Animation_fadeIn3,
                         &Animation_fadeIn4, &Animation_fadeIn5, &Animation::fadeIn)
JSB_BIND_METHOD(js_dragonbones_Animation_getAnimationConfig, &Animation_getAnimationConfig)
JSB_BIND_METHOD(js_dragonbones_Animation_getAnimationNames, &Animation::getAnimationNames)
JSB_BIND_METHOD(js_dragonbones_Animation_getLastAnimationName, &Animation::getLastAnimationName)
JSB_BIND_METHOD(js_dragonbones_Animation_getLastAnimationState, &Animation::getLastAnimationState)
JSB_BIND_METHOD(js_dragonbones_Animation_getState, &Animation::getState)
JSB_BIND_METHOD(js_dragonbones_Animation_hasAnimation, &Animation::hasAnimation)
JSB_BIND_METHOD(js_dragonbones_Animation_init, &Animation::init)
JSB_BIND_METHOD(js_dragonbones_Animation_isCompleted, &Animation::isCompleted)
JSB_BIND_METHOD(js_dragonbones_Animation_isPlaying, &Animation::isPlaying)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_Animation_play, &Animation_play0, &Animation_play1, &Animation::play)
JSB_BIND_METHOD(js_dragonbones_Animation_playConfig, &Animation_playConfig)
JSB_BIND_METHOD(js_dragonbones_Animation_reset, &Animation::reset)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_Animation_stop, &Animation_stop0, &Animation::stop)
DB_FIELD(Animation, timeScale)

void AnimationState_addBoneMask1(AnimationState* self, const std::string& bone) { self->addBoneMask(bone); }
// One-argument forms of addBoneMask and removeBoneMask; the runtime methods take the rest.
void AnimationState_removeBoneMask1(AnimationState* self, const std::string& bone) { self->removeBoneMask(bone); }
// fadeOut with only a time; the runtime method is the other overload.
void AnimationState_fadeOut1(AnimationState* self, float fadeOutTime) { self->fadeOut(fadeOutTime); }
// A state takes its settings from a configuration only once, when it is first set up.
void AnimationState_init(AnimationState* self, Armature* armature, AnimationData* data,
                         const ScriptAnimationConfig& record) {
    // A pooled configuration is filled, used once by init and given back right away, since the
    // state reads it only during init. If the pool yields none, the state is left as it was.
    AnimationConfig* config = BaseObject::takeFromPool<AnimationConfig>();
    if (!config) return;
    record.applyTo(config);
    self->init(armature, data, config);
    config->returnToPool();
}
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_AnimationState_addBoneMask, &AnimationState_addBoneMask1,
                         &AnimationState::addBoneMask)
JSB_BIND_RUNTIME_STEP(js_dragonbones_AnimationState_advanceTime, &AnimationState::advanceTime,
                      "W/dragonbones: AnimationState::advanceTime")
JSB_BIND_METHOD(js_dragonbones_AnimationState_containsBoneMask, &AnimationState::containsBoneMask)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_AnimationState_fadeOut, &AnimationState_fadeOut1, &AnimationState::fadeOut)
JSB_BIND_METHOD(js_dragonbones_AnimationState_getAnimationData, &AnimationState::getAnimationData)
JSB_BIND_METHOD(js_dragonbones_AnimationState_getCurrentPlayTimes, &AnimationState::getCurrentPlayTimes)
JSB_BIND_METHOD(js_dragonbones_AnimationState_getCurrentTime, &AnimationState::getCurrentTime)
JSB_BIND_METHOD(js_dragonbones_AnimationState_getName, &AnimationState::getName)
JSB_BIND_METHOD(js_dragonbones_AnimationState_getTotalTime, &AnimationState::getTotalTime)
JSB_BIND_METHOD(js_dragonbones_AnimationState_init, &AnimationState_init)
JSB_BIND_METHOD(js_dragonbones_AnimationState_isCompleted, &AnimationState::isCompleted)
JSB_BIND_METHOD(js_dragonbones_AnimationState_isFadeComplete, &AnimationState::isFadeComplete)
JSB_BIND_METHOD(js_dragonbones_AnimationState_isFadeIn, &AnimationState::isFadeIn)
JSB_BIND_METHOD(js_dragonbones_AnimationState_isFadeOut, &AnimationState::isFadeOut)
JSB_BIND_METHOD(js_dragonbones_AnimationState_isPlaying, &AnimationState::isPlaying)
JSB_BIND_METHOD(js_dragonbones_AnimationState_play, &AnimationState::play)
JSB_BIND_METHOD(js_dragonbones_AnimationState_removeAllBoneMask, &AnimationState::removeAllBoneMask)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_AnimationState_removeBoneMask, &AnimationState_removeBoneMask1,
                         &AnimationState::removeBoneMask)
JSB_BIND_METHOD(js_dragonbones_AnimationState_setCurrentTime, &AnimationState::setCurrentTime)
JSB_BIND_METHOD(js_dragonbones_AnimationState_stop, &AnimationState::stop)
DB_FIELD(AnimationState, additiveBlending)
DB_FIELD(AnimationState, displayControl)
DB_FIELD(AnimationState, playTimes)
DB_FIELD(AnimationState, timeScale)
DB_FIELD(AnimationState, weight)
DB_FIELD(AnimationState, autoFadeOutTime)
DB_FIELD(AnimationState, fadeTotalTime)
DB_FIELD(AnimationState, name)

// ---------------------------------------------------------------------------------------
// EventObject

se::Value EventObject_getData(EventObject* self) { return userDataValue(self->getData()); }
// These getters return the runtime objects an event names; getData copies its user data.
JSB_BIND_METHOD(js_dragonbones_EventObject_getAnimationState, &EventObject::getAnimationState)
JSB_BIND_METHOD(js_dragonbones_EventObject_getArmature, &EventObject::getArmature)
JSB_BIND_METHOD(js_dragonbones_EventObject_getBone, &EventObject::getBone)
JSB_BIND_METHOD(js_dragonbones_EventObject_getData, &EventObject_getData)
JSB_BIND_METHOD(js_dragonbones_EventObject_getSlot, &EventObject::getSlot)
JSB_BIND_STATIC(js_dragonbones_EventObject_actionDataToInstance, &EventObject::actionDataToInstance)
DB_FIELD(EventObject, type)
DB_FIELD(EventObject, name)
// What an event names is the runtime's to set: an object given by scripts could go while the event
// (a cached display's lives as long as the display) still names it. Only null is taken.
#define DB_EVENT_REFERENCE(field, Type)                                                                   \
    DB_FIELD_READ(EventObject, field)                                                                     \
    void EventObject_set_##field(EventObject* self, Type* value) {                                        \
        if (value && value != self->field) {                                                              \
            refuse("js_dragonbones_EventObject_set_" #field, "what an event names is set by the runtime"); \
            return;                                                                                       \
        }                                                                                                 \
        self->field = value;                                                                              \
    }                                                                                                     \
    JSB_BIND_SETTER(js_dragonbones_EventObject_set_##field, &EventObject_set_##field)
DB_EVENT_REFERENCE(armature, Armature)
DB_EVENT_REFERENCE(bone, Bone)
DB_EVENT_REFERENCE(slot, Slot)
DB_EVENT_REFERENCE(animationState, AnimationState)
#undef DB_EVENT_REFERENCE

// ---------------------------------------------------------------------------------------
// BaseFactory

bool BaseFactory_addDragonBonesData1(BaseFactory* self, DragonBonesData* data) { return self->addDragonBonesData(data); }
// The one-argument forms of the factory methods, each leaving later arguments to the runtime's
// defaults.
void BaseFactory_addTextureAtlasData1(BaseFactory* self, TextureAtlasData* data) { self->addTextureAtlasData(data); }
// buildArmature with one, two or three names; the full method is the fourth overload.
Armature* BaseFactory_buildArmature1(BaseFactory* self, const std::string& armature) {
    return self->buildArmature(armature);
}
Armature* BaseFactory_buildArmature2(BaseFactory* self, const std::string& armature, const std::string& data) {
    return self->buildArmature(armature, data);
}
Armature* BaseFactory_buildArmature3(BaseFactory* self, const std::string& armature, const std::string& data,
                                     const std::string& skin) {
    return self->buildArmature(armature, data, skin);
}
// changeSkin with an armature and a skin; the full method takes the rest.
bool BaseFactory_changeSkin2(BaseFactory* self, Armature* armature, SkinData* skin) {
    return self->changeSkin(armature, skin);
}
void BaseFactory_clear0(BaseFactory* self) { self->clear(); }
// getArmatureData with only a name.
ArmatureData* BaseFactory_getArmatureData1(BaseFactory* self, const std::string& name) {
    return self->getArmatureData(name);
}
// The script string is passed as text through c_str, valid for the call; name and scale are
// optional in the overloads below.
DragonBonesData* BaseFactory_parseDragonBonesData1(BaseFactory* self, const std::string& raw) {
    return self->parseDragonBonesData(raw.c_str());
}
DragonBonesData* BaseFactory_parseDragonBonesData2(BaseFactory* self, const std::string& raw, const std::string& name) {
    return self->parseDragonBonesData(raw.c_str(), name);
}
DragonBonesData* BaseFactory_parseDragonBonesData3(BaseFactory* self, const std::string& raw, const std::string& name,
                                                   float scale) {
    return self->parseDragonBonesData(raw.c_str(), name, scale);
}
// removeDragonBonesData and removeTextureAtlasData by name only; the full methods are their other
// overloads.
void BaseFactory_removeDragonBonesData1(BaseFactory* self, const std::string& name) {
    self->removeDragonBonesData(name);
}
void BaseFactory_removeTextureAtlasData1(BaseFactory* self, const std::string& name) {
    self->removeTextureAtlasData(name);
}
// replaceAnimation and replaceDisplay with the least arguments; replaceDisplay has its index form
// below.
bool BaseFactory_replaceAnimation2(BaseFactory* self, Armature* armature, ArmatureData* data) {
    return self->replaceAnimation(armature, data);
}
void BaseFactory_replaceDisplay2(BaseFactory* self, Slot* slot, DisplayData* display) {
    self->replaceDisplay(slot, display);
}
// The index as Slot_replaceDisplayData2 takes it.
void BaseFactory_replaceDisplay3(BaseFactory* self, Slot* slot, DisplayData* display, DBNumber displayIndex) {
    // With a null slot nothing happens. The index takes the same bounds as in
    // Slot_replaceDisplayData2, from this slot's display count.
    if (slot && jsb_dragonbones_whole_number("js_dragonbones_BaseFactory_replaceDisplay", "the display index",
                                             displayIndex.value, -1, static_cast<double>(slot->getDisplayCount())))
        self->replaceDisplay(slot, display, static_cast<int>(displayIndex.value));
}
// replaceSkin with or without isOverride; the full method is the last overload.
bool BaseFactory_replaceSkin2(BaseFactory* self, Armature* armature, SkinData* skin) {
    return self->replaceSkin(armature, skin);
}
bool BaseFactory_replaceSkin3(BaseFactory* self, Armature* armature, SkinData* skin, bool isOverride) {
    return self->replaceSkin(armature, skin, isOverride);
}
bool BaseFactory_replaceSlotDisplay5(BaseFactory* self, const std::string& data, const std::string& armature,
                                     const std::string& slotName, const std::string& display, Slot* slot) {
    return self->replaceSlotDisplay(data, armature, slotName, display, slot);
}
bool BaseFactory_replaceSlotDisplay6(BaseFactory* self, const std::string& data, const std::string& armature,
                                     const std::string& slotName, const std::string& display, Slot* slot,
                                     DBNumber displayIndex) {
    // A null slot or a rejected index returns false without calling the factory.
    if (!slot || !jsb_dragonbones_whole_number("js_dragonbones_BaseFactory_replaceSlotDisplay", "the display index",
                                               displayIndex.value, -1, static_cast<double>(slot->getDisplayCount())))
        return false;
    return self->replaceSlotDisplay(data, armature, slotName, display, slot, static_cast<int>(displayIndex.value));
}
// parseDragonBonesData, replaceDisplay and replaceSlotDisplay list only wrappers; the other sets
// end with the runtime method.
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_addDragonBonesData, &BaseFactory_addDragonBonesData1,
                         &BaseFactory::addDragonBonesData)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_addTextureAtlasData, &BaseFactory_addTextureAtlasData1,
                         &BaseFactory::addTextureAtlasData)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_buildArmature, &BaseFactory_buildArmature1,
                         &BaseFactory_buildArmature2, &BaseFactory_buildArmature3, &BaseFactory::buildArmature)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_changeSkin, &BaseFactory_changeSkin2, &BaseFactory::changeSkin)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_clear, &BaseFactory_clear0, &BaseFactory::clear)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_getArmatureData, &BaseFactory_getArmatureData1,
                         &BaseFactory::getArmatureData)
JSB_BIND_METHOD(js_dragonbones_BaseFactory_getClock, &BaseFactory::getClock)
JSB_BIND_METHOD(js_dragonbones_BaseFactory_getDragonBonesData, &BaseFactory::getDragonBonesData)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_parseDragonBonesData, &BaseFactory_parseDragonBonesData1,
                         &BaseFactory_parseDragonBonesData2, &BaseFactory_parseDragonBonesData3)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_removeDragonBonesData, &BaseFactory_removeDragonBonesData1,
                         &BaseFactory::removeDragonBonesData)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_removeTextureAtlasData, &BaseFactory_removeTextureAtlasData1,
                         &BaseFactory::removeTextureAtlasData)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_replaceAnimation, &BaseFactory_replaceAnimation2,
                         &BaseFactory::replaceAnimation)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_replaceDisplay, &BaseFactory_replaceDisplay2,
                         &BaseFactory_replaceDisplay3)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_replaceSkin, &BaseFactory_replaceSkin2, &BaseFactory_replaceSkin3,
                         &BaseFactory::replaceSkin)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_BaseFactory_replaceSlotDisplay, &BaseFactory_replaceSlotDisplay5,
                         &BaseFactory_replaceSlotDisplay6)

// ---------------------------------------------------------------------------------------
// EngineFactory

// Factories made by scripts belong to their script objects; the singleton does not.
static bool js_dragonbones_EngineFactory_finalize(se::State& s) {
    // Only factories recorded by the constructor are deleted. The singleton from getInstance never
    // enters the map, so finalizing its script object leaves it alive.
    void* native = s.nativeThisObject();
    auto it = se::ScriptOwnedNativePtrMap::find(native);
    if (it == se::ScriptOwnedNativePtrMap::end()) return true;
    // Erased before the delete so the map never holds a freed address.
    se::ScriptOwnedNativePtrMap::erase(it);
    delete static_cast<EngineFactory*>(native);
    return true;
}
SCRIPT_FINALIZER_WRAPPER(js_dragonbones_EngineFactory_finalize)

static bool js_dragonbones_EngineFactory_constructor(se::State& s) {
    // A failed allocation fails the constructor with a report and sets no private data.
    auto* factory = new (std::nothrow) EngineFactory();
    SCRIPT_REQUIRE(factory, false, "Out of memory creating a native object");
    s.thisObject()->setPrivateData(factory);
    // Recorded after setPrivateData so the finalizer can tell this factory from the singleton.
    se::ScriptOwnedNativePtrMap::emplace(factory);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_dragonbones_EngineFactory_constructor, SCRIPT_WRAPPER(js_dragonbones_EngineFactory_finalize))

// The singleton and the runtime's clock go (at the end of the runtime's step when asked for inside
// one); the module's destroy callback unbinds their script objects first.
void EngineFactory_destroyFactory() { EngineFactory::destroyFactory(); }
// A ".dbbin" path is a file, read from the app's folders only (anything else is JSON text).
DragonBonesData* EngineFactory_parseDragonBonesDataByPath3(EngineFactory* self, const std::string& path,
                                                           const std::string& name, float scale) {
    // Only paths containing .dbbin anywhere are checked against the read sandbox, and a refused
    // path returns null without parsing. Example: assets/hero.dbbin is checked; text given as JSON
    // skips the check.
    if (path.find(".dbbin") != std::string::npos &&
        !engine::FileSandbox::permits(engine::FileSandbox::Access::READ, path, "dragonBones.parseDragonBonesDataByPath"))
        return nullptr;
    return self->parseDragonBonesDataByPath(path, name, scale);
}
DragonBonesData* EngineFactory_parseDragonBonesDataByPath1(EngineFactory* self, const std::string& path) {
    // Defaults are an empty name and scale 1, and each form goes through the three-argument one,
    // so none skips the sandbox check.
    return EngineFactory_parseDragonBonesDataByPath3(self, path, "", 1.0f);
}
DragonBonesData* EngineFactory_parseDragonBonesDataByPath2(EngineFactory* self, const std::string& path,
                                                           const std::string& name) {
    return EngineFactory_parseDragonBonesDataByPath3(self, path, name, 1.0f);
}
// removeDragonBonesDataByUUID by uuid only.
void EngineFactory_removeDragonBonesDataByUUID1(EngineFactory* self, const std::string& uuid) {
    self->removeDragonBonesDataByUUID(uuid);
}
// buildArmatureDisplay with one, two or three names; the full method is the fourth overload.
EngineArmatureDisplay* EngineFactory_buildArmatureDisplay1(EngineFactory* self, const std::string& armature) {
    return self->buildArmatureDisplay(armature);
}
EngineArmatureDisplay* EngineFactory_buildArmatureDisplay2(EngineFactory* self, const std::string& armature,
                                                           const std::string& data) {
    return self->buildArmatureDisplay(armature, data);
}
EngineArmatureDisplay* EngineFactory_buildArmatureDisplay3(EngineFactory* self, const std::string& armature,
                                                           const std::string& data, const std::string& skin) {
    return self->buildArmatureDisplay(armature, data, skin);
}
// getInstance reaches getFactory, and the cast on getClock picks the static overload taking
// nothing.
JSB_BIND_STATIC(js_dragonbones_EngineFactory_getInstance, &EngineFactory::getFactory)
JSB_BIND_STATIC(js_dragonbones_EngineFactory_isInit, &EngineFactory::isInit)
JSB_BIND_STATIC(js_dragonbones_EngineFactory_destroyFactory, &EngineFactory_destroyFactory)
JSB_BIND_STATIC(js_dragonbones_EngineFactory_getClock, static_cast<WorldClock* (*)()>(&EngineFactory::getClock))
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_EngineFactory_parseDragonBonesDataByPath,
                         &EngineFactory_parseDragonBonesDataByPath1, &EngineFactory_parseDragonBonesDataByPath2,
                         &EngineFactory_parseDragonBonesDataByPath3)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_EngineFactory_removeDragonBonesDataByUUID,
                         &EngineFactory_removeDragonBonesDataByUUID1, &EngineFactory::removeDragonBonesDataByUUID)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_EngineFactory_buildArmatureDisplay, &EngineFactory_buildArmatureDisplay1,
                         &EngineFactory_buildArmatureDisplay2, &EngineFactory_buildArmatureDisplay3,
                         &EngineFactory::buildArmatureDisplay)
JSB_BIND_METHOD(js_dragonbones_EngineFactory_getSoundEventManager, &EngineFactory::getSoundEventManager)
JSB_BIND_METHOD(js_dragonbones_EngineFactory_getTextureAtlasDataByIndex, &EngineFactory::getTextureAtlasDataByIndex)
JSB_BIND_METHOD(js_dragonbones_EngineFactory_removeTextureAtlasDataByIndex,
                    &EngineFactory::removeTextureAtlasDataByIndex)
JSB_BIND_METHOD(js_dragonbones_EngineFactory_update, &jsb_binding::FrameStep<&EngineFactory::update>::call)
JSB_BIND_METHOD(js_dragonbones_EngineFactory_render, &jsb_binding::FrameStep<&EngineFactory::render>::call)
JSB_BIND_METHOD(js_dragonbones_EngineFactory_stopSchedule, &EngineFactory::stopSchedule)
JSB_BIND_METHOD(js_dragonbones_EngineFactory_getTimeScale, &EngineFactory::getTimeScale)
JSB_BIND_METHOD(js_dragonbones_EngineFactory_setTimeScale, &EngineFactory::setTimeScale)
JSB_BIND_METHOD(js_dragonbones_EngineFactory_add, &EngineFactory::add)
JSB_BIND_METHOD(js_dragonbones_EngineFactory_remove, &EngineFactory::remove)
JSB_BIND_METHOD(js_dragonbones_EngineFactory_getDragonBones, &EngineFactory::getDragonBones)

// ---------------------------------------------------------------------------------------
// ArmatureCacheMgr

// The script object of the instance goes with it.
void ArmatureCacheMgr_destroyInstance() {
    // Only an existing instance is unbound, and that happens before it is destroyed.
    if (ArmatureCacheMgr::hasInstance()) jsb_dragonbones_unbind(ArmatureCacheMgr::getInstance());
    ArmatureCacheMgr::destroyInstance();
}
// The cache itself has no script class: scripts get nothing back.
void ArmatureCacheMgr_buildArmatureCache(ArmatureCacheMgr* self, const std::string& armatureName,
                                         const std::string& armatureKey, const std::string& atlasUUID) {
    // The cache buildArmatureCache makes is dropped here.
    self->buildArmatureCache(armatureName, armatureKey, atlasUUID);
}
JSB_BIND_STATIC(js_dragonbones_ArmatureCacheMgr_getInstance, &ArmatureCacheMgr::getInstance)
JSB_BIND_STATIC(js_dragonbones_ArmatureCacheMgr_destroyInstance, &ArmatureCacheMgr_destroyInstance)
JSB_BIND_METHOD(js_dragonbones_ArmatureCacheMgr_buildArmatureCache, &ArmatureCacheMgr_buildArmatureCache)
JSB_BIND_METHOD(js_dragonbones_ArmatureCacheMgr_removeArmatureCache, &ArmatureCacheMgr::removeArmatureCache)

// ---------------------------------------------------------------------------------------
// EngineArmatureDisplay

// The script object's reference goes; so does the event callback, whose function lives only as long
// as this script object.
static bool js_dragonbones_EngineArmatureDisplay_finalize(se::State& s) {
    // The callback is cleared before the release, while this finalizer still holds its reference
    // to the display.
    if (auto* display = static_cast<EngineArmatureDisplay*>(s.nativeThisObject())) {
        display->setDBEventCallback(nullptr);
        display->release();
    }
    return true;
}
SCRIPT_FINALIZER_WRAPPER(js_dragonbones_EngineArmatureDisplay_finalize)
JSB_BIND_REF_CONSTRUCTOR(js_dragonbones_EngineArmatureDisplay_constructor, EngineArmatureDisplay,
                 SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_finalize))

// dbInit (armature) from scripts: only the armature this display is the proxy of. Any other (null
// included) would leave that armature pointing at a display that no longer knows it, or let this
// display dispose an armature another display owns.
void EngineArmatureDisplay_dbInit(EngineArmatureDisplay* self, Armature* armature) {
    // Example: display D with armature A whose proxy is D passes; A with proxy E, or null, is
    // refused.
    if (!armature || armature->getProxy() != self) {
        refuse("js_dragonbones_EngineArmatureDisplay_dbInit", "the armature is not shown by this display");
        return;
    }
    self->dbInit(armature);
}
// dispose with no argument or with disposeProxy.
void EngineArmatureDisplay_dispose0(EngineArmatureDisplay* self) { self->dispose(); }
void EngineArmatureDisplay_dispose1(EngineArmatureDisplay* self, bool disposeProxy) { self->dispose(disposeProxy); }
// Narrowed to the type name.
bool EngineArmatureDisplay_hasDBEventListener(EngineArmatureDisplay* self, const std::string& type) {
    return self->hasDBEventListener(type);
}

// addDBEventListener (type, function), removeDBEventListener (type, function): the type is listened
// to (forgotten); the function is kept alive with the display's script object (released again), but
// events reach scripts only through the event callback.
static bool js_dragonbones_EngineArmatureDisplay_addDBEventListener(se::State& s) {
    SCRIPT_NATIVE_THIS(EngineArmatureDisplay, s, nativeThis);
    // Exactly two arguments are required, and the type must convert to a string or the call fails.
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    std::string type;
    SCRIPT_REQUIRE_ARGS(seval_to_std_string(s.args()[0], &type));
    // The runtime listener is registered with no function; the script function stays alive only
    // through the native reference taken below.
    nativeThis->addDBEventListener(type, nullptr);
    // A non-object second argument, or no script this, registers the type only.
    if (s.args()[1].isObject() && s.thisObject()) s.thisObject()->registerNativeRef(s.args()[1].toObject());
    return true;
}
SCRIPT_METHOD_WRAPPER(js_dragonbones_EngineArmatureDisplay_addDBEventListener)

static bool js_dragonbones_EngineArmatureDisplay_removeDBEventListener(se::State& s) {
    SCRIPT_NATIVE_THIS(EngineArmatureDisplay, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    std::string type;
    SCRIPT_REQUIRE_ARGS(seval_to_std_string(s.args()[0], &type));
    nativeThis->removeDBEventListener(type, nullptr);
    // Mirror of add: the type is removed, then the function object's native reference is dropped.
    if (s.args()[1].isObject() && s.thisObject()) s.thisObject()->unregisterNativeRef(s.args()[1].toObject());
    return true;
}
SCRIPT_METHOD_WRAPPER(js_dragonbones_EngineArmatureDisplay_removeDBEventListener)

// An event callback calling fn with the script object of `owner` as this and the event object as its
// argument. The owner's script object keeps the function alive (a native reference); the callback
// itself roots neither.
EngineArmatureDisplay::DBEventCallback scriptEventCallback(const void* owner, se::Object* fnObj) {
    // The function is captured as a value and the owner as a raw pointer. The owner's script
    // object is looked up on each event, so the call runs with null this once none is mapped.
    se::Value fn(fnObj);
    return [owner, fn](EventObject* event) {
        se::ScriptEngine* engine = se::ScriptEngine::getInstance();
        // No script runs while the engine is invalid or cleaning up; the event is then dropped.
        if (!engine->isValid() || engine->isInCleanup()) return;
        // The handle scope holds the local handles made during delivery.
        se::EngineHandleScope scope;
        // An error thrown by the callback is reported as uncaught and goes no further.
        se::ScriptTryCatch tryCatch(engine->getIsolate());
        se::ValueArray args;
        // One argument, filled in place with the event's script value.
        args.emplace_back();
        rooted_native_ptr_to_seval(event, &args[0]);
        se::Object* self = nullptr;
        auto it = se::NativePtrToSeObjectMap::find(const_cast<void*>(owner));
        if (it != se::NativePtrToSeObjectMap::end()) self = it->second;
        // A false result reports the caught error, and delivery returns normally.
        if (!fn.toObject()->call(args, self)) tryCatch.reportCaught();
    };
}

// setDBEventCallback (function) of both displays: anything but a function turns the callback off.
template <typename Display>
bool setScriptEventCallback(se::State& s, Display* nativeThis) {
    const se::Value& fnVal = s.args()[0];
    // Anything but a function, undefined included, turns the callback off and returns true.
    if (!fnVal.isObject() || !fnVal.toObject()->isFunction()) {
        nativeThis->setDBEventCallback(nullptr);
        return true;
    }
    // The function's native reference is taken before the callback is set, so this script object
    // keeps the function alive while events can reach it.
    if (se::Object* thisObj = s.thisObject()) thisObj->registerNativeRef(fnVal.toObject());
    // The display itself is the owner whose script object becomes this.
    nativeThis->setDBEventCallback(scriptEventCallback(nativeThis, fnVal.toObject()));
    return true;
}

// Exactly one argument; both display classes share setScriptEventCallback.
static bool js_dragonbones_EngineArmatureDisplay_setDBEventCallback(se::State& s) {
    SCRIPT_NATIVE_THIS(EngineArmatureDisplay, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    return setScriptEventCallback(s, nativeThis);
}
SCRIPT_METHOD_WRAPPER(js_dragonbones_EngineArmatureDisplay_setDBEventCallback)

JSB_BIND_STATIC(js_dragonbones_EngineArmatureDisplay_create, &EngineArmatureDisplay::create)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_dbInit, &EngineArmatureDisplay_dbInit)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_dbClear, &EngineArmatureDisplay::dbClear)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_dbUpdate, &EngineArmatureDisplay::dbUpdate)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_dbRender, &EngineArmatureDisplay::dbRender)
JSB_BIND_METHOD_OVERLOADS(js_dragonbones_EngineArmatureDisplay_dispose, &EngineArmatureDisplay_dispose0,
                         &EngineArmatureDisplay_dispose1)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_armature, &EngineArmatureDisplay::getArmature)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_getAnimation, &EngineArmatureDisplay::getAnimation)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_hasDBEventListener, &EngineArmatureDisplay_hasDBEventListener)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_dispatchDBEvent, &EngineArmatureDisplay::dispatchDBEvent)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_getRootDisplay, &EngineArmatureDisplay::getRootDisplay)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_convertToRootSpace, &EngineArmatureDisplay::convertToRootSpace)
// The debug bone lines as the display's Float32 array, or null before the first render that wrote it.
static bool js_dragonbones_EngineArmatureDisplay_getDebugData(se::State& s) {
    SCRIPT_NATIVE_THIS(EngineArmatureDisplay, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 0);
    // Null when there is no debug buffer or the buffer has no array yet.
    engine::middleware::IOTypedArray* buffer = nativeThis->getDebugBuffer();
    se::Object* array = buffer ? buffer->getTypeArray() : nullptr;
    if (array) s.rval().setObject(array);
    else s.rval().setNull();
    return true;
}
SCRIPT_METHOD_WRAPPER(js_dragonbones_EngineArmatureDisplay_getDebugData)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_setDebugBonesEnabled,
                    &EngineArmatureDisplay::setDebugBonesEnabled)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_setColor, &EngineArmatureDisplay::setColor)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_setOpacityModifyRGB, &EngineArmatureDisplay::setOpacityModifyRGB)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_setBatchEnabled, &EngineArmatureDisplay::setBatchEnabled)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_setEffect, &EngineArmatureDisplay::setEffect)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_bindNodeProxy, &EngineArmatureDisplay::bindNodeProxy)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureDisplay_setAttachUtil, &EngineArmatureDisplay::setAttachUtil)

// ---------------------------------------------------------------------------------------
// EngineArmatureCacheDisplay

// The script object's reference goes, and the callback whose function lives with it.
static bool js_dragonbones_EngineArmatureCacheDisplay_finalize(se::State& s) {
    // Same order as for EngineArmatureDisplay: callback first, then release.
    if (auto* display = static_cast<EngineArmatureCacheDisplay*>(s.nativeThisObject())) {
        display->setDBEventCallback(nullptr);
        display->release();
    }
    return true;
}
SCRIPT_FINALIZER_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_finalize)

static bool js_dragonbones_EngineArmatureCacheDisplay_constructor(se::State& s) {
    // Exactly four arguments: armature name, armature key, atlas uuid and the share flag. A failed
    // conversion fails the constructor before any allocation.
    SCRIPT_REQUIRE_ARG_COUNT(s, 4);
    std::string armatureName, armatureKey, atlasUUID;
    bool isShare = false;
    SCRIPT_REQUIRE_ARGS(seval_to_std_string(s.args()[0], &armatureName) && seval_to_std_string(s.args()[1], &armatureKey) &&
                  seval_to_std_string(s.args()[2], &atlasUUID) && seval_to_boolean(s.args()[3], &isShare));
    // Not entered in ScriptOwnedNativePtrMap; the finalizer releases the display instead of
    // deleting it.
    auto* nativeThis = new (std::nothrow) EngineArmatureCacheDisplay(armatureName, armatureKey, atlasUUID, isShare);
    SCRIPT_REQUIRE(nativeThis, false, "Out of memory creating a native object");
    s.thisObject()->setPrivateData(nativeThis);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_constructor, SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_finalize))

static bool js_dragonbones_EngineArmatureCacheDisplay_setDBEventCallback(se::State& s) {
    // Same callback rules as EngineArmatureDisplay.
    SCRIPT_NATIVE_THIS(EngineArmatureCacheDisplay, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    return setScriptEventCallback(s, nativeThis);
}
SCRIPT_METHOD_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_setDBEventCallback)

#define DB_CACHE_METHOD(name) \
    JSB_BIND_METHOD(js_dragonbones_EngineArmatureCacheDisplay_##name, &EngineArmatureCacheDisplay::name)
DB_CACHE_METHOD(playAnimation)
DB_CACHE_METHOD(updateAnimationCache)
DB_CACHE_METHOD(updateAllAnimationCache)
DB_CACHE_METHOD(setTimeScale)
DB_CACHE_METHOD(getTimeScale)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureCacheDisplay_update,
                &jsb_binding::FrameStep<&EngineArmatureCacheDisplay::update>::call)
JSB_BIND_METHOD(js_dragonbones_EngineArmatureCacheDisplay_render,
                &jsb_binding::FrameStep<&EngineArmatureCacheDisplay::render>::call)
DB_CACHE_METHOD(beginSchedule)
DB_CACHE_METHOD(stopSchedule)
DB_CACHE_METHOD(onEnable)
DB_CACHE_METHOD(onDisable)
DB_CACHE_METHOD(dispose)
DB_CACHE_METHOD(addDBEventListener)
DB_CACHE_METHOD(removeDBEventListener)
DB_CACHE_METHOD(dispatchDBEvent)
DB_CACHE_METHOD(getAnimation)
DB_CACHE_METHOD(setColor)
DB_CACHE_METHOD(setOpacityModifyRGB)
DB_CACHE_METHOD(setBatchEnabled)
DB_CACHE_METHOD(bindNodeProxy)
DB_CACHE_METHOD(setEffect)
DB_CACHE_METHOD(setAttachUtil)
#undef DB_CACHE_METHOD
JSB_BIND_METHOD(js_dragonbones_EngineArmatureCacheDisplay_armature, &EngineArmatureCacheDisplay::getArmature)

// ---------------------------------------------------------------------------------------
// Attach utilities

JSB_BIND_REF_FINALIZER(js_dragonbones_AttachUtilBase_finalize, AttachUtilBase)
JSB_BIND_REF_CONSTRUCTOR(js_dragonbones_RealTimeAttachUtil_constructor, RealTimeAttachUtil,
                 SCRIPT_WRAPPER(js_dragonbones_AttachUtilBase_finalize))
JSB_BIND_REF_CONSTRUCTOR(js_dragonbones_CacheModeAttachUtil_constructor, CacheModeAttachUtil,
                 SCRIPT_WRAPPER(js_dragonbones_AttachUtilBase_finalize))
JSB_BIND_METHOD(js_dragonbones_AttachUtilBase_associateAttachedNode, &AttachUtilBase::associateAttachedNode)

// ---------------------------------------------------------------------------------------
// EngineSlot

JSB_BIND_METHOD(js_dragonbones_EngineSlot_updateWorldMatrix, &EngineSlot::updateWorldMatrix)
JSB_BIND_METHOD(js_dragonbones_EngineSlot_getTexture, &EngineSlot::getTexture)
JSB_BIND_METHOD(js_dragonbones_EngineTextureAtlasData_setRenderTexture, &EngineTextureAtlasData::setRenderTexture)
JSB_BIND_METHOD(js_dragonbones_EngineTextureAtlasData_getRenderTexture, &EngineTextureAtlasData::getRenderTexture)

// ---------------------------------------------------------------------------------------
// Registration

// A class of the namespace, made scriptable with the scripts' `extend`; the tables follow.
template <typename T>
jsb_binding::ClassRegistration<T> dbClass(const char* name, se::Object* ns, se::Object* parentProto = nullptr,
                                          v8::FunctionCallback ctor = nullptr) {
    // A null parentProto gives a class with no parent prototype; a null ctor leaves construction
    // to the registration.
    jsb_binding::ClassRegistration<T> registration(name, ns, parentProto, ctor);
    registration.extendable("dragonBones");
    return registration;
}

}  // namespace

// Returns false only when the dragonBones namespace cannot be got or made; once it exists, every
// class is installed and true is returned.
bool register_all_dragonbones(se::Object* global) {
    se::Value holder;
    se::Object* ns = jsb_get_or_create_namespace(global, "dragonBones", &holder);
    if (!ns) return false;

    // The tables are static so they outlive this call, whatever the registration keeps of them;
    // the same holds for every table below.
    static const se::FunctionEntry kSlot[] = {
        {"_setZorder", SCRIPT_WRAPPER(js_dragonbones_Slot__setZorder)},
        {"_updateColor", SCRIPT_WRAPPER(js_dragonbones_Slot__updateColor)},
        {"containsPoint", SCRIPT_WRAPPER(js_dragonbones_Slot_containsPoint)},
        {"getBoundingBoxData", SCRIPT_WRAPPER(js_dragonbones_Slot_getBoundingBoxData)},
        {"getChildArmature", SCRIPT_WRAPPER(js_dragonbones_Slot_getChildArmature)},
        {"getName", SCRIPT_WRAPPER(js_dragonbones_Slot_getName)},
        {"getParent", SCRIPT_WRAPPER(js_dragonbones_Slot_getParent)},
        {"getSlotData", SCRIPT_WRAPPER(js_dragonbones_Slot_getSlotData)},
        {"getVisible", SCRIPT_WRAPPER(js_dragonbones_Slot_getVisible)},
        {"intersectsSegment", SCRIPT_WRAPPER(js_dragonbones_Slot_intersectsSegment)},
        {"invalidUpdate", SCRIPT_WRAPPER(js_dragonbones_Slot_invalidUpdate)},
        {"replaceDisplayData", SCRIPT_WRAPPER(js_dragonbones_Slot_replaceDisplayData)},
        {"setChildArmature", SCRIPT_WRAPPER(js_dragonbones_Slot_setChildArmature)},
        {"setRawDisplayDatas", SCRIPT_WRAPPER(js_dragonbones_Slot_setRawDisplayDatas)},
        {"setVisible", SCRIPT_WRAPPER(js_dragonbones_Slot_setVisible)},
        {"update", SCRIPT_WRAPPER(js_dragonbones_Slot_update)},
        {"updateTransformAndMatrix", SCRIPT_WRAPPER(js_dragonbones_Slot_updateTransformAndMatrix)},
    };
    static const se::PropertyEntry kSlotProperties[] = {
        DB_PROPERTY(Slot, displayController),
        DB_PROPERTY(Slot, _zOrder),
    };
    // Slot has no parent prototype and is installed first; EngineSlot later takes its prototype.
    dbClass<Slot>("Slot", ns)
        .functions(kSlot)
        .properties(kSlotProperties)
        .install(&jsb_dragonBones_Slot_class, &jsb_dragonBones_Slot_proto);

    // Matrix has only properties: no functions and no constructor.
    static const se::PropertyEntry kMatrixProperties[] = {
        DB_PROPERTY(Matrix, a), DB_PROPERTY(Matrix, b),  DB_PROPERTY(Matrix, c),
        DB_PROPERTY(Matrix, d), DB_PROPERTY(Matrix, tx), DB_PROPERTY(Matrix, ty),
    };
    dbClass<Matrix>("Matrix", ns)
        .properties(kMatrixProperties)
        .install(&jsb_dragonBones_Matrix_class, &jsb_dragonBones_Matrix_proto);

    static const se::PropertyEntry kTransformProperties[] = {
        DB_PROPERTY(Transform, x),        DB_PROPERTY(Transform, y),      DB_PROPERTY(Transform, skew),
        DB_PROPERTY(Transform, rotation), DB_PROPERTY(Transform, scaleX), DB_PROPERTY(Transform, scaleY),
    };
    // normalizeRadian is a static of the class, not of its instances.
    static const se::FunctionEntry kTransformStatics[] = {
        {"normalizeRadian", SCRIPT_WRAPPER(js_dragonbones_Transform_normalizeRadian)},
    };
    dbClass<Transform>("Transform", ns)
        .properties(kTransformProperties)
        .statics(kTransformStatics)
        .install(&jsb_dragonBones_Transform_class, &jsb_dragonBones_Transform_proto);

    static const se::FunctionEntry kBaseObject[] = {
        {"returnToPool", SCRIPT_WRAPPER(js_dragonbones_BaseObject_returnToPool)},
    };
    static const se::FunctionEntry kBaseObjectStatics[] = {
        {"clearPool", SCRIPT_WRAPPER(js_dragonbones_BaseObject_clearPool)},
        {"setMaxCount", SCRIPT_WRAPPER(js_dragonbones_BaseObject_setMaxCount)},
    };
    // Installed before every class that is passed baseObject, since install is what fills the
    // prototype read next.
    dbClass<BaseObject>("BaseObject", ns)
        .functions(kBaseObject)
        .statics(kBaseObjectStatics)
        .install(&jsb_dragonBones_BaseObject_class, &jsb_dragonBones_BaseObject_proto);
    // The prototype that most data classes below derive from.
    se::Object* baseObject = jsb_dragonBones_BaseObject_proto;

    // Entries with several forms reach the overload sets built above; the goto entries come from
    // DB_GOTO_PLAY.
    static const se::FunctionEntry kAnimation[] = {
        {"advanceTime", SCRIPT_WRAPPER(js_dragonbones_Animation_advanceTime)},
        {"fadeIn", SCRIPT_WRAPPER(js_dragonbones_Animation_fadeIn)},
        {"getAnimationConfig", SCRIPT_WRAPPER(js_dragonbones_Animation_getAnimationConfig)},
        {"getAnimationNames", SCRIPT_WRAPPER(js_dragonbones_Animation_getAnimationNames)},
        {"getLastAnimationName", SCRIPT_WRAPPER(js_dragonbones_Animation_getLastAnimationName)},
        {"getLastAnimationState", SCRIPT_WRAPPER(js_dragonbones_Animation_getLastAnimationState)},
        {"getState", SCRIPT_WRAPPER(js_dragonbones_Animation_getState)},
        {"gotoAndPlayByFrame", SCRIPT_WRAPPER(js_dragonbones_Animation_gotoAndPlayByFrame)},
        {"gotoAndPlayByProgress", SCRIPT_WRAPPER(js_dragonbones_Animation_gotoAndPlayByProgress)},
        {"gotoAndPlayByTime", SCRIPT_WRAPPER(js_dragonbones_Animation_gotoAndPlayByTime)},
        {"gotoAndStopByFrame", SCRIPT_WRAPPER(js_dragonbones_Animation_gotoAndStopByFrame)},
        {"gotoAndStopByProgress", SCRIPT_WRAPPER(js_dragonbones_Animation_gotoAndStopByProgress)},
        {"gotoAndStopByTime", SCRIPT_WRAPPER(js_dragonbones_Animation_gotoAndStopByTime)},
        {"hasAnimation", SCRIPT_WRAPPER(js_dragonbones_Animation_hasAnimation)},
        {"init", SCRIPT_WRAPPER(js_dragonbones_Animation_init)},
        {"isCompleted", SCRIPT_WRAPPER(js_dragonbones_Animation_isCompleted)},
        {"isPlaying", SCRIPT_WRAPPER(js_dragonbones_Animation_isPlaying)},
        {"play", SCRIPT_WRAPPER(js_dragonbones_Animation_play)},
        {"playConfig", SCRIPT_WRAPPER(js_dragonbones_Animation_playConfig)},
        {"reset", SCRIPT_WRAPPER(js_dragonbones_Animation_reset)},
        {"stop", SCRIPT_WRAPPER(js_dragonbones_Animation_stop)},
    };
    static const se::PropertyEntry kAnimationProperties[] = {
        DB_PROPERTY(Animation, timeScale),
    };
    dbClass<Animation>("Animation", ns, baseObject)
        .functions(kAnimation)
        .properties(kAnimationProperties)
        .install(&jsb_dragonBones_Animation_class, &jsb_dragonBones_Animation_proto);

    static const se::FunctionEntry kTextureData[] = {
        {"getFrame", SCRIPT_WRAPPER(js_dragonbones_TextureData_getFrame)},
        {"getParent", SCRIPT_WRAPPER(js_dragonbones_TextureData_getParent)},
        {"getRegion", SCRIPT_WRAPPER(js_dragonbones_TextureData_getRegion)},
        {"setFrame", SCRIPT_WRAPPER(js_dragonbones_TextureData_setFrame)},
        {"setParent", SCRIPT_WRAPPER(js_dragonbones_TextureData_setParent)},
    };
    static const se::FunctionEntry kTextureDataStatics[] = {
        {"createRectangle", SCRIPT_WRAPPER(js_dragonbones_TextureData_createRectangle)},
    };
    dbClass<TextureData>("TextureData", ns, baseObject)
        .functions(kTextureData)
        .statics(kTextureDataStatics)
        .install(&jsb_dragonBones_TextureData_class, &jsb_dragonBones_TextureData_proto);
    // EngineTextureData adds nothing of its own and only inherits TextureData's prototype.
    dbClass<EngineTextureData>("EngineTextureData", ns, jsb_dragonBones_TextureData_proto)
        .install(&jsb_dragonBones_EngineTextureData_class, &jsb_dragonBones_EngineTextureData_proto);

    static const se::FunctionEntry kBaseFactory[] = {
        {"addDragonBonesData", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_addDragonBonesData)},
        {"addTextureAtlasData", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_addTextureAtlasData)},
        {"buildArmature", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_buildArmature)},
        {"changeSkin", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_changeSkin)},
        {"clear", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_clear)},
        {"getArmatureData", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_getArmatureData)},
        {"getClock", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_getClock)},
        {"getDragonBonesData", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_getDragonBonesData)},
        {"parseDragonBonesData", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_parseDragonBonesData)},
        {"removeDragonBonesData", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_removeDragonBonesData)},
        {"removeTextureAtlasData", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_removeTextureAtlasData)},
        {"replaceAnimation", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_replaceAnimation)},
        {"replaceDisplay", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_replaceDisplay)},
        {"replaceSkin", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_replaceSkin)},
        {"replaceSlotDisplay", SCRIPT_WRAPPER(js_dragonbones_BaseFactory_replaceSlotDisplay)},
    };
    // No parent prototype and no constructor.
    dbClass<BaseFactory>("BaseFactory", ns)
        .functions(kBaseFactory)
        .install(&jsb_dragonBones_BaseFactory_class, &jsb_dragonBones_BaseFactory_proto);

    static const se::FunctionEntry kEngineFactory[] = {
        {"parseDragonBonesDataByPath", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_parseDragonBonesDataByPath)},
        {"removeDragonBonesDataByUUID", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_removeDragonBonesDataByUUID)},
        {"buildArmatureDisplay", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_buildArmatureDisplay)},
        {"getSoundEventManager", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_getSoundEventManager)},
        {"getTextureAtlasDataByIndex", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_getTextureAtlasDataByIndex)},
        {"removeTextureAtlasDataByIndex", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_removeTextureAtlasDataByIndex)},
        {"update", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_update)},
        {"render", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_render)},
        {"stopSchedule", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_stopSchedule)},
        {"getTimeScale", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_getTimeScale)},
        {"setTimeScale", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_setTimeScale)},
        {"add", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_add)},
        {"remove", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_remove)},
        {"getDragonBones", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_getDragonBones)},
    };
    static const se::FunctionEntry kEngineFactoryStatics[] = {
        {"getInstance", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_getInstance)},
        {"isInit", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_isInit)},
        {"destroyFactory", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_destroyFactory)},
        {"getClock", SCRIPT_WRAPPER(js_dragonbones_EngineFactory_getClock)},
    };
    // With a constructor, new from scripts makes a factory owned by its script object; the parent
    // prototype gives it the BaseFactory functions.
    dbClass<EngineFactory>("EngineFactory", ns, jsb_dragonBones_BaseFactory_proto, SCRIPT_WRAPPER(js_dragonbones_EngineFactory_constructor))
        .functions(kEngineFactory)
        .statics(kEngineFactoryStatics)
        .finalizer(SCRIPT_WRAPPER(js_dragonbones_EngineFactory_finalize))
        .install(&jsb_dragonBones_EngineFactory_class, &jsb_dragonBones_EngineFactory_proto);

    static const se::FunctionEntry kWorldClock[] = {
        {"advanceTime", SCRIPT_WRAPPER(js_dragonbones_WorldClock_advanceTime)},
        {"clear", SCRIPT_WRAPPER(js_dragonbones_WorldClock_clear)},
        {"contains", SCRIPT_WRAPPER(js_dragonbones_WorldClock_contains)},
        {"getClock", SCRIPT_WRAPPER(js_dragonbones_WorldClock_getClock)},
        {"render", SCRIPT_WRAPPER(js_dragonbones_WorldClock_render)},
        {"setClock", SCRIPT_WRAPPER(js_dragonbones_WorldClock_setClock)},
    };
    static const se::FunctionEntry kWorldClockStatics[] = {
        {"getStaticClock", SCRIPT_WRAPPER(js_dragonbones_WorldClock_getStaticClock)},
    };
    // WorldClock has no parent prototype.
    dbClass<WorldClock>("WorldClock", ns)
        .functions(kWorldClock)
        .statics(kWorldClockStatics)
        .install(&jsb_dragonBones_WorldClock_class, &jsb_dragonBones_WorldClock_proto);

    static const se::FunctionEntry kTextureAtlasData[] = {
        {"addTexture", SCRIPT_WRAPPER(js_dragonbones_TextureAtlasData_addTexture)},
        {"createTexture", SCRIPT_WRAPPER(js_dragonbones_TextureAtlasData_createTexture)},
        {"getTexture", SCRIPT_WRAPPER(js_dragonbones_TextureAtlasData_getTexture)},
    };
    static const se::PropertyEntry kTextureAtlasDataProperties[] = {
        DB_PROPERTY(TextureAtlasData, name),
    };
    dbClass<TextureAtlasData>("TextureAtlasData", ns, baseObject)
        .functions(kTextureAtlasData)
        .properties(kTextureAtlasDataProperties)
        .install(&jsb_dragonBones_TextureAtlasData_class, &jsb_dragonBones_TextureAtlasData_proto);

    static const se::FunctionEntry kEngineArmatureDisplay[] = {
        {"dbInit", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_dbInit)},
        {"dbClear", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_dbClear)},
        {"dbUpdate", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_dbUpdate)},
        {"dbRender", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_dbRender)},
        {"dispose", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_dispose)},
        {"armature", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_armature)},
        {"getAnimation", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_getAnimation)},
        {"addDBEventListener", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_addDBEventListener)},
        {"removeDBEventListener", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_removeDBEventListener)},
        {"hasDBEventListener", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_hasDBEventListener)},
        {"dispatchDBEvent", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_dispatchDBEvent)},
        {"setDBEventCallback", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_setDBEventCallback)},
        {"getRootDisplay", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_getRootDisplay)},
        {"convertToRootSpace", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_convertToRootSpace)},
        {"setDebugBonesEnabled", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_setDebugBonesEnabled)},
        {"getDebugData", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_getDebugData)},
        {"setColor", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_setColor)},
        {"setOpacityModifyRGB", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_setOpacityModifyRGB)},
        {"setBatchEnabled", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_setBatchEnabled)},
        {"setEffect", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_setEffect)},
        {"bindNodeProxy", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_bindNodeProxy)},
        {"setAttachUtil", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_setAttachUtil)},
    };
    static const se::FunctionEntry kEngineArmatureDisplayStatics[] = {
        {"create", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_create)},
    };
    // No parent prototype; the ref constructor and the finalizer pair up.
    dbClass<EngineArmatureDisplay>("EngineArmatureDisplay", ns, nullptr, SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_constructor))
        .functions(kEngineArmatureDisplay)
        .statics(kEngineArmatureDisplayStatics)
        .finalizer(SCRIPT_WRAPPER(js_dragonbones_EngineArmatureDisplay_finalize))
        .install(&jsb_dragonBones_EngineArmatureDisplay_class, &jsb_dragonBones_EngineArmatureDisplay_proto);

    static const se::FunctionEntry kAnimationState[] = {
        {"addBoneMask", SCRIPT_WRAPPER(js_dragonbones_AnimationState_addBoneMask)},
        {"advanceTime", SCRIPT_WRAPPER(js_dragonbones_AnimationState_advanceTime)},
        {"containsBoneMask", SCRIPT_WRAPPER(js_dragonbones_AnimationState_containsBoneMask)},
        {"fadeOut", SCRIPT_WRAPPER(js_dragonbones_AnimationState_fadeOut)},
        {"getAnimationData", SCRIPT_WRAPPER(js_dragonbones_AnimationState_getAnimationData)},
        {"getCurrentPlayTimes", SCRIPT_WRAPPER(js_dragonbones_AnimationState_getCurrentPlayTimes)},
        {"getCurrentTime", SCRIPT_WRAPPER(js_dragonbones_AnimationState_getCurrentTime)},
        {"getName", SCRIPT_WRAPPER(js_dragonbones_AnimationState_getName)},
        {"getTotalTime", SCRIPT_WRAPPER(js_dragonbones_AnimationState_getTotalTime)},
        {"init", SCRIPT_WRAPPER(js_dragonbones_AnimationState_init)},
        {"isCompleted", SCRIPT_WRAPPER(js_dragonbones_AnimationState_isCompleted)},
        {"isFadeComplete", SCRIPT_WRAPPER(js_dragonbones_AnimationState_isFadeComplete)},
        {"isFadeIn", SCRIPT_WRAPPER(js_dragonbones_AnimationState_isFadeIn)},
        {"isFadeOut", SCRIPT_WRAPPER(js_dragonbones_AnimationState_isFadeOut)},
        {"isPlaying", SCRIPT_WRAPPER(js_dragonbones_AnimationState_isPlaying)},
        {"play", SCRIPT_WRAPPER(js_dragonbones_AnimationState_play)},
        {"removeAllBoneMask", SCRIPT_WRAPPER(js_dragonbones_AnimationState_removeAllBoneMask)},
        {"removeBoneMask", SCRIPT_WRAPPER(js_dragonbones_AnimationState_removeBoneMask)},
        {"setCurrentTime", SCRIPT_WRAPPER(js_dragonbones_AnimationState_setCurrentTime)},
        {"stop", SCRIPT_WRAPPER(js_dragonbones_AnimationState_stop)},
    };
    // The state's playTimes is written as it comes, unlike AnimationData's checked one.
    static const se::PropertyEntry kAnimationStateProperties[] = {
        DB_PROPERTY(AnimationState, additiveBlending), DB_PROPERTY(AnimationState, displayControl),
        DB_PROPERTY(AnimationState, playTimes),        DB_PROPERTY(AnimationState, timeScale),
        DB_PROPERTY(AnimationState, weight),           DB_PROPERTY(AnimationState, autoFadeOutTime),
        DB_PROPERTY(AnimationState, fadeTotalTime),    DB_PROPERTY(AnimationState, name),
    };
    dbClass<AnimationState>("AnimationState", ns, baseObject)
        .functions(kAnimationState)
        .properties(kAnimationStateProperties)
        .install(&jsb_dragonBones_AnimationState_class, &jsb_dragonBones_AnimationState_proto);

    static const se::FunctionEntry kBoneData[] = {
        {"getParent", SCRIPT_WRAPPER(js_dragonbones_BoneData_getParent)},
        {"getTransfrom", SCRIPT_WRAPPER(js_dragonbones_BoneData_getTransfrom)},
        {"getUserData", SCRIPT_WRAPPER(js_dragonbones_BoneData_getUserData)},
        {"setParent", SCRIPT_WRAPPER(js_dragonbones_BoneData_setParent)},
        {"setUserData", SCRIPT_WRAPPER(js_dragonbones_BoneData_setUserData)},
    };
    // parent reads the field and writes through the checked BoneData_setParent.
    static const se::PropertyEntry kBoneDataProperties[] = {
        DB_PROPERTY(BoneData, name),
        DB_PROPERTY(BoneData, parent),
    };
    dbClass<BoneData>("BoneData", ns, baseObject)
        .functions(kBoneData)
        .properties(kBoneDataProperties)
        .install(&jsb_dragonBones_BoneData_class, &jsb_dragonBones_BoneData_proto);

    static const se::FunctionEntry kArmatureData[] = {
        {"addAction", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_addAction)},
        {"addConstraint", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_addConstraint)},
        {"getAABB", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getAABB)},
        {"getAnimation", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getAnimation)},
        {"getAnimationNames", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getAnimationNames)},
        {"getBone", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getBone)},
        {"getConstraint", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getConstraint)},
        {"getDefaultAnimation", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getDefaultAnimation)},
        {"getDefaultSkin", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getDefaultSkin)},
        {"getMesh", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getMesh)},
        {"getParent", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getParent)},
        {"getSkin", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getSkin)},
        {"getSlot", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getSlot)},
        {"getType", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getType)},
        {"getUserData", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_getUserData)},
        {"setDefaultAnimation", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_setDefaultAnimation)},
        {"setDefaultSkin", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_setDefaultSkin)},
        {"setParent", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_setParent)},
        {"setType", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_setType)},
        {"setUserData", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_setUserData)},
        {"sortBones", SCRIPT_WRAPPER(js_dragonbones_ArmatureData_sortBones)},
    };
    // frameRate writes through the checked setter.
    static const se::PropertyEntry kArmatureDataProperties[] = {
        DB_PROPERTY(ArmatureData, frameRate),
        DB_PROPERTY(ArmatureData, name),
    };
    dbClass<ArmatureData>("ArmatureData", ns, baseObject)
        .functions(kArmatureData)
        .properties(kArmatureDataProperties)
        .install(&jsb_dragonBones_ArmatureData_class, &jsb_dragonBones_ArmatureData_proto);

    static const se::FunctionEntry kEngineTextureAtlasData[] = {
        {"setRenderTexture", SCRIPT_WRAPPER(js_dragonbones_EngineTextureAtlasData_setRenderTexture)},
        {"getRenderTexture", SCRIPT_WRAPPER(js_dragonbones_EngineTextureAtlasData_getRenderTexture)},
    };
    // Installed after TextureAtlasData, whose prototype it takes.
    dbClass<EngineTextureAtlasData>("EngineTextureAtlasData", ns, jsb_dragonBones_TextureAtlasData_proto)
        .functions(kEngineTextureAtlasData)
        .install(&jsb_dragonBones_EngineTextureAtlasData_class, &jsb_dragonBones_EngineTextureAtlasData_proto);

    static const se::FunctionEntry kTransformObject[] = {
        {"getArmature", SCRIPT_WRAPPER(js_dragonbones_TransformObject_getArmature)},
        {"getGlobal", SCRIPT_WRAPPER(js_dragonbones_TransformObject_getGlobal)},
        {"getGlobalTransformMatrix", SCRIPT_WRAPPER(js_dragonbones_TransformObject_getGlobalTransformMatrix)},
        {"getOffset", SCRIPT_WRAPPER(js_dragonbones_TransformObject_getOffset)},
        {"getOrigin", SCRIPT_WRAPPER(js_dragonbones_TransformObject_getOrigin)},
        {"updateGlobalTransform", SCRIPT_WRAPPER(js_dragonbones_TransformObject_updateGlobalTransform)},
    };
    dbClass<TransformObject>("TransformObject", ns, baseObject)
        .functions(kTransformObject)
        .install(&jsb_dragonBones_TransformObject_class, &jsb_dragonBones_TransformObject_proto);

    static const se::FunctionEntry kEngineSlot[] = {
        {"updateWorldMatrix", SCRIPT_WRAPPER(js_dragonbones_EngineSlot_updateWorldMatrix)},
        {"getTexture", SCRIPT_WRAPPER(js_dragonbones_EngineSlot_getTexture)},
    };
    // Takes the Slot prototype that was installed first.
    dbClass<EngineSlot>("EngineSlot", ns, jsb_dragonBones_Slot_proto)
        .functions(kEngineSlot)
        .install(&jsb_dragonBones_EngineSlot_class, &jsb_dragonBones_EngineSlot_proto);

    // getEventDispatcher and getProxy both reach Armature_getProxy.
    static const se::FunctionEntry kArmature[] = {
        {"_addBone", SCRIPT_WRAPPER(js_dragonbones_Armature__addBone)},
        {"_addConstraint", SCRIPT_WRAPPER(js_dragonbones_Armature__addConstraint)},
        {"_addSlot", SCRIPT_WRAPPER(js_dragonbones_Armature__addSlot)},
        {"_bufferAction", SCRIPT_WRAPPER(js_dragonbones_Armature__bufferAction)},
        {"advanceTime", SCRIPT_WRAPPER(js_dragonbones_Armature_advanceTime)},
        {"containsPoint", SCRIPT_WRAPPER(js_dragonbones_Armature_containsPoint)},
        {"dispose", SCRIPT_WRAPPER(js_dragonbones_Armature_dispose)},
        {"getAnimatable", SCRIPT_WRAPPER(js_dragonbones_Armature_getAnimatable)},
        {"getAnimation", SCRIPT_WRAPPER(js_dragonbones_Armature_getAnimation)},
        {"getArmatureData", SCRIPT_WRAPPER(js_dragonbones_Armature_getArmatureData)},
        {"getBone", SCRIPT_WRAPPER(js_dragonbones_Armature_getBone)},
        {"getCacheFrameRate", SCRIPT_WRAPPER(js_dragonbones_Armature_getCacheFrameRate)},
        {"getClock", SCRIPT_WRAPPER(js_dragonbones_Armature_getClock)},
        {"getEventDispatcher", SCRIPT_WRAPPER(js_dragonbones_Armature_getEventDispatcher)},
        {"getFlipX", SCRIPT_WRAPPER(js_dragonbones_Armature_getFlipX)},
        {"getFlipY", SCRIPT_WRAPPER(js_dragonbones_Armature_getFlipY)},
        {"getName", SCRIPT_WRAPPER(js_dragonbones_Armature_getName)},
        {"getParent", SCRIPT_WRAPPER(js_dragonbones_Armature_getParent)},
        {"getProxy", SCRIPT_WRAPPER(js_dragonbones_Armature_getProxy)},
        {"getSlot", SCRIPT_WRAPPER(js_dragonbones_Armature_getSlot)},
        {"intersectsSegment", SCRIPT_WRAPPER(js_dragonbones_Armature_intersectsSegment)},
        {"invalidUpdate", SCRIPT_WRAPPER(js_dragonbones_Armature_invalidUpdate)},
        {"render", SCRIPT_WRAPPER(js_dragonbones_Armature_render)},
        {"setCacheFrameRate", SCRIPT_WRAPPER(js_dragonbones_Armature_setCacheFrameRate)},
        {"setClock", SCRIPT_WRAPPER(js_dragonbones_Armature_setClock)},
        {"setFlipX", SCRIPT_WRAPPER(js_dragonbones_Armature_setFlipX)},
        {"setFlipY", SCRIPT_WRAPPER(js_dragonbones_Armature_setFlipY)},
    };
    dbClass<Armature>("Armature", ns, baseObject)
        .functions(kArmature)
        .install(&jsb_dragonBones_Armature_class, &jsb_dragonBones_Armature_proto);

    static const se::FunctionEntry kBone[] = {
        {"contains", SCRIPT_WRAPPER(js_dragonbones_Bone_contains)},
        {"getBoneData", SCRIPT_WRAPPER(js_dragonbones_Bone_getBoneData)},
        {"getName", SCRIPT_WRAPPER(js_dragonbones_Bone_getName)},
        {"getOffsetMode", SCRIPT_WRAPPER(js_dragonbones_Bone_getOffsetMode)},
        {"getParent", SCRIPT_WRAPPER(js_dragonbones_Bone_getParent)},
        {"getVisible", SCRIPT_WRAPPER(js_dragonbones_Bone_getVisible)},
        {"init", SCRIPT_WRAPPER(js_dragonbones_Bone_init)},
        {"invalidUpdate", SCRIPT_WRAPPER(js_dragonbones_Bone_invalidUpdate)},
        {"setOffsetMode", SCRIPT_WRAPPER(js_dragonbones_Bone_setOffsetMode)},
        {"setVisible", SCRIPT_WRAPPER(js_dragonbones_Bone_setVisible)},
        {"update", SCRIPT_WRAPPER(js_dragonbones_Bone_update)},
        {"updateByConstraint", SCRIPT_WRAPPER(js_dragonbones_Bone_updateByConstraint)},
    };
    // Bone takes the TransformObject prototype, so those getters work on bones too, getOrigin with
    // the bone data as owner.
    dbClass<Bone>("Bone", ns, jsb_dragonBones_TransformObject_proto)
        .functions(kBone)
        .install(&jsb_dragonBones_Bone_class, &jsb_dragonBones_Bone_proto);

    static const se::FunctionEntry kEngineArmatureCacheDisplay[] = {
        {"playAnimation", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_playAnimation)},
        {"updateAnimationCache", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_updateAnimationCache)},
        {"updateAllAnimationCache", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_updateAllAnimationCache)},
        {"setTimeScale", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_setTimeScale)},
        {"getTimeScale", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_getTimeScale)},
        {"update", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_update)},
        {"render", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_render)},
        {"beginSchedule", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_beginSchedule)},
        {"stopSchedule", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_stopSchedule)},
        {"onEnable", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_onEnable)},
        {"onDisable", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_onDisable)},
        {"dispose", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_dispose)},
        {"addDBEventListener", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_addDBEventListener)},
        {"removeDBEventListener", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_removeDBEventListener)},
        {"dispatchDBEvent", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_dispatchDBEvent)},
        {"setDBEventCallback", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_setDBEventCallback)},
        {"armature", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_armature)},
        {"getAnimation", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_getAnimation)},
        {"setColor", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_setColor)},
        {"setOpacityModifyRGB", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_setOpacityModifyRGB)},
        {"setBatchEnabled", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_setBatchEnabled)},
        {"bindNodeProxy", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_bindNodeProxy)},
        {"setEffect", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_setEffect)},
        {"setAttachUtil", SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_setAttachUtil)},
    };
    // No parent prototype; new from scripts makes a display from the four arguments.
    dbClass<EngineArmatureCacheDisplay>("EngineArmatureCacheDisplay", ns, nullptr,
                                        SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_constructor))
        .functions(kEngineArmatureCacheDisplay)
        .finalizer(SCRIPT_WRAPPER(js_dragonbones_EngineArmatureCacheDisplay_finalize))
        .install(&jsb_dragonBones_EngineArmatureCacheDisplay_class, &jsb_dragonBones_EngineArmatureCacheDisplay_proto);

    static const se::FunctionEntry kAttachUtilBase[] = {
        {"associateAttachedNode", SCRIPT_WRAPPER(js_dragonbones_AttachUtilBase_associateAttachedNode)},
    };
    // The base class has a finalizer but no constructor; the two subclasses below add constructors
    // and share the finalizer.
    dbClass<AttachUtilBase>("AttachUtilBase", ns)
        .functions(kAttachUtilBase)
        .finalizer(SCRIPT_WRAPPER(js_dragonbones_AttachUtilBase_finalize))
        .install(&jsb_dragonBones_AttachUtilBase_class, &jsb_dragonBones_AttachUtilBase_proto);
    dbClass<RealTimeAttachUtil>("RealTimeAttachUtil", ns, jsb_dragonBones_AttachUtilBase_proto,
                                SCRIPT_WRAPPER(js_dragonbones_RealTimeAttachUtil_constructor))
        .finalizer(SCRIPT_WRAPPER(js_dragonbones_AttachUtilBase_finalize))
        .install(&jsb_dragonBones_RealTimeAttachUtil_class, &jsb_dragonBones_RealTimeAttachUtil_proto);
    dbClass<CacheModeAttachUtil>("CacheModeAttachUtil", ns, jsb_dragonBones_AttachUtilBase_proto,
                                 SCRIPT_WRAPPER(js_dragonbones_CacheModeAttachUtil_constructor))
        .finalizer(SCRIPT_WRAPPER(js_dragonbones_AttachUtilBase_finalize))
        .install(&jsb_dragonBones_CacheModeAttachUtil_class, &jsb_dragonBones_CacheModeAttachUtil_proto);

    static const se::FunctionEntry kArmatureCacheMgr[] = {
        {"buildArmatureCache", SCRIPT_WRAPPER(js_dragonbones_ArmatureCacheMgr_buildArmatureCache)},
        {"removeArmatureCache", SCRIPT_WRAPPER(js_dragonbones_ArmatureCacheMgr_removeArmatureCache)},
    };
    static const se::FunctionEntry kArmatureCacheMgrStatics[] = {
        {"getInstance", SCRIPT_WRAPPER(js_dragonbones_ArmatureCacheMgr_getInstance)},
        {"destroyInstance", SCRIPT_WRAPPER(js_dragonbones_ArmatureCacheMgr_destroyInstance)},
    };
    // getInstance and destroyInstance are statics; destroyInstance unbinds before destroying.
    dbClass<ArmatureCacheMgr>("ArmatureCacheMgr", ns)
        .functions(kArmatureCacheMgr)
        .statics(kArmatureCacheMgrStatics)
        .install(&jsb_dragonBones_ArmatureCacheMgr_class, &jsb_dragonBones_ArmatureCacheMgr_proto);

    static const se::FunctionEntry kSkinData[] = {
        {"addDisplay", SCRIPT_WRAPPER(js_dragonbones_SkinData_addDisplay)},
        {"getDisplay", SCRIPT_WRAPPER(js_dragonbones_SkinData_getDisplay)},
    };
    static const se::PropertyEntry kSkinDataProperties[] = {
        DB_PROPERTY(SkinData, name),
    };
    dbClass<SkinData>("SkinData", ns, baseObject)
        .functions(kSkinData)
        .properties(kSkinDataProperties)
        .install(&jsb_dragonBones_SkinData_class, &jsb_dragonBones_SkinData_proto);

    static const se::FunctionEntry kEventObject[] = {
        {"getAnimationState", SCRIPT_WRAPPER(js_dragonbones_EventObject_getAnimationState)},
        {"getArmature", SCRIPT_WRAPPER(js_dragonbones_EventObject_getArmature)},
        {"getBone", SCRIPT_WRAPPER(js_dragonbones_EventObject_getBone)},
        {"getData", SCRIPT_WRAPPER(js_dragonbones_EventObject_getData)},
        {"getSlot", SCRIPT_WRAPPER(js_dragonbones_EventObject_getSlot)},
    };
    static const se::FunctionEntry kEventObjectStatics[] = {
        {"actionDataToInstance", SCRIPT_WRAPPER(js_dragonbones_EventObject_actionDataToInstance)},
    };
    // armature, bone, slot and animationState are read through DB_FIELD_READ and, when written,
    // take only null or their current value.
    static const se::PropertyEntry kEventObjectProperties[] = {
        DB_PROPERTY(EventObject, type),     DB_PROPERTY(EventObject, name), DB_PROPERTY(EventObject, armature),
        DB_PROPERTY(EventObject, bone),     DB_PROPERTY(EventObject, slot), DB_PROPERTY(EventObject, animationState),
    };
    dbClass<EventObject>("EventObject", ns, baseObject)
        .functions(kEventObject)
        .properties(kEventObjectProperties)
        .statics(kEventObjectStatics)
        .install(&jsb_dragonBones_EventObject_class, &jsb_dragonBones_EventObject_proto);

    static const se::FunctionEntry kSlotData[] = {
        {"getBlendMode", SCRIPT_WRAPPER(js_dragonbones_SlotData_getBlendMode)},
        {"getColor", SCRIPT_WRAPPER(js_dragonbones_SlotData_getColor)},
        {"getParent", SCRIPT_WRAPPER(js_dragonbones_SlotData_getParent)},
        {"getUserData", SCRIPT_WRAPPER(js_dragonbones_SlotData_getUserData)},
        {"setBlendMode", SCRIPT_WRAPPER(js_dragonbones_SlotData_setBlendMode)},
        {"setColor", SCRIPT_WRAPPER(js_dragonbones_SlotData_setColor)},
        {"setParent", SCRIPT_WRAPPER(js_dragonbones_SlotData_setParent)},
        {"setUserData", SCRIPT_WRAPPER(js_dragonbones_SlotData_setUserData)},
    };
    static const se::FunctionEntry kSlotDataStatics[] = {
        {"createColor", SCRIPT_WRAPPER(js_dragonbones_SlotData_createColor)},
        {"getDefaultColor", SCRIPT_WRAPPER(js_dragonbones_SlotData_getDefaultColor)},
    };
    // parent reads the field and writes through the checked SlotData_setParent.
    static const se::PropertyEntry kSlotDataProperties[] = {
        DB_PROPERTY(SlotData, name),
        DB_PROPERTY(SlotData, parent),
    };
    dbClass<SlotData>("SlotData", ns, baseObject)
        .functions(kSlotData)
        .properties(kSlotDataProperties)
        .statics(kSlotDataStatics)
        .install(&jsb_dragonBones_SlotData_class, &jsb_dragonBones_SlotData_proto);

    static const se::FunctionEntry kDragonBonesData[] = {
        {"addArmature", SCRIPT_WRAPPER(js_dragonbones_DragonBonesData_addArmature)},
        {"getArmature", SCRIPT_WRAPPER(js_dragonbones_DragonBonesData_getArmature)},
        {"getArmatureNames", SCRIPT_WRAPPER(js_dragonbones_DragonBonesData_getArmatureNames)},
        {"getFrameIndices", SCRIPT_WRAPPER(js_dragonbones_DragonBonesData_getFrameIndices)},
        {"getUserData", SCRIPT_WRAPPER(js_dragonbones_DragonBonesData_getUserData)},
        {"setUserData", SCRIPT_WRAPPER(js_dragonbones_DragonBonesData_setUserData)},
    };
    static const se::PropertyEntry kDragonBonesDataProperties[] = {
        DB_PROPERTY(DragonBonesData, name),
    };
    dbClass<DragonBonesData>("DragonBonesData", ns, baseObject)
        .functions(kDragonBonesData)
        .properties(kDragonBonesDataProperties)
        .install(&jsb_dragonBones_DragonBonesData_class, &jsb_dragonBones_DragonBonesData_proto);

    static const se::FunctionEntry kAnimationData[] = {
        {"addConstraintTimeline", SCRIPT_WRAPPER(js_dragonbones_AnimationData_addConstraintTimeline)},
        {"getActionTimeline", SCRIPT_WRAPPER(js_dragonbones_AnimationData_getActionTimeline)},
        {"getBoneCachedFrameIndices", SCRIPT_WRAPPER(js_dragonbones_AnimationData_getBoneCachedFrameIndices)},
        {"getParent", SCRIPT_WRAPPER(js_dragonbones_AnimationData_getParent)},
        {"getSlotCachedFrameIndices", SCRIPT_WRAPPER(js_dragonbones_AnimationData_getSlotCachedFrameIndices)},
        {"getZOrderTimeline", SCRIPT_WRAPPER(js_dragonbones_AnimationData_getZOrderTimeline)},
        {"setActionTimeline", SCRIPT_WRAPPER(js_dragonbones_AnimationData_setActionTimeline)},
        {"setParent", SCRIPT_WRAPPER(js_dragonbones_AnimationData_setParent)},
        {"setZOrderTimeline", SCRIPT_WRAPPER(js_dragonbones_AnimationData_setZOrderTimeline)},
    };
    // frameCount and duration are read only, and playTimes writes through its checked setter.
    static const se::PropertyEntry kAnimationDataProperties[] = {
        DB_PROPERTY_READ(AnimationData, frameCount), DB_PROPERTY(AnimationData, playTimes),
        DB_PROPERTY_READ(AnimationData, duration),   DB_PROPERTY(AnimationData, fadeInTime),
        DB_PROPERTY(AnimationData, name),
    };
    dbClass<AnimationData>("AnimationData", ns, baseObject)
        .functions(kAnimationData)
        .properties(kAnimationDataProperties)
        .install(&jsb_dragonBones_AnimationData_class, &jsb_dragonBones_AnimationData_proto);
    return true;
}
