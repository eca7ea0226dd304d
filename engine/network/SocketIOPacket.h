#pragma once

// The packets the socket.io client writes: the socket.io 0.9 text format, and socket.io 1.x
// packets in Engine.IO text frames. Args always go out as JSON strings.
//
//   packet             0.9 text                             1.x text
//   connect /chat      1::/chat:                            40/chat,
//   heartbeat          2:::                                 2
//   message            3:::d   3::/chat:d                   (an event "message")
//   event              5:::{"name":"e","args":["d"]}        42["e","d"]   42/chat,["e","d"]

#include <string>
#include <vector>

namespace engine {
namespace network {

class SocketIOPacket {
public:
    enum class Version { V09x = 0, V10x = 1 };

    SocketIOPacket();
    virtual ~SocketIOPacket() = default;

    // A packet of the version's class with its type set (the caller deletes it); null for an
    // unknown version.
    static SocketIOPacket* create(const std::string& type, Version version);

    void setEndpoint(const std::string& endpoint) { _endpoint = endpoint; }
    const std::string& getEndpoint() const { return _endpoint; }
    void setEventName(const std::string& eventName) { _eventName = eventName; }
    const std::string& getEventName() const { return _eventName; }
    void addArg(const std::string& arg) { _args.push_back(arg); }
    const std::string& getType() const { return _type; }

    std::string toString() const;

    // The packet type's number.
    virtual int typeIndex() const;
    // The data part.
    virtual std::string encodeArgs() const;

protected:
    std::string _id;
    std::string _ack;
    std::string _eventName;
    std::vector<std::string> _args;
    std::string _endpoint;
    std::string _endpointSeparator;
    std::string _type;
    std::string _separator;
    std::vector<std::string> _types;
};

class SocketIOPacketV10x : public SocketIOPacket {
public:
    SocketIOPacketV10x();

    int typeIndex() const override;
    std::string encodeArgs() const override;

private:
    std::vector<std::string> _messageTypes;
};

// `text` as a compact JSON string (quotation marks included), escaped as rapidjson's writer does.
std::string socketIOJsonString(const std::string& text);

}  // namespace network
}  // namespace engine
