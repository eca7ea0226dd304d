/*
 * Holds one platform runtime value as a tagged record: _kind selects which fields count, and _text
 * serves as a string's text, a number's encoding or another object's description. The factories
 * set the kind and fields; the accessors convert a value to the type asked for, or answer zero or
 * empty when the kind does not fit. description() renders nested dictionaries and arrays through a
 * recursive describe(). fromJSON parses with rapidjson and then builds the tree through the
 * recursive fromJsonValue, which bounds the depth.
 */
#include "os/services/PlatformObject.h"

#include <rapidjson/document.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/foundation/Log.h"

namespace engine {
namespace os {

PlatformObject PlatformObject::number(double value, std::string encoding) {
    PlatformObject o;
    o._kind = Kind::Number;
    o._number = value;
    // Truncates toward zero (3.9 gives 3, -3.9 gives -3). The bound keeps the cast inside int64's
    // range, and NaN or infinity gives 0. _isInteger stays false, so description() prints the real
    // value.
    o._integer = std::isfinite(value) && std::fabs(value) < 9.2e18 ? static_cast<int64_t>(value) : 0;
    o._text = std::move(encoding);
    return o;
}

PlatformObject PlatformObject::integer(int64_t value, std::string encoding) {
    PlatformObject o;
    o._kind = Kind::Number;
    o._number = static_cast<double>(value);
    o._integer = value;
    o._isInteger = true;
    o._text = std::move(encoding);
    return o;
}

// A boolean is the integer 1 or 0 with encoding "B", so it describes as "1" or "0".
PlatformObject PlatformObject::boolean(bool value) { return integer(value ? 1 : 0, "B"); }

PlatformObject PlatformObject::string(std::string text) {
    PlatformObject o;
    o._kind = Kind::String;
    o._text = std::move(text);
    return o;
}

PlatformObject PlatformObject::dictionary(Entries entries) {
    PlatformObject o;
    o._kind = Kind::Dictionary;
    o._entries = std::move(entries);
    return o;
}

PlatformObject PlatformObject::array(Elements elements) {
    PlatformObject o;
    o._kind = Kind::Array;
    o._elements = std::move(elements);
    return o;
}

PlatformObject PlatformObject::other(std::string description) {
    PlatformObject o;
    o._kind = Kind::Other;
    o._text = std::move(description);
    return o;
}

double PlatformObject::doubleValue() const {
    if (_kind == Kind::Number) return _number;
    // Reads a leading number: "2.5x" gives 2.5, and text with no number gives 0.
    if (_kind == Kind::String) return std::strtod(_text.c_str(), nullptr);
    return 0.0;
}

// Non-numbers go through intValue, so the string "0.9" reads as 0 and is false, while "2" is true.
bool PlatformObject::boolValue() const { return _kind == Kind::Number ? _number != 0.0 : intValue() != 0; }

int64_t PlatformObject::longLongValue() const {
    if (_kind == Kind::Number) return _integer;
    if (_kind != Kind::String) return 0;
    return std::strtoll(_text.c_str(), nullptr, 10);  // leading blanks, a sign, digits; saturated
}

int32_t PlatformObject::intValue() const {
    int64_t value = longLongValue();
    // Example: the string "5000000000" gives INT32_MAX.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

const std::string& PlatformObject::text() const {
    // A static empty string, so the reference stays valid for objects of any other kind.
    static const std::string kEmpty;
    return _kind == Kind::String ? _text : kEmpty;
}

// Linear search; with duplicate keys, the first entry wins.
const PlatformObject* PlatformObject::objectForKey(const std::string& key) const {
    for (const auto& entry : _entries) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

// An existing key keeps its position in the order.
void PlatformObject::setObject(const std::string& key, PlatformObject value) {
    for (auto& entry : _entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    _entries.emplace_back(key, std::move(value));
}

std::string PlatformObject::description() const { return describe(0); }

// Four spaces per level. A top-level dictionary holding a = 1 renders as "{", then "    a = 1;",
// then "}" on three lines.
std::string PlatformObject::describe(int indent) const {
    const std::string pad(static_cast<size_t>(indent) * 4, ' ');
    const std::string inner(static_cast<size_t>(indent + 1) * 4, ' ');
    switch (_kind) {
        case Kind::Nil: return "(null)";
        case Kind::String:
        case Kind::Other: return _text;
        case Kind::Number: {
            char buffer[64];
            if (_isInteger) {
                std::snprintf(buffer, sizeof(buffer), "%" PRId64, _integer);
            } else {
                std::snprintf(buffer, sizeof(buffer), "%.17g", _number);
                // The shortest text that reads back as the same double.
                for (int digits = 1; digits <= 17; ++digits) {
                    char shorter[64];
                    std::snprintf(shorter, sizeof(shorter), "%.*g", digits, _number);
                    if (std::strtod(shorter, nullptr) == _number) {
                        std::snprintf(buffer, sizeof(buffer), "%s", shorter);
                        break;
                    }
                }
            }
            return buffer;
        }
        case Kind::Dictionary: {
            std::string out = "{\n";
            for (const auto& entry : _entries) {
                out += inner + entry.first + " = " + entry.second.describe(indent + 1) + ";\n";
            }
            return out + pad + "}";
        }
        case Kind::Array: {
            std::string out = "(\n";
            for (size_t i = 0; i < _elements.size(); ++i) {
                // Commas go between elements, with none after the last one.
                out += inner + _elements[i].describe(indent + 1) + (i + 1 < _elements.size() ? ",\n" : "\n");
            }
            return out + pad + ")";
        }
    }
    return std::string();
}

namespace {

// `value` as an object into *out, `depth` arrays and objects down from the top; false when its
// arrays and objects nest deeper than PlatformObject::kMaxJsonNesting.
bool fromJsonValue(const rapidjson::Value& value, size_t depth, PlatformObject* out) {
    // Checked before descending, so containers at depths 0 through 255 are accepted, and a 257th
    // nested array, at depth 256, makes the whole conversion fail. Scalars are accepted at any
    // depth.
    if ((value.IsObject() || value.IsArray()) && depth >= PlatformObject::kMaxJsonNesting) return false;
    if (value.IsObject()) {
        PlatformObject::Entries entries;
        entries.reserve(value.MemberCount());
        for (const auto& member : value.GetObject()) {
            // The entry is appended first and filled in place. Duplicate member names stay as
            // separate entries.
            entries.emplace_back(std::string(member.name.GetString(), member.name.GetStringLength()), PlatformObject());
            if (!fromJsonValue(member.value, depth + 1, &entries.back().second)) return false;
        }
        *out = PlatformObject::dictionary(std::move(entries));
    } else if (value.IsArray()) {
        PlatformObject::Elements elements(value.Size());
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
            if (!fromJsonValue(value[i], depth + 1, &elements[i])) return false;
        }
        *out = PlatformObject::array(std::move(elements));
    } else if (value.IsString()) {
        *out = PlatformObject::string(std::string(value.GetString(), value.GetStringLength()));
    } else if (value.IsBool()) {
        *out = PlatformObject::boolean(value.GetBool());
    } else if (value.IsInt64()) {
        *out = PlatformObject::integer(value.GetInt64(), "q");
    } else if (value.IsUint64()) {
        *out = PlatformObject::integer(static_cast<int64_t>(value.GetUint64()), "Q");
    } else if (value.IsNumber()) {
        *out = PlatformObject::number(value.GetDouble(), "d");
    } else {
        *out = PlatformObject();
    }
    return true;
}

}  // namespace

bool PlatformObject::fromJSON(const std::string& json, PlatformObject* out) {
    // Parsed without recursing once per level of nesting; the conversion below, which does
    // recurse, stops at kMaxJsonNesting levels.
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
    if (document.HasParseError()) return false;
    PlatformObject converted;
    // Parse errors return without a log line; only excess nesting is logged.
    if (!fromJsonValue(document, 0, &converted)) {
        engine::log("PlatformObject: JSON nested deeper than %zu levels refused", kMaxJsonNesting);
        return false;
    }
    *out = std::move(converted);
    return true;
}

bool PlatformObject::operator==(const PlatformObject& other) const {
    if (_kind != other._kind) return false;
    switch (_kind) {
        case Kind::Nil: return true;
        // The encoding takes part: integer(1, "q") and boolean(true) differ, and a NaN number
        // never equals anything.
        case Kind::Number: return _number == other._number && _integer == other._integer && _text == other._text;
        case Kind::String:
        case Kind::Other: return _text == other._text;
        // Compares entries in order, so the same entries added in another order compare unequal.
        case Kind::Dictionary: return _entries == other._entries;
        case Kind::Array: return _elements == other._elements;
    }
    return false;
}

}  // namespace os
}  // namespace engine
