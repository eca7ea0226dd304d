/*
 * Holds one value of a fixed set of kinds in a tagged union: scalars inline, and strings and
 * containers through owned heap pointers. The type tag always names the active member. Every heap
 * type holds a non-null pointer, because a failed nothrow allocation leaves the value NONE
 * instead. Copying duplicates heap payloads, and containers duplicate their elements through the
 * same copy; moving hands over the pointer. The as-conversions switch on the tag. Numbers are
 * converted through the saturating helpers below, and strings through strtol, strtoul or
 * utils::atof. Assignment, the non-const container accessors and the destructor all go through
 * retype and clear, which free the old payload before a new one is set.
 */
#include "engine/foundation/Value.h"

#include "engine/foundation/Utils.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

namespace engine {

// Default-constructed, so of type NONE.
const Value Value::Null;
// The const container accessors return these on a type mismatch, so the reference they give is
// always valid.
const ValueVector kEmptyValueVector;
const ValueMap kEmptyValueMap;
const ValueMapIntKey kEmptyValueMapIntKey;

namespace {

// Truncation toward zero that saturates at the int range; NaN gives 0.
int toIntSaturated(double d) {
    if (std::isnan(d)) return 0;
    // 2147483648.0 is 2^31. For example, 3e9 gives INT_MAX, -2.7 gives -2, and -2147483648.5
    // truncates to INT_MIN.
    if (d >= 2147483648.0) return INT_MAX;
    if (d <= -2147483649.0) return INT_MIN;
    return static_cast<int>(d);
}

// Truncation toward zero that saturates at the unsigned range; NaN gives 0.
unsigned int toUnsignedSaturated(double d) {
    // Comparisons with NaN are false, so NaN returns 0 here. Values such as -0.5 pass and truncate
    // to 0.
    if (!(d > -1.0)) return 0;  // also NaN
    // 4294967296.0 is 2^32.
    if (d >= 4294967296.0) return UINT_MAX;
    return static_cast<unsigned int>(d);
}

// The low 8 bits of the value truncated toward zero (saturated at the 64-bit range).
unsigned char lowByteOfTruncated(double d) {
    if (std::isnan(d)) return 0;
    // The bounds are ±2^63. For example, 300.7 truncates to 300 and gives 44, and -1.5 gives -1,
    // whose low byte is 255.
    if (d >= 9223372036854775808.0) return 0xFF;
    if (d < -9223372036854775808.0) return 0;
    return static_cast<unsigned char>(static_cast<uint64_t>(static_cast<int64_t>(d)) & 0xFF);
}

float toFloatSaturated(double d) {
    // Values beyond the float range become infinity of the same sign; NaN fails both tests and
    // stays NaN.
    if (d > FLT_MAX) return HUGE_VALF;
    if (d < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(d);
}

// atoi with the out-of-range results pinned to the int limits.
int parseInt(const std::string& s) {
    // An unparsable text gives 0. On overflow strtol returns LONG_MAX or LONG_MIN, which the
    // checks below pin to the int limits.
    long v = strtol(s.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// strtoul, base 10, kept to 32 bits: a negative number wraps as it does for a 32-bit
// unsigned long, anything else beyond the range saturates.
unsigned int parseUnsigned(const std::string& s) {
    unsigned long v = strtoul(s.c_str(), nullptr, 10);
    // For example, with a 64-bit unsigned long, "-5" parses as ULONG_MAX - 4. That leaves a gap of
    // 4 below the checked bound, so it becomes 4294967291. "5000000000" and "-5000000000" both
    // give UINT_MAX.
    if (v <= UINT_MAX) return static_cast<unsigned int>(v);
    size_t i = s.find_first_not_of(" \t\n\v\f\r");
    bool negative = i != std::string::npos && s[i] == '-';
    if (negative && ULONG_MAX - v < UINT_MAX) return static_cast<unsigned int>(v);
    return UINT_MAX;
}

std::string formatFixed(double d, int digits) {
    char small[64];
    // The first pass formats into the stack buffer and returns the full length needed. When that
    // does not fit, a second pass formats into a string of exactly that length plus its
    // terminator. For example, DBL_MAX with 16 digits needs over 300 characters.
    int n = snprintf(small, sizeof small, "%.*f", digits, d);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    snprintf(&out[0], out.size(), "%.*f", digits, d);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

// Every other constructor delegates here, so the payload is zeroed before the type is set.
Value::Value() : _type(Type::NONE) { _payload.doubleValue = 0.0; }

Value::Value(unsigned char v) : Value() {
    _payload.byteValue = v;
    _type = Type::BYTE;
}

Value::Value(int v) : Value() {
    _payload.intValue = v;
    _type = Type::INTEGER;
}

Value::Value(unsigned int v) : Value() {
    _payload.unsignedValue = v;
    _type = Type::UNSIGNED;
}

Value::Value(float v) : Value() {
    _payload.floatValue = v;
    _type = Type::FLOAT;
}

Value::Value(double v) : Value() {
    _payload.doubleValue = v;
    _type = Type::DOUBLE;
}

Value::Value(bool v) : Value() {
    _payload.boolValue = v;
    _type = Type::BOOLEAN;
}

Value::Value(const char* v) : Value() {
    // The type is set only when the allocation succeeded; otherwise the value stays NONE.
    _payload.stringValue = new (std::nothrow) std::string(v ? v : "");
    if (_payload.stringValue) _type = Type::STRING;
}

Value::Value(const std::string& v) : Value() {
    _payload.stringValue = new (std::nothrow) std::string(v);
    if (_payload.stringValue) _type = Type::STRING;
}

Value::Value(const ValueVector& v) : Value() {
    _payload.vectorValue = new (std::nothrow) ValueVector(v);
    if (_payload.vectorValue) _type = Type::VECTOR;
}

Value::Value(const ValueMap& v) : Value() {
    _payload.mapValue = new (std::nothrow) ValueMap(v);
    if (_payload.mapValue) _type = Type::MAP;
}

Value::Value(const ValueMapIntKey& v) : Value() {
    _payload.intKeyMapValue = new (std::nothrow) ValueMapIntKey(v);
    if (_payload.intKeyMapValue) _type = Type::INT_KEY_MAP;
}

// Heap kinds get a fresh copy, and a container copy copies each element Value through this
// constructor. Scalars copy the union as it is.
Value::Value(const Value& other) : Value() {
    switch (other._type) {
        case Type::STRING:
            _payload.stringValue = new (std::nothrow) std::string(*other._payload.stringValue);
            if (_payload.stringValue) _type = Type::STRING;
            break;
        case Type::VECTOR:
            _payload.vectorValue = new (std::nothrow) ValueVector(*other._payload.vectorValue);
            if (_payload.vectorValue) _type = Type::VECTOR;
            break;
        case Type::MAP:
            _payload.mapValue = new (std::nothrow) ValueMap(*other._payload.mapValue);
            if (_payload.mapValue) _type = Type::MAP;
            break;
        case Type::INT_KEY_MAP:
            _payload.intKeyMapValue = new (std::nothrow) ValueMapIntKey(*other._payload.intKeyMapValue);
            if (_payload.intKeyMapValue) _type = Type::INT_KEY_MAP;
            break;
        default:
            _payload = other._payload;
            _type = other._type;
            break;
    }
}

// The source is left NONE, so its destructor does not free the pointer now owned here.
Value::Value(Value&& other) noexcept : _payload(other._payload), _type(other._type) {
    other._payload.doubleValue = 0.0;
    other._type = Type::NONE;
}

Value::~Value() { clear(); }

Value& Value::operator=(const Value& other) {
    if (this == &other) return *this;
    // Copy first, then take the copy over: the source may live inside this value's own
    // container, and a container of the same type ends up with exactly the source's contents.
    Value copy(other);
    return *this = std::move(copy);
}

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    // Detach the source before clearing, as it may live inside this value's container.
    auto payload = other._payload;
    Type type = other._type;
    other._payload.doubleValue = 0.0;
    other._type = Type::NONE;
    clear();
    // For example, with v = std::move(v.asValueMap()["k"]), the element's payload is already saved
    // in locals when clear deletes the map holding it.
    _payload = payload;
    _type = type;
    return *this;
}

Value& Value::operator=(unsigned char v) {
    // retype frees any heap payload. Scalar types need no allocation, so the type is always set.
    retype(Type::BYTE);
    _payload.byteValue = v;
    return *this;
}

Value& Value::operator=(int v) {
    retype(Type::INTEGER);
    _payload.intValue = v;
    return *this;
}

Value& Value::operator=(unsigned int v) {
    retype(Type::UNSIGNED);
    _payload.unsignedValue = v;
    return *this;
}

Value& Value::operator=(float v) {
    retype(Type::FLOAT);
    _payload.floatValue = v;
    return *this;
}

Value& Value::operator=(double v) {
    retype(Type::DOUBLE);
    _payload.doubleValue = v;
    return *this;
}

Value& Value::operator=(bool v) {
    retype(Type::BOOLEAN);
    _payload.boolValue = v;
    return *this;
}

// Goes through the std::string overload; a null pointer becomes the empty string.
Value& Value::operator=(const char* v) { return *this = std::string(v ? v : ""); }

Value& Value::operator=(const std::string& v) {
    // An existing string is assigned in place, so no new allocation is made.
    if (_type == Type::STRING) {
        *_payload.stringValue = v;
        return *this;
    }
    // The text may be a key of this value's own map: copy it before clearing.
    std::string* fresh = new (std::nothrow) std::string(v);
    clear();
    // If the allocation failed, the old contents are already gone and the value ends as NONE.
    if (fresh) {
        _payload.stringValue = fresh;
        _type = Type::STRING;
    }
    return *this;
}

bool Value::operator==(const Value& other) const {
    // The same object always compares equal, NaN included.
    if (this == &other) return true;
    // Types must match exactly, so Value(1) and Value(1.0) differ.
    if (_type != other._type) return false;
    switch (_type) {
        case Type::NONE:
            return true;
        case Type::BYTE:
            return _payload.byteValue == other._payload.byteValue;
        case Type::BOOLEAN:
            return _payload.boolValue == other._payload.boolValue;
        case Type::INTEGER:
            return _payload.intValue == other._payload.intValue;
        case Type::UNSIGNED:
            return _payload.unsignedValue == other._payload.unsignedValue;
        case Type::FLOAT:
            // The tolerance is absolute. Near 1000 neighbouring floats are about 6e-5 apart, so
            // there only exact equality passes.
            return std::fabs(_payload.floatValue - other._payload.floatValue) <= FLT_EPSILON;
        case Type::DOUBLE:
            return std::fabs(_payload.doubleValue - other._payload.doubleValue) <= DBL_EPSILON;
        case Type::STRING:
            return *_payload.stringValue == *other._payload.stringValue;
        case Type::VECTOR:
            // std::vector compares size, then each element in order with this operator.
            return *_payload.vectorValue == *other._payload.vectorValue;
        case Type::MAP: {
            // The maps are compared by size and then by key lookup, with each pair of values
            // compared recursively; iteration order does not matter.
            const ValueMap& a = *_payload.mapValue;
            const ValueMap& b = *other._payload.mapValue;
            if (a.size() != b.size()) return false;
            for (const auto& entry : a) {
                auto it = b.find(entry.first);
                if (it == b.end() || it->second != entry.second) return false;
            }
            return true;
        }
        case Type::INT_KEY_MAP: {
            const ValueMapIntKey& a = *_payload.intKeyMapValue;
            const ValueMapIntKey& b = *other._payload.intKeyMapValue;
            if (a.size() != b.size()) return false;
            for (const auto& entry : a) {
                auto it = b.find(entry.first);
                if (it == b.end() || it->second != entry.second) return false;
            }
            return true;
        }
    }
    return false;
}

unsigned char Value::asByte() const {
    switch (_type) {
        case Type::BYTE:
            return _payload.byteValue;
        case Type::INTEGER:
            // Keeps the low 8 bits. For example, 300 gives 44 and -1 gives 255.
            return static_cast<unsigned char>(_payload.intValue);
        case Type::UNSIGNED:
            return static_cast<unsigned char>(_payload.unsignedValue);
        case Type::FLOAT:
            return lowByteOfTruncated(_payload.floatValue);
        case Type::DOUBLE:
            return lowByteOfTruncated(_payload.doubleValue);
        case Type::BOOLEAN:
            return _payload.boolValue ? 1 : 0;
        case Type::STRING:
            // The text is parsed as a saturated int and then cut to 8 bits. For example, "256"
            // gives 0, and "abc" gives 0.
            return static_cast<unsigned char>(parseInt(*_payload.stringValue));
        default:
            return 0;
    }
}

int Value::asInt() const {
    switch (_type) {
        case Type::BYTE:
            return _payload.byteValue;
        case Type::INTEGER:
            return _payload.intValue;
        case Type::UNSIGNED:
            return static_cast<int>(_payload.unsignedValue);
        case Type::FLOAT:
            return toIntSaturated(_payload.floatValue);
        case Type::DOUBLE:
            return toIntSaturated(_payload.doubleValue);
        case Type::BOOLEAN:
            return _payload.boolValue ? 1 : 0;
        case Type::STRING:
            return parseInt(*_payload.stringValue);
        default:
            return 0;
    }
}

unsigned int Value::asUnsignedInt() const {
    switch (_type) {
        case Type::BYTE:
            return _payload.byteValue;
        case Type::INTEGER:
            // Conversion modulo 2^32, so -1 gives 4294967295.
            return static_cast<unsigned int>(_payload.intValue);
        case Type::UNSIGNED:
            return _payload.unsignedValue;
        case Type::FLOAT:
            return toUnsignedSaturated(_payload.floatValue);
        case Type::DOUBLE:
            return toUnsignedSaturated(_payload.doubleValue);
        case Type::BOOLEAN:
            return _payload.boolValue ? 1u : 0u;
        case Type::STRING:
            return parseUnsigned(*_payload.stringValue);
        default:
            return 0;
    }
}

float Value::asFloat() const {
    switch (_type) {
        case Type::BYTE:
            return _payload.byteValue;
        case Type::INTEGER:
            return static_cast<float>(_payload.intValue);
        case Type::UNSIGNED:
            // Values above 2^24 round to the nearest float. For example, 16777217 gives
            // 16777216.0f.
            return static_cast<float>(_payload.unsignedValue);
        case Type::FLOAT:
            return _payload.floatValue;
        case Type::DOUBLE:
            return toFloatSaturated(_payload.doubleValue);
        case Type::BOOLEAN:
            return _payload.boolValue ? 1.0f : 0.0f;
        case Type::STRING:
            // utils::atof keeps at most 7 fraction digits, and "1e40" narrows to infinity.
            return toFloatSaturated(utils::atof(_payload.stringValue->c_str()));
        default:
            return 0.0f;
    }
}

double Value::asDouble() const {
    switch (_type) {
        case Type::BYTE:
            return _payload.byteValue;
        case Type::INTEGER:
            return _payload.intValue;
        case Type::UNSIGNED:
            return _payload.unsignedValue;
        case Type::FLOAT:
            return _payload.floatValue;
        case Type::DOUBLE:
            return _payload.doubleValue;
        case Type::BOOLEAN:
            return _payload.boolValue ? 1.0 : 0.0;
        case Type::STRING:
            // For example, "0.123456789" reads as 0.1234567.
            return utils::atof(_payload.stringValue->c_str());
        default:
            return 0.0;
    }
}

bool Value::asBool() const {
    switch (_type) {
        case Type::BYTE:
            return _payload.byteValue != 0;
        case Type::INTEGER:
            return _payload.intValue != 0;
        case Type::UNSIGNED:
            return _payload.unsignedValue != 0;
        case Type::FLOAT:
            return _payload.floatValue != 0.0f;
        case Type::DOUBLE:
            return _payload.doubleValue != 0.0;
        case Type::BOOLEAN:
            return _payload.boolValue;
        case Type::STRING:
            // Only the exact texts "0" and "false" are false. The empty string, "False" and " 0"
            // are all true.
            return *_payload.stringValue != "0" && *_payload.stringValue != "false";
        default:
            return false;
    }
}

std::string Value::asString() const {
    switch (_type) {
        case Type::STRING:
            return *_payload.stringValue;
        case Type::BYTE:
            // The byte becomes one character, not decimal digits. For example, 65 gives "A".
            return std::string(1, static_cast<char>(_payload.byteValue));
        case Type::INTEGER:
            return std::to_string(_payload.intValue);
        case Type::UNSIGNED:
            return std::to_string(_payload.unsignedValue);
        case Type::FLOAT:
            // A fixed 7 decimals, so 1.5f gives "1.5000000". Doubles use 16, so 0.1 gives
            // "0.1000000000000000". NONE and the containers fall to the default and give an empty
            // string.
            return formatFixed(_payload.floatValue, 7);
        case Type::DOUBLE:
            return formatFixed(_payload.doubleValue, 16);
        case Type::BOOLEAN:
            return _payload.boolValue ? "true" : "false";
        default:
            return std::string();
    }
}

ValueVector& Value::asValueVector() {
    // A mismatched value loses its old contents. For example, an INTEGER becomes an empty vector.
    if (_type != Type::VECTOR) retype(Type::VECTOR);
    // One function-local static shared by every Value; it is emptied before each return.
    static ValueVector scratch;  // only when the allocation above failed
    if (_type != Type::VECTOR) {
        scratch.clear();
        return scratch;
    }
    return *_payload.vectorValue;
}

const ValueVector& Value::asValueVector() const {
    // The const form never changes the value.
    return _type == Type::VECTOR ? *_payload.vectorValue : kEmptyValueVector;
}

ValueMap& Value::asValueMap() {
    if (_type != Type::MAP) retype(Type::MAP);
    static ValueMap scratch;  // only when the allocation above failed
    if (_type != Type::MAP) {
        scratch.clear();
        return scratch;
    }
    return *_payload.mapValue;
}

const ValueMap& Value::asValueMap() const { return _type == Type::MAP ? *_payload.mapValue : kEmptyValueMap; }

ValueMapIntKey& Value::asIntKeyMap() {
    if (_type != Type::INT_KEY_MAP) retype(Type::INT_KEY_MAP);
    static ValueMapIntKey scratch;  // only when the allocation above failed
    if (_type != Type::INT_KEY_MAP) {
        scratch.clear();
        return scratch;
    }
    return *_payload.intKeyMapValue;
}

const ValueMapIntKey& Value::asIntKeyMap() const {
    return _type == Type::INT_KEY_MAP ? *_payload.intKeyMapValue : kEmptyValueMapIntKey;
}

void Value::clear() {
    switch (_type) {
        case Type::STRING:
            // The tag decides which pointer is deleted, so it must always name the active member.
            delete _payload.stringValue;
            break;
        case Type::VECTOR:
            delete _payload.vectorValue;
            break;
        case Type::MAP:
            delete _payload.mapValue;
            break;
        case Type::INT_KEY_MAP:
            delete _payload.intKeyMapValue;
            break;
        default:
            break;
    }
    // Resetting to NONE means a later clear or the destructor deletes nothing twice.
    _payload.doubleValue = 0.0;
    _type = Type::NONE;
}

void Value::retype(Type type) {
    // The same type keeps its contents. For example, asValueVector on a VECTOR keeps its elements.
    if (_type == type) return;
    clear();
    switch (type) {
        case Type::STRING:
            _payload.stringValue = new (std::nothrow) std::string();
            // On a failed allocation the value stays NONE from clear, so no null pointer is ever
            // tagged as a heap type.
            if (!_payload.stringValue) return;
            break;
        case Type::VECTOR:
            _payload.vectorValue = new (std::nothrow) ValueVector();
            if (!_payload.vectorValue) return;
            break;
        case Type::MAP:
            _payload.mapValue = new (std::nothrow) ValueMap();
            if (!_payload.mapValue) return;
            break;
        case Type::INT_KEY_MAP:
            _payload.intKeyMapValue = new (std::nothrow) ValueMapIntKey();
            if (!_payload.intKeyMapValue) return;
            break;
        default:
            break;
    }
    _type = type;
}

}  // namespace engine
