/*
 * Runs downloads on a shared curl worker and reports them back to the engine thread. Core records
 * each task on the engine thread, starts it while fewer than the configured number run, and queues
 * it otherwise. Each started task becomes a DownloadTransfer, which writes a file task's body into
 * a temporary file beside the destination or copies a data task's bytes into events. Every report
 * is an Event posted through the scheduler to Core::handle, which buffers data bytes, calls the
 * facade's callbacks and starts queued tasks when one ends. A file task continues from resume data
 * with Range and If-Range and saves new resume data when interrupted.
 */
#include "engine/network/DownloaderCurl.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/network/CurlWorker.h"
#include "engine/network/DownloadResumeData.h"
#include "engine/storage/FileUtils.h"

namespace engine {
namespace network {

namespace {

constexpr uint32_t kDefaultTimeoutSeconds = 60;
constexpr int kResumeFailed = 2;  // internal code of a resume the server would not continue
// Internal code for a task cancelled by abort, whether it was running or still queued.
constexpr int kCancelled = -4;

// Output longer than the 1024-byte buffer is cut by vsnprintf, which still terminates the string.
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
    // step is the size of one progress chunk and total the running count. expected stays -1 when
    // the size is unknown.
    int64_t step = 0;
    int64_t total = 0;
    int64_t expected = -1;
    std::vector<unsigned char> chunk;  // data tasks: the bytes of this step
    int errorCode = 0;
    int errorCodeInternal = 0;
    std::string errorStr;
    // Set when a resume is refused: handle clears the task's storagePath before reporting it.
    bool clearStoragePath = false;
};

using Reporter = std::function<void(std::shared_ptr<Event>)>;

// Builds only DONE events; progress events are built in onBody.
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
    // Allowed only for file tasks without custom header fields; see createPlatformTask.
    bool useResume = false;
    uint32_t timeoutSeconds = kDefaultTimeoutSeconds;
    int64_t maxDataBytes = 0;
};

// Compares only the prefix's length, case-insensitively; a line shorter than the prefix never
// matches.
bool startsWithNoCase(const char* line, size_t length, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return length >= n && strncasecmp(line, prefix, n) == 0;
}

// nameLength includes the colon. For example, "Content-Range: bytes 0-9/10\r\n" with 14 gives
// "bytes 0-9/10" after leading blanks and the line end are trimmed.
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

// Writes at explicit offsets, so the descriptor's position is never used. Partial writes advance
// both the data pointer and the offset.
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
    // Reads from offset in the resume file and writes from offset 0 of fd, so the content starts
    // the temporary file.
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
        // A zero-byte read (a file shorter than recorded) or an error stops the copy and fails it.
        ok = n > 0 && writeAt(fd, buffer.data(), static_cast<size_t>(n), copied);
        copied += n > 0 ? n : 0;
    }
    ::close(in);
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Worker thread: one download on the shared curl worker

namespace {

// One transfer on the worker. prepare sets up the easy handle and the temporary file, onHeader and
// onBody take the response, and finished or cancelled produce the final report. Reports leave only
// through the Reporter, never by touching Core.
class DownloadTransfer : public CurlTransfer {
public:
    DownloadTransfer(const StartRequest& request, Reporter report) : _request(request), _report(std::move(report)) {
        url = request.url;
        // A timeout of 0 becomes the 60-second default; for example, 45 seconds gives 45000 ms.
        timeoutMs = int64_t{1000} * (request.timeoutSeconds ? request.timeoutSeconds : kDefaultTimeoutSeconds);
    }

    // Removes any temporary file still named. finished clears _tempPath after placing the file, so
    // the placed file survives.
    ~DownloadTransfer() override {
        curl_slist_free_all(_headers);
        if (_fd >= 0) {
            ::close(_fd);
        }
        if (!_tempPath.empty()) {
            ::unlink(_tempPath.c_str());
        }
    }

    bool prepare(CURL* easy) override;
    bool onHeader(const char* line, size_t length) override;
    bool onBody(const char* data, size_t length) override;
    void finished(CURLcode result, const std::string& errorText) override;
    void cancelled(bool report) override;

private:
    // Why onBody or checkResponse refused the response; finished turns it into the reported error.
    enum class Failure { NONE, STATUS, RESUME, TOO_LARGE, FILE };

    bool checkResponse();
    void saveResumeData();
    void post(std::shared_ptr<Event> event) { _report(std::move(event)); }

    StartRequest _request;
    Reporter _report;
    curl_slist* _headers = nullptr;
    // File tasks: the temporary file beside the destination.
    std::string _tempPath;
    int _fd = -1;
    ResumeRecord _resume;
    // True while the request continues a partial download. It is cleared when the copy fails or
    // the server sends the whole content.
    bool _resuming = false;
    // The response.
    bool _checked = false;
    long _status = 0;
    std::string _etag;
    std::string _lastModified;
    std::string _contentRange;
    int64_t _written = 0;   // file tasks: bytes in the temporary file
    int64_t _received = 0;  // data tasks: body bytes so far
    int64_t _expected = -1;
    Failure _failure = Failure::NONE;
    int _fileErrno = 0;
};

bool DownloadTransfer::prepare(CURL* easy) {
    const StartRequest& request = _request;
    if (request.isFile) {
        // The file is made beside its destination and renamed over it: with a folder there it
        // would be made in the folder's parent, and could never take the folder's place.
        struct stat destination;
        if (::lstat(request.destination.c_str(), &destination) == 0 && S_ISDIR(destination.st_mode)) {
            post(doneEvent(request.id, DownloadTask::ERROR_FILE_OPERATION, EISDIR,
                           format("Downloader: storage path %s is a folder, not a file",
                                  request.destination.c_str())));
            return false;
        }
        // Resume data is used only when its URL matches the request; a record for another URL is
        // left in place. A regular file that does not parse as resume data is deleted.
        if (request.useResume && !request.resumePath.empty()) {
            ResumeRecord record;
            struct stat st;
            if (readResumeRecord(request.resumePath, &record)) {
                if (record.url == request.url) {
                    _resume = record;
                    _resuming = true;
                }
            } else if (::stat(request.resumePath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                ::unlink(request.resumePath.c_str());  // not resume data of ours
            }
        }
        _tempPath = request.destination + ".part-XXXXXX";
        // mkstemp fills in the X's with a unique name and opens the file. From here on, the
        // destructor removes it unless finished places it.
        _fd = ::mkstemp(&_tempPath[0]);
        if (_fd < 0) {
            const int error = errno;
            _tempPath.clear();
            post(doneEvent(request.id, DownloadTask::ERROR_FILE_OPERATION, error,
                           format("Downloader: cannot create a file beside %s: %s",
                                  request.destination.c_str(), std::strerror(error))));
            return false;
        }
        if (_resuming) {
            // The partial content goes to the start of the temporary file, and new bytes follow at
            // _written. For example, 1000 saved bytes make the request ask for "bytes=1000-".
            if (copyPartialContent(request.resumePath, _resume.dataOffset, _resume.length, _fd)) {
                _written = _resume.length;
            } else {
                // If the copy fails, the task falls back to a full download with no Range headers.
                _resuming = false;
                _written = 0;
                if (::ftruncate(_fd, 0) != 0) {
                    log("Downloader: cannot reset %s", _tempPath.c_str());
                }
            }
        }
    }

    // curl can refuse a body over this limit itself, reported as CURLE_FILESIZE_EXCEEDED. onBody
    // also counts bytes against the same limit.
    if (!request.isFile && request.maxDataBytes > 0) {
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxDataBytes));
    }
    for (const std::string& header : request.headers) {
        _headers = curl_slist_append(_headers, header.c_str());
    }
    if (_resuming) {
        // If-Range lets the server answer 206 with the range only while the validator still
        // matches, and 200 with the whole content otherwise. checkResponse handles both.
        _headers = curl_slist_append(_headers, ("Range: bytes=" + std::to_string(_resume.length) + "-").c_str());
        _headers = curl_slist_append(_headers, ("If-Range: " + _resume.validator()).c_str());
    }
    // The list must stay alive during the request, so it is kept in _headers and freed in the
    // destructor.
    if (_headers) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, _headers);
    }
    return true;
}

bool DownloadTransfer::onHeader(const char* line, size_t length) {
    // Each status line starts a new response, so only the final response's fields reach
    // checkResponse.
    if (startsWithNoCase(line, length, "HTTP/")) {
        // A new response (after a redirect or an interim one): forget the previous one's fields.
        _etag.clear();
        _lastModified.clear();
        _contentRange.clear();
    } else if (startsWithNoCase(line, length, "ETag:")) {
        // 5 and 14 are the lengths of "ETag:" and of "Last-Modified:" or "Content-Range:", colon
        // included.
        _etag = headerValue(line, length, 5);
    } else if (startsWithNoCase(line, length, "Last-Modified:")) {
        _lastModified = headerValue(line, length, 14);
    } else if (startsWithNoCase(line, length, "Content-Range:")) {
        _contentRange = headerValue(line, length, 14);
    }
    return true;
}

// Decides, once the final response's headers are in, whether its body is wanted.
bool DownloadTransfer::checkResponse() {
    _checked = true;
    // Read at the first body chunk, when the final response's headers are complete. Any status
    // from 400 up fails the task; during a resume it counts as a refused resume, which removes the
    // resume data.
    curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &_status);
    curl_off_t contentLength = -1;
    curl_easy_getinfo(easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    if (_status >= 400) {
        _failure = _resuming ? Failure::RESUME : Failure::STATUS;
        return false;
    }
    if (_request.isFile && _resuming) {
        // For example, with 1000 saved bytes the reply "bytes 1000-1999/2000" matches, and a
        // content length of 1000 gives expected 2000. A tag missing on either side is not treated
        // as a mismatch.
        if (_status == 206) {
            const bool sameStart = rangeStart(_contentRange) == _resume.length;
            const bool sameTag = _resume.etag.empty() || _etag.empty() || _etag == _resume.etag;
            if (!sameStart || !sameTag) {
                _failure = Failure::RESUME;
                return false;
            }
            _expected = contentLength >= 0 ? _resume.length + contentLength : -1;
            return true;
        }
        // The whole content again: it changed since the partial download.
        _resuming = false;
        _written = 0;
        if (::ftruncate(_fd, 0) != 0) {
            _failure = Failure::FILE;
            _fileErrno = errno;
            return false;
        }
    }
    // -1 when the response announces no length.
    _expected = contentLength;
    return true;
}

bool DownloadTransfer::onBody(const char* data, size_t length) {
    if (!_checked && !checkResponse()) {
        return false;  // ends the transfer
    }
    // A zero-length chunk also ends the transfer.
    if (length == 0) {
        return false;
    }
    auto event = std::make_shared<Event>();
    event->kind = Event::Kind::PROGRESS;
    event->id = _request.id;
    event->step = static_cast<int64_t>(length);
    event->expected = _expected;
    if (_request.isFile) {
        // Writes at _written, after any copied partial content, so the file grows without gaps.
        if (!writeAt(_fd, data, length, _written)) {
            _failure = Failure::FILE;
            _fileErrno = errno;
            return false;
        }
        _written += static_cast<int64_t>(length);
        event->total = _written;
    } else {
        // For example, with a 100-byte limit and 80 bytes received, a 30-byte chunk makes 110 and
        // fails before it is kept.
        if (_request.maxDataBytes > 0 && _received + static_cast<int64_t>(length) > _request.maxDataBytes) {
            _failure = Failure::TOO_LARGE;
            return false;
        }
        _received += static_cast<int64_t>(length);
        event->total = _received;
        // The bytes are copied into the event because the event crosses to the engine thread.
        event->chunk.assign(data, data + length);
    }
    post(std::move(event));
    return true;
}

void DownloadTransfer::saveResumeData() {
    // Saves only a file task that has an open temporary file holding bytes from a 200 or 206
    // response. writeResumeFile reads those bytes from the temporary file.
    if (!_request.isFile || _request.resumePath.empty() || _fd < 0 || _written <= 0 ||
        (_status != 200 && _status != 206)) {
        return;
    }
    ResumeRecord record;
    record.url = _request.url;
    record.length = _written;
    // Weak entity tags cannot validate a byte range.
    if (!_etag.empty() && _etag.compare(0, 2, "W/") != 0) {
        record.etag = _etag;
    } else if (!_lastModified.empty()) {
        record.lastModified = _lastModified;
    } else if (_status == 206) {
        record.etag = _resume.etag;
        record.lastModified = _resume.lastModified;
    }
    if (record.validator().empty()) {
        return;  // nothing to check a later range against
    }
    // Resume data that cannot be written is dropped.
    writeResumeFile(_request.resumePath, record, _fd);
}

void DownloadTransfer::finished(CURLcode result, const std::string& errorText) {
    if (!_checked && result == CURLE_OK) {
        checkResponse();  // a response without a body
    }
    const StartRequest& request = _request;
    const uint64_t id = request.id;
    std::shared_ptr<Event> done;
    switch (_failure) {
        // Every path through this switch posts exactly one DONE event. A refused resume also
        // deletes the resume data, so the next attempt starts from zero.
        case Failure::RESUME:
            ::unlink(request.resumePath.c_str());
            done = doneEvent(id, DownloadTask::ERROR_PLATFORM, kResumeFailed,
                             format("Downloader: Failed to resume %s with status code (%d)",
                                    request.url.c_str(), static_cast<int>(_status)));
            done->clearStoragePath = true;
            break;
        case Failure::STATUS:
            done = doneEvent(id, DownloadTask::ERROR_PLATFORM, 0,
                             format("Downloader: Failed to download %s with status code (%d)",
                                    request.url.c_str(), static_cast<int>(_status)));
            break;
        case Failure::TOO_LARGE:
            done = doneEvent(id, DownloadTask::ERROR_PLATFORM, CURLE_FILESIZE_EXCEEDED,
                             format("Downloader: %s is larger than %lld bytes", request.url.c_str(),
                                    static_cast<long long>(request.maxDataBytes)));
            break;
        case Failure::FILE:
            done = doneEvent(id, DownloadTask::ERROR_FILE_OPERATION, _fileErrno,
                             format("Downloader: cannot write beside %s: %s",
                                    request.destination.c_str(), std::strerror(_fileErrno)));
            break;
        case Failure::NONE:
            // curl's own size limit is reported with the same error as onBody's byte count.
            if (result == CURLE_FILESIZE_EXCEEDED && !request.isFile) {
                done = doneEvent(id, DownloadTask::ERROR_PLATFORM, CURLE_FILESIZE_EXCEEDED,
                                 format("Downloader: %s is larger than %lld bytes",
                                        request.url.c_str(),
                                        static_cast<long long>(request.maxDataBytes)));
            } else if (result != CURLE_OK) {
                // A transfer error keeps the bytes received as resume data for a later request.
                saveResumeData();
                done = doneEvent(id, DownloadTask::ERROR_PLATFORM, static_cast<int>(result), errorText);
            } else if (request.isFile) {
                // The file is closed before the rename. Setting _fd to -1 keeps the destructor
                // from closing it again.
                const int closed = ::close(_fd);
                _fd = -1;
                if (closed != 0 || ::rename(_tempPath.c_str(), request.destination.c_str()) != 0) {
                    const int error = errno;
                    done = doneEvent(id, DownloadTask::ERROR_FILE_OPERATION, error,
                                     format("Downloader: cannot place %s: %s",
                                            request.destination.c_str(), std::strerror(error)));
                } else {
                    ::chmod(request.destination.c_str(), 0644);
                    // Clearing the name stops the destructor from unlinking the file just placed.
                    _tempPath.clear();
                    // The resume data is stale once the whole file is in place.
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
    post(std::move(done));
}

// Resume data is saved whether or not the cancellation is reported; with report false no event is
// posted.
void DownloadTransfer::cancelled(bool report) {
    saveResumeData();
    if (report) {
        post(doneEvent(_request.id, DownloadTask::ERROR_PLATFORM, kCancelled, "downloadFile:fail abort"));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Engine thread

namespace {

// Carries only the id by which Core knows the task.
class DownloadTaskCurl : public IDownloadTask {
public:
    explicit DownloadTaskCurl(uint64_t id) : id(id) {}
    const uint64_t id;
};

}  // namespace

// Held through a shared pointer, and reached by posted closures only through a weak pointer, so
// events arriving after the downloader is gone are dropped.
struct DownloaderCurl::Core {
    // One task that has not completed yet.
    struct Wrapper {
        std::shared_ptr<const DownloadTask> task;
        StartRequest request;
        bool running = false;
        uint64_t workerId = 0;  // the transfer's id on the worker once it started
        std::deque<std::vector<unsigned char>> chunks;  // data tasks: bytes not handed over
        int64_t bytesReceived = 0;                      // bytes in chunks
        int64_t totalBytesReceived = 0;

        // bytesReceived counts bytes not yet handed over; totalBytesReceived counts every byte.
        void addData(std::vector<unsigned char>&& chunk) {
            bytesReceived += static_cast<int64_t>(chunk.size());
            totalBytesReceived += static_cast<int64_t>(chunk.size());
            chunks.push_back(std::move(chunk));
        }

        // Copies whole chunks, in arrival order, while they fit.
        int64_t transferDataToBuffer(void* buffer, int64_t length) {
            int64_t copied = 0;
            auto* out = static_cast<unsigned char*>(buffer);
            // A chunk that does not fit stops the copy. For example, chunks of 40 and 30 bytes
            // with a 50-byte buffer copy 40 bytes.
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
    CurlWorker* worker = nullptr;
    DownloaderHints hints;
    std::string storageRoot;
    Reporter report;
    std::map<uint64_t, std::unique_ptr<Wrapper>> tasks;
    // Ids of tasks waiting for a free slot, in creation order.
    std::deque<uint64_t> heldBack;
    uint32_t running = 0;
    uint64_t nextId = 1;

    // The transfer gets its own copy of the request and the reporter. The worker's id is kept for
    // cancel.
    void start(Wrapper* wrapper) {
        wrapper->running = true;
        ++running;
        wrapper->workerId = worker->start(std::make_unique<DownloadTransfer>(wrapper->request, report));
    }

    // Starts held-back tasks while fewer than the limit run.
    void advance() {
        // Nothing starts during teardown, when outer or worker is null. Ids whose task is gone or
        // already running are skipped.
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
        // Events for ids no longer recorded, after the task's DONE event or teardown, are ignored.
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
            // A data task reports the bytes buffered but not yet taken, and its transfer function
            // lets the callback take them. A file task reports the step and the file's total with
            // an empty transfer function.
            if (task->storagePath.empty()) {
                wrapper->addData(std::move(event.chunk));
                received = wrapper->bytesReceived;
                total = wrapper->totalBytesReceived;
                // Holds the raw wrapper, which the task map owns until the task's DONE event.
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

        // The task leaves the map before any callback runs, so an abort or later event for it
        // finds nothing.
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
            // A successful data task receives only what progress callbacks did not take. For
            // example, 100 bytes received with 60 taken gives data of 40 bytes.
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
        // If a callback destroyed the downloader, outer is null by now and advance starts nothing.
        advance();
    }
};

DownloaderCurl::DownloaderCurl(const std::shared_ptr<Scheduler>& scheduler,
                               const DownloaderHints& hints)
    : _core(std::make_shared<Core>()) {
    _core->outer = this;
    _core->hints = hints;
    // The facade already fills relativeStorageRoot; the same fallback covers direct construction.
    _core->storageRoot = hints.relativeStorageRoot;
    if (_core->storageRoot.empty()) {
        if (FileUtils* files = FileUtils::getInstance()) {
            _core->storageRoot = files->getWritablePath();
        }
    }
    const std::weak_ptr<Scheduler> weakScheduler = scheduler;
    const std::weak_ptr<Core> weakCore = _core;
    // Runs on the worker as well as the engine thread. It holds only weak pointers, so an event
    // posted after the scheduler or the core is gone is dropped.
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
    _worker.reset(new CurlWorker());
    _core->worker = _worker.get();
}

DownloaderCurl::~DownloaderCurl() {
    // Order matters: outer is cleared first so nothing more is reported, and the queue is emptied
    // so nothing starts. The worker is stopped and destroyed before the wrappers its transfers
    // report about.
    _core->outer = nullptr;
    _core->worker = nullptr;
    _core->heldBack.clear();
    _worker->stop();
    _worker.reset();
    _core->tasks.clear();
}

IDownloadTask* DownloaderCurl::createPlatformTask(std::shared_ptr<const DownloadTask>& task) {
    Core& core = *_core;
    // Ids start at 1 and only grow, so a stale event never matches a newer task.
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
            // A field with an empty name, a colon in its name, or a line break anywhere would
            // produce more than one header line, so it is skipped.
            if (field.first.empty() || field.first.find(':') != std::string::npos ||
                line.find_first_of("\r\n") != std::string::npos) {
                log("Downloader: header field \"%s\" dropped", field.first.c_str());
                continue;
            }
            request.headers.push_back(line);
        }
        // Any custom header field turns resume data off for the task.
        request.useResume = task->header.empty();
        request.destination = resolveStoragePath(task->storagePath, core.storageRoot);
        if (!request.destination.empty() && !core.hints.tempFileNameSuffix.empty()) {
            request.resumePath = request.destination + core.hints.tempFileNameSuffix;
        }
        // A file task whose storage path resolves to nothing is recorded but never started.
        usable = !request.destination.empty();
    }
    Core::Wrapper* raw = wrapper.get();
    // Recorded before any report, so handle finds the task when the failure event arrives.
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
    // A running task is cancelled on the worker; its DONE event, if any, comes from the transfer.
    if (it->second->running) {
        _worker->cancel(it->second->workerId);
        return;
    }
    // Held back: it never started, so it only needs its cancellation report.
    for (auto held = core.heldBack.begin(); held != core.heldBack.end(); ++held) {
        // Only a queued task is reported here. A task already waiting for its failure event is
        // left alone.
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
