/*
 * Binds SocketIO clients to scripts. connect creates an SIOClient with a JSB_SocketIODelegate and
 * a script object, the delegate turns client events into calls of script handlers, and the
 * finalizer tears both down. A handler registered with `on` is kept twice: as an unrooted value in
 * the delegate's table, and in a private v8 Map on the script object, which is what holds it
 * alive. The delegate roots the script object from connect until the client closes. Outgoing data
 * goes through payloadOf, which sends objects as JSON text.
 */
#include "engine/scripting/manual/jsb_socketio.h"

#include <cstdio>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/network/HttpClient.h"
#include "engine/network/WebSocket.h"
#include "engine/scripting/manual/jsb_app_services.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/storage/FileSandbox.h"

using engine::network::SIOClient;
using engine::network::SocketIO;

namespace {

se::Class* jsb_SocketIO_class = nullptr;
se::Object* jsb_SocketIO_proto = nullptr;

// The messages of this class: "Wrong number of arguments: %d, expected: %d".
struct SocketIOConvention : jsb_binding::Convention {
    static void wrongArgc(const jsb_binding::Site& site, size_t given, size_t expected) {
        se::internal::reportError(site.file, site.line, site.name, "Wrong number of arguments: %d, expected: %d",
                                  static_cast<int>(given), static_cast<int>(expected));
    }
};

se::Object* scriptObjectOf(SIOClient* client) {
    // Looks the client up in the binding's native-pointer map; the result is null when the client
    // has no script object.
    auto it = se::NativePtrToSeObjectMap::find(client);
    return it == se::NativePtrToSeObjectMap::end() ? nullptr : it->second;
}

// What goes out for a script value: objects and arrays as JSON text, anything else as its string.
std::string payloadOf(const se::Value& value) {
    // No script runs once script of the bound call threw.
    if (value.isObject() && !value.toObject()->isFunction() && !se::scriptExceptionPending()) {
        // The TryCatch swallows whatever Stringify throws, such as a cyclic object or a throwing
        // toJSON. ToLocal then fails and the value falls back to its string form.
        v8::Isolate* isolate = v8::Isolate::GetCurrent();
        v8::HandleScope scope(isolate);
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        v8::TryCatch tryCatch(isolate);
        v8::Local<v8::String> json;
        if (!context.IsEmpty() && v8::JSON::Stringify(context, value.toObject()->getHandle()).ToLocal(&json)) {
            v8::String::Utf8Value utf8(isolate, json);
            // The length is passed explicitly, so a payload containing NUL characters is kept
            // whole.
            if (*utf8) return std::string(*utf8, static_cast<size_t>(utf8.length()));
        }
    }
    // Strings, numbers, booleans and functions end up here, and so do objects whose JSON
    // conversion failed.
    return value.convertToString();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The delegate

JSB_SocketIODelegate::~JSB_SocketIODelegate() = default;

void JSB_SocketIODelegate::addHandler(const std::string& eventName, const se::Value& handler, se::Object* object) {
    // operator[] creates the entry on first use; a later on() for the same event overwrites both
    // slots.
    se::ValueArray& entry = _handlers[eventName];
    entry.resize(2);
    if (handler.isObject()) {
        // The false flag stores the handler and object without rooting them. keepHandler's map and
        // the rooted script object are what keep them alive.
        entry[0].setObject(handler.toObject(), false);
    } else {
        // A non-object handler, such as null, is stored as given. dispatchEvent then finds no
        // function and calls nothing.
        entry[0] = handler;
    }
    entry[1].setObject(object, false);
}

void JSB_SocketIODelegate::setRooted(se::Object* object) {
    // root and incRef are undone together by unroot and decRef in unrootScript; a non-null
    // _rootedObject means that undo is still pending.
    object->root();
    object->incRef();
    _rootedObject = object;
}

void JSB_SocketIODelegate::unrootScript() {
    if (se::Object* object = _rootedObject) {
        // The pointer is cleared before unrooting, so a second call (onClose and later
        // forgetScript) does nothing.
        _rootedObject = nullptr;
        object->unroot();
        object->decRef();
    }
}

void JSB_SocketIODelegate::forgetScript() {
    // The handlers are cleared first, so any dispatch during the disconnect that follows finds
    // nothing to call.
    _handlers.clear();
    unrootScript();
}

void JSB_SocketIODelegate::dispatchEvent(SIOClient* client, const std::string& eventName, const std::string& data) {
    // Events can arrive after the app or the script engine is gone; both are checked before any
    // script value is touched.
    if (!engine::jsb_app_services().applicationExists()) return;
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine->isValid() || engine->isInCleanup()) return;
    se::Object* object = scriptObjectOf(client);
    // With no script object, the client has no script side to notify, and the event is dropped.
    if (!object) return;
    auto it = _handlers.find(eventName);
    if (it != _handlers.end() && it->second[0].isObject() && it->second[0].toObject()->isFunction() &&
        it->second[1].isObject()) {
        se::EngineHandleScope scope;
        engine->clearException();
        se::ValueArray args;
        if (data.empty()) {
            // Empty data reaches the handler as null, anything else as a string; a disconnect
            // therefore always passes null.
            args.emplace_back();
            args.back().setNull();
        } else {
            args.emplace_back(data);
        }
        // A copy: the handler may replace itself.
        const se::ValueArray entry = it->second;
        // The stored object is `this`. Exceptions are cleared before and after the call, so a
        // throwing handler leaves nothing pending for the next event.
        entry[0].toObject()->call(args, entry[1].toObject());
        engine->clearException();
    }
    if (eventName == "disconnect") engine::log("disconnect ... ");
}

void JSB_SocketIODelegate::onError(SIOClient* client, const std::string& data) {
    dispatchEvent(client, "error", data);
}

void JSB_SocketIODelegate::onClose(SIOClient* client) {
    dispatchEvent(client, "disconnect", std::string());
    // Unrooting happens after the disconnect handler has run; from then on, the script object can
    // be collected once scripts drop it.
    unrootScript();
    // The client's end drops the delegate's own reference, after this callback.
    autorelease();
}

// ---------------------------------------------------------------------------------------------
// The script class

namespace {

void sendData(SIOClient* client, const se::Value& data) { client->send(payloadOf(data)); }

// The script object keeps its handlers alive itself, one per event name, in a table of its own
// that scripts cannot reach: a collection takes them only with the object, whatever the bundle's
// adapter does about native references, and a replaced handler is let go.
void keepHandler(se::Object* object, const std::string& eventName, const se::Value& handler) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Object> self = object->getHandle();
    if (context.IsEmpty() || self.IsEmpty()) return;
    // The private key keeps the table off the object's visible properties. ForApi gives the same
    // key for the same name on each call, so every call finds the same table.
    v8::Local<v8::Private> key = v8::Private::ForApi(isolate, v8::String::NewFromUtf8Literal(isolate, "SocketIO.handlers"));
    v8::Local<v8::Value> held;
    v8::Local<v8::Map> table;
    if (self->GetPrivate(context, key).ToLocal(&held) && held->IsMap()) {
        table = held.As<v8::Map>();
    } else {
        table = v8::Map::New(isolate);
        // If the table cannot be attached, nothing is kept here, though on() still adds the
        // handler to the delegate.
        if (!self->SetPrivate(context, key, table).FromMaybe(false)) return;
    }
    v8::Local<v8::String> name;
    if (!v8::String::NewFromUtf8(isolate, eventName.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(eventName.size()))
             .ToLocal(&name)) {
        return;
    }
    if (handler.isObject()) {
        if (table->Set(context, name, handler.toObject()->getHandle()).IsEmpty()) return;
    } else {
        // A non-object handler removes the event's entry, which lets the replaced handler be
        // collected.
        if (table->Delete(context, name).IsNothing()) return;
    }
}

void on(SIOClient* client, const std::string& eventName, const se::Value& handler) {
    auto* delegate = dynamic_cast<JSB_SocketIODelegate*>(client->getDelegate());
    se::Object* object = scriptObjectOf(client);
    // A client with a different delegate, or with no script object, ignores on().
    if (!delegate || !object) return;
    // keepHandler runs first, so the handler is already held before the delegate stores its
    // unrooted copy.
    keepHandler(object, eventName, handler);
    delegate->addHandler(eventName, handler, object);
}

void setTag(SIOClient* client, const std::string& tag) { client->setTag(tag.c_str()); }

// Takes no argument and does nothing.
void close() {}

}  // namespace

JSB_BIND_METHOD_WITH(SocketIO_send, &sendData, SocketIOConvention)
JSB_BIND_METHOD_WITH(SocketIO_disconnect, &SIOClient::disconnect, SocketIOConvention)
JSB_BIND_METHOD_WITH(SocketIO_on, &on, SocketIOConvention)
JSB_BIND_GETTER(SocketIO_getTag, &SIOClient::getTag)
JSB_BIND_SETTER(SocketIO_setTag, &setTag)
JSB_BIND_STATIC_WITH(SocketIO_close, &close, SocketIOConvention)

static bool SocketIO_emit(se::State& s) {
    SCRIPT_NATIVE_THIS(SIOClient, s, nativeThis);
    const se::ValueArray& args = s.args();
    if (args.empty()) {
        SCRIPT_REPORT_ERROR("Wrong number of arguments: %d, expected: %d", 0, 2);
        return false;
    }
    std::string eventName;
    SCRIPT_REQUIRE(seval_to_std_string(args[0], &eventName), false, "Converting eventName failed!");
    std::string payload;
    // Only the event name is required. A missing, null or undefined second argument sends an empty
    // payload.
    if (args.size() >= 2 && !args[1].isNullOrUndefined()) payload = payloadOf(args[1]);
    nativeThis->emit(eventName, payload);
    return true;
}
SCRIPT_METHOD_WRAPPER(SocketIO_emit)

static bool SocketIO_finalize(se::State& s) {
    // Without a native client there is nothing to tear down.
    auto* nativeThis = static_cast<SIOClient*>(s.nativeThisObject());
    if (!nativeThis) return true;
    auto* delegate = dynamic_cast<JSB_SocketIODelegate*>(nativeThis->getDelegate());
    // No handler runs inside the collector: the script side is forgotten before the disconnect.
    if (delegate) delegate->forgetScript();
    nativeThis->disconnect();
    if (delegate) {
        // With one reference left, the delegate's release is deferred through autorelease; with
        // more, one reference is dropped right away.
        if (delegate->getReferenceCount() == 1) {
            delegate->autorelease();
        } else {
            delegate->release();
        }
    }
    nativeThis->release();
    return true;
}
SCRIPT_FINALIZER_WRAPPER(SocketIO_finalize)

static bool SocketIO_connect(se::State& s) {
    const se::ValueArray& args = s.args();
    // connect takes the URL and at most two more arguments. The CA file comes from the second
    // argument when there are two and from the third when there are three, so a string second
    // argument among three is ignored.
    if (args.empty() || args.size() > 3) {
        SCRIPT_REPORT_ERROR("JSB SocketIO.connect: Wrong number of arguments");
        return false;
    }
    std::string url;
    SCRIPT_REQUIRE(seval_to_std_string(args[0], &url), false, "Error processing arguments");
    std::string caFilePath;
    if (args.size() == 2 && args[1].isString()) caFilePath = args[1].toString();
    if (args.size() == 3 && args[2].isString()) caFilePath = args[2].toString();
    if (!caFilePath.empty()) {
        // The pinned certificate is read from the file of that name with the extension ".der"
        // (a name without an extension whole), inside the app's folders only.
        const size_t slash = caFilePath.find_last_of('/');
        // Examples: "certs/server.pem" gives "certs/server.der", and "certs/server" gives
        // "certs/server.der". In "my.dir/ca" the last dot comes before the last slash, so it gives
        // "my.dir/ca.der".
        const size_t dot = caFilePath.find_last_of('.');
        const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        const std::string certificate = (hasExtension ? caFilePath.substr(0, dot) : caFilePath) + ".der";
        // If the sandbox refuses read access to the certificate, the call fails before any
        // connection is made.
        if (!engine::FileSandbox::permits(engine::FileSandbox::Access::READ, certificate, "SocketIO.connect"))
            return false;
    }

    // The network classes get the app's scheduler before connecting; without one, they keep
    // whatever scheduler they had.
    if (std::shared_ptr<engine::Scheduler> scheduler = engine::jsb_app_services().scheduler()) {
        engine::network::WebSocket::setScheduler(scheduler);
        if (engine::network::HttpClient* http = engine::network::HttpClient::getInstance()) {
            http->setScheduler(scheduler);
        }
    }
    auto* delegate = new (std::nothrow) JSB_SocketIODelegate();
    SCRIPT_REQUIRE(delegate, false, "Out of memory");
    SIOClient* client = SocketIO::connect(url, *delegate, caFilePath);
    if (!client) {
        // A failed connect drops the delegate's creation reference, so nothing is left holding it.
        delegate->release();
        SCRIPT_REPORT_ERROR("SocketIO.connect return nullptr!");
        return false;
    }
    // Each retain is undone either in the failure path just below or in the finalizer.
    client->retain();
    delegate->retain();
    se::Object* object = se::Object::createObjectWithClass(jsb_SocketIO_class);
    if (!object) {
        delegate->release();
        client->release();
        return false;
    }
    object->setPrivateData(client);  // the native-pointer map owns the creation reference now
    s.rval().setObject(object);
    // Rooting happens only after everything succeeded: the object stays alive from here until
    // onClose unroots it, even if scripts drop it.
    delegate->setRooted(object);
    return true;
}
SCRIPT_METHOD_WRAPPER(SocketIO_connect)

bool register_all_socketio(se::Object* global) {
    static const se::FunctionEntry kFunctions[] = {
        {"send", SCRIPT_WRAPPER(SocketIO_send)},
        {"emit", SCRIPT_WRAPPER(SocketIO_emit)},
        {"disconnect", SCRIPT_WRAPPER(SocketIO_disconnect)},
        {"on", SCRIPT_WRAPPER(SocketIO_on)},
    };
    static const se::PropertyEntry kProperties[] = {
        {"tag", SCRIPT_WRAPPER(SocketIO_getTag), SCRIPT_WRAPPER(SocketIO_setTag)},
    };
    static const se::FunctionEntry kStatics[] = {
        {"connect", SCRIPT_WRAPPER(SocketIO_connect)},
        {"close", SCRIPT_WRAPPER(SocketIO_close)},
    };
    // Installs the class on the global object with its instance methods, the tag property, the
    // statics connect and close, and the finalizer, and stores its class and prototype in the
    // file's two pointers.
    return jsb_binding::ClassRegistration<SocketIO>("SocketIO", global, nullptr, nullptr)
        .functions(kFunctions)
        .properties(kProperties)
        .statics(kStatics)
        .finalizer(SCRIPT_WRAPPER(SocketIO_finalize))
        .install(&jsb_SocketIO_class, &jsb_SocketIO_proto);
}
