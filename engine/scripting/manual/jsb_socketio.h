#pragma once

// socket.io for scripts: the global class "SocketIO", whose static `connect` returns an object
// bound to one engine::network::SIOClient, with send, emit, disconnect, on and the property tag.
//
// Events reach the handlers registered with `on`, one per event name (the last one wins). The
// script object stays alive (rooted) from connect until the client's end ("disconnect"): errors,
// "Client not yet connected" included, leave it alive. The handlers stay until the script object
// goes, so a client that has ended still reports its errors (an emit after the server
// disconnected); the script object holds them itself (never rooted, and not through the adapter's
// native references), so collections take them only with it. Data that scripts send is its string
// form, except objects and arrays, which go out as JSON text.

#include <string>
#include <unordered_map>

#include "engine/foundation/Ref.h"
#include "engine/network/SocketIO.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"

class JSB_SocketIODelegate : public engine::Ref, public engine::network::SocketIO::SIODelegate {
public:
    JSB_SocketIODelegate() = default;
    ~JSB_SocketIODelegate() override;

    void onConnect(engine::network::SIOClient* client) override {}
    void onMessage(engine::network::SIOClient* client, const std::string& data) override {}
    void onClose(engine::network::SIOClient* client) override;
    void onError(engine::network::SIOClient* client, const std::string& data) override;
    void dispatchEvent(engine::network::SIOClient* client, const std::string& eventName,
                       const std::string& data) override;

    // The handler for the event name, called with `object` as this; replaces an earlier one.
    void addHandler(const std::string& eventName, const se::Value& handler, se::Object* object);
    // connect rooted the script object: the client's end unroots it.
    void setRooted(se::Object* object);
    // The finaliser: nothing more reaches scripts.
    void forgetScript();

private:
    // The root taken by connect goes.
    void unrootScript();

    // By event name: the handler and the object it was registered on, neither rooted here.
    std::unordered_map<std::string, se::ValueArray> _handlers;
    se::Object* _rootedObject = nullptr;
};

// Registration callback: the global class "SocketIO".
bool register_all_socketio(se::Object* global);
