/*
 * Keeps the defaults as one dictionary PlatformObject, which load reads lazily from a property
 * list and save writes whole as XML after each change. toPlist and fromPlist convert between
 * PlatformObject and libplist nodes. setObject rebuilds the entry list with the key removed and,
 * unless the value is nil, appended at the end, then saves.
 */
#include "os/defaults/UserDefaults.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/foundation/Log.h"
#include "os/files/PlatformFiles.h"
#include "os/files/PropertyListSerialization.h"

namespace engine {
namespace os {

namespace {

// Numbers pick their plist type by encoding: "B" becomes a boolean, "f" or "d" a real, and any
// other encoding an unsigned integer made from the signed value.
plist_t toPlist(const PlatformObject& value) {
    switch (value.kind()) {
        case PlatformObject::Kind::String: return plist_new_string(value.text().c_str());
        case PlatformObject::Kind::Number:
            if (value.encoding() == "B") return plist_new_bool(value.boolValue() ? 1 : 0);
            if (value.encoding() == "f" || value.encoding() == "d") return plist_new_real(value.doubleValue());
            return plist_new_uint(static_cast<uint64_t>(value.longLongValue()));
        case PlatformObject::Kind::Dictionary: {
            plist_t dict = plist_new_dict();
            for (const auto& entry : value.entries()) {
                // Nil members yield null and are left out, so a dictionary entry or array element
                // holding nil disappears when written.
                if (plist_t item = toPlist(entry.second)) plist_dict_set_item(dict, entry.first.c_str(), item);
            }
            return dict;
        }
        case PlatformObject::Kind::Array: {
            plist_t array = plist_new_array();
            for (const auto& element : value.elements()) {
                if (plist_t item = toPlist(element)) plist_array_append_item(array, item);
            }
            return array;
        }
        // Other kinds are stored as their description text, so they read back as strings.
        case PlatformObject::Kind::Other: return plist_new_string(value.description().c_str());
        case PlatformObject::Kind::Nil: return nullptr;
    }
    return nullptr;
}

PlatformObject fromPlist(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            PlatformObject value = PlatformObject::string(text ? text : "");
            // libplist hands out its own copy of the string, which is freed here once the object
            // holds the text.
            std::free(text);
            return value;
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PlatformObject::boolean(b != 0);
        }
        case PLIST_UINT: {
            uint64_t n = 0;
            plist_get_uint_val(node, &n);
            // Integers read back as signed 64-bit with encoding "q", reals with "d" and booleans
            // as booleans, so each keeps its kind across a save and load.
            return PlatformObject::integer(static_cast<int64_t>(n), "q");
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return PlatformObject::number(d, "d");
        }
        case PLIST_DICT: {
            PlatformObject::Entries entries;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &key, &item);
                // A null key marks the end of the dictionary's items.
                if (!key) break;
                entries.emplace_back(key, fromPlist(item));
                std::free(key);
            }
            std::free(iter);
            return PlatformObject::dictionary(std::move(entries));
        }
        case PLIST_ARRAY: {
            PlatformObject::Elements elements;
            for (uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i) {
                elements.push_back(fromPlist(plist_array_get_item(node, i)));
            }
            return PlatformObject::array(std::move(elements));
        }
        // Any other node type, such as dates or data, reads as nil.
        default: return PlatformObject();
    }
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = new UserDefaults();  // lives until the process ends
    return *defaults;
}

void UserDefaults::setPath(const std::string& path) {
    _path = path;
    // Clearing the flag makes the next read or write load the new file instead of keeping the old
    // values.
    _loaded = false;
    _values = PlatformObject::dictionary({});
}

std::string UserDefaults::path() const { return _path.empty() ? ::os::documentsDirectory() + "UserDefaults.plist" : _path; }

void UserDefaults::load() {
    if (_loaded) return;
    // Marked as loaded before reading, so a missing or unreadable file leaves an empty dictionary
    // and is not read again.
    _loaded = true;
    _values = PlatformObject::dictionary({});
    std::ifstream file(path(), std::ios::binary);
    if (!file) return;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string refusal;
    plist_t root = ::os::propertyListFromData(bytes.data(), bytes.size(), &refusal);
    // A refusal is logged, but a root that was still returned is used when it is a dictionary.
    if (!refusal.empty()) engine::log("UserDefaults: %s not read: %s", path().c_str(), refusal.c_str());
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        engine::log("UserDefaults: %s is not a property list of defaults; starting empty", path().c_str());
    } else {
        _values = fromPlist(root);
    }
    // The converted object holds its own values, so the plist tree is freed in every case.
    if (root) plist_free(root);
}

bool UserDefaults::save() {
    plist_t root = toPlist(_values);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    // A null XML buffer counts as a failure; otherwise the file is replaced atomically with mode
    // 0600.
    bool ok = xml && ::os::writeFileAtomically(path(), xml, length, 0600);
    if (xml) plist_to_xml_free(xml);
    if (!ok) engine::log("UserDefaults: cannot write %s", path().c_str());
    return ok;
}

PlatformObject UserDefaults::objectForKey(const std::string& key) {
    load();
    const PlatformObject* value = _values.objectForKey(key);
    // Returned by value, so a caller cannot change the stored dictionary except through setObject.
    return value ? *value : PlatformObject();
}

bool UserDefaults::setObject(const std::string& key, const PlatformObject& value) {
    load();
    PlatformObject::Entries entries;
    for (const auto& entry : _values.entries()) {
        // Removing and then appending moves a key that is set again to the end of the order, and
        // leaves at most one entry per key.
        if (entry.first != key) entries.push_back(entry);
    }
    if (!value.isNil()) entries.emplace_back(key, value);
    _values = PlatformObject::dictionary(std::move(entries));
    // On failure the new dictionary is already in place, so memory and file differ until a later
    // save succeeds.
    return save();
}

}  // namespace os
}  // namespace engine
