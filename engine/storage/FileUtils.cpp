/*
 * Turns relative names into full paths and moves bytes between those paths and memory. A lookup
 * first maps the name through the filename dictionary, then tries every search path and, inside
 * each one, every resolution order, keeping the first file that exists. Results, misses included,
 * go into a cache keyed by the name as asked. The search state and the cache sit behind one spin
 * lock, and a generation counter, raised by every change, lets a search that ran unlocked drop its
 * result if the state moved meanwhile. Reading fills a caller's resizable buffer or a malloc'd
 * block from a zip entry, writing goes through os::writeFileAtomically, and the rest are path
 * helpers and directory walks.
 */
#include "engine/storage/FileUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/Log.h"
#include "os/files/PlatformFiles.h"

#include <minizip/unzip.h>

namespace engine {
namespace {

// This is shared by every FileUtils instance and is read and written without the lock, which is
// why it is atomic.
std::atomic<bool> g_popupNotify{false};

// Cached "not found" results are dropped all at once past this many, so names probed
// by scripts cannot grow the cache without bound.
constexpr size_t kMaxCachedMisses = 4096;

// An empty path stays empty, so the empty resolution order keeps naming the search path itself
// rather than becoming "/".
void appendSlashIfMissing(std::string& path) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
}

// The search paths and the resolution orders hold each entry once. A lookup goes through the first
// of equal entries, so a later one only cost checks: adding an entry already listed moves it to the
// front when it goes there, and changes nothing when it goes to the back. False, with the list as
// it was, when a new entry would make it longer than `limit`.
bool addOnce(std::vector<std::string>& list, const std::string& entry, bool front, size_t limit) {
    // With the list [a, b], adding b at the front gives [b, a], and adding a at the back leaves
    // [a, b]. Adding c when the size already equals limit returns false.
    auto listed = std::find(list.begin(), list.end(), entry);
    if (listed == list.end() && list.size() >= limit) return false;
    if (front) {
        if (listed != list.end()) list.erase(listed);
        list.insert(list.begin(), entry);
    } else if (listed == list.end()) {
        list.push_back(entry);
    }
    return true;
}

// The list with every entry after the first that equals it left out.
std::vector<std::string> withoutRepeats(const std::vector<std::string>& list) {
    // First occurrences keep their original order: [x, y, x, z] gives [x, y, z].
    std::unordered_set<std::string> seen;
    std::vector<std::string> kept;
    for (const auto& entry : list) {
        if (seen.insert(entry).second) kept.push_back(entry);
    }
    return kept;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ResizableBufferAdapter<Data>

void ResizableBufferAdapter<Data>::resize(size_t size) {
    // When the size is unchanged, the Data keeps its bytes untouched.
    if (static_cast<int64_t>(size) == _buffer->getSize()) return;
    // The bytes are detached from the Data first, and fastSet gives it a block back only when
    // realloc succeeds. Asking for zero, or a failed realloc, frees the old bytes. getContents
    // then sees a null buffer for a non-zero size and reports READ_FAILED.
    unsigned char* old = _buffer->takeBuffer(nullptr);
    if (size == 0) {
        std::free(old);
        return;
    }
    void* grown = std::realloc(old, size);
    if (!grown) {
        std::free(old);
        return;
    }
    _buffer->fastSet(static_cast<unsigned char*>(grown), static_cast<int64_t>(size));
}

// ---------------------------------------------------------------------------------------
// Construction and the search state

FileUtils::FileUtils() { _fullPathCache.max_load_factor(1.0f); }

// With a maximum load factor of 1, the cache rehashes once it holds as many names as it has
// buckets.
FileUtils::~FileUtils() = default;

// The lookup starts with one search path, the default root as it is now, and one resolution order,
// the empty one, so a bare name is looked up directly under the root.
bool FileUtils::init() {
    std::lock_guard<SpinLock> lock(_mutex);
    _searchPathArray.push_back(_defaultResRootPath);
    _searchResolutionsOrder.push_back("");
    ++_generation;
    return true;
}

// Drops every cached result and raises the generation, so a search already running unlocked cannot
// put back a result found under the old state.
void FileUtils::clearCacheLocked() {
    _fullPathCache.clear();
    _cachedMisses = 0;
    ++_generation;
}

// Only misses are removed. The generation rises even when there were none, so a miss computed
// concurrently under the old state is not cached either.
void FileUtils::forgetCachedMissesLocked() {
    ++_generation;
    if (_cachedMisses == 0) return;
    for (auto it = _fullPathCache.begin(); it != _fullPathCache.end();) {
        if (it->second.empty()) {
            it = _fullPathCache.erase(it);
        } else {
            ++it;
        }
    }
    _cachedMisses = 0;
}

void FileUtils::forgetCachedMisses() {
    std::lock_guard<SpinLock> lock(_mutex);
    forgetCachedMissesLocked();
}

// A search result is stored only when nothing changed since the search took its snapshot: a search
// that started at generation 5 and finishes after setSearchPaths raised it to 6 caches nothing. An
// existing found path is never overwritten, while an existing miss is upgraded to a found path and
// leaves the miss count.
void FileUtils::cacheResolution(const std::string& name, const std::string& fullPath, uint64_t generation) const {
    std::lock_guard<SpinLock> lock(_mutex);
    if (generation != _generation) return;
    auto result = _fullPathCache.emplace(name, fullPath);
    if (result.second) {
        // The 4097th miss counted clears every miss at once and restarts the count.
        if (fullPath.empty() && ++_cachedMisses > kMaxCachedMisses) {
            const_cast<FileUtils*>(this)->forgetCachedMissesLocked();
        }
    } else if (result.first->second.empty() && !fullPath.empty()) {
        result.first->second = fullPath;
        --_cachedMisses;
    }
}

void FileUtils::purgeCachedEntries() {
    std::lock_guard<SpinLock> lock(_mutex);
    clearCacheLocked();
}

void FileUtils::setFilenameLookupDictionary(const ValueMap& lookupDictionary) {
    std::lock_guard<SpinLock> lock(_mutex);
    // The cache is keyed by names before mapping, so it has to go whenever the mapping changes.
    clearCacheLocked();
    _filenameLookupDict = lookupDictionary;
}

std::string FileUtils::getNewFilename(const std::string& filename) const {
    std::lock_guard<SpinLock> lock(_mutex);
    auto it = _filenameLookupDict.find(filename);
    // Names absent from the dictionary map to themselves.
    return it == _filenameLookupDict.end() ? filename : it->second.asString();
}

void FileUtils::setSearchResolutionsOrder(const std::vector<std::string>& searchResolutionsOrder) {
    // Every order gets a trailing '/', and the empty order is appended when it is missing, so the
    // unsuffixed directory is always tried. For example, ["hd", "hd/"] becomes ["hd/", "hd/", ""]
    // and then ["hd/", ""] once repeats go.
    std::vector<std::string> orders;
    bool hasEmpty = false;
    for (std::string order : searchResolutionsOrder) {
        if (order.empty()) hasEmpty = true;
        appendSlashIfMissing(order);
        orders.push_back(std::move(order));
    }
    if (!hasEmpty) orders.push_back("");
    orders = withoutRepeats(orders);
    // An over-long list is refused whole before the lock is taken, leaving the current orders and
    // cache in place.
    if (orders.size() > kMaxSearchResolutionsOrders) {
        engine::log("FileUtils: %zu resolution orders refused: the most there may be is %zu", orders.size(),
                    kMaxSearchResolutionsOrders);
        return;
    }
    std::lock_guard<SpinLock> lock(_mutex);
    if (searchResolutionsOrder == _searchResolutionsOrder) return;
    clearCacheLocked();
    _searchResolutionsOrder = std::move(orders);
}

void FileUtils::addSearchResolutionsOrder(const std::string& order, bool front) {
    std::string resolution = order;
    appendSlashIfMissing(resolution);
    {
        std::lock_guard<SpinLock> lock(_mutex);
        // A repeat added at the back is a success that changes nothing, yet misses are still
        // forgotten.
        if (addOnce(_searchResolutionsOrder, resolution, front, kMaxSearchResolutionsOrders)) {
            // Earlier resolutions stay in force, but a name not found before may be found now.
            forgetCachedMissesLocked();
            return;
        }
    }
    engine::log("FileUtils: resolution order \"%s\" refused: there are %zu already, the most there may be",
                resolution.c_str(), kMaxSearchResolutionsOrders);
}

std::vector<std::string> FileUtils::getSearchResolutionsOrder() const {
    std::lock_guard<SpinLock> lock(_mutex);
    return _searchResolutionsOrder;
}

// Relative entries are joined to root, each non-empty one gets a trailing '/', and root is
// appended when no entry equals it, so the root is always searched. For example, root "/r/" with
// ["hd", "/abs"] gives ["/r/hd/", "/abs/", "/r/"]. An empty entry becomes root itself and is then
// dropped as a repeat.
std::vector<std::string> FileUtils::resolveSearchPathsLocked(const std::vector<std::string>& searchPaths,
                                                             const std::string& root) const {
    std::vector<std::string> resolved;
    bool rootListed = false;
    for (const auto& entry : searchPaths) {
        std::string path = isAbsolutePath(entry) ? entry : root + entry;
        if (!entry.empty() && path.back() != '/') path.push_back('/');
        if (entry == root) rootListed = true;
        resolved.push_back(std::move(path));
    }
    if (!rootListed) resolved.push_back(root);
    return withoutRepeats(resolved);
}

void FileUtils::setSearchPaths(const std::vector<std::string>& searchPaths) {
    // The caller may pass a copy of our own list: copy first, then lock.
    std::vector<std::string> originals = withoutRepeats(searchPaths);
    size_t count = 0;
    {
        std::lock_guard<SpinLock> lock(_mutex);
        std::vector<std::string> resolved = resolveSearchPathsLocked(originals, _defaultResRootPath);
        // Both lists change together only when the resolved one fits kMaxSearchPaths. Otherwise
        // nothing changes, and the refusal is logged after the lock is released.
        if (resolved.size() <= kMaxSearchPaths) {
            _originalSearchPaths = std::move(originals);
            clearCacheLocked();
            _searchPathArray = std::move(resolved);
            return;
        }
        count = resolved.size();
    }
    engine::log("FileUtils: %zu search paths refused: the most there may be is %zu", count, kMaxSearchPaths);
}

void FileUtils::addSearchPath(const std::string& path, bool front) {
    std::string resolved;
    {
        std::lock_guard<SpinLock> lock(_mutex);
        // The path is resolved against the default root under the lock, so a concurrent root
        // change cannot mix the two.
        resolved = isAbsolutePath(path) ? path : _defaultResRootPath + path;
        appendSlashIfMissing(resolved);
        // This is checked before addOnce, since afterwards the entry is always listed.
        const bool listed =
            std::find(_searchPathArray.begin(), _searchPathArray.end(), resolved) != _searchPathArray.end();
        if (addOnce(_searchPathArray, resolved, front, kMaxSearchPaths)) {
            // The path as given is recorded when its search path went in or moved to the front.
            if (front || !listed) addOnce(_originalSearchPaths, path, front, SIZE_MAX);
            // Earlier resolutions stay in force, but a name not found before may be found now.
            forgetCachedMissesLocked();
            return;
        }
    }
    engine::log("FileUtils: search path \"%s\" refused: there are %zu already, the most there may be",
                resolved.c_str(), kMaxSearchPaths);
}

std::vector<std::string> FileUtils::getSearchPaths() const {
    std::lock_guard<SpinLock> lock(_mutex);
    return _searchPathArray;
}

std::vector<std::string> FileUtils::getOriginalSearchPaths() const {
    std::lock_guard<SpinLock> lock(_mutex);
    return _originalSearchPaths;
}

std::string FileUtils::getDefaultResourceRootPath() const {
    std::lock_guard<SpinLock> lock(_mutex);
    return _defaultResRootPath;
}

void FileUtils::setDefaultResourceRootPath(const std::string& path) {
    std::string root = path;
    appendSlashIfMissing(root);
    size_t count = 0;
    {
        std::lock_guard<SpinLock> lock(_mutex);
        if (_defaultResRootPath == path) return;
        // The search paths are resolved again from the ones given, under the new root.
        std::vector<std::string> resolved = resolveSearchPathsLocked(_originalSearchPaths, root);
        // The root and the search paths switch together and the whole cache goes. A root under
        // which the paths would exceed kMaxSearchPaths leaves all three as they were.
        if (resolved.size() <= kMaxSearchPaths) {
            clearCacheLocked();
            _defaultResRootPath = std::move(root);
            _searchPathArray = std::move(resolved);
            return;
        }
        count = resolved.size();
    }
    engine::log("FileUtils: default resource root \"%s\" refused: the search paths under it would be %zu, the most "
                "there may be is %zu",
                root.c_str(), count, kMaxSearchPaths);
}

void FileUtils::setWritablePath(const std::string& writablePath) {
    // The path is only stored and the cache is untouched: lookups walk _searchPathArray alone, so
    // the writable path is searched only if it is also a search path.
    std::lock_guard<SpinLock> lock(_mutex);
    _writablePath = writablePath;
}

void FileUtils::setPopupNotify(bool notify) { g_popupNotify = notify; }

bool FileUtils::isPopupNotify() const { return g_popupNotify; }

// ---------------------------------------------------------------------------------------
// Resolution

std::string FileUtils::fullPathForFilename(const std::string& filename) const {
    // The empty name resolves to nothing and is never cached.
    if (filename.empty()) return std::string();
    // An absolute name is only normalized: its existence is not checked and it never enters the
    // cache.
    if (isAbsolutePath(filename)) return normalizePath(filename);
    {
        std::lock_guard<SpinLock> lock(_mutex);
        auto cached = _fullPathCache.find(filename);
        // A cached empty string is a remembered miss, returned as not found without searching
        // again.
        if (cached != _fullPathCache.end()) return cached->second;
    }
    // Kept out of this function, so that a name found in the cache costs the look-up and the copy
    // and not the search's frame.
    return searchFullPath(filename);
}

std::string FileUtils::searchFullPath(const std::string& filename) const {
    std::vector<std::string> searchPaths;
    std::vector<std::string> resolutions;
    uint64_t generation = 0;
    {
        // Another thread may resolve the name meanwhile: the first of the two to cache it wins.
        std::lock_guard<SpinLock> lock(_mutex);
        // The state is copied so that the file-system checks below run without the spin lock held.
        searchPaths = _searchPathArray;
        resolutions = _searchResolutionsOrder;
        generation = _generation;
    }

    // The mapped name is what gets searched, while the cache stays keyed by the name as asked.
    const std::string newFilename = getNewFilename(filename);
    // Search paths form the outer loop, so every resolution order is tried in one search path
    // before the next. For example, paths ["/r/hd/", "/r/"], orders ["x2/", ""] and the name
    // "ui/a.png" try /r/hd/ui/x2/a.png, /r/hd/ui/a.png, /r/ui/x2/a.png and /r/ui/a.png, keeping
    // the first that exists.
    for (const auto& searchPath : searchPaths) {
        for (const auto& resolution : resolutions) {
            std::string fullPath = getPathForFilename(newFilename, resolution, searchPath);
            if (!fullPath.empty()) {
                cacheResolution(filename, fullPath, generation);
                return fullPath;
            }
        }
    }
    (void)isPopupNotify();
    // The miss is cached so the same name does not cost a full search again until something
    // forgets misses.
    cacheResolution(filename, std::string(), generation);
    return std::string();
}

std::string FileUtils::getPathForFilename(const std::string& filename, const std::string& resolution,
                                          const std::string& searchPath) const {
    // The resolution order goes between the name's own directories and its file part, not in front
    // of them.
    std::string filePart = filename;
    std::string directoryPart;
    size_t slash = filename.find_last_of('/');
    if (slash != std::string::npos) {
        directoryPart = filename.substr(0, slash + 1);
        filePart = filename.substr(slash + 1);
    }
    std::string directory = searchPath;
    directory += directoryPart;
    directory += resolution;
    return getFullPathForDirectoryAndFilename(directory, filePart);
}

std::string FileUtils::getFullPathForDirectoryAndFilename(const std::string& directory,
                                                          const std::string& filename) const {
    std::string candidate = directory;
    if (!directory.empty() && directory.back() != '/') candidate += '/';
    candidate += filename;
    // The path is normalized before the check, so "/r/./ui/../a.png" is tested and returned as
    // "/r/a.png".
    candidate = normalizePath(candidate);
    return isFileExistInternal(candidate) ? candidate : std::string();
}

std::string FileUtils::getFullPathForDirectory(const std::string& directory) const {
    // The path is normalized and then tested with stat, which follows links.
    std::string fullPath = normalizePath(directory);
    return isDirectoryExistInternal(fullPath) ? fullPath : std::string();
}

std::string FileUtils::fullPathFromRelativeFile(const std::string& filename, const std::string& relativeFile) {
    // There is no existence check: the mapped name is placed in the directory of relativeFile. For
    // example, "ui/main.json" with an unmapped "a.png" gives "ui/a.png", and a relativeFile with
    // no '/' gives the mapped name alone.
    size_t slash = relativeFile.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : relativeFile.substr(0, slash + 1);
    return dir + getNewFilename(filename);
}

void FileUtils::loadFilenameLookupDictionaryFromFile(const std::string& filename) {
    // The dictionary file itself is found through the current search paths and mapping.
    const std::string fullPath = fullPathForFilename(filename);
    if (fullPath.empty()) return;
    ValueMap dict = getValueMapFromFile(fullPath);
    if (dict.empty()) return;
    auto metadata = dict.find("metadata");
    if (metadata == dict.end() || metadata->second.getType() != Value::Type::MAP) return;
    const ValueMap& meta = metadata->second.asValueMap();
    // Only metadata version 1 with a "filenames" map is accepted; anything else leaves the current
    // dictionary and cache untouched.
    auto version = meta.find("version");
    if (version == meta.end() || version->second.asInt() != 1) return;
    auto filenames = dict.find("filenames");
    if (filenames == dict.end() || filenames->second.getType() != Value::Type::MAP) return;
    setFilenameLookupDictionary(filenames->second.asValueMap());
}

bool FileUtils::isFileExist(const std::string& filename) const {
    // Absolute names bypass the cache and are checked directly on every call.
    if (isAbsolutePath(filename)) return isFileExistInternal(normalizePath(filename));
    return !fullPathForFilename(filename).empty();
}

bool FileUtils::isAbsolutePath(const std::string& path) const { return !path.empty() && path[0] == '/'; }

bool FileUtils::isDirectoryExistInternal(const std::string& fullPath) const {
    struct stat st;
    return !fullPath.empty() && ::stat(fullPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileUtils::isDirectoryExist(const std::string& path) const { return !fullPathForDirectory(path).empty(); }

std::string FileUtils::fullPathForDirectory(const std::string& path) const {
    if (isAbsolutePath(path)) return getFullPathForDirectory(path);

    std::vector<std::string> searchPaths;
    std::vector<std::string> resolutions;
    uint64_t generation = 0;
    std::string cachedPath;
    {
        std::lock_guard<SpinLock> lock(_mutex);
        auto cached = _fullPathCache.find(path);
        // A cached "not found" came from a file lookup; search again for a directory.
        if (cached != _fullPathCache.end() && !cached->second.empty()) {
            cachedPath = cached->second;
        } else {
            searchPaths = _searchPathArray;
            resolutions = _searchResolutionsOrder;
            generation = _generation;
        }
    }
    // A cached path counts only when stat shows a directory there; otherwise the answer is not
    // found, without a fresh search.
    if (!cachedPath.empty()) return isDirectoryExistInternal(cachedPath) ? cachedPath : std::string();

    // A search path, the path and a resolution order together name one directory, checked where it
    // is. It is not looked up again through every search path and order as a file name is: that
    // would check every pair once for each pair.
    for (const auto& searchPath : searchPaths) {
        for (const auto& resolution : resolutions) {
            std::string directory = searchPath + path + resolution;
            // A relative one goes through the lookup dictionary, as every relative name does.
            if (!isAbsolutePath(directory)) directory = getNewFilename(directory);
            std::string fullPath = getFullPathForDirectory(directory);
            if (!fullPath.empty()) {
                // A found directory shares the cache with file results and is keyed by the same
                // name.
                cacheResolution(path, fullPath, generation);
                return fullPath;
            }
        }
    }
    return std::string();
}

// ---------------------------------------------------------------------------------------
// Reading

FileUtils::Status FileUtils::getContents(const std::string& filename, ResizableBuffer* buffer) {
    // NOT_FOUND covers an empty name, a missing sink or a name the lookup cannot resolve.
    // OPEN_FAILED means fopen failed, and everything after a successful open fails as READ_FAILED.
    if (filename.empty() || !buffer) return Status::NOT_FOUND;
    const std::string fullPath = fullPathForFilename(filename);
    if (fullPath.empty()) return Status::NOT_FOUND;

    FILE* fp = std::fopen(getSuitableFOpen(fullPath).c_str(), "rb");
    if (!fp) return Status::OPEN_FAILED;

    struct stat st;
    // The size comes from the opened file rather than from the path.
    if (::fstat(::fileno(fp), &st) != 0 || st.st_size < 0) {
        std::fclose(fp);
        return Status::READ_FAILED;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    try {
        // A sink whose resize throws, such as std::string running out of memory, is reported as
        // READ_FAILED instead of letting the exception out.
        buffer->resize(size);
    } catch (...) {
        std::fclose(fp);
        return Status::READ_FAILED;
    }
    void* storage = buffer->buffer();
    if (size > 0 && !storage) {
        // The sink could not provide the storage.
        std::fclose(fp);
        return Status::READ_FAILED;
    }
    const size_t readSize = size > 0 ? std::fread(storage, 1, size, fp) : 0;
    std::fclose(fp);
    // A short read shrinks the sink to the bytes that arrived and still fails.
    if (readSize < size) {
        buffer->resize(readSize);
        return Status::READ_FAILED;
    }
    return Status::OK;
}

std::string FileUtils::getStringFromFile(const std::string& filename) {
    std::string s;
    ResizableBufferAdapter<std::string> buf(&s);
    // Any failure gives an empty string, which cannot be told apart from an empty file.
    if (getContents(filename, &buf) != Status::OK) return std::string();
    return s;
}

Data FileUtils::getDataFromFile(const std::string& filename) {
    Data d;
    ResizableBufferAdapter<Data> buf(&d);
    if (getContents(filename, &buf) != Status::OK) return Data();
    return d;
}

unsigned char* FileUtils::getFileData(const std::string& filename, int64_t* size) {
    Data d;
    ResizableBufferAdapter<Data> buf(&d);
    int64_t ignored = 0;
    // A null size is accepted. On failure the result is null with size 0; on success the caller
    // takes the block out of the Data.
    if (!size) size = &ignored;
    if (getContents(filename, &buf) != Status::OK) {
        *size = 0;
        return nullptr;
    }
    return d.takeBuffer(size);
}

unsigned char* FileUtils::getFileDataFromZip(const std::string& zipFilePath, const std::string& filename,
                                             int64_t* size) {
    // The block comes from malloc and the caller frees it. *size is set only on full success, and
    // every failure returns null with *size left at 0.
    int64_t ignored = 0;
    if (!size) size = &ignored;
    *size = 0;
    if (zipFilePath.empty()) return nullptr;

    unzFile file = unzOpen64(getSuitableFOpen(zipFilePath).c_str());
    if (!file) return nullptr;

    unsigned char* buffer = nullptr;
    bool entryOpen = false;
    do {
        // The third argument 1 asks minizip for a case-sensitive name match.
        if (unzLocateFile(file, filename.c_str(), 1) != UNZ_OK) break;
        char entryName[260];
        unz_file_info64 fileInfo;
        if (unzGetCurrentFileInfo64(file, &fileInfo, entryName, sizeof(entryName), nullptr, 0, nullptr, 0) != UNZ_OK) {
            break;
        }
        // The declared size is checked before allocating, so a header declaring an oversized entry
        // does not drive the allocation.
        if (fileInfo.uncompressed_size > kMaxZipEntrySize) {
            engine::log("Zip entry %s in %s is too large (%llu bytes)", filename.c_str(), zipFilePath.c_str(),
                        static_cast<unsigned long long>(fileInfo.uncompressed_size));
            break;
        }
        if (unzOpenCurrentFile(file) != UNZ_OK) break;
        entryOpen = true;

        const size_t expected = static_cast<size_t>(fileInfo.uncompressed_size);
        // At least one byte is allocated, so an empty entry still yields a non-null block and can
        // be told apart from failure.
        buffer = static_cast<unsigned char*>(std::malloc(expected > 0 ? expected : 1));
        if (!buffer) break;
        size_t total = 0;
        bool failed = false;
        while (total < expected) {
            // Reads go in chunks of at most 1 GiB, so each count fits both the unsigned argument
            // and minizip's int result.
            size_t chunk = std::min<size_t>(expected - total, 1u << 30);
            int n = unzReadCurrentFile(file, buffer + total, static_cast<unsigned>(chunk));
            if (n <= 0) {
                failed = true;
                break;
            }
            total += static_cast<size_t>(n);
        }
        // The entry must hold exactly its declared size and pass its CRC check, which
        // minizip performs when the entry is closed after being read to its end.
        if (!failed) {
            unsigned char extra;
            // Getting one more byte means the entry is longer than its declared size.
            if (unzReadCurrentFile(file, &extra, 1) != 0) failed = true;
        }
        int closeResult = unzCloseCurrentFile(file);
        entryOpen = false;
        if (failed || closeResult != UNZ_OK) {
            engine::log("Zip entry %s in %s is damaged", filename.c_str(), zipFilePath.c_str());
            std::free(buffer);
            buffer = nullptr;
            break;
        }
        *size = static_cast<int64_t>(expected);
    } while (false);

    // The entry is still open here only when a step between opening it and closing it broke out,
    // such as a failed malloc.
    if (entryOpen) unzCloseCurrentFile(file);
    unzClose(file);
    return buffer;
}

// ---------------------------------------------------------------------------------------
// Platform defaults

ValueMap FileUtils::getValueMapFromFile(const std::string&) { return ValueMap(); }

ValueMap FileUtils::getValueMapFromData(const char*, int) { return ValueMap(); }

bool FileUtils::writeToFile(ValueMap&, const std::string&) { return false; }

ValueVector FileUtils::getValueVectorFromFile(const std::string&) { return ValueVector(); }

void FileUtils::valueMapCompact(ValueMap&) {}

void FileUtils::valueVectorCompact(ValueVector&) {}

std::string FileUtils::getSuitableFOpen(const std::string& path) const { return path; }

// ---------------------------------------------------------------------------------------
// Writing

bool FileUtils::writeStringToFile(const std::string& text, const std::string& fullPath) {
    // Lend the string's bytes to a Data for the call, then take them back.
    Data data;
    data.fastSet(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                 static_cast<int64_t>(text.size()));
    bool ok = writeDataToFile(data, fullPath);
    // The borrowed bytes are detached before data is destroyed, whatever writeDataToFile returned.
    data.takeBuffer(nullptr);
    return ok;
}

bool FileUtils::writeDataToFile(const Data& data, const std::string& fullPath) {
    // A negative size writes nothing rather than wrapping to a huge size_t.
    const size_t size = data.getSize() > 0 ? static_cast<size_t>(data.getSize()) : 0;
    bool ok = os::writeFileAtomically(getSuitableFOpen(fullPath), data.getBytes(), size);
    // A new file may satisfy a name cached as missing.
    if (ok) forgetCachedMisses();
    return ok;
}

// ---------------------------------------------------------------------------------------
// Paths

std::string FileUtils::getFileExtension(const std::string& filePath) const {
    // The extension keeps its dot and is lower-cased in ASCII only: "Icon.PNG" gives ".png", and a
    // name without '.' gives "".
    size_t pos = filePath.find_last_of('.');
    if (pos == std::string::npos) return std::string();
    std::string ext = filePath.substr(pos);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

std::string FileUtils::normalizePath(const std::string& path) const {
    // "/./" becomes "/", scanning left to right without overlap.
    std::string normalized;
    normalized.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        // For example, "/a/././b" gives "/a/./b", since the slash that ends one match cannot start
        // the next.
        if (path[i] == '/' && i + 2 < path.size() && path[i + 1] == '.' && path[i + 2] == '/') {
            normalized.push_back('/');
            i += 3;
        } else {
            normalized.push_back(path[i]);
            ++i;
        }
    }
    // A final "/." goes.
    if (normalized.size() >= 2 && normalized.compare(normalized.size() - 2, 2, "/.") == 0) {
        normalized.resize(normalized.size() - 2);
    }

    // Each pass removes one directory-and-parent pair. Only a whole ".." component is a
    // parent step; two dots inside a name ("file..png") are part of the name.
    while (true) {
        size_t pos = std::string::npos;
        for (size_t p = normalized.find(".."); p != std::string::npos; p = normalized.find("..", p + 1)) {
            bool startsComponent = p == 0 || normalized[p - 1] == '/';
            bool endsComponent = p + 2 == normalized.size() || normalized[p + 2] == '/';
            if (startsComponent && endsComponent) {
                pos = p;
                break;
            }
        }
        // The loop stops on a ".." starting at index 2 or less, or with no '/' before the
        // preceding component, so leading climbs such as "/../x" or "../x" stay. For example,
        // "/a/b/../c" finds ".." at 5 and the '/' at 2, then erases "/b/.." to give "/a/c".
        if (pos == std::string::npos || pos <= 2) break;
        size_t slashBefore = normalized.rfind('/', pos - 2);
        if (slashBefore == std::string::npos) break;
        normalized.erase(slashBefore, pos + 2 - slashBefore);
    }
    return normalized;
}

std::string FileUtils::getFileDir(const std::string& path) const {
    size_t pos = path.rfind('/');
    // "/a/b/c.png" gives "/a/b". A path without '/' gives "", and so does "/x", since the part
    // before its slash is empty.
    if (pos == std::string::npos) return std::string();
    return normalizePath(path.substr(0, pos));
}

// Joins a relative path under root without letting it climb. Any ".." component, an absolute or
// empty relative path, an embedded NUL, a null out, or nothing left after dropping empty and "."
// components gives false and leaves out alone. For example, root "/w" with "./x//y/" gives
// "/w/x/y/".
bool joinPathUnderRoot(const std::string& root, const std::string& relative, std::string* out) {
    if (!out || relative.empty() || relative[0] == '/') return false;
    if (relative.find('\0') != std::string::npos || root.find('\0') != std::string::npos) return false;
    std::string cleaned;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t slash = relative.find('/', start);
        size_t end = slash == std::string::npos ? relative.size() : slash;
        std::string component = relative.substr(start, end - start);
        if (component == "..") return false;
        if (!component.empty() && component != ".") {
            if (!cleaned.empty()) cleaned.push_back('/');
            cleaned += component;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (cleaned.empty()) return false;
    if (relative.back() == '/') cleaned.push_back('/');
    std::string joined = root;
    appendSlashIfMissing(joined);
    joined += cleaned;
    *out = std::move(joined);
    return true;
}

// ---------------------------------------------------------------------------------------
// Directories and files

std::vector<std::string> FileUtils::listFiles(const std::string& directory) const {
    std::vector<std::string> files;
    // The directory is looked up like a file name; an absolute one is only normalized.
    std::string fullPath = fullPathForFilename(directory);
    // A name found nowhere lists nothing; the empty name would be searched for again as a directory.
    if (fullPath.empty() || !isDirectoryExist(fullPath)) return files;
    // Paths of 4096 bytes or more list nothing.
    if (fullPath.size() >= 4096) return files;
    if (fullPath.size() > 1 && fullPath.back() == '/') fullPath.pop_back();

    DIR* dir = ::opendir(fullPath.c_str());
    if (!dir) return files;
    // Every readdir entry is listed, "." and ".." included, each with '/' appended when stat,
    // which follows links, reports a directory.
    while (const dirent* entry = ::readdir(dir)) {
        std::string path = fullPath + "/" + entry->d_name;
        struct stat st;
        // A stat failure ends the listing and keeps what was gathered so far.
        if (::stat(path.c_str(), &st) != 0) break;
        if (S_ISDIR(st.st_mode)) path.push_back('/');
        files.push_back(std::move(path));
    }
    ::closedir(dir);
    return files;
}

void FileUtils::listFilesRecursively(const std::string& directory, std::vector<std::string>* files) const {
    if (!files) return;
    std::string fullPath = fullPathForFilename(directory);
    if (fullPath.empty() || !isDirectoryExist(fullPath)) return;
    if (fullPath.size() >= 4096) return;
    if (fullPath.size() > 1 && fullPath.back() == '/') fullPath.pop_back();

    DIR* dir = ::opendir(fullPath.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        // Names beginning with '.' are skipped, which drops ".", ".." and hidden entries alike.
        if (entry->d_name[0] == '.') continue;
        std::string path = fullPath + "/" + entry->d_name;
        struct stat st;
        // lstat: a symbolic link is an entry of its own, never a directory to descend into.
        if (::lstat(path.c_str(), &st) != 0) break;
        if (S_ISDIR(st.st_mode)) {
            path.push_back('/');
            files->push_back(path);
            // The child path is absolute with a trailing '/', so the recursive call's lookup only
            // normalizes it, and the slash is stripped again there.
            listFilesRecursively(path, files);
        } else {
            files->push_back(std::move(path));
        }
    }
    ::closedir(dir);
}

bool FileUtils::createDirectory(const std::string& path) {
    // isDirectoryExist searches a relative path through the search paths, while the creation below
    // uses path as given, relative to the working directory.
    if (isDirectoryExist(path)) return true;

    // Components, each keeping its separator, then whatever follows the last one.
    std::vector<std::string> dirs;
    size_t start = 0;
    // Either slash separates components. For example, "/a/b/c" splits into "/", "a/", "b/" and
    // "c", and the prefixes "/", "/a/", "/a/b/" and "/a/b/c" are created in turn where missing.
    size_t found = path.find_first_of("/\\", start);
    while (found != std::string::npos) {
        std::string sub = path.substr(start, found - start + 1);
        if (!sub.empty()) dirs.push_back(sub);
        start = found + 1;
        found = path.find_first_of("/\\", start);
    }
    if (start < path.size()) dirs.push_back(path.substr(start));

    std::string subpath;
    for (const auto& dir : dirs) {
        subpath += dir;
        if (!isDirectoryExistInternal(subpath)) {
            // EEXIST is tolerated so that another creator finishing first is not a failure. Mode
            // 0777 is reduced by the process umask.
            if (::mkdir(subpath.c_str(), 0777) != 0 && errno != EEXIST) return false;
            // Something that is not a directory may be in the way.
            if (!isDirectoryExistInternal(subpath)) return false;
        }
    }
    forgetCachedMisses();
    return true;
}

namespace {

// removeEntry sets this flag because nftw gives it no other way to report back; g_removeMutex
// guards it.
bool g_removeFailed = false;

// Returning -1 stops the walk at the first entry that cannot be removed.
int removeEntry(const char* fpath, const struct stat*, int, struct FTW*) {
    if (std::remove(fpath) != 0) {
        engine::log("Fail to remove: %s ", fpath);
        g_removeFailed = true;
        return -1;
    }
    return 0;
}

std::mutex g_removeMutex;

}  // namespace

bool FileUtils::removeDirectory(const std::string& path) {
    if (path.empty()) return false;
    // nftw keeps no user context: one walk at a time.
    std::lock_guard<std::mutex> lock(g_removeMutex);
    g_removeFailed = false;
    // FTW_PHYS: symbolic links are removed as entries, never followed.
    int result = ::nftw(path.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS);
    return result == 0 && !g_removeFailed;
}

bool FileUtils::removeFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool FileUtils::renameFile(const std::string& directory, const std::string& oldName, const std::string& newName) {
    // This is plain concatenation, so directory must end in '/' for "/d/" and "a" to give "/d/a".
    return renameFile(directory + oldName, directory + newName);
}

bool FileUtils::renameFile(const std::string& oldPath, const std::string& newPath) {
    bool ok = std::rename(oldPath.c_str(), newPath.c_str()) == 0;
    // The new name may satisfy a cached miss.
    if (ok) forgetCachedMisses();
    return ok;
}

// A relative name that is not found gives 0, and a path that stat cannot read gives -1.
long FileUtils::getFileSize(const std::string& path) {
    std::string fullPath = path;
    if (!isAbsolutePath(path)) {
        fullPath = fullPathForFilename(path);
        if (fullPath.empty()) return 0;
    }
    struct stat st;
    if (::stat(fullPath.c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

}  // namespace engine
