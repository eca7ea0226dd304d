#pragma once

// The one place where the host's HTTP transfers run: a thread that drives a curl multi handle.
// The downloader and the HTTP client each own one worker.
//
// Any thread hands it transfers and cancellations (queued under a lock; the worker is woken);
// the worker thread runs them, sweeps the idle ones and calls their hooks. What a transfer
// reports to the engine thread it posts itself (see postToEngine), as plain data.
//
// Every transfer gets the same footing: http and https only (redirects too), at most 10
// redirects followed, a connect and idle time-out (not a total), TLS verified against the
// platform trust store, the shared cookie store. A transfer to a pinned origin opens a connection
// of its own and keeps it to itself: no connection verified otherwise serves it.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {
class Scheduler;
}

namespace engine {
namespace network {

// One transfer. The worker owns it from CurlWorker::start on and destroys it, on the worker
// thread, once it has ended; every hook runs on the worker thread.
class CurlTransfer {
public:
    virtual ~CurlTransfer();

    // Sets this transfer's own options (method, headers, body) on `easy`, after the shared ones
    // and the URL. False drops the transfer without a further hook: it reports the failure itself.
    virtual bool prepare(CURL* easy) = 0;
    // One header line of a response, line end included: every response of the transfer (interim
    // ones and those of redirects) comes through here. False ends the transfer.
    virtual bool onHeader(const char* line, size_t length) { return true; }
    // Body bytes of the final response. False ends the transfer (CURLE_WRITE_ERROR).
    virtual bool onBody(const char* data, size_t length) = 0;
    // The transfer ended: CURLE_OK, or the failure and a readable text.
    virtual void finished(CURLcode result, const std::string& errorText) = 0;
    // Ended by CurlWorker::cancel (`report` true) or by the worker stopping (`report` false:
    // nothing may be reported any more).
    virtual void cancelled(bool report) {}

    // What to fetch.
    std::string url;
    // Connect time-out, and the longest time without a byte arriving, in milliseconds.
    int64_t timeoutMs = 60000;
    // 0: starts at once. Any other lane: starts once every earlier transfer of its lane ended.
    uint32_t lane = 0;

    uint64_t id() const { return _id; }
    CURL* easy() const { return _easy; }

private:
    friend class CurlWorker;
    uint64_t _id = 0;
    CURL* _easy = nullptr;
    char _errorBuffer[CURL_ERROR_SIZE] = {0};
    std::chrono::steady_clock::time_point _lastActivity;
    bool _cookiesReceived = false;
};

class CurlWorker {
public:
    CurlWorker();
    // Stops the worker (see stop).
    ~CurlWorker();

    CurlWorker(const CurlWorker&) = delete;
    CurlWorker& operator=(const CurlWorker&) = delete;

    // Any thread: queues the transfer and returns its id (0 when the worker has stopped; the
    // transfer is then destroyed unstarted, without a hook).
    uint64_t start(std::unique_ptr<CurlTransfer> transfer);
    // Any thread: ends the transfer (running or waiting in its lane) through cancelled(true);
    // nothing for an id that has ended.
    void cancel(uint64_t id);
    // Ends every transfer through cancelled(false) and joins the thread. Afterwards nothing is
    // started and no hook runs.
    void stop();

    // Any thread: runs `function` on the engine thread in the scheduler's next update. False,
    // and `function` dropped here, when the scheduler is gone.
    static bool postToEngine(const std::weak_ptr<Scheduler>& scheduler, std::function<void()> function);

private:
    struct Command {
        bool cancel = false;
        uint64_t id = 0;
        std::unique_ptr<CurlTransfer> transfer;
    };

    void run();
    void begin(std::unique_ptr<CurlTransfer> transfer);
    void end(uint64_t id, CURLcode result, const std::string& errorText);
    void cancelTransfer(uint64_t id, bool report);
    void failIdleTransfers();
    // A transfer left its lane: the next one of the lane starts.
    void advanceLane(uint32_t lane);
    // Keeps the cookies a transfer received in the cookie file.
    static void saveCookies(const CurlTransfer& transfer);
    long pollMilliseconds() const;

    static size_t headerHook(char* line, size_t size, size_t count, void* user);
    static size_t writeHook(char* data, size_t size, size_t count, void* user);

    CURLM* _multi = nullptr;
    std::mutex _mutex;  // the commands, the stop flag and the id counter
    std::vector<Command> _commands;
    bool _stopping = false;
    uint64_t _nextId = 1;
    // Worker thread only.
    std::map<uint64_t, std::unique_ptr<CurlTransfer>> _running;
    std::map<uint32_t, std::deque<std::unique_ptr<CurlTransfer>>> _waiting;  // per lane, in order
    std::map<uint32_t, uint64_t> _laneBusy;                                  // lane -> running id
    std::thread _thread;
};

}  // namespace network
}  // namespace engine
