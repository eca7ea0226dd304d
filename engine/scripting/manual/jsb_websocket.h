#pragma once

// WebSocket for scripts: the global class "WebSocket" with the browser's shape (constructor that
// connects, send, close, readyState, the state constants, onopen/onmessage/onclose/onerror
// receiving event objects) over engine::network::WebSocket.
//
// Lifetimes: a connection keeps its script object alive (rooted) until its close event; after
// onclose the object lives only as long as scripts refer to it. Each native keeps one reference
// for the script object (dropped by the finaliser) and one for the close event (dropped at the
// autorelease-pool drain after onclose, never inside the connection's own callback). `close`
// makes the global object hold the script object until onclose, only while onclose is to come.

#include "engine/foundation/Ref.h"
#include "engine/network/WebSocket.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"

class JSB_WebSocketDelegate : public engine::Ref, public engine::network::WebSocket::Delegate {
public:
    JSB_WebSocketDelegate() = default;
    ~JSB_WebSocketDelegate() override;

    void onOpen(engine::network::WebSocket* ws) override;
    void onMessage(engine::network::WebSocket* ws, const engine::network::WebSocket::Data& data) override;
    void onClose(engine::network::WebSocket* ws) override;
    void onError(engine::network::WebSocket* ws, const engine::network::WebSocket::ErrorCode& error) override;

    // The script object the events are for; rooted here and by the connection until its close.
    void setScriptObject(se::Object* object);
    // The finaliser: the object is going; no event reaches it any more.
    void forgetScriptObject();
    // `close` was asked: the global object holds the script object until onclose (once).
    void holdUntilClose();

private:
    // The script object when events may reach it: the application exists and the connection is
    // still bound to it.
    se::Object* liveObject(engine::network::WebSocket* ws) const;
    void dispatch(engine::network::WebSocket* ws, const char* type, const char* handler, const se::Value* data);
    void releaseScriptHolds();

    se::Value _scriptObject;
    bool _connectionRoot = false;
    bool _heldByGlobal = false;
};

// Registration callback: the global class "WebSocket".
bool register_all_websocket(se::Object* global);
