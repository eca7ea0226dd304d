/*
 * Runs Socket.IO clients over one connection per host authority: an HTTP handshake sent through
 * the HTTP client's queue, then a WebSocket transport. SocketIO is the process-wide registry of
 * connections by authority. It is filled when a transport opens and emptied by disconnect or
 * close. SIOClient is one endpoint path on a connection and forwards its sends to it. A connection
 * runs connect, handshakeResponse, openSocket, onOpen, then receive for each frame. It ends
 * through disconnect, fail or onClose, which end its clients and release the reference the
 * connection holds on each.
 */
#include "engine/network/SocketIO.h"

#include <cctype>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/network/HttpClient.h"
#include "engine/network/HttpRequest.h"
#include "engine/network/HttpResponse.h"
#include "engine/network/HttpStatusText.h"
#include "engine/network/HttpUtils.h"
#include "engine/network/SocketIOFrames.h"

namespace engine {
namespace network {

namespace {

// Null before the first getInstance, after destroyInstance, and after a failed allocation; in each
// case the next call tries again.
SocketIO* gSocketIO = nullptr;

constexpr const char* kHeartbeatKey = "heartbeat";

// The session id as a URL part: every byte outside the unreserved set percent-encoded.
std::string urlPart(const std::string& text) {
    // Example: "a b/c" becomes "a%20b%2Fc".
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A short, printable excerpt of a response body for an error text.
std::string excerpt(const BodyBytes& body) {
    std::string text;
    for (char c : body) {
        // At most 120 characters are kept, with "..." added only when a byte remains, so a body of
        // exactly 120 bytes gets none. Control bytes and DEL become blanks; bytes above 0x7f pass
        // through as they are.
        if (text.size() >= 120) {
            text += "...";
            break;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        text += u < 0x20 || u == 0x7f ? ' ' : c;
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SocketIO

SocketIO::SocketIO() : _sockets(new Map<std::string, SIOClientImpl*>()) {}

SocketIO::~SocketIO() = default;

SocketIO* SocketIO::getInstance() {
    if (!gSocketIO) gSocketIO = new (std::nothrow) SocketIO();
    return gSocketIO;
}

void SocketIO::destroyInstance() {
    SocketIO* instance = gSocketIO;
    // The global is cleared before the delete, so a getInstance made during the deletion creates a
    // new instance rather than returning this one.
    gSocketIO = nullptr;
    delete instance;
}

// A registered connection with no client on the path gets a new client and a connect packet for
// it. If the path is taken, that client is disconnected and the new client gets a fresh
// connection, as it does when no connection is registered. Connections still in their handshake
// are not registered, so a second connect to the same authority in the meantime makes another
// connection. An empty path counts as "/".
SIOClient* SocketIO::connect(const std::string& uriText, SIODelegate& delegate, const std::string& caFilePath) {
    const Uri uri = Uri::parse(uriText);
    const std::string path = uri.getPath().empty() ? "/" : uri.getPath();
    SocketIO* io = getInstance();
    if (!io) return nullptr;
    SIOClientImpl* socket = io->getSocket(uri.getAuthority());
    if (socket && !socket->getClient(path)) {
        auto* client = new (std::nothrow) SIOClient(path, socket, delegate);
        if (!client) return nullptr;
        socket->addClient(path, client);
        socket->connectToEndpoint(path);
        return client;
    }
    if (socket) {
        // The endpoint has a client already: it is disconnected, and the new one gets a connection
        // of its own.
        if (SIOClient* old = socket->getClient(path)) old->disconnect();
    }
    SIOClientImpl* fresh = SIOClientImpl::create(uri, caFilePath);
    if (!fresh) return nullptr;
    auto* client = new (std::nothrow) SIOClient(path, fresh, delegate);
    if (!client) {
        // Nothing else holds the fresh connection yet.
        fresh->release();
        return nullptr;
    }
    fresh->addClient(path, client);
    fresh->connect();
    return client;
}

SIOClientImpl* SocketIO::getSocket(const std::string& authority) const { return _sockets->find(authority); }

void SocketIO::addSocket(const std::string& authority, SIOClientImpl* socket) { _sockets->insert(authority, socket); }

// Erases only while the registry still names this connection, so an old connection that ends late
// leaves a newer one under the same authority in place.
void SocketIO::removeSocket(const std::string& authority, SIOClientImpl* socket) {
    if (_sockets->find(authority) == socket) _sockets->erase(authority);
}

// ---------------------------------------------------------------------------------------------
// SIOClient

SIOClient::SIOClient(const std::string& path, SIOClientImpl* impl, SocketIO::SIODelegate& delegate)
    : _path(path), _socket(impl), _delegate(&delegate) {}

SIOClient::~SIOClient() = default;

// _connected is set by the endpoint's connect frame in receive and cleared when the client or its
// connection ends. Until then the delegate gets an error and nothing is sent.
void SIOClient::send(const std::string& data) {
    if (_connected) {
        _socket->send(_path, data);
    } else {
        _delegate->onError(this, "Client not yet connected");
    }
}

void SIOClient::emit(const std::string& eventName, const std::string& args) {
    if (_connected) {
        _socket->emit(_path, eventName, args);
    } else {
        _delegate->onError(this, "Client not yet connected");
    }
}

void SIOClient::disconnect() {
    // Cleared first, so a second call, or one made from within the ending, returns at once; a
    // client that never connected is left alone.
    if (!_connected) return;
    _connected = false;
    _socket->disconnectFromEndpoint(_path);
}

void SIOClient::fireEvent(const std::string& eventName, const std::string& data) {
    _delegate->dispatchEvent(this, eventName, data);
}

// ---------------------------------------------------------------------------------------------
// SIOClientImpl

SIOClientImpl* SIOClientImpl::create(const Uri& uri, const std::string& caFilePath) {
    return new (std::nothrow) SIOClientImpl(uri, caFilePath);
}

SIOClientImpl::SIOClientImpl(const Uri& uri, const std::string& caFilePath) : _uri(uri), _caFilePath(caFilePath) {}

SIOClientImpl::~SIOClientImpl() {
    // The heartbeat timer is reached through the weak scheduler pointer, and only while that
    // scheduler still exists.
    if (std::shared_ptr<Scheduler> scheduler = _timerScheduler.lock()) scheduler->unscheduleAllForTarget(this);
    if (_ws) _ws->release();
}

void SIOClientImpl::connect() {
    const std::string url = std::string(_uri.isSecure() ? "https://" : "http://") + _uri.getAuthority() +
                            "/socket.io/1/?EIO=2&transport=polling&b64=true";
    HttpClient* http = HttpClient::getInstance();
    auto* request = new (std::nothrow) HttpRequest();
    if (!http || !request) {
        if (request) request->release();
        fail("the handshake cannot be sent");
        return;
    }
    request->setUrl(url);
    request->setType(HttpRequest::Type::GET);
    request->setTag("handshake");
    // Keeps this connection alive until the answer arrives; the callback releases it after
    // handshakeResponse.
    retain();  // for the answer
    request->setResponseCallback([this](HttpClient* sender, HttpResponse* response) {
        handshakeResponse(sender, response);
        release();
    });
    if (_uri.isSecure() && !_caFilePath.empty()) {
        // Pins the host on the CA file in the HTTP client from now on, using port 443 when the URI
        // names none.
        http->setSslCaFile(_caFilePath, _uri.getBareHost(), _uri.getPort() ? _uri.getPort() : 443);
    }
    http->send(request);
    request->release();
}

void SIOClientImpl::handshakeResponse(HttpClient*, HttpResponse* response) {
    // A connection that is already closed, for instance by fail, ignores a late answer.
    if (_closed) return;
    const int64_t code = response->getResponseCode();
    // Any status from 200 to 399 counts as an answer. For a 503 with the body "busy" the error
    // reads "the handshake was answered with HTTP status 503 Service Unavailable: busy".
    if (!response->isSucceed() || code < 200 || code >= 400) {
        std::string error;
        if (!response->isSucceed()) {
            error = response->getErrorBuffer().empty() ? std::string("the handshake failed") : response->getErrorBuffer();
        } else {
            const char* phrase = httpStatusText(code);
            error = "the handshake was answered with HTTP status " + std::to_string(code);
            if (phrase && *phrase) error += std::string(" ") + phrase;
            const std::string body = excerpt(*response->getResponseData());
            if (!body.empty()) error += ": " + body;
        }
        engine::log("SIOClientImpl::handshake() failed with %s, host %s", error.c_str(),
                    printable(_uri.getBareHost()).c_str());
        fail(error);
        return;
    }
    const BodyBytes& bytes = *response->getResponseData();
    const sio::Handshake handshake = sio::readHandshake(std::string(bytes.begin(), bytes.end()));
    if (!handshake.ok) {
        engine::log("SIOClientImpl::handshake() %s (host %s)", handshake.error.c_str(),
                    printable(_uri.getBareHost()).c_str());
        fail(handshake.error);
        return;
    }
    _version = handshake.version;
    _sid = handshake.sid;
    _heartbeat = handshake.heartbeat;
    // Frames that came in the handshake body wait for onOpen, which replays them after the
    // endpoints are connected.
    _pendingFrames = handshake.frames;
    openSocket();
}

void SIOClientImpl::openSocket() {
    std::string url = std::string(_uri.isSecure() ? "wss://" : "ws://") + _uri.getAuthority();
    // The sid is percent-encoded into the path or the query, whose shape depends on the
    // handshake's version.
    if (_version == SocketIOPacket::Version::V10x) {
        url += "/socket.io/1/websocket/?EIO=2&transport=websocket&sid=" + urlPart(_sid);
    } else {
        url += "/socket.io/1/websocket/" + urlPart(_sid);
    }
    _ws = new (std::nothrow) WebSocket();
    // A transport that cannot be made or started fails every client and closes the connection.
    if (!_ws || !_ws->init(*this, url)) {
        if (_ws) _ws->release();
        _ws = nullptr;
        fail("the transport cannot be created");
    }
}

void SIOClientImpl::addClient(const std::string& path, SIOClient* client) { _clients.insert(path, client); }

SIOClient* SIOClientImpl::getClient(const std::string& path) const { return _clients.find(path); }

void SIOClientImpl::connectToEndpoint(const std::string& path) {
    // send drops the packet unless the connection is marked connected, so before onOpen this sends
    // nothing; onOpen then connects each endpoint except the root.
    SocketIOPacket* packet = SocketIOPacket::create("connect", _version);
    if (!packet) return;
    packet->setEndpoint(path);
    send(packet);
}

void SIOClientImpl::disconnectFromEndpoint(const std::string& path) {
    // The root path or the last client ends the whole connection; any other path ends only its own
    // client.
    if (_clients.size() <= 1 || path == "/") {
        if (_connected) disconnect();
        return;
    }
    endClient(path, true);
}

void SIOClientImpl::endClient(const std::string& path, bool tellServer) {
    if (tellServer && _connected && _ws && _ws->getReadyState() == WebSocket::State::OPEN) {
        _ws->send(_version == SocketIOPacket::Version::V10x ? "41" + path : "0::" + path);
    }
    SIOClient* client = _clients.find(path);
    if (!client) return;
    // Retained so the client outlives its erasure and the delegate's onClose; the last release
    // matches this retain.
    client->retain();
    _clients.erase(path);
    client->_connected = false;
    client->_delegate->onClose(client);
    client->release();  // the creator's reference, as when the connection ends
    client->release();
}

// The disconnect packet goes out only over an open transport. Then the heartbeat stops, the
// connection leaves the registry, and the transport is asked to close. onClose is called here
// directly only when there is no transport or it is already closed.
void SIOClientImpl::disconnect() {
    if (_ws && _ws->getReadyState() == WebSocket::State::OPEN) {
        _ws->send(_version == SocketIOPacket::Version::V10x ? "41" : "0::");
    }
    if (std::shared_ptr<Scheduler> scheduler = _timerScheduler.lock()) scheduler->unscheduleAllForTarget(this);
    _connected = false;
    if (SocketIO* io = SocketIO::getInstance()) io->removeSocket(_uri.getAuthority(), this);
    if (_ws && _ws->getReadyState() != WebSocket::State::CLOSED) {
        _ws->closeAsync();
    } else {
        onClose(_ws);
    }
}

void SIOClientImpl::send(const std::string& path, const std::string& data) {
    // On version 1.x, plain data is sent as an event named "message".
    if (_version == SocketIOPacket::Version::V10x) {
        emit(path, "message", data);
        return;
    }
    SocketIOPacket* packet = SocketIOPacket::create("message", _version);
    if (!packet) return;
    packet->setEndpoint(path);
    packet->addArg(data);
    send(packet);
}

void SIOClientImpl::emit(const std::string& path, const std::string& eventName, const std::string& args) {
    SocketIOPacket* packet = SocketIOPacket::create("event", _version);
    if (!packet) return;
    packet->setEndpoint(path == "/" ? "" : path);
    packet->setEventName(eventName);
    packet->addArg(args);
    send(packet);
}

// Takes the packet over: it is always deleted, and dropped unsent while not connected.
void SIOClientImpl::send(SocketIOPacket* packet) {
    if (_connected && _ws) _ws->send(packet->toString());
    delete packet;
}

void SIOClientImpl::heartbeat(float) {
    SocketIOPacket* packet = SocketIOPacket::create("heartbeat", _version);
    if (packet) send(packet);
}

void SIOClientImpl::fail(const std::string& error) {
    // Clients are retained for this loop because a delegate's onError may end them. onClose then
    // ends the connection and its clients, so each client hears onError before onClose.
    std::vector<SIOClient*> clients;
    for (const auto& entry : _clients) {
        entry.second->retain();
        clients.push_back(entry.second);
    }
    for (SIOClient* client : clients) client->_delegate->onError(client, error);
    for (SIOClient* client : clients) client->release();
    onClose(nullptr);
}

void SIOClientImpl::onOpen(WebSocket*) {
    _connected = true;
    // Registration happens only here, so SocketIO::connect finds a connection only after its
    // transport has opened.
    if (SocketIO* io = SocketIO::getInstance()) io->addSocket(_uri.getAuthority(), this);
    if (_version == SocketIOPacket::Version::V10x) _ws->send("5");
    if (_heartbeat > 0) {
        // 0.9: 0.9 x the handshake's seconds; 1.x: 0.9 x pingInterval milliseconds.
        const float interval = _version == SocketIOPacket::Version::V10x ? _heartbeat * 0.9f / 1000.0f : _heartbeat * 0.9f;
        if (std::shared_ptr<Scheduler> scheduler = WebSocket::getScheduler()) {
            // Kept weakly so that the destructor, disconnect and onClose can unschedule every
            // timer of this object.
            _timerScheduler = scheduler;
            scheduler->schedule([this](float dt) { heartbeat(dt); }, this, interval, false, kHeartbeatKey);
        }
    }
    std::vector<std::string> endpoints;
    for (const auto& entry : _clients) {
        // Endpoints added before the transport opened got no connect packet, since send dropped
        // packets until now; the root gets none here.
        if (entry.first != "/") endpoints.push_back(entry.first);
    }
    for (const std::string& path : endpoints) connectToEndpoint(path);
    // Packets that came with the handshake answer.
    std::vector<std::string> frames;
    // Emptied before the replay, which stops as soon as a frame closes the connection.
    frames.swap(_pendingFrames);
    for (const std::string& frame : frames) {
        if (_closed) break;
        receive(frame);
    }
}

void SIOClientImpl::onMessage(WebSocket*, const WebSocket::Data& data) {
    if (!data.bytes || data.len <= 0) return;
    // Binary frames keep their whole length; a text frame's length is taken one byte short.
    const size_t length = static_cast<size_t>(data.isBinary ? data.len : data.len - 1);
    receive(std::string(data.bytes, length));
}

void SIOClientImpl::receive(const std::string& text) {
    const sio::Frame frame = sio::decodeFrame(text, _version);
    // None is ignored, Drop is only logged, and Reply is answered on the transport without
    // reaching a client.
    if (frame.action == sio::Frame::Action::None) return;
    if (frame.action == sio::Frame::Action::Drop) {
        engine::log("SocketIO: a frame of %zu bytes was dropped: %s", text.size(), frame.problem.c_str());
        return;
    }
    if (frame.action == sio::Frame::Action::Reply) {
        if (_ws) _ws->send(frame.reply);
        return;
    }
    // Handlers may end clients or the connection: both stay alive until the frame is done.
    retain();
    autorelease();
    SIOClient* client = _clients.find(frame.endpoint);
    if (client) {
        client->retain();
        client->autorelease();
    }
    switch (frame.action) {
        case sio::Frame::Action::Connect:
            if (client) {
                client->_connected = true;
                client->fireEvent("connect", frame.data);
            }
            break;
        case sio::Frame::Action::Disconnect:
            // The same rule as in disconnectFromEndpoint, except that the server is not told when
            // a single endpoint ends.
            if (frame.endpoint == "/" || _clients.size() <= 1) {
                if (_connected) disconnect();
            } else {
                endClient(frame.endpoint, false);
            }
            break;
        case sio::Frame::Action::Message:
        case sio::Frame::Action::Json:
            if (client) {
                client->_delegate->onMessage(client, frame.data);
                client->fireEvent(frame.action == sio::Frame::Action::Message ? "message" : "json", frame.data);
            }
            break;
        case sio::Frame::Action::Event:
            if (client) {
                client->fireEvent(frame.name, frame.data);
                if (_version == SocketIOPacket::Version::V10x) client->_delegate->onMessage(client, frame.data);
            }
            break;
        case sio::Frame::Action::Error:
            if (client) client->fireEvent("error", frame.data);
            break;
        default:
            break;
    }
}

// Transport errors are not passed on to the clients.
void SIOClientImpl::onError(WebSocket*, const WebSocket::ErrorCode&) {}

void SIOClientImpl::onClose(WebSocket*) {
    // _closed makes this run only once, whichever path leads here.
    if (_closed) return;
    _closed = true;
    std::vector<SIOClient*> clients;
    for (const auto& entry : _clients) {
        entry.second->retain();
        clients.push_back(entry.second);
    }
    for (SIOClient* client : clients) {
        client->_connected = false;
        client->_delegate->onClose(client);
        client->release();  // the creator's reference
    }
    _connected = false;
    if (std::shared_ptr<Scheduler> scheduler = _timerScheduler.lock()) scheduler->unscheduleAllForTarget(this);
    if (SocketIO* io = SocketIO::getInstance()) io->removeSocket(_uri.getAuthority(), this);
    // Cleared only after every delegate has been told; the retains held through it are dropped
    // last.
    _clients.clear();
    for (SIOClient* client : clients) client->release();
    // The connection's own reference, dropped at the next pool drain: this may run inside the
    // transport's own callback.
    autorelease();
}

}  // namespace network
}  // namespace engine
