#pragma once

// The platform's WebSocket client package, on Boost.Beast and OpenSSL.
//
// One network thread (an io_context) runs every connection of the process; it starts with the
// first connection and is joined by `shutdown` (also at process exit). The delegate of a socket is
// called on the "main queue": a function the engine installs with `setMainQueue` (the scheduler's
// queue of functions for the engine thread). Without one, events are dropped with a log line.
//
// Events of one socket, in this order: open, messages, close; or a failure (error then close, in
// one queued function); never anything after close, never anything inside the call that opened
// the socket. The ready state seen by the engine moves with the events it is given.
//
// TLS (wss): SNI, the peer's chain and host name verified against the platform trust store
// (os/net), pinned origins included; there is no way to accept an untrusted certificate. Pings
// from the server are answered. A message above the size limit fails the connection.
//
// Engine thread: create, setDelegate, open, sendText, sendBinary, close, readyState, protocol.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {
namespace os {
namespace websocket {

class Socket;

// Where a socket connects: the parts of a ws or wss URL. `valid` false stands for a URL that did
// not parse: opening such a socket fails as a refused connection does.
struct Endpoint {
    bool valid = false;
    bool secure = false;
    std::string host;    // the host to connect to, without IPv6 brackets
    uint16_t port = 0;   // 0: 80 or 443
    std::string target;  // path and query, "/" when empty
};

class SocketDelegate {
public:
    virtual ~SocketDelegate() = default;
    virtual void socketDidOpen(Socket* socket) = 0;
    // A message's bytes, valid during the call only; the bytes of a text message are followed by a
    // NUL that `size` does not count.
    virtual void socketDidReceiveText(Socket* socket, const char* text, size_t size) = 0;
    virtual void socketDidReceiveBinary(Socket* socket, const char* bytes, size_t size) = 0;
    // The connection failed (refused, TLS, protocol error, too big a message, dropped): a
    // description for the log. socketDidClose follows in the same queued function.
    virtual void socketDidFail(Socket* socket, const std::string& error) = 0;
    // Code 1005 when the close frame carried none; 1006 after a failure.
    virtual void socketDidClose(Socket* socket, int code, const std::string& reason, bool clean) = 0;
};

enum ReadyState : int { CONNECTING = 0, OPEN = 1, CLOSING = 2, CLOSED = 3 };

using MainQueue = std::function<void(std::function<void()>)>;

// Any thread. An empty function drops events.
void setMainQueue(MainQueue queue);

// The size limit of a received message in bytes (default 16 MiB); 0 restores the default.
void setMaxMessageSize(size_t bytes);
size_t maxMessageSize();

// Closes every connection without delivering anything more, and joins the network thread without
// waiting for anything still outstanding on it (it is dropped). Sockets created afterwards start a
// new one.
void shutdown();

class Socket {
public:
    virtual ~Socket() = default;

    // A socket for the endpoint, offering the sub-protocols in order; not yet connecting.
    static std::shared_ptr<Socket> create(const Endpoint& endpoint, const std::vector<std::string>& protocols);

    // Not owned; null stops every later event.
    virtual void setDelegate(SocketDelegate* delegate) = 0;
    // Starts connecting. Once only.
    virtual void open() = 0;
    // Queued in order behind earlier writes; ignored unless the state is OPEN.
    virtual void sendText(std::string text) = 0;
    virtual void sendBinary(std::string bytes) = 0;
    // A normal closure (1000) once queued writes are out; while connecting, the attempt is given
    // up. Either way close is reported later.
    virtual void close() = 0;

    virtual int readyState() const = 0;
    // The sub-protocol the server chose; empty before open or when it chose none.
    virtual const std::string& protocol() const = 0;
};

}  // namespace websocket
}  // namespace os
}  // namespace engine
