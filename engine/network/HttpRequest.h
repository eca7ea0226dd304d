#pragma once

// The record of one HTTP request as a requester fills it on the engine thread and hands it to the
// HTTP client. A plain container: a getter and a setter per field.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/Ref.h"

namespace engine {
namespace network {

class HttpClient;
class HttpResponse;

class HttpRequest : public Ref {
public:
    enum class Type : int32_t {
        GET = 0,
        POST = 1,
        PUT = 2,
        DELETE = 3,
        // No method of the four: the method name decides (see setMethodName).
        UNKNOWN = 4,
    };

    // Called once on the engine thread when the transfer has ended; empty: the outcome is dropped.
    using Callback = std::function<void(HttpClient* client, HttpResponse* response)>;

    HttpRequest() = default;
    ~HttpRequest() override = default;

    void setType(Type type) { _type = type; }
    Type getType() const { return _type; }

    // For the type UNKNOWN: the method sent under its own name ("HEAD" reads no body); empty sends
    // the default GET. The client drops a name that is not an HTTP token.
    void setMethodName(const std::string& name) { _methodName = name; }
    const std::string& getMethodName() const { return _methodName; }

    // The absolute URL, UTF-8.
    void setUrl(const std::string& url) { _url = url; }
    const std::string& getUrl() const { return _url; }

    // The body, a copy of the bytes given; sent only with POST and PUT.
    void setRequestData(const char* data, size_t length) {
        _requestData.assign(data, data + (data ? length : 0));
    }
    const std::vector<char>& getRequestData() const { return _requestData; }

    // Free text naming the request, passed back with the response.
    void setTag(const std::string& tag) { _tag = tag; }
    const std::string& getTag() const { return _tag; }

    // The callback is read when the response is delivered: emptied before, it is not called.
    void setResponseCallback(const Callback& callback) { _responseCallback = callback; }
    const Callback& getResponseCallback() const { return _responseCallback; }

    // Extra header fields, one whole field per string: name, colon, blank, value (no line end).
    void setHeaders(const std::vector<std::string>& headers) { _headers = headers; }
    const std::vector<std::string>& getHeaders() const { return _headers; }

    // Connect and idle time-out of the transfer in seconds (not a total).
    void setTimeout(float seconds) { _timeout = seconds; }
    float getTimeout() const { return _timeout; }

private:
    Type _type = Type::UNKNOWN;
    std::string _methodName;
    std::string _url;
    std::vector<char> _requestData;
    std::string _tag;
    Callback _responseCallback;
    std::vector<std::string> _headers;
    float _timeout = 10.0f;
};

}  // namespace network
}  // namespace engine
