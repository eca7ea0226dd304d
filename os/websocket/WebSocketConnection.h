#pragma once

// One connection over a plain or a TLS stream: the template behind makePlainConnection and
// makeTlsConnection, each instantiated in a translation unit of its own.

#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "os/net/TrustStore.h"
#include "os/websocket/WebSocketHost.h"

namespace engine {
namespace os {
namespace websocket {
namespace detail {

namespace ws = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

inline std::string joined(const std::vector<std::string>& items) {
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
        // As browsers do: a message's last segment goes out at once rather than after the
        // acknowledgement of the segments before it, which the peer may delay by up to 40 ms.
        error_code ignored;
        beast::get_lowest_layer(*_ws).socket().set_option(tcp::no_delay(true), ignored);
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
        _ws->read_message_max(maxMessageSize());
        // A message goes out as one frame, as browsers send it, masked and written a large chunk
        // at a time: by default Beast makes a frame of every 4 KiB, each its own write, so a 1 MiB
        // message took 256 frames and as many system calls, and as many reads by the peer.
        _ws->auto_fragment(false);
        _ws->write_buffer_bytes(kWriteChunk);
        // The peer's close frame: Beast answers it before it tears the connection down.
        _ws->control_callback([this](ws::frame_type kind, beast::string_view) {
            if (kind == ws::frame_type::close) _closeReceived = true;
        });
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
            // The closing handshake is complete (the peer's close frame came and was answered): a
            // peer that then resets or drops the connection instead of ending it ends nothing more.
            if (_closeReceived && endsStream(ec)) return finishClosedByPeer();
            if (_closing) return finishClosed(1006, std::string(), false);
            return fail(ec == ws::error::message_too_big ? std::string("a message exceeds the size limit")
                                                         : "connection lost: " + ec.message());
        }
        const bool binary = !_ws->got_text();
        beast::flat_buffer message(std::move(_buffer));
        if (!binary && message.size()) {
            // The terminating NUL, past the text's end (moving the buffer moves its storage).
            *static_cast<char*>(message.prepare(1).data()) = '\0';
        }
        // The next message reads into a buffer of its own, sized for one as long as this one.
        _buffer = beast::flat_buffer();
        _buffer.reserve(message.size() + 1);
        deliverMessage(binary, std::move(message));
        // Once our close frame is on its way, the close reads until the peer's close frame: a read
        // started beside it can take that frame from the buffer and then wait for the close to
        // let go of the writing side while the close waits for it to let go of the reading side
        // (Beast's two operations would then wait on each other for ever, the close never
        // reported and the network thread never idle).
        if (!_closeSent) read();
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
            if (ec && self->_closeReceived && endsStream(ec)) return self->finishClosedByPeer();
            const ws::close_reason& reason = self->_ws->reason();
            self->finishClosed(reason.code == ws::close_code::none ? 1005 : static_cast<int>(reason.code),
                               std::string(reason.reason.c_str()), !ec);
        });
    }

    // A reset or an end of the stream, as a peer that is done ends it.
    static bool endsStream(const error_code& ec) {
        return ec == asio::error::connection_reset || ec == asio::error::eof || ec == asio::error::broken_pipe;
    }

    // The closing handshake completed, and the peer then reset or dropped the connection.
    void finishClosedByPeer() {
        giveUp();
        const ws::close_reason& reason = _ws->reason();
        finishClosed(reason.code == ws::close_code::none ? 1005 : static_cast<int>(reason.code),
                     std::string(reason.reason.c_str()), true);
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

    // The masked bytes of an outgoing message are prepared and written this many at a time.
    static constexpr size_t kWriteChunk = size_t{64} << 10;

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
    bool _closeReceived = false;  // the peer's close frame has come
    bool _finished = false;
};

}  // namespace detail
}  // namespace websocket
}  // namespace os
}  // namespace engine
