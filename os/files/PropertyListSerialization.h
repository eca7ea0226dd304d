#pragma once

// Property-list serialisation of the platform: XML and binary property lists read
// from bytes into libplist node trees, and node trees written to files atomically.

#include <cstddef>
#include <string>

#include <plist/plist.h>

namespace os {

enum class PropertyListFormat { XML, Binary };

// Parses an XML or a binary property list. Null when the bytes are not a readable
// property list. The caller frees the result with plist_free.
plist_t propertyListFromData(const void* bytes, size_t size);

// Serialises the tree and writes it as the whole file at the path through
// writeFileAtomically. False when the tree cannot be serialised or the write fails.
bool writePropertyListToFile(plist_t list, const std::string& path,
                             PropertyListFormat format = PropertyListFormat::XML);

}  // namespace os
