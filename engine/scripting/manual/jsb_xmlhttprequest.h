#pragma once

// XMLHttpRequest for scripts: the native request object and its script class "XMLHttpRequest".
//
// The native object keeps one request as scripts see it (ready state, status, status text,
// response fields, response text or bytes), runs each send as a transfer of its own on the HTTP
// client (sendAlone), parses the raw header text that comes back and raises seven events. Where it
// differs from a browser on purpose: the ready states are 0, 1 and 4 only; a failed transfer
// leaves ready state 1; an object is opened again only from ready state 0, which a completed
// request leaves through abort. A refused open makes the object unusable until the next open
// succeeds: a send then sends nothing and raises the failure events.
//
// Everything runs on the engine thread: script calls, the time-out timer (the scheduler of the
// application services) and the response (delivered in a scheduler update).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Data.h"
#include "engine/foundation/Ref.h"
#include "engine/network/HttpResponseBody.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"

namespace engine {
class Scheduler;
namespace network {
class HttpClient;
class HttpRequest;
class HttpResponse;
}  // namespace network
}  // namespace engine

class XMLHttpRequest : public engine::Ref {
public:
    enum class ResponseType : uint8_t { TEXT, ARRAY_BUFFER, DOCUMENT, JSON };

    XMLHttpRequest();
    ~XMLHttpRequest() override;

    // Events; an empty one is skipped.
    std::function<void()> onloadstart;
    std::function<void()> onload;
    std::function<void()> onloadend;
    std::function<void()> onreadystatechange;
    std::function<void()> onabort;
    std::function<void()> onerror;
    std::function<void()> ontimeout;
    // Once after every onloadstart: when that load ended (after its onloadend) or was dropped
    // without one (by open, or by the object's end).
    std::function<void()> onloadsettled;

    // From ready state 0 only. GET, POST, PUT and DELETE in any case; another method that is an
    // HTTP token goes under its own name (HEAD and OPTIONS upper-cased). False, with a log line,
    // for any other state or method; the object is then unusable until an open succeeds. A
    // successful open starts a new request: the request fields and body of the previous one and a
    // transfer of it still in flight are dropped.
    bool open(const std::string& method, const std::string& url);
    // The body for the next sendRequest; taken only for POST and PUT.
    void setRequestBody(const char* data, size_t length);
    void sendRequest();
    void sendBinary(const engine::Data& data);
    void abort();

    // A second value under the same name is joined to the first with ",".
    void setRequestHeader(const std::string& name, const std::string& value);
    std::string getAllResponseHeaders() const;
    // By lower-case name; "" when absent.
    std::string getResponseHeader(const std::string& name) const;

    void overrideMimeType(const std::string& type) { _mimeTypeOverride = type; }
    std::string effectiveMimeType() const;

    // Milliseconds; 0: none. The transfer's own connect and idle time-out is 2 s longer.
    void setTimeout(uint64_t milliseconds);
    uint64_t getTimeout() const { return _timeoutMs; }

    int8_t getReadyState() const { return _readyState; }
    uint16_t getStatus() const { return _status; }
    const std::string& getStatusText() const { return _statusText; }
    const std::string& getResponseText() const { return _responseText; }
    const engine::network::BodyBytes& getResponseBytes() const { return _responseBytes; }
    ResponseType getResponseType() const { return _responseType; }
    void setResponseType(ResponseType type) { _responseType = type; }

    // The response of one send (the request's callback).
    void onResponse(engine::network::HttpClient* client, engine::network::HttpResponse* response);

    // Raises onloadsettled when a load is still open.
    void settleLoad();

private:
    void raise(const std::function<void()>& event);
    void raiseLoadEnd();
    void parseResponseHeaderLine(const std::string& line);
    void applyRequestHeaders();
    void scheduleTimeout();
    void unscheduleTimeout();
    void onTimeout();
    // Forgets the send in flight: its response reaches nobody.
    void dropTransfer();
    // The response bytes are read only in ready state 4: they go as soon as the object leaves it.
    void releaseResponseBytes();
    // Tells the script engine how many bytes of response this object keeps alive, so that its
    // collector counts them when it decides to run.
    void reportHeldBytes();

    std::map<std::string, std::string> _responseHeaders;  // by lower-case name
    std::map<std::string, std::string> _requestHeaders;   // by name as given
    std::string _url;
    std::string _method;
    std::string _responseText;
    std::string _statusText;
    std::string _mimeTypeOverride;
    engine::network::BodyBytes _responseBytes;  // taken over from the response, not copied
    engine::network::HttpRequest* _request;  // the request as configured; each send copies it
    engine::network::HttpRequest* _inFlight = nullptr;
    std::weak_ptr<engine::Scheduler> _timerScheduler;
    uint64_t _timeoutMs = 0;
    size_t _reportedBytes = 0;  // told to the script engine
    uint16_t _status = 0;
    ResponseType _responseType = ResponseType::TEXT;
    int8_t _readyState = 0;
    bool _aborted = false;
    bool _loadStarted = false;
    bool _timedOut = false;
    bool _sending = false;
    bool _unusable = false;
    bool _loadOpen = false;
};

// Registration callback: the global class "XMLHttpRequest".
bool register_xmlhttprequest_class(se::Object* global);
