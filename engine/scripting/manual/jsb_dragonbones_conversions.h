#pragma once

// What the DragonBones script classes convert: runtime objects in the rooted form, the runtime's plain
// records (rectangles, colour transforms, user data, animation configurations, number lists) as plain
// script objects copied each way, and the lifetime of script objects bound to runtime objects and to
// the transforms and matrices embedded in them.
//
// Runtime objects belong to the runtime: their script objects are rooted when made and stay bound
// until the runtime recycles or deletes the native, when the module's hook unbinds them together with
// the script objects of values embedded in the native (a bone's global transform, ...).

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/scripting/manual/jsb_binding.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesHeaders.h"

namespace engine {
namespace middleware {
class Texture2D;
}
}  // namespace engine

namespace jsb_binding {

template <typename T>
struct PtrResult<T, std::enable_if_t<std::is_base_of<dragonBones::BaseObject, T>::value>> {
    template <typename P>
    static bool to(P* v, se::Value* out) {
        return rooted_native_ptr_to_seval(v, out);
    }
};

}  // namespace jsb_binding

// A copy of a user data record: {ints, floats, strings}, each an array.
struct DBUserDataRecord {
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<std::string> strings;
};

// An animation configuration as scripts give it: the fields of dragonBones::AnimationConfig by their
// names (boneMask an array of names), but for the playhead's pauses, under "pauseFadeIn" and
// "pauseFadeOut", and keyFrameActionsEnabled, under "actionEnabled"; missing keys keep the defaults
// of a fresh configuration.
struct ScriptAnimationConfig {
    bool timeStopsWhileFadingOut = true;
    bool timeStopsWhileFadingIn = true;
    int32_t fadeOutMode = static_cast<int32_t>(dragonBones::FadeOutMode::All);
    float fadeOutTime = -1.0f;
    bool keyFrameActionsEnabled = true;
    bool additiveBlending = false;
    bool displayControl = true;
    int32_t playTimes = -1;
    int32_t layer = 0;
    float position = 0.0f;
    float duration = -1.0f;
    float timeScale = dragonBones::AnimationConfig::UNSET_TIME_SCALE;
    float weight = 1.0f;
    float fadeInTime = -1.0f;
    float autoFadeOutTime = -1.0f;
    std::string name;
    std::string animation;
    std::string group;
    std::vector<std::string> boneMask;

    void applyTo(dragonBones::AnimationConfig* config) const;
};

// {x, y, width, height}; missing keys read as 0.
bool seval_to_DBRectangle(const se::Value& v, std::optional<dragonBones::Rectangle>* out);
bool DBRectangle_to_seval(const dragonBones::Rectangle* v, se::Value* out);
// {alphaMultiplier, redMultiplier, greenMultiplier, blueMultiplier, alphaOffset, redOffset,
// greenOffset, blueOffset}; missing multipliers read as 1, missing offsets as 0.
bool seval_to_DBColorTransform(const se::Value& v, std::optional<dragonBones::ColorTransform>* out);
bool DBColorTransform_to_seval(const dragonBones::ColorTransform* v, se::Value* out);
bool seval_to_DBUserData(const se::Value& v, std::optional<DBUserDataRecord>* out);
bool DBUserData_to_seval(const dragonBones::UserData* v, se::Value* out);
bool seval_to_DBAnimationConfig(const se::Value& v, ScriptAnimationConfig* out);
bool DBAnimationConfig_to_seval(const dragonBones::AnimationConfig* v, se::Value* out);
// A copy of a number list; null gives null.
template <typename T>
bool DBNumbers_to_seval(const std::vector<T>* v, se::Value* out) {
    if (!v) {
        out->setNull();
        return true;
    }
    return spine_Vector_to_seval(*v, out);
}

// A value embedded in a runtime object (a transform or matrix of a bone, a bone data's setup
// transform): bound like any other plain native, and unbound when `owner` is recycled or deleted.
bool DBEmbedded_to_seval(const dragonBones::BaseObject* owner, dragonBones::Transform* value, se::Value* out);
bool DBEmbedded_to_seval(const dragonBones::BaseObject* owner, dragonBones::Matrix* value, se::Value* out);

// A number as a script gave it, for a count, rate or index that is checked before it is used (see
// jsb_dragonbones_whole_number): a number (NaN refused) or a boolean (0 or 1), as the integer
// converters take them, but not yet wrapped to 32 bits.
struct DBNumber {
    double value = 0.0;
};
bool seval_to_DBNumber(const se::Value& v, DBNumber* out);

// Whether a number a script gave a call (`function`, for the log line) for `what` is a whole number
// from min to max. It is checked as the script gave it, before any wrap to 32 bits (2^32 + 1 is no 1),
// and logged when it is not.
bool jsb_dragonbones_whole_number(const char* function, const char* what, double value, double min, double max);

// Whether `slot` may show `armature` as its child: not the slot's own armature nor one showing it, and
// not shown by another slot.
bool jsb_dragonbones_can_show(const dragonBones::Slot* slot, const dragonBones::Armature* armature);

// What a runtime object belongs to ("its armature", ...), or null when nothing owns it and scripts may
// return it to its pool: an owner would keep using it after the pool reused or deleted it.
const char* jsb_dragonbones_owner_of(const dragonBones::BaseObject* object);

// Sets an armature's replaced texture (null: none), holding a reference on it until it is replaced or
// the armature goes back to its pool.
void jsb_dragonbones_set_replaced_texture(dragonBones::Armature* armature, engine::middleware::Texture2D* texture);

// Unbinds the script object of a native going away (no-op when it has none): its map entry goes at
// once; the rest (private data cleared, unrooted, the map's reference dropped) waits for the end of
// the frame while the collector runs.
void jsb_dragonbones_unbind(const void* native);
// The recycle-or-destroy hook of the runtime's pool: unbinds the object and its embedded values.
void jsb_dragonbones_on_recycle(dragonBones::BaseObject* object, int reason);
// Forgets every recorded embedded value (after a script-engine clean-up).
void jsb_dragonbones_forget_embedded();

JSB_CONVERTER_FROM(std::optional<dragonBones::Rectangle>, seval_to_DBRectangle)
JSB_CONVERTER_FROM(std::optional<dragonBones::ColorTransform>, seval_to_DBColorTransform)
JSB_CONVERTER_FROM(std::optional<DBUserDataRecord>, seval_to_DBUserData)
JSB_CONVERTER_FROM(ScriptAnimationConfig, seval_to_DBAnimationConfig)
JSB_CONVERTER_FROM(DBNumber, seval_to_DBNumber)
