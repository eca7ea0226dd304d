/*
 * Builds the text of outgoing socket.io packets. create picks the 0.9 packet or its 1.x subclass,
 * and toString joins the type number, id, endpoint and encoded arguments with that version's
 * separators. Every event name and argument is written as a JSON string through rapidjson, so
 * quotation marks and control characters come out escaped.
 */
#include "engine/network/SocketIOPacket.h"

#include <new>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace engine {
namespace network {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void writeString(Writer& writer, const std::string& text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace

std::string socketIOJsonString(const std::string& text) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writeString(writer, text);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The 0.9 type names in order, so a name's position is its packet type number: event is 5.
SocketIOPacket::SocketIOPacket()
    : _separator(":"),
      _types{"disconnect", "connect", "heartbeat", "message", "json", "event", "ack", "error", "noop"} {}

// An allocation failure gives null rather than throwing.
SocketIOPacket* SocketIOPacket::create(const std::string& type, Version version) {
    SocketIOPacket* packet = nullptr;
    switch (version) {
        case Version::V09x:
            packet = new (std::nothrow) SocketIOPacket();
            break;
        case Version::V10x:
            packet = new (std::nothrow) SocketIOPacketV10x();
            break;
    }
    if (packet) packet->_type = type;
    return packet;
}

int SocketIOPacket::typeIndex() const {
    for (size_t i = 0; i < _types.size(); ++i) {
        if (_types[i] == _type) return static_cast<int>(i);
    }
    // An unknown name encodes as 0, the disconnect type.
    return 0;
}

std::string SocketIOPacket::encodeArgs() const {
    // A message carries its first argument as raw text rather than JSON; other types become
    // {"name":...,"args":[...]}, with every argument as a JSON string.
    if (_type == "message") return _args.empty() ? std::string() : _args[0];
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("name");
    writeString(writer, _eventName);
    writer.Key("args");
    writer.StartArray();
    for (const std::string& arg : _args) writeString(writer, arg);
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string SocketIOPacket::toString() const {
    std::string text = std::to_string(typeIndex());
    text += _separator;
    text += _id;
    text += _separator;
    // The endpoint is written only for a namespace other than the default and never for heartbeat
    // or disconnect. With the 1.x separators, an event e on /chat with an empty id and the
    // argument a gives 42/chat,["e","a"].
    if (!_endpoint.empty() && _endpoint != "/" && _type != "heartbeat" && _type != "disconnect") {
        text += _endpoint;
        text += _endpointSeparator;
    }
    text += _separator;
    if (!_args.empty()) text += encodeArgs();
    return text;
}

SocketIOPacketV10x::SocketIOPacketV10x()
    : _messageTypes{"connect", "disconnect", "event", "ack", "error", "binarevent", "binaryack"} {
    _separator = "";
    _endpointSeparator = ",";
    // These Engine.IO names are appended after the nine 0.9 names that the base constructor set.
    const char* engineTypes[] = {"disconnected", "connected", "heartbeat", "pong", "message", "upgrade", "noop"};
    for (const char* name : engineTypes) _types.push_back(name);
}

int SocketIOPacketV10x::typeIndex() const {
    for (size_t i = 0; i < _messageTypes.size(); ++i) {
        // socket.io packet names take 40 plus their index, the 4 being the Engine.IO message type:
        // event gives 42 and connect gives 40.
        if (_messageTypes[i] == _type) return 40 + static_cast<int>(i);
    }
    for (size_t i = 0; i < _types.size(); ++i) {
        if (_types[i] == _type) return static_cast<int>(i);
    }
    // A name in neither list gives the length of the type list.
    return static_cast<int>(_types.size());
}

// 1.x writes the array ["name", args...] for every type, with each argument as a JSON string.
std::string SocketIOPacketV10x::encodeArgs() const {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartArray();
    writeString(writer, _eventName);
    for (const std::string& arg : _args) writeString(writer, arg);
    writer.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace network
}  // namespace engine
