#include "os/files/PropertyListSerialization.h"

#include <cstdint>
#include <cstdlib>

#include "os/files/PlatformFiles.h"

namespace os {

plist_t propertyListFromData(const void* bytes, size_t size) {
    if (!bytes || size == 0 || size > UINT32_MAX) return nullptr;
    plist_t list = nullptr;
    plist_from_memory(static_cast<const char*>(bytes), static_cast<uint32_t>(size), &list);
    return list;
}

bool writePropertyListToFile(plist_t list, const std::string& path, PropertyListFormat format) {
    if (!list) return false;
    char* out = nullptr;
    uint32_t length = 0;
    if (format == PropertyListFormat::Binary) {
        plist_to_bin(list, &out, &length);
    } else {
        plist_to_xml(list, &out, &length);
    }
    if (!out || length == 0) {
        std::free(out);
        return false;
    }
    bool ok = writeFileAtomically(path, out, length);
    if (format == PropertyListFormat::Binary) {
        plist_to_bin_free(out);
    } else {
        plist_to_xml_free(out);
    }
    return ok;
}

}  // namespace os
