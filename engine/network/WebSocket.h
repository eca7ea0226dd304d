#pragma once

// The engine's WebSocket client: one reference-counted object per connection over the platform's
// WebSocket package (os/websocket). Events reach the `Delegate` on the engine thread, in a
// scheduler update: open, then messages, then close; a failure is onError (code 2) followed at
// once by onClose. onClose is the last event; the connection touches nothing of its own after
// calling it, so its users may release it there.
//
// Engine thread only.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Ref.h"

namespace engine {
class Scheduler;
}

namespace engine {
namespace network {

class WebSocketImpl;

class WebSocket : public Ref {
public:
    enum class State { CONNECTING = 0, OPEN = 1, CLOSING = 2, CLOSED = 3 };

    using ErrorCode = int;

    // One received message, valid during onMessage only. A text message: its UTF-8 bytes followed
    // by a NUL, `len` counting that NUL. A binary one: the payload as it came.
    struct Data {
        char* bytes = nullptr;
        ptrdiff_t len = 0;
        bool isBinary = false;
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void onOpen(WebSocket* ws) = 0;
        virtual void onMessage(WebSocket* ws, const Data& data) = 0;
        virtual void onClose(WebSocket* ws) = 0;
        virtual void onError(WebSocket* ws, const ErrorCode& error) = 0;
    };

    // Where every connection's events are delivered (held weakly): the scheduler's function queue.
    static void setScheduler(const std::shared_ptr<Scheduler>& scheduler);
    static std::shared_ptr<Scheduler> getScheduler();

    WebSocket();
    ~WebSocket() override;

    // Starts connecting to a ws or wss URL, offering the protocols (null: none). False for an empty
    // URL. A URL that does not parse fails later like a refused connection (onError, onClose).
    // The server's certificate is always verified; there is no certificate option.
    bool init(const Delegate& delegate, const std::string& url, const std::vector<std::string>* protocols = nullptr);

    // The whole string as a text frame (NUL bytes included). Only when OPEN; otherwise logged and
    // dropped.
    void send(const std::string& message);
    void send(const unsigned char* binaryMsg, unsigned int len);

    // A normal closure; the code and reason are not sent. Logged and ignored while closing or
    // closed.
    void closeAsync();
    void closeAsync(int closeCode, const std::string& closeReason);

    State getReadyState() const;
    const std::string& getProtocol() const;
    Delegate* getDelegate() const;
    size_t getBufferedAmount() const { return 0; }
    std::string getExtensions() const { return std::string(); }
    const std::string& getUrl() const;

private:
    std::unique_ptr<WebSocketImpl> _impl;
};

}  // namespace network
}  // namespace engine
