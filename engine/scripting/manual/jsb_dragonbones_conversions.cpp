/*
 * Converts DragonBones records between runtime structs and plain script objects, and keeps the
 * bookkeeping that ties runtime objects to their script objects. Reading goes through
 * readOptionalRecord and readField, so absent or undefined fields keep the record's defaults.
 * Writing goes through writeRecord, which has writeField convert every field before the plain
 * object is created and filled. Two process-wide tables are kept: Transforms and Matrices handed
 * out per owner, and armatures holding a replaced-texture reference. jsb_dragonbones_on_recycle
 * drains both when the runtime recycles an object, then unbinds it through jsb_dragonbones_unbind,
 * which drops the map entry at once and may defer the rest.
 */
#include "engine/scripting/manual/jsb_dragonbones_conversions.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/renderer/MiddlewareTexture.h"
#include "engine/scripting/manual/jsb_module_register.h"
#include "engine/skeletal/dragonbones/AttachUtil.h"
#include "engine/skeletal/dragonbones/EngineFactory.h"

namespace {

// Reads `key` into out when the object has it (and it is not undefined); false when it has it but
// the value does not convert.
template <typename T>
bool readField(se::Object* obj, const char* key, T* out) {
    // A failed lookup is treated like an absent field: true is returned and *out keeps its prior
    // value, which is how defaults survive.
    se::Value v;
    if (!obj->getProperty(key, &v) || v.isUndefined()) return true;
    return jsb_binding::Conv<T>::from(v, out);
}

// The fields of a record copied from a native, all converted before the first is set: setting one
// can run script (a setter Object.prototype has for its name) that frees the native they are read from.
using RecordFields = std::vector<std::pair<const char*, se::Value>>;

// Fields are set later in the order they are pushed here, so the order of calls decides the
// property order of the plain object.
template <typename T>
bool writeField(RecordFields* fields, const char* key, const T& value) {
    se::Value v;
    if (!jsb_binding::Conv<T>::to(value, &v)) return false;
    // Held until it is set: the fields after it allocate.
    if (v.isObject()) v.setObject(v.toObject(), true);
    fields->emplace_back(key, std::move(v));
    return true;
}

// Null and undefined give no record; an object gives one; anything else fails.
template <typename Record, typename Read>
bool readOptionalRecord(const se::Value& v, std::optional<Record>* out, Read read) {
    // Reset first, so null, undefined or a failed read never leave an older record in *out.
    out->reset();
    if (v.isNullOrUndefined()) return true;
    if (!v.isObject()) return false;
    // Default-constructed, so each field the script object lacks keeps the runtime's default.
    Record record;
    if (!read(v.toObject(), &record)) return false;
    *out = std::move(record);
    return true;
}

template <typename Write>
bool writeRecord(se::Value* out, Write write) {
    // If write fails no object is created at all; if creation fails the collected fields are
    // dropped.
    RecordFields fields;
    bool ok = write(&fields);
    se::RootedObject obj(ok ? se::Object::createPlainObject() : nullptr);
    ok = ok && obj;
    // The short-circuit stops at the first failed set, leaving the rest unset; the half-filled
    // object is then discarded.
    for (const auto& field : fields) ok = ok && obj->setProperty(field.first, field.second);
    if (!ok) {
        // On any failure the caller gets undefined, never a partial object.
        out->setUndefined();
        return false;
    }
    out->setObject(obj.get(), true);
    return true;
}

// Runtime object -> the natives embedded in it that have been handed to scripts.
using EmbeddedMap = std::unordered_map<const dragonBones::BaseObject*, std::vector<const void*>>;
// Allocated on first use and never freed, so the table stays usable during static destruction.
EmbeddedMap& embedded() {
    static auto* map = new EmbeddedMap();
    return *map;
}

template <typename T>
bool embeddedToSeval(const dragonBones::BaseObject* owner, T* value, se::Value* out) {
    // Conversion comes first; if it fails nothing is recorded.
    if (!native_ptr_to_seval(value, out)) return false;
    // Nothing is recorded for a null value or a null owner, since there is then nothing to unbind
    // later.
    if (value && owner) {
        std::vector<const void*>& list = embedded()[owner];
        bool listed = false;
        // Linear scan so each native is listed once per owner: a Transform handed out twice
        // appears once.
        for (const void* p : list) listed = listed || p == value;
        if (!listed) list.push_back(value);
    }
    return true;
}

// Armatures whose replaced texture is held (one reference each).
std::unordered_set<const dragonBones::Armature*>& replacedTextureHolders() {
    // Same never-freed pattern as embedded(); membership means this code took one reference on the
    // armature's replaced texture.
    static auto* set = new std::unordered_set<const dragonBones::Armature*>();
    return *set;
}

}  // namespace

// Copies every script field onto the runtime's config; fadeOutMode was read as an integer and is
// cast to the runtime enum here.
void ScriptAnimationConfig::applyTo(dragonBones::AnimationConfig* config) const {
    config->timeStopsWhileFadingOut = timeStopsWhileFadingOut;
    config->timeStopsWhileFadingIn = timeStopsWhileFadingIn;
    config->fadeOutMode = static_cast<dragonBones::FadeOutMode>(fadeOutMode);
    config->fadeOutTime = fadeOutTime;
    config->keyFrameActionsEnabled = keyFrameActionsEnabled;
    config->additiveBlending = additiveBlending;
    config->displayControl = displayControl;
    config->playTimes = playTimes;
    config->layer = layer;
    config->position = position;
    config->duration = duration;
    config->timeScale = timeScale;
    config->weight = weight;
    config->fadeInTime = fadeInTime;
    config->autoFadeOutTime = autoFadeOutTime;
    config->name = name;
    config->animation = animation;
    config->group = group;
    config->boneMask = boneMask;
}

// Absent fields keep Rectangle's defaults; null or undefined gives an empty optional, not a
// failure.
bool seval_to_DBRectangle(const se::Value& v, std::optional<dragonBones::Rectangle>* out) {
    return readOptionalRecord(v, out, [](se::Object* obj, dragonBones::Rectangle* r) {
        return readField(obj, "x", &r->x) && readField(obj, "y", &r->y) && readField(obj, "width", &r->width) &&
               readField(obj, "height", &r->height);
    });
}

// A null pointer becomes script null and counts as success.
bool DBRectangle_to_seval(const dragonBones::Rectangle* v, se::Value* out) {
    if (!v) {
        out->setNull();
        return true;
    }
    return writeRecord(out, [v](RecordFields* obj) {
        return writeField(obj, "x", v->x) && writeField(obj, "y", v->y) && writeField(obj, "width", v->width) &&
               writeField(obj, "height", v->height);
    });
}

bool seval_to_DBColorTransform(const se::Value& v, std::optional<dragonBones::ColorTransform>* out) {
    return readOptionalRecord(v, out, [](se::Object* obj, dragonBones::ColorTransform* c) {
        return readField(obj, "alphaMultiplier", &c->alphaMultiplier) &&
               readField(obj, "redMultiplier", &c->redMultiplier) &&
               readField(obj, "greenMultiplier", &c->greenMultiplier) &&
               readField(obj, "blueMultiplier", &c->blueMultiplier) && readField(obj, "alphaOffset", &c->alphaOffset) &&
               readField(obj, "redOffset", &c->redOffset) && readField(obj, "greenOffset", &c->greenOffset) &&
               readField(obj, "blueOffset", &c->blueOffset);
    });
}

bool DBColorTransform_to_seval(const dragonBones::ColorTransform* v, se::Value* out) {
    if (!v) {
        out->setNull();
        return true;
    }
    return writeRecord(out, [v](RecordFields* obj) {
        return writeField(obj, "alphaMultiplier", v->alphaMultiplier) &&
               writeField(obj, "redMultiplier", v->redMultiplier) &&
               writeField(obj, "greenMultiplier", v->greenMultiplier) &&
               writeField(obj, "blueMultiplier", v->blueMultiplier) && writeField(obj, "alphaOffset", v->alphaOffset) &&
               writeField(obj, "redOffset", v->redOffset) && writeField(obj, "greenOffset", v->greenOffset) &&
               writeField(obj, "blueOffset", v->blueOffset);
    });
}

// Each of strings, ints and floats is optional; an absent or undefined list leaves that vector
// empty.
bool seval_to_DBUserData(const se::Value& v, std::optional<DBUserDataRecord>* out) {
    return readOptionalRecord(v, out, [](se::Object* obj, DBUserDataRecord* r) {
        se::Value strings, ints, floats;
        if (obj->getProperty("strings", &strings) && !strings.isUndefined() &&
            !seval_to_std_vector_string(strings, &r->strings))
            return false;
        // Whole numbers of 32 bits, as the data's own: any other number is refused, never converted out of
        // its range.
        if (obj->getProperty("ints", &ints) && !ints.isUndefined()) {
            // Unlike the other two lists, ints must be a true array, not any object.
            if (!ints.isObject() || !ints.toObject()->isArray()) return false;
            const SequenceRead read = readScriptSequence(
                ints.toObject(), kAnySequenceLength, [r](uint32_t, const se::Value& element, bool fetched) {
                    // A hole (not fetched) or a non-number becomes NaN, which fails the range test
                    // below.
                    const double value = fetched && element.isNumber() ? element.toNumber() : NAN;
                    // Examples: 3.5 fails the floor test, 2147483648 exceeds INT32_MAX, and -7 is
                    // accepted.
                    if (!(value >= INT32_MIN && value <= INT32_MAX) || value != std::floor(value)) return false;
                    r->ints.push_back(static_cast<int32_t>(value));
                    return true;
                });
            // One refused element fails the whole record.
            if (read.end != SequenceRead::End::Complete) return false;
        }
        // floats is accepted when absent or undefined; otherwise it must convert.
        return !obj->getProperty("floats", &floats) || floats.isUndefined() ||
               seval_to_std_vector_float(floats, &r->floats);
    });
}

// Nested lists are converted to script values before writeField holds them, one after another, in
// the order ints, floats, strings.
bool DBUserData_to_seval(const dragonBones::UserData* v, se::Value* out) {
    if (!v) {
        out->setNull();
        return true;
    }
    return writeRecord(out, [v](RecordFields* obj) {
        se::Value ints, floats, strings;
        return spine_Vector_to_seval(v->ints, &ints) && writeField(obj, "ints", ints) &&
               spine_Vector_to_seval(v->floats, &floats) && writeField(obj, "floats", floats) &&
               std_vector_string_to_seval(v->strings, &strings) && writeField(obj, "strings", strings);
    });
}

// out is reset to defaults first, so on failure it holds defaults plus whatever fields were read
// before the failing one.
bool seval_to_DBAnimationConfig(const se::Value& v, ScriptAnimationConfig* out) {
    *out = ScriptAnimationConfig();
    // Unlike the record readers, null and undefined are refused here: a config object is required.
    if (!v.isObject()) return false;
    se::Object* obj = v.toObject();
    // Script names differ from the runtime's for some fields, e.g. pauseFadeOut is
    // timeStopsWhileFadingOut and actionEnabled is keyFrameActionsEnabled.
    return readField(obj, "pauseFadeOut", &out->timeStopsWhileFadingOut) &&
           readField(obj, "pauseFadeIn", &out->timeStopsWhileFadingIn) &&
           readField(obj, "fadeOutMode", &out->fadeOutMode) &&
           readField(obj, "fadeOutTime", &out->fadeOutTime) &&
           readField(obj, "actionEnabled", &out->keyFrameActionsEnabled) &&
           readField(obj, "additiveBlending", &out->additiveBlending) &&
           readField(obj, "displayControl", &out->displayControl) && readField(obj, "playTimes", &out->playTimes) &&
           readField(obj, "layer", &out->layer) && readField(obj, "position", &out->position) &&
           readField(obj, "duration", &out->duration) && readField(obj, "timeScale", &out->timeScale) &&
           readField(obj, "weight", &out->weight) && readField(obj, "fadeInTime", &out->fadeInTime) &&
           readField(obj, "autoFadeOutTime", &out->autoFadeOutTime) && readField(obj, "name", &out->name) &&
           readField(obj, "animation", &out->animation) && readField(obj, "group", &out->group) &&
           readField(obj, "boneMask", &out->boneMask);
}

// Writes the same script names that seval_to_DBAnimationConfig reads, so a config read back from
// scripts converts again unchanged.
bool DBAnimationConfig_to_seval(const dragonBones::AnimationConfig* v, se::Value* out) {
    if (!v) {
        out->setNull();
        return true;
    }
    return writeRecord(out, [v](RecordFields* obj) {
        return writeField(obj, "pauseFadeOut", v->timeStopsWhileFadingOut) &&
               writeField(obj, "pauseFadeIn", v->timeStopsWhileFadingIn) &&
               writeField(obj, "fadeOutMode", static_cast<int32_t>(v->fadeOutMode)) &&
               writeField(obj, "fadeOutTime", v->fadeOutTime) &&
               writeField(obj, "actionEnabled", v->keyFrameActionsEnabled) &&
               writeField(obj, "additiveBlending", v->additiveBlending) &&
               writeField(obj, "displayControl", v->displayControl) && writeField(obj, "playTimes", v->playTimes) &&
               writeField(obj, "layer", v->layer) && writeField(obj, "position", v->position) &&
               writeField(obj, "duration", v->duration) && writeField(obj, "timeScale", v->timeScale) &&
               writeField(obj, "weight", v->weight) && writeField(obj, "fadeInTime", v->fadeInTime) &&
               writeField(obj, "autoFadeOutTime", v->autoFadeOutTime) && writeField(obj, "name", v->name) &&
               writeField(obj, "animation", v->animation) && writeField(obj, "group", v->group) &&
               writeField(obj, "boneMask", v->boneMask);
    });
}

// The value lives inside owner; recording it lets jsb_dragonbones_on_recycle unbind it when the
// owner is recycled.
bool DBEmbedded_to_seval(const dragonBones::BaseObject* owner, dragonBones::Transform* value, se::Value* out) {
    return embeddedToSeval(owner, value, out);
}

bool DBEmbedded_to_seval(const dragonBones::BaseObject* owner, dragonBones::Matrix* value, se::Value* out) {
    return embeddedToSeval(owner, value, out);
}

// Booleans map to 1.0 or 0.0; non-numbers and NaN are refused and leave 0.0. Infinity is accepted.
bool seval_to_DBNumber(const se::Value& v, DBNumber* out) {
    if (v.isBoolean()) {
        out->value = v.toBoolean() ? 1.0 : 0.0;
        return true;
    }
    out->value = 0.0;
    if (!v.isNumber() || std::isnan(v.toNumber())) return false;
    out->value = v.toNumber();
    return true;
}

// Bounds are inclusive; NaN fails every comparison and is refused. Example: 2.5 with min 0 and max
// 10 fails the floor test and reports an error.
bool jsb_dragonbones_whole_number(const char* function, const char* what, double value, double min, double max) {
    if (value >= min && value <= max && value == std::floor(value)) return true;
    se::internal::reportError(__FILE__, __LINE__, function, "%s : %s %.15g refused: a whole number from %.15g to %.15g is taken",
                              function, what, value, min, max);
    return false;
}

// Decides whether armature may be shown in slot. Null (clearing the display) is allowed; an
// armature already parented to another slot is refused.
bool jsb_dragonbones_can_show(const dragonBones::Slot* slot, const dragonBones::Armature* armature) {
    if (!armature) return true;
    if (armature->getParent() && armature->getParent() != slot) return false;
    // Walks up from the slot's armature through each parent slot's armature. Example: A has slot s
    // showing B; showing A in a slot of B walks B, then A, finds A and refuses, since that would
    // make a cycle.
    for (const dragonBones::Armature* a = slot->getArmature(); a;
         a = a->getParent() ? a->getParent()->getArmature() : nullptr) {
        if (a == armature) return false;
    }
    return true;
}

// Returns who owns object, as text for an error message, or null when the owner is not one of the
// cases below; pooled objects give null.
const char* jsb_dragonbones_owner_of(const dragonBones::BaseObject* object) {
    using namespace dragonBones;
    if (!object || object->isInPool()) return nullptr;
    if (const auto* transform = dynamic_cast<const TransformObject*>(object))
        return transform->getArmature() ? "its armature" : nullptr;
    if (const auto* armature = dynamic_cast<const Armature*>(object))
        return armature->getProxy() || armature->getArmatureData() ? "its display (dispose the armature instead)" : nullptr;
    // Made and returned by their armature, or by the runtime after delivery.
    if (dynamic_cast<const Animation*>(object) || dynamic_cast<const AnimationState*>(object)) return "its armature";
    if (dynamic_cast<const EventObject*>(object)) return "the runtime";
    // Data: parsed into their parents; bones and slots always belong to their armature's data.
    if (const auto* texture = dynamic_cast<const TextureData*>(object)) return texture->parent ? "its atlas" : nullptr;
    if (const auto* atlas = dynamic_cast<const TextureAtlasData*>(object))
        return EngineFactory::isCached(atlas) ? "a factory's cache" : nullptr;
    if (const auto* data = dynamic_cast<const DragonBonesData*>(object))
        return EngineFactory::isCached(data) ? "a factory's cache" : nullptr;
    if (const auto* armatureData = dynamic_cast<const ArmatureData*>(object))
        return armatureData->parent ? "its skeleton data" : nullptr;
    if (const auto* skin = dynamic_cast<const SkinData*>(object)) return skin->parent ? "its armature data" : nullptr;
    if (const auto* animation = dynamic_cast<const AnimationData*>(object))
        return animation->parent ? "its armature data" : nullptr;
    if (dynamic_cast<const BoneData*>(object) || dynamic_cast<const SlotData*>(object)) return "its armature data";
    return nullptr;
}

// Does nothing for null, an invalid map, or a native with no script object.
void jsb_dragonbones_unbind(const void* native) {
    if (!native || !se::NativePtrToSeObjectMap::isValid()) return;
    auto it = se::NativePtrToSeObjectMap::find(const_cast<void*>(native));
    if (it == se::NativePtrToSeObjectMap::end()) return;
    se::Object* obj = it->second;
    // The address may be reused at once: the entry goes now.
    se::NativePtrToSeObjectMap::erase(it);
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // The engine's init counter at this moment, so the deferred step can tell whether the engine
    // was restarted meanwhile.
    const uint32_t vm = engine->getInitCounter();
    auto rest = [obj, vm] {
        se::ScriptEngine* e = se::ScriptEngine::getInstance();
        // After a clean-up the object's handle is gone: only the reference is left to drop.
        if (e->isValid() && e->getInitCounter() == vm) {
            obj->clearPrivateData(false);
            obj->unroot();
        }
        obj->decRef();
    };
    // During garbage collection the rest waits for an autoreleased cleanup task; otherwise it runs
    // now. Either way the reference is dropped.
    if (engine->isGarbageCollecting()) {
        CleanupTask::createAutoreleased(rest);
    } else {
        rest();
    }
}

// The previous texture is released only if this code retained it, which membership in holders
// records.
void jsb_dragonbones_set_replaced_texture(dragonBones::Armature* armature, engine::middleware::Texture2D* texture) {
    std::unordered_set<const dragonBones::Armature*>& holders = replacedTextureHolders();
    auto* previous =
        holders.count(armature) ? static_cast<engine::middleware::Texture2D*>(armature->getReplacedTexture()) : nullptr;
    // Setting the same texture again changes nothing, so its reference count is not touched.
    if (texture == previous) return;
    if (texture) {
        // The new texture is retained before the old one is released; null clears membership
        // instead.
        texture->retain();
        holders.insert(armature);
    } else {
        holders.erase(armature);
    }
    armature->setReplacedTexture(texture);
    if (previous) previous->release();
}

// The reason argument is not used.
void jsb_dragonbones_on_recycle(dragonBones::BaseObject* object, int /*reason*/) {
    // The armature lets go of the texture it was given.
    if (object && object->typeKey() == dragonBones::Armature::classTypeKey()) {
        auto* armature = static_cast<dragonBones::Armature*>(object);
        // Only textures retained by jsb_dragonbones_set_replaced_texture are released here.
        if (replacedTextureHolders().erase(armature)) {
            auto* texture = static_cast<engine::middleware::Texture2D*>(armature->getReplacedTexture());
            armature->setReplacedTexture(nullptr);
            if (texture) texture->release();
        }
    }
    // Attached nodes stop following a bone that another armature may reuse.
    if (object && object->typeKey() == dragonBones::Bone::classTypeKey()) {
        dragonBones::AttachUtilBase::forgetBone(static_cast<const dragonBones::Bone*>(object));
    }
    EmbeddedMap& map = embedded();
    const auto it = map.find(object);
    if (it != map.end()) {
        // Moved out and erased before unbinding, so the loop does not iterate storage in the map
        // while it runs.
        const std::vector<const void*> values = std::move(it->second);
        map.erase(it);
        for (const void* value : values) jsb_dragonbones_unbind(value);
    }
    // The object itself is unbound last, after the natives embedded in it.
    jsb_dragonbones_unbind(object);
}

// Clears every recorded list without unbinding any of the natives.
void jsb_dragonbones_forget_embedded() { embedded().clear(); }
