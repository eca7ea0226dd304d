#pragma once

// Conversions between script values and native types. Script to native:
// seval_to_<type>(value, out) -> bool; native to script: <type>_to_seval(native, out) -> bool.
// Converters never throw; a top-level value of the wrong kind is reported on standard
// error where noted, a bad element or property only makes them return false.

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/foundation/Data.h"
#include "engine/foundation/Geometry.h"
#include "engine/foundation/Mat4.h"
#include "engine/foundation/Ref.h"
#include "engine/foundation/RefVector.h"
#include "engine/foundation/Value.h"
#include "engine/foundation/Vec2.h"
#include "engine/foundation/Vec3.h"
#include "engine/foundation/Vec4.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/jsb_classtype.h"

// ---------------------------------------------------------------------------------------
// Script value to native

// Integers follow the script language's ToInt32/ToUint32 (NaN and infinities give 0,
// other numbers wrap modulo the type's range); Booleans give 1 or 0.
inline bool seval_to_int32(const se::Value& v, int32_t* out);
inline bool seval_to_uint32(const se::Value& v, uint32_t* out);
bool seval_to_int8(const se::Value& v, int8_t* out);
bool seval_to_uint8(const se::Value& v, uint8_t* out);
bool seval_to_int16(const se::Value& v, int16_t* out);
bool seval_to_uint16(const se::Value& v, uint16_t* out);
// Numbers only; NaN and infinities give 0, other numbers wrap modulo 2^64.
bool seval_to_long(const se::Value& v, int64_t* out);
bool seval_to_ulong(const se::Value& v, uint64_t* out);
bool seval_to_boolean(const se::Value& v, bool* out);
inline bool seval_to_float(const se::Value& v, float* out);
inline bool seval_to_double(const se::Value& v, double* out);
// Any value; false only when script making an object's text threw (see se::scriptExceptionPending).
bool seval_to_std_string(const se::Value& v, std::string* out);

bool seval_to_Vec2(const se::Value& v, engine::Vec2* pt);
bool seval_to_Vec3(const se::Value& v, engine::Vec3* pt);
// Channels are clamped to 0..255.
bool seval_to_Color4B(const se::Value& v, engine::Color4B* color);
// A Float32Array of exactly 16 elements, or an object with the numbers m00 to m15.
bool seval_to_Mat4(const se::Value& v, engine::Mat4* mat);

bool seval_to_ccvalue(const se::Value& v, engine::Value* out);
bool seval_to_ccvaluemap(const se::Value& v, engine::ValueMap* out);
bool seval_to_ccvaluevector(const se::Value& v, engine::ValueVector* out);
bool seval_to_std_vector_string(const se::Value& v, std::vector<std::string>* out);
bool seval_to_std_vector_float(const se::Value& v, std::vector<float>* out);
bool seval_to_Data(const se::Value& v, engine::Data* out);

// ---------------------------------------------------------------------------------------
// Native to script

bool int32_to_seval(int32_t v, se::Value* out);
bool uint32_to_seval(uint32_t v, se::Value* out);
bool int16_to_seval(int16_t v, se::Value* out);
bool uint16_to_seval(uint16_t v, se::Value* out);
bool int8_to_seval(int8_t v, se::Value* out);
bool uint8_to_seval(uint8_t v, se::Value* out);
bool long_to_seval(int64_t v, se::Value* out);
bool ulong_to_seval(uint64_t v, se::Value* out);
bool int64_to_seval(int64_t v, se::Value* out);
bool float_to_seval(float v, se::Value* out);
bool double_to_seval(double v, se::Value* out);
bool boolean_to_seval(bool v, se::Value* out);
bool std_string_to_seval(const std::string& v, se::Value* out);

bool Vec2_to_seval(const engine::Vec2& v, se::Value* out);
bool Vec3_to_seval(const engine::Vec3& v, se::Value* out);
bool Vec4_to_seval(const engine::Vec4& v, se::Value* out);
bool Size_to_seval(const engine::Size& v, se::Value* out);
bool Rect_to_seval(const engine::Rect& v, se::Value* out);
bool Color3F_to_seval(const engine::Color3F& v, se::Value* out);
bool Mat4_to_seval(const engine::Mat4& v, se::Value* out);
bool std_vector_string_to_seval(const std::vector<std::string>& v, se::Value* out);

bool ccvalue_to_seval(const engine::Value& v, se::Value* out);
bool ccvaluevector_to_seval(const engine::ValueVector& v, se::Value* out);
bool ccvaluemap_to_seval(const engine::ValueMap& v, se::Value* out);
bool ccvaluemapintkey_to_seval(const engine::ValueMapIntKey& v, se::Value* out);
bool Data_to_seval(const engine::Data& v, se::Value* out);

// ---------------------------------------------------------------------------------------
// The hottest readers, inline: every bound call converts its arguments with them.

namespace jsb_detail {
// The script language's ToUint32: NaN and infinities give 0, numbers wrap modulo 2^32.
inline uint32_t toUint32Modular(double d) {
    if (!std::isfinite(d)) return 0;
    if (d >= 0 && d < 4294967296.0) return static_cast<uint32_t>(d);
    double r = std::fmod(std::trunc(d), 4294967296.0);
    if (r < 0) r += 4294967296.0;
    return static_cast<uint32_t>(r);
}
inline bool readIntegerBits(const se::Value& v, uint32_t* bits) {
    if (v.isNumber()) {
        *bits = toUint32Modular(v.toNumber());
        return true;
    }
    if (v.isBoolean()) {
        *bits = v.toBoolean() ? 1 : 0;
        return true;
    }
    *bits = 0;
    return false;
}
}  // namespace jsb_detail

inline bool seval_to_int32(const se::Value& v, int32_t* out) {
    uint32_t bits;
    bool ok = jsb_detail::readIntegerBits(v, &bits);
    *out = static_cast<int32_t>(bits);
    return ok;
}

inline bool seval_to_uint32(const se::Value& v, uint32_t* out) { return jsb_detail::readIntegerBits(v, out); }

inline bool seval_to_float(const se::Value& v, float* out) {
    if (v.isNumber() && !std::isnan(v.toNumber())) {
        *out = v.toFloat();
        return true;
    }
    *out = 0;
    return false;
}

inline bool seval_to_double(const se::Value& v, double* out) {
    if (v.isNumber() && !std::isnan(v.toNumber())) {
        *out = v.toNumber();
        return true;
    }
    *out = 0;
    return false;
}

// ---------------------------------------------------------------------------------------
// Script sequences

// How reading a script sequence with readScriptSequence ended.
struct SequenceRead {
    enum class End {
        Complete,  // every element was handed to the visitor
        Stopped,   // the visitor stopped the read
        NoLength,  // the object gave no length
        TooLong,   // the length is above what the reader takes: no element was read
        Sparse,    // element `index` is not the object's own (see se::Object::getOwnArrayElement)
        Threw,     // script run by reading the length or element `index` threw: the read stopped there
    };
    End end = End::Complete;
    uint32_t length = 0;
    uint32_t index = 0;  // the element the read ended at
    uint32_t maxLength = 0;

    // The sequence itself is unusable, too long or sparse, whatever its elements.
    bool refused() const { return end == End::TooLong || end == End::Sparse; }
    // The read stopped at an exception, which the bound call's caller gets: the reader fails without a
    // report of its own.
    bool threw() const { return end == End::Threw; }
    // Why it was refused, for the reader's report: "its length 9 is more than the 8 it can use",
    // "element 1 of its 2147483647 is missing: a sparse sequence is refused".
    std::string problem() const;
};

constexpr uint32_t kAnySequenceLength = UINT32_MAX;

// In a reader: a sequence readScriptSequence refused fails the reader with its usual report
// (a string literal) followed by why, "<report> (<problem>)".
#define SCRIPT_REQUIRE_USABLE_SEQUENCE(read, failResult, report) \
    SCRIPT_REQUIRE(!(read).refused(), failResult, report " (%s)", (read).problem().c_str())

// Hands the elements 0 to length - 1 of a script array or array-like to
// visit(index, element, fetched), in order, while it answers true; `fetched` is false, and the
// element undefined, when reading the element failed. The length a script gives is trusted neither
// for memory nor for time: above `maxLength` no element is read, and the read ends at the first index
// the object does not hold itself, so it never runs past the elements really there. Callers size
// nothing from the length beyond `maxLength`. In a bound call, script that throws, run by reading the
// length or an element or by the visitor (a getter of the element's own keys), ends the read at once
// (se::scriptExceptionPending): no later element is read.
template <typename Visit>
SequenceRead readScriptSequence(se::Object* obj, uint32_t maxLength, Visit&& visit) {
    SequenceRead read;
    read.maxLength = maxLength;
    if (!obj->getArrayLength(&read.length)) {
        read.end = se::scriptExceptionPending() ? SequenceRead::End::Threw : SequenceRead::End::NoLength;
        return read;
    }
    if (read.length > maxLength) {
        read.end = SequenceRead::End::TooLong;
        return read;
    }
    se::Value element;
    for (; read.index < read.length; ++read.index) {
        const se::Object::ElementRead got = obj->getOwnArrayElement(read.index, &element);
        if (got == se::Object::ElementRead::Missing) {
            read.end = SequenceRead::End::Sparse;
            return read;
        }
        if (got == se::Object::ElementRead::Failed && se::scriptExceptionPending()) {
            read.end = SequenceRead::End::Threw;
            return read;
        }
        const bool goOn = visit(read.index, static_cast<const se::Value&>(element), got == se::Object::ElementRead::Read);
        if (se::scriptExceptionPending()) {
            read.end = SequenceRead::End::Threw;
            return read;
        }
        if (!goOn) {
            read.end = SequenceRead::End::Stopped;
            return read;
        }
    }
    return read;
}

// ---------------------------------------------------------------------------------------
// Native pointers

namespace jsb_detail {

enum class PtrForm { Rooted, RefCounted, Plain };

template <typename T>
bool bindNewObject(T* v, se::Class* cls, PtrForm form, se::Value* out) {
    if (!cls) {
        out->setUndefined();
        return false;
    }
    se::Object* obj = se::Object::createObjectWithClass(cls);
    if (!obj) {
        out->setUndefined();
        return false;
    }
    void* key = const_cast<void*>(static_cast<const void*>(v));
    switch (form) {
        case PtrForm::Rooted:
            obj->root();
            obj->setPrivateData(key);
            out->setObject(obj, false);
            break;
        case PtrForm::RefCounted:
            out->setObject(obj, true);
            obj->setPrivateData(key);
            if constexpr (std::is_base_of<engine::Ref, T>::value)
                const_cast<engine::Ref*>(static_cast<const engine::Ref*>(v))->retain();
            break;
        case PtrForm::Plain:
            out->setObject(obj, true);
            obj->setPrivateData(key);
            break;
    }
    // The native-pointer map now owns the creation reference.
    return true;
}

template <typename T>
bool nativePtrToSeval(T* v, se::Class* cls, PtrForm form, se::Value* out, bool* wasCached) {
    if (wasCached) *wasCached = false;
    if (!v) {
        out->setNull();
        return true;
    }
    auto it = se::NativePtrToSeObjectMap::find(const_cast<void*>(static_cast<const void*>(v)));
    if (it != se::NativePtrToSeObjectMap::end()) {
        out->setObject(it->second, false);
        if (wasCached) *wasCached = true;
        return true;
    }
    return bindNewObject(v, cls, form, out);
}

}  // namespace jsb_detail

// A native pointer handed to scripts: null gives Null; a pointer already bound gives its
// object; otherwise a new object of the class registered for its type is bound to it.
// engine::Ref natives are retained once (their finaliser releases that reference) and
// held through an auto-rooted value; other natives are held the same way without a
// retain. A type without a registered class gives Undefined and false.
template <typename T>
bool native_ptr_to_seval(T* v, se::Value* out, bool* wasCached = nullptr) {
    using U = std::remove_cv_t<T>;
    auto form = std::is_base_of<engine::Ref, U>::value ? jsb_detail::PtrForm::RefCounted : jsb_detail::PtrForm::Plain;
    se::Class* cls = v ? ClassTypeRegistry::findClass<U>(v) : nullptr;
    return jsb_detail::nativePtrToSeval(v, cls, form, out, wasCached);
}

// The same with an explicit class (reference-counted natives).
template <typename T>
bool native_ptr_to_seval(T* v, se::Class* cls, se::Value* out, bool* wasCached = nullptr) {
    return jsb_detail::nativePtrToSeval(v, cls, jsb_detail::PtrForm::RefCounted, out, wasCached);
}

// For natives that native code owns and disposes (skeletal runtime objects): the new
// object is rooted until native code unroots it or clears its binding.
template <typename T>
bool rooted_native_ptr_to_seval(T* v, se::Value* out, bool* wasCached = nullptr) {
    using U = std::remove_cv_t<T>;
    se::Class* cls = v ? ClassTypeRegistry::findClass<U>(v) : nullptr;
    return jsb_detail::nativePtrToSeval(v, cls, jsb_detail::PtrForm::Rooted, out, wasCached);
}

// A script value to a native pointer. Undefined and Null give null and true. An object
// gives its bound pointer, but only when its class is the one registered for the target
// type or derives from it; any other value gives null and false. A bound call that converts
// more after this checks that script has not ended the native meanwhile before it uses it
// (the one-line bindings do; hand-written bodies use SCRIPT_REQUIRE_LIVE_NATIVES).
template <typename T>
bool seval_to_native_ptr(const se::Value& v, T* out) {
    static_assert(std::is_pointer<T>::value, "seval_to_native_ptr converts to a pointer type");
    using U = std::remove_cv_t<std::remove_pointer_t<T>>;
    *out = nullptr;
    if (v.isNullOrUndefined()) return true;
    if (!v.isObject()) return false;
    se::Object* obj = v.toObject();
    void* p = obj->getPrivateData();
    if (!p) return false;
    // A type with no registered class has no object a script could hand over for it.
    se::Class* expected = ClassTypeRegistry::findStaticClass<U>();
    if (!expected || !obj->getClass() || !obj->getClass()->isKindOf(expected)) return false;
    *out = static_cast<T>(p);
    // Inside a bound call, the call watches it until it returns (se::internal::CallFrame).
    se::internal::CallFrame::tookNative(p);
    return true;
}

// A vector-like container of reference-counted pointers (engine::RefVector or
// std::vector) to a new script array; the array's value is auto-rooted.
template <typename Container>
bool RefVector_to_seval(const Container& v, se::Value* out) {
    se::RootedObject arr(se::Object::createArrayObject(v.size()));
    if (!arr) {
        out->setUndefined();
        return false;
    }
    uint32_t i = 0;
    for (auto* element : v) {
        se::Value converted;
        native_ptr_to_seval(element, &converted);
        arr->setArrayElement(i++, converted);
    }
    out->setObject(arr.get(), true);
    return true;
}

// A skeletal runtime vector (anything with size() and operator[]) of pointers or numbers
// to a new script array. Pointers go through the rooted form.
template <typename Container>
bool spine_Vector_to_seval(const Container& v, se::Value* out) {
    size_t n = v.size();
    se::RootedObject arr(se::Object::createArrayObject(n));
    if (!arr) {
        out->setUndefined();
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        se::Value converted;
        bool ok;
        const auto& element = v[i];
        using E = std::decay_t<decltype(element)>;
        if constexpr (std::is_pointer<E>::value) {
            ok = rooted_native_ptr_to_seval(element, &converted);
        } else {
            converted.setNumber(static_cast<double>(element));
            ok = true;
        }
        if (!ok || !arr->setArrayElement(static_cast<uint32_t>(i), converted)) {
            out->setUndefined();
            return false;
        }
    }
    out->setObject(arr.get(), false);
    return true;
}
