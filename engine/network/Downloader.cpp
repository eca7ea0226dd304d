/*
 * Creates task records, hands them to the curl implementation and forwards the implementation's
 * reports to the four public callbacks. The constructor fills the hints' storage root before
 * building the implementation, so both resolve storage paths against the same directory.
 * wireImplementation installs lambdas that capture this on the implementation. The destructor
 * destroys the implementation first, so those lambdas never run against a half-destroyed
 * downloader. Each creation method returns null when allocation fails or an argument is empty;
 * otherwise it returns the record the implementation took over.
 */
#include "engine/network/Downloader.h"

#include <new>

#include "engine/network/DownloadResumeData.h"
#include "engine/network/DownloaderCurl.h"
#include "engine/storage/FileUtils.h"

namespace engine {
namespace network {

DownloadTask::DownloadTask() = default;

DownloadTask::~DownloadTask() = default;

// Delegates with default hints, so the storage root comes from the file layer.
Downloader::Downloader(const std::shared_ptr<Scheduler>& scheduler)
    : Downloader(scheduler, DownloaderHints()) {}

namespace {

// The hints with the directory of relative storage paths filled in: the file layer's writable
// path unless the caller named one.
DownloaderHints withStorageRoot(DownloaderHints hints) {
    // Without a file-layer instance the root stays empty, and relative storage paths then resolve
    // to nothing.
    if (hints.relativeStorageRoot.empty())
        if (FileUtils* files = FileUtils::getInstance()) hints.relativeStorageRoot = files->getWritablePath();
    return hints;
}

}  // namespace

Downloader::Downloader(const std::shared_ptr<Scheduler>& scheduler, const DownloaderHints& hints)
    : _hints(withStorageRoot(hints)), _impl(new DownloaderCurl(scheduler, _hints)) {
    wireImplementation();
}

// Uses the same resolver and suffix as the implementation, so these names match the files a task
// writes. For example, "a/b.zip" under root "/w" with suffix ".tmp" gives "/w/a/b.zip" and
// "/w/a/b.zip.tmp".
std::vector<std::string> Downloader::fileTaskPaths(const std::string& storagePath) const {
    const std::string destination = resolveStoragePath(storagePath, _hints.relativeStorageRoot);
    if (destination.empty()) return {};
    std::vector<std::string> paths{destination};
    if (!_hints.tempFileNameSuffix.empty()) paths.push_back(destination + _hints.tempFileNameSuffix);
    return paths;
}

Downloader::~Downloader() {
    // The implementation goes first: it silences every later report.
    _impl.reset();
}

void Downloader::wireImplementation() {
    // The implementation's transfer function is dropped here, because the public progress callback
    // has no parameter for it.
    _impl->onTaskProgress = [this](const DownloadTask& task, int64_t bytesReceived,
                                   int64_t totalBytesReceived, int64_t totalBytesExpected,
                                   IDownloaderImpl::TransferDataToBuffer& /*transfer*/) {
        if (onTaskProgress) {
            auto callback = onTaskProgress;  // a callback may destroy this downloader
            callback(task, bytesReceived, totalBytesReceived, totalBytesExpected);
        }
    };
    // An error code takes precedence. Otherwise a non-empty storagePath marks a file task, and
    // anything else is a data task that receives the body.
    _impl->onTaskDone = [this](const DownloadTask& task, int errorCode, int errorCodeInternal,
                               const std::string& errorStr, std::vector<unsigned char>& data) {
        // Copies: a callback may destroy this downloader.
        if (errorCode != DownloadTask::ERROR_NONE) {
            if (onTaskError) {
                auto callback = onTaskError;
                callback(task, errorCode, errorCodeInternal, errorStr);
            }
        } else if (!task.storagePath.empty()) {
            if (onFileTaskSuccess) {
                auto callback = onFileTaskSuccess;
                callback(task);
            }
        } else if (onDataTaskSuccess) {
            auto callback = onDataTaskSuccess;
            callback(task, data);
        }
    };
}

std::shared_ptr<const DownloadTask> Downloader::createDownloadDataTask(const std::string& srcUrl,
                                                                       const std::string& identifier) {
    // The nothrow form turns an allocation failure into a null return instead of an exception.
    DownloadTask* raw = new (std::nothrow) DownloadTask();
    if (!raw) {
        return nullptr;
    }
    // The shared pointer owns the record before the error callback runs, so reset frees it.
    std::shared_ptr<const DownloadTask> task(raw);
    raw->requestURL = srcUrl;
    raw->identifier = identifier;
    // This error is reported at once on the caller's thread, not through the scheduler.
    if (srcUrl.empty()) {
        if (onTaskError) {
            onTaskError(*task, DownloadTask::ERROR_INVALID_ARGUMENTS, 0, "URL or is empty.");
        }
        task.reset();
        return task;
    }
    // All fields are set before this call because the implementation reads them immediately and
    // keeps its own reference to the task. The platform object it returns is owned by the task.
    raw->_platformTask.reset(_impl->createPlatformTask(task));
    return task;
}

std::shared_ptr<const DownloadTask> Downloader::createDownloadFileTask(const std::string& srcUrl,
                                                                       const std::string& storagePath,
                                                                       const std::string& identifier) {
    // Passes an empty header map; the implementation uses resume data only for file tasks without
    // header fields.
    return createDownloadFileTask(srcUrl, storagePath, std::map<std::string, std::string>(),
                                  identifier);
}

std::shared_ptr<const DownloadTask> Downloader::createDownloadFileTask(
    const std::string& srcUrl, const std::string& storagePath,
    const std::map<std::string, std::string>& header, const std::string& identifier) {
    DownloadTask* raw = new (std::nothrow) DownloadTask();
    if (!raw) {
        return nullptr;
    }
    std::shared_ptr<const DownloadTask> task(raw);
    raw->requestURL = srcUrl;
    raw->storagePath = storagePath;
    raw->identifier = identifier;
    raw->header = header;
    // Only emptiness is checked here. A storage path that resolves to no place is reported later
    // by the implementation.
    if (srcUrl.empty() || storagePath.empty()) {
        if (onTaskError) {
            onTaskError(*task, DownloadTask::ERROR_INVALID_ARGUMENTS, 0,
                        "URL or storage path is empty.");
        }
        task.reset();
        return task;
    }
    raw->_platformTask.reset(_impl->createPlatformTask(task));
    return task;
}

}  // namespace network
}  // namespace engine
