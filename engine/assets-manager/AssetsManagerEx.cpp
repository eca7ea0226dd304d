/*
 * Keeps a set of asset files in a storage directory up to date against a remote manifest by
 * driving a state machine (_updateState) through the version file, the manifest, a batch of asset
 * downloads and an install. Downloader callbacks and background jobs (hashing, unpacking) come
 * back through onError, onProgress, onSuccess and runJob, and reports that no longer match
 * _updateState are dropped. Assets download into a sibling staging directory ending in _temp,
 * tracked by a working manifest saved there, so an interrupted batch can resume. Installing links
 * unchanged files from storage into staging, writes the final manifest, then swaps the two
 * directories by rename, and setStoragePath repairs a swap cut short.
 */
#include "engine/assets-manager/AssetsManagerEx.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/assets-manager/ArchiveUnpacker.h"
#include "engine/assets-manager/FileDigest.h"
#include "engine/assets-manager/FileOperations.h"
#include "engine/assets-manager/HotUpdateSettings.h"
#include "engine/foundation/AsyncTaskPool.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Retain.h"
#include "engine/foundation/Scheduler.h"
#include "engine/network/Downloader.h"
#include "engine/storage/FileUtils.h"
#include "os/files/PlatformFiles.h"

namespace engine {
namespace extension {

// Task identifiers for the two bookkeeping downloads; onError, onProgress and onSuccess compare a
// task's identifier against them to tell these downloads from asset keys.
const std::string AssetsManagerEx::kVersionId = "@version";
const std::string AssetsManagerEx::kManifestId = "@manifest";
// The version file and the working manifest (project.manifest.temp) live in staging, the installed
// manifest in storage; a project.manifest inside staging marks a finished install for
// recoverInterruptedInstall.
const char* const AssetsManagerEx::kVersionFileName = "version.manifest";
const char* const AssetsManagerEx::kManifestFileName = "project.manifest";
const char* const AssetsManagerEx::kTempManifestFileName = "project.manifest.temp";

namespace {

const char* const kVerificationFailed = "Asset file verification failed after downloaded";
// Given to the downloader as the suffix of its resumable temporary files; step 2 of
// installStagedVersion removes such a file when its name without the suffix is a manifest file.
const char* const kResumeSuffix = ".tmp";
const char* const kDownloadPartSuffix = ".part-";  // the downloader's file in progress, + 6 characters
const char* const kWritePartSuffix = ".write-";    // a file being saved, + 6 characters
constexpr uint32_t kDownloadTimeoutSeconds = 45;

using Code = EventAssetsManagerEx::EventCode;
using State = AssetsManagerEx::State;

// One scheduler for every manager created after setScheduler; it is held weakly, so a manager
// created before it is set, or after the scheduler is gone, gets none.
std::weak_ptr<Scheduler>& defaultScheduler() {
    static std::weak_ptr<Scheduler> scheduler;
    return scheduler;
}

// Holds the manager for the rest of a report or event: released at the next pool drain, so a
// script that drops the manager inside its callback does not pull it from under the caller.
class KeepAlive {
public:
    explicit KeepAlive(Ref* object) : _object(object) { _object->retain(); }
    ~KeepAlive() { _object->autorelease(); }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    Ref* _object;
};

// stat follows a link, so a link to a directory counts here; isRegularFile and exists below use
// lstat and see the link itself.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// An empty path stays empty rather than becoming "/".
std::string withSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path;
}

// An absolute path with ".", ".." and repeated separators resolved, ending with "/".
std::string normalDirectory(const std::string& path) {
    // Splits on '/', drops empty parts and ".", and lets ".." remove the previous part (or nothing
    // at the top). Example: "/a/./b//../c" leaves parts a and c, giving "/a/c/"; a relative input
    // comes out absolute the same way, "x/y" giving "/x/y/".
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = "/";
    for (const std::string& part : parts) out += part + "/";
    return out;
}

// The directory with `suffix` inserted before its final "/".
std::string siblingDirectory(const std::string& directory, const char* suffix) {
    // Expects `directory` to end with '/': "/data/store/" with "_temp" gives "/data/store_temp/",
    // a sibling under the same parent, where the install's renames move it.
    return directory.substr(0, directory.size() - 1) + suffix + "/";
}

std::string directoryOf(const std::string& path) {
    // Keeps the separator: "img/a.png" gives "img/", and a name with neither '/' nor '\\' gives an
    // empty string.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// `name` is `base` followed by `marker` and exactly six more characters.
bool isScratchOf(const std::string& name, const char* marker, std::string* base) {
    const size_t markerLength = std::strlen(marker);
    // A name too short for the marker plus six characters is refused before any compare. Example:
    // "a.png.part-x1y2z3" with ".part-" has the marker twelve characters from the end, so base is
    // "a.png".
    if (name.size() < markerLength + 6) return false;
    const size_t at = name.size() - 6 - markerLength;
    if (name.compare(at, markerLength, marker) != 0) return false;
    *base = name.substr(0, at);
    return true;
}

// A directory entry and its kind as the directory listing gives it (DT_UNKNOWN where the file
// system does not say).
struct DirectoryEntry {
    std::string name;
    unsigned char type;
};

std::vector<DirectoryEntry> directoryEntries(const std::string& dir) {
    // "." and ".." are skipped so the recursive walks cannot climb or loop; a directory that
    // cannot be opened yields an empty list, which callers treat as nothing to do.
    std::vector<DirectoryEntry> entries;
    if (DIR* handle = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(handle)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                entries.push_back({entry->d_name, entry->d_type});
        }
        ::closedir(handle);
    }
    return entries;
}

// The kind of `path` as DT_* (lstat where the listing gave none); DT_UNKNOWN when it is gone.
unsigned char entryType(const std::string& path, unsigned char listed) {
    // lstat is consulted only when the listing gave no type; a listed type is taken as it is.
    if (listed != DT_UNKNOWN) return listed;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    return DT_LNK;  // anything else: neither followed nor linked
}

// Reads errno as it stands, so it must be called straight after the failing call, before anything
// else can change errno.
std::string failure(const char* operation, const std::string& path) {
    return std::string(operation) + " " + path + ": " + std::strerror(errno);
}

// Gives T everything S holds and T lacks (files as links), except the paths in `skip`. Where T
// has a file and S a directory, or the other way round, T's entry wins.
bool linkMissing(const std::string& from, const std::string& to, const std::unordered_set<std::string>& skip,
                 FileOperations& operations, std::string* failed) {
    // Recursive walk of S (`from`) with T (`to`) alongside, both ending with '/'. The first
    // failure stops the walk and is reported through `failed`; links already made stay in T.
    for (const DirectoryEntry& entry : directoryEntries(from)) {
        const std::string source = from + entry.name;
        const std::string target = to + entry.name;
        const unsigned char type = entryType(source, entry.type);
        if (type == DT_DIR) {
            // A directory T already has is merged into rather than recreated; where T holds
            // something other than a directory under that name, S's subtree there is skipped.
            if (::mkdir(target.c_str(), 0755) != 0) {
                if (errno != EEXIST) {
                    *failed = failure("mkdir", target);
                    return false;
                }
                struct stat existing;
                if (::lstat(target.c_str(), &existing) != 0 || !S_ISDIR(existing.st_mode)) continue;
            }
            if (!linkMissing(source + "/", target + "/", skip, operations, failed)) return false;
        } else if (type == DT_REG) {
            // `skip` holds full paths under S, such as assets the new version deletes and S's own
            // manifest, so these are not carried over.
            if (skip.count(source)) continue;
            // A link never replaces: whatever T holds at that name already wins.
            if (!operations.link(source, target)) {
                if (errno == EEXIST) continue;
                *failed = failure("link", target);
                return false;
            }
        } else if (type != DT_UNKNOWN) {
            // Links and other special entries are neither linked nor followed, only logged, so
            // they drop out of the new version.
            log("AssetsManagerEx: %s is neither a file nor a directory, left out of the update", source.c_str());
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and storage

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath) {
    init(manifestUrl, storagePath);
}

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                                 const VersionCompareHandle& handle)
    : _versionCompareHandle(handle) {
    init(manifestUrl, storagePath);
}

AssetsManagerEx* AssetsManagerEx::create(const std::string& manifestUrl, const std::string& storagePath) {
    // new (std::nothrow) yields null on allocation failure, which is returned as it is; otherwise
    // the object goes to the autorelease pool, so a caller that keeps it must retain it.
    auto* manager = new (std::nothrow) AssetsManagerEx(manifestUrl, storagePath);
    if (manager) manager->autorelease();
    return manager;
}

AssetsManagerEx::~AssetsManagerEx() {
    // Reset first: runJob's completions hold only a weak pointer to this, so once it is gone no
    // hashing or unpacking result reaches a destroyed manager.
    _liveness.reset();  // jobs still running find nobody to report to
    if (_downloader) {
        // The three callbacks capture a raw this; clearing them before the downloader is released
        // leaves it nothing that points at this object.
        _downloader->onTaskError = nullptr;
        _downloader->onFileTaskSuccess = nullptr;
        _downloader->onTaskProgress = nullptr;
    }
    replaceRetained(_localManifest, static_cast<Manifest*>(nullptr));
    replaceRetained(_stagedManifest, static_cast<Manifest*>(nullptr));
    replaceRetained(_remoteManifest, static_cast<Manifest*>(nullptr));
    _downloader.reset();  // cancels what is still in flight
}

// Affects only managers created afterwards, since init reads the scheduler once. It is held weakly
// here, so the caller must keep the scheduler alive.
void AssetsManagerEx::setScheduler(const std::shared_ptr<Scheduler>& scheduler) { defaultScheduler() = scheduler; }

void AssetsManagerEx::init(const std::string& manifestUrl, const std::string& storagePath) {
    _fileUtils = FileUtils::getInstance();
    // The shared Liveness is what runJob's completions check through a weak pointer; the
    // destructor resets it.
    _liveness = std::make_shared<Liveness>(Liveness{this});
    std::shared_ptr<Scheduler> scheduler = defaultScheduler().lock();
    if (!scheduler) log("AssetsManagerEx: no scheduler to report to; downloads will not complete");
    _scheduler = scheduler;

    network::DownloaderHints hints;
    // The downloader takes its task limit from _maxConcurrentTask as it is now; a later
    // setMaxConcurrentTask changes only how many downloads pumpQueue starts at once.
    hints.countOfMaxProcessingTasks = static_cast<uint32_t>(_maxConcurrentTask);
    hints.timeoutInSeconds = kDownloadTimeoutSeconds;
    hints.tempFileNameSuffix = kResumeSuffix;
    _downloader = std::make_shared<network::Downloader>(scheduler, hints);
    _downloader->onTaskError = [this](const network::DownloadTask& task, int errorCode, int errorCodeInternal,
                                      const std::string& errorStr) {
        // Each report holds the manager until the next pool drain, so a callback that drops it
        // mid-report leaves this object alive until the report returns.
        KeepAlive keep(this);
        onError(task, errorCode, errorCodeInternal, errorStr);
    };
    _downloader->onTaskProgress = [this](const network::DownloadTask& task, int64_t /*bytesReceived*/,
                                         int64_t totalBytesReceived, int64_t totalBytesExpected) {
        KeepAlive keep(this);
        onProgress(static_cast<double>(totalBytesExpected), static_cast<double>(totalBytesReceived),
                   task.requestURL, task.identifier);
    };
    _downloader->onFileTaskSuccess = [this](const network::DownloadTask& task) {
        KeepAlive keep(this);
        onSuccess(task.requestURL, task.storagePath, task.identifier);
    };

    // A refused storage path makes every later loadLocalManifest(url) report
    // ERROR_NO_LOCAL_MANIFEST; only loadLocalManifest with a manifest and a new, accepted storage
    // path clears _storageRefused.
    if (!setStoragePath(storagePath)) {
        _storageRefused = true;
        dispatchUpdateEvent(Code::ERROR_NO_LOCAL_MANIFEST);
        return;
    }
    // An empty URL defers loading to a later loadLocalManifest call.
    if (!manifestUrl.empty()) loadLocalManifest(manifestUrl);
}

namespace {

// The storage directory (ending with '/') that a requested storage path names: a relative one
// lies under the writable directory. Null, or why the path is refused.
const char* storageDirectoryFor(const std::string& requested, FileUtils* fileUtils, std::string* directory) {
    // An empty path is refused, a relative one is put under the writable directory, and the result
    // is normalised so ".." cannot get past the checks below. Example: with writable
    // "/data/files/", "hot/../hot2" becomes "/data/files/hot2/".
    const std::string writable = fileUtils ? fileUtils->getWritablePath() : std::string();
    const std::string bundle = os::mainBundleResourcePath();
    if (requested.empty()) return "it is empty";
    std::string path = requested;
    if (path[0] != '/') {
        if (writable.empty()) return "it is relative and there is no writable directory";
        path = withSlash(writable) + path;
    }
    path = normalDirectory(path);
    // The path must not hold the writable directory or the bundle: removing it would take them.
    auto holds = [&path](const std::string& other) {
        // True when the normalised other directory starts with `path`, that is, is it or lies
        // inside it. Example: path "/data/" matches writable "/data/files/" and is refused; path
        // "/data/files/hot/" does not match and is accepted.
        return !other.empty() && normalDirectory(other).compare(0, path.size(), path) == 0;
    };
    if (path == "/") return "it is the root directory";
    if (holds(writable)) return "it is the writable directory or holds it";
    if (holds(bundle)) return "it is the bundle directory or holds it";
    *directory = path;
    return nullptr;
}

}  // namespace

// Returns the storage, staging and old directories a path maps to, or an empty list when the path
// would be refused; nothing is created or checked on disk.
std::vector<std::string> AssetsManagerEx::storageFolders(const std::string& storagePath) {
    std::string path;
    if (storageDirectoryFor(storagePath, FileUtils::getInstance(), &path)) return {};
    return {path, siblingDirectory(path, "_temp"), siblingDirectory(path, "_old")};
}

bool AssetsManagerEx::setStoragePath(const std::string& requested) {
    std::string path;
    if (const char* why = storageDirectoryFor(requested, _fileUtils, &path)) {
        log("AssetsManagerEx: storage path \"%s\" refused: %s", requested.c_str(), why);
        return false;
    }

    // Storage, staging and old are all directories ending with '/', staging and old being siblings
    // of storage named with the _temp and _old suffixes.
    _storagePath = path;
    _stagingPath = siblingDirectory(path, "_temp");
    _oldPath = siblingDirectory(path, "_old");
    _stagedVersionPath = _stagingPath + kVersionFileName;
    _cachedManifestPath = _storagePath + kManifestFileName;
    _stagedManifestPath = _stagingPath + kTempManifestFileName;
    // Runs before the directories are created: an interrupted install is recognised by the storage
    // directory being missing, which creating it would hide.
    recoverInterruptedInstall();
    if (_fileUtils) {
        _fileUtils->createDirectory(_storagePath);
        _fileUtils->createDirectory(_stagingPath);
    }
    return true;
}

void AssetsManagerEx::recoverInterruptedInstall() {
    FileOperations& operations = FileOperations::current();
    if (!isDirectory(_storagePath)) {
        // Between the two renames of an install: the new version is complete when its manifest is
        // there; otherwise the old one goes back.
        if (isRegularFile(_stagingPath + kManifestFileName)) {
            if (operations.rename(_stagingPath, _storagePath))
                log("AssetsManagerEx: finished installing the update found in %s", _stagingPath.c_str());
            else
                log("AssetsManagerEx: cannot rename %s: %s", _stagingPath.c_str(), std::strerror(errno));
        } else if (isDirectory(_oldPath)) {
            if (!operations.rename(_oldPath, _storagePath))
                log("AssetsManagerEx: cannot rename %s: %s", _oldPath.c_str(), std::strerror(errno));
        }
    }
    // Whatever happened above, a leftover old directory is removed, so the next install's rename
    // of storage to _old finds the name free.
    if (exists(_oldPath) && !operations.remove(_oldPath))
        log("AssetsManagerEx: cannot remove %s: %s", _oldPath.c_str(), std::strerror(errno));
}

void AssetsManagerEx::removeStagingDirectory() {
    // Before setStoragePath succeeds _stagingPath is empty, and nothing is removed.
    if (_stagingPath.empty()) return;
    if (!FileOperations::current().remove(_stagingPath))
        log("AssetsManagerEx: cannot remove %s: %s", _stagingPath.c_str(), std::strerror(errno));
}

// ---------------------------------------------------------------------------------------------
// Local manifest and the working manifests

bool AssetsManagerEx::loadLocalManifest(const std::string& manifestUrl) {
    // Only before the first successful load: any state past UNINITED refuses a second load.
    if (manifestUrl.empty() || _updateState > State::UNINITED) return false;
    if (_storageRefused || !_fileUtils) {
        dispatchUpdateEvent(Code::ERROR_NO_LOCAL_MANIFEST);
        return false;
    }
    _manifestUrl = manifestUrl;
    // The release drops the reference from creation, leaving the one held through _localManifest;
    // on allocation failure _localManifest becomes null and the load fails below.
    Manifest* local = new (std::nothrow) Manifest();
    replaceRetained(_localManifest, local);
    if (local) local->release();

    Manifest* cached = nullptr;
    if (_fileUtils->isFileExist(_cachedManifestPath)) {
        cached = new (std::nothrow) Manifest();
        if (cached) {
            cached->parseFile(_cachedManifestPath);
            std::string problem;
            // An unreadable cached manifest, or one whose asset paths escape storage, is deleted
            // from disk so the next start does not meet it again, and the bundled manifest is used
            // alone.
            if (!cached->isLoaded() || !cached->hasSafePaths(&problem)) {
                log("AssetsManagerEx: cached manifest %s dropped%s%s", _cachedManifestPath.c_str(),
                    problem.empty() ? "" : ": it leaves the storage directory with its ", problem.c_str());
                FileOperations::current().remove(_cachedManifestPath);
                cached->release();
                cached = nullptr;
            }
        }
    }

    // Without the cached version's search paths, a relative manifest URL finds the built-in file.
    const std::vector<std::string> searchPaths = _fileUtils->getSearchPaths();
    bool trimmed = false;
    if (cached) {
        std::vector<std::string> trimmedPaths = searchPaths;
        for (const std::string& path : cached->getSearchPaths()) {
            auto it = std::find(trimmedPaths.begin(), trimmedPaths.end(), path);
            if (it != trimmedPaths.end()) trimmedPaths.erase(it);
        }
        // The cached manifest's paths are removed from a copy and the original list is restored
        // right after parsing, so the change lasts only for this one lookup.
        _fileUtils->setSearchPaths(trimmedPaths);
        trimmed = true;
    }
    if (_localManifest) _localManifest->parseFile(_manifestUrl);
    if (trimmed) _fileUtils->setSearchPaths(searchPaths);

    if (_localManifest && _localManifest->isLoaded()) {
        if (cached) {
            if (_localManifest->versionGreater(cached, _versionCompareHandle)) {
                // The application was upgraded past the downloaded content. The staged download was
                // built against that content, so it goes too.
                FileOperations& operations = FileOperations::current();
                if (!operations.remove(_storagePath) || !operations.remove(_stagingPath))
                    log("AssetsManagerEx: cannot clear %s: %s", _storagePath.c_str(), std::strerror(errno));
                _fileUtils->createDirectory(_storagePath);
                _fileUtils->createDirectory(_stagingPath);
            } else {
                // The bundled version is not newer, so the downloaded one becomes the local
                // manifest.
                replaceRetained(_localManifest, cached);
            }
        }
        _localManifest->prependSearchPaths();
    }
    if (cached) cached->release();

    if (_localManifest && _localManifest->isLoaded()) {
        // createWorkingManifests clears _ready when it cannot allocate, which ends in the
        // ERROR_NO_LOCAL_MANIFEST below.
        createWorkingManifests();
        if (_ready) {
            _updateState = State::UNCHECKED;
            return true;
        }
    }
    dispatchUpdateEvent(Code::ERROR_NO_LOCAL_MANIFEST);
    return false;
}

bool AssetsManagerEx::loadLocalManifest(Manifest* localManifest, const std::string& storagePath) {
    // Refuses a null or unloaded manifest and any state from UNCHECKED on, so it cannot replace
    // the manifests of a check or update under way.
    if (!localManifest || _updateState >= State::UNCHECKED || !localManifest->isLoaded()) return false;
    // An empty storage path keeps the current one; a non-empty one is checked and, if refused,
    // leaves the manager refused.
    if (!storagePath.empty()) {
        _storageRefused = !setStoragePath(storagePath);
    }
    if (_storageRefused || !_fileUtils) {
        dispatchUpdateEvent(Code::ERROR_NO_LOCAL_MANIFEST);
        return false;
    }
    _ready = true;
    replaceRetained(_localManifest, localManifest);

    if (_fileUtils->isFileExist(_cachedManifestPath)) {
        Manifest* cached = new (std::nothrow) Manifest();
        if (cached) {
            cached->parseFile(_cachedManifestPath);
            // Same choice as the URL form: when the given manifest is not newer, the cached one
            // replaces it; when it is newer, the downloaded content and the staged download are
            // wiped.
            if (cached->isLoaded() && cached->hasSafePaths()) {
                if (!localManifest->versionGreater(cached, _versionCompareHandle)) {
                    replaceRetained(_localManifest, cached);
                } else {
                    FileOperations& operations = FileOperations::current();
                    if (!operations.remove(_storagePath) || !operations.remove(_stagingPath))
                        log("AssetsManagerEx: cannot clear %s: %s", _storagePath.c_str(), std::strerror(errno));
                    _fileUtils->createDirectory(_storagePath);
                    _fileUtils->createDirectory(_stagingPath);
                }
            } else {
                log("AssetsManagerEx: cached manifest %s dropped", _cachedManifestPath.c_str());
                FileOperations::current().remove(_cachedManifestPath);
            }
            cached->release();
        }
    }
    _localManifest->prependSearchPaths();
    createWorkingManifests();
    if (!_ready) return false;
    _updateState = State::UNCHECKED;
    return true;
}

void AssetsManagerEx::createWorkingManifests() {
    // _ready is set first and cleared only through dropManifests on allocation failure.
    _ready = true;
    Manifest* staged = new (std::nothrow) Manifest();
    Manifest* remote = new (std::nothrow) Manifest();
    if (!staged || !remote) {
        if (staged) staged->release();
        if (remote) remote->release();
        dropManifests();
        return;
    }
    // A missing staged manifest file parses to an unloaded manifest that is kept, and
    // prepareUpdate then sees no interrupted update. Only a file that exists but cannot be read,
    // or escapes staging, drops the whole staging directory.
    staged->parseFile(_stagedManifestPath);
    std::string problem;
    if (_fileUtils && _fileUtils->isFileExist(_stagedManifestPath) &&
        (!staged->isLoaded() || !staged->hasSafePaths(&problem))) {
        log("AssetsManagerEx: staged manifest %s is unreadable; the staged download is dropped",
            _stagedManifestPath.c_str());
        removeStagingDirectory();
        replaceRetained(_stagedManifest, static_cast<Manifest*>(nullptr));
    } else {
        replaceRetained(_stagedManifest, staged);
    }
    staged->release();
    replaceRetained(_remoteManifest, remote);
    remote->release();
}

void AssetsManagerEx::dropManifests() {
    _ready = false;
    replaceRetained(_localManifest, static_cast<Manifest*>(nullptr));
    replaceRetained(_stagedManifest, static_cast<Manifest*>(nullptr));
    replaceRetained(_remoteManifest, static_cast<Manifest*>(nullptr));
}

bool AssetsManagerEx::workingManifestsReady() const {
    // The guard of checkUpdate, update and downloadFailedAssets: a loaded local manifest and a
    // remote manifest object, even an empty one, must exist.
    return _ready && _localManifest && _localManifest->isLoaded() && _remoteManifest;
}

void AssetsManagerEx::setMaxConcurrentTask(int max) {
    if (max < 1) {
        log("AssetsManagerEx: setMaxConcurrentTask(%d) refused: at least one download must run", max);
        return;
    }
    _maxConcurrentTask = max;
}

// ---------------------------------------------------------------------------------------------
// Events

void AssetsManagerEx::dispatchUpdateEvent(Code code, const std::string& assetId, const std::string& message,
                                          int curleCode, int curlmCode) {
    // The code's number selects a bit of the mask; a set bit, or a NEW_VERSION_FOUND that answers
    // a check, ends the current entry so checkUpdate and update accept calls again. This happens
    // before the callback runs, so the callback itself may start the next operation.
    const int number = static_cast<int>(code);
    if (((0x797 >> number) & 1) || (code == Code::NEW_VERSION_FOUND && _updateEntry == UpdateEntry::CHECK_UPDATE))
        _updateEntry = UpdateEntry::NONE;
    if (!_eventCallback) return;
    KeepAlive keep(this);
    EventAssetsManagerEx* event =
        new (std::nothrow) EventAssetsManagerEx("", this, code, assetId, message, curleCode, curlmCode);
    EventCallback callback = _eventCallback;  // the callback may replace itself
    callback(event);
    // The event is released once the callback returns; a callback that keeps it must retain it.
    if (event) event->release();
}

// ---------------------------------------------------------------------------------------------
// The check

void AssetsManagerEx::checkUpdate() {
    // One operation at a time: while a check or update holds _updateEntry, further calls are
    // ignored, not queued.
    if (_updateEntry != UpdateEntry::NONE) return;
    if (!workingManifestsReady()) {
        dispatchUpdateEvent(Code::ERROR_NO_LOCAL_MANIFEST);
        return;
    }
    _updateEntry = UpdateEntry::CHECK_UPDATE;
    switch (_updateState) {
        // Found by an earlier check, which also prepared the batch when it could.
        case State::NEED_UPDATE:
        case State::READY_TO_UPDATE: dispatchUpdateEvent(Code::NEW_VERSION_FOUND); break;
        case State::UP_TO_DATE: dispatchUpdateEvent(Code::ALREADY_UP_TO_DATE); break;
        case State::FAIL_TO_UPDATE:
            // A failed update is checked again from the start, beginning with the version file.
            _updateState = State::UNCHECKED;
            downloadVersionFile();
            break;
        case State::UNCHECKED:
        case State::PREDOWNLOAD_VERSION: downloadVersionFile(); break;
        default: break;
    }
}

void AssetsManagerEx::update() {
    if (_updateEntry != UpdateEntry::NONE) return;
    if (!workingManifestsReady()) {
        dispatchUpdateEvent(Code::ERROR_NO_LOCAL_MANIFEST);
        return;
    }
    _updateEntry = UpdateEntry::DO_UPDATE;
    // Each state resumes the flow where it stopped: a downloaded version file or manifest is
    // handled again, a known remote manifest goes straight to the batch, and a missing one is
    // downloaded first.
    switch (_updateState) {
        case State::UNCHECKED:
            _updateState = State::PREDOWNLOAD_VERSION;
            downloadVersionFile();
            break;
        case State::PREDOWNLOAD_VERSION: downloadVersionFile(); break;
        case State::VERSION_LOADED: handleVersionFile(); break;
        case State::MANIFEST_LOADED: handleManifestFile(); break;
        case State::FAIL_TO_UPDATE:
            // Back to the start of the update: unfinished units resume, finished ones are checked.
            if (_remoteManifest->isLoaded()) {
                _updateState = State::NEED_UPDATE;
                startUpdate();
            } else {
                _updateState = State::PREDOWNLOAD_MANIFEST;
                downloadManifestFile();
            }
            break;
        case State::NEED_UPDATE:
        case State::READY_TO_UPDATE:
            if (_remoteManifest->isLoaded()) {
                startUpdate();
            } else {
                _updateState = State::PREDOWNLOAD_MANIFEST;
                downloadManifestFile();
            }
            break;
        case State::PREDOWNLOAD_MANIFEST: downloadManifestFile(); break;
        case State::UPDATING:
        case State::UNZIPPING:
        // Nothing to start, since an update is running or done, so the entry is released at once.
        case State::UP_TO_DATE: _updateEntry = UpdateEntry::NONE; break;
        default: break;
    }
}

void AssetsManagerEx::downloadVersionFile() {
    // A repeat call during DOWNLOADING_VERSION or later starts no second download.
    if (_updateState > State::PREDOWNLOAD_VERSION) return;
    const std::string& url = _localManifest->getVersionFileUrl();
    // Without a version file URL the check goes straight to the manifest; the version file only
    // spares the manifest download when handleVersionFile finds nothing newer.
    if (!url.empty()) {
        _updateState = State::DOWNLOADING_VERSION;
        // Downloads land in staging, which an up-to-date result removes, so it is made again
        // first.
        _fileUtils->createDirectory(_stagingPath);
        _downloader->createDownloadFileTask(url, _stagedVersionPath, kVersionId);
    } else {
        _updateState = State::PREDOWNLOAD_MANIFEST;
        downloadManifestFile();
    }
}

void AssetsManagerEx::downloadManifestFile() {
    if (_updateState != State::PREDOWNLOAD_MANIFEST) return;
    const std::string& url = _localManifest->getManifestFileUrl();
    if (!url.empty()) {
        _updateState = State::DOWNLOADING_MANIFEST;
        _fileUtils->createDirectory(_stagingPath);
        _downloader->createDownloadFileTask(url, _stagedManifestPath, kManifestId);
    } else {
        // No manifest URL: the state falls back to UNCHECKED so a later checkUpdate can try again.
        _updateState = State::UNCHECKED;
        dispatchUpdateEvent(Code::ERROR_DOWNLOAD_MANIFEST);
    }
}

bool AssetsManagerEx::replaceRemoteManifest(const std::function<void(Manifest*)>& read) {
    // A fresh object: the previous remote manifest may be the working one of a staged download.
    Manifest* remote = new (std::nothrow) Manifest();
    if (!remote) return false;
    read(remote);
    // The previous remote object is only released here, so a staged manifest that is that same
    // object keeps its data.
    replaceRetained(_remoteManifest, remote);
    remote->release();
    return true;
}

void AssetsManagerEx::handleVersionFile() {
    if (_updateState != State::VERSION_LOADED) return;
    const bool made = replaceRemoteManifest([this](Manifest* m) { m->parseVersionFile(_stagedVersionPath); });
    // An unparsable version file does not end the check, the full manifest decides instead; only a
    // local version greater than or equal to the remote one ends it as up to date.
    if (!made || !_remoteManifest->isVersionLoaded() ||
        !_localManifest->versionGreaterOrEquals(_remoteManifest, _versionCompareHandle)) {
        _updateState = State::PREDOWNLOAD_MANIFEST;
        downloadManifestFile();
    } else {
        _updateState = State::UP_TO_DATE;
        // Up to date: the version file and any leftover staged download go with staging.
        removeStagingDirectory();
        dispatchUpdateEvent(Code::ALREADY_UP_TO_DATE);
    }
}

void AssetsManagerEx::handleManifestFile() {
    if (_updateState != State::MANIFEST_LOADED) return;
    const bool made = replaceRemoteManifest([this](Manifest* m) { m->parseFile(_stagedManifestPath); });
    std::string problem;
    // A manifest whose asset paths escape storage is refused as a parse error, with the reason
    // logged when hasSafePaths gave one.
    if (!made || !_remoteManifest->isLoaded() || !_remoteManifest->hasSafePaths(&problem)) {
        if (!problem.empty())
            log("AssetsManagerEx: the remote manifest leaves the storage directory with its %s", problem.c_str());
        _updateState = State::UNCHECKED;
        dispatchUpdateEvent(Code::ERROR_PARSE_MANIFEST);
        return;
    }
    if (_localManifest->versionGreaterOrEquals(_remoteManifest, _versionCompareHandle)) {
        _updateState = State::UP_TO_DATE;
        removeStagingDirectory();
        dispatchUpdateEvent(Code::ALREADY_UP_TO_DATE);
        return;
    }
    _updateState = State::NEED_UPDATE;
    // A check only prepares the batch, so a later update() finds READY_TO_UPDATE; an update starts
    // it at once, and NEW_VERSION_FOUND is dispatched after that start.
    if (_updateEntry == UpdateEntry::CHECK_UPDATE) {
        prepareUpdate();
    } else if (_updateEntry == UpdateEntry::DO_UPDATE) {
        startUpdate();
    }
    dispatchUpdateEvent(Code::NEW_VERSION_FOUND);
}

bool AssetsManagerEx::loadRemoteManifest(Manifest* remoteManifest) {
    // For a remote manifest the caller obtained itself: accepted only before any check runs, and
    // held to the same path rule as a downloaded one.
    if (!_ready || !remoteManifest || !remoteManifest->isLoaded() || _updateState > State::UNCHECKED) return false;
    std::string problem;
    if (!remoteManifest->hasSafePaths(&problem)) {
        log("AssetsManagerEx: the remote manifest leaves the storage directory with its %s", problem.c_str());
        return false;
    }
    replaceRetained(_remoteManifest, remoteManifest);
    if (_localManifest->versionGreaterOrEquals(_remoteManifest, _versionCompareHandle)) {
        _updateState = State::UP_TO_DATE;
        removeStagingDirectory();
        dispatchUpdateEvent(Code::ALREADY_UP_TO_DATE);
    } else {
        _updateState = State::NEED_UPDATE;
        dispatchUpdateEvent(Code::NEW_VERSION_FOUND);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Downloader reports

void AssetsManagerEx::onError(const network::DownloadTask& task, int errorCode, int errorCodeInternal,
                              const std::string& errorStr) {
    const std::string& id = task.identifier;
    if (id == kVersionId) {
        // The version file is optional: the manifest tells as well.
        if (_updateState != State::DOWNLOADING_VERSION) return;
        _updateState = State::PREDOWNLOAD_MANIFEST;
        downloadManifestFile();
    } else if (id == kManifestId) {
        // A report that does not match the current state is a late one from an earlier run and is
        // dropped.
        if (_updateState != State::DOWNLOADING_MANIFEST) return;
        _updateState = State::FAIL_TO_UPDATE;
        dispatchUpdateEvent(Code::ERROR_DOWNLOAD_MANIFEST, id, errorStr, errorCode, errorCodeInternal);
    } else {
        // Any other identifier is an asset key of the batch.
        onUnitFailed(id, errorStr, errorCode, errorCodeInternal);
    }
}

void AssetsManagerEx::onProgress(double total, double downloaded, const std::string& /*url*/,
                                 const std::string& customId) {
    if (customId == kVersionId || customId == kManifestId) {
        // Bookkeeping downloads report their own percentage, clamped to 0..100: 30 of 120 bytes
        // gives 25.
        _bytePercent = total > 0 ? static_cast<float>(std::min(100.0, std::max(0.0, downloaded * 100 / total))) : 0;
        dispatchUpdateEvent(Code::UPDATE_PROGRESSION, customId);
        return;
    }
    auto unit = _units.find(customId);
    if (unit == _units.end()) return;
    // _bytesPerUnit holds each unit's last byte count, so only the growth is added: reports of 100
    // and then 250 bytes add 100 and then 150 to _downloadedBytes.
    auto known = _bytesPerUnit.find(customId);
    if (known != _bytesPerUnit.end()) {
        _downloadedBytes += downloaded - known->second;
        known->second = downloaded;
    } else {
        if (_stagedManifest) _stagedManifest->setAssetDownloadState(customId, Manifest::DownloadState::DOWNLOADING);
        _bytesPerUnit.emplace(customId, downloaded);
        _downloadedBytes += downloaded;
        // A unit without a size in the manifest is sized from its first report; startBatch counted
        // the sized ones, so every unit is counted once and _totalKnown is set when all are.
        if (unit->second.size <= 0) {
            // An unknown length (-1) adds nothing, but the unit counts as known.
            if (total > 0) _totalBytes += total;
            ++_sizesKnown;
            if (_sizesKnown >= _totalFiles) _totalKnown = 1;
        }
    }
    if (_totalKnown && _updateState == State::UPDATING) {
        const double ratio = _totalBytes > 0 ? _downloadedBytes * 100 / _totalBytes : 0;
        const float percent = static_cast<float>(std::min(100.0, std::max(0.0, ratio)));
        // An event only when the whole percent changes: 41.2 to 41.9 is silent, 41.9 to 42.1
        // reports.
        if (static_cast<int>(percent) != static_cast<int>(_bytePercent)) {
            _bytePercent = percent;
            dispatchUpdateEvent(Code::UPDATE_PROGRESSION, customId);
        }
    }
}

void AssetsManagerEx::onSuccess(const std::string& /*srcUrl*/, const std::string& storagePath,
                                const std::string& customId) {
    if (customId == kVersionId) {
        if (_updateState != State::DOWNLOADING_VERSION) return;
        _updateState = State::VERSION_LOADED;
        handleVersionFile();
        return;
    }
    if (customId == kManifestId) {
        if (_updateState != State::DOWNLOADING_MANIFEST) return;
        _updateState = State::MANIFEST_LOADED;
        handleManifestFile();
        return;
    }
    // The asset is looked up in the remote manifest; a key it does not list is accepted without
    // verification.
    const ManifestAsset* asset = nullptr;
    if (_remoteManifest) {
        auto it = _remoteManifest->getAssets().find(customId);
        if (it != _remoteManifest->getAssets().end()) asset = &it->second;
    }
    if (!asset) {
        onUnitSucceeded(customId, storagePath);
        return;
    }
    // An md5 that is not valid text needs no hashing: onUnitVerified rejects it, or applies the
    // missing-md5 rule when it is empty.
    if (!isMd5Text(asset->md5)) {
        onUnitVerified(customId, storagePath, std::string(), false);
        return;
    }
    // Hashing reads the whole file: off the engine thread.
    auto digest = std::make_shared<std::string>();
    auto readable = std::make_shared<bool>(false);
    const std::string path = storagePath;
    runJob([path, digest, readable] { *readable = md5OfFile(path, digest.get()); },
           [customId, path, digest, readable](AssetsManagerEx* manager) {
               manager->onUnitVerified(customId, path, *digest, *readable);
           });
}

void AssetsManagerEx::onUnitVerified(const std::string& key, const std::string& path, const std::string& digest,
                                     bool readable) {
    // When the key is not listed the default-constructed asset, with an empty md5, is used and
    // goes through the missing-md5 rule.
    ManifestAsset asset;
    if (_remoteManifest) {
        auto it = _remoteManifest->getAssets().find(key);
        if (it != _remoteManifest->getAssets().end()) asset = it->second;
    }
    // Each rejection deletes the downloaded file and counts the unit as failed, so a retry
    // downloads it afresh.
    auto reject = [&](const char* why) {
        log("AssetsManagerEx: %s (%s) %s", key.c_str(), path.c_str(), why);
        if (_fileUtils) _fileUtils->removeFile(path);
        onUnitFailed(key, kVerificationFailed, 0, 0);
    };
    // Checked in order: a missing md5 (refused only when settings require one, else logged once
    // per batch), a malformed md5, an unreadable file, a mismatch; the verify callback runs only
    // when these pass.
    if (asset.md5.empty()) {
        if (HotUpdateSettings::current().requireMd5) return reject("has no md5 in the manifest");
        if (!_missingMd5Logged) {
            log("AssetsManagerEx: assets without an md5 are installed unchecked (%s is one)", key.c_str());
            _missingMd5Logged = true;
        }
    } else if (!isMd5Text(asset.md5)) {
        return reject("has an md5 that is not 32 hex digits");
    } else if (!readable) {
        return reject("cannot be read");
    } else if (!sameMd5(digest, asset.md5)) {
        return reject("does not match its md5");
    }
    if (_verifyCallback && !_verifyCallback(path, asset)) return reject("was refused by the verify callback");
    // A compressed asset counts as done only once unpacked; decompressDownloadedZip reports
    // success or failure.
    if (asset.compressed) {
        decompressDownloadedZip(key, path);
        return;
    }
    onUnitSucceeded(key, path);
}

// ---------------------------------------------------------------------------------------------
// The batch

void AssetsManagerEx::resetProgress() {
    // Called at the start of each prepared batch so nothing from an earlier run is counted twice.
    _failedUnits.clear();
    _units.clear();
    _bytesPerUnit.clear();
    _recheckIds.clear();
    _totalFiles = 0;
    _waitingFiles = 0;
    _nextSavePoint = 0;
    _sizesKnown = 0;
    _filePercent = 0;
    _bytePercent = 0;
    _totalBytes = 0;
    _downloadedBytes = 0;
    _totalKnown = 0;
    _resuming = false;
    _missingMd5Logged = false;
}

void AssetsManagerEx::prepareUpdate() {
    if (_updateState != State::NEED_UPDATE || !_localManifest || !_remoteManifest) return;
    resetProgress();
    _fileUtils->createDirectory(_stagingPath);

    if (_stagedManifest && _stagedManifest->isLoaded() && _stagedManifest->isUpdating() &&
        _stagedManifest->versionEquals(_remoteManifest)) {
        // An interrupted update of the same version: the unfinished units resume, and the finished
        // ones are hashed again before anything starts.
        _stagedManifest->saveToFile(_stagedManifestPath);
        // collectResumeUnits fills _units from the working manifest with staging as root;
        // compressed finished units are not rechecked because their archive is deleted once
        // unpacked.
        _stagedManifest->collectResumeUnits(_units, _stagingPath);
        for (const auto& entry : _stagedManifest->getAssets()) {
            if (entry.second.downloadState == static_cast<int>(Manifest::DownloadState::SUCCEEDED) &&
                !entry.second.compressed)
                _recheckIds.push_back(entry.first);
        }
        // The _totalBytes summed here is reset by startUpdate and summed again by startBatch.
        _totalFiles = _waitingFiles = static_cast<int>(_units.size());
        _resuming = true;
        for (const auto& unit : _units)
            if (unit.second.size > 0) _totalBytes += unit.second.size;
        _updateState = State::READY_TO_UPDATE;
        return;
    }

    // A working manifest of another version, or one not mid-update, means the staged files belong
    // to a different download: staging is wiped and restarted with the remote manifest saved as
    // its working copy.
    if (_stagedManifest) {
        removeStagingDirectory();
        replaceRetained(_stagedManifest, static_cast<Manifest*>(nullptr));
        _fileUtils->createDirectory(_stagingPath);
        _remoteManifest->saveToFile(_stagedManifestPath);
    }
    // From here the working manifest is the remote object itself, so the download states set below
    // are recorded on _remoteManifest too; replaceRemoteManifest parses into a fresh object for
    // that reason.
    replaceRetained(_stagedManifest, _remoteManifest);

    const auto diff = _localManifest->computeDiff(_remoteManifest);
    // Nothing differs: no download is needed and the install runs at once, linking the current
    // files into staging.
    if (diff.empty()) {
        finishUpdate();
        return;
    }
    const std::string& packageUrl = _remoteManifest->getPackageUrl();
    for (const auto& entry : diff) {
        // Deleted assets are not downloaded; the install leaves them out when it links storage
        // into staging.
        if (entry.second.type == Manifest::DiffType::DELETED) continue;
        const ManifestAsset& asset = entry.second.asset;
        DownloadUnit unit;
        // An asset path that would land outside staging aborts the whole batch, as a parse error,
        // before any download starts.
        if (!joinAssetPath(_stagingPath, asset.path, &unit.storagePath)) {
            log("AssetsManagerEx: asset path \"%s\" leaves the staging directory", asset.path.c_str());
            resetProgress();
            _updateState = State::UNCHECKED;
            dispatchUpdateEvent(Code::ERROR_PARSE_MANIFEST);
            return;
        }
        unit.customId = entry.first;
        unit.srcUrl = assetDownloadUrl(packageUrl, asset);
        unit.size = asset.size;
        _units.emplace(entry.first, unit);
        _stagedManifest->setAssetDownloadState(entry.first, Manifest::DownloadState::UNSTARTED);
        if (asset.size > 0) _totalBytes += asset.size;
    }
    // Marked as updating and saved before any download, so a restart finds the batch to resume.
    _stagedManifest->setUpdating(true);
    _stagedManifest->saveToFile(_stagedManifestPath);
    _totalFiles = _waitingFiles = static_cast<int>(_units.size());
    _updateState = State::READY_TO_UPDATE;
}

void AssetsManagerEx::startUpdate() {
    // A new version that no check prepared is prepared here; prepareUpdate can also end the flow
    // (nothing to download, or a bad path), and then nothing starts.
    if (_updateState == State::NEED_UPDATE) prepareUpdate();
    if (_updateState != State::READY_TO_UPDATE) return;
    // startBatch sums the unit sizes again, so the earlier sum is dropped: with units of 300 and
    // 200 bytes the total would otherwise be 1000.
    _totalBytes = 0;
    _updateState = State::UPDATING;
    // Finished units of a resumed batch are hashed first; the batch then starts from the job's
    // completion.
    if (!_recheckIds.empty()) {
        recheckFinishedUnits();
        return;
    }
    sendStartMessage();
    startBatch();
}

void AssetsManagerEx::sendStartMessage() {
    // 160 bytes holds either text with any int.
    char message[160];
    std::snprintf(message, sizeof(message),
                  _resuming ? "Resuming from previous unfinished update, %d files remains to be finished."
                            : "Start to update %d files from remote package.",
                  _totalFiles);
    dispatchUpdateEvent(Code::UPDATE_PROGRESSION, "", message);
}

void AssetsManagerEx::recheckFinishedUnits() {
    struct Check {
        std::string key;
        std::string path;
        std::string md5;
        bool bad = false;
    };
    // The paths and md5s are copied on the engine thread so the job reads nothing the manager
    // owns.
    auto checks = std::make_shared<std::vector<Check>>();
    const bool requireMd5 = HotUpdateSettings::current().requireMd5;
    for (const std::string& key : _recheckIds) {
        auto it = _stagedManifest->getAssets().find(key);
        if (it == _stagedManifest->getAssets().end()) continue;
        Check check;
        check.key = key;
        // A unit whose path would leave staging is skipped, not checked.
        if (!joinAssetPath(_stagingPath, it->second.path, &check.path)) continue;
        check.md5 = it->second.md5;
        checks->push_back(std::move(check));
    }
    _recheckIds.clear();
    runJob(
        [checks, requireMd5] {
            for (Check& check : *checks) {
                if (check.md5.empty()) {
                    // No md5: accepted unless settings require one.
                    check.bad = requireMd5;
                    continue;
                }
                std::string digest;
                check.bad = !isMd5Text(check.md5) || !md5OfFile(check.path, &digest) || !sameMd5(digest, check.md5);
            }
        },
        [checks](AssetsManagerEx* manager) {
            // Nothing is queued when the state changed while the files were hashed.
            if (manager->_updateState != State::UPDATING) return;
            const std::string& packageUrl = manager->_stagedManifest->getPackageUrl();
            for (const Check& check : *checks) {
                if (!check.bad) continue;
                auto it = manager->_stagedManifest->getAssets().find(check.key);
                if (it == manager->_stagedManifest->getAssets().end()) continue;
                log("AssetsManagerEx: %s no longer matches its md5 and is downloaded again", check.path.c_str());
                if (manager->_fileUtils) manager->_fileUtils->removeFile(check.path);
                manager->_stagedManifest->setAssetDownloadState(check.key, Manifest::DownloadState::UNSTARTED);
                DownloadUnit unit;
                unit.customId = check.key;
                unit.srcUrl = assetDownloadUrl(packageUrl, it->second);
                unit.storagePath = check.path;
                unit.size = it->second.size;
                // emplace leaves a unit already queued alone, so no unit is counted twice in
                // _totalFiles.
                if (manager->_units.emplace(check.key, unit).second) {
                    ++manager->_totalFiles;
                    ++manager->_waitingFiles;
                }
            }
            manager->sendStartMessage();
            manager->startBatch();
        });
}

void AssetsManagerEx::startBatch() {
    // pumpQueue takes ids from the back, so downloads start in the reverse of _units' iteration
    // order.
    _pendingIds.clear();
    _downloadedBytes = 0;
    for (const auto& entry : _units) {
        if (entry.second.size > 0) {
            // Units with a known size are counted here; onProgress adds the others on their first
            // report.
            _totalBytes += entry.second.size;
            ++_sizesKnown;
        }
        _pendingIds.push_back(entry.first);
    }
    if (_sizesKnown >= _totalFiles) _totalKnown = 1;
    pumpQueue();
}

void AssetsManagerEx::pumpQueue() {
    if (_pumping) {
        // A unit that failed at once, from inside the loop below: the loop goes round again.
        _pumpAgain = true;
        return;
    }
    _pumping = true;
    do {
        _pumpAgain = false;
        // No unit left waiting, including an empty batch: the batch ends here.
        if (_waitingFiles <= 0) {
            _pumping = false;
            onBatchFinished();
            return;
        }
        // At most _maxConcurrentTask downloads run; ids no longer in _units are skipped.
        while (_runningTasks < _maxConcurrentTask && !_pendingIds.empty()) {
            const std::string key = _pendingIds.back();
            _pendingIds.pop_back();
            auto unit = _units.find(key);
            if (unit == _units.end()) continue;
            ++_runningTasks;
            // Copied before the call, since a report from the downloader may change _units.
            const DownloadUnit copy = unit->second;
            _fileUtils->createDirectory(directoryOf(copy.storagePath));
            if (_stagedManifest) _stagedManifest->setAssetDownloadState(key, Manifest::DownloadState::DOWNLOADING);
            _downloader->createDownloadFileTask(copy.srcUrl, copy.storagePath, copy.customId);
        }
    } while (_pumpAgain);
    _pumping = false;
    // Saves the working manifest as file progress passes each further tenth: at 25% the first pass
    // saves and moves the mark to 0.1, the next pass to 0.2, one step per pass.
    if (_filePercent / 100 > _nextSavePoint) {
        if (_stagedManifest) _stagedManifest->saveToFile(_stagedManifestPath);
        _nextSavePoint += 0.1f;
    }
}

void AssetsManagerEx::onUnitSucceeded(const std::string& key, const std::string& /*path*/) {
    if (_stagedManifest) _stagedManifest->setAssetDownloadState(key, Manifest::DownloadState::SUCCEEDED);
    // A retried unit that now succeeds leaves the failed list.
    _failedUnits.erase(key);
    if (_units.count(key)) {
        --_waitingFiles;
        // Example: 10 files with 3 still waiting gives 70.
        _filePercent = _totalFiles > 0 ? static_cast<float>(_totalFiles - _waitingFiles) * 100 / _totalFiles : 0;
        dispatchUpdateEvent(Code::UPDATE_PROGRESSION);
    }
    dispatchUpdateEvent(Code::ASSET_UPDATED, key);
    // Decrements without going below zero.
    _runningTasks = _runningTasks < 2 ? 0 : _runningTasks - 1;
    pumpQueue();
}

void AssetsManagerEx::onUnitFailed(const std::string& key, const std::string& message, int errorCode,
                                   int errorCodeInternal) {
    auto unit = _units.find(key);
    if (unit != _units.end()) {
        --_waitingFiles;
        _failedUnits.emplace(key, unit->second);
    }
    dispatchUpdateEvent(Code::ERROR_UPDATING, key, message, errorCode, errorCodeInternal);
    // Back to UNSTARTED in the working manifest, so a resumed update fetches it again.
    if (_stagedManifest) _stagedManifest->setAssetDownloadState(key, Manifest::DownloadState::UNSTARTED);
    _runningTasks = _runningTasks < 2 ? 0 : _runningTasks - 1;
    pumpQueue();
}

void AssetsManagerEx::onBatchFinished() {
    if (_stagedManifest) _stagedManifest->saveToFile(_stagedManifestPath);
    // Any failed unit fails the batch; staging and _failedUnits stay for downloadFailedAssets or a
    // later update().
    if (!_failedUnits.empty()) {
        _updateState = State::FAIL_TO_UPDATE;
        dispatchUpdateEvent(Code::UPDATE_FAILED);
        return;
    }
    if (_updateState == State::UPDATING) finishUpdate();
}

void AssetsManagerEx::downloadFailedAssets() {
    if (!workingManifestsReady()) {
        dispatchUpdateEvent(Code::ERROR_NO_LOCAL_MANIFEST);
        return;
    }
    // Ignored while a batch runs or before a remote manifest is loaded.
    if (_updateState == State::UPDATING || !_remoteManifest->isLoaded()) return;
    _updateState = State::UPDATING;
    _units.clear();
    _bytesPerUnit.clear();
    _sizesKnown = 0;
    _filePercent = 0;
    _bytePercent = 0;
    _totalBytes = 0;
    _downloadedBytes = 0;
    _nextSavePoint = 0;
    _totalKnown = 0;
    // _failedUnits is not cleared: onUnitSucceeded removes each unit that succeeds, and one that
    // fails again is already in it.
    _totalFiles = _waitingFiles = static_cast<int>(_failedUnits.size());
    if (_totalFiles > 0) {
        _units = _failedUnits;
        startBatch();
    } else {
        // No failed units: onBatchFinished installs straight away, the state now being UPDATING.
        onBatchFinished();
    }
}

// ---------------------------------------------------------------------------------------------
// Unpacking

void AssetsManagerEx::decompressDownloadedZip(const std::string& key, const std::string& zipPath) {
    const HotUpdateSettings& settings = HotUpdateSettings::current();
    ArchiveLimits limits;
    limits.maxEntryBytes = settings.maxZipEntryBytes;
    limits.maxTotalBytes = settings.maxZipTotalBytes;
    limits.maxEntries = settings.maxZipEntries;
    // The scratch directory is made under staging, where the archive lies, to keep both on one
    // file system as decompress requires.
    const std::string scratchParent = _stagingPath;
    auto unpacked = std::make_shared<bool>(false);
    auto error = std::make_shared<std::string>();
    // The archive is unpacked into its own directory within staging and deleted after the attempt,
    // whatever the outcome.
    runJob(
        [zipPath, scratchParent, limits, unpacked, error] {
            *unpacked = decompress(zipPath, scratchParent, limits, error.get());
            ::unlink(zipPath.c_str());
        },
        [key, zipPath, unpacked, error](AssetsManagerEx* manager) {
            if (*unpacked) {
                // Success is reported with the archive's path, which no longer exists.
                manager->onUnitSucceeded(key, zipPath);
                return;
            }
            ::unlink(zipPath.c_str());
            log("AssetsManagerEx: cannot unpack %s: %s", zipPath.c_str(), error->c_str());
            const std::string message = "Unable to decompress file " + zipPath;
            manager->dispatchUpdateEvent(Code::ERROR_DECOMPRESS, "", message);
            manager->onUnitFailed(key, message, 0, 0);
        });
}

void AssetsManagerEx::runJob(std::function<void()> job, std::function<void(AssetsManagerEx*)> done) {
    // Both are held weakly: with the manager destroyed or the scheduler gone, `done` does not run.
    const std::weak_ptr<Liveness> alive = _liveness;
    const std::weak_ptr<Scheduler> scheduler = _scheduler;
    auto finish = [alive, done]() {
        if (std::shared_ptr<Liveness> liveness = alive.lock()) {
            KeepAlive keep(liveness->manager);
            done(liveness->manager);
        }
    };
    AsyncTaskPool* pool = AsyncTaskPool::getInstance();
    // No task pool: both parts run here, synchronously, so `done` runs before runJob returns.
    if (!pool) {
        job();
        finish();
        return;
    }
    pool->enqueue(AsyncTaskPool::TaskType::UNPACK, nullptr, nullptr, [job, finish, scheduler] {
        job();
        // `done` goes back to the engine thread; when the scheduler is gone it is dropped.
        if (std::shared_ptr<Scheduler> target = scheduler.lock()) target->performFunctionInEngineThread(finish);
    });
}

// ---------------------------------------------------------------------------------------------
// Installing

bool AssetsManagerEx::installStaging(std::string* failedStep) {
    if (!_stagedManifest || !_localManifest || !_remoteManifest) {
        *failedStep = "no working manifest";
        return false;
    }
    return installStagedVersion(_storagePath, *_localManifest, *_remoteManifest, *_stagedManifest, failedStep);
}

bool AssetsManagerEx::installStagedVersion(const std::string& storagePath, const Manifest& installed,
                                           const Manifest& incoming, Manifest& working, std::string* failedStep) {
    FileOperations& operations = FileOperations::current();
    // Works from the given storage path alone, deriving the same staging, old and manifest paths
    // as setStoragePath.
    const std::string storage = withSlash(storagePath);
    const std::string staging = siblingDirectory(storage, "_temp");
    const std::string old = siblingDirectory(storage, "_old");
    const std::string stagedVersion = staging + kVersionFileName;
    const std::string stagedManifest = staging + kTempManifestFileName;
    const std::string cachedManifest = storage + kManifestFileName;
    if (!isDirectory(staging) && ::mkdir(staging.c_str(), 0755) != 0) {
        *failedStep = failure("mkdir", staging);
        return false;
    }

    // 1. T gets what S holds and T lacks, except deleted assets and S's manifest.
    std::unordered_set<std::string> skip{cachedManifest};
    // Assets the installed version has and the incoming one lacks are the deleted ones; their full
    // paths under storage go into `skip`.
    const auto& incomingAssets = incoming.getAssets();
    for (const auto& entry : installed.getAssets()) {
        std::string path;
        if (incomingAssets.find(entry.first) == incomingAssets.end() &&
            joinAssetPath(storage, entry.second.path, &path))
            skip.insert(path);
    }
    // Without a storage directory there is nothing to carry over.
    if (isDirectory(storage) && !linkMissing(storage, staging, skip, operations, failedStep))
        return false;

    // 2. No file the downloader or a save left half-done goes in. Only names of that form are
    // looked up among the manifest's files, which are named on first need.
    std::unordered_set<std::string> known;
    // Built once, on the first candidate name, from the staging paths of every incoming asset plus
    // the three manifest files.
    auto isKnown = [&](const std::string& path) {
        if (known.empty()) {
            known = {stagedVersion, stagedManifest, staging + kManifestFileName};
            known.reserve(incomingAssets.size() + 3);
            for (const auto& entry : incomingAssets) {
                std::string joined;
                if (joinAssetPath(staging, entry.second.path, &joined)) known.insert(std::move(joined));
            }
        }
        return known.count(path) != 0;
    };
    std::vector<std::string> directories{staging};
    while (!directories.empty()) {
        const std::string dir = directories.back();
        directories.pop_back();
        for (const DirectoryEntry& entry : directoryEntries(dir)) {
            const std::string& name = entry.name;
            const std::string path = dir + name;
            const unsigned char type = entryType(path, entry.type);
            // Entries that vanished since the listing are ignored.
            if (type == DT_UNKNOWN) continue;
            std::string base;
            bool scratch = false;
            if (type == DT_DIR) {
                // A directory counts as decompress's scratch only directly under staging, named
                // exactly with the prefix and six characters, and not a manifest path; every other
                // directory is walked.
                scratch = dir == staging && isScratchOf(name, kUnpackScratchPrefix, &base) && base.empty() &&
                          !isKnown(path);
                if (!scratch) directories.push_back(path + "/");
            } else {
                // Example: "img/a.png.tmp" is removed when "img/a.png" is an incoming asset, and
                // so is "img/a.png.part-" with six more characters; a file that is itself a
                // manifest path is kept whatever its name.
                scratch = ((endsWith(path, kResumeSuffix) &&
                            isKnown(path.substr(0, path.size() - std::strlen(kResumeSuffix)))) ||
                           ((isScratchOf(path, kDownloadPartSuffix, &base) ||
                             isScratchOf(path, kWritePartSuffix, &base)) &&
                            isKnown(base))) &&
                          !isKnown(path);
            }
            if (scratch && !operations.remove(path)) {
                *failedStep = failure("remove", path);
                return false;
            }
        }
    }

    // 3. The working manifest, done, becomes T's manifest; the working copy goes.
    working.setUpdating(false);
    // This write creates staging's project.manifest, the mark recoverInterruptedInstall takes as a
    // complete install, so it comes only after the cleanup.
    if (!working.saveToFile(staging + kManifestFileName, operations)) {
        *failedStep = "saving " + staging + kManifestFileName;
        return false;
    }
    // The working copy is removed so it does not move into storage.
    if (!operations.remove(stagedManifest)) {
        *failedStep = failure("remove", stagedManifest);
        return false;
    }

    // 4. Everything on disk, then the swap.
    if (!operations.flush(staging)) {
        *failedStep = failure("flush", staging);
        return false;
    }
    // Storage moves aside first, then staging takes its name; between the two renames storage does
    // not exist, the state setStoragePath recovers from.
    if (!operations.rename(storage, old)) {
        *failedStep = failure("rename", storage);
        return false;
    }
    if (!operations.rename(staging, storage)) {
        *failedStep = failure("rename", staging);
        // The second rename failed: the old version is moved back.
        if (!operations.rename(old, storage))
            log("AssetsManagerEx: cannot rename %s back: %s; the next start puts it back", old.c_str(),
                std::strerror(errno));
        return false;
    }
    if (!operations.remove(old))
        log("AssetsManagerEx: cannot remove %s: %s", old.c_str(), std::strerror(errno));
    return true;
}

void AssetsManagerEx::finishUpdate() {
    std::string failedStep;
    if (!installStaging(&failedStep)) {
        log("AssetsManagerEx: the update was not installed (%s); the installed version stays", failedStep.c_str());
        // Staging is marked as still updating and saved, so a later update() resumes it rather
        // than starting over.
        if (_stagedManifest && isDirectory(_stagingPath)) {
            _stagedManifest->setUpdating(true);
            _stagedManifest->saveToFile(_stagedManifestPath);
        }
        _updateState = State::FAIL_TO_UPDATE;
        dispatchUpdateEvent(Code::UPDATE_FAILED);
        return;
    }
    // The remote manifest is the local one now, rooted in the storage directory.
    replaceRetained(_localManifest, _remoteManifest);
    _localManifest->setManifestRoot(_storagePath);
    Manifest* empty = new (std::nothrow) Manifest();
    // The remote slot gets an empty manifest rather than null, so workingManifestsReady still
    // passes for the next check.
    replaceRetained(_remoteManifest, empty);
    if (empty) empty->release();
    _localManifest->prependSearchPaths();
    // Full paths resolved before the install may name files the update replaced or removed.
    _fileUtils->purgeCachedEntries();
    _updateState = State::UP_TO_DATE;
    dispatchUpdateEvent(Code::UPDATE_FINISHED);
}

}  // namespace extension
}  // namespace engine
