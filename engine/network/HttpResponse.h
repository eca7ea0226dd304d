#pragma once

// The record of one HTTP transfer's outcome, made by the client on the engine thread for the
// request it answers and handed to the request's callback.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Ref.h"
#include "engine/network/HttpRequest.h"
#include "engine/network/HttpResponseBody.h"

namespace engine {
namespace network {

class HttpResponse : public Ref {
public:
    // Retains the request; the destructor releases it.
    explicit HttpResponse(HttpRequest* request) : _request(request) {
        if (_request) _request->retain();
    }
    ~HttpResponse() override {
        if (_request) _request->release();
    }

    HttpRequest* getRequest() const { return _request; }

    // True when the transfer completed, whatever the HTTP status; false when it failed before a
    // response arrived.
    bool isSucceed() const { return _succeed; }
    void setSucceed(bool succeed) { _succeed = succeed; }

    // The body as received (decoded when it came compressed). A taker may move it out.
    BodyBytes* getResponseData() { return &_responseData; }
    // The raw header text: "HTTP/1.1 <code> <reason phrase>", then one "name: value" line per
    // field of the final response, lines separated by "\n", no "\n" after the last.
    std::vector<char>* getResponseHeader() { return &_responseHeader; }

    // The HTTP status; -1 when the transfer failed.
    int64_t getResponseCode() const { return _responseCode; }
    void setResponseCode(int64_t code) { _responseCode = code; }

    // The text of the failure (at most 255 bytes); empty after a completed transfer.
    const std::string& getErrorBuffer() const { return _errorBuffer; }
    void setErrorBuffer(const std::string& text) { _errorBuffer = text.substr(0, 255); }

private:
    HttpRequest* _request;
    bool _succeed = false;
    BodyBytes _responseData;
    std::vector<char> _responseHeader;
    int64_t _responseCode = -1;
    std::string _errorBuffer;
};

}  // namespace network
}  // namespace engine
