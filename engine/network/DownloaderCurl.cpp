#include "engine/network/DownloaderCurl.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/network/DownloadResumeData.h"
#include "engine/storage/FileUtils.h"

namespace engine {
namespace network {

namespace {

constexpr uint32_t kDefaultTimeoutSeconds = 60;
constexpr int kResumeFailed = 2;  // internal code of a resume the server would not continue
constexpr int kCancelled = -4;

std::once_flag gCurlInit;

std::string format(const char* fmt, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

// One report from the worker (or from the engine thread itself) to the engine thread.
struct Event {
    enum class Kind { PROGRESS, DONE };
    Kind kind = Kind::DONE;
    uint64_t id = 0;
    int64_t step = 0;
    int64_t total = 0;
    int64_t expected = -1;
    std::vector<unsigned char> chunk;  // data tasks: the bytes of this step
    int errorCode = 0;
    int errorCodeInternal = 0;
    std::string errorStr;
    bool clearStoragePath = false;
};

using Reporter = std::function<void(std::shared_ptr<Event>)>;

std::shared_ptr<Event> doneEvent(uint64_t id, int errorCode, int internal, std::string text) {
    auto event = std::make_shared<Event>();
    event->kind = Event::Kind::DONE;
    event->id = id;
    event->errorCode = errorCode;
    event->errorCodeInternal = internal;
    event->errorStr = std::move(text);
    return event;
}

// Everything the worker needs to run one transfer.
struct StartRequest {
    uint64_t id = 0;
    bool isFile = false;
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string destination;           // file tasks: resolved storage path
    std::string resumePath;            // file tasks: resume-data file, empty for none
    bool useResume = false;
    uint32_t timeoutSeconds = kDefaultTimeoutSeconds;
    int64_t maxDataBytes = 0;
};

bool startsWithNoCase(const char* line, size_t length, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return length >= n && strncasecmp(line, prefix, n) == 0;
}

std::string headerValue(const char* line, size_t length, size_t nameLength) {
    std::string value(line + nameLength, length - nameLength);
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t\r\n");
    if (first == std::string::npos || last == std::string::npos) {
        return std::string();
    }
    return value.substr(first, last - first + 1);
}

// "bytes 100-199/200" -> 100; -1 when the value is not a byte range.
int64_t rangeStart(const std::string& contentRange) {
    if (contentRange.compare(0, 6, "bytes ") != 0) {
        return -1;
    }
    char* end = nullptr;
    const long long start = std::strtoll(contentRange.c_str() + 6, &end, 10);
    if (end == contentRange.c_str() + 6 || *end != '-' || start < 0) {
        return -1;
    }
    return start;
}

bool writeAt(int fd, const char* data, size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Copies `length` bytes at `offset` of `path` to the start of `fd`.
bool copyPartialContent(const std::string& path, int64_t offset, int64_t length, int fd) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    int64_t copied = 0;
    bool ok = true;
    while (ok && copied < length) {
        const size_t want =
            static_cast<size_t>(std::min<int64_t>(length - copied, static_cast<int64_t>(buffer.size())));
        const ssize_t n = ::pread(in, buffer.data(), want, offset + copied);
        ok = n > 0 && writeAt(fd, buffer.data(), static_cast<size_t>(n), copied);
        copied += n > 0 ? n : 0;
    }
    ::close(in);
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Worker thread

class DownloaderCurl::Worker {
public:
    explicit Worker(Reporter reporter);
    ~Worker();

    // Engine thread. Each call only queues a command and wakes the worker.
    void start(const StartRequest& request);
    // Cancels a running transfer; file tasks keep resume data. Reports the cancellation.
    void cancel(uint64_t id);
    // Cancels everything silently (file tasks keep resume data) and ends the thread.
    void stop();

private:
    enum class Failure { NONE, STATUS, RESUME, TOO_LARGE, FILE };

    struct Transfer {
        Worker* worker = nullptr;
        StartRequest request;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        char errorBuffer[CURL_ERROR_SIZE] = {0};
        // File tasks: the temporary file beside the destination.
        std::string tempPath;
        int fd = -1;
        ResumeRecord resume;
        bool resuming = false;
        // The response.
        bool checked = false;
        long status = 0;
        std::string etag;
        std::string lastModified;
        std::string contentRange;
        int64_t written = 0;   // file tasks: bytes in the temporary file
        int64_t received = 0;  // data tasks: body bytes so far
        int64_t expected = -1;
        Failure failure = Failure::NONE;
        int fileErrno = 0;
        // When a byte last arrived (or the transfer started): the time-out counts from here.
        std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();

        ~Transfer() {
            if (easy) {
                curl_easy_cleanup(easy);
            }
            curl_slist_free_all(headers);
            if (fd >= 0) {
                ::close(fd);
            }
            if (!tempPath.empty()) {
                ::unlink(tempPath.c_str());
            }
        }
    };

    struct Command {
        enum class Kind { START, CANCEL };
        Kind kind = Kind::START;
        StartRequest request;
        uint64_t id = 0;
    };

    // Hands a command to the worker thread and wakes it.
    void queue(Command command);
    void run();
    void begin(const StartRequest& request);
    bool checkResponse(Transfer* transfer);
    void finish(Transfer* transfer, CURLcode result);
    void cancelTransfer(uint64_t id, bool report);
    void failIdleTransfers();
    void saveResumeData(Transfer* transfer);
    void post(std::shared_ptr<Event> event) { _report(std::move(event)); }

    static size_t onHeader(char* line, size_t size, size_t count, void* user);
    static size_t onWrite(char* data, size_t size, size_t count, void* user);

    Reporter _report;
    CURLM* _multi = nullptr;
    std::mutex _mutex;
    std::vector<Command> _commands;
    bool _stopping = false;
    std::map<uint64_t, std::unique_ptr<Transfer>> _transfers;  // worker thread only
    std::thread _thread;
};

DownloaderCurl::Worker::Worker(Reporter reporter) : _report(std::move(reporter)) {
    std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    _multi = curl_multi_init();
    _thread = std::thread([this] { run(); });
}

DownloaderCurl::Worker::~Worker() {
    stop();
    if (_multi) {
        curl_multi_cleanup(_multi);
    }
}

void DownloaderCurl::Worker::queue(Command command) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _commands.push_back(std::move(command));
    }
    curl_multi_wakeup(_multi);
}

void DownloaderCurl::Worker::start(const StartRequest& request) {
    Command command;
    command.kind = Command::Kind::START;
    command.request = request;
    queue(std::move(command));
}

void DownloaderCurl::Worker::cancel(uint64_t id) {
    Command command;
    command.kind = Command::Kind::CANCEL;
    command.id = id;
    queue(std::move(command));
}

void DownloaderCurl::Worker::stop() {
    if (!_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    curl_multi_wakeup(_multi);
    _thread.join();
}

void DownloaderCurl::Worker::run() {
    for (;;) {
        std::vector<Command> commands;
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            commands.swap(_commands);
            stopping = _stopping;
        }
        for (const Command& command : commands) {
            if (command.kind == Command::Kind::CANCEL) {
                cancelTransfer(command.id, !stopping);
            } else if (!stopping) {
                begin(command.request);
            }
        }
        if (stopping) {
            while (!_transfers.empty()) {
                cancelTransfer(_transfers.begin()->first, false);
            }
            return;
        }
        int running = 0;
        curl_multi_perform(_multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(_multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            const CURLcode result = message->data.result;
            if (transfer) {
                finish(transfer, result);
            }
        }
        failIdleTransfers();
        curl_multi_poll(_multi, nullptr, 0, 250, nullptr);
    }
}

void DownloaderCurl::Worker::begin(const StartRequest& request) {
    auto transfer = std::make_unique<Transfer>();
    transfer->worker = this;
    transfer->request = request;
    Transfer* t = transfer.get();

    if (request.isFile) {
        if (request.useResume && !request.resumePath.empty()) {
            ResumeRecord record;
            struct stat st;
            if (readResumeRecord(request.resumePath, &record)) {
                if (record.url == request.url) {
                    t->resume = record;
                    t->resuming = true;
                }
            } else if (::stat(request.resumePath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                ::unlink(request.resumePath.c_str());  // not resume data of ours
            }
        }
        t->tempPath = request.destination + ".part-XXXXXX";
        t->fd = ::mkstemp(&t->tempPath[0]);
        if (t->fd < 0) {
            const int error = errno;
            t->tempPath.clear();
            post(doneEvent(request.id, DownloadTask::ERROR_FILE_OPERATION, error,
                           format("Downloader: cannot create a file beside %s: %s",
                                  request.destination.c_str(), std::strerror(error))));
            return;
        }
        if (t->resuming) {
            if (copyPartialContent(request.resumePath, t->resume.dataOffset, t->resume.length, t->fd)) {
                t->written = t->resume.length;
            } else {
                t->resuming = false;
                t->written = 0;
                if (::ftruncate(t->fd, 0) != 0) {
                    log("Downloader: cannot reset %s", t->tempPath.c_str());
                }
            }
        }
    }

    CURL* easy = curl_easy_init();
    if (!easy) {
        post(doneEvent(request.id, DownloadTask::ERROR_PLATFORM, CURLE_OUT_OF_MEMORY,
                       "Downloader: out of memory"));
        return;
    }
    t->easy = easy;
    const long timeout = static_cast<long>(request.timeoutSeconds ? request.timeoutSeconds
                                                                   : kDefaultTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // Beyond connecting, the time-out is an idle time-out (see failIdleTransfers).
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    if (!request.isFile && request.maxDataBytes > 0) {
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxDataBytes));
    }
    for (const std::string& header : request.headers) {
        t->headers = curl_slist_append(t->headers, header.c_str());
    }
    if (t->resuming) {
        t->headers = curl_slist_append(
            t->headers, ("Range: bytes=" + std::to_string(t->resume.length) + "-").c_str());
        t->headers = curl_slist_append(t->headers, ("If-Range: " + t->resume.validator()).c_str());
    }
    if (t->headers) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
    }
    const CURLMcode added = curl_multi_add_handle(_multi, easy);
    if (added != CURLM_OK) {
        post(doneEvent(request.id, DownloadTask::ERROR_PLATFORM, static_cast<int>(added),
                       curl_multi_strerror(added)));
        return;
    }
    _transfers[request.id] = std::move(transfer);
}

size_t DownloaderCurl::Worker::onHeader(char* line, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    t->lastActivity = std::chrono::steady_clock::now();
    if (startsWithNoCase(line, length, "HTTP/")) {
        // A new response (after a redirect or an interim one): forget the previous one's fields.
        t->etag.clear();
        t->lastModified.clear();
        t->contentRange.clear();
    } else if (startsWithNoCase(line, length, "ETag:")) {
        t->etag = headerValue(line, length, 5);
    } else if (startsWithNoCase(line, length, "Last-Modified:")) {
        t->lastModified = headerValue(line, length, 14);
    } else if (startsWithNoCase(line, length, "Content-Range:")) {
        t->contentRange = headerValue(line, length, 14);
    }
    return length;
}

// Decides, once the final response's headers are in, whether its body is wanted.
bool DownloaderCurl::Worker::checkResponse(Transfer* t) {
    t->checked = true;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
    curl_off_t contentLength = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    if (t->status >= 400) {
        t->failure = t->resuming ? Failure::RESUME : Failure::STATUS;
        return false;
    }
    if (t->request.isFile && t->resuming) {
        if (t->status == 206) {
            const bool sameStart = rangeStart(t->contentRange) == t->resume.length;
            const bool sameTag = t->resume.etag.empty() || t->etag.empty() || t->etag == t->resume.etag;
            if (!sameStart || !sameTag) {
                t->failure = Failure::RESUME;
                return false;
            }
            t->expected = contentLength >= 0 ? t->resume.length + contentLength : -1;
            return true;
        }
        // The whole content again: it changed since the partial download.
        t->resuming = false;
        t->written = 0;
        if (::ftruncate(t->fd, 0) != 0) {
            t->failure = Failure::FILE;
            t->fileErrno = errno;
            return false;
        }
    }
    t->expected = contentLength;
    return true;
}

size_t DownloaderCurl::Worker::onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (!t->checked && !t->worker->checkResponse(t)) {
        return 0;  // ends the transfer
    }
    if (length == 0) {
        return 0;
    }
    t->lastActivity = std::chrono::steady_clock::now();
    auto event = std::make_shared<Event>();
    event->kind = Event::Kind::PROGRESS;
    event->id = t->request.id;
    event->step = static_cast<int64_t>(length);
    event->expected = t->expected;
    if (t->request.isFile) {
        if (!writeAt(t->fd, data, length, t->written)) {
            t->failure = Failure::FILE;
            t->fileErrno = errno;
            return 0;
        }
        t->written += static_cast<int64_t>(length);
        event->total = t->written;
    } else {
        if (t->request.maxDataBytes > 0 &&
            t->received + static_cast<int64_t>(length) > t->request.maxDataBytes) {
            t->failure = Failure::TOO_LARGE;
            return 0;
        }
        t->received += static_cast<int64_t>(length);
        event->total = t->received;
        event->chunk.assign(data, data + length);
    }
    t->worker->post(std::move(event));
    return length;
}

void DownloaderCurl::Worker::saveResumeData(Transfer* t) {
    if (!t->request.isFile || t->request.resumePath.empty() || t->fd < 0 || t->written <= 0 ||
        (t->status != 200 && t->status != 206)) {
        return;
    }
    ResumeRecord record;
    record.url = t->request.url;
    record.length = t->written;
    // Weak entity tags cannot validate a byte range.
    if (!t->etag.empty() && t->etag.compare(0, 2, "W/") != 0) {
        record.etag = t->etag;
    } else if (!t->lastModified.empty()) {
        record.lastModified = t->lastModified;
    } else if (t->status == 206) {
        record.etag = t->resume.etag;
        record.lastModified = t->resume.lastModified;
    }
    if (record.validator().empty()) {
        return;  // nothing to check a later range against
    }
    // Resume data that cannot be written is dropped.
    writeResumeFile(t->request.resumePath, record, t->fd);
}

void DownloaderCurl::Worker::finish(Transfer* t, CURLcode result) {
    curl_multi_remove_handle(_multi, t->easy);
    if (!t->checked && result == CURLE_OK) {
        checkResponse(t);  // a response without a body
    }
    const StartRequest& request = t->request;
    const uint64_t id = request.id;
    std::shared_ptr<Event> done;
    switch (t->failure) {
        case Failure::RESUME:
            ::unlink(request.resumePath.c_str());
            done = doneEvent(id, DownloadTask::ERROR_PLATFORM, kResumeFailed,
                             format("Downloader: Failed to resume %s with status code (%d)",
                                    request.url.c_str(), static_cast<int>(t->status)));
            done->clearStoragePath = true;
            break;
        case Failure::STATUS:
            done = doneEvent(id, DownloadTask::ERROR_PLATFORM, 0,
                             format("Downloader: Failed to download %s with status code (%d)",
                                    request.url.c_str(), static_cast<int>(t->status)));
            break;
        case Failure::TOO_LARGE:
            done = doneEvent(id, DownloadTask::ERROR_PLATFORM, CURLE_FILESIZE_EXCEEDED,
                             format("Downloader: %s is larger than %lld bytes", request.url.c_str(),
                                    static_cast<long long>(request.maxDataBytes)));
            break;
        case Failure::FILE:
            done = doneEvent(id, DownloadTask::ERROR_FILE_OPERATION, t->fileErrno,
                             format("Downloader: cannot write beside %s: %s",
                                    request.destination.c_str(), std::strerror(t->fileErrno)));
            break;
        case Failure::NONE:
            if (result == CURLE_FILESIZE_EXCEEDED && !request.isFile) {
                done = doneEvent(id, DownloadTask::ERROR_PLATFORM, CURLE_FILESIZE_EXCEEDED,
                                 format("Downloader: %s is larger than %lld bytes",
                                        request.url.c_str(),
                                        static_cast<long long>(request.maxDataBytes)));
            } else if (result != CURLE_OK) {
                saveResumeData(t);
                done = doneEvent(id, DownloadTask::ERROR_PLATFORM, static_cast<int>(result),
                                 t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(result));
            } else if (request.isFile) {
                const int closed = ::close(t->fd);
                t->fd = -1;
                if (closed != 0 || ::rename(t->tempPath.c_str(), request.destination.c_str()) != 0) {
                    const int error = errno;
                    done = doneEvent(id, DownloadTask::ERROR_FILE_OPERATION, error,
                                     format("Downloader: cannot place %s: %s",
                                            request.destination.c_str(), std::strerror(error)));
                } else {
                    ::chmod(request.destination.c_str(), 0644);
                    t->tempPath.clear();
                    if (!request.resumePath.empty()) {
                        ::unlink(request.resumePath.c_str());
                    }
                    done = doneEvent(id, DownloadTask::ERROR_NONE, 0, std::string());
                }
            } else {
                done = doneEvent(id, DownloadTask::ERROR_NONE, 0, std::string());
            }
            break;
    }
    _transfers.erase(id);
    post(std::move(done));
}

// A transfer that received nothing for its time-out fails as the platform's own time-out would.
void DownloaderCurl::Worker::failIdleTransfers() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Transfer*> idle;
    for (const auto& entry : _transfers) {
        Transfer* t = entry.second.get();
        const uint32_t seconds =
            t->request.timeoutSeconds ? t->request.timeoutSeconds : kDefaultTimeoutSeconds;
        if (now - t->lastActivity >= std::chrono::seconds(seconds)) {
            std::snprintf(t->errorBuffer, sizeof(t->errorBuffer),
                          "Operation timed out after %u seconds without data", seconds);
            idle.push_back(t);
        }
    }
    for (Transfer* t : idle) {
        finish(t, CURLE_OPERATION_TIMEDOUT);
    }
}

void DownloaderCurl::Worker::cancelTransfer(uint64_t id, bool report) {
    auto it = _transfers.find(id);
    if (it == _transfers.end()) {
        return;
    }
    Transfer* t = it->second.get();
    curl_multi_remove_handle(_multi, t->easy);
    saveResumeData(t);
    _transfers.erase(it);
    if (report) {
        post(doneEvent(id, DownloadTask::ERROR_PLATFORM, kCancelled, "downloadFile:fail abort"));
    }
}

// ---------------------------------------------------------------------------------------------
// Engine thread

namespace {

class DownloadTaskCurl : public IDownloadTask {
public:
    explicit DownloadTaskCurl(uint64_t id) : id(id) {}
    const uint64_t id;
};

}  // namespace

struct DownloaderCurl::Core {
    // One task that has not completed yet.
    struct Wrapper {
        std::shared_ptr<const DownloadTask> task;
        StartRequest request;
        bool running = false;
        std::deque<std::vector<unsigned char>> chunks;  // data tasks: bytes not handed over
        int64_t bytesReceived = 0;                      // bytes in chunks
        int64_t totalBytesReceived = 0;

        void addData(std::vector<unsigned char>&& chunk) {
            bytesReceived += static_cast<int64_t>(chunk.size());
            totalBytesReceived += static_cast<int64_t>(chunk.size());
            chunks.push_back(std::move(chunk));
        }

        // Copies whole chunks, in arrival order, while they fit.
        int64_t transferDataToBuffer(void* buffer, int64_t length) {
            int64_t copied = 0;
            auto* out = static_cast<unsigned char*>(buffer);
            while (!chunks.empty() &&
                   copied + static_cast<int64_t>(chunks.front().size()) <= length) {
                const std::vector<unsigned char>& chunk = chunks.front();
                if (!chunk.empty()) {
                    std::memcpy(out + copied, chunk.data(), chunk.size());
                }
                copied += static_cast<int64_t>(chunk.size());
                chunks.pop_front();
            }
            bytesReceived -= copied;
            return copied;
        }
    };

    DownloaderCurl* outer = nullptr;  // null once teardown began: nothing is reported after
    Worker* worker = nullptr;
    DownloaderHints hints;
    std::string storageRoot;
    Reporter report;
    std::map<uint64_t, std::unique_ptr<Wrapper>> tasks;
    std::deque<uint64_t> heldBack;
    uint32_t running = 0;
    uint64_t nextId = 1;

    void start(Wrapper* wrapper) {
        wrapper->running = true;
        ++running;
        worker->start(wrapper->request);
    }

    // Starts held-back tasks while fewer than the limit run.
    void advance() {
        while (outer && worker && running < hints.countOfMaxProcessingTasks && !heldBack.empty()) {
            const uint64_t id = heldBack.front();
            heldBack.pop_front();
            auto it = tasks.find(id);
            if (it != tasks.end() && !it->second->running) {
                start(it->second.get());
            }
        }
    }

    void handle(Event& event) {
        auto it = tasks.find(event.id);
        if (it == tasks.end()) {
            return;
        }
        if (event.kind == Event::Kind::PROGRESS) {
            Wrapper* wrapper = it->second.get();
            const std::shared_ptr<const DownloadTask> task = wrapper->task;
            IDownloaderImpl::TransferDataToBuffer transfer;
            int64_t received = event.step;
            int64_t total = event.total;
            if (task->storagePath.empty()) {
                wrapper->addData(std::move(event.chunk));
                received = wrapper->bytesReceived;
                total = wrapper->totalBytesReceived;
                transfer = [wrapper](void* buffer, int64_t length) {
                    return wrapper->transferDataToBuffer(buffer, length);
                };
            }
            if (outer && outer->onTaskProgress) {
                auto callback = outer->onTaskProgress;
                callback(*task, received, total, event.expected, transfer);
            }
            return;
        }

        std::unique_ptr<Wrapper> wrapper = std::move(it->second);
        tasks.erase(it);
        if (wrapper->running) {
            --running;
        }
        if (outer) {
            if (event.clearStoragePath) {
                // The record was created non-const by the facade; only the engine thread touches it.
                const_cast<DownloadTask&>(*wrapper->task).storagePath.clear();
            }
            std::vector<unsigned char> data;
            if (event.errorCode == DownloadTask::ERROR_NONE && wrapper->task->storagePath.empty()) {
                data.resize(static_cast<size_t>(wrapper->totalBytesReceived));
                const int64_t copied = wrapper->transferDataToBuffer(data.data(),
                                                                     static_cast<int64_t>(data.size()));
                data.resize(static_cast<size_t>(copied));
            }
            if (outer->onTaskDone) {
                // A copy: the callback may destroy the downloader.
                auto callback = outer->onTaskDone;
                callback(*wrapper->task, event.errorCode, event.errorCodeInternal, event.errorStr, data);
            }
        }
        advance();
    }
};

DownloaderCurl::DownloaderCurl(const std::shared_ptr<Scheduler>& scheduler,
                               const DownloaderHints& hints)
    : _core(std::make_shared<Core>()) {
    _core->outer = this;
    _core->hints = hints;
    _core->storageRoot = hints.relativeStorageRoot;
    if (_core->storageRoot.empty()) {
        if (FileUtils* files = FileUtils::getInstance()) {
            _core->storageRoot = files->getWritablePath();
        }
    }
    const std::weak_ptr<Scheduler> weakScheduler = scheduler;
    const std::weak_ptr<Core> weakCore = _core;
    _core->report = [weakScheduler, weakCore](std::shared_ptr<Event> event) {
        const std::shared_ptr<Scheduler> target = weakScheduler.lock();
        if (!target) {
            return;
        }
        target->performFunctionInEngineThread([weakCore, event] {
            if (const std::shared_ptr<Core> core = weakCore.lock()) {
                core->handle(*event);
            }
        });
    };
    _worker.reset(new Worker(_core->report));
    _core->worker = _worker.get();
}

DownloaderCurl::~DownloaderCurl() {
    _core->outer = nullptr;
    _core->worker = nullptr;
    _core->heldBack.clear();
    _worker->stop();
    _worker.reset();
    _core->tasks.clear();
}

IDownloadTask* DownloaderCurl::createPlatformTask(std::shared_ptr<const DownloadTask>& task) {
    Core& core = *_core;
    auto* platformTask = new (std::nothrow) DownloadTaskCurl(core.nextId++);
    if (!platformTask) {
        return nullptr;
    }
    auto wrapper = std::make_unique<Core::Wrapper>();
    wrapper->task = task;
    StartRequest& request = wrapper->request;
    request.id = platformTask->id;
    request.url = task->requestURL;
    request.isFile = !task->storagePath.empty();
    request.timeoutSeconds = core.hints.timeoutInSeconds;
    request.maxDataBytes = core.hints.maxDataTaskBytes;
    bool usable = true;
    if (request.isFile) {
        for (const auto& field : task->header) {
            const std::string line = field.first + ": " + field.second;
            if (field.first.empty() || field.first.find(':') != std::string::npos ||
                line.find_first_of("\r\n") != std::string::npos) {
                log("Downloader: header field \"%s\" dropped", field.first.c_str());
                continue;
            }
            request.headers.push_back(line);
        }
        request.useResume = task->header.empty();
        request.destination = resolveStoragePath(task->storagePath, core.storageRoot);
        if (!request.destination.empty() && !core.hints.tempFileNameSuffix.empty()) {
            request.resumePath = request.destination + core.hints.tempFileNameSuffix;
        }
        usable = !request.destination.empty();
    }
    Core::Wrapper* raw = wrapper.get();
    core.tasks[request.id] = std::move(wrapper);
    if (!usable) {
        core.report(doneEvent(request.id, DownloadTask::ERROR_FILE_OPERATION, 0,
                              format("Downloader: storage path %s cannot be used",
                                     task->storagePath.c_str())));
    } else if (core.running < core.hints.countOfMaxProcessingTasks) {
        core.start(raw);
    } else {
        core.heldBack.push_back(request.id);
    }
    return platformTask;
}

void DownloaderCurl::abort(const std::unique_ptr<IDownloadTask>& task) {
    auto* platformTask = dynamic_cast<DownloadTaskCurl*>(task.get());
    if (!platformTask) {
        return;
    }
    Core& core = *_core;
    auto it = core.tasks.find(platformTask->id);
    if (it == core.tasks.end()) {
        return;
    }
    if (it->second->running) {
        _worker->cancel(platformTask->id);
        return;
    }
    // Held back: it never started, so it only needs its cancellation report.
    for (auto held = core.heldBack.begin(); held != core.heldBack.end(); ++held) {
        if (*held == platformTask->id) {
            core.heldBack.erase(held);
            core.report(doneEvent(platformTask->id, DownloadTask::ERROR_PLATFORM, kCancelled,
                                  "downloadFile:fail abort"));
            break;
        }
    }
}

}  // namespace network
}  // namespace engine
