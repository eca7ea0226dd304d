#pragma once

// The socket.io client: socket.io 0.9, and 1.x and later over Engine.IO 3 (servers of 2.x and 4.x
// with EIO3 allowed speak it too), over the engine WebSocket.
//
// One connection (SIOClientImpl) per server authority, shared by the endpoints (namespaces) on it,
// each a SIOClient. A connection starts with an HTTP handshake on the HTTP client's queue, then
// opens the WebSocket transport, sends heartbeats on a timer of the network scheduler
// (WebSocket::setScheduler), writes packets and decodes what arrives. Events reach a client's
// SIODelegate on the engine thread.
//
// Every client ends with exactly one onClose: when the connection closes, when its own disconnect
// leaves the other endpoints connected, or when the server ends its endpoint.
//
// Engine thread only.

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Map.h"
#include "engine/foundation/Ref.h"
#include "engine/network/SocketIOPacket.h"
#include "engine/network/Uri.h"
#include "engine/network/WebSocket.h"

namespace engine {
class Scheduler;
}

namespace engine {
namespace network {

class HttpClient;
class HttpResponse;
class SIOClient;
class SIOClientImpl;

class SocketIO {
public:
    class SIODelegate {
    public:
        virtual ~SIODelegate() = default;
        virtual void onConnect(SIOClient* client) {}
        virtual void onMessage(SIOClient* client, const std::string& data) {}
        // The client's end; the last call it makes.
        virtual void onClose(SIOClient* client) = 0;
        virtual void onError(SIOClient* client, const std::string& data) = 0;
        virtual void dispatchEvent(SIOClient* client, const std::string& eventName, const std::string& data) = 0;
    };

    static SocketIO* getInstance();
    // Process exit and tests: forgets the connection table (releasing its connections).
    static void destroyInstance();

    // A client of the endpoint given by the URL's path ("/" when empty) on the URL's server. With a
    // secure URL, `caFilePath` pins the handshake's server on that bundle certificate (see
    // HttpClient::setSslCaFile). Returns the new client (one reference for the caller).
    static SIOClient* connect(const std::string& uri, SIODelegate& delegate, const std::string& caFilePath = "");

    SIOClientImpl* getSocket(const std::string& authority) const;
    // Stores the connection under the authority, releasing one stored before.
    void addSocket(const std::string& authority, SIOClientImpl* socket);
    // Removes the authority's entry only when it holds this very connection.
    void removeSocket(const std::string& authority, SIOClientImpl* socket);

private:
    SocketIO();
    ~SocketIO();

    // By authority; made here, where the connection class is complete.
    std::unique_ptr<Map<std::string, SIOClientImpl*>> _sockets;
};

class SIOClient : public Ref {
public:
    SIOClient(const std::string& path, SIOClientImpl* impl, SocketIO::SIODelegate& delegate);
    ~SIOClient() override;

    // When the endpoint is confirmed: sent; otherwise onError "Client not yet connected".
    void send(const std::string& data);
    void emit(const std::string& eventName, const std::string& args);
    // When the endpoint is confirmed: ends it (and the connection when no other endpoint is left).
    void disconnect();

    void setTag(const char* tag) { _tag = tag ? tag : ""; }
    const char* getTag() const { return _tag.c_str(); }
    const std::string& getPath() const { return _path; }
    SocketIO::SIODelegate* getDelegate() const { return _delegate; }
    bool isConnected() const { return _connected; }

    void fireEvent(const std::string& eventName, const std::string& data);

private:
    friend class SIOClientImpl;

    std::string _path;
    std::string _tag;
    bool _connected = false;
    SIOClientImpl* _socket;
    SocketIO::SIODelegate* _delegate;
};

class SIOClientImpl : public Ref, public WebSocket::Delegate {
public:
    static SIOClientImpl* create(const Uri& uri, const std::string& caFilePath);
    ~SIOClientImpl() override;

    // Sends the handshake.
    void connect();
    void handshakeResponse(HttpClient* sender, HttpResponse* response);
    void openSocket();

    void addClient(const std::string& path, SIOClient* client);
    SIOClient* getClient(const std::string& path) const;
    void connectToEndpoint(const std::string& path);
    // Ends one endpoint; the whole connection when it is the default one or the last one.
    void disconnectFromEndpoint(const std::string& path);
    void disconnect();

    void send(const std::string& path, const std::string& data);
    void emit(const std::string& path, const std::string& eventName, const std::string& args);
    void send(SocketIOPacket* packet);

    void heartbeat(float dt);

    void onOpen(WebSocket* ws) override;
    void onMessage(WebSocket* ws, const WebSocket::Data& data) override;
    void onClose(WebSocket* ws) override;
    void onError(WebSocket* ws, const WebSocket::ErrorCode& error) override;

    const Uri& getUri() const { return _uri; }
    bool isConnected() const { return _connected; }
    SocketIOPacket::Version getVersion() const { return _version; }
    // 0.9: seconds; 1.x: milliseconds. 0: no heartbeats.
    int getHeartbeat() const { return _heartbeat; }

private:
    SIOClientImpl(const Uri& uri, const std::string& caFilePath);

    // One decoded frame (also the packets that came with the handshake answer).
    void receive(const std::string& frame);
    // The endpoint's client leaves the table with its onClose.
    void endClient(const std::string& path, bool tellServer);
    // Every client gets onError with the text, then the connection ends.
    void fail(const std::string& error);

    int _heartbeat = 0;
    std::string _sid;
    Uri _uri;
    std::string _caFilePath;
    bool _connected = false;
    bool _closed = false;
    SocketIOPacket::Version _version = SocketIOPacket::Version::V09x;
    WebSocket* _ws = nullptr;
    Map<std::string, SIOClient*> _clients;
    std::vector<std::string> _pendingFrames;
    std::weak_ptr<Scheduler> _timerScheduler;
};

}  // namespace network
}  // namespace engine
