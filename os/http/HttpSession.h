#pragma once

// The HTTP package the app's services use, over libcurl: a multipart POST whose outcome arrives on
// the main run loop, and a bounded synchronous GET. Every transfer speaks http or https only (also
// when redirected), verifies TLS peers against the platform trust store and shares the cookie store.
//
// A POST succeeds when the server answers 2xx with one of the accepted content types; anything else
// fails with the error and the body the server sent. Either answer runs on the main run loop,
// once. Main thread only, except where said.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {
namespace network {
class CurlWorker;
}
namespace os {

class HttpSession {
public:
    struct FilePart {
        std::string name;
        std::string fileName;
        std::string mimeType;
        std::string bytes;
    };
    struct Failure {
        std::string error;  // a readable cause
        long status = 0;    // the HTTP status, 0 when no response came
        std::string body;   // what the server sent with the error
    };
    using Fields = std::vector<std::pair<std::string, std::string>>;
    using Success = std::function<void(const std::string& body)>;
    using FailureHandler = std::function<void(const Failure& failure)>;

    static HttpSession& shared();

    // Content types a POST accepts by default.
    static const std::vector<std::string>& defaultAcceptedContentTypes();

    // POSTs the fields, in order, and the file part as multipart/form-data. `timeoutSeconds` bounds
    // connecting and every wait for bytes; `maxResponseBytes` caps the body kept.
    void postMultipart(const std::string& url, const Fields& fields, const FilePart& file,
                       const std::vector<std::string>& acceptedContentTypes, double timeoutSeconds,
                       size_t maxResponseBytes, Success success, FailureHandler failure);

    // GETs the URL and waits for it, at most `timeoutSeconds` in all. True with the body when the
    // server answered 2xx with at most `maxBytes` bytes; false with `error` set otherwise (time-out,
    // too large, refused scheme, TLS failure, HTTP error). Any thread.
    bool getSync(const std::string& url, double timeoutSeconds, size_t maxBytes, std::string* body,
                 std::string* error);

    // Cancels every transfer and stops the worker; nothing is delivered afterwards. The next
    // request starts a new worker.
    void shutdown();

private:
    HttpSession() = default;
    network::CurlWorker& worker();

    std::unique_ptr<network::CurlWorker> _worker;
};

}  // namespace os
}  // namespace engine
