#pragma once

// Keeps the game's scripts and assets up to date from a server. The manager owns a local
// manifest (the built-in one, or a newer cached one from an earlier update), fetches the remote
// version file and manifest, decides whether an update is needed, downloads the changed assets,
// checks each against its MD5, unpacks archives, and installs the new version as a whole.
//
// Storage layout, for a storage path S (ending with "/"): S holds the installed update and its
// "project.manifest"; T (S with "_temp" before the final "/") holds the downloads in progress and
// "project.manifest.temp", the working manifest with per-asset states; S with "_old" is where
// the installed version briefly goes while T takes its place.
//
// Installing: nothing in S changes until every unit is verified and unpacked. T is completed with
// links to what S holds and T lacks, the working manifest is saved in T as "project.manifest",
// everything is flushed, then S is renamed aside, T renamed to S and the old folder removed. A
// manager made on S after a crash puts back whichever complete version the renames left.
//
// Engine thread only. Downloader reports and the worker jobs (hashing and unpacking, on the
// asynchronous task pool's queue 2) come back through the scheduler given to setScheduler.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/assets-manager/EventAssetsManagerEx.h"
#include "engine/assets-manager/Manifest.h"
#include "engine/foundation/Ref.h"

namespace engine {

class FileUtils;
class Scheduler;

namespace network {
class Downloader;
class DownloadTask;
}  // namespace network

namespace extension {

class FileOperations;

class AssetsManagerEx : public Ref {
public:
    enum class State {
        UNINITED = 0,
        UNCHECKED = 1,
        PREDOWNLOAD_VERSION = 2,
        DOWNLOADING_VERSION = 3,
        VERSION_LOADED = 4,
        PREDOWNLOAD_MANIFEST = 5,
        DOWNLOADING_MANIFEST = 6,
        MANIFEST_LOADED = 7,
        NEED_UPDATE = 8,
        READY_TO_UPDATE = 9,
        UPDATING = 10,
        UNZIPPING = 11,
        UP_TO_DATE = 12,
        FAIL_TO_UPDATE = 13,
    };

    enum class UpdateEntry : char { NONE = 0, CHECK_UPDATE = 1, DO_UPDATE = 2 };

    using VersionCompareHandle = Manifest::VersionCompare;
    using VerifyCallback = std::function<bool(const std::string& path, const ManifestAsset& asset)>;
    using EventCallback = std::function<void(EventAssetsManagerEx* event)>;

    static const std::string kVersionId;   // "@version"
    static const std::string kManifestId;  // "@manifest"
    static const char* const kVersionFileName;
    static const char* const kManifestFileName;
    static const char* const kTempManifestFileName;

    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath);
    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                    const VersionCompareHandle& handle);
    // Autoreleased; null when it cannot be allocated.
    static AssetsManagerEx* create(const std::string& manifestUrl, const std::string& storagePath);

    // The folders a storage path gives a manager, each ending with '/': the storage directory S
    // (a relative path lies under the writable directory), the staging directory S + "_temp" and
    // S + "_old", where an install parks the version it replaces. The manager creates, fills and
    // removes all three. Empty when the manager would refuse the path.
    static std::vector<std::string> storageFolders(const std::string& storagePath);
    ~AssetsManagerEx() override;

    // The scheduler every manager made afterwards reports to (downloads and worker jobs).
    static void setScheduler(const std::shared_ptr<Scheduler>& scheduler);

    void checkUpdate();
    void update();
    void prepareUpdate();
    void downloadFailedAssets();

    bool loadLocalManifest(const std::string& manifestUrl);
    bool loadLocalManifest(Manifest* localManifest, const std::string& storagePath);
    bool loadRemoteManifest(Manifest* remoteManifest);

    State getState() const { return _updateState; }
    const std::string& getStoragePath() const { return _storagePath; }
    Manifest* getLocalManifest() const { return _localManifest; }
    Manifest* getRemoteManifest() const { return _remoteManifest; }
    int getMaxConcurrentTask() const { return _maxConcurrentTask; }
    // The number of units downloaded at once; values below 1 are refused.
    void setMaxConcurrentTask(int max);
    bool isResuming() const { return _resuming; }
    double getTotalBytes() const { return _totalBytes; }
    double getDownloadedBytes() const { return _downloadedBytes; }
    int getTotalFiles() const { return _totalFiles; }
    int getDownloadedFiles() const { return _totalFiles - _waitingFiles; }

    void setEventCallback(const EventCallback& callback) { _eventCallback = callback; }
    // Runs after the MD5 check of each downloaded asset; false fails the asset.
    void setVerifyCallback(const VerifyCallback& callback) { _verifyCallback = callback; }
    void setVersionCompareHandle(const VersionCompareHandle& handle) { _versionCompareHandle = handle; }

    // Installs the version staged beside `storagePath` over it, as a whole: completes the staging
    // directory from storage (except what `incoming` deletes), saves `working` there as its
    // manifest, flushes, and swaps the two directories. On failure `failedStep` names the step and
    // storage is unchanged (or put back at the next construction). Called when a batch completes.
    static bool installStagedVersion(const std::string& storagePath, const Manifest& installed,
                                     const Manifest& incoming, Manifest& working, std::string* failedStep);

protected:
    virtual void onError(const network::DownloadTask& task, int errorCode, int errorCodeInternal,
                         const std::string& errorStr);
    virtual void onProgress(double total, double downloaded, const std::string& url, const std::string& customId);
    virtual void onSuccess(const std::string& srcUrl, const std::string& storagePath, const std::string& customId);

private:
    struct Liveness {
        AssetsManagerEx* manager;
    };

    void init(const std::string& manifestUrl, const std::string& storagePath);
    bool setStoragePath(const std::string& storagePath);
    void recoverInterruptedInstall();
    void createWorkingManifests();
    void dropManifests();
    bool workingManifestsReady() const;

    void dispatchUpdateEvent(EventAssetsManagerEx::EventCode code, const std::string& assetId = "",
                             const std::string& message = "", int curleCode = 0, int curlmCode = 0);
    void downloadVersionFile();
    void downloadManifestFile();
    // The remote manifest becomes a new object filled by `read`; false when none could be made.
    bool replaceRemoteManifest(const std::function<void(Manifest*)>& read);
    void handleVersionFile();
    void handleManifestFile();
    void startUpdate();
    void sendStartMessage();
    void startBatch();
    void pumpQueue();
    void onUnitVerified(const std::string& key, const std::string& path, const std::string& digest, bool readable);
    void onUnitSucceeded(const std::string& key, const std::string& path);
    void onUnitFailed(const std::string& key, const std::string& message, int errorCode, int errorCodeInternal);
    void onBatchFinished();
    void finishUpdate();
    bool installStaging(std::string* failedStep);
    void decompressDownloadedZip(const std::string& key, const std::string& zipPath);
    void recheckFinishedUnits();
    void resetProgress();
    void removeStagingDirectory();
    // Runs `job` on the worker queue; `done` runs afterwards on the engine thread while the
    // manager lives.
    void runJob(std::function<void()> job, std::function<void(AssetsManagerEx*)> done);

    FileUtils* _fileUtils = nullptr;
    State _updateState = State::UNINITED;
    std::shared_ptr<network::Downloader> _downloader;
    std::weak_ptr<Scheduler> _scheduler;
    std::shared_ptr<Liveness> _liveness;
    std::string _storagePath;
    std::string _stagingPath;
    std::string _oldPath;
    std::string _stagedVersionPath;
    std::string _cachedManifestPath;
    std::string _stagedManifestPath;
    std::string _manifestUrl;
    bool _storageRefused = false;
    Manifest* _localManifest = nullptr;
    Manifest* _stagedManifest = nullptr;
    Manifest* _remoteManifest = nullptr;
    UpdateEntry _updateEntry = UpdateEntry::NONE;
    DownloadUnits _units;
    DownloadUnits _failedUnits;
    std::vector<std::string> _pendingIds;
    // Assets an earlier process marked done, hashed again before a resumed batch starts.
    std::vector<std::string> _recheckIds;
    bool _resuming = false;
    int _maxConcurrentTask = 32;
    int _runningTasks = 0;
    float _bytePercent = 0;
    float _filePercent = 0;
    int _totalKnown = 0;
    int _sizesKnown = 0;
    double _totalBytes = 0;
    double _downloadedBytes = 0;
    std::unordered_map<std::string, double> _bytesPerUnit;
    int _totalFiles = 0;
    int _waitingFiles = 0;
    float _nextSavePoint = 0;
    bool _missingMd5Logged = false;
    bool _pumping = false;
    bool _pumpAgain = false;
    VersionCompareHandle _versionCompareHandle;
    VerifyCallback _verifyCallback;
    EventCallback _eventCallback;
    bool _ready = false;
};

}  // namespace extension
}  // namespace engine
