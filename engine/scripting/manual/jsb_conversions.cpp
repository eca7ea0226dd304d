#include "engine/scripting/manual/jsb_conversions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/Log.h"

namespace {

using jsb_detail::toUint32Modular;

// The same modulo 2^64, without ever converting an out-of-range double.
uint64_t toUint64Modular(double d) {
    if (!std::isfinite(d)) return 0;
    double r = std::fmod(std::trunc(d), 18446744073709551616.0);
    if (r >= 0) return static_cast<uint64_t>(r);
    uint64_t magnitude = static_cast<uint64_t>(-r);
    return ~magnitude + 1;
}

// Reads a property that must be present and a Number.
bool readNumber(se::Object* obj, const char* key, se::Value* property, double* out) {
    if (!obj->getProperty(key, property) || !property->isNumber()) return false;
    *out = property->toNumber();
    return true;
}

uint8_t clampChannel(double d) {
    if (std::isnan(d) || d <= 0) return 0;
    if (d >= 255) return 255;
    return static_cast<uint8_t>(d);
}

const engine::Mat4& identityMatrix() {
    static const engine::Mat4 identity = [] {
        engine::Mat4 m;
        for (int i = 0; i < 16; ++i) m.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        return m;
    }();
    return identity;
}

// Reads every element of a script array through `read(element, item*)` into *out. An element
// that cannot be fetched is left out when `skipUnfetched`, else it fails the whole read like
// an element `read` refuses; a sparse array is refused. Unless the read is complete, *out is
// left empty.
template <typename Vec, typename Read>
SequenceRead readArray(se::Object* obj, Vec* out, bool skipUnfetched, Read read) {
    const SequenceRead result =
        readScriptSequence(obj, kAnySequenceLength, [&](uint32_t, const se::Value& element, bool fetched) {
            if (!fetched) return skipUnfetched;
            typename Vec::value_type item;
            if (!read(element, &item)) return false;
            out->push_back(std::move(item));
            return true;
        });
    if (result.end != SequenceRead::End::Complete) out->clear();
    return result;
}

// A new script array holding `write(element, value*)` of every element; undefined on failure.
template <typename Vec, typename Write>
bool writeArray(const Vec& v, se::Value* out, Write write) {
    se::RootedObject arr(se::Object::createArrayObject(v.size()));
    if (!arr) {
        out->setUndefined();
        return false;
    }
    se::Value converted;
    for (uint32_t i = 0; i < v.size(); ++i) {
        if (!write(v[i], &converted) || !arr->setArrayElement(i, converted)) {
            out->setUndefined();
            return false;
        }
    }
    out->setObject(arr.get());
    return true;
}

}  // namespace

std::string SequenceRead::problem() const {
    char text[128];
    switch (end) {
        case End::TooLong:
            snprintf(text, sizeof text, "its length %u is more than the %u it can use", length, maxLength);
            return text;
        case End::Sparse:
            snprintf(text, sizeof text, "element %u of its %u is missing: a sparse sequence is refused", index,
                     length);
            return text;
        default:
            return std::string();
    }
}

// ---------------------------------------------------------------------------------------
// Script value to native: primitives

bool seval_to_int8(const se::Value& v, int8_t* out) {
    uint32_t bits;
    bool ok = jsb_detail::readIntegerBits(v, &bits);
    *out = static_cast<int8_t>(static_cast<uint8_t>(bits));
    return ok;
}

bool seval_to_uint8(const se::Value& v, uint8_t* out) {
    uint32_t bits;
    bool ok = jsb_detail::readIntegerBits(v, &bits);
    *out = static_cast<uint8_t>(bits);
    return ok;
}

bool seval_to_int16(const se::Value& v, int16_t* out) {
    uint32_t bits;
    bool ok = jsb_detail::readIntegerBits(v, &bits);
    *out = static_cast<int16_t>(static_cast<uint16_t>(bits));
    return ok;
}

bool seval_to_uint16(const se::Value& v, uint16_t* out) {
    uint32_t bits;
    bool ok = jsb_detail::readIntegerBits(v, &bits);
    *out = static_cast<uint16_t>(bits);
    return ok;
}

bool seval_to_long(const se::Value& v, int64_t* out) {
    if (!v.isNumber()) {
        *out = 0;
        return false;
    }
    *out = static_cast<int64_t>(toUint64Modular(v.toNumber()));
    return true;
}

bool seval_to_ulong(const se::Value& v, uint64_t* out) {
    if (!v.isNumber()) {
        *out = 0;
        return false;
    }
    *out = toUint64Modular(v.toNumber());
    return true;
}

bool seval_to_boolean(const se::Value& v, bool* out) {
    switch (v.getType()) {
        case se::Value::Type::Number: *out = v.toInt32() != 0; break;
        case se::Value::Type::Boolean: *out = v.toBoolean(); break;
        case se::Value::Type::String: *out = !v.toString().empty(); break;
        case se::Value::Type::Object: *out = true; break;
        default: *out = false; break;
    }
    return true;
}

bool seval_to_std_string(const se::Value& v, std::string* out) {
    // An array's or a function's text is made by script, which may throw: the conversion then fails.
    return v.convertToString(out);
}

// ---------------------------------------------------------------------------------------
// Script value to native: math records

bool seval_to_Vec2(const se::Value& v, engine::Vec2* pt) {
    SCRIPT_REQUIRE(v.isObject(), false, "Convert parameter to Vec2 failed!");
    se::Object* obj = v.toObject();
    se::Value property;
    double x, y;
    if (!readNumber(obj, "x", &property, &x) || !readNumber(obj, "y", &property, &y)) {
        pt->x = pt->y = 0;
        return false;
    }
    pt->x = static_cast<float>(x);
    pt->y = static_cast<float>(y);
    return true;
}

bool seval_to_Vec3(const se::Value& v, engine::Vec3* pt) {
    SCRIPT_REQUIRE(v.isObject(), false, "Convert parameter to Vec3 failed!");
    se::Object* obj = v.toObject();
    se::Value property;
    double x, y, z;
    if (!readNumber(obj, "x", &property, &x) || !readNumber(obj, "y", &property, &y) || !readNumber(obj, "z", &property, &z)) {
        pt->x = pt->y = pt->z = 0;
        return false;
    }
    pt->x = static_cast<float>(x);
    pt->y = static_cast<float>(y);
    pt->z = static_cast<float>(z);
    return true;
}

bool seval_to_Color4B(const se::Value& v, engine::Color4B* color) {
    SCRIPT_REQUIRE(v.isObject(), false, "Convert parameter to Color4B failed!");
    se::Object* obj = v.toObject();
    se::Value property;
    double r, g, b, a;
    if (!readNumber(obj, "r", &property, &r) || !readNumber(obj, "g", &property, &g) || !readNumber(obj, "b", &property, &b) ||
        !readNumber(obj, "a", &property, &a)) {
        *color = engine::Color4B(0, 0, 0, 255);
        return false;
    }
    *color = engine::Color4B(clampChannel(r), clampChannel(g), clampChannel(b), clampChannel(a));
    return true;
}

bool seval_to_Mat4(const se::Value& v, engine::Mat4* mat) {
    SCRIPT_REQUIRE(v.isObject(), false, "Convert parameter to Matrix4 failed!");
    se::Object* obj = v.toObject();
    if (obj->isTypedArray()) {
        // Exactly sixteen floats; anything else would leave the matrix half-written.
        if (obj->getTypedArrayType() != se::Object::TypedArrayType::FLOAT32) {
            *mat = identityMatrix();
            return false;
        }
        float floats[17];
        if (obj->copyTypedArrayContents(floats, sizeof(floats)) != sizeof(float) * 16) {
            *mat = identityMatrix();
            return false;
        }
        memcpy(mat->m, floats, sizeof(mat->m));
        return true;
    }
    se::Value property;
    char key[4] = "m00";
    for (unsigned i = 0; i < 16; ++i) {
        key[1] = static_cast<char>('0' + i / 10);
        key[2] = static_cast<char>('0' + i % 10);
        if (!obj->getProperty(key, &property)) {
            *mat = identityMatrix();
            return false;
        }
        if (!property.isNumber()) {
            engine::log("%u, not supported type in matrix", i);
            *mat = identityMatrix();
            return false;
        }
        mat->m[i] = property.toFloat();
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Script value to native: containers and buffers

namespace {

// Limits of one tagged-value conversion. Real inputs (configurations, define sets, filename
// lookup dictionaries, saved property lists) nest a few levels and hold thousands of values.
// Scripts can still hand over objects that share members: `o = {a: o, b: o}` repeated 60 times
// is a small object graph that a conversion, copying every path, would turn into 2^60 values,
// and an array filled with one long string is copied once per element. So a conversion is
// refused once it nests deeper than kMaxValueNesting, visits more than kMaxValuesConverted
// values, or copies more than kMaxTextBytesConverted bytes of keys and strings: a hundred times
// any real input, reached within a second or two, and a partial result small enough to drop.
constexpr size_t kMaxValueNesting = 64;
constexpr size_t kMaxValuesConverted = 1000000;
constexpr size_t kMaxTextBytesConverted = size_t{256} << 20;

// The tagged-value conversion in progress (engine thread only): the script objects being read,
// outermost first, and what has been copied since the outermost one was entered.
struct ValueConversion {
    struct Level {
        se::Object* object;
        int identity;  // the script object's identity hash: a cheap first test for "the same object"
    };
    std::vector<Level> path;
    size_t values = 0;
    size_t textBytes = 0;
    bool refused = false;  // a limit was reported: every further member fails quietly
};

ValueConversion& currentConversion() {
    static auto* conversion = new ValueConversion();
    return *conversion;
}

// Ends the conversion in progress with its one report: every further member fails quietly.
void refuseConversion(ValueConversion& conversion, const std::string& reason) {
    se::internal::reportError(__FILE__, __LINE__, "seval_to_ccvalue", "Convert parameter to Value failed: %s",
                              reason.c_str());
    conversion.refused = true;
}

// Charges `values` members and `textBytes` bytes of text to the conversion in progress. False,
// with one report per conversion, once a limit is passed. Values converted outside any object
// (a lone number or string) are no container's members and are not charged.
bool chargeConversion(size_t values, size_t textBytes) {
    ValueConversion& conversion = currentConversion();
    if (conversion.path.empty()) return true;
    if (conversion.refused) return false;
    conversion.values += values;
    conversion.textBytes += textBytes;
    if (conversion.values > kMaxValuesConverted) {
        refuseConversion(conversion, "it holds more than " + std::to_string(kMaxValuesConverted) + " values");
    } else if (conversion.textBytes > kMaxTextBytesConverted) {
        refuseConversion(conversion,
                         "its keys and strings hold more than " + std::to_string(kMaxTextBytesConverted) + " bytes");
    }
    return !conversion.refused;
}

// Held while a tagged-value conversion reads one object's members. An object that is already
// being read (the value contains itself) and nesting past kMaxValueNesting are refused with a
// report: the conversion fails instead of recursing until the stack runs out. Entering the
// outermost object starts a new conversion's counts.
class ObjectReadScope {
public:
    explicit ObjectReadScope(se::Object* obj) {
        ValueConversion& conversion = currentConversion();
        std::vector<ValueConversion::Level>& path = conversion.path;
        if (path.empty()) {
            conversion.values = 0;
            conversion.textBytes = 0;
            conversion.refused = false;
        } else if (conversion.refused) {
            return;
        }
        if (path.size() >= kMaxValueNesting) {
            refuseConversion(conversion, "it is nested deeper than " + std::to_string(kMaxValueNesting) + " levels");
            return;
        }
        se::EngineHandleScope scope;
        v8::Local<v8::Object> handle = obj->getHandle();
        const int identity = handle->GetIdentityHash();
        for (const ValueConversion::Level& outer : path) {
            if (outer.identity == identity && outer.object->getHandle() == handle) {
                refuseConversion(conversion, "the value contains itself");
                return;
            }
        }
        path.push_back({obj, identity});
        _entered = true;
    }
    ~ObjectReadScope() {
        if (_entered) currentConversion().path.pop_back();
    }
    ObjectReadScope(const ObjectReadScope&) = delete;
    ObjectReadScope& operator=(const ObjectReadScope&) = delete;

    bool entered() const { return _entered; }

private:
    bool _entered = false;
};

}  // namespace

bool seval_to_ccvalue(const se::Value& v, engine::Value* out) {
    const size_t textBytes = v.isString() ? v.toString().size() : 0;
    if (!chargeConversion(1, textBytes)) {
        *out = engine::Value::Null;
        return false;
    }
    bool ok = true;
    switch (v.getType()) {
        case se::Value::Type::Number: *out = engine::Value(v.toNumber()); break;
        case se::Value::Type::Boolean: *out = engine::Value(v.toBoolean()); break;
        case se::Value::Type::String: *out = engine::Value(v.toString()); break;
        case se::Value::Type::Object:
            // Converted in place: copying each finished container into its parent would cost
            // as much again as the conversion for every level it is nested in.
            out->clear();
            if (v.toObject()->isArray()) ok = seval_to_ccvaluevector(v, &out->asValueVector());
            else ok = seval_to_ccvaluemap(v, &out->asValueMap());
            if (!ok) *out = engine::Value::Null;
            break;
        default: *out = engine::Value::Null; break;
    }
    return ok;
}

bool seval_to_ccvaluemap(const se::Value& v, engine::ValueMap* out) {
    if (v.isNullOrUndefined()) {
        out->clear();
        return true;
    }
    if (!v.isObject()) {
        out->clear();
        return false;
    }
    se::Object* obj = v.toObject();
    ObjectReadScope reading(obj);
    std::vector<std::string> keys;
    if (!reading.entered() || !obj->getAllKeys(&keys)) {
        out->clear();
        return false;
    }
    se::Value property;
    for (const auto& key : keys) {
        engine::Value item;
        if (!chargeConversion(0, key.size()) || !obj->getProperty(key.c_str(), &property) ||
            !seval_to_ccvalue(property, &item)) {
            out->clear();
            return false;
        }
        (*out)[key] = std::move(item);
    }
    return true;
}

bool seval_to_ccvaluevector(const se::Value& v, engine::ValueVector* out) {
    if (!v.isObject() || !v.toObject()->isArray()) {
        out->clear();
        return false;
    }
    ObjectReadScope reading(v.toObject());
    if (!reading.entered()) {
        out->clear();
        return false;
    }
    const SequenceRead read = readArray(v.toObject(), out, true, [](const se::Value& e, engine::Value* item) {
        return seval_to_ccvalue(e, item);
    });
    ValueConversion& conversion = currentConversion();
    if (read.refused() && !conversion.refused) refuseConversion(conversion, read.problem());
    return read.end == SequenceRead::End::Complete;
}

bool seval_to_std_vector_string(const se::Value& v, std::vector<std::string>* out) {
    SCRIPT_REQUIRE(v.isObject() && v.toObject()->isArray(), false, "Convert parameter to vector of String failed!");
    size_t textBytes = 0;
    const SequenceRead read = readArray(v.toObject(), out, false, [&textBytes](const se::Value& e, std::string* item) {
        if (!e.isString()) return false;
        textBytes += e.toString().size();
        SCRIPT_REQUIRE(textBytes <= kMaxTextBytesConverted, false,
                        "Convert parameter to vector of String failed: its strings hold more than %zu bytes",
                        kMaxTextBytesConverted);
        *item = e.toString();
        return true;
    });
    SCRIPT_REQUIRE_USABLE_SEQUENCE(read, false, "Convert parameter to vector of String failed!");
    return read.end == SequenceRead::End::Complete;
}

bool seval_to_std_vector_float(const se::Value& v, std::vector<float>* out) {
    SCRIPT_REQUIRE(v.isObject() && v.toObject()->isArray(), false, "Convert parameter to vector of float failed!");
    const SequenceRead read = readArray(v.toObject(), out, false, [](const se::Value& e, float* item) {
        if (!e.isNumber()) return false;
        *item = e.toFloat();
        return true;
    });
    SCRIPT_REQUIRE_USABLE_SEQUENCE(read, false, "Convert parameter to vector of float failed!");
    return read.end == SequenceRead::End::Complete;
}

bool seval_to_Data(const se::Value& v, engine::Data* out) {
    SCRIPT_REQUIRE(v.isObject() && v.toObject()->isTypedArray(), false, "Convert parameter to Data failed!");
    uint8_t* ptr = nullptr;
    size_t length = 0;
    if (!v.toObject()->getTypedArrayData(&ptr, &length) || (!ptr && length > 0)) {
        out->clear();
        return false;
    }
    out->copy(ptr, static_cast<int64_t>(length));
    return true;
}

// ---------------------------------------------------------------------------------------
// Native to script

bool int32_to_seval(int32_t v, se::Value* out) {
    out->setInt32(v);
    return true;
}
bool uint32_to_seval(uint32_t v, se::Value* out) {
    out->setUint32(v);
    return true;
}
bool int16_to_seval(int16_t v, se::Value* out) {
    out->setInt16(v);
    return true;
}
bool uint16_to_seval(uint16_t v, se::Value* out) {
    out->setUint16(v);
    return true;
}
bool int8_to_seval(int8_t v, se::Value* out) {
    out->setInt8(v);
    return true;
}
bool uint8_to_seval(uint8_t v, se::Value* out) {
    out->setUint8(v);
    return true;
}
bool long_to_seval(int64_t v, se::Value* out) {
    out->setLong(v);
    return true;
}
bool ulong_to_seval(uint64_t v, se::Value* out) {
    out->setUlong(v);
    return true;
}
bool int64_to_seval(int64_t v, se::Value* out) {
    out->setLong(v);
    return true;
}
bool float_to_seval(float v, se::Value* out) {
    out->setFloat(v);
    return true;
}
bool double_to_seval(double v, se::Value* out) {
    out->setNumber(v);
    return true;
}
bool boolean_to_seval(bool v, se::Value* out) {
    out->setBoolean(v);
    return true;
}
bool std_string_to_seval(const std::string& v, se::Value* out) {
    out->setString(v);
    return true;
}

namespace {
// A new plain object with the given number properties, in order.
bool numbersToObject(std::initializer_list<std::pair<const char*, double>> props, se::Value* out) {
    se::RootedObject obj(se::Object::createPlainObject());
    if (!obj) {
        out->setUndefined();
        return false;
    }
    for (const auto& p : props) obj->setProperty(p.first, se::Value(p.second));
    out->setObject(obj.get());
    return true;
}
}  // namespace

bool Vec2_to_seval(const engine::Vec2& v, se::Value* out) { return numbersToObject({{"x", v.x}, {"y", v.y}}, out); }
bool Vec3_to_seval(const engine::Vec3& v, se::Value* out) {
    return numbersToObject({{"x", v.x}, {"y", v.y}, {"z", v.z}}, out);
}
bool Vec4_to_seval(const engine::Vec4& v, se::Value* out) {
    return numbersToObject({{"x", v.x}, {"y", v.y}, {"z", v.z}, {"w", v.w}}, out);
}
bool Size_to_seval(const engine::Size& v, se::Value* out) {
    return numbersToObject({{"width", v.width}, {"height", v.height}}, out);
}
bool Rect_to_seval(const engine::Rect& v, se::Value* out) {
    return numbersToObject({{"x", v.origin.x}, {"y", v.origin.y}, {"width", v.size.width}, {"height", v.size.height}},
                           out);
}
bool Color3F_to_seval(const engine::Color3F& v, se::Value* out) {
    return numbersToObject({{"r", v.r}, {"g", v.g}, {"b", v.b}}, out);
}

bool Mat4_to_seval(const engine::Mat4& v, se::Value* out) {
    se::RootedObject arr(se::Object::createArrayObject(16));
    if (!arr) {
        out->setUndefined();
        return false;
    }
    for (uint32_t i = 0; i < 16; ++i) arr->setArrayElement(i, se::Value(v.m[i]));
    out->setObject(arr.get());
    return true;
}

bool std_vector_string_to_seval(const std::vector<std::string>& v, se::Value* out) {
    return writeArray(v, out, [](const std::string& e, se::Value* converted) {
        *converted = se::Value(e);
        return true;
    });
}

bool ccvalue_to_seval(const engine::Value& v, se::Value* out) {
    switch (v.getType()) {
        case engine::Value::Type::NONE: out->setNull(); return true;
        case engine::Value::Type::INTEGER: out->setInt32(v.asInt()); return true;
        case engine::Value::Type::UNSIGNED: out->setUint32(v.asUnsignedInt()); return true;
        case engine::Value::Type::FLOAT:
        case engine::Value::Type::DOUBLE: out->setNumber(v.asDouble()); return true;
        case engine::Value::Type::BOOLEAN: out->setBoolean(v.asBool()); return true;
        case engine::Value::Type::STRING: out->setString(v.asString()); return true;
        case engine::Value::Type::VECTOR: return ccvaluevector_to_seval(v.asValueVector(), out);
        case engine::Value::Type::MAP: return ccvaluemap_to_seval(v.asValueMap(), out);
        case engine::Value::Type::INT_KEY_MAP: return ccvaluemapintkey_to_seval(v.asIntKeyMap(), out);
        default: break;
    }
    fprintf(stderr, "Could not the way to convert engine::Value::Type (%d) type!", static_cast<int>(v.getType()));
    fflush(stderr);
    return false;
}

bool ccvaluevector_to_seval(const engine::ValueVector& v, se::Value* out) {
    return writeArray(v, out, [](const engine::Value& e, se::Value* converted) { return ccvalue_to_seval(e, converted); });
}

bool ccvaluemap_to_seval(const engine::ValueMap& v, se::Value* out) {
    se::RootedObject obj(se::Object::createPlainObject());
    if (!obj) {
        out->setUndefined();
        return false;
    }
    se::Value property;
    for (const auto& e : v) {
        if (e.first.empty()) continue;
        if (!ccvalue_to_seval(e.second, &property) || !obj->setProperty(e.first.c_str(), property)) {
            out->setUndefined();
            return false;
        }
    }
    out->setObject(obj.get());
    return true;
}

bool ccvaluemapintkey_to_seval(const engine::ValueMapIntKey& v, se::Value* out) {
    se::RootedObject obj(se::Object::createPlainObject());
    if (!obj) {
        out->setUndefined();
        return false;
    }
    se::Value property;
    char key[16];
    for (const auto& e : v) {
        snprintf(key, sizeof(key), "%d", e.first);
        if (!ccvalue_to_seval(e.second, &property) || !obj->setProperty(key, property)) {
            out->setUndefined();
            return false;
        }
    }
    out->setObject(obj.get());
    return true;
}

bool Data_to_seval(const engine::Data& v, se::Value* out) {
    if (v.isNull()) {
        out->setNull();
        return true;
    }
    se::Object* arr =
        se::Object::createTypedArray(se::Object::TypedArrayType::UINT8, v.getBytes(), static_cast<size_t>(v.getSize()));
    if (!arr) {
        out->setUndefined();
        return false;
    }
    out->setObject(arr, true);
    arr->decRef();
    return true;
}
