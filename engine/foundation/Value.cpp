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

const Value Value::Null;
const ValueVector ValueVectorNull;
const ValueMap ValueMapNull;
const ValueMapIntKey ValueMapIntKeyNull;

namespace {

// Truncation toward zero that saturates at the int range; NaN gives 0.
int toIntSaturated(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483648.0) return INT_MAX;
    if (d <= -2147483649.0) return INT_MIN;
    return static_cast<int>(d);
}

// Truncation toward zero that saturates at the unsigned range; NaN gives 0.
unsigned int toUnsignedSaturated(double d) {
    if (!(d > -1.0)) return 0;  // also NaN
    if (d >= 4294967296.0) return UINT_MAX;
    return static_cast<unsigned int>(d);
}

// The low 8 bits of the value truncated toward zero (saturated at the 64-bit range).
unsigned char lowByteOfTruncated(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return 0xFF;
    if (d < -9223372036854775808.0) return 0;
    return static_cast<unsigned char>(static_cast<uint64_t>(static_cast<int64_t>(d)) & 0xFF);
}

float toFloatSaturated(double d) {
    if (d > FLT_MAX) return HUGE_VALF;
    if (d < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(d);
}

// atoi with the out-of-range results pinned to the int limits.
int parseInt(const std::string& s) {
    long v = strtol(s.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// strtoul, base 10, kept to 32 bits: a negative number wraps as it does for a 32-bit
// unsigned long, anything else beyond the range saturates.
unsigned int parseUnsigned(const std::string& s) {
    unsigned long v = strtoul(s.c_str(), nullptr, 10);
    if (v <= UINT_MAX) return static_cast<unsigned int>(v);
    size_t i = s.find_first_not_of(" \t\n\v\f\r");
    bool negative = i != std::string::npos && s[i] == '-';
    if (negative && ULONG_MAX - v < UINT_MAX) return static_cast<unsigned int>(v);
    return UINT_MAX;
}

std::string formatFixed(double d, int digits) {
    char small[64];
    int n = snprintf(small, sizeof small, "%.*f", digits, d);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    snprintf(&out[0], out.size(), "%.*f", digits, d);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

Value::Value() : _type(Type::NONE) { _field.doubleVal = 0.0; }

Value::Value(unsigned char v) : Value() {
    _field.byteVal = v;
    _type = Type::BYTE;
}

Value::Value(int v) : Value() {
    _field.intVal = v;
    _type = Type::INTEGER;
}

Value::Value(unsigned int v) : Value() {
    _field.unsignedVal = v;
    _type = Type::UNSIGNED;
}

Value::Value(float v) : Value() {
    _field.floatVal = v;
    _type = Type::FLOAT;
}

Value::Value(double v) : Value() {
    _field.doubleVal = v;
    _type = Type::DOUBLE;
}

Value::Value(bool v) : Value() {
    _field.boolVal = v;
    _type = Type::BOOLEAN;
}

Value::Value(const char* v) : Value() {
    _field.strVal = new (std::nothrow) std::string(v ? v : "");
    if (_field.strVal) _type = Type::STRING;
}

Value::Value(const std::string& v) : Value() {
    _field.strVal = new (std::nothrow) std::string(v);
    if (_field.strVal) _type = Type::STRING;
}

Value::Value(const ValueVector& v) : Value() {
    _field.vectorVal = new (std::nothrow) ValueVector(v);
    if (_field.vectorVal) _type = Type::VECTOR;
}

Value::Value(const ValueMap& v) : Value() {
    _field.mapVal = new (std::nothrow) ValueMap(v);
    if (_field.mapVal) _type = Type::MAP;
}

Value::Value(const ValueMapIntKey& v) : Value() {
    _field.intKeyMapVal = new (std::nothrow) ValueMapIntKey(v);
    if (_field.intKeyMapVal) _type = Type::INT_KEY_MAP;
}

Value::Value(const Value& other) : Value() {
    switch (other._type) {
        case Type::STRING:
            _field.strVal = new (std::nothrow) std::string(*other._field.strVal);
            if (_field.strVal) _type = Type::STRING;
            break;
        case Type::VECTOR:
            _field.vectorVal = new (std::nothrow) ValueVector(*other._field.vectorVal);
            if (_field.vectorVal) _type = Type::VECTOR;
            break;
        case Type::MAP:
            _field.mapVal = new (std::nothrow) ValueMap(*other._field.mapVal);
            if (_field.mapVal) _type = Type::MAP;
            break;
        case Type::INT_KEY_MAP:
            _field.intKeyMapVal = new (std::nothrow) ValueMapIntKey(*other._field.intKeyMapVal);
            if (_field.intKeyMapVal) _type = Type::INT_KEY_MAP;
            break;
        default:
            _field = other._field;
            _type = other._type;
            break;
    }
}

Value::Value(Value&& other) noexcept : _field(other._field), _type(other._type) {
    other._field.doubleVal = 0.0;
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
    auto field = other._field;
    Type type = other._type;
    other._field.doubleVal = 0.0;
    other._type = Type::NONE;
    clear();
    _field = field;
    _type = type;
    return *this;
}

Value& Value::operator=(unsigned char v) {
    reset(Type::BYTE);
    _field.byteVal = v;
    return *this;
}

Value& Value::operator=(int v) {
    reset(Type::INTEGER);
    _field.intVal = v;
    return *this;
}

Value& Value::operator=(unsigned int v) {
    reset(Type::UNSIGNED);
    _field.unsignedVal = v;
    return *this;
}

Value& Value::operator=(float v) {
    reset(Type::FLOAT);
    _field.floatVal = v;
    return *this;
}

Value& Value::operator=(double v) {
    reset(Type::DOUBLE);
    _field.doubleVal = v;
    return *this;
}

Value& Value::operator=(bool v) {
    reset(Type::BOOLEAN);
    _field.boolVal = v;
    return *this;
}

Value& Value::operator=(const char* v) { return *this = std::string(v ? v : ""); }

Value& Value::operator=(const std::string& v) {
    if (_type == Type::STRING) {
        *_field.strVal = v;
        return *this;
    }
    // The text may be a key of this value's own map: copy it before clearing.
    std::string* fresh = new (std::nothrow) std::string(v);
    clear();
    if (fresh) {
        _field.strVal = fresh;
        _type = Type::STRING;
    }
    return *this;
}

bool Value::operator==(const Value& other) const {
    if (this == &other) return true;
    if (_type != other._type) return false;
    switch (_type) {
        case Type::NONE:
            return true;
        case Type::BYTE:
            return _field.byteVal == other._field.byteVal;
        case Type::BOOLEAN:
            return _field.boolVal == other._field.boolVal;
        case Type::INTEGER:
            return _field.intVal == other._field.intVal;
        case Type::UNSIGNED:
            return _field.unsignedVal == other._field.unsignedVal;
        case Type::FLOAT:
            return std::fabs(_field.floatVal - other._field.floatVal) <= FLT_EPSILON;
        case Type::DOUBLE:
            return std::fabs(_field.doubleVal - other._field.doubleVal) <= DBL_EPSILON;
        case Type::STRING:
            return *_field.strVal == *other._field.strVal;
        case Type::VECTOR:
            return *_field.vectorVal == *other._field.vectorVal;
        case Type::MAP: {
            const ValueMap& a = *_field.mapVal;
            const ValueMap& b = *other._field.mapVal;
            if (a.size() != b.size()) return false;
            for (const auto& entry : a) {
                auto it = b.find(entry.first);
                if (it == b.end() || it->second != entry.second) return false;
            }
            return true;
        }
        case Type::INT_KEY_MAP: {
            const ValueMapIntKey& a = *_field.intKeyMapVal;
            const ValueMapIntKey& b = *other._field.intKeyMapVal;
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
            return _field.byteVal;
        case Type::INTEGER:
            return static_cast<unsigned char>(_field.intVal);
        case Type::UNSIGNED:
            return static_cast<unsigned char>(_field.unsignedVal);
        case Type::FLOAT:
            return lowByteOfTruncated(_field.floatVal);
        case Type::DOUBLE:
            return lowByteOfTruncated(_field.doubleVal);
        case Type::BOOLEAN:
            return _field.boolVal ? 1 : 0;
        case Type::STRING:
            return static_cast<unsigned char>(parseInt(*_field.strVal));
        default:
            return 0;
    }
}

int Value::asInt() const {
    switch (_type) {
        case Type::BYTE:
            return _field.byteVal;
        case Type::INTEGER:
            return _field.intVal;
        case Type::UNSIGNED:
            return static_cast<int>(_field.unsignedVal);
        case Type::FLOAT:
            return toIntSaturated(_field.floatVal);
        case Type::DOUBLE:
            return toIntSaturated(_field.doubleVal);
        case Type::BOOLEAN:
            return _field.boolVal ? 1 : 0;
        case Type::STRING:
            return parseInt(*_field.strVal);
        default:
            return 0;
    }
}

unsigned int Value::asUnsignedInt() const {
    switch (_type) {
        case Type::BYTE:
            return _field.byteVal;
        case Type::INTEGER:
            return static_cast<unsigned int>(_field.intVal);
        case Type::UNSIGNED:
            return _field.unsignedVal;
        case Type::FLOAT:
            return toUnsignedSaturated(_field.floatVal);
        case Type::DOUBLE:
            return toUnsignedSaturated(_field.doubleVal);
        case Type::BOOLEAN:
            return _field.boolVal ? 1u : 0u;
        case Type::STRING:
            return parseUnsigned(*_field.strVal);
        default:
            return 0;
    }
}

float Value::asFloat() const {
    switch (_type) {
        case Type::BYTE:
            return _field.byteVal;
        case Type::INTEGER:
            return static_cast<float>(_field.intVal);
        case Type::UNSIGNED:
            return static_cast<float>(_field.unsignedVal);
        case Type::FLOAT:
            return _field.floatVal;
        case Type::DOUBLE:
            return toFloatSaturated(_field.doubleVal);
        case Type::BOOLEAN:
            return _field.boolVal ? 1.0f : 0.0f;
        case Type::STRING:
            return toFloatSaturated(utils::atof(_field.strVal->c_str()));
        default:
            return 0.0f;
    }
}

double Value::asDouble() const {
    switch (_type) {
        case Type::BYTE:
            return _field.byteVal;
        case Type::INTEGER:
            return _field.intVal;
        case Type::UNSIGNED:
            return _field.unsignedVal;
        case Type::FLOAT:
            return _field.floatVal;
        case Type::DOUBLE:
            return _field.doubleVal;
        case Type::BOOLEAN:
            return _field.boolVal ? 1.0 : 0.0;
        case Type::STRING:
            return utils::atof(_field.strVal->c_str());
        default:
            return 0.0;
    }
}

bool Value::asBool() const {
    switch (_type) {
        case Type::BYTE:
            return _field.byteVal != 0;
        case Type::INTEGER:
            return _field.intVal != 0;
        case Type::UNSIGNED:
            return _field.unsignedVal != 0;
        case Type::FLOAT:
            return _field.floatVal != 0.0f;
        case Type::DOUBLE:
            return _field.doubleVal != 0.0;
        case Type::BOOLEAN:
            return _field.boolVal;
        case Type::STRING:
            return *_field.strVal != "0" && *_field.strVal != "false";
        default:
            return false;
    }
}

std::string Value::asString() const {
    switch (_type) {
        case Type::STRING:
            return *_field.strVal;
        case Type::BYTE:
            return std::string(1, static_cast<char>(_field.byteVal));
        case Type::INTEGER:
            return std::to_string(_field.intVal);
        case Type::UNSIGNED:
            return std::to_string(_field.unsignedVal);
        case Type::FLOAT:
            return formatFixed(_field.floatVal, 7);
        case Type::DOUBLE:
            return formatFixed(_field.doubleVal, 16);
        case Type::BOOLEAN:
            return _field.boolVal ? "true" : "false";
        default:
            return std::string();
    }
}

ValueVector& Value::asValueVector() {
    if (_type != Type::VECTOR) reset(Type::VECTOR);
    static ValueVector scratch;  // only when the allocation above failed
    if (_type != Type::VECTOR) {
        scratch.clear();
        return scratch;
    }
    return *_field.vectorVal;
}

const ValueVector& Value::asValueVector() const {
    return _type == Type::VECTOR ? *_field.vectorVal : ValueVectorNull;
}

ValueMap& Value::asValueMap() {
    if (_type != Type::MAP) reset(Type::MAP);
    static ValueMap scratch;  // only when the allocation above failed
    if (_type != Type::MAP) {
        scratch.clear();
        return scratch;
    }
    return *_field.mapVal;
}

const ValueMap& Value::asValueMap() const { return _type == Type::MAP ? *_field.mapVal : ValueMapNull; }

ValueMapIntKey& Value::asIntKeyMap() {
    if (_type != Type::INT_KEY_MAP) reset(Type::INT_KEY_MAP);
    static ValueMapIntKey scratch;  // only when the allocation above failed
    if (_type != Type::INT_KEY_MAP) {
        scratch.clear();
        return scratch;
    }
    return *_field.intKeyMapVal;
}

const ValueMapIntKey& Value::asIntKeyMap() const {
    return _type == Type::INT_KEY_MAP ? *_field.intKeyMapVal : ValueMapIntKeyNull;
}

void Value::clear() {
    switch (_type) {
        case Type::STRING:
            delete _field.strVal;
            break;
        case Type::VECTOR:
            delete _field.vectorVal;
            break;
        case Type::MAP:
            delete _field.mapVal;
            break;
        case Type::INT_KEY_MAP:
            delete _field.intKeyMapVal;
            break;
        default:
            break;
    }
    _field.doubleVal = 0.0;
    _type = Type::NONE;
}

void Value::reset(Type type) {
    if (_type == type) return;
    clear();
    switch (type) {
        case Type::STRING:
            _field.strVal = new (std::nothrow) std::string();
            if (!_field.strVal) return;
            break;
        case Type::VECTOR:
            _field.vectorVal = new (std::nothrow) ValueVector();
            if (!_field.vectorVal) return;
            break;
        case Type::MAP:
            _field.mapVal = new (std::nothrow) ValueMap();
            if (!_field.mapVal) return;
            break;
        case Type::INT_KEY_MAP:
            _field.intKeyMapVal = new (std::nothrow) ValueMapIntKey();
            if (!_field.intKeyMapVal) return;
            break;
        default:
            break;
    }
    _type = type;
}

}  // namespace engine
