#pragma once

// The objects of the platform's object runtime, as far as class methods take and answer them: nil,
// a number that remembers the type encoding it was made with, a string, a dictionary (its entries
// in the order they were added), an array, or any other object known only by its description.
// Plain values, copied freely. Any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace engine {
namespace os {

class PlatformObject {
public:
    enum class Kind { Nil, Number, String, Dictionary, Array, Other };
    using Entries = std::vector<std::pair<std::string, PlatformObject>>;
    using Elements = std::vector<PlatformObject>;

    PlatformObject() = default;  // nil

    // A number of the given one-character type encoding ("d", "q", "c", "B", ...).
    static PlatformObject number(double value, std::string encoding = "d");
    static PlatformObject integer(int64_t value, std::string encoding = "q");
    static PlatformObject boolean(bool value);
    static PlatformObject string(std::string text);
    static PlatformObject dictionary(Entries entries);
    static PlatformObject array(Elements elements);
    // An object of another class, known by its description.
    static PlatformObject other(std::string description);

    Kind kind() const { return _kind; }
    bool isNil() const { return _kind == Kind::Nil; }
    bool isNumber() const { return _kind == Kind::Number; }
    bool isString() const { return _kind == Kind::String; }
    bool isDictionary() const { return _kind == Kind::Dictionary; }
    bool isArray() const { return _kind == Kind::Array; }

    // Numbers: the encoding they were made with, and their value read as each type.
    const std::string& encoding() const { return _text; }
    double doubleValue() const;
    bool boolValue() const;
    // Numbers, and strings read as the platform's `intValue` does (leading blanks, a sign and
    // digits; 0 when none, saturated to 32 bits); 0 for anything else.
    int32_t intValue() const;
    int64_t longLongValue() const;

    // Strings: the text. Empty for anything else.
    const std::string& text() const;
    // The text a "%@" format gives: a string's text, a number's digits, "(null)" for nil, a
    // dictionary or array in the platform's layout, another object's description.
    std::string description() const;

    // Dictionaries: the entries in order; the value of a key, or null.
    const Entries& entries() const { return _entries; }
    const PlatformObject* objectForKey(const std::string& key) const;
    void setObject(const std::string& key, PlatformObject value);  // replaces in place or appends
    // Arrays.
    const Elements& elements() const { return _elements; }

    // JSON text to objects: objects become dictionaries (member order kept), arrays arrays, strings
    // strings, numbers numbers ("q" for integers, "d" otherwise), true and false booleans, null nil.
    // False when the text is not JSON, and, with a log line, when its arrays and objects nest
    // deeper than kMaxJsonNesting levels; *out is left as it was then.
    static bool fromJSON(const std::string& json, PlatformObject* out);
    // Service replies and parameters nest a few levels; objects are copied, compared, described
    // and freed one call per level, so deeper text would let a reply exhaust the stack.
    static constexpr size_t kMaxJsonNesting = 256;

    bool operator==(const PlatformObject& other) const;
    bool operator!=(const PlatformObject& other) const { return !(*this == other); }

private:
    std::string describe(int indent) const;

    Kind _kind = Kind::Nil;
    double _number = 0.0;
    int64_t _integer = 0;
    bool _isInteger = false;
    std::string _text;  // string text, number encoding or other description
    Entries _entries;
    Elements _elements;
};

}  // namespace os
}  // namespace engine
