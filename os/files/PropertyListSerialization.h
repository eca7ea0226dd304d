#pragma once

// Property-list serialisation of the platform: XML and binary property lists read
// from bytes into libplist node trees, and node trees written to files atomically.

#include <cstddef>
#include <string>

#include <plist/plist.h>

namespace os {

enum class PropertyListFormat { XML, Binary };

// The deepest nesting of arrays and dictionaries a property list may have, and the most
// nodes reading a binary one may make (its objects can be shared, so a small file can stand
// for a huge tree). No settings file, atlas or configuration comes near either; lists
// beyond them are refused before they are parsed, since building, converting and freeing
// such trees recurses once per level and copies every shared object once per use.
constexpr size_t kMaxPropertyListNesting = 256;
constexpr size_t kMaxPropertyListNodes = 1000000;

// Parses an XML or a binary property list. Null when the bytes are not a readable
// property list; when they are refused for their nesting or size, also says why in
// *refusal (when given). The caller frees the result with plist_free.
plist_t propertyListFromData(const void* bytes, size_t size, std::string* refusal = nullptr);

// Serialises the tree and writes it as the whole file at the path through
// writeFileAtomically. False when the tree cannot be serialised or the write fails.
bool writePropertyListToFile(plist_t list, const std::string& path,
                             PropertyListFormat format = PropertyListFormat::XML);

}  // namespace os
