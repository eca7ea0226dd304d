#pragma once

// A tagged value: scalars, strings and containers of further values. Carries
// property-list contents and configuration around the engine.

#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

class Value;

using ValueVector = std::vector<Value>;
using ValueMap = std::unordered_map<std::string, Value>;
using ValueMapIntKey = std::unordered_map<int, Value>;

class Value {
public:
    enum class Type : int {
        NONE = 0,
        BYTE = 1,
        INTEGER = 2,
        UNSIGNED = 3,
        FLOAT = 4,
        DOUBLE = 5,
        BOOLEAN = 6,
        STRING = 7,
        VECTOR = 8,
        MAP = 9,
        INT_KEY_MAP = 10,
    };

    // A process-wide value of type NONE.
    static const Value Null;

    Value();
    explicit Value(unsigned char v);
    Value(int v);
    Value(unsigned int v);
    Value(float v);
    Value(double v);
    Value(bool v);
    Value(const char* v);  // a null pointer gives the empty string
    Value(const std::string& v);
    Value(const ValueVector& v);
    Value(const ValueMap& v);
    Value(const ValueMapIntKey& v);
    Value(const Value& other);
    Value(Value&& other) noexcept;
    ~Value();

    // Deep copy; a container assigned over one of the same type replaces its contents.
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;

    Value& operator=(unsigned char v);
    Value& operator=(int v);
    Value& operator=(unsigned int v);
    Value& operator=(float v);
    Value& operator=(double v);
    Value& operator=(bool v);
    Value& operator=(const char* v);
    Value& operator=(const std::string& v);

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

    // Conversions; the value itself is never changed. asInt and asUnsignedInt pin numbers
    // beyond their range to its limits; asByte keeps the low 8 bits of the number truncated
    // toward zero; NaN gives 0 in all three.
    unsigned char asByte() const;
    int asInt() const;
    unsigned int asUnsignedInt() const;
    float asFloat() const;
    double asDouble() const;
    bool asBool() const;
    std::string asString() const;

    // The held container. Callers check getType() first. On a type mismatch the const
    // forms answer an empty container and the non-const forms turn the value into an
    // empty container of the asked type.
    ValueVector& asValueVector();
    const ValueVector& asValueVector() const;
    ValueMap& asValueMap();
    const ValueMap& asValueMap() const;
    ValueMapIntKey& asIntKeyMap();
    const ValueMapIntKey& asIntKeyMap() const;

    Type getType() const { return _type; }
    bool isNull() const { return _type == Type::NONE; }

    // Destroys a heap payload and sets the type to NONE.
    void clear();

private:
    // Clears the value when its type differs and prepares an empty payload of the new type.
    void retype(Type type);

    union {
        unsigned char byteValue;
        int intValue;
        unsigned int unsignedValue;
        float floatValue;
        double doubleValue;
        bool boolValue;
        std::string* stringValue;
        ValueVector* vectorValue;
        ValueMap* mapValue;
        ValueMapIntKey* intKeyMapValue;
    } _payload;
    Type _type;
};

// Process-wide empty containers.
extern const ValueVector kEmptyValueVector;
extern const ValueMap kEmptyValueMap;
extern const ValueMapIntKey kEmptyValueMapIntKey;

}  // namespace engine
