#include "engine/scripting/manual/jsb_spine_conversions.h"

#include <cstdint>
#include <set>
#include <vector>

#include "engine/scripting/manual/jsb_module_register.h"

bool seval_to_spine_String(const se::Value& v, spine::String* out) {
    std::string text;
    if (!v.convertToString(&text)) return false;
    *out = spine::String(text);
    return true;
}

bool spine_String_to_seval(const spine::String& v, se::Value* out) {
    out->setString(v.str());
    return true;
}

bool seval_to_spine_Vector_String(const se::Value& v, spine::Vector<spine::String>* out) {
    out->clear();
    // Read as any list of strings is, with its limits: the script's length is no size to reserve.
    std::vector<std::string> strings;
    if (!v.isObject() || !v.toObject()->isArray() || !seval_to_std_vector_string(v, &strings)) return false;
    out->ensureCapacity(strings.size());
    for (const std::string& s : strings) out->add(spine::String(s));
    return true;
}

bool spine_Vector_String_to_seval(const spine::Vector<spine::String>& v, se::Value* out) {
    se::RootedObject array(se::Object::createArrayObject(v.size()));
    if (!array) {
        out->setUndefined();
        return false;
    }
    se::Value element;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].isEmpty()) element.setNull();
        else element.setString(v[i].str());
        if (!array->setArrayElement(static_cast<uint32_t>(i), element)) {
            out->setUndefined();
            return false;
        }
    }
    out->setObject(array.get(), false);
    return true;
}

namespace jsb_spine {

namespace {

// Addresses handed to scripts through the converters, in address order, so that the wrappers of
// values embedded in a freed block are found by range.
std::set<uintptr_t>& wrapped() {
    static std::set<uintptr_t> addresses;
    return addresses;
}

// Drops what the wrapper held: its binding, its root and the reference the map entry had.
void releaseWrapper(se::Object* obj) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (engine->isValid() && !obj->getPersistentHandle().isEmpty()) {
        se::EngineHandleScope scope;
        obj->clearPrivateData(false);
        obj->unroot();
    }
    obj->decRef();
}

void unbind(void* address) {
    auto it = se::NativePtrToSeObjectMap::find(address);
    if (it == se::NativePtrToSeObjectMap::end()) return;
    se::Object* obj = it->second;
    se::NativePtrToSeObjectMap::erase(it);
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine->isGarbageCollecting()) {
        releaseWrapper(obj);
        return;
    }
    // Inside a finaliser: the wrapper stops reaching the freed object now; unrooting and
    // releasing it wait for the next pool drain.
    if (engine->isValid() && !obj->getPersistentHandle().isEmpty()) obj->getPersistentHandle().wrap(nullptr);
    if (!CleanupTask::createAutoreleased([obj] { releaseWrapper(obj); })) releaseWrapper(obj);
}

}  // namespace

void callListener(const se::Value& fn, const se::ValueArray& args, se::Object* self, bool deferWhileCollecting) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine->isValid() || engine->isInCleanup() || !fn.isObject()) return;
    if (engine->isGarbageCollecting()) {
        if (!deferWhileCollecting) return;
        se::Value selfValue;
        if (self) selfValue.setObject(self);
        CleanupTask::createAutoreleased([fn, args, selfValue] {
            callListener(fn, args, selfValue.isObject() ? selfValue.toObject() : nullptr);
        });
        return;
    }
    se::EngineHandleScope scope;
    se::ScriptTryCatch tryCatch(engine->getIsolate());
    if (!fn.toObject()->call(args, self)) tryCatch.reportCaught();
}

namespace {
void releaseScriptHold(void* attachment) { spine::Attachment::release(static_cast<spine::Attachment*>(attachment)); }
}  // namespace

bool scriptOwnedToSeval(spine::Attachment* attachment, se::Value* out) {
    if (!attachment) {
        out->setNull();
        return true;
    }
    // A wrapper left at this address by an object freed without the hook is not this one's.
    unbind(attachment);
    attachment->reference();
    if (!native_ptr_to_seval(attachment, out) || !out->isObject()) {
        spine::Attachment::release(attachment);
        out->setUndefined();
        return false;
    }
    out->toObject()->setFinalizeCallback(&releaseScriptHold);
    return true;
}

void rememberWrapped(const void* address) { wrapped().insert(reinterpret_cast<uintptr_t>(address)); }

void onRuntimeFree(void* address, size_t size) {
    unbind(address);
    auto& addresses = wrapped();
    if (addresses.empty()) return;
    const auto begin = reinterpret_cast<uintptr_t>(address);
    auto first = addresses.lower_bound(begin);
    auto last = addresses.lower_bound(begin + size);
    if (first == last) return;
    std::vector<uintptr_t> inside(first, last);
    addresses.erase(first, last);
    for (uintptr_t p : inside) unbind(reinterpret_cast<void*>(p));
}

void forgetWrapped() { wrapped().clear(); }

size_t wrappedCount() { return wrapped().size(); }

}  // namespace jsb_spine
