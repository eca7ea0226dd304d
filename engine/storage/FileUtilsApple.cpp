/*
 * Gives FileUtils its Apple back end: it creates the singleton, resolves relative paths inside the
 * main bundle's resource directory, and converts property lists to and from Value trees.
 * bundleResourcePath resolves every bundle path, so isFileExistInternal,
 * getFullPathForDirectoryAndFilename and getFullPathForDirectory all resolve a relative name the
 * same way. It first collapses ".." steps, then joins the result under the resource root through
 * joinPathUnderRoot, which refuses anything that would leave that root. Reading follows
 * getDataFromFile, then os::propertyListFromData, then mapFromDict or vectorFromArray. Writing
 * checks nesting, compacts, builds nodes, writes the file and then drops cached misses, so later
 * lookups can find the new file.
 */
#include "engine/storage/FileUtilsApple.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "engine/foundation/Log.h"
#include "os/files/PlatformFiles.h"
#include "os/files/PropertyListSerialization.h"

namespace engine {

// ---------------------------------------------------------------------------------------
// The singleton

namespace {

// The mutex serializes the creation and replacement of the instance, while getInstance's fast path
// reads the atomic pointer without taking it.
std::mutex g_instanceMutex;
std::atomic<FileUtils*> g_fileUtilsInstance{nullptr};

}  // namespace

FileUtils* FileUtils::getInstance() {
    // This is double-checked creation: the acquire load pairs with the release store below, so a
    // thread that sees a non-null pointer also sees a fully initialised object.
    FileUtils* instance = g_fileUtilsInstance.load(std::memory_order_acquire);
    if (instance) return instance;
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // The pointer is loaded again under the lock, because another thread may have created the
    // instance between the first load and the lock.
    instance = g_fileUtilsInstance.load(std::memory_order_acquire);
    if (instance) return instance;
    instance = new (std::nothrow) FileUtilsApple();
    if (!instance) return nullptr;
    // When init fails, nothing is stored, so a later call tries the creation again.
    if (!instance->init()) {
        delete instance;
        return nullptr;
    }
    g_fileUtilsInstance.store(instance, std::memory_order_release);
    return instance;
}

void FileUtils::setDelegate(FileUtils* delegate) {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // The swap happens under the same mutex as creation, so a replacement cannot interleave with
    // getInstance building its own instance.
    FileUtils* old = g_fileUtilsInstance.exchange(delegate, std::memory_order_acq_rel);
    delete old;
}

// ---------------------------------------------------------------------------------------
// Conversions between property-list nodes and values

namespace {

// Deeper nesting than this is not converted (the node becomes NONE). Lists read are refused
// before they come near it; values written are checked against it first (nestsWithin).
constexpr int kMaxDepth = static_cast<int>(os::kMaxPropertyListNesting);

// True when the value's vectors and maps, itself included, nest at most `levels` deep. Looks no
// further down than that, so it never recurses deeper than the limit however deep the value is.
bool nestsWithin(const Value& value, size_t levels) {
    // As a worked example, a map holding a vector of ints passes with levels 2 (map 2, vector 1,
    // the ints need none) but fails with levels 1, because the vector is then reached with 0
    // levels left.
    switch (value.getType()) {
        case Value::Type::VECTOR:
            if (levels == 0) return false;
            for (const auto& element : value.asValueVector())
                if (!nestsWithin(element, levels - 1)) return false;
            return true;
        case Value::Type::MAP:
            if (levels == 0) return false;
            for (const auto& entry : value.asValueMap())
                if (!nestsWithin(entry.second, levels - 1)) return false;
            return true;
        case Value::Type::INT_KEY_MAP:
            if (levels == 0) return false;
            for (const auto& entry : value.asIntKeyMap())
                if (!nestsWithin(entry.second, levels - 1)) return false;
            return true;
        default:
            return true;
    }
}

// This forward declaration is needed because mapFromDict and vectorFromArray recurse through
// valueFromNode.
Value valueFromNode(plist_t node, int depth);

ValueMap mapFromDict(plist_t dict, int depth) {
    ValueMap map;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    // When no iterator can be made, the result is an empty map.
    if (!iter) return map;
    while (true) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(dict, iter, &key, &item);
        // A null item ends the walk, and freeing the key there is harmless even when it is null.
        if (!item) {
            std::free(key);
            break;
        }
        // Entries with a null key are skipped, and each child is one level deeper than its dict.
        if (key) map[key] = valueFromNode(item, depth + 1);
        std::free(key);
    }
    std::free(iter);
    return map;
}

ValueVector vectorFromArray(plist_t array, int depth) {
    ValueVector values;
    // The vector is reserved once for all items, and each item is converted one level deeper.
    uint32_t count = plist_array_get_size(array);
    values.reserve(count);
    for (uint32_t i = 0; i < count; ++i) values.push_back(valueFromNode(plist_array_get_item(array, i), depth + 1));
    return values;
}

Value valueFromNode(plist_t node, int depth) {
    // The root is read at depth 0, so containers deeper than kMaxDepth become NONE instead of
    // recursing further.
    if (!node || depth > kMaxDepth) return Value();
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            // The explicit length keeps any embedded NUL bytes, and a null pointer yields an empty
            // string.
            return s ? Value(std::string(s, static_cast<size_t>(length))) : Value(std::string());
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_UINT: {
            // Property-list integers are signed 64-bit; libplist hands out their bits.
            uint64_t bits = 0;
            plist_get_uint_val(node, &bits);
            const int64_t i = static_cast<int64_t>(bits);
            // The bits are read as signed. For example, the bits of -5 come back as int -5, and
            // 3000000000 is outside the int range, so it becomes the double 3e9.
            if (i >= INT_MIN && i <= INT_MAX) return Value(static_cast<int>(i));
            // Too wide for 32 bits: keep the magnitude rather than truncating.
            return Value(static_cast<double>(i));
        }
        case PLIST_DICT:
            return Value(mapFromDict(node, depth));
        case PLIST_ARRAY:
            return Value(vectorFromArray(node, depth));
        default:
            return Value();  // dates, raw data, uids
    }
}

// Null when the value (or something inside it) cannot be held by a property list.
plist_t nodeFromValue(const Value& value, int depth) {
    // A null return makes each enclosing container free what it has built and fail in turn.
    if (depth > kMaxDepth) return nullptr;
    switch (value.getType()) {
        case Value::Type::BYTE:
            return plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(value.asByte())));
        case Value::Type::INTEGER:
            // An int is widened to int64 before it is stored as bits, so -1 is written as the bits
            // of int64 -1, which valueFromNode reads back as -1.
            return plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(value.asInt())));
        case Value::Type::UNSIGNED:
            return plist_new_uint(value.asUnsignedInt());
        case Value::Type::FLOAT:
            return plist_new_real(value.asFloat());
        case Value::Type::DOUBLE:
            return plist_new_real(value.asDouble());
        case Value::Type::BOOLEAN:
            return plist_new_bool(value.asBool() ? 1 : 0);
        case Value::Type::STRING:
            return plist_new_string(value.asString().c_str());
        case Value::Type::VECTOR: {
            plist_t array = plist_new_array();
            for (const auto& element : value.asValueVector()) {
                plist_t child = nodeFromValue(element, depth + 1);
                // A single element that cannot be converted discards the whole array, so the write
                // fails instead of dropping that element.
                if (!child) {
                    plist_free(array);
                    return nullptr;
                }
                plist_array_append_item(array, child);
            }
            return array;
        }
        case Value::Type::MAP: {
            plist_t dict = plist_new_dict();
            for (const auto& entry : value.asValueMap()) {
                plist_t child = nodeFromValue(entry.second, depth + 1);
                if (!child) {
                    plist_free(dict);
                    return nullptr;
                }
                plist_dict_set_item(dict, entry.first.c_str(), child);
            }
            return dict;
        }
        // NONE and int-keyed maps have no property-list form. writeValueMapToFile compacts NONE
        // entries away first, but writeValueVectorToFile does not, so a NONE anywhere in a vector
        // makes that write fail.
        case Value::Type::NONE:
        case Value::Type::INT_KEY_MAP:
        default:
            return nullptr;
    }
}

plist_t dictFromMap(const ValueMap& map) {
    plist_t dict = plist_new_dict();
    for (const auto& entry : map) {
        // Top-level entries start at depth 1, which matches reading, where the root sits at depth
        // 0.
        plist_t child = nodeFromValue(entry.second, 1);
        if (!child) {
            plist_free(dict);
            return nullptr;
        }
        plist_dict_set_item(dict, entry.first.c_str(), child);
    }
    return dict;
}

plist_t arrayFromVector(const ValueVector& values) {
    plist_t array = plist_new_array();
    for (const auto& element : values) {
        plist_t child = nodeFromValue(element, 1);
        if (!child) {
            plist_free(array);
            return nullptr;
        }
        plist_array_append_item(array, child);
    }
    return array;
}

// Splits a relative directory into components and removes each ".." together with the
// component before it, as long as the ".." is not the first component.
std::string collapseParentSteps(const std::string& directory) {
    size_t dots = directory.find("..");
    // A name with no ".." is returned unchanged, and so is one that starts with "..". Note that
    // "a..b/" contains ".." as text but not as a component, so it is split and rebuilt unchanged.
    if (dots == std::string::npos || dots == 0) return directory;
    std::vector<std::string> components;
    size_t start = 0;
    while (start < directory.size()) {
        size_t slash = directory.find('/', start);
        size_t end = slash == std::string::npos ? directory.size() : slash;
        // Empty components from doubled slashes are dropped.
        if (end > start) components.push_back(directory.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // For example, "a/b/../c/" becomes a, b, .., c, and removing b together with its ".." leaves
    // "a/c/". Likewise "a/../../b" leaves .., b, whose leading ".." stops the loop, and
    // joinPathUnderRoot then refuses the result.
    while (true) {
        auto it = std::find(components.begin(), components.end(), std::string(".."));
        if (it == components.end() || it == components.begin()) break;
        components.erase(it - 1, it + 1);
    }
    // Every rebuilt component ends with '/', so the result can be followed directly by a file
    // name.
    std::string rebuilt;
    for (const auto& c : components) {
        rebuilt += c;
        rebuilt += '/';
    }
    return rebuilt;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// FileUtilsApple

struct FileUtilsApple::Bundle {
    std::string resourcePath;  // ends with '/'
};

// The resource path is read once at construction and used for every bundle lookup afterwards.
FileUtilsApple::FileUtilsApple() : _bundle(new Bundle{os::mainBundleResourcePath()}) {}

FileUtilsApple::~FileUtilsApple() = default;

std::string FileUtilsApple::getWritablePath() const {
    {
        // A writable path that has been set wins over the default, and it is read under the lock
        // because setWritablePath can run on another thread; the documents directory is queried
        // after the lock is released.
        std::lock_guard<SpinLock> lock(_mutex);
        if (!_writablePath.empty()) return _writablePath;
    }
    return os::documentsDirectory();
}

std::string FileUtilsApple::bundleResourcePath(const std::string& directory, const std::string& filename) const {
    std::string path;
    // When joinPathUnderRoot refuses the path (for example an absolute path, a ".." or a NUL
    // byte), the result is empty and counts as not found.
    if (!joinPathUnderRoot(_bundle->resourcePath, collapseParentSteps(directory) + filename, &path)) {
        return std::string();
    }
    // A result ending in '/' names a directory, so it is rejected when a file name was asked for.
    if (!filename.empty() && path.back() == '/') return std::string();
    return path;
}

std::string FileUtilsApple::bundleResourcePath(const std::string& relativePath) const {
    // The path is split after the last slash: "img/hd/a.png" gives directory "img/hd/" and file
    // "a.png", and a name with no slash has an empty directory.
    size_t slash = relativePath.rfind('/');
    if (slash == std::string::npos) return bundleResourcePath(std::string(), relativePath);
    return bundleResourcePath(relativePath.substr(0, slash + 1), relativePath.substr(slash + 1));
}

bool FileUtilsApple::isFileExistInternal(const std::string& filePath) const {
    if (filePath.empty()) return false;
    // An absolute path is checked as given, while a relative one is checked only inside the
    // bundle.
    if (filePath[0] == '/') return os::fileExistsAtPath(filePath);
    const std::string path = bundleResourcePath(filePath);
    return !path.empty() && os::fileExistsAtPath(path);
}

// Every check of a lookup goes through isFileExistInternal or isDirectoryExistInternal.

std::string FileUtilsApple::getFullPathForDirectoryAndFilename(const std::string& directory,
                                                               const std::string& filename) const {
    // An absolute directory is simply concatenated with the name, while a relative one goes
    // through the bundle join and its checks.
    const std::string path = isAbsolutePath(directory) ? directory + filename : bundleResourcePath(directory, filename);
    return !path.empty() && isFileExistInternal(path) ? path : std::string();
}

std::string FileUtilsApple::getFullPathForDirectory(const std::string& directory) const {
    if (isAbsolutePath(directory)) return FileUtils::getFullPathForDirectory(directory);
    const std::string path = bundleResourcePath(directory);
    return !path.empty() && isDirectoryExistInternal(path) ? path : std::string();
}

ValueMap FileUtilsApple::getValueMapFromFile(const std::string& filename) {
    Data data = getDataFromFile(filename);
    // The size must fit the int parameter of getValueMapFromData, so a larger file yields an empty
    // map.
    if (data.isNull() || data.getSize() > INT_MAX) return ValueMap();
    return getValueMapFromData(reinterpret_cast<const char*>(data.getBytes()), static_cast<int>(data.getSize()));
}

ValueMap FileUtilsApple::getValueMapFromData(const char* bytes, int size) {
    if (!bytes || size <= 0) return ValueMap();
    std::string refusal;
    plist_t root = os::propertyListFromData(bytes, static_cast<size_t>(size), &refusal);
    // A refusal reason is logged whenever one is given, and the result is empty only when no root
    // came back.
    if (!refusal.empty()) engine::log("FileUtils: property list not read: %s", refusal.c_str());
    if (!root) return ValueMap();
    ValueMap map;
    // A root that is not a dictionary yields an empty map but is still freed.
    if (plist_get_node_type(root) == PLIST_DICT) map = mapFromDict(root, 0);
    plist_free(root);
    return map;
}

ValueVector FileUtilsApple::getValueVectorFromFile(const std::string& filename) {
    // The name is resolved first, so the full path can appear in the log line.
    const std::string fullPath = fullPathForFilename(filename);
    if (fullPath.empty()) return ValueVector();
    Data data = getDataFromFile(fullPath);
    if (data.isNull()) return ValueVector();
    std::string refusal;
    plist_t root = os::propertyListFromData(data.getBytes(), static_cast<size_t>(data.getSize()), &refusal);
    if (!refusal.empty()) engine::log("FileUtils: %s not read: %s", fullPath.c_str(), refusal.c_str());
    if (!root) return ValueVector();
    ValueVector values;
    // A root that is not an array yields an empty vector.
    if (plist_get_node_type(root) == PLIST_ARRAY) values = vectorFromArray(root, 0);
    plist_free(root);
    return values;
}

bool FileUtilsApple::writeToFile(ValueMap& valueMap, const std::string& fullPath) {
    return writeValueMapToFile(valueMap, fullPath);
}

bool FileUtils::writeValueMapToFile(ValueMap& valueMap, const std::string& fullPath) {
    // Checked before compacting, which recurses through the map as deep as it goes.
    for (const auto& entry : valueMap) {
        // The limit is one less than the list maximum because the root dictionary itself takes one
        // level; so with a maximum of N, an entry may nest N-1 levels.
        if (!nestsWithin(entry.second, os::kMaxPropertyListNesting - 1)) {
            engine::log("FileUtils: %s not written: the map nests deeper than %zu levels", fullPath.c_str(),
                        os::kMaxPropertyListNesting);
            return false;
        }
    }
    // Compacting changes the caller's map, removing its NONE entries at every depth.
    valueMapCompact(valueMap);
    plist_t root = dictFromMap(valueMap);
    if (!root) return false;
    bool ok = os::writePropertyListToFile(root, getSuitableFOpen(fullPath));
    plist_free(root);
    // Only a successful write drops cached misses, so a lookup that earlier recorded this file as
    // missing can now find it.
    if (ok) forgetCachedMisses();
    return ok;
}

bool FileUtils::writeValueVectorToFile(const ValueVector& valueVector, const std::string& fullPath) {
    for (const auto& element : valueVector) {
        if (!nestsWithin(element, os::kMaxPropertyListNesting - 1)) {
            engine::log("FileUtils: %s not written: the vector nests deeper than %zu levels", fullPath.c_str(),
                        os::kMaxPropertyListNesting);
            return false;
        }
    }
    plist_t root = arrayFromVector(valueVector);
    if (!root) return false;
    bool ok = os::writePropertyListToFile(root, getSuitableFOpen(fullPath));
    plist_free(root);
    if (ok) forgetCachedMisses();
    return ok;
}

bool FileUtilsApple::createDirectory(const std::string& path) {
    // An existing directory succeeds without any change, and cached misses are dropped only when a
    // new directory is actually created.
    if (isDirectoryExist(path)) return true;
    bool ok = os::createDirectoryAtPath(path);
    if (ok) forgetCachedMisses();
    return ok;
}

bool FileUtilsApple::removeDirectory(const std::string& path) {
    // An empty path is refused before the base removal runs.
    if (path.empty()) return false;
    return FileUtils::removeDirectory(path);
}

void FileUtilsApple::valueMapCompact(ValueMap& valueMap) {
    // erase returns the next element, so the NONE case continues without incrementing. Nested maps
    // and vectors are compacted recursively, with no depth limit, which is why writeValueMapToFile
    // checks nesting before it calls this.
    for (auto it = valueMap.begin(); it != valueMap.end();) {
        switch (it->second.getType()) {
            case Value::Type::MAP:
                valueMapCompact(it->second.asValueMap());
                break;
            case Value::Type::VECTOR:
                valueVectorCompact(it->second.asValueVector());
                break;
            case Value::Type::NONE:
                it = valueMap.erase(it);
                continue;
            default:
                break;
        }
        ++it;
    }
}

void FileUtilsApple::valueVectorCompact(ValueVector& valueVector) {
    // This follows the same pattern for vectors: a NONE element is erased in place, and nested
    // containers are compacted recursively.
    for (auto it = valueVector.begin(); it != valueVector.end();) {
        switch (it->getType()) {
            case Value::Type::MAP:
                valueMapCompact(it->asValueMap());
                break;
            case Value::Type::VECTOR:
                valueVectorCompact(it->asValueVector());
                break;
            case Value::Type::NONE:
                it = valueVector.erase(it);
                continue;
            default:
                break;
        }
        ++it;
    }
}

}  // namespace engine
