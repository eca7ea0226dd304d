#pragma once

// Conversions between script values and the spine runtime's types, and the lifetime of the script
// wrappers of runtime objects.
//
// Runtime objects reach scripts as rooted wrappers of the class registered for their dynamic type;
// the same object gives the same wrapper until the runtime frees it. The runtime owns its objects,
// so their wrappers do not keep them alive: when the runtime frees a block, every wrapper of an
// object in that block (the object itself and the values embedded in it, such as a slot's colour or
// a state's empty animation) is unbound and unrooted, and a new object at the same address gets a
// new wrapper.

#include <cstddef>
#include <type_traits>

#include "engine/scripting/manual/jsb_binding.h"
#include "engine/skeletal/spine-runtime/spine.h"

// ---------------------------------------------------------------------------------------
// Strings

// Any value, as its string (the shared string rule).
bool seval_to_spine_String(const se::Value& v, spine::String* out);
// The characters as a String ("" for the empty string).
bool spine_String_to_seval(const spine::String& v, se::Value* out);

// An array of Strings (the caller checks that the value is an array object); any element that is
// not a String, or an unreadable length, empties the vector and gives false.
bool seval_to_spine_Vector_String(const se::Value& v, spine::Vector<spine::String>* out);
// A new array; an empty runtime string is null at its index. False (out undefined) when an
// element cannot be set.
bool spine_Vector_String_to_seval(const spine::Vector<spine::String>& v, se::Value* out);

// ---------------------------------------------------------------------------------------
// Wrappers of runtime objects

namespace jsb_spine {

// Remembers an address handed to scripts, so that freeing the block around it finds its wrapper.
void rememberWrapped(const void* address);

// A runtime object (or a value embedded in one) for scripts: null gives null; otherwise the rooted
// wrapper of the class registered for its dynamic type (false, undefined, when there is none).
template <typename T>
bool toSeval(T* v, se::Value* out) {
    bool cached = false;
    if (!rooted_native_ptr_to_seval(v, out, &cached)) return false;
    if (v && !cached) rememberWrapped(v);
    return true;
}

// An attachment made for the script that asked for it (a copy, a linked mesh), which nothing else
// references: its wrapper holds a reference on it, not rooted, and lets it go when collected (or at
// the script engine's clean-up).
struct ScriptOwned {
    spine::Attachment* attachment = nullptr;
};
bool scriptOwnedToSeval(spine::Attachment* attachment, se::Value* out);

// The runtime's dispose hook: unbinds the wrappers of everything in [address, address + size).
// Wrappers are detached from the freed object at once; the rest of their release waits for the
// next autorelease-pool drain when the collector is running finalisers.
void onRuntimeFree(void* address, size_t size);

// Forgets every remembered address (the script engine that held the wrappers has gone).
void forgetWrapped();

// How many addresses are remembered (for tests).
size_t wrappedCount();

// Calls a script listener with the arguments. An error it throws is reported as uncaught and goes
// no further, so the native operation that called it completes. While the collector runs
// finalisers the call waits for the next autorelease-pool drain (or, with deferWhileCollecting
// false, is dropped: the listener's owner is being collected); while the script engine cleans up
// (or is gone) it is dropped.
void callListener(const se::Value& fn, const se::ValueArray& args, se::Object* self, bool deferWhileCollecting = true);

// A runtime object given by script either by name (a String) or as an object of its class (null
// and undefined give null).
template <typename T>
struct NameOr {
    T* object = nullptr;
    spine::String name;
    bool byName = false;
};

// A slot given by name (a String) or by index (a Number).
struct SlotNameOrIndex {
    spine::String name;
    int index = 0;
    bool byName = false;
};

// A script array that results are appended to.
struct ScriptArray {
    se::Object* array = nullptr;
};

// Range-checked enumerations: a number outside the enumeration is refused.
template <typename E, int kLast>
struct EnumConv {
    static bool from(const se::Value& v, E* out) {
        int32_t n = 0;
        if (!seval_to_int32(v, &n) || n < 0 || n > kLast) return false;
        *out = static_cast<E>(n);
        return true;
    }
    static bool to(E v, se::Value* out) {
        out->setInt32(static_cast<int32_t>(v));
        return true;
    }
};

}  // namespace jsb_spine

// Objects of the runtime's classes, as pointers and as references (results).
#define JSB_SPINE_OBJECT_CONVERTER(Type)                                                          \
    template <>                                                                                   \
    struct jsb_binding::Conv<Type*> {                                                             \
        static bool from(const se::Value& v, Type** out) { return seval_to_native_ptr(v, out); }   \
        static bool to(Type* v, se::Value* out) { return jsb_spine::toSeval(v, out); }            \
    };                                                                                            \
    template <>                                                                                   \
    struct jsb_binding::Conv<Type> {                                                              \
        static bool to(const Type& v, se::Value* out) { return jsb_spine::toSeval(const_cast<Type*>(&v), out); } \
    };

JSB_SPINE_OBJECT_CONVERTER(spine::Animation)
JSB_SPINE_OBJECT_CONVERTER(spine::AnimationState)
JSB_SPINE_OBJECT_CONVERTER(spine::AnimationStateData)
JSB_SPINE_OBJECT_CONVERTER(spine::Atlas)
JSB_SPINE_OBJECT_CONVERTER(spine::Attachment)
JSB_SPINE_OBJECT_CONVERTER(spine::Bone)
JSB_SPINE_OBJECT_CONVERTER(spine::BoneData)
JSB_SPINE_OBJECT_CONVERTER(spine::BoundingBoxAttachment)
JSB_SPINE_OBJECT_CONVERTER(spine::ClippingAttachment)
JSB_SPINE_OBJECT_CONVERTER(spine::Color)
JSB_SPINE_OBJECT_CONVERTER(spine::ConstraintData)
JSB_SPINE_OBJECT_CONVERTER(spine::Event)
JSB_SPINE_OBJECT_CONVERTER(spine::EventData)
JSB_SPINE_OBJECT_CONVERTER(spine::IkConstraint)
JSB_SPINE_OBJECT_CONVERTER(spine::IkConstraintData)
JSB_SPINE_OBJECT_CONVERTER(spine::JitterVertexEffect)
JSB_SPINE_OBJECT_CONVERTER(spine::MeshAttachment)
JSB_SPINE_OBJECT_CONVERTER(spine::PathAttachment)
JSB_SPINE_OBJECT_CONVERTER(spine::PathConstraint)
JSB_SPINE_OBJECT_CONVERTER(spine::PathConstraintData)
JSB_SPINE_OBJECT_CONVERTER(spine::PointAttachment)
JSB_SPINE_OBJECT_CONVERTER(spine::Polygon)
JSB_SPINE_OBJECT_CONVERTER(spine::RegionAttachment)
JSB_SPINE_OBJECT_CONVERTER(spine::Skeleton)
JSB_SPINE_OBJECT_CONVERTER(spine::SkeletonBounds)
JSB_SPINE_OBJECT_CONVERTER(spine::SkeletonData)
JSB_SPINE_OBJECT_CONVERTER(spine::Skin)
JSB_SPINE_OBJECT_CONVERTER(spine::Slot)
JSB_SPINE_OBJECT_CONVERTER(spine::SlotData)
JSB_SPINE_OBJECT_CONVERTER(spine::SwirlVertexEffect)
JSB_SPINE_OBJECT_CONVERTER(spine::Timeline)
JSB_SPINE_OBJECT_CONVERTER(spine::TrackEntry)
JSB_SPINE_OBJECT_CONVERTER(spine::TransformConstraint)
JSB_SPINE_OBJECT_CONVERTER(spine::TransformConstraintData)
JSB_SPINE_OBJECT_CONVERTER(spine::Updatable)
JSB_SPINE_OBJECT_CONVERTER(spine::VertexAttachment)
JSB_SPINE_OBJECT_CONVERTER(spine::VertexEffect)

// Runtime vectors of pointers and numbers are results only.
template <typename T>
struct jsb_binding::Conv<spine::Vector<T>> {
    static bool to(const spine::Vector<T>& v, se::Value* out) { return spine_Vector_to_seval(v, out); }
};

template <>
struct jsb_binding::Conv<jsb_spine::ScriptOwned> {
    static bool to(const jsb_spine::ScriptOwned& v, se::Value* out) {
        return jsb_spine::scriptOwnedToSeval(v.attachment, out);
    }
};

JSB_CONVERTER(spine::String, seval_to_spine_String, spine_String_to_seval)
JSB_CONVERTER(spine::Vector<spine::String>, seval_to_spine_Vector_String, spine_Vector_String_to_seval)

template <>
struct jsb_binding::Conv<spine::MixBlend> : jsb_spine::EnumConv<spine::MixBlend, spine::MixBlend_Add> {};
template <>
struct jsb_binding::Conv<spine::TransformMode>
    : jsb_spine::EnumConv<spine::TransformMode, spine::TransformMode_NoScaleOrReflection> {};
template <>
struct jsb_binding::Conv<spine::BlendMode> : jsb_spine::EnumConv<spine::BlendMode, spine::BlendMode_Screen> {};
template <>
struct jsb_binding::Conv<spine::PositionMode> : jsb_spine::EnumConv<spine::PositionMode, spine::PositionMode_Percent> {};
template <>
struct jsb_binding::Conv<spine::SpacingMode> : jsb_spine::EnumConv<spine::SpacingMode, spine::SpacingMode_Percent> {};
template <>
struct jsb_binding::Conv<spine::RotateMode> : jsb_spine::EnumConv<spine::RotateMode, spine::RotateMode_ChainScale> {};

template <typename T>
struct jsb_binding::Conv<jsb_spine::NameOr<T>> {
    static bool from(const se::Value& v, jsb_spine::NameOr<T>* out) {
        if (v.isString()) {
            out->byName = true;
            out->name = spine::String(v.toString());
            return true;
        }
        out->byName = false;
        return seval_to_native_ptr(v, &out->object);
    }
};

template <>
struct jsb_binding::Conv<jsb_spine::SlotNameOrIndex> {
    static bool from(const se::Value& v, jsb_spine::SlotNameOrIndex* out) {
        if (v.isString()) {
            out->byName = true;
            out->name = spine::String(v.toString());
            return true;
        }
        out->byName = false;
        return v.isNumber() && seval_to_int32(v, &out->index);
    }
};

template <>
struct jsb_binding::Conv<jsb_spine::ScriptArray> {
    static bool from(const se::Value& v, jsb_spine::ScriptArray* out) {
        if (!v.isObject() || !v.toObject()->isArray()) return false;
        out->array = v.toObject();
        return true;
    }
};
