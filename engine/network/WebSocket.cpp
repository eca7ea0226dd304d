/*
 * Implements WebSocket over an os::websocket::Socket. WebSocketImpl owns that socket, is its
 * delegate, and forwards each callback to the engine Delegate, passing the engine WebSocket
 * pointer. The URL passes through Uri::parse into a package Endpoint. An unusable URL gives an
 * endpoint with valid false that still goes to the socket, which then reports the failure through
 * its events. setScheduler stores the scheduler weakly and installs the package's main-queue
 * function. The public methods check _impl and the ready state before forwarding.
 */
#include "engine/network/WebSocket.h"

#include <mutex>
#include <new>
#include <utility>

#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/network/Uri.h"
#include "os/websocket/WebSocketClient.h"

namespace engine {
namespace network {

namespace {

// Every read and write of gScheduler takes this lock.
std::mutex gSchedulerMutex;
std::weak_ptr<Scheduler> gScheduler;

// Getters return references, so the fallback for a missing impl must outlive every call.
const std::string kEmpty;

os::websocket::Endpoint endpointOf(const std::string& url) {
    os::websocket::Endpoint endpoint;
    const Uri uri = Uri::parse(url);
    if (!uri.isValid() || !uri.hasAuthority() || (uri.getScheme() != "ws" && uri.getScheme() != "wss")) {
        return endpoint;
    }
    endpoint.valid = true;
    endpoint.secure = uri.isSecure();
    endpoint.host = uri.getBareHost();
    endpoint.port = uri.getPort();
    endpoint.target = uri.getPath().empty() ? "/" : uri.getPath();
    if (!uri.getQuery().empty()) endpoint.target += "?" + uri.getQuery();
    return endpoint;
}

}  // namespace

// The package's delegate: owns the package socket and turns its events into the engine delegate's
// calls.
class WebSocketImpl final : public os::websocket::SocketDelegate {
public:
    WebSocketImpl(const std::string& url, const std::vector<std::string>& protocols, WebSocket* ws,
                  WebSocket::Delegate* delegate)
        : _ccws(ws), _delegate(delegate), _url(url) {
        _ws = os::websocket::Socket::create(endpointOf(_url), protocols);
        // The delegate is set before open, so every event the opening produces reaches this
        // object.
        _ws->setDelegate(this);
        _ws->open();
    }

    ~WebSocketImpl() override {
        // Nothing reaches this object any more; a connection still up is closed.
        _ws->setDelegate(nullptr);
        _ws->close();
    }

    void sendString(const std::string& text) { _ws->sendText(text); }
    void sendData(std::string bytes) { _ws->sendBinary(std::move(bytes)); }
    void closeAsync() { _ws->close(); }
    // The package's ready state; anything past CLOSING reads as CLOSED.
    WebSocket::State getReadyState() const {
        const int state = _ws->readyState();
        // The package's states 0 to 2 map by value onto CONNECTING, OPEN and CLOSING.
        return state <= 2 ? static_cast<WebSocket::State>(state) : WebSocket::State::CLOSED;
    }
    const std::string& getUrl() const { return _url; }
    const std::string& getProtocol() const { return _selectedProtocol; }
    WebSocket::Delegate* getDelegate() const { return _delegate; }

    void socketDidOpen(os::websocket::Socket*) override {
        // Stored at open, so getProtocol is empty until then and keeps the value after the socket
        // closes.
        _selectedProtocol = _ws->protocol();
        _delegate->onOpen(_ccws);
    }

    void socketDidReceiveText(os::websocket::Socket*, const char* text, size_t size) override {
        WebSocket::Data data;
        data.bytes = const_cast<char*>(text);  // the terminating NUL is there
        // The length counts the NUL, so "hi" arrives with len 3.
        data.len = static_cast<ptrdiff_t>(size) + 1;
        data.isBinary = false;
        _delegate->onMessage(_ccws, data);
    }

    void socketDidReceiveBinary(os::websocket::Socket*, const char* bytes, size_t size) override {
        WebSocket::Data data;
        data.bytes = const_cast<char*>(bytes);
        data.len = static_cast<ptrdiff_t>(size);
        data.isBinary = true;
        _delegate->onMessage(_ccws, data);
    }

    void socketDidFail(os::websocket::Socket*, const std::string& error) override {
        engine::log(":( Websocket Failed With Error %s", error.c_str());
        // Every failure gives code 2, whatever the error text.
        const WebSocket::ErrorCode code = 2;
        _delegate->onError(_ccws, code);
    }

    void socketDidClose(os::websocket::Socket*, int, const std::string&, bool) override {
        // The last event: the delegate may release the connection, so nothing is touched after.
        WebSocket::Delegate* delegate = _delegate;
        WebSocket* ws = _ccws;
        delegate->onClose(ws);
    }

private:
    std::shared_ptr<os::websocket::Socket> _ws;
    WebSocket* _ccws;
    WebSocket::Delegate* _delegate;
    std::string _url;
    std::string _selectedProtocol;
};

void WebSocket::setScheduler(const std::shared_ptr<Scheduler>& scheduler) {
    {
        std::lock_guard<std::mutex> lock(gSchedulerMutex);
        gScheduler = scheduler;
    }
    // The queue function keeps its own weak copy and never reads gScheduler, so it needs no lock.
    // Once the scheduler is gone, queued functions are dropped.
    std::weak_ptr<Scheduler> weak = scheduler;
    os::websocket::setMainQueue([weak](std::function<void()> function) {
        if (std::shared_ptr<Scheduler> target = weak.lock()) target->performFunctionInEngineThread(std::move(function));
    });
}

std::shared_ptr<Scheduler> WebSocket::getScheduler() {
    std::lock_guard<std::mutex> lock(gSchedulerMutex);
    return gScheduler.lock();
}

WebSocket::WebSocket() = default;

WebSocket::~WebSocket() = default;

// Only a pointer to the delegate is kept, so the caller must keep it alive. A second init replaces
// _impl, and the old impl's destructor closes its socket.
bool WebSocket::init(const Delegate& delegate, const std::string& url, const std::vector<std::string>* protocols) {
    if (url.empty()) return false;
    static const std::vector<std::string> kNone;
    // nothrow new turns an allocation failure into a false return instead of an exception.
    auto* impl = new (std::nothrow)
        WebSocketImpl(url, protocols ? *protocols : kNone, this, const_cast<Delegate*>(&delegate));
    _impl.reset(impl);
    return _impl != nullptr;
}

void WebSocket::send(const std::string& message) {
    if (getReadyState() != State::OPEN) {
        engine::log("Couldn't send message since websocket wasn't opened!");
        return;
    }
    _impl->sendString(message);
}

void WebSocket::send(const unsigned char* binaryMsg, unsigned int len) {
    if (getReadyState() != State::OPEN) {
        engine::log("Couldn't send message since websocket wasn't opened!");
        return;
    }
    // A null binaryMsg sends an empty binary frame, whatever len is.
    _impl->sendData(std::string(reinterpret_cast<const char*>(binaryMsg), binaryMsg ? len : 0));
}

void WebSocket::closeAsync() {
    const State state = getReadyState();
    if (!_impl || state == State::CLOSING || state == State::CLOSED) {
        engine::log("WebSocket (%p) was closed, no need to close it again!", static_cast<void*>(this));
        return;
    }
    _impl->closeAsync();
}

// The code and reason are ignored.
void WebSocket::closeAsync(int, const std::string&) { closeAsync(); }

WebSocket::State WebSocket::getReadyState() const {
    return _impl ? _impl->getReadyState() : State::CLOSED;
}

const std::string& WebSocket::getProtocol() const { return _impl ? _impl->getProtocol() : kEmpty; }

WebSocket::Delegate* WebSocket::getDelegate() const { return _impl ? _impl->getDelegate() : nullptr; }

const std::string& WebSocket::getUrl() const { return _impl ? _impl->getUrl() : kEmpty; }

}  // namespace network
}  // namespace engine
