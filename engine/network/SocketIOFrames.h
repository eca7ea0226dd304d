#pragma once

// Reading what a socket.io server sends: the handshake answer and the frames of the WebSocket
// transport, for socket.io 0.9 and for socket.io 1.x and later over Engine.IO 3. Pure functions:
// the client acts on what they return. Every position is checked: a frame that cannot be taken
// apart is reported as `Drop` with the reason, never read past its end.

#include <string>
#include <vector>

#include "engine/network/SocketIOPacket.h"

namespace engine {
namespace network {
namespace sio {

struct Handshake {
    bool ok = false;
    SocketIOPacket::Version version = SocketIOPacket::Version::V09x;
    std::string sid;
    // 0.9: the second field in seconds; 1.x: pingInterval in milliseconds. 0 when absent.
    int heartbeat = 0;
    // 1.x: the packets that followed the open packet in the answer, as transport frames ("40").
    std::vector<std::string> frames;
    // Why the answer could not be read.
    std::string error;
};

// The body of a handshake answered 2xx. A body with a "}" is a 1.x answer: Engine.IO payload
// packets "<length>:<packet>", the first the open packet "0{...}" whose JSON members "sid" and
// "pingInterval" are read by name. Otherwise a 0.9 answer "sid:heartbeat:close:transports".
Handshake readHandshake(const std::string& body);

struct Frame {
    enum class Action {
        None,        // nothing to do (heartbeats, noops, acks, pongs)
        Drop,        // undecodable: log `problem`, do nothing else
        Reply,       // send `reply` on the transport (Engine.IO pong, upgrade)
        Connect,     // the endpoint is confirmed
        Disconnect,  // the server ended the endpoint
        Message,     // 0.9 message
        Json,        // 0.9 json message
        Event,       // event `name` with `data`
        Error,       // error with `data`
    };
    Action action = Action::None;
    std::string endpoint;  // "/" for the default endpoint
    std::string name;
    std::string data;
    std::string reply;
    std::string problem;
};

// One received frame (its text up to the first NUL byte, text or binary alike).
Frame decodeFrame(const std::string& frame, SocketIOPacket::Version version);

}  // namespace sio
}  // namespace network
}  // namespace engine
