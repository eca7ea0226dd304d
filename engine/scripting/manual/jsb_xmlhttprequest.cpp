/*
 * Implements a native XMLHttpRequest and the script class that exposes it. The native object keeps
 * a template HttpRequest that open, setRequestHeader and setTimeout configure. Each send copies
 * that template into a fresh in-flight request for the HttpClient. The client's callback,
 * onResponse, accepts only the response to that in-flight request, parses its header lines and
 * status line, stores the body as text or bytes, and raises the events. Events are std::function
 * members that the script constructor fills with closures calling the script object's on*
 * properties. onloadstart roots the script object and onloadsettled unroots it, so a load keeps
 * the object alive until settleLoad. A scheduler timer enforces the script timeout apart from the
 * client's own timeout.
 */
#include "engine/scripting/manual/jsb_xmlhttprequest.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/network/HttpClient.h"
#include "engine/network/HttpStatusText.h"
#include "engine/network/HttpUtils.h"
#include "engine/scripting/manual/jsb_app_services.h"
#include "engine/scripting/manual/jsb_binding.h"

using engine::network::HttpClient;
using engine::network::HttpRequest;
using engine::network::HttpResponse;

namespace {

// The timer is scheduled with this key and with the request as its target;
// unscheduleAllForTarget(this) removes it.
constexpr const char* kTimerKey = "XMLHttpRequest";

// Goes through unsigned char so bytes above 127 are valid input to tolower. It is used for
// response header names, so "Content-Type" and "content-type" end up under the same key.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The native request

XMLHttpRequest::XMLHttpRequest() : _request(new (std::nothrow) HttpRequest()) {}

// The timer is cancelled first so onTimeout cannot run on a destroyed object. The transfer is
// dropped so a late response cannot reach onResponse. settleLoad gives back the script root of a
// load that is still open. The body storage is then freed and the drop is reported to V8.
XMLHttpRequest::~XMLHttpRequest() {
    unscheduleTimeout();
    dropTransfer();
    settleLoad();
    std::string().swap(_responseText);
    releaseResponseBytes();
    if (_request) _request->release();
}

// Swapping with an empty buffer frees the capacity, which clear would keep, and the report then
// reflects the smaller amount.
void XMLHttpRequest::releaseResponseBytes() {
    engine::network::BodyBytes().swap(_responseBytes);
    reportHeldBytes();
}

// Tells V8 the difference between what is held now and what was reported before, so
// garbage-collection pressure follows the bodies kept here. For example, if 1000 bytes were
// reported and 0 are held now, the isolate is adjusted by -1000 and _reportedBytes becomes 0.
void XMLHttpRequest::reportHeldBytes() {
    const size_t bytes = _responseText.capacity() + _responseBytes.capacity();
    if (bytes == _reportedBytes) return;
    // None after the script engine's cleanup: what was reported went with the engine.
    if (v8::Isolate* isolate = v8::Isolate::GetCurrent()) {
        isolate->AdjustAmountOfExternalAllocatedMemory(static_cast<int64_t>(bytes) -
                                                       static_cast<int64_t>(_reportedBytes));
    }
    _reportedBytes = bytes;
}

// The local copy keeps the closure alive even if the handler assigns a new function to the member
// while it runs.
void XMLHttpRequest::raise(const std::function<void()>& event) {
    if (event) {
        const std::function<void()> copy = event;  // the handler may replace the event
        copy();
    }
}

// loadend runs before settling, so the script object is still rooted while onloadend executes.
void XMLHttpRequest::raiseLoadEnd() {
    raise(onloadend);
    settleLoad();
}

// _loadOpen makes this idempotent: onloadsettled runs at most once for each load opened in
// sendRequest, which keeps unroot calls paired with root calls.
void XMLHttpRequest::settleLoad() {
    if (!_loadOpen) return;
    _loadOpen = false;
    raise(onloadsettled);
}

// The response callback is cleared before release so the client cannot call back into this object
// through the dropped request; clearing _sending allows a later send.
void XMLHttpRequest::dropTransfer() {
    if (!_inFlight) return;
    _inFlight->setResponseCallback(nullptr);
    _inFlight->release();
    _inFlight = nullptr;
    _sending = false;
}

// Accepted only in ready state 0. A finished request (state 4) must be aborted, or must have timed
// out, before it can be opened again. A refused open marks the object unusable, so the next send
// raises onerror and onloadend instead of sending.
bool XMLHttpRequest::open(const std::string& method, const std::string& url) {
    if (_readyState != 0) {
        engine::log("XMLHttpRequest: open refused in ready state %d (abort first); the request is unusable until "
                    "an open succeeds",
                    _readyState);
        _unusable = true;
        return false;
    }
    // Logs the method through printable rather than as the raw string.
    if (!engine::network::isHttpToken(method)) {
        engine::log("XMLHttpRequest: open refused: \"%s\" is not an HTTP method",
                    engine::network::printable(method).c_str());
        _unusable = true;
        return false;
    }
    // A transfer of the previous opening (one that timed out) is dropped.
    unscheduleTimeout();
    dropTransfer();
    // A load still open from an earlier send gives back its script root here.
    settleLoad();

    _method = method;
    _url = url;
    HttpRequest::Type type = HttpRequest::Type::UNKNOWN;
    std::string name;
    // Methods are matched case-insensitively, so "get" becomes Type::GET.
    const std::string upper = [&] {
        std::string u = method;
        std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return u;
    }();
    // Only four methods get a typed request; any other keeps UNKNOWN and carries a name. HEAD and
    // OPTIONS are upper-cased and any other method is kept exactly as given, so "head" becomes
    // "HEAD" while "patch" stays "patch".
    if (upper == "GET") {
        type = HttpRequest::Type::GET;
    } else if (upper == "POST") {
        type = HttpRequest::Type::POST;
    } else if (upper == "PUT") {
        type = HttpRequest::Type::PUT;
    } else if (upper == "DELETE") {
        type = HttpRequest::Type::DELETE;
    } else {
        name = upper == "HEAD" || upper == "OPTIONS" ? upper : method;
    }
    // _request can be null, because it was allocated with nothrow.
    if (_request) {
        _request->setType(type);
        _request->setMethodName(name);
        _request->setUrl(url);
        // A new request starts without the previous one's fields and body.
        _request->setHeaders({});
        _request->setRequestData(nullptr, 0);
    }
    // Headers, status and the abort, timeout and unusable flags are reset before the state moves
    // to 1 (opened) and onreadystatechange fires.
    _requestHeaders.clear();
    _status = 0;
    _aborted = false;
    _timedOut = false;
    _unusable = false;
    _readyState = 1;
    raise(onreadystatechange);
    return true;
}

// Only POST and PUT take a body; an empty body, or one for any other method, leaves the request
// without the data that open cleared.
void XMLHttpRequest::setRequestBody(const char* data, size_t length) {
    if (!_request || length == 0) return;
    const HttpRequest::Type type = _request->getType();
    if (type == HttpRequest::Type::POST || type == HttpRequest::Type::PUT) _request->setRequestData(data, length);
}

void XMLHttpRequest::sendBinary(const engine::Data& data) {
    // The engine::Data size is signed; it is cast to size_t here.
    setRequestBody(reinterpret_cast<const char*>(data.getBytes()), static_cast<size_t>(data.getSize()));
    sendRequest();
}

void XMLHttpRequest::sendRequest() {
    // A refused open, or a missing template, still ends as a load would: onerror followed by
    // onloadend.
    if (_unusable || !_request) {
        engine::log("XMLHttpRequest: send refused: the last open was refused; nothing is sent");
        raise(onerror);
        raiseLoadEnd();
        return;
    }
    // A second send while one is in flight does nothing.
    if (_sending) return;
    _timedOut = false;
    _sending = true;
    // The timer exists only when a timeout was set; 0 means no timer.
    if (_timeoutMs != 0) scheduleTimeout();
    // Headers are written into the template before it is copied, so the copy sent carries them.
    applyRequestHeaders();

    // Each send is a request of its own: a late answer to an earlier one reaches nobody.
    auto* request = new (std::nothrow) HttpRequest(*_request);
    if (!request) {
        _sending = false;
        engine::log("XMLHttpRequest: out of memory: nothing is sent");
        raise(onerror);
        raiseLoadEnd();
        return;
    }
    // The lambda captures this; dropTransfer and onResponse clear or release the request so it
    // does not outlive the object's use of it.
    request->setResponseCallback(
        [this](HttpClient* client, HttpResponse* response) { onResponse(client, response); });
    _inFlight = request;
    HttpClient* client = HttpClient::getInstance();
    if (client) {
        if (std::shared_ptr<engine::Scheduler> scheduler = engine::jsb_app_services().scheduler()) {
            client->setScheduler(scheduler);
        }
        client->sendAlone(request);
    }
    // An earlier open load is settled before this one opens, so each root taken in onloadstart is
    // matched by exactly one unroot.
    settleLoad();
    _loadOpen = true;
    raise(onloadstart);
    // Until the first send, abort does nothing.
    _loadStarted = true;
}

void XMLHttpRequest::abort() {
    // abort reports state 4 and then onabort and onloadend, and finally returns to state 0 so open
    // is accepted again; the held response bytes are freed.
    if (!_loadStarted) return;
    unscheduleTimeout();
    _aborted = true;
    dropTransfer();
    _sending = false;
    if (_readyState != 4) {
        _readyState = 4;
        raise(onreadystatechange);
    }
    raise(onabort);
    raiseLoadEnd();
    _readyState = 0;
    releaseResponseBytes();
}

// Each field becomes a "Name: value" line. With no fields set, the template keeps the empty list
// that open gave it.
void XMLHttpRequest::applyRequestHeaders() {
    if (_requestHeaders.empty() || !_request) return;
    std::vector<std::string> headers;
    for (const auto& field : _requestHeaders) headers.push_back(field.first + ": " + field.second);
    _request->setHeaders(headers);
}

// Setting the same name again appends to the value: "a" and then "b" give "a,b".
void XMLHttpRequest::setRequestHeader(const std::string& name, const std::string& value) {
    auto it = _requestHeaders.find(name);
    if (it != _requestHeaders.end()) {
        it->second += "," + value;
    } else {
        _requestHeaders[name] = value;
    }
}

// One "name: value\n" line per stored field, with names in the lower case that
// parseResponseHeaderLine stores them in.
std::string XMLHttpRequest::getAllResponseHeaders() const {
    std::string text;
    for (const auto& field : _responseHeaders) text += field.first + ": " + field.second + "\n";
    return text;
}

// The query is lowercased to match how names are stored, so any spelling of the name finds the
// field; a missing field gives an empty string.
std::string XMLHttpRequest::getResponseHeader(const std::string& name) const {
    auto it = _responseHeaders.find(lowerCase(name));
    return it != _responseHeaders.end() ? it->second : std::string();
}

// An override wins; otherwise the Content-Type header is used, and "text" when that header is
// missing.
std::string XMLHttpRequest::effectiveMimeType() const {
    if (!_mimeTypeOverride.empty()) return _mimeTypeOverride;
    const std::string type = getResponseHeader("Content-Type");
    return type.empty() ? "text" : type;
}

void XMLHttpRequest::setTimeout(uint64_t milliseconds) {
    _timeoutMs = milliseconds;
    // The client's own limit is the script timeout in seconds plus 2, so the exact scheduler timer
    // normally fires first. For example, 5000 ms gives the client 7.0 s.
    if (_request) _request->setTimeout(static_cast<float>(milliseconds) / 1000.0f + 2.0f);
}

// Nothing is scheduled when no scheduler exists. The scheduler is remembered only weakly so
// unscheduleTimeout can reach it without keeping it alive.
void XMLHttpRequest::scheduleTimeout() {
    std::shared_ptr<engine::Scheduler> scheduler = engine::jsb_app_services().scheduler();
    if (!scheduler) return;
    _timerScheduler = scheduler;
    scheduler->schedule([this](float) { onTimeout(); }, this, static_cast<float>(_timeoutMs) / 1000.0f, 0, 0.0f,
                        false, kTimerKey);
}

void XMLHttpRequest::unscheduleTimeout() {
    // If the scheduler is already gone, there is nothing to cancel.
    if (std::shared_ptr<engine::Scheduler> scheduler = _timerScheduler.lock()) scheduler->unscheduleAllForTarget(this);
    _timerScheduler.reset();
}

// The transfer is left running. _timedOut makes its later response end with onloadend only, and
// state 0 lets open proceed, which then drops the transfer.
void XMLHttpRequest::onTimeout() {
    _timerScheduler.reset();  // it fires once
    raise(ontimeout);
    _timedOut = true;
    _readyState = 0;
}

void XMLHttpRequest::onResponse(HttpClient*, HttpResponse* response) {
    // A response to a dropped or earlier send is ignored, because only the request stored in
    // _inFlight is accepted.
    if (!response || !_inFlight || response->getRequest() != _inFlight) return;  // another send's
    unscheduleTimeout();
    _inFlight->release();
    _inFlight = nullptr;
    _sending = false;
    // After a timeout only onloadend remains, and it also settles the load.
    if (_timedOut) {
        raiseLoadEnd();
        return;
    }
    // An aborted request, or one reset to state 0, already raised its events; it only gives back
    // its root.
    if (_aborted || _readyState == 0) {
        settleLoad();
        return;
    }
    const std::string& tag = response->getRequest()->getTag();
    if (!tag.empty()) engine::log("XMLHttpRequest::onResponse, %s completed", tag.c_str());

    // Storage from an earlier response is freed before this one is stored.
    std::string().swap(_responseText);
    releaseResponseBytes();
    const int64_t code = response->getResponseCode();
    if (!response->isSucceed()) {
        engine::log("Response failed, error buffer: %s", response->getErrorBuffer().c_str());
        // Codes 0 and -1 mean no HTTP answer was received, so the load becomes an error. A failure
        // that carries a real HTTP code goes on like a success, so its headers and body are
        // stored.
        if (code == 0 || code == -1) {
            _status = 0;
            _statusText.clear();
            raise(onerror);
            raiseLoadEnd();
            return;
        }
    }
    // Only this response's fields: none of an earlier one stays.
    _responseHeaders.clear();
    // The raw header bytes are split at newlines, and each line is either a field or a status
    // line.
    const std::vector<char>& header = *response->getResponseHeader();
    std::stringstream lines(std::string(header.begin(), header.end()));
    for (std::string line; std::getline(lines, line);) parseResponseHeaderLine(line);

    engine::network::BodyBytes& body = *response->getResponseData();
    // Text and JSON types keep the body as a string; the other types take the bytes by swap
    // without copying.
    if (_responseType == ResponseType::TEXT || _responseType == ResponseType::JSON) {
        _responseText.append(body.begin(), body.end());
    } else {
        _responseBytes.swap(body);  // the response goes with this delivery: its body is taken over
    }
    reportHeldBytes();
    // The code is narrowed to uint16_t.
    _status = static_cast<uint16_t>(code);
    if (_readyState != 4) {
        _readyState = 4;
        raise(onreadystatechange);
    }
    raise(onload);
    raiseLoadEnd();
}

// "Content-Type: text/html" stores "content-type" mapped to "text/html": one leading space is
// dropped and the name is lowercased. A later field with the same name replaces the earlier one.
void XMLHttpRequest::parseResponseHeaderLine(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value.back() == '\n') value.pop_back();
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        _responseHeaders[lowerCase(line.substr(0, colon))] = value;
        return;
    }
    // A line that has no colon and does not start with "HTTP" is ignored.
    if (line.compare(0, 4, "HTTP") != 0) return;
    int major = 0;
    int minor = 0;
    int code = 0;
    char text[64] = {0};
    // At least the version and the code must parse. "HTTP/2 200" fails at the missing ".", so it
    // sets nothing. "HTTP/1.1 404 Not Found" sets "Not Found", with the reason cut at 63
    // characters. When several status lines arrive, the last one wins.
    if (std::sscanf(line.c_str(), "HTTP/%d.%d %d %63[^\n]", &major, &minor, &code, text) < 3) return;
    _statusText = text;
    // With no reason in the line, such as "HTTP/1.1 200", the standard phrase for the code is used
    // when one is known.
    if (_statusText.empty()) {
        const char* phrase = engine::network::httpStatusText(code);
        if (phrase) _statusText = phrase;
    }
}

// ---------------------------------------------------------------------------------------------
// The script class

namespace {

// Both are set by install in register_xmlhttprequest_class.
se::Class* jsb_XMLHttpRequest_class = nullptr;
se::Object* jsb_XMLHttpRequest_proto = nullptr;

// The binding's convention: at least as many arguments as the function takes ("was expecting
// >=2", or "> 0" for one), the others ignored.
struct XhrConvention : jsb_binding::Convention {
    static constexpr bool kExtraArgumentsIgnored = true;
    // For one expected argument the message reads "was expecting > 0"; for more it reads ">=N".
    // For example, 1 given where 2 are expected prints "1, was expecting >=2".
    static void wrongArgc(const jsb_binding::Site& site, size_t given, size_t expected) {
        if (expected == 1) {
            fprintf(stderr, "[ERROR] (%s, %d): wrong number of arguments: %d, was expecting > 0\n", site.file,
                    site.line, static_cast<int>(given));
        } else {
            fprintf(stderr, "[ERROR] (%s, %d): wrong number of arguments: %d, was expecting >=%d\n", site.file,
                    site.line, static_cast<int>(given), static_cast<int>(expected));
        }
        fflush(stderr);
    }
};

// Calls the object's function property `name` with no arguments; a missing property, one that is
// no function, and a failing call are all passed over.
void invokeScriptEvent(se::Object* object, const char* name) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // Nothing runs once the engine is invalid or cleaning up. Exceptions are cleared both before
    // and after the call, so a throwing handler leaves none pending for the caller.
    if (!engine->isValid() || engine->isInCleanup()) return;
    se::EngineHandleScope scope;
    engine->clearException();
    se::Value handler;
    // The handler is read at raise time and called with the request's script object as this.
    if (object->getProperty(name, &handler) && handler.isObject() && handler.toObject()->isFunction()) {
        handler.toObject()->call(se::EmptyValueArray, object);
    }
    engine->clearException();
}

}  // namespace

// These are bound with XhrConvention, so extra arguments are ignored. The getResonpseHeader
// wrapper is registered below under the name "getResponseHeader".
JSB_BIND_METHOD_WITH(XMLHttpRequest_open, &XMLHttpRequest::open, XhrConvention)
JSB_BIND_METHOD_WITH(XMLHttpRequest_abort, &XMLHttpRequest::abort, XhrConvention)
JSB_BIND_METHOD_WITH(XMLHttpRequest_setRequestHeader, &XMLHttpRequest::setRequestHeader, XhrConvention)
JSB_BIND_METHOD_WITH(XMLHttpRequest_getAllResponseHeaders, &XMLHttpRequest::getAllResponseHeaders, XhrConvention)
JSB_BIND_METHOD_WITH(XMLHttpRequest_getResonpseHeader, &XMLHttpRequest::getResponseHeader, XhrConvention)
JSB_BIND_GETTER(XMLHttpRequest_getMimeType, &XMLHttpRequest::effectiveMimeType)
JSB_BIND_GETTER(XMLHttpRequest_getReadyState, &XMLHttpRequest::getReadyState)
JSB_BIND_GETTER(XMLHttpRequest_getStatus, &XMLHttpRequest::getStatus)
JSB_BIND_GETTER(XMLHttpRequest_getStatusText, &XMLHttpRequest::getStatusText)
JSB_BIND_GETTER(XMLHttpRequest_getResponseText, &XMLHttpRequest::getResponseText)
JSB_BIND_GETTER(XMLHttpRequest_getTimeout, &XMLHttpRequest::getTimeout)

namespace {

// A new ArrayBuffer holding a copy of `bytes`; null when the memory cannot be had. A large copy
// goes into a block of the body cache, which the copy fills (not zero-filled first, as the
// engine's own allocation would be), and goes back to the cache with the ArrayBuffer.
se::Object* arrayBufferCopyOf(const engine::network::BodyBytes& bytes) {
    using engine::network::BodyBlockCache;
    // Copies below kLargeBlock go through the engine's own ArrayBuffer creation. Larger copies
    // take a cache block, and a null block gives a null result.
    if (bytes.size() < BodyBlockCache::kLargeBlock) {
        return se::Object::createArrayBufferObject(bytes.data(), bytes.size());
    }
    void* memory = BodyBlockCache::take(bytes.size());
    if (!memory) return nullptr;
    std::memcpy(memory, bytes.data(), bytes.size());
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::HandleScope scope(isolate);
    std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
        memory, bytes.size(), [](void* data, size_t, void*) { BodyBlockCache::give(data); }, nullptr);
    return se::Object::createWithHandle(nullptr, v8::ArrayBuffer::New(isolate, std::move(store)));
}

// responseXML is always null.
se::Value responseXml(XMLHttpRequest*) {
    se::Value none;
    none.setNull();
    return none;
}

// Prints a notice on every read and returns a default se::Value.
se::Value withCredentials(XMLHttpRequest*) {
    printf("XMLHttpRequest.withCredentials isn't implemented on JSB!\n");
    fflush(stdout);
    return se::Value();
}

}  // namespace

JSB_BIND_GETTER(XMLHttpRequest_getResponseXML, &responseXml)
JSB_BIND_GETTER(XMLHttpRequest_getWithCredentials, &withCredentials)

static bool XMLHttpRequest_overrideMimeType(se::State& s) {
    SCRIPT_NATIVE_THIS(XMLHttpRequest, s, nativeThis);
    const se::ValueArray& args = s.args();
    if (!args.empty() && args[0].isString()) nativeThis->overrideMimeType(args[0].toString());
    return true;
}
SCRIPT_METHOD_WRAPPER(XMLHttpRequest_overrideMimeType)

static bool XMLHttpRequest_send(se::State& s) {
    SCRIPT_NATIVE_THIS(XMLHttpRequest, s, nativeThis);
    const se::ValueArray& args = s.args();
    // No argument, null or undefined means a send with no body.
    if (args.empty() || args[0].isNullOrUndefined()) {
        nativeThis->sendRequest();
        return true;
    }
    const se::Value& body = args[0];
    // A string is sent as its bytes; setRequestBody keeps it only for POST and PUT.
    if (body.isString()) {
        const std::string text = body.toString();
        nativeThis->setRequestBody(text.data(), text.size());
        nativeThis->sendRequest();
        return true;
    }
    if (body.isObject()) {
        se::Object* object = body.toObject();
        uint8_t* bytes = nullptr;
        size_t length = 0;
        const bool view = object->isTypedArray();
        if (!view && !object->isArrayBuffer()) {
            SCRIPT_REPORT_ERROR("args[0] isn't a typed array or an array buffer");
            return false;
        }
        const bool ok = view ? object->getTypedArrayData(&bytes, &length) : object->getArrayBufferData(&bytes, &length);
        SCRIPT_REQUIRE(ok, false, "args[0] isn't a typed array or an array buffer");
        engine::Data data;
        // An empty buffer leaves data empty, so setRequestBody ignores it and the request goes out
        // with no body.
        if (bytes && length > 0) data.copy(bytes, static_cast<int64_t>(length));
        nativeThis->sendBinary(data);
        return true;
    }
    SCRIPT_REPORT_ERROR("args[0] type: %s isn't supported!", body.isNumber() ? "number" : "boolean");
    return false;
}
SCRIPT_METHOD_WRAPPER(XMLHttpRequest_send)

static bool XMLHttpRequest_setTimeout(se::State& s) {
    SCRIPT_NATIVE_THIS(XMLHttpRequest, s, nativeThis);
    const se::ValueArray& args = s.args();
    SCRIPT_REQUIRE(!args.empty() && args[0].isNumber(), false, "args[0] isn't a number");
    // Negative and NaN mean none; values beyond the range saturate.
    const double value = args[0].toNumber();
    uint64_t ms = 0;
    if (std::isnan(value) || value <= 0.0) {
        ms = 0;
    } else if (value >= 18446744073709551615.0) {
        ms = UINT64_MAX;
    } else {
        ms = static_cast<uint64_t>(value);
    }
    // A value under 50, including 0, is only warned about; it is still applied.
    if (ms < 50) {
        fprintf(stderr, "The timeout value (%lu ms) is too small, please note that timeout unit is milliseconds!\n",
                static_cast<unsigned long>(ms));
        fflush(stderr);
    }
    nativeThis->setTimeout(ms);
    return true;
}
SCRIPT_SETTER_WRAPPER(XMLHttpRequest_setTimeout)

static bool XMLHttpRequest_getResponseType(se::State& s) {
    SCRIPT_NATIVE_THIS(XMLHttpRequest, s, nativeThis);
    switch (nativeThis->getResponseType()) {
        case XMLHttpRequest::ResponseType::TEXT: s.rval().setString("text"); break;
        case XMLHttpRequest::ResponseType::ARRAY_BUFFER: s.rval().setString("arraybuffer"); break;
        case XMLHttpRequest::ResponseType::JSON: s.rval().setString("json"); break;
        case XMLHttpRequest::ResponseType::DOCUMENT: s.rval().setUndefined(); break;
    }
    return true;
}
SCRIPT_GETTER_WRAPPER(XMLHttpRequest_getResponseType)

static bool XMLHttpRequest_setResponseType(se::State& s) {
    SCRIPT_NATIVE_THIS(XMLHttpRequest, s, nativeThis);
    const se::ValueArray& args = s.args();
    std::string type;
    if (!args.empty()) seval_to_std_string(args[0], &type);
    if (type == "text") {
        nativeThis->setResponseType(XMLHttpRequest::ResponseType::TEXT);
    } else if (type == "arraybuffer") {
        nativeThis->setResponseType(XMLHttpRequest::ResponseType::ARRAY_BUFFER);
    } else if (type == "json") {
        nativeThis->setResponseType(XMLHttpRequest::ResponseType::JSON);
    } else if (type == "document") {
        nativeThis->setResponseType(XMLHttpRequest::ResponseType::DOCUMENT);
    } else {
        SCRIPT_REPORT_ERROR("The response type isn't supported!");
        return false;
    }
    return true;
}
SCRIPT_SETTER_WRAPPER(XMLHttpRequest_setResponseType)

static bool XMLHttpRequest_getResponse(se::State& s) {
    SCRIPT_NATIVE_THIS(XMLHttpRequest, s, nativeThis);
    // Text is given in any state. The array buffer and JSON types give null until state 4.
    const bool done = nativeThis->getReadyState() == 4;
    switch (nativeThis->getResponseType()) {
        case XMLHttpRequest::ResponseType::TEXT:
            s.rval().setString(nativeThis->getResponseText());
            return true;
        case XMLHttpRequest::ResponseType::ARRAY_BUFFER: {
            s.rval().setNull();
            if (!done) return true;
            // A new ArrayBuffer holding a fresh copy is made on each read; if no memory can be
            // had, the result stays null.
            se::Object* buffer = arrayBufferCopyOf(nativeThis->getResponseBytes());
            if (buffer) {
                s.rval().setObject(buffer, true);
                // The returned value takes the object first, and only then is the creation
                // reference given up.
                buffer->decRef();
            }
            return true;
        }
        case XMLHttpRequest::ResponseType::JSON: {
            s.rval().setNull();
            if (!done) return true;
            // A body that does not parse as JSON leaves the result null.
            se::Object* parsed = se::Object::createJSONObject(nativeThis->getResponseText());
            if (parsed) {
                s.rval().setObject(parsed, true);
                parsed->decRef();
            }
            return true;
        }
        case XMLHttpRequest::ResponseType::DOCUMENT:
            // The DOCUMENT type raises an error once the request is done, and gives null before
            // that.
            SCRIPT_REQUIRE(!done, false, "Invalid response type");
            s.rval().setNull();
            return true;
    }
    return true;
}
SCRIPT_GETTER_WRAPPER(XMLHttpRequest_getResponse)

static bool XMLHttpRequest_finalize(se::State& s) {
    // A script object without native data has nothing to release.
    auto* nativeThis = static_cast<XMLHttpRequest*>(s.nativeThisObject());
    if (!nativeThis) return true;
    printf("XMLHttpRequest_finalize, %p ... \n", static_cast<void*>(nativeThis));
    fflush(stdout);
    // The script object is going: a load still open gives back its root, and no event reaches
    // the object any more.
    nativeThis->settleLoad();
    // Every event is cleared because the closures hold the raw script object pointer, which is
    // about to become invalid.
    nativeThis->onloadstart = nativeThis->onload = nativeThis->onloadend = nativeThis->onreadystatechange = nullptr;
    nativeThis->onabort = nativeThis->onerror = nativeThis->ontimeout = nativeThis->onloadsettled = nullptr;
    // When the script object holds the last reference, the native is freed at the autorelease pool
    // drain rather than inside the finaliser; otherwise only this reference is dropped.
    if (nativeThis->getReferenceCount() == 1) {
        nativeThis->autorelease();
    } else {
        nativeThis->release();
    }
    return true;
}
SCRIPT_FINALIZER_WRAPPER(XMLHttpRequest_finalize)

static bool XMLHttpRequest_constructor(se::State& s) {
    // The native is attached to the script object as private data before any closure or _ctor can
    // reach it.
    auto* nativeThis = new (std::nothrow) XMLHttpRequest();
    SCRIPT_REQUIRE(nativeThis, false, "Out of memory creating an XMLHttpRequest");
    se::Object* object = s.thisObject();
    object->setPrivateData(nativeThis);

    // The returned closure looks up the property only when the event is raised, so an xhr.onload
    // assigned after construction still takes effect.
    auto event = [object](const char* name) { return [object, name] { invokeScriptEvent(object, name); }; };
    // A request in flight keeps its script object alive, however the script dropped it.
    nativeThis->onloadstart = [object] {
        object->root();
        invokeScriptEvent(object, "onloadstart");
    };
    // Paired with the root in onloadstart; settleLoad ensures this runs only once per load.
    nativeThis->onloadsettled = [object] { object->unroot(); };
    nativeThis->onload = event("onload");
    nativeThis->onloadend = event("onloadend");
    nativeThis->onreadystatechange = event("onreadystatechange");
    nativeThis->onabort = event("onabort");
    nativeThis->onerror = event("onerror");
    nativeThis->ontimeout = event("ontimeout");

    se::Value ctor;
    // A script "_ctor" function, when present, runs with the constructor's arguments and the new
    // object as this.
    if (object->getProperty("_ctor", &ctor) && ctor.isObject() && ctor.toObject()->isFunction()) {
        ctor.toObject()->call(s.args(), object);
    }
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(XMLHttpRequest_constructor, SCRIPT_WRAPPER(XMLHttpRequest_finalize))

bool register_xmlhttprequest_class(se::Object* global) {
    static const se::FunctionEntry kFunctions[] = {
        {"open", SCRIPT_WRAPPER(XMLHttpRequest_open)},
        {"abort", SCRIPT_WRAPPER(XMLHttpRequest_abort)},
        {"send", SCRIPT_WRAPPER(XMLHttpRequest_send)},
        {"setRequestHeader", SCRIPT_WRAPPER(XMLHttpRequest_setRequestHeader)},
        {"getAllResponseHeaders", SCRIPT_WRAPPER(XMLHttpRequest_getAllResponseHeaders)},
        {"getResponseHeader", SCRIPT_WRAPPER(XMLHttpRequest_getResonpseHeader)},
        {"overrideMimeType", SCRIPT_WRAPPER(XMLHttpRequest_overrideMimeType)},
    };
    // An entry with a nullptr setter is read-only; timeout and responseType are the only writable
    // properties. __mimeType exposes effectiveMimeType.
    static const se::PropertyEntry kProperties[] = {
        {"__mimeType", SCRIPT_WRAPPER(XMLHttpRequest_getMimeType), nullptr},
        {"readyState", SCRIPT_WRAPPER(XMLHttpRequest_getReadyState), nullptr},
        {"status", SCRIPT_WRAPPER(XMLHttpRequest_getStatus), nullptr},
        {"statusText", SCRIPT_WRAPPER(XMLHttpRequest_getStatusText), nullptr},
        {"responseText", SCRIPT_WRAPPER(XMLHttpRequest_getResponseText), nullptr},
        {"responseXML", SCRIPT_WRAPPER(XMLHttpRequest_getResponseXML), nullptr},
        {"response", SCRIPT_WRAPPER(XMLHttpRequest_getResponse), nullptr},
        {"timeout", SCRIPT_WRAPPER(XMLHttpRequest_getTimeout), SCRIPT_WRAPPER(XMLHttpRequest_setTimeout)},
        {"responseType", SCRIPT_WRAPPER(XMLHttpRequest_getResponseType), SCRIPT_WRAPPER(XMLHttpRequest_setResponseType)},
        {"withCredentials", SCRIPT_WRAPPER(XMLHttpRequest_getWithCredentials), nullptr},
    };
    // Installed directly on global with no parent class; the installation result is returned as
    // the registration result.
    return jsb_binding::ClassRegistration<XMLHttpRequest>("XMLHttpRequest", global, nullptr,
                                                          SCRIPT_WRAPPER(XMLHttpRequest_constructor))
        .functions(kFunctions)
        .properties(kProperties)
        .finalizer(SCRIPT_WRAPPER(XMLHttpRequest_finalize))
        .install(&jsb_XMLHttpRequest_class, &jsb_XMLHttpRequest_proto);
}
