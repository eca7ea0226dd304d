/*
 * Runs HTTP transfers on one thread per worker, which drives a curl multi handle. start, cancel
 * and stop may be called from any thread, but they only append Commands or set the stop flag under
 * _mutex and then wake the multi handle. run swaps the queued commands out, starts or cancels
 * transfers, collects finished ones, fails the idle ones and polls again. Transfers in a nonzero
 * lane run one at a time: _laneBusy marks the lane's running id, _waiting queues the rest in
 * order, and advanceLane starts the next. The header and body hooks stamp _lastActivity, and that
 * stamp drives both the idle time-out and the poll wait.
 */
#include "engine/network/CurlWorker.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/storage/FileUtils.h"
#include "os/net/CookieStore.h"
#include "os/net/TrustStore.h"

namespace engine {
namespace network {

namespace {

// Used when a transfer's timeoutMs is zero or negative.
constexpr int64_t kDefaultTransferTimeoutMs = 60000;
// Poll waits: 1000 ms while nothing runs, otherwise at most 250 ms and shorter when a deadline is
// nearer (see pollMilliseconds).
constexpr long kIdlePollMs = 1000;
constexpr long kBusyPollMs = 250;
// The file of the persistent cookies, in the writable directory.
constexpr const char* kCookieFileName = "cookies.txt";

// curl_global_init runs once per process, however many workers are constructed.
std::once_flag gCurlInit;

int64_t timeoutOf(const CurlTransfer& transfer) {
    return transfer.timeoutMs > 0 ? transfer.timeoutMs : kDefaultTransferTimeoutMs;
}

// The shared cookie store keeps its persistent cookies in the writable directory, from the
// first worker on.
void openCookieStore() {
    os::net::CookieStore& store = os::net::CookieStore::shared();
    // Only the first worker to get here opens the shared store; later ones find it open and
    // return.
    if (store.isOpen()) return;
    FileUtils* files = FileUtils::getInstance();
    const std::string dir = files ? files->getWritablePath() : std::string();
    // Without a writable directory the store is opened with an empty path.
    if (dir.empty()) {
        store.open(std::string());
        return;
    }
    // A '/' is added only when the directory lacks one, so "/data/" gives "/data/cookies.txt".
    store.open(dir + (dir.back() == '/' ? "" : "/") + kCookieFileName);
}

}  // namespace

CurlTransfer::~CurlTransfer() = default;

// Global init and the cookie store come before the multi handle, and the thread starts last,
// because run uses _multi at once.
CurlWorker::CurlWorker() {
    std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    openCookieStore();
    _multi = curl_multi_init();
    _thread = std::thread([this] { run(); });
}

CurlWorker::~CurlWorker() {
    // stop joins the thread before the multi handle is cleaned up, so the worker never touches a
    // freed handle.
    stop();
    if (_multi) curl_multi_cleanup(_multi);
}

uint64_t CurlWorker::start(std::unique_ptr<CurlTransfer> transfer) {
    // Ids start at 1, so 0 always means the transfer was not queued; while stopping, the transfer
    // is destroyed on return, on the caller's thread.
    if (!transfer) return 0;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping) return 0;
        id = _nextId++;
        transfer->_id = id;
        Command command;
        command.id = id;
        command.transfer = std::move(transfer);
        _commands.push_back(std::move(command));
    }
    // The wake-up is sent after the lock is released, so the worker never waits on _mutex while it
    // is being woken.
    curl_multi_wakeup(_multi);
    return id;
}

// Queued like a start, so a cancel issued right after start is handled after that start in the
// same pass of run.
void CurlWorker::cancel(uint64_t id) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping) return;
        Command command;
        command.cancel = true;
        command.id = id;
        _commands.push_back(std::move(command));
    }
    curl_multi_wakeup(_multi);
}

void CurlWorker::stop() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    // A second call, such as the destructor's after an explicit stop, finds the thread already
    // joined and returns here.
    if (!_thread.joinable()) return;
    curl_multi_wakeup(_multi);
    _thread.join();
}

bool CurlWorker::postToEngine(const std::weak_ptr<Scheduler>& scheduler, std::function<void()> function) {
    const std::shared_ptr<Scheduler> target = scheduler.lock();
    if (!target) return false;
    target->performFunctionInEngineThread(std::move(function));
    return true;
}

void CurlWorker::run() {
    for (;;) {
        std::vector<Command> commands;
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // The queue is swapped out under the lock, so hooks run without holding _mutex and
            // callers are never blocked by a transfer.
            commands.swap(_commands);
            stopping = _stopping;
        }
        for (Command& command : commands) {
            if (command.cancel) {
                cancelTransfer(command.id, !stopping);
            } else if (!stopping) {
                // Start commands that arrive while stopping are skipped, and their transfers are
                // destroyed with the vector without any hook.
                begin(std::move(command.transfer));
            }
        }
        if (stopping) {
            for (auto& lane : _waiting) {
                while (!lane.second.empty()) {
                    std::unique_ptr<CurlTransfer> transfer = std::move(lane.second.front());
                    lane.second.pop_front();
                    transfer->cancelled(false);
                }
            }
            while (!_running.empty()) cancelTransfer(_running.begin()->first, false);
            return;
        }
        int running = 0;
        curl_multi_perform(_multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(_multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CurlTransfer* transfer = nullptr;
            // The transfer pointer was stored with CURLOPT_PRIVATE in begin, which maps curl's
            // message back to its owner.
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            if (!transfer) continue;
            const CURLcode result = message->data.result;
            // The error buffer is preferred because it is usually more specific than
            // curl_easy_strerror's generic text.
            const std::string text = result == CURLE_OK ? std::string()
                                     : transfer->_errorBuffer[0] ? std::string(transfer->_errorBuffer)
                                                                 : std::string(curl_easy_strerror(result));
            end(transfer->_id, result, text);
        }
        // Runs after the finished transfers were collected, so a transfer that completed in this
        // pass is not also timed out.
        failIdleTransfers();
        curl_multi_poll(_multi, nullptr, 0, static_cast<int>(pollMilliseconds()), nullptr);
    }
}

long CurlWorker::pollMilliseconds() const {
    if (_running.empty()) return kIdlePollMs;
    const auto now = std::chrono::steady_clock::now();
    long wait = kBusyPollMs;
    for (const auto& entry : _running) {
        const auto deadline = entry.second->_lastActivity + std::chrono::milliseconds(timeoutOf(*entry.second));
        const long left =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        // Waits until the nearest deadline plus 1 ms, within 1 to 250 ms: a 60000 ms time-out with
        // the last byte 59900 ms ago gives 101, and a passed deadline gives 1.
        wait = std::max(1L, std::min(wait, left));
    }
    return wait;
}

void CurlWorker::begin(std::unique_ptr<CurlTransfer> transfer) {
    const uint32_t lane = transfer->lane;
    if (lane != 0) {
        // A busy lane queues the transfer; otherwise this transfer takes the lane before any
        // failure path can run.
        if (_laneBusy.count(lane)) {
            _waiting[lane].push_back(std::move(transfer));
            return;
        }
        _laneBusy[lane] = transfer->_id;
    }
    CurlTransfer* t = transfer.get();
    CURL* easy = curl_easy_init();
    if (!easy) {
        t->finished(CURLE_OUT_OF_MEMORY, "out of memory");
        transfer.reset();
        // Each failure path frees the lane again, so the transfers queued behind it are not stuck.
        advanceLane(lane);
        return;
    }
    t->_easy = easy;
    t->_lastActivity = std::chrono::steady_clock::now();
    // Clamped to 0x7fffffff milliseconds before the conversion to long.
    const long timeout = static_cast<long>(std::min<int64_t>(timeoutOf(*t), 0x7fffffff));
    curl_easy_setopt(easy, CURLOPT_URL, t->url.c_str());
    // A pinned URL gets a fresh connection that is closed afterwards, so no pooled connection
    // serves it or reuses it.
    if (os::net::TrustStore::shared().pinsUrl(t->url)) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->_errorBuffer);
    // Stops curl from using signals, which a worker thread must not get.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // Beyond connecting, the time-out is an idle time-out (see failIdleTransfers).
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlWorker::headerHook);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlWorker::writeHook);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    os::net::TrustStore::shared().attach(easy);
    os::net::CookieStore::shared().attach(easy);
    // A false from prepare ends the transfer without finished, as the transfer reports that
    // failure itself.
    if (!t->prepare(easy)) {
        curl_easy_cleanup(easy);
        t->_easy = nullptr;
        transfer.reset();
        advanceLane(lane);
        return;
    }
    const CURLMcode added = curl_multi_add_handle(_multi, easy);
    if (added != CURLM_OK) {
        t->finished(CURLE_FAILED_INIT, curl_multi_strerror(added));
        curl_easy_cleanup(easy);
        t->_easy = nullptr;
        transfer.reset();
        advanceLane(lane);
        return;
    }
    // From here _running owns the transfer, keyed by its id, until end or cancelTransfer removes
    // it.
    _running[t->_id] = std::move(transfer);
}

void CurlWorker::end(uint64_t id, CURLcode result, const std::string& errorText) {
    auto it = _running.find(id);
    // An id already cancelled or timed out is not in _running, so it ends only once.
    if (it == _running.end()) return;
    std::unique_ptr<CurlTransfer> transfer = std::move(it->second);
    _running.erase(it);
    curl_multi_remove_handle(_multi, transfer->_easy);
    // The cookies first: whoever sees the outcome finds them kept.
    saveCookies(*transfer);
    transfer->finished(result, errorText);
    curl_easy_cleanup(transfer->_easy);
    transfer->_easy = nullptr;
    const uint32_t lane = transfer->lane;
    // The transfer is destroyed before the lane advances, so the next transfer starts after this
    // one is fully gone.
    transfer.reset();
    advanceLane(lane);
}

void CurlWorker::cancelTransfer(uint64_t id, bool report) {
    auto it = _running.find(id);
    if (it != _running.end()) {
        std::unique_ptr<CurlTransfer> transfer = std::move(it->second);
        _running.erase(it);
        curl_multi_remove_handle(_multi, transfer->_easy);
        saveCookies(*transfer);
        transfer->cancelled(report);
        curl_easy_cleanup(transfer->_easy);
        transfer->_easy = nullptr;
        const uint32_t lane = transfer->lane;
        transfer.reset();
        // The lane advances only when reporting: during shutdown no queued transfer may start.
        if (report) advanceLane(lane);
        return;
    }
    // A waiting transfer never held its lane, so removing it needs no advanceLane.
    for (auto& lane : _waiting) {
        auto& queue = lane.second;
        for (auto waiting = queue.begin(); waiting != queue.end(); ++waiting) {
            if ((*waiting)->_id == id) {
                std::unique_ptr<CurlTransfer> transfer = std::move(*waiting);
                queue.erase(waiting);
                transfer->cancelled(report);
                return;
            }
        }
    }
}

void CurlWorker::saveCookies(const CurlTransfer& transfer) {
    // The file is written only when a Set-Cookie header was seen; a failed write is only logged
    // and does not change the transfer's result.
    if (transfer._cookiesReceived && !os::net::CookieStore::shared().save()) {
        log("HTTP: the cookie file could not be written");
    }
}

void CurlWorker::advanceLane(uint32_t lane) {
    if (lane == 0) return;
    // The busy mark is cleared first, so begin does not queue the next transfer again; if begin
    // fails, it advances the lane once more by itself.
    _laneBusy.erase(lane);
    auto it = _waiting.find(lane);
    if (it == _waiting.end() || it->second.empty()) return;
    std::unique_ptr<CurlTransfer> next = std::move(it->second.front());
    it->second.pop_front();
    begin(std::move(next));
}

// A transfer that received nothing for its time-out fails as the platform's own time-out would.
void CurlWorker::failIdleTransfers() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<uint64_t, std::string>> idle;
    // Ids are collected first because end erases from _running, which would invalidate this loop's
    // iterator.
    for (const auto& entry : _running) {
        const CurlTransfer& t = *entry.second;
        const int64_t timeout = timeoutOf(t);
        if (now - t._lastActivity >= std::chrono::milliseconds(timeout)) {
            char text[96];
            std::snprintf(text, sizeof(text), "Operation timed out after %lld milliseconds without data",
                          static_cast<long long>(timeout));
            idle.emplace_back(entry.first, text);
        }
    }
    for (const auto& entry : idle) end(entry.first, CURLE_OPERATION_TIMEDOUT, entry.second);
}

size_t CurlWorker::headerHook(char* line, size_t size, size_t count, void* user) {
    auto* t = static_cast<CurlTransfer*>(user);
    const size_t length = size * count;
    t->_lastActivity = std::chrono::steady_clock::now();
    // The Set-Cookie prefix is compared case-insensitively over exactly 11 bytes; shorter lines
    // are skipped.
    if (length >= 11 && strncasecmp(line, "Set-Cookie:", 11) == 0) t->_cookiesReceived = true;
    // Returning anything other than length makes curl abort the transfer.
    return t->onHeader(line, length) ? length : 0;
}

size_t CurlWorker::writeHook(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<CurlTransfer*>(user);
    const size_t length = size * count;
    // Every body chunk resets the idle clock, so only a transfer that receives nothing for its
    // whole time-out fails.
    t->_lastActivity = std::chrono::steady_clock::now();
    return t->onBody(data, length) ? length : 0;
}

}  // namespace network
}  // namespace engine
