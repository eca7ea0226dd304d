/*
 * Lets scripts call a registered class method by class and method name. callStaticMethod reads the
 * two names, and CallInfo::execute finds the method through the service registry. It then converts
 * each remaining script argument by the method's type encoding into a reused Invocation, checks
 * the result type, invokes the method and converts its result back. A static cache keeps the last
 * method found for the current registry generation. A static pool of invocations, indexed by call
 * depth, lets a method call back into the bridge without overwriting the outer call's arguments.
 * Each failure stores one ResultCode, which callStaticMethod reports as a script error.
 */
#include "engine/scripting/manual/jsb_objc_bridge.h"

#include <memory>
#include <new>
#include <vector>

#include "engine/foundation/ConvertUTF.h"
#include "engine/foundation/Log.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "os/services/ServiceRegistry.h"

using engine::os::ArgumentValue;
using engine::os::ClassMethod;
using engine::os::Invocation;
using engine::os::PlatformException;
using engine::os::PlatformObject;
using engine::os::ServiceRegistry;

namespace {

// Every return path of execute sets one of these, and kOk is set only after the method has
// returned without throwing.
enum ResultCode {
    kOk = 0,
    kUnsupportedType = -1,
    kBadNameOrCount = -2,
    kNoMethod = -3,
    kException = -4,
    kNoClass = -5,
};

// Names become platform strings only when they are well-formed UTF-8 (no lone surrogates).
bool isValidUTF8(const std::string& text) {
    auto source = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = source + text.size();
    // ASCII bytes are skipped one at a time. A lead byte of a longer sequence is checked against
    // the rest of the buffer, so a sequence cut off at the end fails. The loop then jumps past the
    // whole sequence.
    while (source < end) {
        if (*source < 0x80) {
            ++source;
            continue;
        }
        if (!isLegalUTF8Sequence(source, end)) return false;
        source += getNumBytesForUTF8(*source);
    }
    return true;
}

// Matches only one-character encodings, so "" or a two-character encoding such as "^v" is rejected
// even when its first character is in the list.
bool isOneOf(const std::string& encoding, const char* characters) {
    if (encoding.size() != 1) return false;
    for (const char* c = characters; *c; ++c) {
        if (encoding[0] == *c) return true;
    }
    return false;
}

// Fills one argument slot from a script value, as the encoding says. False, with a log line, for a
// value the encoding does not take.
void setSigned(ArgumentValue* slot, int64_t v) {
    slot->kind = ArgumentValue::Kind::Signed;
    slot->signedValue = v;
}
void setUnsigned(ArgumentValue* slot, uint64_t v) {
    slot->kind = ArgumentValue::Kind::Unsigned;
    slot->unsignedValue = v;
}
void setReal(ArgumentValue* slot, double v) {
    slot->kind = ArgumentValue::Kind::Real;
    slot->realValue = v;
}

// Each integer code narrows through the matching conversion, so 'c' takes only an 8-bit value, and
// 'f' rounds to float. For '@' a Number is wrapped as a number object with encoding "d". Undefined
// and null clear the slot whatever the encoding says, and any other script type, such as an
// object, is refused.
bool convertArgument(const se::Value& value, const std::string& encoding, ArgumentValue* slot) {
    switch (value.getType()) {
        case se::Value::Type::Number:
            if (encoding.size() == 1) {
                switch (encoding[0]) {
                    case 'i': setSigned(slot, value.toInt32()); return true;
                    case 'q': setSigned(slot, value.toLong()); return true;
                    case 's': setSigned(slot, value.toInt16()); return true;
                    case 'c': setSigned(slot, value.toInt8()); return true;
                    case 'I': setUnsigned(slot, value.toUint32()); return true;
                    case 'Q': setUnsigned(slot, value.toUlong()); return true;
                    case 'S': setUnsigned(slot, value.toUint16()); return true;
                    case 'C': setUnsigned(slot, value.toUint8()); return true;
                    case 'f': setReal(slot, value.toFloat()); return true;
                    case 'd': setReal(slot, value.toNumber()); return true;
                    case '@': *slot = ArgumentValue::ofObject(PlatformObject::number(value.toNumber(), "d")); return true;
                    default: break;
                }
            }
            engine::log("Unsupported argument type: %s", encoding.c_str());
            return false;
        case se::Value::Type::Boolean:
            if (encoding == "B") {
                *slot = ArgumentValue::ofBoolean(value.toBoolean());
                return true;
            }
            engine::log("Unsupported argument type: %s", encoding.c_str());
            return false;
        case se::Value::Type::String:
            // A string goes only where the method takes an object: anywhere else the method would
            // read the object's address as a number.
            if (encoding == "@") {
                *slot = ArgumentValue::ofObject(PlatformObject::string(value.toString()));
                return true;
            }
            engine::log("Unsupported argument type: %s", encoding.c_str());
            return false;
        case se::Value::Type::Undefined:
        case se::Value::Type::Null:
            *slot = ArgumentValue();  // zero or nil
            return true;
        default:
            engine::log("Unsupported argument type, se::Value::Type: %d", static_cast<int>(value.getType()));
            return false;
    }
}

// A void method (returnLength 0) is always accepted; otherwise the return encoding must be one
// listed character, so a struct or pointer return is refused before the call.
bool isSupportedReturn(const engine::os::MethodSignature& signature) {
    return signature.returnLength == 0 || isOneOf(signature.returnType, "@BiqsIQSfdcC");
}

se::Value resultToSeval(const engine::os::MethodSignature& signature, const ArgumentValue& result) {
    const std::string& type = signature.returnType;
    if (type == "@") return JavaScriptObjCBridge::CallInfo::platformObjectToSeval(result.object);
    if (type == "B") {
        // For "B" the method may have stored either a Boolean or a signed integer; a nonzero
        // integer reads as true.
        return se::Value(result.kind == ArgumentValue::Kind::Boolean ? result.booleanValue : result.signedValue != 0);
    }
    // Any other accepted encoding becomes a script Number from whichever kind the method stored. A
    // result left cleared reads as 0.
    switch (result.kind) {
        case ArgumentValue::Kind::Signed: return se::Value(static_cast<double>(result.signedValue));
        case ArgumentValue::Kind::Unsigned: return se::Value(static_cast<double>(result.unsignedValue));
        case ArgumentValue::Kind::Real: return se::Value(result.realValue);
        case ArgumentValue::Kind::Boolean: return se::Value(result.booleanValue ? 1.0 : 0.0);
        default: return se::Value(0.0);
    }
}

}  // namespace

se::Value JavaScriptObjCBridge::CallInfo::platformObjectToSeval(const PlatformObject& object) {
    switch (object.kind()) {
        case PlatformObject::Kind::Nil: return se::Value::Undefined;
        case PlatformObject::Kind::Number:
            if (object.encoding() == "B") return se::Value(object.boolValue());
            if (isOneOf(object.encoding(), "iqsIQSfdcC")) return se::Value(object.doubleValue());
            return se::Value::Undefined;
        case PlatformObject::Kind::String:
            // An ill-formed string comes back as null, which keeps it apart from nil, which comes
            // back as undefined.
            if (!isValidUTF8(object.text())) return se::Value::Null;
            return se::Value(object.text());
        case PlatformObject::Kind::Dictionary: return se::Value::Undefined;
        default: return se::Value(object.description());
    }
}

bool JavaScriptObjCBridge::CallInfo::execute(const se::ValueArray& args, se::Value& result) {
    // Both names are checked on every call, before the cache, so a bad name never matches a cached
    // entry.
    if (!isValidUTF8(_className) || !isValidUTF8(_methodName)) {
        _resultCode = kBadNameOrCount;
        return false;
    }
    // The last class method found is remembered while the registry stays as it was: a loop calling
    // one method looks it up once.
    struct Found {
        uint64_t generation = ~0ull;
        std::string className;
        std::string methodName;
        const ClassMethod* method = nullptr;
    };
    // Shared by all calls. An empty method name never reaches it, because it is filled only after
    // the empty-name check and a successful lookup, so the hit path needs no such check.
    static Found last;
    const ServiceRegistry& registry = ServiceRegistry::shared();
    const ClassMethod* method = nullptr;
    if (last.generation == registry.generation() && last.className == _className && last.methodName == _methodName) {
        method = last.method;
    } else {
        const ServiceRegistry::ClassEntry* cls = registry.findClass(_className);
        if (!cls) {
            _resultCode = kNoClass;
            return false;
        }
        if (_methodName.empty()) {  // no selector can be made
            _resultCode = kNoMethod;
            return false;
        }
        method = ServiceRegistry::findClassMethod(*cls, _methodName);
        // A failed lookup leaves the previous entry in place.
        if (method) last = Found{registry.generation(), _className, _methodName, method};
    }
    if (!method) {
        engine::log("%s.%s method isn't found!", _className.c_str(), _methodName.c_str());
        _resultCode = kNoMethod;
        return false;
    }
    const engine::os::MethodSignature& signature = method->signature();
    try {
        // The count includes the two names. For example, "OpenUrl:" with one string gives three
        // script arguments, matched against a signature counting three. Script argument j then
        // uses argumentTypes[j] and fills invocation slot j - 2.
        if (signature.numberOfArguments() != args.size()) {
            _resultCode = kBadNameOrCount;
            return false;
        }
        // Invocations are reused (a method may call back into scripts and the bridge: one per depth).
        static std::vector<std::unique_ptr<Invocation>> pool;
        static size_t depth = 0;
        // The pool grows by one entry only when a new deepest nesting level is reached. Entries
        // are held by unique_ptr, so growing the vector does not move the Invocation referenced
        // below.
        if (pool.size() <= depth) pool.push_back(std::make_unique<Invocation>());
        Invocation& invocation = *pool[depth];
        struct DepthGuard {
            size_t& depth;
            ~DepthGuard() { --depth; }
        } guard{++depth};
        // All old slots are cleared before the resize, including those past the new size, so no
        // value from an earlier call survives. The caller guarantees at least the two names, so
        // the subtraction is at least zero.
        for (ArgumentValue& slot : invocation.arguments) slot.clear();
        invocation.arguments.resize(args.size() - 2);
        invocation.result.clear();
        for (size_t j = 2; j < args.size(); ++j) {
            if (!convertArgument(args[j], signature.argumentTypes[j], &invocation.arguments[j - 2])) {
                _resultCode = kUnsupportedType;
                return false;
            }
        }
        // The result type is checked before the method runs: a call reported failed never ran.
        if (!isSupportedReturn(signature)) {
            engine::log("not support return type = %s", signature.returnType.c_str());
            _resultCode = kUnsupportedType;
            return false;
        }
        method->invoke(invocation);
        // A void method leaves `result` as the caller passed it.
        if (signature.returnLength != 0) result = resultToSeval(signature, invocation.result);
    } catch (const PlatformException& exception) {
        engine::log("EXCEPTION THROW: %s", exception.reason().c_str());
        _resultCode = kException;
        return false;
    } catch (const std::exception& exception) {
        engine::log("EXCEPTION THROW: %s", exception.what());
        _resultCode = kException;
        return false;
    } catch (...) {
        engine::log("EXCEPTION THROW: (unknown)");
        _resultCode = kException;
        return false;
    }
    _resultCode = kOk;
    return true;
}

namespace {

// The native side of a bridge object: nothing but its identity.
struct BridgeObject {
    // Gives each script object a native pointer to free in the finalizer; the bridge itself keeps
    // no per-object state.
    char unused = 0;
};

static bool JavaScriptObjCBridge_finalize(se::State& s) {
    delete static_cast<BridgeObject*>(s.nativeThisObject());
    return true;
}
SCRIPT_FINALIZER_WRAPPER(JavaScriptObjCBridge_finalize)

static bool JavaScriptObjCBridge_constructor(se::State& s) {
    // Allocation failure is turned into a script error by SCRIPT_REQUIRE instead of throwing.
    auto* native = new (std::nothrow) BridgeObject();
    SCRIPT_REQUIRE(native, false, "Out of memory creating a JavaScriptObjCBridge");
    s.thisObject()->setPrivateData(native);  // "_ctor", when a function, runs after this body
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(JavaScriptObjCBridge_constructor, SCRIPT_WRAPPER(JavaScriptObjCBridge_finalize))

static bool JavaScriptObjCBridge_callStaticMethod(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() < 2) {
        SCRIPT_REPORT_ERROR("wrong number of arguments: %d, was expecting >=2", static_cast<int>(args.size()));
        return false;
    }
    std::string className, methodName;
    // Both names are taken from the first two arguments, and execute then receives the full list,
    // names included, because its count check counts them.
    seval_to_std_string(args[0], &className);
    seval_to_std_string(args[1], &methodName);
    JavaScriptObjCBridge::CallInfo call(className, methodName);
    if (!call.execute(args, s.rval())) {
        // Cleared so that a failed call yields undefined to the script together with the reported
        // error and code.
        s.rval().setUndefined();
        SCRIPT_REPORT_ERROR("call (%s.%s) failed, result code: %d", className.c_str(), methodName.c_str(),
                        call.getResultCode());
        return false;
    }
    return true;
}
SCRIPT_METHOD_WRAPPER(JavaScriptObjCBridge_callStaticMethod)

}  // namespace

bool register_objc_bridge_class(se::Object* global) {
    se::Class* cls = se::Class::create("JavaScriptObjCBridge", global, nullptr, SCRIPT_WRAPPER(JavaScriptObjCBridge_constructor));
    // When the class cannot be created, registration returns false, and no methods or finalizer
    // are defined.
    SCRIPT_REQUIRE(cls, false, "JavaScriptObjCBridge: the class cannot be made");
    cls->defineFinalizeFunction(SCRIPT_WRAPPER(JavaScriptObjCBridge_finalize));
    cls->defineFunction("callStaticMethod", SCRIPT_WRAPPER(JavaScriptObjCBridge_callStaticMethod));
    cls->install();
    se::ScriptEngine::getInstance()->clearException();
    return true;
}
