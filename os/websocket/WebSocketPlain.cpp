/*
 * Builds ws connections: Connection<false> runs over a bare TCP stream, uses port 80 when none is
 * given, and skips the TLS handshake.
 */
#include "os/websocket/WebSocketConnection.h"

namespace engine {
namespace os {
namespace websocket {
namespace detail {

std::shared_ptr<ConnectionBase> makePlainConnection(std::shared_ptr<IoHost> host, Endpoint endpoint,
                                                    std::vector<std::string> protocols) {
    // Made as a shared_ptr, since every pending handler keeps the connection alive through
    // shared_from_this.
    return std::make_shared<Connection<false>>(std::move(host), std::move(endpoint), std::move(protocols));
}

}  // namespace detail
}  // namespace websocket
}  // namespace os
}  // namespace engine
