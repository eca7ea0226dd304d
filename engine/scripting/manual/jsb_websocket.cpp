/*
 * Exposes the engine's WebSocket to script as the WebSocket class. The constructor makes a native
 * socket and a JSB_WebSocketDelegate, ties the delegate to the script object, and stores the
 * socket as that object's private data. The delegate turns the socket's open, message, error and
 * close callbacks into event objects for onopen, onmessage, onerror and onclose, but only while
 * that script object is still the one mapped to the socket. The object is rooted from construction
 * until error or close, and close() adds a hold by the global object until onclose. The finalizer
 * closes a live connection and gives back the constructor's references.
 */
#include "engine/scripting/manual/jsb_websocket.h"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "engine/foundation/Scheduler.h"
#include "engine/scripting/manual/jsb_app_services.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_module_register.h"

using engine::network::WebSocket;

namespace {

// Filled in by install when the class is registered.
se::Class* jsb_WebSocket_class = nullptr;
se::Object* jsb_WebSocket_proto = nullptr;

// The global object's hold on a script object (native references of the adapter).
void setGlobalHold(se::Object* object, bool hold) {
    se::Object* global = se::ScriptEngine::getInstance()->getGlobalObject();
    // Without a global object or a script object there is nothing to hold or release.
    if (!global || !object) return;
    if (hold) {
        global->registerNativeRef(object);
    } else {
        global->unregisterNativeRef(object);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The delegate

JSB_WebSocketDelegate::~JSB_WebSocketDelegate() = default;

// Roots the object so the script engine keeps it while the connection may still call back. onError
// or releaseScriptHolds drops the root.
void JSB_WebSocketDelegate::setScriptObject(se::Object* object) {
    _scriptObject.setObject(object, true);
    object->root();
    _connectionRoot = true;
}

void JSB_WebSocketDelegate::forgetScriptObject() {
    // Clears both flags and the object without calling unroot or the global's unregister. A later
    // releaseScriptHolds therefore finds no object and does nothing.
    _connectionRoot = false;
    _heldByGlobal = false;
    _scriptObject.setUndefined();
}

void JSB_WebSocketDelegate::holdUntilClose() {
    // At most one global hold at a time, and only while the delegate still has its object.
    if (_heldByGlobal || !_scriptObject.isObject()) return;
    _heldByGlobal = true;
    setGlobalHold(_scriptObject.toObject(), true);
}

se::Object* JSB_WebSocketDelegate::liveObject(WebSocket* ws) const {
    // Events go out only while the application and the script engine stand and the socket still
    // maps to this delegate's object. Otherwise null is returned and the event is dropped.
    if (!engine::jsb_app_services().applicationExists()) return nullptr;
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine->isValid() || engine->isInCleanup() || !_scriptObject.isObject()) return nullptr;
    auto it = se::NativePtrToSeObjectMap::find(ws);
    if (it == se::NativePtrToSeObjectMap::end() || it->second != _scriptObject.toObject()) return nullptr;
    return it->second;
}

void JSB_WebSocketDelegate::dispatch(WebSocket* ws, const char* type, const char* handler, const se::Value* data) {
    se::Object* object = liveObject(ws);
    if (!object) return;
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    se::EngineHandleScope scope;
    // Any leftover exception is cleared before the handler runs and again after, so none carries
    // over into later script.
    engine->clearException();
    se::RootedObject event(se::Object::createPlainObject());
    if (!event) return;
    event->setProperty("type", se::Value(type));
    event->setProperty("target", se::Value(object));
    if (data) event->setProperty("data", *data);
    se::Value function;
    // A handler that is missing or is not a function is reported, not called.
    if (object->getProperty(handler, &function) && function.isObject() && function.toObject()->isFunction()) {
        se::ValueArray args;
        args.emplace_back(event.get());
        // Called with the socket's object as this and a single event holding type, target and,
        // when given, data.
        function.toObject()->call(args, object);
    } else {
        SCRIPT_REPORT_ERROR("Can't get %s function!", handler);
    }
    engine->clearException();
}

void JSB_WebSocketDelegate::onOpen(WebSocket* ws) {
    if (se::Object* object = liveObject(ws)) {
        se::EngineHandleScope scope;
        // Set before the open event, so onopen can already read the negotiated protocol.
        object->setProperty("protocol", se::Value(ws->getProtocol()));
    }
    dispatch(ws, "open", "onopen", nullptr);
}

void JSB_WebSocketDelegate::onMessage(WebSocket* ws, const WebSocket::Data& data) {
    if (!liveObject(ws)) return;
    se::EngineHandleScope scope;
    se::Value payload;
    if (data.isBinary) {
        se::Object* buffer = se::Object::createArrayBufferObject(data.bytes, static_cast<size_t>(data.len));
        if (!buffer) return;
        payload.setObject(buffer);
        buffer->decRef();
    } else {
        // The whole text: `len` counts the terminating NUL, not NUL bytes inside the text.
        payload.setString(std::string(data.bytes ? data.bytes : "", data.len > 0 ? static_cast<size_t>(data.len - 1) : 0));
    }
    dispatch(ws, "message", "onmessage", &payload);
}

void JSB_WebSocketDelegate::onError(WebSocket* ws, const WebSocket::ErrorCode&) {
    dispatch(ws, "error", "onerror", nullptr);
    // After an error the root is dropped, so the object lives on only through script references or
    // the hold taken by close().
    if (_connectionRoot && _scriptObject.isObject()) {
        _connectionRoot = false;
        _scriptObject.toObject()->unroot();
    }
}

void JSB_WebSocketDelegate::onClose(WebSocket* ws) {
    dispatch(ws, "close", "onclose", nullptr);
    // The close event is dispatched before the holds are dropped, while the object is still kept
    // alive.
    releaseScriptHolds();
    // The close event's references, dropped after this callback (at the next pool drain).
    ws->autorelease();
    autorelease();
}

void JSB_WebSocketDelegate::releaseScriptHolds() {
    if (!_scriptObject.isObject()) return;
    se::Object* object = _scriptObject.toObject();
    // Each hold is dropped at most once, guarded by its flag.
    if (_connectionRoot) {
        _connectionRoot = false;
        object->unroot();
    }
    if (_heldByGlobal) {
        _heldByGlobal = false;
        setGlobalHold(object, false);
    }
    // Nothing more will come: the object is the scripts' alone.
    _scriptObject.setUndefined();
}

// ---------------------------------------------------------------------------------------------
// The script class

namespace {

// Script sees the native state as the enum's integer value.
int32_t readyState(WebSocket* ws) { return static_cast<int32_t>(ws->getReadyState()); }
uint32_t bufferedAmount(WebSocket* ws) { return static_cast<uint32_t>(ws->getBufferedAmount()); }

}  // namespace

JSB_BIND_GETTER(WebSocket_getReadyState, &readyState)
JSB_BIND_GETTER(WebSocket_getBufferedAmount, &bufferedAmount)
JSB_BIND_GETTER(WebSocket_getExtensions, &WebSocket::getExtensions)

// The state constants, on instances and on the constructor (no native this there).
#define JSB_WEBSOCKET_CONSTANT(name, value)                  \
    static bool WebSocket_get##name(se::State& s) {          \
        SCRIPT_REQUIRE_ARG_COUNT(s, 0);                                 \
        s.rval().setInt32(value);                            \
        return true;                                         \
    }                                                        \
    SCRIPT_GETTER_WRAPPER(WebSocket_get##name)

JSB_WEBSOCKET_CONSTANT(CONNECTING, 0)
JSB_WEBSOCKET_CONSTANT(OPEN, 1)
JSB_WEBSOCKET_CONSTANT(CLOSING, 2)
JSB_WEBSOCKET_CONSTANT(CLOSED, 3)

#undef JSB_WEBSOCKET_CONSTANT

// The longest binary message the connection takes whole: the length it is handed is 32 bits.
constexpr size_t kMaxBinaryMessageBytes = UINT32_MAX;

static bool WebSocket_send(se::State& s) {
    SCRIPT_NATIVE_THIS(WebSocket, s, nativeThis);
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    const se::Value& data = s.args()[0];
    // A string goes through the string overload of send.
    if (data.isString()) {
        std::string text;
        SCRIPT_REQUIRE(seval_to_std_string(data, &text), false, "Convert string failed");
        nativeThis->send(text);
        return true;
    }
    if (!data.isObject()) return true;  // numbers, booleans, null, undefined: nothing is sent
    se::Object* object = data.toObject();
    uint8_t* bytes = nullptr;
    size_t length = 0;
    // ArrayBuffers and typed arrays yield a byte pointer and length that are checked below and
    // sent.
    if (object->isArrayBuffer()) {
        SCRIPT_REQUIRE(object->getArrayBufferData(&bytes, &length), false, "getArrayBufferData failed!");
    } else if (object->isTypedArray()) {
        SCRIPT_REQUIRE(object->getTypedArrayData(&bytes, &length), false, "getTypedArrayData failed!");
    } else if (object->getHandle()->IsDataView()) {
        // The bytes the view covers.
        v8::Local<v8::DataView> view = object->getHandle().As<v8::DataView>();
        SCRIPT_REQUIRE(view->ByteLength() <= kMaxBinaryMessageBytes, false,
                       "%s : a message of %zu bytes is refused: a binary message holds at most %zu bytes",
                       __FUNCTION__, view->ByteLength(), kMaxBinaryMessageBytes);
        // A DataView's bytes are copied out first. For example, an 8-byte view at offset 4 of a
        // 16-byte buffer sends those 8 bytes.
        std::vector<uint8_t> copy(view->ByteLength());
        if (!copy.empty()) view->CopyContents(copy.data(), copy.size());
        nativeThis->send(copy.data(), static_cast<unsigned int>(copy.size()));
        return true;
    }
    // Any other object: an empty binary frame. A longer message than the connection takes would go out
    // cut to its length's low 32 bits.
    SCRIPT_REQUIRE(length <= kMaxBinaryMessageBytes, false,
                   "%s : a message of %zu bytes is refused: a binary message holds at most %zu bytes", __FUNCTION__,
                   length, kMaxBinaryMessageBytes);
    nativeThis->send(bytes, static_cast<unsigned int>(length));
    return true;
}
SCRIPT_METHOD_WRAPPER(WebSocket_send)

static bool WebSocket_close(se::State& s) {
    SCRIPT_NATIVE_THIS(WebSocket, s, nativeThis);
    const se::ValueArray& args = s.args();
    // The state is read before closing, since closeAsync may move it on.
    const WebSocket::State before = nativeThis->getReadyState();
    if (args.empty()) {
        nativeThis->closeAsync();
    } else if (args.size() == 1 && args[0].isString()) {
        // A reason alone is sent with code 1005.
        nativeThis->closeAsync(1005, args[0].toString());
    } else if (args.size() == 1 && args[0].isNumber()) {
        // A code alone is sent with the reason text "no_reason".
        nativeThis->closeAsync(args[0].toInt32(), "no_reason");
    } else if (args.size() == 2) {
        std::string reason;
        if (!args[1].convertToString(&reason)) return false;  // its text was made by script that threw
        nativeThis->closeAsync(args[0].toInt32(), reason);
    }
    // Until onclose the global object holds the script object; only while onclose is to come.
    if (before == WebSocket::State::CONNECTING || before == WebSocket::State::OPEN) {
        // Only a delegate of this binding's type can take the hold; dynamic_cast yields null for
        // any other delegate.
        if (auto* delegate = dynamic_cast<JSB_WebSocketDelegate*>(nativeThis->getDelegate())) delegate->holdUntilClose();
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(WebSocket_close)

static bool WebSocket_finalize(se::State& s) {
    auto* nativeThis = static_cast<WebSocket*>(s.nativeThisObject());
    // Null when the constructor failed before setting private data.
    if (!nativeThis) return true;
    const WebSocket::State state = nativeThis->getReadyState();
    // A connection that could still call back is closed, since its script object is going away.
    if (state == WebSocket::State::CONNECTING || state == WebSocket::State::OPEN) nativeThis->closeAsync();
    if (auto* delegate = dynamic_cast<JSB_WebSocketDelegate*>(nativeThis->getDelegate())) {
        // The delegate forgets the object first, so later callbacks find none, then gives back the
        // constructor's retain.
        delegate->forgetScriptObject();
        delegate->release();
    }
    if (nativeThis->getReferenceCount() == 1) {
        // The last reference is dropped at the next pool drain instead of at once.
        nativeThis->autorelease();
    } else {
        // Other holders remain, so only the constructor's reference is given back.
        nativeThis->release();
    }
    return true;
}
SCRIPT_FINALIZER_WRAPPER(WebSocket_finalize)

static bool WebSocket_constructor(se::State& s) {
    const se::ValueArray& args = s.args();
    const size_t argc = args.size();
    // The arguments are the url, an optional protocol offer, and an optional third path argument.
    if (argc < 1 || argc > 3) {
        SCRIPT_REPORT_ERROR("wrong number of arguments: %d, was expecting 1<= and <=3", static_cast<int>(argc));
        return false;
    }
    std::string url;
    SCRIPT_REQUIRE(seval_to_std_string(args[0], &url), false, "Error processing url argument");

    std::vector<std::string> protocols;
    if (argc >= 2) {
        const se::Value& offer = args[1];
        // Each array element must be fetched and converted to a string. The first failure ends the
        // read, and the checks below turn that into a construction error.
        if (offer.isObject() && offer.toObject()->isArray()) {
            const SequenceRead read = readScriptSequence(
                offer.toObject(), kAnySequenceLength, [&](uint32_t, const se::Value& element, bool fetched) {
                    std::string protocol;
                    if (!fetched || !seval_to_std_string(element, &protocol)) return false;
                    protocols.push_back(protocol);
                    return true;
                });
            SCRIPT_REQUIRE(read.end != SequenceRead::End::NoLength, false, "getArrayLength failed!");
            SCRIPT_REQUIRE_USABLE_SEQUENCE(read, false, "Error processing protocol object");
            SCRIPT_REQUIRE(read.end == SequenceRead::End::Complete, false, "Error processing protocol object");
        } else if (offer.isString()) {
            std::string protocol;
            SCRIPT_REQUIRE(seval_to_std_string(offer, &protocol), false, "Error processing protocol string");
            protocols.push_back(protocol);
        }
    }
    if (argc == 3) {
        // Server certificates are always verified against the platform's trust store.
        std::string caFilePath;
        // The third argument must still convert to a string, or construction fails.
        SCRIPT_REQUIRE(seval_to_std_string(args[2], &caFilePath), false, "Error processing caFilePath");
    }

    // The socket class uses the application's scheduler whenever one is available.
    if (std::shared_ptr<engine::Scheduler> scheduler = engine::jsb_app_services().scheduler()) {
        WebSocket::setScheduler(scheduler);
    }
    auto* nativeThis = new (std::nothrow) WebSocket();
    auto* delegate = new (std::nothrow) JSB_WebSocketDelegate();
    // Protocols are passed whenever a second argument was given, even as an empty list when it was
    // neither an array nor a string.
    if (!nativeThis || !delegate || !nativeThis->init(*delegate, url, argc == 1 ? nullptr : &protocols)) {
        // On failure both objects are released and script gets an error. No private data is set,
        // so the finalizer has nothing to undo.
        if (nativeThis) nativeThis->release();
        if (delegate) delegate->release();
        SCRIPT_REPORT_ERROR("WebSocket init failed!");
        return false;
    }
    se::Object* object = s.thisObject();
    delegate->setScriptObject(object);
    // These references are the ones the finalizer gives back.
    nativeThis->retain();
    delegate->retain();
    // url and URL both hold the constructor's first argument as given.
    object->setProperty("url", args[0]);
    object->setProperty("URL", args[0]);
    // Empty until onOpen sets the negotiated protocol.
    object->setProperty("protocol", se::Value(""));
    object->setPrivateData(nativeThis);
    return true;  // the wrapper calls the object's _ctor next
}
SCRIPT_CONSTRUCTOR_WRAPPER(WebSocket_constructor, SCRIPT_WRAPPER(WebSocket_finalize))

bool register_all_websocket(se::Object* global) {
    static const se::FunctionEntry kFunctions[] = {
        {"send", SCRIPT_WRAPPER(WebSocket_send)},
        {"close", SCRIPT_WRAPPER(WebSocket_close)},
    };
    static const se::PropertyEntry kProperties[] = {
        {"readyState", SCRIPT_WRAPPER(WebSocket_getReadyState), nullptr},
        {"bufferedAmount", SCRIPT_WRAPPER(WebSocket_getBufferedAmount), nullptr},
        {"extensions", SCRIPT_WRAPPER(WebSocket_getExtensions), nullptr},
        {"CONNECTING", SCRIPT_WRAPPER(WebSocket_getCONNECTING), nullptr},
        {"CLOSING", SCRIPT_WRAPPER(WebSocket_getCLOSING), nullptr},
        {"OPEN", SCRIPT_WRAPPER(WebSocket_getOPEN), nullptr},
        {"CLOSED", SCRIPT_WRAPPER(WebSocket_getCLOSED), nullptr},
    };
    // Installs the class with its constructor, methods, properties and finalizer, and fills in the
    // class and prototype pointers.
    const bool ok = jsb_binding::ClassRegistration<WebSocket>("WebSocket", global, nullptr, SCRIPT_WRAPPER(WebSocket_constructor))
                        .functions(kFunctions)
                        .properties(kProperties)
                        .finalizer(SCRIPT_WRAPPER(WebSocket_finalize))
                        .install(&jsb_WebSocket_class, &jsb_WebSocket_proto);
    if (!ok) return false;
    se::Value ctor;
    // The state constants are also defined on the constructor, so WebSocket.OPEN reads 1 without
    // an instance.
    if (global->getProperty("WebSocket", &ctor) && ctor.isObject()) {
        se::Object* constructor = ctor.toObject();
        constructor->defineProperty("CONNECTING", SCRIPT_WRAPPER(WebSocket_getCONNECTING), nullptr);
        constructor->defineProperty("CLOSING", SCRIPT_WRAPPER(WebSocket_getCLOSING), nullptr);
        constructor->defineProperty("OPEN", SCRIPT_WRAPPER(WebSocket_getOPEN), nullptr);
        constructor->defineProperty("CLOSED", SCRIPT_WRAPPER(WebSocket_getCLOSED), nullptr);
    }
    return true;
}
