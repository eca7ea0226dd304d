/*
 * Runs the session's HTTP requests on one lazily created CurlWorker, each request being a
 * CurlTransfer subclass that overrides prepare, onBody, finished and cancelled. BodyTransfer keeps
 * the response body up to a cap and turns the curl result, status and Content-Type into an
 * Outcome. MultipartTransfer turns that Outcome into a single success or failure callback posted
 * to the main run loop. GetTransfer hands it to a Waiter shared with getSync, which blocks on it
 * until the answer or its deadline comes. Time-outs in seconds become whole milliseconds through
 * milliseconds().
 */
#include "os/http/HttpSession.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/network/CurlWorker.h"
#include "os/runloop/RunLoop.h"

namespace engine {
namespace os {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The media type of a Content-Type value, lower case, without parameters and blanks.
std::string mediaType(const char* contentType) {
    if (!contentType) return std::string();
    std::string type = contentType;
    size_t semicolon = type.find(';');
    if (semicolon != std::string::npos) type.resize(semicolon);
    size_t begin = type.find_first_not_of(" \t");
    size_t end = type.find_last_not_of(" \t");
    // Parameters go first, then blanks, then case: " Application/JSON ; charset=utf-8" is cut at
    // ';' to " Application/JSON ", trimmed to "Application/JSON" and lowered to
    // "application/json". A null or all-blank value gives an empty string.
    return begin == std::string::npos ? std::string() : lower(type.substr(begin, end - begin + 1));
}

// A transfer whose body is kept up to a cap; `finished` reports status, media type and body.
class BodyTransfer : public network::CurlTransfer {
public:
    explicit BodyTransfer(size_t maxBytes) : _maxBytes(maxBytes) {}

    // Refuses a chunk that would push the kept body past the cap, and keeps no part of it: with a
    // cap of 10, a kept body of 8 and a chunk of 3, 11 > 10, so the body stays at 8 bytes and the
    // transfer is marked too large.
    bool onBody(const char* data, size_t length) override {
        if (_body.size() + length > _maxBytes) {
            _tooLarge = true;
            return false;
        }
        _body.append(data, length);
        return true;
    }

protected:
    struct Outcome {
        bool transferred = false;  // a response came in whole
        long status = 0;
        std::string mediaType;
        std::string error;
        std::string body;
    };

    // Moves the body out, so it is meant to be called once, when the transfer ends. Status stays 0
    // without an easy handle. Being too large is reported ahead of whatever result curl gave.
    Outcome outcome(CURLcode result, const std::string& errorText) {
        Outcome o;
        o.body = std::move(_body);
        if (easy()) {
            curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &o.status);
            const char* type = nullptr;
            curl_easy_getinfo(easy(), CURLINFO_CONTENT_TYPE, &type);
            o.mediaType = mediaType(type);
        }
        if (_tooLarge) {
            o.error = "the response is larger than " + std::to_string(_maxBytes) + " bytes";
        } else if (result != CURLE_OK) {
            o.error = errorText.empty() ? curl_easy_strerror(result) : errorText;
        } else {
            o.transferred = true;
        }
        return o;
    }

private:
    size_t _maxBytes;
    std::string _body;
    bool _tooLarge = false;
};

class MultipartTransfer : public BodyTransfer {
public:
    MultipartTransfer(std::string url, HttpSession::Fields fields, HttpSession::FilePart file,
                      std::vector<std::string> accepted, size_t maxBytes, HttpSession::Success success,
                      HttpSession::FailureHandler failure)
        : BodyTransfer(maxBytes),
          _url(std::move(url)),
          _fields(std::move(fields)),
          _file(std::move(file)),
          _accepted(std::move(accepted)),
          _success(std::move(success)),
          _failure(std::move(failure)) {}
    ~MultipartTransfer() override {
        if (_mime) curl_mime_free(_mime);
    }

    // The mime tree is built on this easy handle and kept in _mime until the destructor frees it.
    // When it cannot be made, the failure is reported and false is returned.
    bool prepare(CURL* easy) override {
        _mime = curl_mime_init(easy);
        if (!_mime) {
            report(HttpSession::Failure{"out of memory", 0, std::string()});
            return false;
        }
        for (const auto& field : _fields) {
            curl_mimepart* part = curl_mime_addpart(_mime);
            curl_mime_name(part, field.first.c_str());
            curl_mime_data(part, field.second.data(), field.second.size());
        }
        curl_mimepart* part = curl_mime_addpart(_mime);
        curl_mime_name(part, _file.name.c_str());
        curl_mime_filename(part, _file.fileName.c_str());
        curl_mime_type(part, _file.mimeType.c_str());
        curl_mime_data(part, _file.bytes.data(), _file.bytes.size());
        curl_easy_setopt(easy, CURLOPT_URL, _url.c_str());
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, _mime);
        return true;
    }

    // Checked in order: an incomplete transfer, then a status outside 200..299, then a media type
    // missing from _accepted. The lowered media type is compared exactly, so accepted entries must
    // be lower case without parameters. The Success handler is moved out, so it can be posted only
    // once.
    void finished(CURLcode result, const std::string& errorText) override {
        Outcome o = outcome(result, errorText);
        if (!o.transferred) {
            report(HttpSession::Failure{o.error, o.status, std::move(o.body)});
        } else if (o.status < 200 || o.status > 299) {
            report(HttpSession::Failure{"the server answered " + std::to_string(o.status), o.status, std::move(o.body)});
        } else if (std::find(_accepted.begin(), _accepted.end(), o.mediaType) == _accepted.end()) {
            report(HttpSession::Failure{"unacceptable content type \"" + o.mediaType + "\"", o.status, std::move(o.body)});
        } else {
            HttpSession::Success success = std::move(_success);
            RunLoop::main().post([success = std::move(success), body = std::move(o.body)] {
                if (success) success(body);
            });
        }
    }

    // Posts a failure only when `report` is true, and then through the same single-use path as
    // other failures.
    void cancelled(bool report) override {
        if (report) this->report(HttpSession::Failure{"cancelled", 0, std::string()});
    }

private:
    // Moving _failure out empties it, so a second report posts an empty handler that the null
    // check skips; the caller thus hears at most one failure.
    void report(HttpSession::Failure failure) {
        HttpSession::FailureHandler handler = std::move(_failure);
        RunLoop::main().post([handler = std::move(handler), failure = std::move(failure)] {
            if (handler) handler(failure);
        });
    }

    std::string _url;
    HttpSession::Fields _fields;
    HttpSession::FilePart _file;
    std::vector<std::string> _accepted;
    HttpSession::Success _success;
    HttpSession::FailureHandler _failure;
    curl_mime* _mime = nullptr;
};

// What a synchronous GET waits for.
struct Waiter {
    // Held through a shared_ptr by both getSync and GetTransfer, so it outlives whichever of them
    // lets go first, e.g. getSync returning on a time-out while the transfer still runs.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
    std::string body;
    std::string error;

    // Sets every field under the lock before notifying, so the waiting predicate never sees
    // `finished` without `ok`, `body` and `error`.
    void finish(bool success, std::string text, std::string why) {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        ok = success;
        body = std::move(text);
        error = std::move(why);
        done.notify_all();
    }
};

class GetTransfer : public BodyTransfer {
public:
    GetTransfer(std::string url, size_t maxBytes, std::shared_ptr<Waiter> waiter)
        : BodyTransfer(maxBytes), _url(std::move(url)), _waiter(std::move(waiter)) {}

    bool prepare(CURL* easy) override {
        curl_easy_setopt(easy, CURLOPT_URL, _url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        return true;
    }
    void finished(CURLcode result, const std::string& errorText) override {
        Outcome o = outcome(result, errorText);
        if (!o.transferred) _waiter->finish(false, std::string(), o.error);
        else if (o.status < 200 || o.status > 299)
            _waiter->finish(false, std::string(), "the server answered " + std::to_string(o.status));
        else _waiter->finish(true, std::move(o.body), std::string());
    }
    // Ignores the flag: the synchronous caller must always be released.
    void cancelled(bool) override { _waiter->finish(false, std::string(), "cancelled"); }

private:
    std::string _url;
    std::shared_ptr<Waiter> _waiter;
};

// Zero, negative and NaN give 1 ms, and the value is capped at one day before the extra
// millisecond is added. For example, 2.5 s gives 2501 ms and 0.0004 s gives 0 + 1 = 1 ms.
int64_t milliseconds(double seconds) {
    if (!(seconds > 0)) return 1;
    return static_cast<int64_t>(std::min(seconds, 86400.0) * 1000.0) + 1;
}

}  // namespace

HttpSession& HttpSession::shared() {
    static HttpSession* session = new HttpSession();  // lives until the process ends
    return *session;
}

const std::vector<std::string>& HttpSession::defaultAcceptedContentTypes() {
    static const std::vector<std::string> types = {"application/json", "text/plain", "text/javascript",
                                                   "text/json",        "text/html",  "image/jpeg"};
    return types;
}

network::CurlWorker& HttpSession::worker() {
    // Created on first use, and created again after shutdown() has reset it.
    if (!_worker) _worker = std::make_unique<network::CurlWorker>();
    return *_worker;
}

void HttpSession::postMultipart(const std::string& url, const Fields& fields, const FilePart& file,
                                const std::vector<std::string>& acceptedContentTypes, double timeoutSeconds,
                                size_t maxResponseBytes, Success success, FailureHandler failure) {
    // The transfer takes its own copies of the URL, fields, file and accepted types, so the
    // caller's arguments need not outlive the call.
    auto transfer = std::make_unique<MultipartTransfer>(url, fields, file, acceptedContentTypes, maxResponseBytes,
                                                        std::move(success), std::move(failure));
    transfer->timeoutMs = milliseconds(timeoutSeconds);
    worker().start(std::move(transfer));
}

bool HttpSession::getSync(const std::string& url, double timeoutSeconds, size_t maxBytes, std::string* body,
                          std::string* error) {
    auto waiter = std::make_shared<Waiter>();
    auto transfer = std::make_unique<GetTransfer>(url, maxBytes, waiter);
    transfer->timeoutMs = milliseconds(timeoutSeconds);
    uint64_t id = worker().start(std::move(transfer));
    std::unique_lock<std::mutex> lock(waiter->mutex);
    // An id of 0 means the worker did not take the transfer, so nothing will ever finish the
    // waiter.
    if (id == 0) {
        if (error) *error = "the HTTP worker has stopped";
        return false;
    }
    // The deadline uses the same millisecond conversion as the transfer's own time-out, counted
    // from after the start.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds(timeoutSeconds));
    if (!waiter->done.wait_until(lock, deadline, [&] { return waiter->finished; })) {
        // The lock is released before cancelling, so a finish arriving from the cancelled transfer
        // cannot block on the mutex held here.
        lock.unlock();
        worker().cancel(id);
        if (error) *error = "timed out after " + std::to_string(timeoutSeconds) + " s";
        return false;
    }
    if (body) *body = std::move(waiter->body);
    if (error) *error = waiter->error;
    return waiter->ok;
}

void HttpSession::shutdown() {
    // The worker is stopped before it is destroyed, so its transfers are cancelled while it still
    // exists.
    if (_worker) _worker->stop();
    _worker.reset();
}

}  // namespace os
}  // namespace engine
