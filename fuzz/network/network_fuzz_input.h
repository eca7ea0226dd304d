#pragma once

// One fuzz input for the socket.io readers and the URI parser: the first byte picks the reader
// (0: a socket.io 0.9 frame, 1: a 1.x frame, 2: a handshake answer, 3: a URL), the rest is its
// text. Shared by the fuzz target and the test that replays the seeds and the saved crashes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/network/SocketIOFrames.h"
#include "engine/network/Uri.h"

namespace networkfuzz {

inline void run(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            engine::network::sio::decodeFrame(text, engine::network::SocketIOPacket::Version::V09x);
            break;
        case 1:
            engine::network::sio::decodeFrame(text, engine::network::SocketIOPacket::Version::V10x);
            break;
        case 2:
            engine::network::sio::readHandshake(text);
            break;
        default: {
            const engine::network::Uri uri = engine::network::Uri::parse(text);
            if (uri.isValid() && uri.getAuthority().size() > text.size() + 8) __builtin_trap();
            break;
        }
    }
}

}  // namespace networkfuzz
