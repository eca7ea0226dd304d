/*
 * Binds the engine's global script API. Small native functions are wrapped by JSB_BIND_STATIC_WITH
 * or JSB_BIND_STATIC, or written by hand against se::State, and jsb_register_global_variables
 * installs them on the global object, on the `jsb` namespace and on a `performance` object, and
 * creates `__gl`. s_jsbObject and s_glObject each own one reference for the current engine cycle.
 * Registration releases an old reference before taking a new one, and the after-cleanup hook
 * releases them again. Platform answers and actions are passed to the application services, and
 * saveImageData writes only to a path that jsb_resolve_save_path accepts.
 */
#include "engine/scripting/manual/jsb_global.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Data.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ThreadPool.h"
#include "engine/image/Image.h"
#include "engine/scripting/manual/jsb_app_services.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_load_image.h"
#include "engine/scripting/manual/jsb_module_loader.h"
#include "engine/storage/FileSandbox.h"
#include "engine/storage/FileUtils.h"

namespace {

// Owns one reference, taken by creation or by incRef and given back only through releaseObject;
// null outside an engine cycle.
se::Object* s_jsbObject = nullptr;
se::Object* s_glObject = nullptr;

// Does nothing when there is no pool manager or no current pool, so both cleanup hooks can call it
// at any stage of teardown.
void clearCurrentPool() {
    if (engine::PoolManager* manager = engine::PoolManager::getInstance())
        if (engine::AutoreleasePool* pool = manager->getCurrentPool()) pool->clear();
}

// Nulls the pointer after decRef, so a second call, from registration or from the after-cleanup
// hook, does not decrement the same object twice.
void releaseObject(se::Object*& obj) {
    if (obj) {
        obj->decRef();
        obj = nullptr;
    }
}

engine::ScriptAppServices& services() { return engine::jsb_app_services(); }

// ---------------------------------------------------------------------------------------------
// Functions on the global object. Those without arguments ignore any given; those with one use the
// first and ignore the others.

using jsb_binding::ExtraArgumentsIgnored;

int32_t platform() { return services().platform(); }
// Game scripts branch on this answer: it stays the one of the device they were written for.
const char* osName() { return "iOS"; }
std::string osVersion() { return services().osVersion(); }
// The numeric language from the services is mapped by jsb_language_name, so an unknown number
// reaches scripts as "unknown".
const char* currentLanguage() { return jsb_language_name(services().currentLanguage()); }
std::string currentLanguageCode() { return services().currentLanguageCode(); }
// Serves __getVersion, __cleanScript, openDebugView and disableBatchGLCommandsToNative, which run
// with no effect.
void nothing() {}
void restartVM() { services().restartVM(); }
void closeApplication() { services().close(); }

// Milliseconds since the engine started, with microsecond resolution.
double performanceNow() {
    // The time is measured from the script engine's start time, not from process start.
    const auto elapsed = std::chrono::steady_clock::now() - se::ScriptEngine::getInstance()->getStartTime();
    // Truncates to whole microseconds before scaling. For example, 1,234,567 ns becomes 1234 µs,
    // which returns 1.234 ms.
    const int64_t micros = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
    return static_cast<double>(micros) * 0.001;
}

JSB_BIND_STATIC_WITH(JSB_getPlatform, &platform, ExtraArgumentsIgnored)
JSB_BIND_STATIC_WITH(JSB_getOS, &osName, ExtraArgumentsIgnored)
JSB_BIND_STATIC_WITH(JSB_getOSVersion, &osVersion, ExtraArgumentsIgnored)
JSB_BIND_STATIC_WITH(JSB_getCurrentLanguage, &currentLanguage, ExtraArgumentsIgnored)
JSB_BIND_STATIC_WITH(JSB_getCurrentLanguageCode, &currentLanguageCode, ExtraArgumentsIgnored)
JSB_BIND_STATIC_WITH(JSB_getVersion, &nothing, ExtraArgumentsIgnored)
JSB_BIND_STATIC_WITH(JSB_restartVM, &restartVM, ExtraArgumentsIgnored)
JSB_BIND_STATIC_WITH(JSB_cleanScript, &nothing, ExtraArgumentsIgnored)
JSB_BIND_STATIC_WITH(JSB_close, &closeApplication, ExtraArgumentsIgnored)
JSB_BIND_STATIC_WITH(js_performance_now, &performanceNow, ExtraArgumentsIgnored)

bool JSB_isObjectValid(se::State& s) {
    const auto& args = s.args();
    // Exactly one argument is required here. Unlike the bound functions, an extra argument is an
    // error.
    if (args.size() != 1) {
        SCRIPT_REPORT_ERROR("Invalid number of arguments: %d. Expecting: 1\n", static_cast<int>(args.size()));
        return false;
    }
    // A non-object, or an object whose private data is null (never bound, or its native already
    // released), yields false.
    void* native = args[0].isObject() ? args[0].toObject()->getPrivateData() : nullptr;
    s.rval().setBoolean(native != nullptr);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_isObjectValid)

// ---------------------------------------------------------------------------------------------
// Functions on `jsb`

void garbageCollect() { se::ScriptEngine::getInstance()->garbageCollect(); }

// Folds only through tolower on unsigned char, which avoids undefined behaviour for negative
// chars. "Node" and "node" compare equal, so their relative order after std::sort is unspecified.
bool lessIgnoringAsciiCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

void dumpNativePtrToSeObjectMap() {
    // Before the map exists or after it is torn down, the total is 0 and only the begin and end
    // lines are logged.
    const size_t total = se::NativePtrToSeObjectMap::isValid() ? se::NativePtrToSeObjectMap::size() : 0;
    engine::log(">>> total: %d, Dump (native -> jsobj) map begin", static_cast<int>(total));
    std::vector<std::pair<std::string, void*>> entries;
    if (se::NativePtrToSeObjectMap::isValid()) {
        entries.reserve(total);
        for (const auto& entry : se::NativePtrToSeObjectMap::instance()) {
            // An entry whose script object is null is listed like a classless one.
            se::Class* cls = entry.second ? entry.second->getClass() : nullptr;
            // Plain objects bound to a native have no class.
            entries.emplace_back(cls ? cls->getName() : std::string("(no class)"), entry.first);
        }
    }
    // Sorting by class name groups all natives of one class together in the log.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return lessIgnoringAsciiCase(a.first, b.first); });
    for (const auto& entry : entries) engine::log("%s: %p", entry.first.c_str(), entry.second);
    // The count of the script-owned native map is reported alongside but its entries are not
    // listed.
    const size_t nonRef = se::ScriptOwnedNativePtrMap::isValid() ? se::ScriptOwnedNativePtrMap::size() : 0;
    engine::log(">>> total: %d, nonRefMap: %d, Dump (native -> jsobj) map end", static_cast<int>(total),
                static_cast<int>(nonRef));
}

JSB_BIND_STATIC_WITH(jsc_garbageCollect, &garbageCollect, ExtraArgumentsIgnored)
JSB_BIND_STATIC_WITH(jsc_dumpNativePtrToSeObjectMap, &dumpNativePtrToSeObjectMap, ExtraArgumentsIgnored)

// The result of starting the load is the call's own: false reports the failure.
bool js_loadImage(se::State& s) {
    const auto& args = s.args();
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    std::string url;
    // The URL must convert to a string; the second argument is passed on untouched to
    // jsb_global_load_image.
    SCRIPT_REQUIRE_ARGS(seval_to_std_string(args[0], &url));
    return jsb_global_load_image(url, args[1]);
}
SCRIPT_METHOD_WRAPPER(js_loadImage)

// (RGBA bytes, width, height, path) -> whether the image was saved.
bool saveImageData(const engine::Data& data, uint32_t width, uint32_t height, const std::string& path) {
    std::string fullPath;
    // The path is checked first, so a refused path fails before the buffer size is looked at.
    if (!jsb_resolve_save_path(path, &fullPath)) {
        engine::log("jsb.saveImageData: %s is not a path inside the writable directory", path.c_str());
        return false;
    }
    // Computed in 64 bits so the product cannot wrap. For example, 70000 x 70000 x 4 = 19.6e9,
    // which is beyond 32 bits.
    const uint64_t needed = uint64_t{width} * uint64_t{height} * 4u;
    // Only a buffer that is too short is refused; a longer one is passed whole to initWithRawData.
    if (static_cast<uint64_t>(data.getSize()) < needed) {
        engine::log("jsb.saveImageData: %lld bytes are fewer than %u x %u RGBA pixels",
                    static_cast<long long>(data.getSize()), width, height);
        return false;
    }
    // Image takes int dimensions, so larger values are refused here, without a log line.
    if (width > INT32_MAX || height > INT32_MAX) return false;

    // nothrow turns an allocation failure into a false result instead of an exception through the
    // script call.
    engine::Image* image = new (std::nothrow) engine::Image();
    if (!image) return false;
    // Short-circuits: the file is written only if the raw data was accepted.
    bool saved = image->initWithRawData(data.getBytes(), data.getSize(), static_cast<int>(width),
                                        static_cast<int>(height), 8, false) &&
                 image->saveToFile(fullPath, false);
    // Released on success and on failure alike; nothing else holds the image here.
    image->release();
    // The file layer remembers names it did not find; this one may exist now.
    if (saved)
        if (engine::FileUtils* files = engine::FileUtils::getInstance()) files->purgeCachedEntries();
    return saved;
}
JSB_BIND_STATIC(js_saveImageData, &saveImageData)

bool js_setDebugViewText(se::State& s) {
    const auto& args = s.args();
    SCRIPT_REQUIRE_ARG_COUNT(s, 2);
    int32_t index = 0;
    // A boolean is accepted as well as a number. A failed conversion fails the call with this
    // message.
    SCRIPT_REQUIRE((args[0].isNumber() || args[0].isBoolean()) && seval_to_int32(args[0], &index), false,
                     "Convert arg0 index failed!");
    std::string text;
    SCRIPT_REQUIRE_ARGS(seval_to_std_string(args[1], &text));
    return true;
}
SCRIPT_METHOD_WRAPPER(js_setDebugViewText)

JSB_BIND_STATIC_WITH(js_openDebugView, &nothing, ExtraArgumentsIgnored)
JSB_BIND_STATIC_WITH(js_disableBatchGLCommandsToNative, &nothing, ExtraArgumentsIgnored)

void openURL(const std::string& url) { services().openURL(url); }
void copyTextToClipboard(const std::string& text) { services().copyTextToClipboard(text); }

JSB_BIND_STATIC_WITH(JSB_openURL, &openURL, ExtraArgumentsIgnored)
JSB_BIND_STATIC_WITH(JSB_copyTextToClipboard, &copyTextToClipboard, ExtraArgumentsIgnored)

bool JSB_setPreferredFramesPerSecond(se::State& s) {
    const auto& args = s.args();
    // Only an empty argument list reaches the count check; otherwise the first argument is used
    // and the rest are ignored.
    if (args.empty()) SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    int32_t fps = 0;
    // As with setDebugViewText, a boolean is accepted in place of a number.
    SCRIPT_REQUIRE((args[0].isNumber() || args[0].isBoolean()) && seval_to_int32(args[0], &fps), false,
                     "fps is invalid!");
    services().setPreferredFramesPerSecond(fps);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_setPreferredFramesPerSecond)

// Reads one property of the input-box options: a missing optional one leaves the field alone.
enum class Need { Required, Optional };

// A property counts as present when the read succeeds and is not undefined, so null is present and
// fails the type check. A missing required property returns false; a missing optional one returns
// true and leaves *out unchanged.
bool readString(se::Object* obj, const char* name, Need need, std::string* out) {
    se::Value v;
    const bool present = obj->getProperty(name, &v) && !v.isUndefined();
    if (!present) return need == Need::Optional;
    if (!v.isString()) return false;
    *out = v.toString();
    return true;
}

bool readInt(se::Object* obj, const char* name, Need need, int32_t* out) {
    se::Value v;
    const bool present = obj->getProperty(name, &v) && !v.isUndefined();
    if (!present) return need == Need::Optional;
    // Only numbers are accepted; the int32 conversion can still fail after the type check.
    if (!v.isNumber()) return false;
    return seval_to_int32(v, out);
}

bool readBool(se::Object* obj, const char* name, Need need, bool* out) {
    se::Value v;
    const bool present = obj->getProperty(name, &v) && !v.isUndefined();
    if (!present) return need == Need::Optional;
    // No coercion: the number 1 for "multiple" fails.
    if (!v.isBoolean()) return false;
    *out = v.toBoolean();
    return true;
}

// Checks run in order and the first failure ends the call with its message. showInputBox is
// reached only when every field passed, and fields not given keep EditBoxShowInfo's defaults.
bool JSB_showInputBox(se::State& s) {
    const auto& args = s.args();
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    // A non-object argument is reported with the defaultValue message too.
    SCRIPT_REQUIRE(args[0].isObject(), false, "defaultValue is invalid!");
    se::Object* obj = args[0].toObject();
    engine::EditBoxShowInfo info;
    SCRIPT_REQUIRE(readString(obj, "defaultValue", Need::Required, &info.defaultValue), false,
                     "defaultValue is invalid!");
    SCRIPT_REQUIRE(readInt(obj, "maxLength", Need::Required, &info.maxLength), false, "maxLength is invalid!");
    SCRIPT_REQUIRE(readBool(obj, "multiple", Need::Required, &info.multiple), false, "multiple is invalid!");
    SCRIPT_REQUIRE(readBool(obj, "confirmHold", Need::Optional, &info.confirmHold), false,
                     "confirmHold is invalid!");
    SCRIPT_REQUIRE(readString(obj, "confirmType", Need::Optional, &info.confirmType), false,
                     "confirmType is invalid!");
    SCRIPT_REQUIRE(readString(obj, "inputType", Need::Optional, &info.inputType), false, "inputType is invalid!");
    SCRIPT_REQUIRE(readInt(obj, "originX", Need::Optional, &info.originX), false, "originX is invalid!");
    SCRIPT_REQUIRE(readInt(obj, "originY", Need::Optional, &info.originY), false, "originY is invalid!");
    SCRIPT_REQUIRE(readInt(obj, "width", Need::Optional, &info.width), false, "width is invalid!");
    SCRIPT_REQUIRE(readInt(obj, "height", Need::Optional, &info.height), false, "height is invalid!");
    services().showInputBox(info);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_showInputBox)

void hideInputBox() { services().hideInputBox(); }
JSB_BIND_STATIC_WITH(JSB_hideInputBox, &hideInputBox, ExtraArgumentsIgnored)

bool JSB_updateInputBoxRect(se::State& s) {
    const auto& args = s.args();
    SCRIPT_REQUIRE_ARG_COUNT(s, 4);
    // All four arguments must be numbers, with no boolean case unlike fps; the first failing one
    // is named through kNames.
    int32_t rect[4] = {0, 0, 0, 0};
    static const char* const kNames[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i)
        SCRIPT_REQUIRE(args[i].isNumber() && seval_to_int32(args[i], &rect[i]), false, "%s is invalid!", kNames[i]);
    services().updateInputBoxRect(rect[0], rect[1], rect[2], rect[3]);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_updateInputBoxRect)

}  // namespace

// Null before the first registration and after the after-cleanup hook has run.
se::Object* jsb_get_jsb_object() { return s_jsbObject; }

se::Object* jsb_get_gl_object() { return s_glObject; }

// The number indexes the 19-entry table. For example, 3 gives "it", while 19 or -1 gives
// "unknown".
const char* jsb_language_name(int language) {
    static const char* const kNames[] = {"en", "zh", "fr", "it", "de", "es", "du", "ru", "ko", "ja",
                                         "hu", "pt", "ar", "no", "pl", "tr", "uk", "ro", "bg"};
    if (language < 0 || language >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return "unknown";
    return kNames[language];
}

bool jsb_resolve_save_path(const std::string& path, std::string* fullPath) {
    engine::FileUtils* files = engine::FileUtils::getInstance();
    // An empty path, or no file utilities, is refused at once.
    if (!files || path.empty()) return false;
    std::string full = path;
    // An absolute path is kept as given and is left to the sandbox check below.
    if (path[0] != '/') {
        // A relative path names a file under the writable directory and never climbs out of it.
        const std::string root = files->getWritablePath();
        // An empty writable path, or a relative path that joinPathUnderRoot rejects, refuses the
        // save.
        if (root.empty() || !engine::joinPathUnderRoot(root, path, &full)) return false;
    }
    // The sandbox decides write access for the full path, tagged with the caller name used in its
    // checks.
    if (!engine::FileSandbox::permits(engine::FileSandbox::Access::WRITE_FILE, full, "jsb.saveImageData")) return false;
    // The file is written beside its name and renamed over it, so a link in its place is
    // replaced, not followed: the directories are resolved, the name is kept.
    *fullPath = engine::FileSandbox::resolve(full, false);
    // An empty resolution means refusal even after the sandbox allowed the path.
    return !fullPath->empty();
}

// A missing or non-object property is replaced by a new plain object; the returned pointer is
// meant to be used while `holder` still holds it.
se::Object* jsb_get_or_create_namespace(se::Object* global, const char* name, se::Value* holder) {
    if (!global->getProperty(name, holder) || !holder->isObject()) {
        se::RootedObject created(se::Object::createPlainObject());
        holder->setObject(created.get(), true);
        global->setProperty(name, *holder);
    }
    return holder->toObject();
}

// Each lookup happens in order and any failure returns before a property is set. The result of the
// final setProperty is returned.
bool jsb_copy_class_extend(const char* nsName, const char* className) {
    se::Object* global = se::ScriptEngine::getInstance()->getGlobalObject();
    if (!global || !nsName || !className) return false;
    se::Value ns, cc, classFunction, extend, target;
    if (!global->getProperty(nsName, &ns) || !ns.isObject()) return false;
    if (!global->getProperty("cc", &cc) || !cc.isObject()) return false;
    if (!cc.toObject()->getProperty("Class", &classFunction) || !classFunction.isObject()) return false;
    if (!classFunction.toObject()->getProperty("extend", &extend) || !extend.isObject() ||
        !extend.toObject()->isFunction())
        return false;
    if (!ns.toObject()->getProperty(className, &target) || !target.isObject()) return false;
    return target.toObject()->setProperty("extend", extend);
}

bool jsb_register_global_variables(se::Object* global) {
    // 1. The image thread pool of this cycle.
    jsb_set_image_thread_pool(std::shared_ptr<engine::ThreadPool>(engine::ThreadPool::newFixedThreadPool(3)));
    if (!jsb_get_image_thread_pool()) engine::log("jsb: the image thread pool could not be created");

    // 2. Module functions.
    global->defineFunction("require", SCRIPT_WRAPPER(require));
    global->defineFunction("requireModule", SCRIPT_WRAPPER(moduleRequire));

    // 3. The `jsb` namespace: an existing object is kept with its properties.
    releaseObject(s_jsbObject);
    se::Value jsbNamespace;
    if (global->getProperty("jsb", &jsbNamespace) && jsbNamespace.isObject()) {
        s_jsbObject = jsbNamespace.toObject();
        // The extra reference balances the decRef in releaseObject while the scripts keep their
        // own object.
        s_jsbObject->incRef();
    } else {
        s_jsbObject = se::Object::createPlainObject();
        // If creation fails, s_jsbObject stays null and step 5 is skipped.
        if (s_jsbObject) global->setProperty("jsb", se::Value(s_jsbObject));
    }

    // 4. `__gl`, on which the WebGL binding defines its functions.
    se::Class* glClass = se::Class::create("WebGLRenderingContext", global, nullptr, nullptr);
    releaseObject(s_glObject);
    if (glClass) {
        // The class is installed before an instance of it is made.
        glClass->install();
        s_glObject = se::Object::createObjectWithClass(glClass);
        if (s_glObject) global->setProperty("__gl", se::Value(s_glObject));
    }

    // 5. Functions on `jsb`.
    if (s_jsbObject) {
        static const se::FunctionEntry kJsbFunctions[] = {
            {"garbageCollect", SCRIPT_WRAPPER(jsc_garbageCollect)},
            {"dumpNativePtrToSeObjectMap", SCRIPT_WRAPPER(jsc_dumpNativePtrToSeObjectMap)},
            {"loadImage", SCRIPT_WRAPPER(js_loadImage)},
            {"saveImageData", SCRIPT_WRAPPER(js_saveImageData)},
            {"setDebugViewText", SCRIPT_WRAPPER(js_setDebugViewText)},
            {"openDebugView", SCRIPT_WRAPPER(js_openDebugView)},
            {"disableBatchGLCommandsToNative", SCRIPT_WRAPPER(js_disableBatchGLCommandsToNative)},
            {"openURL", SCRIPT_WRAPPER(JSB_openURL)},
            {"copyTextToClipboard", SCRIPT_WRAPPER(JSB_copyTextToClipboard)},
            {"setPreferredFramesPerSecond", SCRIPT_WRAPPER(JSB_setPreferredFramesPerSecond)},
            {"showInputBox", SCRIPT_WRAPPER(JSB_showInputBox)},
            {"hideInputBox", SCRIPT_WRAPPER(JSB_hideInputBox)},
            {"updateInputBoxRect", SCRIPT_WRAPPER(JSB_updateInputBoxRect)},
        };
        for (const auto& entry : kJsbFunctions) s_jsbObject->defineFunction(entry.name, entry.func);
    }

    // 6. Functions on the global object.
    static const se::FunctionEntry kGlobalFunctions[] = {
        {"__getPlatform", SCRIPT_WRAPPER(JSB_getPlatform)},
        {"__getOS", SCRIPT_WRAPPER(JSB_getOS)},
        {"__getOSVersion", SCRIPT_WRAPPER(JSB_getOSVersion)},
        {"__getCurrentLanguage", SCRIPT_WRAPPER(JSB_getCurrentLanguage)},
        {"__getCurrentLanguageCode", SCRIPT_WRAPPER(JSB_getCurrentLanguageCode)},
        {"__getVersion", SCRIPT_WRAPPER(JSB_getVersion)},
        {"__restartVM", SCRIPT_WRAPPER(JSB_restartVM)},
        {"__cleanScript", SCRIPT_WRAPPER(JSB_cleanScript)},
        {"__isObjectValid", SCRIPT_WRAPPER(JSB_isObjectValid)},
        {"close", SCRIPT_WRAPPER(JSB_close)},
    };
    for (const auto& entry : kGlobalFunctions) global->defineFunction(entry.name, entry.func);

    // 7. performance.now.
    {
        // The rooted handle keeps the object alive until the global property holds it; nothing of
        // it is kept in file statics, so no hook releases it.
        se::RootedObject performance(se::Object::createPlainObject());
        if (performance) {
            performance->defineFunction("now", SCRIPT_WRAPPER(js_performance_now));
            global->setProperty("performance", se::Value(performance.get()));
        }
    }

    // Clears any exception left by the steps above, so the registration returns with none pending.
    se::ScriptEngine::getInstance()->clearException();

    // 9. Before cleanup: no decode outlives the engine, and no callback of this cycle is called.
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] {
        jsb_set_image_thread_pool(nullptr);  // stops and joins the workers
        jsb_drop_pending_image_loads();
        clearCurrentPool();
    });

    // 10. After cleanup.
    se::ScriptEngine::getInstance()->addAfterCleanupHook([] {
        clearCurrentPool();
        jsb_clear_module_cache();
        releaseObject(s_jsbObject);
        releaseObject(s_glObject);
    });
    return true;
}
