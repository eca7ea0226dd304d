#include "engine/network/HttpClient.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/foundation/Data.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/network/CurlWorker.h"
#include "engine/network/HttpStatusText.h"
#include "engine/network/HttpUtils.h"
#include "engine/storage/FileUtils.h"
#include "os/net/TrustStore.h"

namespace engine {
namespace network {

namespace {

// The lane of the worker on which queued transfers run one at a time.
constexpr uint32_t kQueueLane = 1;
constexpr int64_t kDefaultRequestTimeoutMs = 10000;
constexpr int64_t kLongestTimeoutMs = 0x7fffffff;

HttpClient* gClient = nullptr;
std::atomic<size_t> gMaxResponseBytes{HttpClient::kDefaultMaxResponseBytes};

// What a transfer hands back to the engine thread: plain data.
struct Outcome {
    bool succeed = false;
    int64_t code = -1;
    std::string error;
    std::vector<char> header;
    BodyBytes body;
};

struct Field {
    std::string name;
    std::string value;
};

std::string trimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

int64_t timeoutMsOf(float seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0f) return kDefaultRequestTimeoutMs;
    const double ms = static_cast<double>(seconds) * 1000.0;
    return ms >= static_cast<double>(kLongestTimeoutMs) ? kLongestTimeoutMs : std::max<int64_t>(1, static_cast<int64_t>(ms));
}

// The request's header strings as curl lines: split at the first colon (a string without one is
// both name and value), the value kept as given; fields that could change the request's framing
// are dropped with a log line; a later field replaces an earlier one of the same name.
std::vector<std::string> headerLines(const std::vector<std::string>& headers) {
    std::vector<Field> fields;
    for (const std::string& header : headers) {
        const size_t colon = header.find(':');
        Field field;
        field.name = colon == std::string::npos ? header : header.substr(0, colon);
        field.value = colon == std::string::npos ? header : header.substr(colon + 1);
        if (!isHttpToken(field.name)) {
            log("HttpClient: header field \"%s\" dropped: its name is not a token", printable(field.name).c_str());
            continue;
        }
        if (field.value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            log("HttpClient: header field \"%s\" dropped: its value holds a line break or NUL", field.name.c_str());
            continue;
        }
        auto same = std::find_if(fields.begin(), fields.end(), [&](const Field& f) {
            return strcasecmp(f.name.c_str(), field.name.c_str()) == 0;
        });
        if (same != fields.end()) {
            *same = std::move(field);
        } else {
            fields.push_back(std::move(field));
        }
    }
    std::vector<std::string> lines;
    for (const Field& field : fields) {
        // curl removes a field written "name:" with nothing after it; "name;" sends it empty.
        lines.push_back(trimBlanks(field.value).empty() ? field.name + ";" : field.name + ":" + field.value);
    }
    return lines;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Engine thread: the records

struct HttpClient::Core {
    HttpClient* client = nullptr;
    std::thread::id engineThread;
    std::weak_ptr<Scheduler> scheduler;
    // Each transfer's request, retained from send to delivery.
    std::unordered_map<uint64_t, HttpRequest*> pending;
    uint64_t nextKey = 1;
    // Transfers whose delivery was dropped off the engine thread: released there later.
    std::mutex orphanMutex;
    std::vector<uint64_t> orphans;

    void release(uint64_t key) {
        auto it = pending.find(key);
        if (it == pending.end()) return;
        HttpRequest* request = it->second;
        pending.erase(it);
        request->release();
    }

    void releaseOrphans() {
        std::vector<uint64_t> keys;
        {
            std::lock_guard<std::mutex> lock(orphanMutex);
            keys.swap(orphans);
        }
        for (uint64_t key : keys) release(key);
    }

    void releaseAll() {
        releaseOrphans();
        while (!pending.empty()) release(pending.begin()->first);
    }

    // Any thread: the delivery of `key` will never run.
    void dropped(uint64_t key) {
        if (std::this_thread::get_id() == engineThread) {
            release(key);
        } else {
            std::lock_guard<std::mutex> lock(orphanMutex);
            orphans.push_back(key);
        }
    }

    void deliver(uint64_t key, Outcome& outcome) {
        releaseOrphans();
        auto it = pending.find(key);
        if (it == pending.end()) return;
        HttpRequest* request = it->second;
        pending.erase(it);
        auto* response = new (std::nothrow) HttpResponse(request);
        if (response) {
            response->setSucceed(outcome.succeed);
            response->setResponseCode(outcome.code);
            if (!outcome.succeed) response->setErrorBuffer(outcome.error);
            response->getResponseHeader()->swap(outcome.header);
            response->getResponseData()->swap(outcome.body);
            // A copy: the callback may change the request.
            const HttpRequest::Callback callback = request->getResponseCallback();
            if (callback) callback(client, response);
            response->release();
        }
        request->release();
    }
};

namespace {

// One posted delivery. If it is destroyed without having run (the scheduler dropped its queue or
// was gone), the request it stands for is released all the same.
class Delivery {
public:
    Delivery(std::weak_ptr<HttpClient::Core> core, uint64_t key, Outcome outcome)
        : _core(std::move(core)), _key(key), _outcome(std::move(outcome)) {}
    ~Delivery() {
        if (_done) return;
        if (const std::shared_ptr<HttpClient::Core> core = _core.lock()) core->dropped(_key);
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    void run() {
        _done = true;
        if (const std::shared_ptr<HttpClient::Core> core = _core.lock()) core->deliver(_key, _outcome);
    }

private:
    std::weak_ptr<HttpClient::Core> _core;
    uint64_t _key;
    Outcome _outcome;
    bool _done = false;
};

void post(const std::weak_ptr<Scheduler>& scheduler, const std::weak_ptr<HttpClient::Core>& core, uint64_t key,
          Outcome outcome) {
    auto delivery = std::make_shared<Delivery>(core, key, std::move(outcome));
    // When the scheduler is gone, the last reference goes here and the delivery counts as dropped.
    CurlWorker::postToEngine(scheduler, [delivery] { delivery->run(); });
}

// ---------------------------------------------------------------------------------------------
// Worker thread: one transfer

struct TransferValues {
    std::string url;
    HttpRequest::Type type = HttpRequest::Type::UNKNOWN;
    std::string methodName;
    std::vector<std::string> headerLines;
    std::vector<char> body;
    bool hasBody = false;
    int64_t timeoutMs = kDefaultRequestTimeoutMs;
    // What a HEAD request's response announces is no body it brings.
    bool readsBody = true;
    size_t maxBodyBytes = HttpClient::kDefaultMaxResponseBytes;
};

class HttpTransfer : public CurlTransfer {
public:
    HttpTransfer(std::weak_ptr<HttpClient::Core> core, std::weak_ptr<Scheduler> scheduler, uint64_t key,
                 TransferValues values)
        : _core(std::move(core)), _scheduler(std::move(scheduler)), _key(key), _values(std::move(values)) {
        url = _values.url;
        timeoutMs = _values.timeoutMs;
    }
    ~HttpTransfer() override { curl_slist_free_all(_headers); }

    bool prepare(CURL* easy) override {
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl decodes
        switch (_values.type) {
            case HttpRequest::Type::GET:
                curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
                break;
            case HttpRequest::Type::POST:
            case HttpRequest::Type::PUT:
                if (_values.type == HttpRequest::Type::PUT) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(_values.body.size()));
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, _values.body.empty() ? "" : _values.body.data());
                // No waiting for "100 Continue" before the body.
                _headers = curl_slist_append(_headers, "Expect:");
                break;
            case HttpRequest::Type::DELETE:
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
                break;
            case HttpRequest::Type::UNKNOWN:
                if (strcasecmp(_values.methodName.c_str(), "HEAD") == 0) {
                    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
                } else if (!_values.methodName.empty() && _values.methodName != "GET") {
                    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, _values.methodName.c_str());
                }
                break;
        }
        for (const std::string& line : _values.headerLines) _headers = curl_slist_append(_headers, line.c_str());
        if (_headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, _headers);
        return true;
    }

    bool onHeader(const char* data, size_t length) override {
        std::string line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.compare(0, 5, "HTTP/") == 0) {
            // A new response (interim, or after a redirect): only the final one's fields count.
            _fields.clear();
            _bodyStarted = false;
            _status = 0;
            const size_t blank = line.find(' ');
            const long code = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
            _status = code > 0 && code < 1000 ? static_cast<int>(code) : 0;
            return true;
        }
        if (_bodyStarted) return true;  // trailers
        if (line.empty()) return admitsAnnouncedBody();  // the end of the fields
        if (line[0] == ' ' || line[0] == '\t') {
            if (!_fields.empty()) _fields.back().value += " " + trimBlanks(line);
            return true;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return true;
        Field field{line.substr(0, colon), trimBlanks(line.substr(colon + 1))};
        // A repeated field is one field, its values joined with ", ".
        auto same = std::find_if(_fields.begin(), _fields.end(), [&](const Field& f) {
            return strcasecmp(f.name.c_str(), field.name.c_str()) == 0;
        });
        if (same != _fields.end()) {
            same->value += ", " + field.value;
        } else {
            _fields.push_back(std::move(field));
        }
        return true;
    }

    bool onBody(const char* data, size_t length) override {
        const size_t bound = _values.maxBodyBytes;
        if (!_bodyStarted) {
            _bodyStarted = true;
            // The length the response announced (encoded: a compressed body may grow past it).
            curl_off_t expected = -1;
            curl_easy_getinfo(easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            if (expected > 0) _body.reserve(static_cast<size_t>(std::min<curl_off_t>(expected, static_cast<curl_off_t>(bound))));
        }
        const size_t filled = _body.size();
        if (length > bound - filled) {
            _refusal = "the response body passes the bound of " + std::to_string(bound) + " bytes (" +
                       kBoundName + ")";
            return false;
        }
        // Grown to twice its size, and once more than half the bound would be reached, to the bound
        // at once: a body near the bound is copied into it once, not into a block that falls just
        // short and then again. Then filled by one copy without zeroing first (see BodyAllocator).
        if (filled + length > _body.capacity()) {
            const size_t grown = std::max(filled + length, _body.capacity() * 2);
            _body.reserve(grown > bound / 2 ? bound : grown);
        }
        _body.resize(filled + length);
        std::memcpy(_body.data() + filled, data, length);
        return true;
    }

    void finished(CURLcode result, const std::string& errorText) override {
        Outcome outcome;
        if (!_refusal.empty()) {
            outcome.succeed = false;
            outcome.code = -1;
            outcome.error = _refusal;
        } else if (result != CURLE_OK) {
            outcome.succeed = false;
            outcome.code = -1;
            outcome.error = errorText;
        } else {
            long code = 0;
            curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &code);
            outcome.succeed = true;
            outcome.code = code;
            const char* phrase = httpStatusText(code);
            std::string text = "HTTP/1.1 " + std::to_string(code) + " " + (phrase ? phrase : "");
            for (const Field& field : _fields) text += "\n" + field.name + ": " + field.value;
            outcome.header.assign(text.begin(), text.end());
            outcome.body.swap(_body);
        }
        post(_scheduler, _core, _key, std::move(outcome));
    }

    void cancelled(bool report) override {
        if (!report) return;  // the client is stopping: nothing is delivered
        Outcome outcome;
        outcome.error = "cancelled";
        post(_scheduler, _core, _key, std::move(outcome));
    }

private:
    // The setting that changes the bound, as a failure names it.
    static constexpr const char* kBoundName = "http_max_response_bytes";

    // At the end of a response's fields: false (the transfer ends) when the response announces a
    // body longer than the bound. Interim responses, and those that bring no body, announce none.
    bool admitsAnnouncedBody() {
        if (!_values.readsBody || _status < 200 || _status == 204 || _status == 304) return true;
        curl_off_t announced = -1;
        curl_easy_getinfo(easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced < 0 || static_cast<unsigned long long>(announced) <= _values.maxBodyBytes) return true;
        _refusal = "the response announces a body of " + std::to_string(announced) + " bytes, more than the bound of " +
                   std::to_string(_values.maxBodyBytes) + " bytes (" + kBoundName + ")";
        return false;
    }

    std::weak_ptr<HttpClient::Core> _core;
    std::weak_ptr<Scheduler> _scheduler;
    uint64_t _key;
    TransferValues _values;
    curl_slist* _headers = nullptr;
    std::vector<Field> _fields;
    BodyBytes _body;
    bool _bodyStarted = false;
    int _status = 0;       // of the response whose fields arrive
    std::string _refusal;  // why the body was refused: its bound
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Engine thread: the client

HttpClient* HttpClient::getInstance() {
    static bool exitHook = false;
    if (!gClient) {
        gClient = new (std::nothrow) HttpClient();
        if (gClient && !exitHook) {
            exitHook = true;
            std::atexit([] { HttpClient::destroyInstance(); });
        }
    }
    return gClient;
}

void HttpClient::destroyInstance() {
    HttpClient* client = gClient;
    gClient = nullptr;
    delete client;
}

HttpClient::HttpClient() : _core(std::make_shared<Core>()), _worker(new CurlWorker()) {
    _core->client = this;
    _core->engineThread = std::this_thread::get_id();
}

HttpClient::~HttpClient() {
    // The worker first: after it stopped, no transfer posts anything.
    _worker->stop();
    _core->releaseAll();
    _core->client = nullptr;
}

void HttpClient::setMaxResponseBytes(size_t bytes) { gMaxResponseBytes = bytes ? bytes : kDefaultMaxResponseBytes; }

size_t HttpClient::maxResponseBytes() { return gMaxResponseBytes.load(); }

void HttpClient::setScheduler(const std::shared_ptr<Scheduler>& scheduler) { _core->scheduler = scheduler; }

std::shared_ptr<Scheduler> HttpClient::getScheduler() const { return _core->scheduler.lock(); }

void HttpClient::send(HttpRequest* request) { start(request, true); }

void HttpClient::sendAlone(HttpRequest* request) { start(request, false); }

void HttpClient::start(HttpRequest* request, bool queued) {
    if (!request) return;
    Core& core = *_core;
    core.releaseOrphans();
    request->retain();
    const uint64_t key = core.nextKey++;
    core.pending[key] = request;

    TransferValues values;
    values.url = request->getUrl();
    values.type = request->getType();
    values.headerLines = headerLines(request->getHeaders());
    values.timeoutMs = timeoutMsOf(request->getTimeout());
    values.maxBodyBytes = maxResponseBytes();
    if ((values.type == HttpRequest::Type::POST || values.type == HttpRequest::Type::PUT)) {
        values.body = request->getRequestData();
    }
    if (values.type == HttpRequest::Type::UNKNOWN) {
        values.methodName = request->getMethodName();
        values.readsBody = strcasecmp(values.methodName.c_str(), "HEAD") != 0;
        if (!values.methodName.empty() && !isHttpToken(values.methodName)) {
            log("HttpClient: method \"%s\" is not a token: nothing sent", printable(values.methodName).c_str());
            Outcome outcome;
            outcome.error = "the method is not an HTTP token";
            post(core.scheduler, _core, key, std::move(outcome));
            return;
        }
    }
    auto transfer = std::make_unique<HttpTransfer>(_core, core.scheduler, key, std::move(values));
    transfer->lane = queued ? kQueueLane : 0;
    if (_worker->start(std::move(transfer)) == 0) core.release(key);
}

void HttpClient::setSslCaFile(const std::string& file, const std::string& host, int port) {
    os::net::TrustStore& store = os::net::TrustStore::shared();
    if (file.empty()) {
        store.removePin(host, port);
        return;
    }
    // "ca.pem" selects "ca.der"; a name without an extension is used whole.
    const size_t slash = file.find_last_of('/');
    const size_t dot = file.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string name = (hasExtension ? file.substr(0, dot) : file) + ".der";
    Data der;
    if (FileUtils* files = FileUtils::getInstance()) der = files->getDataFromFile(name);
    if (der.isNull()) {
        log("HttpClient: the pinned certificate %s cannot be read: connections to %s:%d are refused", name.c_str(),
            printable(host).c_str(), port);
    }
    std::vector<unsigned char> bytes;
    if (!der.isNull()) bytes.assign(der.getBytes(), der.getBytes() + der.getSize());
    store.setPin(host, port, bytes);
}

}  // namespace network
}  // namespace engine
