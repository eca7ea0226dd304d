#pragma once

// se::Value: the engine-neutral tagged value that carries script arguments, results,
// properties and array elements between native code and the script engine.

#include <cstdint>
#include <string>
#include <vector>

namespace se {

class Object;
class RootedObject;

class Value final {
public:
    enum class Type : uint8_t { Undefined = 0, Null = 1, Number = 2, Boolean = 3, String = 4, Object = 5 };

    static const Value Null;
    static const Value Undefined;

    Value();
    explicit Value(bool v);
    explicit Value(uint8_t v);
    explicit Value(int32_t v);
    explicit Value(uint32_t v);
    explicit Value(uint16_t v);
    explicit Value(unsigned long v);
    explicit Value(float v);
    explicit Value(double v);
    explicit Value(const char* v);
    explicit Value(const std::string& v);
    Value(Object* o, bool autoRoot = false);
    Value(const RootedObject& o, bool autoRoot = false);
    Value(const Value& v);
    Value(Value&& v) noexcept;
    ~Value() {
        if (_type == Type::String || _type == Type::Object) reset(Type::Undefined);
    }

    Value& operator=(const Value& v);
    Value& operator=(Value&& v) noexcept;

    void setUndefined();
    void setNull();
    void setBoolean(bool v);
    void setInt8(int8_t v);
    void setUint8(uint8_t v);
    void setInt16(int16_t v);
    void setUint16(uint16_t v);
    void setInt32(int32_t v);
    void setUint32(uint32_t v);
    void setLong(int64_t v);
    void setUlong(uint64_t v);
    void setFloat(float v);
    void setNumber(double v) {
        if (_type != Type::Number) reset(Type::Number);
        _payload._number = v;
    }
    void setString(const char* v);
    void setString(const std::string& v);
    void setString(std::string&& v);
    void setObject(Object* o, bool autoRoot = false);
    void setObject(const RootedObject& o, bool autoRoot = false);

    // Readers: no type check, callers test the tag first.
    double toNumber() const { return _type == Type::Boolean ? (_payload._boolean ? 1.0 : 0.0) : _payload._number; }
    float toFloat() const { return static_cast<float>(toNumber()); }
    int32_t toInt32() const;
    int16_t toInt16() const;
    int8_t toInt8() const;
    uint16_t toUint16() const;
    uint8_t toUint8() const;
    uint32_t toUint32() const;
    int64_t toLong() const;
    uint64_t toUlong() const;
    bool toBoolean() const { return _payload._boolean; }
    const std::string& toString() const { return *_payload._string; }
    Object* toObject() const { return _payload._object; }

    // Text of any value; numbers follow the script language's own Number-to-String.
    std::string convertToString() const;
    // The same, false (out empty) when script run by an object's conversion threw: see
    // Object::toString(std::string*).
    bool convertToString(std::string* out) const;

    Type getType() const { return _type; }
    bool isUndefined() const { return _type == Type::Undefined; }
    bool isNull() const { return _type == Type::Null; }
    bool isNullOrUndefined() const { return _type == Type::Null || _type == Type::Undefined; }
    bool isNumber() const { return _type == Type::Number; }
    bool isBoolean() const { return _type == Type::Boolean; }
    bool isString() const { return _type == Type::String; }
    bool isObject() const { return _type == Type::Object; }
    bool isAutoRooted() const { return _autoRoot; }

    // Releases the old content when the type changes; a new String owns an empty string.
    void reset(Type type) {
        if (_type == type) return;
        if (_type != Type::String && _type != Type::Object && type != Type::String) {
            _payload._number = 0;
            _type = type;
            _autoRoot = false;
            return;
        }
        resetSlow(type);
    }

private:
    void resetSlow(Type type);

    union {
        double _number;
        bool _boolean;
        std::string* _string;
        Object* _object;
    } _payload;
    Type _type;
    bool _autoRoot;
};

using ValueArray = std::vector<Value>;
extern const ValueArray EmptyValueArray;

// The script language's Number-to-String for a double ("0.1", "1e+21", "NaN", "-Infinity").
std::string numberToString(double v);

}  // namespace se
