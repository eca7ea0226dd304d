#pragma once

// The file-system singleton through which every subsystem finds and reads files.
//
// A relative file name becomes a full path by trying the search paths (outer loop)
// combined with the resolution sub-directories (inner loop), after an optional
// renaming through the filename lookup dictionary. Every resolution, found or not, is
// remembered in a cache until the search state changes or the cache is purged.
//
// A lookup checks the file system at most once for each pair of a search path and a
// resolution order. Each list holds an entry once, and at most kMaxSearchPaths and
// kMaxSearchResolutionsOrders entries: a lookup that finds nothing checks every pair.
//
// Worker threads may read and resolve (getStringFromFile, getDataFromFile, getContents,
// getFileData, getFileDataFromZip, fullPathForFilename, isFileExist) while the engine
// thread changes the search state: all resolution state is guarded by one lock, and a
// resolution that raced with a change is not cached.
//
// File access never throws; failures are reported by empty results, null, false or a
// status code.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/Data.h"
#include "engine/foundation/SpinLock.h"
#include "engine/foundation/Value.h"

namespace engine {

// The sink that FileUtils::getContents fills.
class ResizableBuffer {
public:
    virtual ~ResizableBuffer() {}
    // Makes the storage exactly size bytes long.
    virtual void resize(size_t size) = 0;
    // The first byte of the storage; null when there is none.
    virtual void* buffer() const = 0;
};

template <typename T>
class ResizableBufferAdapter;

// Wraps a caller-owned string; new bytes are filled with 0.
template <>
class ResizableBufferAdapter<std::string> : public ResizableBuffer {
public:
    explicit ResizableBufferAdapter(std::string* buffer) : _buffer(buffer) {}
    void resize(size_t size) override { _buffer->resize(size); }
    void* buffer() const override { return _buffer->empty() ? nullptr : &_buffer->front(); }

private:
    std::string* _buffer;
};

// Wraps a caller-owned Data: the block is reallocated on the C heap and adopted back
// without copying. When no block can be obtained the Data is left empty.
template <>
class ResizableBufferAdapter<Data> : public ResizableBuffer {
public:
    explicit ResizableBufferAdapter(Data* buffer) : _buffer(buffer) {}
    void resize(size_t size) override;
    void* buffer() const override { return _buffer->getBytes(); }

private:
    Data* _buffer;
};

class FileUtils {
public:
    enum class Status {
        OK = 0,
        NOT_FOUND = 1,    // empty name, or no full path
        OPEN_FAILED = 2,  // the file could not be opened
        READ_FAILED = 3,  // its size could not be read, no storage, or a short read
    };

    // Zip entries whose declared size is above this are refused.
    static constexpr uint64_t kMaxZipEntrySize = 256u * 1024u * 1024u;
    // The most entries the search paths (the default root included) and the resolution orders
    // (the empty one included) hold. A change that would leave more is refused with a log line,
    // and nothing changes.
    static constexpr size_t kMaxSearchPaths = 128;
    static constexpr size_t kMaxSearchResolutionsOrders = 128;

    // The singleton, created on first use; null when its initialisation fails.
    static FileUtils* getInstance();
    // Deletes the current instance, if any, and installs the given one (may be null).
    static void setDelegate(FileUtils* delegate);

    virtual ~FileUtils();

    virtual void purgeCachedEntries();

    // The whole file; empty when it cannot be read completely.
    virtual std::string getStringFromFile(const std::string& filename);
    virtual Data getDataFromFile(const std::string& filename);
    virtual Status getContents(const std::string& filename, ResizableBuffer* buffer);
    // A malloc-allocated copy of the whole file; null and size 0 unless it was read completely.
    virtual unsigned char* getFileData(const std::string& filename, int64_t* size);
    // A malloc-allocated copy of one zip entry, found by case-sensitive name; null and size 0
    // when the archive or entry cannot be read whole, fails its check or is too large.
    virtual unsigned char* getFileDataFromZip(const std::string& zipFilePath,
                                              const std::string& filename, int64_t* size);

    virtual std::string fullPathForFilename(const std::string& filename) const;
    virtual void loadFilenameLookupDictionaryFromFile(const std::string& filename);
    virtual void setFilenameLookupDictionary(const ValueMap& lookupDictionary);
    virtual std::string fullPathFromRelativeFile(const std::string& filename,
                                                 const std::string& relativeFile);

    // The lists keep the first of equal entries. Adding one already listed moves it to the front
    // when it is added there, and changes nothing when it is added at the back.
    virtual void setSearchResolutionsOrder(const std::vector<std::string>& searchResolutionsOrder);
    virtual void addSearchResolutionsOrder(const std::string& order, bool front = false);
    virtual std::vector<std::string> getSearchResolutionsOrder() const;
    virtual void setSearchPaths(const std::vector<std::string>& searchPaths);
    virtual std::vector<std::string> getSearchPaths() const;
    virtual std::vector<std::string> getOriginalSearchPaths() const;

    virtual std::string getWritablePath() const = 0;
    virtual void setWritablePath(const std::string& writablePath);

    virtual void setPopupNotify(bool notify);
    virtual bool isPopupNotify() const;

    virtual ValueMap getValueMapFromFile(const std::string& filename);
    virtual ValueMap getValueMapFromData(const char* bytes, int size);
    // Writing a map first removes its NONE entries, recursively, from the map itself.
    virtual bool writeToFile(ValueMap& valueMap, const std::string& fullPath);
    virtual bool writeStringToFile(const std::string& text, const std::string& fullPath);
    virtual bool writeDataToFile(const Data& data, const std::string& fullPath);
    virtual bool writeValueMapToFile(ValueMap& valueMap, const std::string& fullPath);
    virtual bool writeValueVectorToFile(const ValueVector& valueVector, const std::string& fullPath);
    virtual std::string getSuitableFOpen(const std::string& path) const;
    virtual ValueVector getValueVectorFromFile(const std::string& filename);

    virtual bool isFileExist(const std::string& filename) const;
    virtual std::string getFileExtension(const std::string& filePath) const;
    virtual bool isAbsolutePath(const std::string& path) const;
    virtual bool isDirectoryExist(const std::string& path) const;
    // The directory that isDirectoryExist finds: an absolute path normalized; a relative one in the
    // cache, else the first of search path + path + resolution order that is a directory. Empty
    // when there is none.
    std::string fullPathForDirectory(const std::string& path) const;
    virtual std::vector<std::string> listFiles(const std::string& directory) const;
    // Never follows symbolic links: a link is listed as an entry and not descended into.
    virtual void listFilesRecursively(const std::string& directory, std::vector<std::string>* files) const;
    virtual bool createDirectory(const std::string& path);
    // Never follows symbolic links: a link inside the tree is removed, not its target.
    virtual bool removeDirectory(const std::string& path);
    virtual bool removeFile(const std::string& path);
    virtual bool renameFile(const std::string& directory, const std::string& oldName, const std::string& newName);
    virtual bool renameFile(const std::string& oldPath, const std::string& newPath);
    virtual long getFileSize(const std::string& path);

    std::string normalizePath(const std::string& path) const;
    std::string getFileDir(const std::string& path) const;
    void addSearchPath(const std::string& path, bool front = false);
    std::string getDefaultResourceRootPath() const;
    void setDefaultResourceRootPath(const std::string& path);

protected:
    FileUtils();

    virtual bool init();
    virtual std::string getNewFilename(const std::string& filename) const;
    virtual bool isFileExistInternal(const std::string& filePath) const = 0;
    virtual bool isDirectoryExistInternal(const std::string& fullPath) const;
    virtual std::string getPathForFilename(const std::string& filename, const std::string& resolution,
                                           const std::string& searchPath) const;
    virtual std::string getFullPathForDirectoryAndFilename(const std::string& directory,
                                                           const std::string& filename) const;
    // The full path of a directory named by a search path, a path and a resolution order, when it
    // is a directory (one check); else empty.
    virtual std::string getFullPathForDirectory(const std::string& directory) const;
    virtual void valueMapCompact(ValueMap& valueMap);
    virtual void valueVectorCompact(ValueVector& valueVector);

    // Forgets every cached "not found": called after this object created or renamed a
    // file, and when a search path or resolution order is added.
    void forgetCachedMisses();

    ValueMap _filenameLookupDict;
    std::vector<std::string> _searchResolutionsOrder;
    std::vector<std::string> _searchPathArray;
    std::vector<std::string> _originalSearchPaths;
    std::string _defaultResRootPath;
    // Requested name -> full path; an empty path records a name that was not found.
    mutable std::unordered_map<std::string, std::string> _fullPathCache;
    std::string _writablePath;

    // Guards every field above. The only virtual operation called under it is isAbsolutePath, when
    // the search paths change (an override must not use the file layer). A spin lock (waiters
    // sleep when it is held long, see SpinLock): the sections it guards are short but for changes of
    // the search state and the dropping of cached misses, and a cached resolution (one find and one
    // copy) would otherwise pay two library calls and two atomic operations for a std::mutex.
    mutable SpinLock _mutex;

private:
    // Stores a resolution unless the search state changed since `generation` was read.
    void cacheResolution(const std::string& name, const std::string& fullPath, uint64_t generation) const;
    // fullPathForFilename for a name not in the cache: tries every search path and resolution, and
    // caches what it finds (or that it found nothing).
    std::string searchFullPath(const std::string& filename) const;
    void clearCacheLocked();
    void forgetCachedMissesLocked();
    // The search paths that lookups walk for the ones given, under the root (see setSearchPaths).
    std::vector<std::string> resolveSearchPathsLocked(const std::vector<std::string>& searchPaths,
                                                      const std::string& root) const;

    // Bumped by every change of the search state; resolutions computed under an older
    // generation are not cached.
    mutable uint64_t _generation = 0;
    mutable size_t _cachedMisses = 0;
};

// Joins a relative path under a root directory. Refuses (returns false) an empty or
// absolute relative path, any ".." component and any NUL byte; "." and empty
// components are dropped. On success `out` is the root (with '/' added when missing)
// followed by the cleaned relative path, which never leaves the root. Use it for every
// path that comes from outside: servers, archives, scripts.
bool joinPathUnderRoot(const std::string& root, const std::string& relative, std::string* out);

}  // namespace engine
