#include "os/websocket/WebSocketClient.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "engine/foundation/Log.h"
#include "os/net/TrustStore.h"

namespace engine {
namespace os {
namespace websocket {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

constexpr size_t kDefaultMaxMessage = size_t{16} << 20;
constexpr auto kConnectTimeout = std::chrono::seconds(30);

std::atomic<size_t> gMaxMessage{kDefaultMaxMessage};

std::mutex gQueueMutex;
MainQueue gQueue;
bool gQueueMissingLogged = false;

void toMain(std::function<void()> function) {
    MainQueue queue;
    {
        std::lock_guard<std::mutex> lock(gQueueMutex);
        queue = gQueue;
        if (!queue) {
            if (!gQueueMissingLogged) engine::log("WebSocket: no main queue is set: events are dropped");
            gQueueMissingLogged = true;
            return;
        }
    }
    queue(std::move(function));
}

class ConnectionBase;

// The network thread and what runs on it.
struct IoHost {
    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(ioc)};
    std::thread thread;
    bool stopped = false;             // under gHostMutex: nothing more is posted
    std::set<ConnectionBase*> live;   // network thread only
};

std::mutex gHostMutex;
std::shared_ptr<IoHost> gHost;
bool gExitHook = false;

std::shared_ptr<IoHost> currentHost() {
    std::lock_guard<std::mutex> lock(gHostMutex);
    if (!gHost) {
        auto host = std::make_shared<IoHost>();
        IoHost* raw = host.get();
        host->thread = std::thread([raw] {
            raw->ioc.run();
            OPENSSL_thread_stop();  // this thread's error queue and random state
        });
        gHost = host;
        if (!gExitHook) {
            gExitHook = true;
            // OpenSSL's own exit handler goes first, so that it runs after ours: the network
            // thread frees its OpenSSL state while the library is still there.
            OPENSSL_init_ssl(0, nullptr);
            std::atexit([] { shutdown(); });
        }
    }
    return gHost;
}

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
    // them; a text message's buffer holds a NUL after the text.
    void deliverMessage(bool binary, std::shared_ptr<beast::flat_buffer> message) {
        auto self = shared_from_this();
        toMain([self, binary, message = std::move(message)] {
            if (self->_closeDelivered) return;
            SocketDelegate* delegate = self->_delegate;
            if (!delegate) return;
            const char* bytes = message->size() ? static_cast<const char*>(message->data().data()) : "";
            if (binary) {
                delegate->socketDidReceiveBinary(self.get(), bytes, message->size());
            } else {
                delegate->socketDidReceiveText(self.get(), bytes, message->size());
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

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) text += ", ";
        text += item;
    }
    return text;
}

// One connection over a plain or a TLS stream (network thread).
template <bool kSecure>
class Connection final : public ConnectionBase {
    using Next = std::conditional_t<kSecure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
    using Stream = ws::stream<Next>;

public:
    Connection(std::shared_ptr<IoHost> host, Endpoint endpoint, std::vector<std::string> protocols)
        : ConnectionBase(std::move(host), std::move(endpoint), std::move(protocols)),
          _resolver(_host->ioc),
          _tls(asio::ssl::context::tls_client) {}

    void ioStop() override {
        _finished = true;
        _resolver.cancel();
        if (_ws) {
            error_code ignored;
            beast::get_lowest_layer(*_ws).socket().close(ignored);
        }
        _host->live.erase(this);
    }

private:
    uint16_t port() const { return _endpoint.port ? _endpoint.port : (kSecure ? 443 : 80); }

    std::string hostHeader() const {
        std::string host = _endpoint.host.find(':') != std::string::npos ? "[" + _endpoint.host + "]" : _endpoint.host;
        if (_endpoint.port && _endpoint.port != (kSecure ? 443 : 80)) host += ":" + std::to_string(_endpoint.port);
        return host;
    }

    void ioStart() override {
        if (_finished) return;
        _host->live.insert(this);
        if (!_endpoint.valid || _endpoint.host.empty()) return fail("the URL is not a ws or wss URL");
        if constexpr (kSecure) {
            std::string error;
            if (!net::TrustStore::shared().configureContext(_tls.native_handle(), _endpoint.host, port(), &error)) {
                return fail("TLS: " + error);
            }
            _ws.emplace(_host->ioc, _tls);
            if (!net::TrustStore::expectHost(_ws->next_layer().native_handle(), _endpoint.host)) {
                return fail("TLS: cannot check the host name " + _endpoint.host);
            }
        } else {
            _ws.emplace(_host->ioc);
        }
        auto self = std::static_pointer_cast<Connection>(shared_from_this());
        _resolver.async_resolve(_endpoint.host, std::to_string(port()),
                                [self](error_code ec, tcp::resolver::results_type results) {
                                    self->onResolve(ec, std::move(results));
                                });
    }

    void onResolve(error_code ec, tcp::resolver::results_type results) {
        if (_finished) return;
        if (ec) return fail("cannot resolve " + _endpoint.host + ": " + ec.message());
        auto& lowest = beast::get_lowest_layer(*_ws);
        lowest.expires_after(kConnectTimeout);
        auto self = std::static_pointer_cast<Connection>(shared_from_this());
        lowest.async_connect(results, [self](error_code ec, const tcp::endpoint&) { self->onConnect(ec); });
    }

    void onConnect(error_code ec) {
        if (_finished) return;
        if (ec) return fail("cannot connect: " + ec.message());
        if constexpr (kSecure) {
            beast::get_lowest_layer(*_ws).expires_after(kConnectTimeout);
            auto self = std::static_pointer_cast<Connection>(shared_from_this());
            _ws->next_layer().async_handshake(asio::ssl::stream_base::client,
                                              [self](error_code ec) { self->onTls(ec); });
        } else {
            onTls(error_code());
        }
    }

    void onTls(error_code ec) {
        if (_finished) return;
        if (ec) return fail("TLS: " + ec.message());
        beast::get_lowest_layer(*_ws).expires_never();
        _ws->set_option(ws::stream_base::timeout::suggested(beast::role_type::client));
        const std::string offer = joined(_protocols);
        _ws->set_option(ws::stream_base::decorator([offer](ws::request_type& request) {
            request.set(http::field::user_agent, "gamehost");
            if (!offer.empty()) request.set(http::field::sec_websocket_protocol, offer);
        }));
        _ws->read_message_max(gMaxMessage.load());
        auto self = std::static_pointer_cast<Connection>(shared_from_this());
        _ws->async_handshake(_response, hostHeader(), _endpoint.target.empty() ? "/" : _endpoint.target,
                             [self](error_code ec) { self->onHandshake(ec); });
    }

    void onHandshake(error_code ec) {
        if (_finished) return;
        if (ec) return fail("handshake: " + ec.message());
        // The server may choose one of the offered sub-protocols, or none.
        std::string chosen(_response[http::field::sec_websocket_protocol]);
        if (!chosen.empty()) {
            bool offered = false;
            for (const std::string& p : _protocols) offered = offered || p == chosen;
            if (!offered) return fail("the server chose the sub-protocol \"" + chosen + "\", which was not offered");
        }
        _open = true;
        deliverOpen(std::move(chosen));
        read();
        if (_closing) startClose();
    }

    void read() {
        auto self = std::static_pointer_cast<Connection>(shared_from_this());
        _ws->async_read(_buffer, [self](error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(error_code ec) {
        if (_finished) return;
        if (ec == ws::error::closed) {
            const ws::close_reason& reason = _ws->reason();
            return finishClosed(reason.code == ws::close_code::none ? 1005 : static_cast<int>(reason.code),
                                std::string(reason.reason.c_str()), true);
        }
        if (ec) {
            if (_closing) return finishClosed(1006, std::string(), false);
            return fail(ec == ws::error::message_too_big ? std::string("a message exceeds the size limit")
                                                         : "connection lost: " + ec.message());
        }
        const bool binary = !_ws->got_text();
        auto message = std::make_shared<beast::flat_buffer>(std::move(_buffer));
        if (!binary && message->size()) {
            // The terminating NUL, past the text's end.
            *static_cast<char*>(message->prepare(1).data()) = '\0';
        }
        // The next message reads into a buffer of its own, sized for one as long as this one.
        _buffer = beast::flat_buffer();
        _buffer.reserve(message->size() + 1);
        deliverMessage(binary, std::move(message));
        read();
    }

    void ioSend(bool binary, std::string data) override {
        if (_finished || !_open || _closing) return;
        _writes.push_back({binary, std::move(data)});
        if (!_writing) writeNext();
    }

    void writeNext() {
        if (_writes.empty()) {
            _writing = false;
            if (_closing) startClose();
            return;
        }
        _writing = true;
        _ws->binary(_writes.front().binary);
        auto self = std::static_pointer_cast<Connection>(shared_from_this());
        _ws->async_write(asio::buffer(_writes.front().data), [self](error_code ec, size_t) { self->onWrite(ec); });
    }

    void onWrite(error_code ec) {
        if (_finished) return;
        if (ec) {
            if (_closing) return;
            return fail("write: " + ec.message());
        }
        _writes.pop_front();
        writeNext();
    }

    void ioClose() override {
        if (_finished || _closing) return;
        _closing = true;
        if (!_open) {
            // Still connecting: the attempt is given up.
            giveUp();
            return finishClosed(1006, std::string(), false);
        }
        if (!_writing) startClose();
    }

    void startClose() {
        if (_closeSent || _writing || !_open) return;
        _closeSent = true;
        auto self = std::static_pointer_cast<Connection>(shared_from_this());
        _ws->async_close(ws::close_code::normal, [self](error_code ec) {
            if (self->_finished) return;
            const ws::close_reason& reason = self->_ws->reason();
            self->finishClosed(reason.code == ws::close_code::none ? 1005 : static_cast<int>(reason.code),
                               std::string(reason.reason.c_str()), !ec);
        });
    }

    void giveUp() {
        _resolver.cancel();
        if (_ws) {
            error_code ignored;
            beast::get_lowest_layer(*_ws).socket().close(ignored);
        }
    }

    void fail(const std::string& error) {
        _finished = true;
        giveUp();
        _host->live.erase(this);
        deliverFailure(error);
    }

    void finishClosed(int code, std::string reason, bool clean) {
        _finished = true;
        if (!clean) giveUp();
        _host->live.erase(this);
        deliverClose(code, std::move(reason), clean);
    }

    struct Outgoing {
        bool binary;
        std::string data;
    };

    tcp::resolver _resolver;
    asio::ssl::context _tls;  // configured before the stream is made from it
    std::optional<Stream> _ws;
    ws::response_type _response;
    beast::flat_buffer _buffer;
    std::deque<Outgoing> _writes;
    bool _open = false;
    bool _writing = false;
    bool _closing = false;
    bool _closeSent = false;
    bool _finished = false;
};

}  // namespace

void setMainQueue(MainQueue queue) {
    std::lock_guard<std::mutex> lock(gQueueMutex);
    gQueue = std::move(queue);
    gQueueMissingLogged = false;
}

void setMaxMessageSize(size_t bytes) { gMaxMessage = bytes ? bytes : kDefaultMaxMessage; }

size_t maxMessageSize() { return gMaxMessage.load(); }

void shutdown() {
    std::shared_ptr<IoHost> host;
    {
        std::lock_guard<std::mutex> lock(gHostMutex);
        host.swap(gHost);
        if (!host) return;
        host->stopped = true;
        IoHost* raw = host.get();
        asio::post(host->ioc, [raw] {
            const std::set<ConnectionBase*> live = raw->live;
            for (ConnectionBase* connection : live) connection->ioStop();
            raw->guard.reset();
        });
    }
    if (host->thread.joinable()) host->thread.join();
}

std::shared_ptr<Socket> Socket::create(const Endpoint& endpoint, const std::vector<std::string>& protocols) {
    std::shared_ptr<IoHost> host = currentHost();
    if (endpoint.secure) return std::make_shared<Connection<true>>(host, endpoint, protocols);
    return std::make_shared<Connection<false>>(host, endpoint, protocols);
}

}  // namespace websocket
}  // namespace os
}  // namespace engine
