/*
 * Turns skeleton JSON text into a SkeletonData. SkeletonJson parses the text with rapidjson and
 * hands the document to readRoot, which fills the data section by section through one Context.
 * That Context carries the attachment loader, the scale, a memory budget, queued linked meshes, an
 * error-location prefix and the first error. Sections are read in dependency order: header, bones,
 * slots, the three constraint kinds, skins with attachments, linked-mesh resolution, events,
 * animations, then a final check. Each reader stops at the first problem, leaving its text in
 * Context::error, and the caller deletes the partly built data.
 */
#include "engine/skeletal/spine-runtime/SkeletonJson.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "engine/skeletal/spine-runtime/Animation.h"
#include "engine/skeletal/spine-runtime/Atlas.h"
#include "engine/skeletal/spine-runtime/Attachment.h"
#include "engine/skeletal/spine-runtime/AttachmentLoader.h"
#include "engine/skeletal/spine-runtime/ReaderSupport.h"
#include "engine/skeletal/spine-runtime/SkeletonData.h"

namespace spine {

namespace {

using JValue = rapidjson::Value;
using reader::Budget;
using reader::LinkedMesh;

// One read: the data being built, what is still to be resolved, and the first error.
struct Context {
    // Makes every attachment; when it returns null, its getError text becomes this read's error.
    AttachmentLoader& loader;
    // Multiplier for distances only (bone length and position, attachment offsets and sizes,
    // vertex coordinates, path lengths, IK softness); angles, scales, mixes and weights are stored
    // as read.
    float scale;
    SkeletonData& data;
    // Running allowance for the memory the read builds; readers charge it through spend before
    // they make objects, so an oversized file fails early.
    Budget budget;
    // Meshes with a "parent", queued by readAttachment and finished by reader::linkMeshes once
    // every skin has been read.
    Vector<LinkedMesh> linkedMeshes;
    std::string where;  // what is being read, for error texts
    // Only the first failure is kept; later fail calls leave it unchanged, so the message names
    // the root cause rather than a follow-on error.
    String error;

    // Always returns false, so readers can write return ctx.fail(...) or ok = ctx.fail(...).
    // Example: where "bone \"arm\"" and what "a bone of this name exists already" give bone "arm":
    // a bone of this name exists already.
    bool fail(const std::string& what) {
        if (error.isEmpty()) error = where.empty() ? String(what) : String(where + ": " + what);
        return false;
    }
    // True while the budget allows the bytes; otherwise records the memory error and returns
    // false, which lets callers chain it before each new.
    bool spend(size_t bytes) { return budget.spend(bytes) || fail("the skeleton takes too much memory"); }
};

std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

// A non-object gives null. So every get helper treats members of a non-object as absent and
// returns its fallback rather than failing.
const JValue* member(const JValue& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A number, or a string holding one (some exports write numbers as strings).
bool toDouble(const JValue& value, double& out) {
    // Numbers are accepted only when finite.
    if (value.IsNumber()) {
        out = value.GetDouble();
        return std::isfinite(out);
    }
    // Strings must be 1 to 64 characters long and be consumed entirely by strtod: "12" gives 12,
    // "12px" stops early and fails, and empty or over-long strings fail before parsing.
    if (!value.IsString() || value.GetStringLength() == 0 || value.GetStringLength() > 64) return false;
    const char* s = value.GetString();
    char* end = nullptr;
    // errno is cleared first because strtod only sets it on a range error; "1e400", for example,
    // sets ERANGE and fails.
    errno = 0;
    out = std::strtod(s, &end);
    return errno == 0 && end == s + value.GetStringLength() && std::isfinite(out);
}

bool toFloat(const JValue& value, float& out) {
    if (value.IsInt()) {
        out = static_cast<float>(value.GetInt());
        return true;
    }
    double d;
    if (!toDouble(value, d) || d > FLT_MAX || d < -FLT_MAX) return false;
    out = static_cast<float>(d);
    return true;
}

// Accepts whole values such as 3.0, or "3" in a string, and refuses 3.5 or anything outside the
// 32-bit range: 2147483647 passes, 2147483648 fails.
bool toInt(const JValue& value, int& out) {
    if (value.IsInt()) {
        out = value.GetInt();
        return true;
    }
    double d;
    if (!toDouble(value, d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0) return false;
    out = static_cast<int>(d);
    return true;
}

// An absent key gives the fallback and success. A present key that is neither a number nor a
// numeric string fails with the key named; a JSON null counts as present here, so "x": null is an
// error, unlike with getString.
bool getFloat(Context& ctx, const JValue& object, const char* key, float fallback, float& out) {
    const JValue* value = member(object, key);
    if (!value) {
        out = fallback;
        return true;
    }
    return toFloat(*value, out) || ctx.fail(quoted(key) + " is not a number");
}

// Same rules as getFloat, for whole numbers: null, 1.5 or "1.5" fail.
bool getInt(Context& ctx, const JValue& object, const char* key, int fallback, int& out) {
    const JValue* value = member(object, key);
    if (!value) {
        out = fallback;
        return true;
    }
    return toInt(*value, out) || ctx.fail(quoted(key) + " is not an integer");
}

// Only JSON true or false count; 0, 1 or "true" fail.
bool getBool(Context& ctx, const JValue& object, const char* key, bool fallback, bool& out) {
    const JValue* value = member(object, key);
    if (!value) {
        out = fallback;
        return true;
    }
    if (value->IsBool()) {
        out = value->GetBool();
        return true;
    }
    return ctx.fail(quoted(key) + " is not true or false");
}

// A string member; null counts as absent (the fallback).
bool getString(Context& ctx, const JValue& object, const char* key, const String& fallback, String& out) {
    const JValue* value = member(object, key);
    if (!value || value->IsNull()) {
        out = fallback;
        return true;
    }
    // Numbers are not turned into text, so "name": 5 fails.
    if (!value->IsString()) return ctx.fail(quoted(key) + " is not a string");
    out = String(value->GetString(), value->GetStringLength());
    return true;
}

// Unlike getString, absence and null both fail, so callers can rely on the value being there; an
// empty string still passes.
bool getRequiredString(Context& ctx, const JValue& object, const char* key, String& out) {
    const JValue* value = member(object, key);
    if (!value || !value->IsString()) return ctx.fail(quoted(key) + " is missing or not a string");
    out = String(value->GetString(), value->GetStringLength());
    return true;
}

// The value of one hex digit of either case, or -1 for anything else.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RRGGBBAA, or RRGGBB with alpha 1.
bool parseHexColor(const char* s, size_t length, Color& out) {
    // Other lengths fail; with six digits alpha keeps its 1. Each digit pair becomes (hi * 16 +
    // lo) / 255, so "ff000080" gives r 1, g 0, b 0 and a 128 / 255, about 0.502.
    if (length != 6 && length != 8) return false;
    float channels[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < length; i += 2) {
        const int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        channels[i / 2] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    out.set(channels[0], channels[1], channels[2], channels[3]);
    return true;
}

// present tells the caller whether a colour was given, with null counting as not given. When
// absent, out is left as it was, so callers put the default in out beforehand.
bool getColor(Context& ctx, const JValue& object, const char* key, bool& present, Color& out) {
    const JValue* value = member(object, key);
    present = value != nullptr && !value->IsNull();
    if (!present) return true;
    if (value->IsString() && parseHexColor(value->GetString(), value->GetStringLength(), out)) return true;
    return ctx.fail(quoted(key) + " is not a colour (RRGGBBAA)");
}

// For callers that only need the colour: absent or null leaves out untouched, so for example a
// bone's colour keeps whatever it held before.
bool getColor(Context& ctx, const JValue& object, const char* key, Color& out) {
    bool present;
    return getColor(ctx, object, key, present, out);
}

// The array of a member (absent: null; anything else but an array: an error).
bool getArray(Context& ctx, const JValue& object, const char* key, const JValue*& out) {
    // out doubles as the result and is null when the key is absent or null, so callers test it
    // before use.
    out = member(object, key);
    if (!out || out->IsNull()) {
        out = nullptr;
        return true;
    }
    return out->IsArray() || ctx.fail(quoted(key) + " is not an array");
}

// Same contract as getArray, for objects.
bool getObject(Context& ctx, const JValue& object, const char* key, const JValue*& out) {
    out = member(object, key);
    if (!out || out->IsNull()) {
        out = nullptr;
        return true;
    }
    return out->IsObject() || ctx.fail(quoted(key) + " is not an object");
}

// Copies a JSON string for error texts. The value must already be known to be a string, which JSON
// member names always are.
std::string nameOf(const JValue& name) { return std::string(name.GetString(), name.GetStringLength()); }

// ---------------------------------------------------------------------------------------------
// Setup data

bool readSkeleton(Context& ctx, const JValue& root) {
    // Reads the optional "skeleton" header; without it every field keeps SkeletonData's own
    // values. An empty "spine" version is accepted, any other must start with "3.8": "3.8.99"
    // passes, while "4.0.1" stops the read before any bone is made.
    const JValue* skeleton;
    if (!getObject(ctx, root, "skeleton", skeleton)) return false;
    if (!skeleton) return true;
    ctx.where = "skeleton";
    SkeletonData& data = ctx.data;
    String text;
    float value;
    if (!getString(ctx, *skeleton, "hash", String(), text)) return false;
    data.setHash(text);
    if (!getString(ctx, *skeleton, "spine", String(), text)) return false;
    if (!text.isEmpty() && !text.startsWith("3.8")) {
        return ctx.fail("data version " + text.str() + " is not supported; export with version 3.8");
    }
    data.setVersion(text);
    if (!getFloat(ctx, *skeleton, "x", 0, value)) return false;
    data.setX(value);
    if (!getFloat(ctx, *skeleton, "y", 0, value)) return false;
    data.setY(value);
    if (!getFloat(ctx, *skeleton, "width", 0, value)) return false;
    data.setWidth(value);
    if (!getFloat(ctx, *skeleton, "height", 0, value)) return false;
    data.setHeight(value);
    if (!getFloat(ctx, *skeleton, "fps", 30, value)) return false;
    data.setFps(value);
    if (!getString(ctx, *skeleton, "images", String(), text)) return false;
    data.setImagesPath(text);
    if (!getString(ctx, *skeleton, "audio", String(), text)) return false;
    data.setAudioPath(text);
    return true;
}

// Matches the "transform" text exactly and case-sensitively; unknown text returns false so the
// caller can name it in the error.
bool parseTransformMode(const String& name, TransformMode& out) {
    static const struct {
        const char* name;
        TransformMode mode;
    } kModes[] = {{"normal", TransformMode_Normal},
                  {"onlyTranslation", TransformMode_OnlyTranslation},
                  {"noRotationOrReflection", TransformMode_NoRotationOrReflection},
                  {"noScale", TransformMode_NoScale},
                  {"noScaleOrReflection", TransformMode_NoScaleOrReflection}};
    for (const auto& entry : kModes) {
        if (name == entry.name) {
            out = entry.mode;
            return true;
        }
    }
    return false;
}

// Bones must be listed parents first, because each parent is looked up among bones already made. A
// new bone's index is the count so far, so the first gets 0. Each bone is added to the data before
// its fields are read, so it is reachable through the data if a later field fails.
bool readBones(Context& ctx, const JValue& root) {
    const JValue* bones;
    if (!getArray(ctx, root, "bones", bones)) return false;
    if (!bones) return true;
    // The count is checked once, up front, so a huge array fails before any bone is made.
    if (bones->Size() > reader::MaxBones) return ctx.fail("too many bones");
    SkeletonData& data = ctx.data;
    for (const JValue& fields : bones->GetArray()) {
        // Until the name is read, errors name the bone by position, e.g. "bone 3: not an object".
        ctx.where = "bone " + std::to_string(data.getBones().size());
        if (!fields.IsObject()) return ctx.fail("not an object");
        String name, parentName, text;
        if (!getRequiredString(ctx, fields, "name", name)) return false;
        ctx.where = "bone \"" + name.str() + "\"";
        if (data.findBone(name)) return ctx.fail("a bone of this name exists already");
        if (!getString(ctx, fields, "parent", String(), parentName)) return false;
        BoneData* parent = nullptr;
        if (!parentName.isEmpty()) {
            parent = data.findBone(parentName);
            if (!parent) return ctx.fail("parent bone not found (parents come first): " + parentName.str());
        }
        if (!ctx.spend(sizeof(BoneData))) return false;
        auto* bone = new BoneData(static_cast<int>(data.getBones().size()), name, parent);
        data.getBones().add(bone);
        float number;
        bool flag;
        if (!getFloat(ctx, fields, "length", 0, number)) return false;
        // length, x and y are distances and take the scale; rotation, scale and shear below are
        // stored as read.
        bone->setLength(number * ctx.scale);
        if (!getFloat(ctx, fields, "x", 0, number)) return false;
        bone->setX(number * ctx.scale);
        if (!getFloat(ctx, fields, "y", 0, number)) return false;
        bone->setY(number * ctx.scale);
        if (!getFloat(ctx, fields, "rotation", 0, number)) return false;
        bone->setRotation(number);
        if (!getFloat(ctx, fields, "scaleX", 1, number)) return false;
        bone->setScaleX(number);
        if (!getFloat(ctx, fields, "scaleY", 1, number)) return false;
        bone->setScaleY(number);
        if (!getFloat(ctx, fields, "shearX", 0, number)) return false;
        bone->setShearX(number);
        if (!getFloat(ctx, fields, "shearY", 0, number)) return false;
        bone->setShearY(number);
        // An absent or null transform means "normal", because getString treats null as absent.
        if (!getString(ctx, fields, "transform", String("normal"), text)) return false;
        TransformMode mode;
        if (!parseTransformMode(text, mode)) return ctx.fail("unknown transform mode: " + text.str());
        bone->setTransformMode(mode);
        if (!getBool(ctx, fields, "skin", false, flag)) return false;
        bone->setSkinRequired(flag);
        if (!getColor(ctx, fields, "color", bone->getColor())) return false;
    }
    return true;
}

// The position in kNames becomes the BlendMode value, so this order has to follow the enum's
// numbering: "multiply" at index 2 maps to value 2.
bool parseBlendMode(const String& name, BlendMode& out) {
    static const char* const kNames[] = {"normal", "additive", "multiply", "screen"};
    for (int i = 0; i < 4; ++i) {
        if (name == kNames[i]) {
            out = static_cast<BlendMode>(i);
            return true;
        }
    }
    return false;
}

// Slots follow the bone pattern: unique names, index by order, a required bone that must already
// exist, and the slot added to the data before its optional fields are read.
bool readSlots(Context& ctx, const JValue& root) {
    const JValue* slots;
    if (!getArray(ctx, root, "slots", slots)) return false;
    if (!slots) return true;
    if (slots->Size() > reader::MaxSlots) return ctx.fail("too many slots");
    SkeletonData& data = ctx.data;
    for (const JValue& fields : slots->GetArray()) {
        ctx.where = "slot " + std::to_string(data.getSlots().size());
        if (!fields.IsObject()) return ctx.fail("not an object");
        String name, boneName, text;
        if (!getRequiredString(ctx, fields, "name", name)) return false;
        ctx.where = "slot \"" + name.str() + "\"";
        if (data.findSlot(name)) return ctx.fail("a slot of this name exists already");
        if (!getRequiredString(ctx, fields, "bone", boneName)) return false;
        BoneData* bone = data.findBone(boneName);
        if (!bone) return ctx.fail("bone not found: " + boneName.str());
        if (!ctx.spend(sizeof(SlotData))) return false;
        auto* slot = new SlotData(static_cast<int>(data.getSlots().size()), name, *bone);
        data.getSlots().add(slot);
        if (!getColor(ctx, fields, "color", slot->getColor())) return false;
        bool hasDark;
        // Only used when "dark" is present. Its alpha is always stored as 1 whatever the text
        // held, so "ff000000" gives red with alpha 1 rather than 0.
        Color dark(0, 0, 0, 1);
        if (!getColor(ctx, fields, "dark", hasDark, dark)) return false;
        if (hasDark) {
            slot->getDarkColor().set(dark.r, dark.g, dark.b, 1);
            slot->setHasDarkColor(true);
        }
        // The setup attachment name; absent or null leaves it empty.
        if (!getString(ctx, fields, "attachment", String(), text)) return false;
        slot->setAttachmentName(text);
        if (!getString(ctx, fields, "blend", String("normal"), text)) return false;
        BlendMode blend;
        if (!parseBlendMode(text, blend)) return ctx.fail("unknown blend mode: " + text.str());
        slot->setBlendMode(blend);
    }
    return true;
}

// The bones of a constraint: an array of names ("bones"), or one name ("bone").
bool readConstraintBones(Context& ctx, const JValue& fields, Vector<BoneData*>& out) {
    // When both keys are present the array wins. An empty "bones" array adds nothing and is not an
    // error here; readIk and readPathConstraints check the count themselves afterwards. A bone
    // listed twice is added twice.
    const JValue* bones;
    if (!getArray(ctx, fields, "bones", bones)) return false;
    if (!bones) {
        String name;
        if (!getString(ctx, fields, "bone", String(), name)) return false;
        if (name.isEmpty()) return ctx.fail("no bones");
        BoneData* bone = ctx.data.findBone(name);
        if (!bone) return ctx.fail("bone not found: " + name.str());
        out.add(bone);
        return true;
    }
    if (bones->Size() > reader::MaxBones) return ctx.fail("too many bones");
    for (const JValue& name : bones->GetArray()) {
        if (!name.IsString()) return ctx.fail("a bone name is not a string");
        BoneData* bone = ctx.data.findBone(String(name.GetString(), name.GetStringLength()));
        if (!bone) return ctx.fail("bone not found: " + nameOf(name));
        out.add(bone);
    }
    return true;
}

bool readConstraintBase(Context& ctx, const JValue& fields, const char* kind, String& name, ConstraintData*& base,
                        int& order, bool& skin) {
    // Shared start of every constraint. It sets the error location, requires an object with a
    // name, and reads order (absent is 0, negative fails) and the skin flag. It charges a flat 512
    // bytes per constraint; base is only set to null.
    ctx.where = std::string(kind) + " constraint";
    if (!fields.IsObject()) return ctx.fail("not an object");
    if (!getRequiredString(ctx, fields, "name", name)) return false;
    ctx.where = std::string(kind) + " constraint \"" + name.str() + "\"";
    if (!getInt(ctx, fields, "order", 0, order)) return false;
    if (order < 0) return ctx.fail("negative order");
    if (!getBool(ctx, fields, "skin", false, skin)) return false;
    base = nullptr;
    return ctx.spend(512);
}

bool readIk(Context& ctx, const JValue& root) {
    const JValue* list;
    if (!getArray(ctx, root, "ik", list)) return false;
    if (!list) return true;
    SkeletonData& data = ctx.data;
    for (const JValue& fields : list->GetArray()) {
        String name, target;
        ConstraintData* base;
        int order;
        bool skin;
        if (!readConstraintBase(ctx, fields, "IK", name, base, order, skin)) return false;
        // The constraint is added to the data right after its name passes the duplicate check, so
        // the data holds it even if a later field fails.
        if (data.findIkConstraint(name)) return ctx.fail("an IK constraint of this name exists already");
        auto* ik = new IkConstraintData(name);
        data.getIkConstraints().add(ik);
        ik->setOrder(static_cast<size_t>(order));
        ik->setSkinRequired(skin);
        if (!readConstraintBones(ctx, fields, ik->getBones())) return false;
        // Any other count fails, such as three listed bones or an empty "bones" array.
        if (ik->getBones().size() != 1 && ik->getBones().size() != 2) return ctx.fail("IK takes one or two bones");
        if (!getRequiredString(ctx, fields, "target", target)) return false;
        ik->setTarget(data.findBone(target));
        if (!ik->getTarget()) return ctx.fail("target bone not found: " + target.str());
        float number;
        bool flag;
        if (!getFloat(ctx, fields, "mix", 1, number)) return false;
        ik->setMix(number);
        if (!getFloat(ctx, fields, "softness", 0, number)) return false;
        // softness is a distance and takes the scale; mix does not.
        ik->setSoftness(number * ctx.scale);
        if (!getBool(ctx, fields, "bendPositive", true, flag)) return false;
        // bendPositive maps true to 1 and false to -1; it defaults to true, so the default
        // direction is 1.
        ik->setBendDirection(flag ? 1 : -1);
        if (!getBool(ctx, fields, "compress", false, flag)) return false;
        ik->setCompress(flag);
        if (!getBool(ctx, fields, "stretch", false, flag)) return false;
        ik->setStretch(flag);
        if (!getBool(ctx, fields, "uniform", false, flag)) return false;
        ik->setUniform(flag);
    }
    return true;
}

// Transform constraints need a target bone. The x and y offsets take the scale; the rotation,
// scale and shear offsets default to 0, and the four mixes default to 1.
bool readTransformConstraints(Context& ctx, const JValue& root) {
    const JValue* list;
    if (!getArray(ctx, root, "transform", list)) return false;
    if (!list) return true;
    SkeletonData& data = ctx.data;
    for (const JValue& fields : list->GetArray()) {
        String name, target;
        ConstraintData* base;
        int order;
        bool skin;
        if (!readConstraintBase(ctx, fields, "transform", name, base, order, skin)) return false;
        if (data.findTransformConstraint(name)) return ctx.fail("a transform constraint of this name exists already");
        auto* constraint = new TransformConstraintData(name);
        data.getTransformConstraints().add(constraint);
        constraint->setOrder(static_cast<size_t>(order));
        constraint->setSkinRequired(skin);
        if (!readConstraintBones(ctx, fields, constraint->getBones())) return false;
        if (!getRequiredString(ctx, fields, "target", target)) return false;
        constraint->setTarget(data.findBone(target));
        if (!constraint->getTarget()) return ctx.fail("target bone not found: " + target.str());
        float number;
        bool flag;
        if (!getBool(ctx, fields, "local", false, flag)) return false;
        constraint->setLocal(flag);
        if (!getBool(ctx, fields, "relative", false, flag)) return false;
        constraint->setRelative(flag);
        if (!getFloat(ctx, fields, "rotation", 0, number)) return false;
        constraint->setOffsetRotation(number);
        if (!getFloat(ctx, fields, "x", 0, number)) return false;
        constraint->setOffsetX(number * ctx.scale);
        if (!getFloat(ctx, fields, "y", 0, number)) return false;
        constraint->setOffsetY(number * ctx.scale);
        if (!getFloat(ctx, fields, "scaleX", 0, number)) return false;
        constraint->setOffsetScaleX(number);
        if (!getFloat(ctx, fields, "scaleY", 0, number)) return false;
        constraint->setOffsetScaleY(number);
        if (!getFloat(ctx, fields, "shearY", 0, number)) return false;
        constraint->setOffsetShearY(number);
        if (!getFloat(ctx, fields, "rotateMix", 1, number)) return false;
        constraint->setRotateMix(number);
        if (!getFloat(ctx, fields, "translateMix", 1, number)) return false;
        constraint->setTranslateMix(number);
        if (!getFloat(ctx, fields, "scaleMix", 1, number)) return false;
        constraint->setScaleMix(number);
        if (!getFloat(ctx, fields, "shearMix", 1, number)) return false;
        constraint->setShearMix(number);
    }
    return true;
}

// Path constraints target a slot rather than a bone, and need at least one bone.
bool readPathConstraints(Context& ctx, const JValue& root) {
    const JValue* list;
    if (!getArray(ctx, root, "path", list)) return false;
    if (!list) return true;
    SkeletonData& data = ctx.data;
    for (const JValue& fields : list->GetArray()) {
        String name, target, text;
        ConstraintData* base;
        int order;
        bool skin;
        if (!readConstraintBase(ctx, fields, "path", name, base, order, skin)) return false;
        if (data.findPathConstraint(name)) return ctx.fail("a path constraint of this name exists already");
        auto* constraint = new PathConstraintData(name);
        data.getPathConstraints().add(constraint);
        constraint->setOrder(static_cast<size_t>(order));
        constraint->setSkinRequired(skin);
        if (!readConstraintBones(ctx, fields, constraint->getBones())) return false;
        if (constraint->getBones().isEmpty()) return ctx.fail("no bones");
        if (!getRequiredString(ctx, fields, "target", target)) return false;
        constraint->setTarget(data.findSlot(target));
        if (!constraint->getTarget()) return ctx.fail("target slot not found: " + target.str());

        // The three mode texts are matched exactly; absent or null values give percent, length and
        // tangent.
        if (!getString(ctx, fields, "positionMode", String("percent"), text)) return false;
        if (text == "fixed") {
            constraint->setPositionMode(PositionMode_Fixed);
        } else if (text == "percent") {
            constraint->setPositionMode(PositionMode_Percent);
        } else {
            return ctx.fail("unknown position mode: " + text.str());
        }
        if (!getString(ctx, fields, "spacingMode", String("length"), text)) return false;
        if (text == "length") {
            constraint->setSpacingMode(SpacingMode_Length);
        } else if (text == "fixed") {
            constraint->setSpacingMode(SpacingMode_Fixed);
        } else if (text == "percent") {
            constraint->setSpacingMode(SpacingMode_Percent);
        } else {
            return ctx.fail("unknown spacing mode: " + text.str());
        }
        if (!getString(ctx, fields, "rotateMode", String("tangent"), text)) return false;
        if (text == "tangent") {
            constraint->setRotateMode(RotateMode_Tangent);
        } else if (text == "chain") {
            constraint->setRotateMode(RotateMode_Chain);
        } else if (text == "chainScale") {
            constraint->setRotateMode(RotateMode_ChainScale);
        } else {
            return ctx.fail("unknown rotate mode: " + text.str());
        }
        float number;
        if (!getFloat(ctx, fields, "rotation", 0, number)) return false;
        constraint->setOffsetRotation(number);
        if (!getFloat(ctx, fields, "position", 0, number)) return false;
        // position is a distance only in fixed mode; in percent mode it is a fraction and stays
        // unscaled. With scale 0.5, fixed 40 becomes 20 and percent 0.4 stays 0.4. The modes are
        // set above because this choice reads them.
        if (constraint->getPositionMode() == PositionMode_Fixed) number *= ctx.scale;
        constraint->setPosition(number);
        if (!getFloat(ctx, fields, "spacing", 0, number)) return false;
        // spacing is scaled in length and fixed mode and left as read in percent mode: with scale
        // 0.5, length spacing 20 becomes 10.
        if (constraint->getSpacingMode() == SpacingMode_Length || constraint->getSpacingMode() == SpacingMode_Fixed) {
            number *= ctx.scale;
        }
        constraint->setSpacing(number);
        if (!getFloat(ctx, fields, "rotateMix", 1, number)) return false;
        constraint->setRotateMix(number);
        if (!getFloat(ctx, fields, "translateMix", 1, number)) return false;
        constraint->setTranslateMix(number);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Attachments

// Reads "vertices" for an attachment of verticesLength / 2 vertices: plain (x, y per vertex)
// when the list has exactly verticesLength values, else weighted.
bool readVertices(Context& ctx, const JValue& fields, VertexAttachment& attachment, size_t verticesLength) {
    // verticesLength counts floats, two per vertex, and becomes the world vertex length whichever
    // layout is found. A list holding exactly that many values is always taken as plain; an empty
    // list with verticesLength 0 is plain as well.
    const JValue* vertices;
    if (!getArray(ctx, fields, "vertices", vertices)) return false;
    if (!vertices) return ctx.fail("no vertices");
    // Checked before anything is built: verticesLength 200 means 100 vertices against the limit.
    if (verticesLength / 2 > reader::MaxVertices) return ctx.fail("too many vertices");
    attachment.setWorldVerticesLength(verticesLength);
    const size_t size = vertices->Size();
    // Charges twice the list size in floats before reading anything, for the values plus the bone
    // indices of the weighted case.
    if (!ctx.spend(size * sizeof(float) * 2)) return false;
    Vector<float> values;
    float number;
    if (size == verticesLength) {
        values.ensureCapacity(size);
        for (const JValue& value : vertices->GetArray()) {
            if (!toFloat(value, number)) return ctx.fail("a vertex value is not a number");
            values.add(number * ctx.scale);
        }
        // Plain data has an empty bone list; each coordinate carries the scale.
        attachment.setVertexData(Vector<int>(), std::move(values));
        return true;
    }
    // Weighted: per vertex the bone count, then per bone its index, bind x, bind y and weight.
    Vector<int> bones;
    // Bone indices are checked against the bones already read. readRoot reads bones before skins,
    // so every bone exists by now.
    const size_t boneCount = ctx.data.getBones().size();
    // Capacities are estimates from the list size: about three floats per four list values, and
    // one int per bone entry plus one count per vertex.
    values.ensureCapacity(size / 4 * 3 + 3);
    bones.ensureCapacity(size / 4 + verticesLength / 2);
    size_t i = 0, vertexCount = 0;
    const auto& list = *vertices;
    while (i < size) {
        int count;
        // A count must fit in the values that remain. After it is read at position i, at most
        // (size - i) / 4 bone entries are left, so a 14-value list that starts with count 5 fails
        // (13 / 4 = 3).
        if (!toInt(list[static_cast<rapidjson::SizeType>(i++)], count) || count < 0 ||
            static_cast<size_t>(count) > (size - i) / 4) {
            return ctx.fail("bad weighted vertex list");
        }
        // bones gets, per vertex, its count followed by that many bone indices; values gets x, y
        // and weight per bone entry, with x and y scaled.
        bones.add(count);
        for (int b = 0; b < count; ++b, i += 4) {
            int boneIndex;
            float x, y, weight;
            if (!toInt(list[static_cast<rapidjson::SizeType>(i)], boneIndex) || boneIndex < 0 ||
                static_cast<size_t>(boneIndex) >= boneCount) {
                return ctx.fail("a weighted vertex names a bone that does not exist");
            }
            if (!toFloat(list[static_cast<rapidjson::SizeType>(i + 1)], x) ||
                !toFloat(list[static_cast<rapidjson::SizeType>(i + 2)], y) ||
                !toFloat(list[static_cast<rapidjson::SizeType>(i + 3)], weight)) {
                return ctx.fail("a vertex value is not a number");
            }
            bones.add(boneIndex);
            values.add(x * ctx.scale);
            values.add(y * ctx.scale);
            values.add(weight);
        }
        ++vertexCount;
    }
    // Worked example: verticesLength 4 and the 14 values [1, 0,10,20,1, 2, 0,5,6,0.5, 1,5,7,0.5]
    // make two vertices; bones becomes [1,0,2,0,1] and values gets three floats per bone entry.
    // Fewer or more vertex groups than verticesLength / 2 fail here.
    if (vertexCount * 2 != verticesLength) return ctx.fail("the vertex list does not hold the vertex count");
    attachment.setVertexData(std::move(bones), std::move(values));
    return true;
}

// Unlike readShortList, the list is required. Each value is multiplied by scale: 1 for UVs, the
// loader scale for path lengths.
bool readFloatList(Context& ctx, const JValue& fields, const char* key, float scale, Vector<float>& out) {
    const JValue* list;
    if (!getArray(ctx, fields, key, list)) return false;
    if (!list) return ctx.fail(quoted(key) + " is missing");
    if (!ctx.spend(list->Size() * sizeof(float))) return false;
    out.ensureCapacity(list->Size());
    float number;
    for (const JValue& value : list->GetArray()) {
        if (!toFloat(value, number)) return ctx.fail(quoted(key) + " holds something that is not a number");
        out.add(number * scale);
    }
    return true;
}

// An absent list is allowed and leaves out empty. Each index must be a whole number from 0 to
// below - 1: triangles pass the vertex count, edges twice that.
bool readShortList(Context& ctx, const JValue& fields, const char* key, size_t below, Vector<unsigned short>& out) {
    const JValue* list;
    if (!getArray(ctx, fields, key, list)) return false;
    if (!list) return true;
    if (!ctx.spend(list->Size() * sizeof(unsigned short))) return false;
    out.ensureCapacity(list->Size());
    int number;
    for (const JValue& value : list->GetArray()) {
        if (!toInt(value, number) || number < 0 || static_cast<size_t>(number) >= below) {
            return ctx.fail(quoted(key) + " holds an index that is not below the vertex count");
        }
        out.add(static_cast<unsigned short>(number));
    }
    return true;
}

// vertexCount is optional and is 0 when absent; values below 0 or above limit fail. Callers double
// it to get the float count for readVertices.
bool readVertexCount(Context& ctx, const JValue& fields, size_t limit, size_t& out) {
    int count;
    if (!getInt(ctx, fields, "vertexCount", 0, count)) return false;
    if (count < 0 || static_cast<size_t>(count) > limit) return ctx.fail("bad vertex count");
    out = static_cast<size_t>(count);
    return true;
}

// A new attachment of the map's type, or null (with the error set).
Attachment* readAttachment(Context& ctx, const JValue& fields, Skin& skin, size_t slotIndex,
                           const String& placeholder) {
    if (!fields.IsObject()) {
        ctx.fail("not an object");
        return nullptr;
    }
    // name falls back to the key the attachment is listed under, path to the name, and type to
    // region. An empty object under "hand" therefore reads as a region named "hand" with path
    // "hand".
    String name, path, type;
    if (!getString(ctx, fields, "name", placeholder, name) || !getString(ctx, fields, "type", String("region"), type) ||
        !getString(ctx, fields, "path", name, path)) {
        return nullptr;
    }
    AttachmentLoader& loader = ctx.loader;
    const float scale = ctx.scale;
    float number;

    if (type == "region") {
        RegionAttachment* region = loader.newRegionAttachment(skin, name, path);
        if (!region) {
            ctx.fail(loader.getError().str());
            return nullptr;
        }
        region->setPath(path);
        // Each setter is wrapped as (call, true) so it runs only when the getter before it
        // succeeded. The chain stops at the first failure, with the error already set. width and
        // height default to 32 before scaling.
        bool ok = getFloat(ctx, fields, "x", 0, number) && (region->setX(number * scale), true) &&
                  getFloat(ctx, fields, "y", 0, number) && (region->setY(number * scale), true) &&
                  getFloat(ctx, fields, "scaleX", 1, number) && (region->setScaleX(number), true) &&
                  getFloat(ctx, fields, "scaleY", 1, number) && (region->setScaleY(number), true) &&
                  getFloat(ctx, fields, "rotation", 0, number) && (region->setRotation(number), true) &&
                  getFloat(ctx, fields, "width", 32, number) && (region->setWidth(number * scale), true) &&
                  getFloat(ctx, fields, "height", 32, number) && (region->setHeight(number * scale), true) &&
                  getColor(ctx, fields, "color", region->getColor());
        // The loader made the region and it has not been put into the skin, so on failure it is
        // deleted here.
        if (!ok) {
            delete region;
            return nullptr;
        }
        // Called only after every field is in place; the loader's configureAttachment call
        // follows.
        region->updateOffset();
        loader.configureAttachment(region);
        return region;
    }

    // A "mesh" that names a "parent" is treated as linked, just like "linkedmesh"; a "linkedmesh"
    // without one fails below.
    if (type == "mesh" || type == "linkedmesh") {
        MeshAttachment* mesh = loader.newMeshAttachment(skin, name, path);
        if (!mesh) {
            ctx.fail(loader.getError().str());
            return nullptr;
        }
        mesh->setPath(path);
        String parent, parentSkin;
        bool inheritDeform = true;
        bool ok = getColor(ctx, fields, "color", mesh->getColor()) && getFloat(ctx, fields, "width", 0, number) &&
                  (mesh->setWidth(number * scale), true) && getFloat(ctx, fields, "height", 0, number) &&
                  (mesh->setHeight(number * scale), true) && getString(ctx, fields, "parent", String(), parent);
        if (ok && !parent.isEmpty()) {
            ok = getString(ctx, fields, "skin", String(), parentSkin) &&
                 getBool(ctx, fields, "deform", true, inheritDeform);
            if (!ok) {
                delete mesh;
                return nullptr;
            }
            // Linked meshes return early, without UVs, vertices or triangles. The queued entry
            // keeps the mesh, its parent skin name (empty when absent), its slot, its parent name
            // and whether it inherits deforms, for reader::linkMeshes to finish after all skins
            // are read.
            ctx.linkedMeshes.add(LinkedMesh{mesh, parentSkin, slotIndex, parent, inheritDeform});
            return mesh;
        }
        if (ok && type == "linkedmesh") ok = ctx.fail("linked mesh without a parent");
        Vector<float>& uvs = mesh->getRegionUVs();
        // UVs are not scaled. Their count decides the vertex count: 8 UV values mean 4 vertices,
        // so "vertices" must hold 8 plain values or 4 weighted groups.
        ok = ok && readFloatList(ctx, fields, "uvs", 1, uvs);
        if (ok && (uvs.size() % 2 != 0 || uvs.size() / 2 > reader::MaxVertices)) ok = ctx.fail("bad UV count");
        ok = ok && readVertices(ctx, fields, *mesh, uvs.size());
        const size_t vertexCount = uvs.size() / 2;
        // Triangle entries index vertices, so each must be below the vertex count; edges are
        // checked against twice that count.
        ok = ok && readShortList(ctx, fields, "triangles", vertexCount, mesh->getTriangles());
        if (ok && mesh->getTriangles().size() % 3 != 0) ok = ctx.fail("the triangle list is not a multiple of 3");
        int hull = 0;
        ok = ok && getInt(ctx, fields, "hull", 0, hull);
        // hull counts vertices, from 0 up to the vertex count, and is stored as a float count:
        // hull 4 becomes a hull length of 8.
        if (ok && (hull < 0 || static_cast<size_t>(hull) > vertexCount)) ok = ctx.fail("bad hull count");
        ok = ok && readShortList(ctx, fields, "edges", vertexCount * 2, mesh->getEdges());
        if (!ok) {
            delete mesh;
            return nullptr;
        }
        mesh->setHullLength(hull * 2);
        mesh->updateUVs();
        loader.configureAttachment(mesh);
        return mesh;
    }

    // Bounding boxes, paths and clipping give their vertex count explicitly, since they have no
    // UVs to derive it from.
    if (type == "boundingbox") {
        BoundingBoxAttachment* box = loader.newBoundingBoxAttachment(skin, name);
        if (!box) {
            ctx.fail(loader.getError().str());
            return nullptr;
        }
        size_t vertexCount;
        const bool ok = readVertexCount(ctx, fields, reader::MaxVertices, vertexCount) &&
                        readVertices(ctx, fields, *box, vertexCount * 2) &&
                        getColor(ctx, fields, "color", box->getColor());
        if (!ok) {
            delete box;
            return nullptr;
        }
        loader.configureAttachment(box);
        return box;
    }

    if (type == "path") {
        PathAttachment* pathAttachment = loader.newPathAttachment(skin, name);
        if (!pathAttachment) {
            ctx.fail(loader.getError().str());
            return nullptr;
        }
        size_t vertexCount = 0;
        bool flag;
        // closed defaults to false and constantSpeed to true.
        bool ok = getBool(ctx, fields, "closed", false, flag) && (pathAttachment->setClosed(flag), true) &&
                  getBool(ctx, fields, "constantSpeed", true, flag) && (pathAttachment->setConstantSpeed(flag), true) &&
                  readVertexCount(ctx, fields, reader::MaxVertices, vertexCount);
        // A path's vertices come in groups of three, and there must be at least two groups: 6 or 9
        // pass, 3 or 7 fail. With 6 vertices the plain list holds 12 floats and "lengths" must
        // hold 2 values, one per group.
        if (ok && (vertexCount < 6 || vertexCount % 3 != 0)) ok = ctx.fail("a path needs whole points, at least two");
        ok = ok && readVertices(ctx, fields, *pathAttachment, vertexCount * 2) &&
             readFloatList(ctx, fields, "lengths", scale, pathAttachment->getLengths());
        if (ok && pathAttachment->getLengths().size() != vertexCount / 3) ok = ctx.fail("one length per point expected");
        ok = ok && getColor(ctx, fields, "color", pathAttachment->getColor());
        if (!ok) {
            delete pathAttachment;
            return nullptr;
        }
        loader.configureAttachment(pathAttachment);
        return pathAttachment;
    }

    if (type == "point") {
        PointAttachment* point = loader.newPointAttachment(skin, name);
        if (!point) {
            ctx.fail(loader.getError().str());
            return nullptr;
        }
        const bool ok = getFloat(ctx, fields, "x", 0, number) && (point->setX(number * scale), true) &&
                        getFloat(ctx, fields, "y", 0, number) && (point->setY(number * scale), true) &&
                        getFloat(ctx, fields, "rotation", 0, number) && (point->setRotation(number), true) &&
                        getColor(ctx, fields, "color", point->getColor());
        if (!ok) {
            delete point;
            return nullptr;
        }
        loader.configureAttachment(point);
        return point;
    }

    if (type == "clipping") {
        // The end slot is optional. When named, it must already exist, which holds because slots
        // are read before skins.
        ClippingAttachment* clip = loader.newClippingAttachment(skin, name);
        if (!clip) {
            ctx.fail(loader.getError().str());
            return nullptr;
        }
        String end;
        size_t vertexCount;
        bool ok = getString(ctx, fields, "end", String(), end);
        if (ok && !end.isEmpty()) {
            clip->setEndSlot(ctx.data.findSlot(end));
            if (!clip->getEndSlot()) ok = ctx.fail("end slot not found: " + end.str());
        }
        // Clipping polygons are checked against their own vertex limit, not the one for other
        // attachments.
        ok = ok && readVertexCount(ctx, fields, reader::MaxClippingVertices, vertexCount) &&
             readVertices(ctx, fields, *clip, vertexCount * 2) && getColor(ctx, fields, "color", clip->getColor());
        if (!ok) {
            delete clip;
            return nullptr;
        }
        loader.configureAttachment(clip);
        return clip;
    }

    // Any other type text fails, including a different case such as "Region".
    ctx.fail("unknown attachment type: " + type.str());
    return nullptr;
}

// Reads the four name lists of an array-layout skin; k picks the kind: 0 bones, 1 IK, 2 transform,
// 3 path. Every name must already exist, which holds because skins are read after bones and
// constraints.
bool readSkinNames(Context& ctx, const JValue& fields, Skin& skin) {
    SkeletonData& data = ctx.data;
    const char* const kKeys[] = {"bones", "ik", "transform", "path"};
    for (int k = 0; k < 4; ++k) {
        const JValue* list;
        if (!getArray(ctx, fields, kKeys[k], list)) return false;
        if (!list) continue;
        for (const JValue& item : list->GetArray()) {
            if (!item.IsString()) return ctx.fail(quoted(kKeys[k]) + " holds something that is not a name");
            const String name(item.GetString(), item.GetStringLength());
            if (k == 0) {
                BoneData* bone = data.findBone(name);
                if (!bone) return ctx.fail("skin bone not found: " + name.str());
                skin.getBones().add(bone);
                continue;
            }
            ConstraintData* constraint = k == 1   ? static_cast<ConstraintData*>(data.findIkConstraint(name))
                                         : k == 2 ? static_cast<ConstraintData*>(data.findTransformConstraint(name))
                                                  : static_cast<ConstraintData*>(data.findPathConstraint(name));
            if (!constraint) return ctx.fail("skin constraint not found: " + name.str());
            skin.getConstraints().add(constraint);
        }
    }
    return true;
}

// Walks slot name, then attachment key, then attachment map. Each attachment is stored under its
// slot index and its key; the key, not the "name" field, is what the skin is looked up by later,
// for example by deform timelines.
bool readSkinAttachments(Context& ctx, const JValue& attachments, Skin& skin, const std::string& skinWhere) {
    SkeletonData& data = ctx.data;
    for (auto slotIt = attachments.MemberBegin(); slotIt != attachments.MemberEnd(); ++slotIt) {
        // Reset for each slot, because the inner loop extends where with the attachment it is
        // reading.
        ctx.where = skinWhere;
        const int slotIndex = data.findSlotIndex(String(slotIt->name.GetString(), slotIt->name.GetStringLength()));
        if (slotIndex < 0) return ctx.fail("slot not found: " + nameOf(slotIt->name));
        if (!slotIt->value.IsObject()) return ctx.fail("attachments of slot " + nameOf(slotIt->name) + " are not an object");
        for (auto it = slotIt->value.MemberBegin(); it != slotIt->value.MemberEnd(); ++it) {
            const String placeholder(it->name.GetString(), it->name.GetStringLength());
            ctx.where = skinWhere + ", slot \"" + nameOf(slotIt->name) + "\", attachment \"" + placeholder.str() + "\"";
            // When the slot index is at or past the skin's current number of per-slot lists,
            // (index + 1 - lists) lists are charged first: with 0 lists and slot 4, five are
            // charged.
            const size_t buckets = skin.getAttachments().size();
            if (static_cast<size_t>(slotIndex) >= buckets &&
                !ctx.spend((static_cast<size_t>(slotIndex) + 1 - buckets) * sizeof(Vector<Skin::AttachmentEntry>))) {
                return false;
            }
            // The same key under the same slot fails, which can happen when a JSON object repeats
            // a key.
            if (skin.getAttachment(static_cast<size_t>(slotIndex), placeholder)) return ctx.fail("listed twice");
            // Every entry is charged the size of a mesh attachment, whatever its type.
            if (!ctx.spend(sizeof(MeshAttachment))) return false;
            Attachment* attachment = readAttachment(ctx, it->value, skin, static_cast<size_t>(slotIndex), placeholder);
            if (!attachment) return false;
            skin.setAttachment(static_cast<size_t>(slotIndex), placeholder, attachment);
        }
    }
    return true;
}

// Accepts two layouts. One is an object keyed by skin name that holds only attachments; the other
// is an array of objects with a name, optional name lists and attachments. A skin named "default"
// also becomes the default skin.
bool readSkins(Context& ctx, const JValue& root) {
    const JValue* skins = member(root, "skins");
    if (!skins || skins->IsNull()) return true;
    SkeletonData& data = ctx.data;
    // Refuses a second skin with the same name; otherwise adds the skin to the data at once.
    auto addSkin = [&](const String& name) -> Skin* {
        if (data.findSkin(name)) {
            ctx.fail("a skin of this name exists already");
            return nullptr;
        }
        auto* skin = new Skin(name);
        data.getSkins().add(skin);
        if (name == "default") data.setDefaultSkin(skin);
        return skin;
    };
    if (skins->IsObject()) {
        // The layout of older exports: skin name -> attachments.
        for (auto it = skins->MemberBegin(); it != skins->MemberEnd(); ++it) {
            const std::string where = "skin \"" + nameOf(it->name) + "\"";
            ctx.where = where;
            if (!it->value.IsObject()) return ctx.fail("not an object");
            Skin* skin = addSkin(String(it->name.GetString(), it->name.GetStringLength()));
            if (!skin || !readSkinAttachments(ctx, it->value, *skin, where)) return false;
        }
        return true;
    }
    if (!skins->IsArray()) return ctx.fail("\"skins\" is neither an array nor an object");
    for (const JValue& fields : skins->GetArray()) {
        ctx.where = "skin";
        if (!fields.IsObject()) return ctx.fail("not an object");
        String name;
        if (!getRequiredString(ctx, fields, "name", name)) return false;
        const std::string where = "skin \"" + name.str() + "\"";
        ctx.where = where;
        Skin* skin = addSkin(name);
        if (!skin || !readSkinNames(ctx, fields, *skin)) return false;
        const JValue* attachments;
        if (!getObject(ctx, fields, "attachments", attachments)) return false;
        if (attachments && !readSkinAttachments(ctx, *attachments, *skin, where)) return false;
    }
    return true;
}

// Events are an object keyed by event name. Each gets int, float, string and audio path, plus
// volume (default 1) and balance (default 0); duplicates fail.
bool readEvents(Context& ctx, const JValue& root) {
    const JValue* events;
    if (!getObject(ctx, root, "events", events)) return false;
    if (!events) return true;
    SkeletonData& data = ctx.data;
    for (auto it = events->MemberBegin(); it != events->MemberEnd(); ++it) {
        const String name(it->name.GetString(), it->name.GetStringLength());
        ctx.where = "event \"" + name.str() + "\"";
        const JValue& fields = it->value;
        if (!fields.IsObject()) return ctx.fail("not an object");
        if (data.findEvent(name)) return ctx.fail("an event of this name exists already");
        if (!ctx.spend(sizeof(EventData))) return false;
        auto* event = new EventData(name);
        data.getEvents().add(event);
        int intValue;
        float number;
        String text;
        if (!getInt(ctx, fields, "int", 0, intValue)) return false;
        event->setIntValue(intValue);
        if (!getFloat(ctx, fields, "float", 0, number)) return false;
        event->setFloatValue(number);
        if (!getString(ctx, fields, "string", String(), text)) return false;
        event->setStringValue(text);
        if (!getString(ctx, fields, "audio", String(), text)) return false;
        event->setAudioPath(text);
        if (!getFloat(ctx, fields, "volume", 1, number)) return false;
        event->setVolume(number);
        if (!getFloat(ctx, fields, "balance", 0, number)) return false;
        event->setBalance(number);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Animations

// Keys of one timeline: a non-empty array of objects with non-decreasing times.
bool keyList(Context& ctx, const JValue& value, const char* what, size_t& count) {
    // Only the shape is checked: an array whose elements are all objects. count may be 0.
    if (!value.IsArray()) return ctx.fail(std::string(what) + " keys are not an array");
    count = value.Size();
    for (const JValue& key : value.GetArray()) {
        if (!key.IsObject()) return ctx.fail(std::string(what) + " key is not an object");
    }
    return true;
}

// time defaults to 0 when absent, so after a key at 1 a key without time fails; equal times pass.
bool readTime(Context& ctx, const JValue& key, float previous, float& time) {
    if (!getFloat(ctx, key, "time", 0, time)) return false;
    return time >= previous || ctx.fail("key times go backwards");
}

// An absent or null curve leaves this frame untouched in the timeline.
bool readCurve(Context& ctx, const JValue& key, CurveTimeline& timeline, size_t frameIndex) {
    const JValue* curve = member(key, "curve");
    if (!curve || curve->IsNull()) return true;
    if (curve->IsString()) {
        timeline.setStepped(frameIndex);  // "stepped" (any text counts as stepped)
        return true;
    }
    float cx1, cy1, cx2, cy2;
    if (curve->IsArray()) {
        // The layout of older exports: [cx1, cy1, cx2, cy2].
        if (curve->Size() != 4 || !toFloat((*curve)[0], cx1) || !toFloat((*curve)[1], cy1) ||
            !toFloat((*curve)[2], cx2) || !toFloat((*curve)[3], cy2)) {
            return ctx.fail("bad curve");
        }
    } else {
        // "curve" holds cx1, "c2" cy1, "c3" cx2 and "c4" cy2.
        if (!toFloat(*curve, cx1)) return ctx.fail("bad curve");
        // Defaults: c2 0, c3 1 and c4 1. For example, "curve": 0.25 with "c3": 0.75 gives (0.25,
        // 0, 0.75, 1).
        if (!getFloat(ctx, key, "c2", 0, cy1) || !getFloat(ctx, key, "c3", 1, cx2) || !getFloat(ctx, key, "c4", 1, cy2)) {
            return false;
        }
    }
    timeline.setCurve(frameIndex, cx1, cy1, cx2, cy2);
    return true;
}

// Budget for a timeline of `count` keys of `entries` floats.
bool spendTimeline(Context& ctx, size_t count, size_t entries) {
    // A fixed 256 bytes, plus per key the entries and 19 more floats: 10 keys of 1 entry charge
    // 256 + 10 × 80 = 1056 bytes.
    return ctx.spend(256 + count * (entries * sizeof(float) + 19 * sizeof(float)));
}

// Collects one animation's timelines and its duration; readAnimations makes a new reader for each
// animation. Timelines still in the list when the reader is destroyed are deleted, which is how a
// failed read frees what it built.
class AnimationReader {
public:
    explicit AnimationReader(Context& ctx) : _ctx(ctx) {}
    ~AnimationReader() {
        for (Timeline* timeline : _timelines) delete timeline;
    }

    Animation* read(const String& name, const JValue& fields);

private:
    bool readSlots(const JValue& slots);
    bool readBones(const JValue& bones);
    bool readIk(const JValue& ik);
    bool readTransform(const JValue& transform);
    bool readPaths(const JValue& paths);
    bool readDeform(const JValue& deform);
    bool readDrawOrder(const JValue& keys);
    bool readEvents(const JValue& keys);

    // Reads the key array of one timeline of type T (`entries` floats per key): makes the
    // timeline, then for each key reads its time (non-decreasing) and calls
    // readKey(timeline, key, index, time). An empty array makes no timeline (out stays null).
    template <typename T, typename ReadKey>
    bool readKeys(const JValue& value, const char* what, size_t entries, ReadKey readKey, T*& out) {
        out = nullptr;
        size_t count;
        if (!keyList(_ctx, value, what, count)) return false;
        if (count == 0) return true;
        if (!spendTimeline(_ctx, count, entries)) return false;
        auto* timeline = new T(static_cast<int>(count));
        // Added to the list before any key is read, so a failing key still leaves the timeline to
        // the destructor.
        _timelines.add(timeline);
        // Starts below every float, so the first key may have any time, negative included.
        float time = -FLT_MAX;
        const auto& keys = value.GetArray();
        for (size_t i = 0; i < count; ++i) {
            const JValue& key = keys[static_cast<rapidjson::SizeType>(i)];
            if (!readTime(_ctx, key, time, time) || !readKey(*timeline, key, i, time)) return false;
        }
        // With non-decreasing times the last key is the latest, so it alone updates the duration:
        // keys at 0, 0.5 and 2 raise the duration to 2 if it was lower.
        if (time > _duration) _duration = time;
        out = timeline;
        return true;
    }

    Context& _ctx;
    Vector<Timeline*> _timelines;
    // Largest key time over all timelines of the animation; stays 0 when none has keys.
    float _duration = 0;
};

Animation* AnimationReader::read(const String& name, const JValue& fields) {
    const std::string where = "animation \"" + name.str() + "\"";
    // Each section is optional and read in this fixed order; where is reset between sections so
    // errors always name the animation.
    _ctx.where = where;
    if (!fields.IsObject()) {
        _ctx.fail("not an object");
        return nullptr;
    }
    const JValue* part;
    bool ok = true;
    if (ok && (part = member(fields, "slots"))) ok = readSlots(*part);
    _ctx.where = where;
    if (ok && (part = member(fields, "bones"))) ok = readBones(*part);
    _ctx.where = where;
    if (ok && (part = member(fields, "ik"))) ok = readIk(*part);
    _ctx.where = where;
    if (ok && (part = member(fields, "transform"))) ok = readTransform(*part);
    _ctx.where = where;
    if (ok && (part = member(fields, "path"))) ok = readPaths(*part);
    _ctx.where = where;
    if (ok && (part = member(fields, "deform"))) ok = readDeform(*part);
    _ctx.where = where;
    // Both spellings of the draw order key are accepted; "drawOrder" wins when both are present.
    if (ok && ((part = member(fields, "drawOrder")) || (part = member(fields, "draworder")))) ok = readDrawOrder(*part);
    _ctx.where = where;
    if (ok && (part = member(fields, "events"))) ok = readEvents(*part);
    if (!ok) return nullptr;
    // After the Animation is built from the timelines, the list is cleared so the destructor no
    // longer deletes them.
    auto* animation = new Animation(name, _timelines, _duration);
    _timelines.clear();
    return animation;
}

// Slot timelines (attachment, color and twoColor) are keyed by slot name, and any other kind
// fails. A timeline gets its slot index only when it has keys, since an empty key array makes
// none.
bool AnimationReader::readSlots(const JValue& slots) {
    if (!slots.IsObject()) return _ctx.fail("\"slots\" is not an object");
    for (auto slotIt = slots.MemberBegin(); slotIt != slots.MemberEnd(); ++slotIt) {
        const int slotIndex = _ctx.data.findSlotIndex(String(slotIt->name.GetString(), slotIt->name.GetStringLength()));
        if (slotIndex < 0) return _ctx.fail("slot not found: " + nameOf(slotIt->name));
        if (!slotIt->value.IsObject()) return _ctx.fail("timelines of slot " + nameOf(slotIt->name) + " are not an object");
        for (auto it = slotIt->value.MemberBegin(); it != slotIt->value.MemberEnd(); ++it) {
            const std::string kind = nameOf(it->name);
            if (kind == "attachment") {
                AttachmentTimeline* timeline;
                if (!readKeys(it->value, "attachment", 2,
                              [&](AttachmentTimeline& t, const JValue& key, size_t i, float time) {
                                  // An absent or null name gives an empty name for this frame;
                                  // attachment keys read no curve.
                                  String attachmentName;
                                  if (!getString(_ctx, key, "name", String(), attachmentName)) return false;
                                  t.setFrame(static_cast<int>(i), time, attachmentName);
                                  return true;
                              },
                              timeline)) {
                    return false;
                }
                if (timeline) timeline->setSlotIndex(slotIndex);
            } else if (kind == "color") {
                ColorTimeline* timeline;
                if (!readKeys(it->value, "color", ColorTimeline::Entries,
                              [&](ColorTimeline& t, const JValue& key, size_t i, float time) {
                                  Color color;
                                  if (!getColor(_ctx, key, "color", color) || !readCurve(_ctx, key, t, i)) return false;
                                  t.setFrame(static_cast<int>(i), time, color.r, color.g, color.b, color.a);
                                  return true;
                              },
                              timeline)) {
                    return false;
                }
                if (timeline) timeline->setSlotIndex(slotIndex);
            } else if (kind == "twoColor") {
                TwoColorTimeline* timeline;
                if (!readKeys(it->value, "twoColor", TwoColorTimeline::Entries,
                              [&](TwoColorTimeline& t, const JValue& key, size_t i, float time) {
                                  // dark starts as opaque black and keeps that when the key has no
                                  // "dark"; its alpha is never passed to the frame.
                                  Color light, dark(0, 0, 0, 1);
                                  if (!getColor(_ctx, key, "light", light) || !getColor(_ctx, key, "dark", dark) ||
                                      !readCurve(_ctx, key, t, i)) {
                                      return false;
                                  }
                                  t.setFrame(static_cast<int>(i), time, light.r, light.g, light.b, light.a, dark.r,
                                             dark.g, dark.b);
                                  return true;
                              },
                              timeline)) {
                    return false;
                }
                if (timeline) timeline->setSlotIndex(slotIndex);
            } else {
                return _ctx.fail("unknown slot timeline: " + kind);
            }
        }
    }
    return true;
}

bool AnimationReader::readBones(const JValue& bones) {
    if (!bones.IsObject()) return _ctx.fail("\"bones\" is not an object");
    for (auto boneIt = bones.MemberBegin(); boneIt != bones.MemberEnd(); ++boneIt) {
        const int boneIndex = _ctx.data.findBoneIndex(String(boneIt->name.GetString(), boneIt->name.GetStringLength()));
        if (boneIndex < 0) return _ctx.fail("bone not found: " + nameOf(boneIt->name));
        if (!boneIt->value.IsObject()) return _ctx.fail("timelines of bone " + nameOf(boneIt->name) + " are not an object");
        for (auto it = boneIt->value.MemberBegin(); it != boneIt->value.MemberEnd(); ++it) {
            const std::string kind = nameOf(it->name);
            if (kind == "rotate") {
                RotateTimeline* timeline;
                if (!readKeys(it->value, "rotate", RotateTimeline::Entries,
                              [&](RotateTimeline& t, const JValue& key, size_t i, float time) {
                                  float angle;
                                  if (!getFloat(_ctx, key, "angle", 0, angle) || !readCurve(_ctx, key, t, i)) return false;
                                  t.setFrame(static_cast<int>(i), time, angle);
                                  return true;
                              },
                              timeline)) {
                    return false;
                }
                if (timeline) timeline->setBoneIndex(boneIndex);
                continue;
            }
            // Translation keys are lengths; scale keys default to 1.
            const float scale = kind == "translate" ? _ctx.scale : 1, fallback = kind == "scale" ? 1.0f : 0.0f;
            // One reader serves translate, scale and shear: its TranslateTimeline parameter also
            // takes the scale and shear timelines, which the assignments below convert to
            // TranslateTimeline. With scale 2, a translate x of 5 is stored as 10, and a scale key
            // without y stores y as 1.
            auto readXY = [&](TranslateTimeline& t, const JValue& key, size_t i, float time) {
                float x, y;
                if (!getFloat(_ctx, key, "x", fallback, x) || !getFloat(_ctx, key, "y", fallback, y) ||
                    !readCurve(_ctx, key, t, i)) {
                    return false;
                }
                t.setFrame(static_cast<int>(i), time, x * scale, y * scale);
                return true;
            };
            TranslateTimeline* timeline = nullptr;
            bool ok;
            if (kind == "translate") {
                ok = readKeys(it->value, "translate", TranslateTimeline::Entries, readXY, timeline);
            } else if (kind == "scale") {
                ScaleTimeline* scaleTimeline;
                // TranslateTimeline's entry count is passed for scale and shear too, so they are
                // charged the same per key.
                ok = readKeys(it->value, "scale", TranslateTimeline::Entries, readXY, scaleTimeline);
                timeline = scaleTimeline;
            } else if (kind == "shear") {
                ShearTimeline* shearTimeline;
                ok = readKeys(it->value, "shear", TranslateTimeline::Entries, readXY, shearTimeline);
                timeline = shearTimeline;
            } else {
                return _ctx.fail("unknown bone timeline: " + kind);
            }
            if (!ok) return false;
            if (timeline) timeline->setBoneIndex(boneIndex);
        }
    }
    return true;
}

// IK timelines are keyed by constraint name, and the timeline stores the constraint's position in
// the data's IK list. Key defaults match setup reading: mix 1, softness 0 (then scaled), bend
// positive, no compress or stretch.
bool AnimationReader::readIk(const JValue& ik) {
    if (!ik.IsObject()) return _ctx.fail("\"ik\" is not an object");
    for (auto it = ik.MemberBegin(); it != ik.MemberEnd(); ++it) {
        const String name(it->name.GetString(), it->name.GetStringLength());
        IkConstraintData* constraint = _ctx.data.findIkConstraint(name);
        if (!constraint) return _ctx.fail("IK constraint not found: " + name.str());
        IkConstraintTimeline* timeline;
        if (!readKeys(it->value, "IK", IkConstraintTimeline::Entries,
                      [&](IkConstraintTimeline& t, const JValue& key, size_t i, float time) {
                          float mix, softness;
                          bool bendPositive, compress, stretch;
                          if (!getFloat(_ctx, key, "mix", 1, mix) || !getFloat(_ctx, key, "softness", 0, softness) ||
                              !getBool(_ctx, key, "bendPositive", true, bendPositive) ||
                              !getBool(_ctx, key, "compress", false, compress) ||
                              !getBool(_ctx, key, "stretch", false, stretch) || !readCurve(_ctx, key, t, i)) {
                              return false;
                          }
                          t.setFrame(static_cast<int>(i), time, mix, softness * _ctx.scale, bendPositive ? 1 : -1,
                                     compress, stretch);
                          return true;
                      },
                      timeline)) {
            return false;
        }
        if (timeline) timeline->setIkConstraintIndex(_ctx.data.getIkConstraints().indexOf(constraint));
    }
    return true;
}

// Transform timelines are keyed by constraint name and store its position in the data's list; all
// four mixes default to 1.
bool AnimationReader::readTransform(const JValue& transform) {
    if (!transform.IsObject()) return _ctx.fail("\"transform\" is not an object");
    for (auto it = transform.MemberBegin(); it != transform.MemberEnd(); ++it) {
        const String name(it->name.GetString(), it->name.GetStringLength());
        TransformConstraintData* constraint = _ctx.data.findTransformConstraint(name);
        if (!constraint) return _ctx.fail("transform constraint not found: " + name.str());
        TransformConstraintTimeline* timeline;
        if (!readKeys(it->value, "transform", TransformConstraintTimeline::Entries,
                      [&](TransformConstraintTimeline& t, const JValue& key, size_t i, float time) {
                          float rotate, translate, scale, shear;
                          if (!getFloat(_ctx, key, "rotateMix", 1, rotate) ||
                              !getFloat(_ctx, key, "translateMix", 1, translate) ||
                              !getFloat(_ctx, key, "scaleMix", 1, scale) || !getFloat(_ctx, key, "shearMix", 1, shear) ||
                              !readCurve(_ctx, key, t, i)) {
                              return false;
                          }
                          t.setFrame(static_cast<int>(i), time, rotate, translate, scale, shear);
                          return true;
                      },
                      timeline)) {
            return false;
        }
        if (timeline) {
            timeline->setTransformConstraintIndex(_ctx.data.getTransformConstraints().indexOf(constraint));
        }
    }
    return true;
}

// Path timelines are keyed by constraint name. Position and spacing share one key reader; mix
// holds the rotate and translate mixes, both defaulting to 1.
bool AnimationReader::readPaths(const JValue& paths) {
    if (!paths.IsObject()) return _ctx.fail("\"path\" is not an object");
    for (auto constraintIt = paths.MemberBegin(); constraintIt != paths.MemberEnd(); ++constraintIt) {
        const String name(constraintIt->name.GetString(), constraintIt->name.GetStringLength());
        const int index = _ctx.data.findPathConstraintIndex(name);
        if (index < 0) return _ctx.fail("path constraint not found: " + name.str());
        PathConstraintData& data = *_ctx.data.getPathConstraints()[static_cast<size_t>(index)];
        if (!constraintIt->value.IsObject()) return _ctx.fail("timelines of path " + name.str() + " are not an object");
        for (auto it = constraintIt->value.MemberBegin(); it != constraintIt->value.MemberEnd(); ++it) {
            const std::string kind = nameOf(it->name);
            if (kind == "position" || kind == "spacing") {
                // Lengths follow the loader scale. An omitted value is 0, as the editor's binary
                // export of the same key stores it.
                const bool lengths = kind == "spacing" ? data.getSpacingMode() != SpacingMode_Percent
                                                       : data.getPositionMode() == PositionMode_Fixed;
                // Scaling follows the constraint's setup modes, as in readPathConstraints: spacing
                // is scaled unless percent, and position only when fixed.
                const float scale = lengths ? _ctx.scale : 1;
                auto readValue = [&](PathConstraintPositionTimeline& t, const JValue& key, size_t i, float time) {
                    float value;
                    // kind doubles as the value's key, so a spacing key reads "spacing" and a
                    // position key reads "position".
                    if (!getFloat(_ctx, key, kind.c_str(), 0, value) || !readCurve(_ctx, key, t, i)) return false;
                    t.setFrame(static_cast<int>(i), time, value * scale);
                    return true;
                };
                PathConstraintPositionTimeline* timeline = nullptr;
                bool ok;
                if (kind == "spacing") {
                    PathConstraintSpacingTimeline* spacing;
                    ok = readKeys(it->value, "spacing", PathConstraintPositionTimeline::Entries, readValue, spacing);
                    timeline = spacing;
                } else {
                    ok = readKeys(it->value, "position", PathConstraintPositionTimeline::Entries, readValue, timeline);
                }
                if (!ok) return false;
                if (timeline) timeline->setPathConstraintIndex(index);
            } else if (kind == "mix") {
                PathConstraintMixTimeline* timeline;
                if (!readKeys(it->value, "mix", PathConstraintMixTimeline::Entries,
                              [&](PathConstraintMixTimeline& t, const JValue& key, size_t i, float time) {
                                  float rotate, translate;
                                  if (!getFloat(_ctx, key, "rotateMix", 1, rotate) ||
                                      !getFloat(_ctx, key, "translateMix", 1, translate) || !readCurve(_ctx, key, t, i)) {
                                      return false;
                                  }
                                  t.setFrame(static_cast<int>(i), time, rotate, translate);
                                  return true;
                              },
                              timeline)) {
                    return false;
                }
                if (timeline) timeline->setPathConstraintIndex(index);
            } else {
                return _ctx.fail("unknown path timeline: " + kind);
            }
        }
    }
    return true;
}

// Deform timelines are keyed skin, then slot, then attachment key. The attachment must be a vertex
// attachment already in that skin at that slot; readRoot runs linkMeshes before animations are
// read.
bool AnimationReader::readDeform(const JValue& deform) {
    if (!deform.IsObject()) return _ctx.fail("\"deform\" is not an object");
    for (auto skinIt = deform.MemberBegin(); skinIt != deform.MemberEnd(); ++skinIt) {
        Skin* skin = _ctx.data.findSkin(String(skinIt->name.GetString(), skinIt->name.GetStringLength()));
        if (!skin) return _ctx.fail("deform skin not found: " + nameOf(skinIt->name));
        if (!skinIt->value.IsObject()) return _ctx.fail("deform of skin " + nameOf(skinIt->name) + " is not an object");
        for (auto slotIt = skinIt->value.MemberBegin(); slotIt != skinIt->value.MemberEnd(); ++slotIt) {
            const int slotIndex = _ctx.data.findSlotIndex(String(slotIt->name.GetString(), slotIt->name.GetStringLength()));
            if (slotIndex < 0) return _ctx.fail("deform slot not found: " + nameOf(slotIt->name));
            if (!slotIt->value.IsObject()) return _ctx.fail("deform of slot " + nameOf(slotIt->name) + " is not an object");
            for (auto it = slotIt->value.MemberBegin(); it != slotIt->value.MemberEnd(); ++it) {
                const String attachmentName(it->name.GetString(), it->name.GetStringLength());
                auto* attachment = dynamic_cast<VertexAttachment*>(skin->getAttachment(static_cast<size_t>(slotIndex), attachmentName));
                if (!attachment) return _ctx.fail("deform attachment not found: " + attachmentName.str());
                // Weighted attachments store offsets only; unweighted ones store setup plus
                // offsets.
                const bool weighted = !attachment->getBones().isEmpty();
                const Vector<float>& setup = attachment->getVertices();
                const size_t deformLength = attachment->getDeformLength();
                // Charges every key's full vertex buffer before reading: 5 keys on an attachment
                // of deform length 16 charge 5 × 16 × 4 = 320 bytes.
                if (it->value.IsArray() && !_ctx.spend(it->value.Size() * deformLength * sizeof(float))) return false;
                // One buffer is reused for every key of this attachment and cleared at the start
                // of each.
                Vector<float> vertices;
                DeformTimeline* timeline;
                if (!readKeys(it->value, "deform", 1,
                              [&](DeformTimeline& t, const JValue& key, size_t i, float time) {
                                  const JValue* values;
                                  if (!getArray(_ctx, key, "vertices", values)) return false;
                                  vertices.clear();
                                  if (!values) {
                                      // No offsets: the setup shape.
                                      if (weighted) {
                                          vertices.setSize(deformLength, 0);
                                      } else {
                                          vertices.addAll(setup);
                                      }
                                  } else {
                                      vertices.setSize(deformLength, 0);
                                      int offset;
                                      if (!getInt(_ctx, key, "offset", 0, offset)) return false;
                                      // offset is checked against the length before the
                                      // subtraction, so the remaining room cannot wrap around.
                                      // With deform length 8 and offset 6, at most 2 values fit
                                      // and a third fails.
                                      if (offset < 0 || static_cast<size_t>(offset) > deformLength ||
                                          values->Size() > deformLength - static_cast<size_t>(offset)) {
                                          return _ctx.fail("deform key has more values than the attachment");
                                      }
                                      float number;
                                      size_t at = static_cast<size_t>(offset);
                                      for (const JValue& value : values->GetArray()) {
                                          if (!toFloat(value, number)) {
                                              return _ctx.fail("a deform value is not a number");
                                          }
                                          vertices[at++] = number * _ctx.scale;
                                      }
                                      // Unweighted example: setup [1, 2, 3, 4], offset 1 and
                                      // values [10] with scale 1 give [0, 10, 0, 0], then [1, 12,
                                      // 3, 4].
                                      if (!weighted) {
                                          for (size_t j = 0; j < deformLength; ++j) vertices[j] += setup[j];
                                      }
                                  }
                                  t.setFrame(static_cast<int>(i), time, vertices);
                                  return readCurve(_ctx, key, t, i);
                              },
                              timeline)) {
                    return false;
                }
                if (timeline) {
                    timeline->setSlotIndex(slotIndex);
                    timeline->setAttachment(attachment);
                }
            }
        }
    }
    return true;
}

// Each key's "offsets" names slots and their shifts, and reader::drawOrderFromOffsets turns them
// into an order over slotCount slots. A key without offsets passes an empty order to its frame.
bool AnimationReader::readDrawOrder(const JValue& value) {
    const size_t slotCount = _ctx.data.getSlots().size();
    // Charges one int per slot per key up front: 3 keys over 20 slots charge 240 bytes.
    if (value.IsArray() && !_ctx.spend(value.Size() * slotCount * sizeof(int))) return false;
    // Both buffers are reused across keys; drawOrder is cleared for every key and offsets for
    // every key that has a list.
    Vector<std::pair<int, int>> offsets;
    Vector<int> drawOrder;
    DrawOrderTimeline* timeline;
    return readKeys(value, "draw order", 1,
                    [&](DrawOrderTimeline& t, const JValue& key, size_t i, float time) {
                        const JValue* list;
                        if (!getArray(_ctx, key, "offsets", list)) return false;
                        drawOrder.clear();
                        if (list) {
                            offsets.clear();
                            for (const JValue& entry : list->GetArray()) {
                                String slotName;
                                int offset;
                                if (!entry.IsObject()) return _ctx.fail("a draw order offset is not an object");
                                if (!getRequiredString(_ctx, entry, "slot", slotName) ||
                                    !getInt(_ctx, entry, "offset", 0, offset)) {
                                    return false;
                                }
                                const int slotIndex = _ctx.data.findSlotIndex(slotName);
                                if (slotIndex < 0) return _ctx.fail("draw order slot not found: " + slotName.str());
                                offsets.add(std::make_pair(slotIndex, offset));
                            }
                            String error;
                            if (!reader::drawOrderFromOffsets(slotCount, offsets, drawOrder, error)) {
                                return _ctx.fail(error.str());
                            }
                        }
                        t.setFrame(static_cast<int>(i), time, drawOrder);
                        return true;
                    },
                    timeline);
}

// Each key names an event defined in "events". Its int, float and string default to that
// definition's values; volume and balance are read only when the definition has an audio path.
bool AnimationReader::readEvents(const JValue& value) {
    if (value.IsArray() && !_ctx.spend(value.Size() * sizeof(Event))) return false;
    EventTimeline* timeline;
    return readKeys(value, "event", 1,
                    [&](EventTimeline& t, const JValue& key, size_t i, float time) {
                        String name, text;
                        if (!getRequiredString(_ctx, key, "name", name)) return false;
                        EventData* data = _ctx.data.findEvent(name);
                        if (!data) return _ctx.fail("event not found: " + name.str());
                        // The event is handed to the timeline right after it is made, before any
                        // field that can fail is read.
                        auto* event = new Event(time, *data);
                        t.setFrameOwned(static_cast<int>(i), event);
                        int intValue;
                        float number;
                        if (!getInt(_ctx, key, "int", data->getIntValue(), intValue)) return false;
                        event->setIntValue(intValue);
                        if (!getFloat(_ctx, key, "float", data->getFloatValue(), number)) return false;
                        event->setFloatValue(number);
                        if (!getString(_ctx, key, "string", data->getStringValue(), text)) return false;
                        event->setStringValue(text);
                        if (!data->getAudioPath().isEmpty()) {
                            if (!getFloat(_ctx, key, "volume", data->getVolume(), number)) return false;
                            event->setVolume(number);
                            if (!getFloat(_ctx, key, "balance", data->getBalance(), number)) return false;
                            event->setBalance(number);
                        }
                        return true;
                    },
                    timeline);
}

// Animation names are the object keys, and a repeated key fails. A fresh AnimationReader for each
// animation keeps timelines and duration separate.
bool readAnimations(Context& ctx, const JValue& root) {
    const JValue* animations;
    if (!getObject(ctx, root, "animations", animations)) return false;
    if (!animations) return true;
    for (auto it = animations->MemberBegin(); it != animations->MemberEnd(); ++it) {
        const String name(it->name.GetString(), it->name.GetStringLength());
        if (ctx.data.findAnimation(name)) {
            ctx.where = "animation \"" + name.str() + "\"";
            return ctx.fail("an animation of this name exists already");
        }
        AnimationReader reader(ctx);
        Animation* animation = reader.read(name, it->value);
        if (!animation) return false;
        ctx.data.getAnimations().add(animation);
    }
    return true;
}

// The section order follows what each part looks up. Slots need bones; constraints need bones and
// slots; skins need bones, slots and constraints; linked meshes need every skin; animations need
// all of these plus events. checkSkeletonData then runs over the finished data.
bool readRoot(Context& ctx, const JValue& root) {
    if (!root.IsObject()) return ctx.fail("the skeleton file is not a JSON object");
    if (!readSkeleton(ctx, root) || !readBones(ctx, root) || !readSlots(ctx, root) || !readIk(ctx, root) ||
        !readTransformConstraints(ctx, root) || !readPathConstraints(ctx, root) || !readSkins(ctx, root)) {
        return false;
    }
    // Cleared so that errors from linking and from the final check carry no stale location.
    ctx.where.clear();
    String error;
    if (!reader::linkMeshes(ctx.data, ctx.linkedMeshes, ctx.loader, ctx.budget, error)) return ctx.fail(error.str());
    if (!readEvents(ctx, root) || !readAnimations(ctx, root)) return false;
    ctx.where.clear();
    if (!reader::checkSkeletonData(ctx.data, error)) return ctx.fail(error.str());
    return true;
}

}  // namespace

// The atlas constructor makes its own AtlasAttachmentLoader and owns it.
SkeletonJson::SkeletonJson(Atlas* atlas) : _attachmentLoader(new AtlasAttachmentLoader(atlas)), _ownsLoader(true) {}

// With ownsLoader false the destructor leaves the loader alone, so deleting it stays with the
// caller.
SkeletonJson::SkeletonJson(AttachmentLoader* attachmentLoader, bool ownsLoader)
    : _attachmentLoader(attachmentLoader), _ownsLoader(ownsLoader) {}

SkeletonJson::~SkeletonJson() {
    if (_ownsLoader) delete _attachmentLoader;
}

// Stores the message for the caller, logs it and returns null, so read methods can return
// fail(...) directly.
SkeletonData* SkeletonJson::fail(const String& error) {
    _error = error;
    logLine("skeleton JSON: %s", error.buffer());
    return nullptr;
}

SkeletonData* SkeletonJson::readSkeletonDataFile(const String& path) {
    const FileBytes file(path);
    // Reads the whole file into memory, then parses it with its stored length.
    if (!file.data()) return fail(String("cannot read skeleton file ").append(path));
    return readSkeletonData(file.data(), static_cast<size_t>(file.length()));
}

SkeletonData* SkeletonJson::readSkeletonData(const char* json) {
    if (!json) return fail("no JSON text");
    // strnlen stops after MaxInputSize + 1 bytes, so over-long text is never scanned to its end
    // and still fails the size check in the next overload.
    return readSkeletonData(json, strnlen(json, reader::MaxInputSize + 1));
}

SkeletonData* SkeletonJson::readSkeletonData(const char* json, size_t length) {
    // Clears the previous error so that a success leaves none behind.
    _error = String();
    if (!json) return fail("no JSON text");
    if (length > reader::MaxInputSize) return fail("the skeleton file is too large");
    if (!_attachmentLoader) return fail("no attachment loader");

    // The iterative parser keeps deep nesting off the call stack.
    rapidjson::Document document;
    // Parses exactly length bytes, so the text need not end in a zero byte.
    document.Parse<rapidjson::kParseIterativeFlag>(json, length);
    if (document.HasParseError()) {
        // The message gives the byte offset and rapidjson's English description of the parse
        // error.
        return fail(String("not valid JSON at byte ")
                        .append(std::to_string(document.GetErrorOffset()).c_str())
                        .append(": ")
                        .append(rapidjson::GetParseError_En(document.GetParseError())));
    }

    auto* data = new SkeletonData();
    // The context borrows the loader and the new data; scale is the reader's value at this call.
    Context ctx{*_attachmentLoader, _scale, *data, Budget(), Vector<LinkedMesh>(), std::string(), String()};
    if (!readRoot(ctx, document)) {
        // On failure the partly built data is deleted along with everything already added to it.
        // If no reader left a message, a generic one is reported.
        delete data;
        return fail(ctx.error.isEmpty() ? String("cannot read the skeleton") : ctx.error);
    }
    return data;
}

}  // namespace spine
