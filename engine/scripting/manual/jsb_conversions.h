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
inline bool seval_to_int32(const se::Value& v, int32_t* ret);
inline bool seval_to_uint32(const se::Value& v, uint32_t* ret);
bool seval_to_int8(const se::Value& v, int8_t* ret);
bool seval_to_uint8(const se::Value& v, uint8_t* ret);
bool seval_to_int16(const se::Value& v, int16_t* ret);
bool seval_to_uint16(const se::Value& v, uint16_t* ret);
// Numbers only; NaN and infinities give 0, other numbers wrap modulo 2^64.
bool seval_to_long(const se::Value& v, int64_t* ret);
bool seval_to_ulong(const se::Value& v, uint64_t* ret);
bool seval_to_boolean(const se::Value& v, bool* ret);
inline bool seval_to_float(const se::Value& v, float* ret);
inline bool seval_to_double(const se::Value& v, double* ret);
bool seval_to_std_string(const se::Value& v, std::string* ret);

bool seval_to_Vec2(const se::Value& v, engine::Vec2* pt);
bool seval_to_Vec3(const se::Value& v, engine::Vec3* pt);
// Channels are clamped to 0..255.
bool seval_to_Color4B(const se::Value& v, engine::Color4B* color);
// A Float32Array of exactly 16 elements, or an object with the numbers m00 to m15.
bool seval_to_Mat4(const se::Value& v, engine::Mat4* mat);

bool seval_to_ccvalue(const se::Value& v, engine::Value* ret);
bool seval_to_ccvaluemap(const se::Value& v, engine::ValueMap* ret);
bool seval_to_ccvaluevector(const se::Value& v, engine::ValueVector* ret);
bool seval_to_std_vector_string(const se::Value& v, std::vector<std::string>* ret);
bool seval_to_std_vector_float(const se::Value& v, std::vector<float>* ret);
bool seval_to_Data(const se::Value& v, engine::Data* ret);

// ---------------------------------------------------------------------------------------
// Native to script

bool int32_to_seval(int32_t v, se::Value* ret);
bool uint32_to_seval(uint32_t v, se::Value* ret);
bool int16_to_seval(int16_t v, se::Value* ret);
bool uint16_to_seval(uint16_t v, se::Value* ret);
bool int8_to_seval(int8_t v, se::Value* ret);
bool uint8_to_seval(uint8_t v, se::Value* ret);
bool long_to_seval(int64_t v, se::Value* ret);
bool ulong_to_seval(uint64_t v, se::Value* ret);
bool int64_to_seval(int64_t v, se::Value* ret);
bool float_to_seval(float v, se::Value* ret);
bool double_to_seval(double v, se::Value* ret);
bool boolean_to_seval(bool v, se::Value* ret);
bool std_string_to_seval(const std::string& v, se::Value* ret);

bool Vec2_to_seval(const engine::Vec2& v, se::Value* ret);
bool Vec3_to_seval(const engine::Vec3& v, se::Value* ret);
bool Vec4_to_seval(const engine::Vec4& v, se::Value* ret);
bool Size_to_seval(const engine::Size& v, se::Value* ret);
bool Rect_to_seval(const engine::Rect& v, se::Value* ret);
bool Color3F_to_seval(const engine::Color3F& v, se::Value* ret);
bool Mat4_to_seval(const engine::Mat4& v, se::Value* ret);
bool std_vector_string_to_seval(const std::vector<std::string>& v, se::Value* ret);

bool ccvalue_to_seval(const engine::Value& v, se::Value* ret);
bool ccvaluevector_to_seval(const engine::ValueVector& v, se::Value* ret);
bool ccvaluemap_to_seval(const engine::ValueMap& v, se::Value* ret);
bool ccvaluemapintkey_to_seval(const engine::ValueMapIntKey& v, se::Value* ret);
bool Data_to_seval(const engine::Data& v, se::Value* ret);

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

inline bool seval_to_int32(const se::Value& v, int32_t* ret) {
    uint32_t bits;
    bool ok = jsb_detail::readIntegerBits(v, &bits);
    *ret = static_cast<int32_t>(bits);
    return ok;
}

inline bool seval_to_uint32(const se::Value& v, uint32_t* ret) { return jsb_detail::readIntegerBits(v, ret); }

inline bool seval_to_float(const se::Value& v, float* ret) {
    if (v.isNumber() && !std::isnan(v.toNumber())) {
        *ret = v.toFloat();
        return true;
    }
    *ret = 0;
    return false;
}

inline bool seval_to_double(const se::Value& v, double* ret) {
    if (v.isNumber() && !std::isnan(v.toNumber())) {
        *ret = v.toNumber();
        return true;
    }
    *ret = 0;
    return false;
}

// ---------------------------------------------------------------------------------------
// Native pointers

namespace jsb_detail {

enum class PtrForm { Rooted, RefCounted, Plain };

template <typename T>
bool bindNewObject(T* v, se::Class* cls, PtrForm form, se::Value* ret) {
    if (!cls) {
        ret->setUndefined();
        return false;
    }
    se::Object* obj = se::Object::createObjectWithClass(cls);
    if (!obj) {
        ret->setUndefined();
        return false;
    }
    void* key = const_cast<void*>(static_cast<const void*>(v));
    switch (form) {
        case PtrForm::Rooted:
            obj->root();
            obj->setPrivateData(key);
            ret->setObject(obj, false);
            break;
        case PtrForm::RefCounted:
            ret->setObject(obj, true);
            obj->setPrivateData(key);
            if constexpr (std::is_base_of<engine::Ref, T>::value)
                const_cast<engine::Ref*>(static_cast<const engine::Ref*>(v))->retain();
            break;
        case PtrForm::Plain:
            ret->setObject(obj, true);
            obj->setPrivateData(key);
            break;
    }
    // The native-pointer map now owns the creation reference.
    return true;
}

template <typename T>
bool nativePtrToSeval(T* v, se::Class* cls, PtrForm form, se::Value* ret, bool* wasCached) {
    if (wasCached) *wasCached = false;
    if (!v) {
        ret->setNull();
        return true;
    }
    auto it = se::NativePtrToSeObjectMap::find(const_cast<void*>(static_cast<const void*>(v)));
    if (it != se::NativePtrToSeObjectMap::end()) {
        ret->setObject(it->second, false);
        if (wasCached) *wasCached = true;
        return true;
    }
    return bindNewObject(v, cls, form, ret);
}

}  // namespace jsb_detail

// A native pointer handed to scripts: null gives Null; a pointer already bound gives its
// object; otherwise a new object of the class registered for its type is bound to it.
// engine::Ref natives are retained once (their finaliser releases that reference) and
// held through an auto-rooted value; other natives are held the same way without a
// retain. A type without a registered class gives Undefined and false.
template <typename T>
bool native_ptr_to_seval(T* v, se::Value* ret, bool* wasCached = nullptr) {
    using U = std::remove_cv_t<T>;
    auto form = std::is_base_of<engine::Ref, U>::value ? jsb_detail::PtrForm::RefCounted : jsb_detail::PtrForm::Plain;
    se::Class* cls = v ? ClassTypeRegistry::findClass<U>(v) : nullptr;
    return jsb_detail::nativePtrToSeval(v, cls, form, ret, wasCached);
}

// The same with an explicit class (reference-counted natives).
template <typename T>
bool native_ptr_to_seval(T* v, se::Class* cls, se::Value* ret, bool* wasCached = nullptr) {
    return jsb_detail::nativePtrToSeval(v, cls, jsb_detail::PtrForm::RefCounted, ret, wasCached);
}

// For natives that native code owns and disposes (skeletal runtime objects): the new
// object is rooted until native code unroots it or clears its binding.
template <typename T>
bool rooted_native_ptr_to_seval(T* v, se::Value* ret, bool* wasCached = nullptr) {
    using U = std::remove_cv_t<T>;
    se::Class* cls = v ? ClassTypeRegistry::findClass<U>(v) : nullptr;
    return jsb_detail::nativePtrToSeval(v, cls, jsb_detail::PtrForm::Rooted, ret, wasCached);
}

// A script value to a native pointer. Undefined and Null give null and true. An object
// gives its bound pointer, but only when its class is the one registered for the target
// type or derives from it; any other value gives null and false.
template <typename T>
bool seval_to_native_ptr(const se::Value& v, T* ret) {
    static_assert(std::is_pointer<T>::value, "seval_to_native_ptr converts to a pointer type");
    using U = std::remove_cv_t<std::remove_pointer_t<T>>;
    *ret = nullptr;
    if (v.isNullOrUndefined()) return true;
    if (!v.isObject()) return false;
    se::Object* obj = v.toObject();
    void* p = obj->getPrivateData();
    if (!p) return false;
    // A type with no registered class has no object a script could hand over for it.
    se::Class* expected = ClassTypeRegistry::findStaticClass<U>();
    if (!expected || !obj->getClass() || !obj->getClass()->isKindOf(expected)) return false;
    *ret = static_cast<T>(p);
    return true;
}

// A vector-like container of reference-counted pointers (engine::RefVector or
// std::vector) to a new script array; the array's value is auto-rooted.
template <typename Container>
bool RefVector_to_seval(const Container& v, se::Value* ret) {
    se::RootedObject arr(se::Object::createArrayObject(v.size()));
    if (!arr) {
        ret->setUndefined();
        return false;
    }
    uint32_t i = 0;
    for (auto* element : v) {
        se::Value tmp;
        native_ptr_to_seval(element, &tmp);
        arr->setArrayElement(i++, tmp);
    }
    ret->setObject(arr.get(), true);
    return true;
}

// A skeletal runtime vector (anything with size() and operator[]) of pointers or numbers
// to a new script array. Pointers go through the rooted form.
template <typename Container>
bool spine_Vector_to_seval(const Container& v, se::Value* ret) {
    size_t n = v.size();
    se::RootedObject arr(se::Object::createArrayObject(n));
    if (!arr) {
        ret->setUndefined();
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        se::Value tmp;
        bool ok;
        const auto& element = v[i];
        using E = std::decay_t<decltype(element)>;
        if constexpr (std::is_pointer<E>::value) {
            ok = rooted_native_ptr_to_seval(element, &tmp);
        } else {
            tmp.setNumber(static_cast<double>(element));
            ok = true;
        }
        if (!ok || !arr->setArrayElement(static_cast<uint32_t>(i), tmp)) {
            ret->setUndefined();
            return false;
        }
    }
    ret->setObject(arr.get(), false);
    return true;
}
