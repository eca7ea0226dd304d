#pragma once

// The engine's file and data downloader. A data task fetches a URL into memory, a file task
// fetches it into a file at a storage path. Every report reaches the engine thread through the
// scheduler's function queue, so all four callbacks run there, between frames.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {
class Scheduler;
}

namespace engine {
namespace network {

struct DownloaderHints {
    // How many tasks run at once; later tasks wait until a running one completes.
    uint32_t countOfMaxProcessingTasks = 6;
    // Connect and idle time-out of a request in seconds; 0 means the default of 60 seconds.
    uint32_t timeoutInSeconds = 45;
    // Appended to a file task's storage path to name its resume-data file.
    std::string tempFileNameSuffix = ".tmp";
    // Data tasks whose body grows beyond this many bytes fail.
    int64_t maxDataTaskBytes = int64_t{64} * 1024 * 1024;
    // Directory under which relative storage paths are placed; empty means the file layer's
    // writable path. A relative path can never leave it.
    std::string relativeStorageRoot;
};

// The implementation's own per-task object.
class IDownloadTask {
public:
    virtual ~IDownloadTask() {}
};

class DownloadTask {
public:
    static const int ERROR_NONE = 0;
    static const int ERROR_INVALID_ARGUMENTS = -1;
    static const int ERROR_FILE_OPERATION = -2;
    static const int ERROR_PLATFORM = -3;

    DownloadTask();
    virtual ~DownloadTask();

    std::string identifier;
    std::string requestURL;
    // Empty for a data task; a task is a file task exactly when this is not empty.
    std::string storagePath;
    // Request header fields (file tasks only).
    std::map<std::string, std::string> header;

private:
    friend class Downloader;
    std::unique_ptr<IDownloadTask> _platformTask;
};

// What a platform implementation offers the facade.
class IDownloaderImpl {
public:
    // (buffer, buffer length) -> bytes copied
    using TransferDataToBuffer = std::function<int64_t(void* buffer, int64_t length)>;

    virtual ~IDownloaderImpl() {}

    // Starts (or holds back) the transfer of the task; the result belongs to the caller.
    virtual IDownloadTask* createPlatformTask(std::shared_ptr<const DownloadTask>& task) = 0;
    // Cancels the transfer; a file task keeps resume data.
    virtual void abort(const std::unique_ptr<IDownloadTask>& task) = 0;

    std::function<void(const DownloadTask& task, int64_t bytesReceived, int64_t totalBytesReceived,
                       int64_t totalBytesExpected, TransferDataToBuffer& transferDataToBuffer)>
        onTaskProgress;
    std::function<void(const DownloadTask& task, int errorCode, int errorCodeInternal,
                       const std::string& errorStr, std::vector<unsigned char>& data)>
        onTaskDone;
};

class Downloader {
public:
    // The reports of the downloader are posted to `scheduler` and run in its update; once the
    // scheduler is gone they are dropped.
    explicit Downloader(const std::shared_ptr<Scheduler>& scheduler);
    Downloader(const std::shared_ptr<Scheduler>& scheduler, const DownloaderHints& hints);
    // Cancels every transfer (file tasks keep their resume data); no callback runs afterwards.
    ~Downloader();

    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // An empty url reports ERROR_INVALID_ARGUMENTS through onTaskError at once and returns null.
    std::shared_ptr<const DownloadTask> createDownloadDataTask(const std::string& srcUrl,
                                                               const std::string& identifier = "");
    std::shared_ptr<const DownloadTask> createDownloadFileTask(const std::string& srcUrl,
                                                               const std::string& storagePath,
                                                               const std::string& identifier = "");
    std::shared_ptr<const DownloadTask> createDownloadFileTask(
        const std::string& srcUrl, const std::string& storagePath,
        const std::map<std::string, std::string>& header, const std::string& identifier = "");

    std::function<void(const DownloadTask& task, std::vector<unsigned char>& data)> onDataTaskSuccess;
    std::function<void(const DownloadTask& task)> onFileTaskSuccess;
    std::function<void(const DownloadTask& task, int64_t bytesReceived, int64_t totalBytesReceived,
                       int64_t totalBytesExpected)>
        onTaskProgress;
    std::function<void(const DownloadTask& task, int errorCode, int errorCodeInternal,
                       const std::string& errorStr)>
        onTaskError;

    // The files that a file task with this storage path writes: where the download is placed
    // and, when the hints name a suffix, its resume-data file beside it. Empty when the path
    // names no place (the task would be refused).
    std::vector<std::string> fileTaskPaths(const std::string& storagePath) const;

private:
    void wireImplementation();

    DownloaderHints _hints;  // with the directory of relative storage paths filled in
    std::unique_ptr<IDownloaderImpl> _impl;
};

}  // namespace network
}  // namespace engine
