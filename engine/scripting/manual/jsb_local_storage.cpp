/*
 * Binds the key/value store to scripts as `sys.localStorage`. getItem, removeItem, setItem, clear
 * and key go through the binding macros with StorageConvention, so a wrong argument count reports
 * "Invalid number of arguments" rather than the default message. The `length` getter is written
 * out by hand. Registration builds the plain object, defines the functions and the getter, then
 * opens the store and hooks its release to engine cleanup.
 */
#include "engine/scripting/manual/jsb_local_storage.h"

#include <string>

#include "engine/scripting/manual/jsb_binding.h"
#include "engine/storage/FileUtils.h"
#include "engine/storage/LocalStorage.h"

namespace {

// The store's own messages for a wrong argument count.
struct StorageConvention : jsb_binding::Convention {
    static void wrongArgc(const jsb_binding::Site& site, size_t, size_t) {
        se::internal::reportError(site.file, site.line, site.name, "Invalid number of arguments");
    }
};

se::Value getItem(const std::string& key) {
    std::string value;
    // A missing key gives the script null rather than an empty string, so a stored empty string
    // and an absent key stay distinct.
    if (localStorageGetItem(key, &value)) return se::Value(value);
    return se::Value::Null;
}

jsb_binding::Done removeItem(const std::string& key) { return {localStorageRemoveItem(key)}; }
jsb_binding::Done setItem(const std::string& key, const std::string& value) { return {localStorageSetItem(key, value)}; }
jsb_binding::Done clear() { return {localStorageClear()}; }

std::string key(int32_t index) {
    std::string name;
    // The result of localStorageGetKey is not checked; the name starts empty, so a lookup that
    // leaves it untouched returns "".
    localStorageGetKey(index, &name);
    return name;
}

JSB_BIND_STATIC_WITH(JSB_localStorageGetItem, &getItem, StorageConvention)
JSB_BIND_STATIC_WITH(JSB_localStorageRemoveItem, &removeItem, StorageConvention)
JSB_BIND_STATIC_WITH(JSB_localStorageSetItem, &setItem, StorageConvention)
JSB_BIND_STATIC_WITH(JSB_localStorageClear, &clear, StorageConvention)
JSB_BIND_STATIC_WITH(JSB_localStorageKey, &key, StorageConvention)

// A getter on a plain object: no native this to find, so written out.
static bool JSB_localStorage_getLength(se::State& s) {
    int length = 0;
    localStorageGetLength(length);
    s.rval().setInt32(length);
    return true;
}
SCRIPT_GETTER_WRAPPER(JSB_localStorage_getLength)

const se::FunctionEntry kLocalStorageFunctions[] = {
    {"getItem", SCRIPT_WRAPPER(JSB_localStorageGetItem)},
    {"removeItem", SCRIPT_WRAPPER(JSB_localStorageRemoveItem)},
    {"setItem", SCRIPT_WRAPPER(JSB_localStorageSetItem)},
    {"clear", SCRIPT_WRAPPER(JSB_localStorageClear)},
    {"key", SCRIPT_WRAPPER(JSB_localStorageKey)},
};

}  // namespace

bool jsb_register_local_storage(se::Object* global) {
    se::Value sysHolder;
    se::Object* sys = jsb_get_or_create_namespace(global, "sys", &sysHolder);
    se::RootedObject storage(se::Object::createPlainObject());
    se::Value storageValue(storage.get());
    sys->setProperty("localStorage", storageValue);
    for (const se::FunctionEntry& entry : kLocalStorageFunctions) storage->defineFunction(entry.name, entry.func);
    storage->defineProperty("length", SCRIPT_WRAPPER(JSB_localStorage_getLength), nullptr);

    std::string path = engine::FileUtils::getInstance()->getWritablePath() + "/jsb.sqlite";
    localStorageInit(path);
    // This pairs with localStorageInit just above: each registration opens the store and adds one
    // hook that frees it before the script engine cleans up.
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] { localStorageFree(); });
    return true;
}
