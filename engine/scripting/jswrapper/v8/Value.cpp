/*
 * Implements se::Value, a tagged union whose String payload is a heap std::string owned by the
 * value and whose Object payload holds one reference on the object, plus a root when autoRoot is
 * set. Every setter goes through reset, which frees the old payload only when the tag changes, so
 * rewriting a number over a number or a string over a string reuses the storage. The integer
 * readers go through clampToward so that no out-of-range double reaches a cast, and numberToString
 * renders doubles the way the script language prints them.
 */
#include "engine/scripting/jswrapper/v8/Value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/scripting/jswrapper/v8/Object.h"

namespace se {

// A default Value is Undefined, so Null needs its tag set explicitly; the lambda does that once
// during static initialisation.
const Value Value::Null = [] {
    Value v;
    v.setNull();
    return v;
}();
const Value Value::Undefined;
const ValueArray EmptyValueArray;

namespace {

// Converts toward zero and clamps into [lo, hi]; NaN gives 0. Written so that no
// out-of-range double ever reaches an integer conversion.
template <typename I>
I clampToward(double d, double lo, double hi) {
    // Bounds are tested before the cast: for uint32, -3.7 gives 0 through the lower bound, 5e9
    // gives 4294967295 through the upper one, and 42.9 reaches the cast and truncates to 42.
    if (std::isnan(d)) return 0;
    if (d <= lo) return static_cast<I>(lo);
    // The upper bound may be a double just past the type's range (2^63, 2^64) that cannot be cast,
    // so max() is returned instead of casting hi.
    if (d >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(d);
}

}  // namespace

std::string numberToString(double v) {
    if (std::isnan(v)) return "NaN";
    if (v == 0) return "0";  // both zeros
    if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";

    std::string out;
    if (v < 0) {
        out.push_back('-');
        v = -v;
    }
    // Shortest digits that read back as v, in scientific form "d.ddde[+-]x".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    size_t e = sci.find('e');
    std::string digits;
    for (size_t i = 0; i < e; ++i)
        if (sci[i] != '.') digits.push_back(sci[i]);
    // For 123.456 the text is "1.23456e+02": digits is "123456", exp10 is 2, so k is 6 and n is 3;
    // atoi reads the exponent with its leading sign.
    int exp10 = std::atoi(sci.c_str() + e + 1);
    int k = static_cast<int>(digits.size());
    int n = exp10 + 1;  // v = 0.digits * 10^n

    // Integers of up to 21 digits print in full, padded with zeros: 1e20 has k 1 and n 21, so "1"
    // followed by twenty zeros.
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<size_t>(n));
        out.push_back('.');
        out += digits.substr(static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-n), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out.push_back(n - 1 >= 0 ? '+' : '-');
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

Value::Value() : _type(Type::Undefined), _autoRoot(false) { _payload._number = 0; }
Value::Value(bool v) : Value() { setBoolean(v); }
Value::Value(uint8_t v) : Value() { setUint8(v); }
Value::Value(int32_t v) : Value() { setInt32(v); }
Value::Value(uint32_t v) : Value() { setUint32(v); }
Value::Value(uint16_t v) : Value() { setUint16(v); }
Value::Value(unsigned long v) : Value() { setUlong(v); }
Value::Value(float v) : Value() { setFloat(v); }
Value::Value(double v) : Value() { setNumber(v); }
Value::Value(const char* v) : Value() { setString(v); }
Value::Value(const std::string& v) : Value() { setString(v); }
Value::Value(Object* o, bool autoRoot) : Value() { setObject(o, autoRoot); }
Value::Value(const RootedObject& o, bool autoRoot) : Value() { setObject(o, autoRoot); }
Value::Value(const Value& v) : Value() { *this = v; }
Value::Value(Value&& v) noexcept : Value() { *this = std::move(v); }

Value& Value::operator=(const Value& v) {
    if (this == &v) return *this;
    // reset keeps the payload when the tags already match, so a String target reuses its
    // std::string and an Object target lets setObject compare pointers and adjust only the
    // rooting.
    reset(v._type);
    switch (_type) {
        case Type::Number: _payload._number = v._payload._number; break;
        case Type::Boolean: _payload._boolean = v._payload._boolean; break;
        case Type::String: *_payload._string = *v._payload._string; break;
        case Type::Object: setObject(v._payload._object, v._autoRoot); break;
        default: break;
    }
    return *this;
}

Value& Value::operator=(Value&& v) noexcept {
    if (this == &v) return *this;
    reset(v._type);
    switch (_type) {
        case Type::Number: _payload._number = v._payload._number; break;
        case Type::Boolean: _payload._boolean = v._payload._boolean; break;
        case Type::String: *_payload._string = std::move(*v._payload._string); break;
        case Type::Object:
            // The target's previous object, kept by reset when both were Objects, is released
            // before the source's reference and root are taken over with no change to the count.
            if (_payload._object) {
                if (_autoRoot) _payload._object->unroot();
                _payload._object->decRef();
            }
            _payload._object = v._payload._object;
            _autoRoot = v._autoRoot;
            v._payload._object = nullptr;
            v._autoRoot = false;
            break;
        default: break;
    }
    // Leaves the source Undefined: its emptied String buffer is freed here, and its Object pointer
    // was cleared above so no reference is dropped twice.
    v.reset(Type::Undefined);
    return *this;
}

void Value::resetSlow(Type type) {
    switch (_type) {
        case Type::String: delete _payload._string; break;
        case Type::Object:
            if (_payload._object) {
                if (_autoRoot) _payload._object->unroot();
                _payload._object->decRef();
            }
            break;
        default: break;
    }
    _autoRoot = false;
    // Zeroing gives a new Object a null pointer, which setObject treats as holding nothing to
    // release.
    std::memset(&_payload, 0, sizeof(_payload));
    if (type == Type::String) _payload._string = new std::string();
    _type = type;
}

void Value::setUndefined() { reset(Type::Undefined); }
void Value::setNull() { reset(Type::Null); }
void Value::setBoolean(bool v) {
    reset(Type::Boolean);
    _payload._boolean = v;
}
void Value::setInt8(int8_t v) { setNumber(v); }
void Value::setUint8(uint8_t v) { setNumber(v); }
void Value::setInt16(int16_t v) { setNumber(v); }
void Value::setUint16(uint16_t v) { setNumber(v); }
void Value::setInt32(int32_t v) { setNumber(v); }
void Value::setUint32(uint32_t v) { setNumber(v); }
void Value::setLong(int64_t v) { setNumber(static_cast<double>(v)); }
void Value::setUlong(uint64_t v) { setNumber(static_cast<double>(v)); }
void Value::setFloat(float v) { setNumber(v); }
void Value::setString(const char* v) {
    if (!v) {
        setNull();
        return;
    }
    reset(Type::String);
    *_payload._string = v;
}
void Value::setString(const std::string& v) {
    reset(Type::String);
    *_payload._string = v;
}
void Value::setString(std::string&& v) {
    reset(Type::String);
    *_payload._string = std::move(v);
}

void Value::setObject(Object* o, bool autoRoot) {
    if (!o) {
        setNull();
        return;
    }
    if (_type != Type::Object) reset(Type::Object);
    // Same object: only the root is added or removed; the single reference already held stays.
    if (_payload._object == o) {
        if (autoRoot && !_autoRoot) o->root();
        if (!autoRoot && _autoRoot) o->unroot();
        _autoRoot = autoRoot;
        return;
    }
    // The new object is referenced and rooted before the old one is unrooted and released.
    o->incRef();
    if (autoRoot) o->root();
    if (_payload._object) {
        if (_autoRoot) _payload._object->unroot();
        _payload._object->decRef();
    }
    _payload._object = o;
    _autoRoot = autoRoot;
}

void Value::setObject(const RootedObject& o, bool autoRoot) { setObject(o.get(), autoRoot); }

int32_t Value::toInt32() const {
    return clampToward<int32_t>(toNumber(), -2147483648.0, 2147483647.0);
}
// Narrow types take the low bits of the clamped int32: 70000 gives 4464 as uint16, but 1e10 first
// clamps to 2147483647 and so gives 65535.
int16_t Value::toInt16() const { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(toInt32()))); }
int8_t Value::toInt8() const { return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(toInt32()))); }
uint16_t Value::toUint16() const { return static_cast<uint16_t>(static_cast<uint32_t>(toInt32())); }
uint8_t Value::toUint8() const { return static_cast<uint8_t>(static_cast<uint32_t>(toInt32())); }
uint32_t Value::toUint32() const { return clampToward<uint32_t>(toNumber(), 0.0, 4294967295.0); }
int64_t Value::toLong() const {
    // 2^63 is the first double past the range.
    return clampToward<int64_t>(toNumber(), -9223372036854775808.0, 9223372036854775808.0);
}
// 2^64 is the upper bound, so any value at or above it gives the maximum.
uint64_t Value::toUlong() const { return clampToward<uint64_t>(toNumber(), 0.0, 18446744073709551616.0); }

std::string Value::convertToString() const {
    switch (_type) {
        case Type::Undefined: return "undefined";
        case Type::Null: return "null";
        case Type::Number: return numberToString(_payload._number);
        case Type::Boolean: return _payload._boolean ? "true" : "false";
        case Type::String: return *_payload._string;
        case Type::Object: return _payload._object->toString();
    }
    return std::string();
}

bool Value::convertToString(std::string* out) const {
    // Only an object's conversion runs script and can fail; every other tag writes its text and
    // returns true.
    if (_type == Type::Object) return _payload._object->toString(out);
    *out = convertToString();
    return true;
}

}  // namespace se
