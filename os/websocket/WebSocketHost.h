#pragma once

// What the translation units of the WebSocket client share: the network thread, the delivery of
// events to the engine thread and the engine's side of a connection. The connections over plain and
// over TLS streams are compiled apart (WebSocketPlain.cpp, WebSocketTls.cpp): Beast's stream
// templates are the bulk of the client's code.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "os/websocket/WebSocketClient.h"

namespace engine {
namespace os {
namespace websocket {
namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr auto kConnectTimeout = std::chrono::seconds(30);

// Queues a function for the engine thread; without a main queue it is dropped (logged once).
void toMain(std::function<void()> function);

class ConnectionBase;

// The network thread's io_context. Once its thread has been joined, `destroyPending` destroys
// every handler it still holds without calling it: operations a connection left waiting, timers,
// queued functions. Connections they kept alive are let go; the services stay until the context is
// destroyed, so sockets and timers may still be destroyed after it.
class IoContext : public asio::io_context {
public:
    using asio::io_context::io_context;
    void destroyPending() { shutdown(); }
};

// The network thread and what runs on it.
struct IoHost {
    IoContext ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(ioc)};
    std::thread thread;
    bool stopped = false;             // under gHostMutex: nothing more is posted
    std::set<ConnectionBase*> live;   // network thread only
};

extern std::mutex gHostMutex;

template <typename F>
bool postToIo(const std::shared_ptr<IoHost>& host, F&& function) {
    std::lock_guard<std::mutex> lock(gHostMutex);
    if (host->stopped) return false;
    asio::post(host->ioc, std::forward<F>(function));
    return true;
}

// What the engine sees of a connection (engine thread), and the delivery of events to it.
class ConnectionBase : public Socket, public std::enable_shared_from_this<ConnectionBase> {
public:
    ConnectionBase(std::shared_ptr<IoHost> host, Endpoint endpoint, std::vector<std::string> protocols)
        : _host(std::move(host)), _endpoint(std::move(endpoint)), _protocols(std::move(protocols)) {}

    void setDelegate(SocketDelegate* delegate) override { _delegate = delegate; }

    void open() override {
        if (_opened) return;
        _opened = true;
        auto self = shared_from_this();
        if (!postToIo(_host, [self] { self->ioStart(); })) {
            deliverFailure("the network thread has stopped");
        }
    }

    void sendText(std::string text) override { send(false, std::move(text)); }
    void sendBinary(std::string bytes) override { send(true, std::move(bytes)); }

    void close() override {
        if (_state == CLOSING || _state == CLOSED) return;
        _state = CLOSING;
        auto self = shared_from_this();
        if (!_opened) {
            // Never opened: nothing to give up on the network thread.
            _opened = true;
            deliverClose(1006, std::string(), false);
            return;
        }
        postToIo(_host, [self] { self->ioClose(); });
    }

    int readyState() const override { return _state; }
    const std::string& protocol() const override { return _protocol; }

    // Network thread: ends the connection without a word (process shutdown).
    virtual void ioStop() = 0;

protected:
    virtual void ioStart() = 0;
    virtual void ioSend(bool binary, std::string data) = 0;
    virtual void ioClose() = 0;

    void send(bool binary, std::string data) {
        if (_state != OPEN) return;
        auto self = shared_from_this();
        postToIo(_host, [self, binary, data = std::move(data)]() mutable { self->ioSend(binary, std::move(data)); });
    }

    // Network thread: queue the events.
    void deliverOpen(std::string protocol) {
        auto self = shared_from_this();
        toMain([self, protocol = std::move(protocol)] {
            if (self->_closeDelivered || self->_state != CONNECTING) return;  // closed meanwhile
            self->_state = OPEN;
            self->_protocol = protocol;
            if (SocketDelegate* delegate = self->_delegate) delegate->socketDidOpen(self.get());
        });
    }

    // The message's bytes go to the engine thread as they were read, in the buffer that read
    // them, which the queued function holds itself (one heap block for both); a text message's
    // buffer holds a NUL after the text.
    void deliverMessage(bool binary, beast::flat_buffer message) {
        auto self = shared_from_this();
        toMain([self, binary, message = std::move(message)] {
            if (self->_closeDelivered) return;
            SocketDelegate* delegate = self->_delegate;
            if (!delegate) return;
            const char* bytes = message.size() ? static_cast<const char*>(message.data().data()) : "";
            if (binary) {
                delegate->socketDidReceiveBinary(self.get(), bytes, message.size());
            } else {
                delegate->socketDidReceiveText(self.get(), bytes, message.size());
            }
        });
    }

    void deliverFailure(std::string error) {
        auto self = shared_from_this();
        toMain([self, error = std::move(error)] {
            if (self->_closeDelivered) return;
            self->_closeDelivered = true;
            self->_state = CLOSED;
            if (SocketDelegate* delegate = self->_delegate) delegate->socketDidFail(self.get(), error);
            if (SocketDelegate* delegate = self->_delegate) delegate->socketDidClose(self.get(), 1006, "", false);
        });
    }

    void deliverClose(int code, std::string reason, bool clean) {
        auto self = shared_from_this();
        toMain([self, code, reason = std::move(reason), clean] {
            if (self->_closeDelivered) return;
            self->_closeDelivered = true;
            self->_state = CLOSED;
            if (SocketDelegate* delegate = self->_delegate) delegate->socketDidClose(self.get(), code, reason, clean);
        });
    }

    std::shared_ptr<IoHost> _host;
    const Endpoint _endpoint;
    const std::vector<std::string> _protocols;

private:
    // Engine thread.
    SocketDelegate* _delegate = nullptr;
    int _state = CONNECTING;
    std::string _protocol;
    bool _opened = false;
    bool _closeDelivered = false;
};

// A connection over a plain TCP stream (ws) and one over TLS (wss).
std::shared_ptr<ConnectionBase> makePlainConnection(std::shared_ptr<IoHost> host, Endpoint endpoint,
                                                    std::vector<std::string> protocols);
std::shared_ptr<ConnectionBase> makeTlsConnection(std::shared_ptr<IoHost> host, Endpoint endpoint,
                                                  std::vector<std::string> protocols);

}  // namespace detail
}  // namespace websocket
}  // namespace os
}  // namespace engine
