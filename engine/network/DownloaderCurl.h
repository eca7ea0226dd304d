#pragma once

// The downloader's implementation on libcurl: its own curl worker runs every transfer; every
// report is posted to the scheduler and handled on the engine thread.
//
// Engine thread: task creation, abort, teardown and all reports (the task table, the queue of
// held-back tasks and the count of running tasks live there and need no lock).
// Worker thread: the transfers, their temporary files and resume data.

#include <memory>

#include "engine/network/Downloader.h"

namespace engine {
namespace network {

class CurlWorker;

class DownloaderCurl : public IDownloaderImpl {
public:
    DownloaderCurl(const std::shared_ptr<Scheduler>& scheduler, const DownloaderHints& hints);
    // Cancels every transfer (file tasks keep resume data), stops the worker; nothing is
    // reported afterwards.
    ~DownloaderCurl() override;

    IDownloadTask* createPlatformTask(std::shared_ptr<const DownloadTask>& task) override;
    void abort(const std::unique_ptr<IDownloadTask>& task) override;

    struct Core;

private:
    std::shared_ptr<Core> _core;
    std::unique_ptr<CurlWorker> _worker;
};

}  // namespace network
}  // namespace engine
