/*
 * Exposes jsb.Downloader, jsb.Manifest, jsb.EventAssetsManager and jsb.AssetsManager to scripts.
 * Each constructor makes a native object and stores it as the script object's private data, and
 * method bindings forward to the native methods. Any path a script supplies is first checked with
 * FileSandbox: a refused write yields null or an empty storage path, and a refused read yields an
 * empty manifest. Script functions given as callbacks are wrapped in ScriptCallback and kept alive
 * by a native reference on the receiving object. ScriptDownloader also roots its script object
 * while it has unfinished tasks. Registration is split across three functions, and the manual one
 * must run after register_all_network.
 */
#include "engine/scripting/manual/jsb_network_manual.h"

#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/assets-manager/AssetsManagerEx.h"
#include "engine/assets-manager/EventAssetsManagerEx.h"
#include "engine/assets-manager/Manifest.h"
#include "engine/network/Downloader.h"
#include "engine/scripting/manual/jsb_app_services.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_record_conversions.h"
#include "engine/storage/FileSandbox.h"

using engine::extension::AssetsManagerEx;
using engine::extension::EventAssetsManagerEx;
using engine::extension::Manifest;
using engine::extension::ManifestAsset;
using engine::network::DownloadTask;
using engine::network::Downloader;

// The classes and prototypes are filled in by install during registration and stay null until
// then. register_all_network_manual reads the Downloader prototype and refuses to proceed while it
// is null.
se::Class* jsb_network_Downloader_class = nullptr;
se::Object* jsb_network_Downloader_proto = nullptr;
se::Class* jsb_extension_AssetsManager_class = nullptr;
se::Object* jsb_extension_AssetsManager_proto = nullptr;
se::Class* jsb_extension_Manifest_class = nullptr;
se::Object* jsb_extension_Manifest_proto = nullptr;
se::Class* jsb_extension_EventAssetsManager_class = nullptr;
se::Object* jsb_extension_EventAssetsManager_proto = nullptr;

namespace {

// The namespace object `name` of the global object, made when missing; `holder` keeps it.
se::Object* namespaceObject(se::Object* global, const char* name, se::Value* holder) {
    // Creates a new plain object when the property is missing or holds a non-object. Any existing
    // non-object value under that name is replaced.
    if (!global->getProperty(name, holder) || !holder->isObject()) {
        // The rooted holder keeps the new object alive until holder and the global object both
        // refer to it; a null result here means creation failed.
        se::RootedObject created(se::Object::createPlainObject());
        if (!created) return nullptr;
        holder->setObject(created.get(), true);
        global->setProperty(name, *holder);
    }
    return holder->toObject();
}

// What scripts hand the downloader and the assets manager stays inside the app's folders: files
// are written, and manifests read, there only.
using engine::FileSandbox;

// Stops at the first refused path. An empty list passes. Downloader file tasks pass WRITE_FILE;
// storage folders use the default WRITE.
bool mayWriteAll(const std::vector<std::string>& paths, const char* operation,
                 FileSandbox::Access access = FileSandbox::Access::WRITE) {
    for (const std::string& path : paths)
        if (!FileSandbox::permits(access, path, operation)) return false;
    return true;
}

// An empty URL passes without any sandbox check, so a manager or manifest can be made with no
// manifest at all.
bool mayReadManifest(const std::string& manifestUrl, const char* operation) {
    return manifestUrl.empty() || FileSandbox::permits(FileSandbox::Access::READ, manifestUrl, operation);
}

// A storage path whose folders (the storage directory and its two siblings) all lie in the
// read-write folders; otherwise the empty path, which the manager refuses without touching disk.
std::string confinedStoragePath(const std::string& storagePath, const char* operation) {
    // All folders must pass. If any one is refused, the whole path becomes "", so the manager
    // never sees a partly permitted location.
    return mayWriteAll(AssetsManagerEx::storageFolders(storagePath), operation) ? storagePath : std::string();
}

// A script function set as a callback on a script object. Neither is kept alive from here: the
// object keeps the function through a native reference, and once the object is collected the
// function is called without `this`.
class ScriptCallback {
public:
    // Stores both values without rooting them. The receiver's native reference is what keeps the
    // function alive between calls.
    ScriptCallback(se::Object* receiver, se::Object* function) : _receiver(receiver), _function(function) {}

    // Calls the function; false when it is gone or threw (the exception is reported and goes no
    // further). The caller holds a handle scope.
    bool call(const se::ValueArray& args, se::Value* result = nullptr) const {
        se::ScriptEngine* engine = se::ScriptEngine::getInstance();
        // The call is skipped when there is no engine, when the engine has been torn down, or when
        // no function was ever stored.
        if (!engine || !engine->isValid() || !_function.isObject()) return false;
        se::Object* function = _function.toObject();
        // An empty persistent handle means the function object is already collected, so nothing is
        // called.
        if (function->getPersistentHandle().isEmpty()) return false;
        se::Object* self = nullptr;
        // The receiver is checked on its own, so a collected receiver does not prevent the call;
        // the function then runs with a null this.
        if (_receiver.isObject() && !_receiver.toObject()->getPersistentHandle().isEmpty())
            self = _receiver.toObject();
        // The try-catch keeps a script exception from propagating into native code. ok still
        // reflects the call's own success or failure.
        se::ScriptTryCatch tryCatch(v8::Isolate::GetCurrent());
        const bool ok = function->call(args, self, result);
        tryCatch.reportCaught();
        return ok;
    }

    se::Object* function() const { return _function.toObject(); }

private:
    se::Value _receiver;
    se::Value _function;
};

// Reads a callback setter's one argument: a function becomes a callback on the receiving object
// (which keeps the function), anything else clears it. The function replaced is let go.
bool readCallbackArgument(se::State& s, std::shared_ptr<ScriptCallback>* slot) {
    se::Object* self = s.thisObject();
    // The old function's native reference is dropped before the slot is reset. Other shared copies
    // of the old ScriptCallback still exist, but once that function is collected their call()
    // returns false.
    if (*slot && self) self->unregisterNativeRef((*slot)->function());
    slot->reset();
    // Callers check for exactly one argument before this runs, so index 0 is always present.
    const se::Value& value = s.args()[0];
    if (value.isObject() && value.toObject()->isFunction()) {
        // With no this object, nothing registers the function, so only the caller's values keep it
        // alive.
        if (self) self->registerNativeRef(value.toObject());
        *slot = std::make_shared<ScriptCallback>(self, value.toObject());
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// jsb.Downloader

// The downloader a script made: it routes reports to the script callbacks, and keeps its script
// object rooted once for every task not yet finished.
class ScriptDownloader : public Downloader {
public:
    ScriptDownloader(const std::shared_ptr<engine::Scheduler>& scheduler, const engine::network::DownloaderHints& hints)
        : Downloader(scheduler, hints) {
        // Installed once in the constructor. Every handler reads the current progress, success or
        // error member at report time, so a setter called later takes effect for tasks already
        // running.
        onTaskProgress = [this](const DownloadTask& task, int64_t received, int64_t totalReceived, int64_t expected) {
            if (!progress) return;
            // A local copy keeps the ScriptCallback alive even if the script replaces or clears
            // progress during the call.
            std::shared_ptr<ScriptCallback> callback = progress;
            // ScriptCallback::call expects the caller to hold a handle scope for the values it
            // creates.
            se::EngineHandleScope scope;
            se::ValueArray args(4);
            DownloadTask_to_seval(task, &args[0]);
            // The three byte counts are int64_t and go through long_to_seval, not the 32-bit
            // setter used for error codes.
            long_to_seval(received, &args[1]);
            long_to_seval(totalReceived, &args[2]);
            long_to_seval(expected, &args[3]);
            callback->call(args);
        };
        // The success callback runs before finished, so the script object is still rooted while
        // the script handles the report.
        onFileTaskSuccess = [this](const DownloadTask& task) {
            if (std::shared_ptr<ScriptCallback> callback = success) {
                se::EngineHandleScope scope;
                se::ValueArray args(1);
                DownloadTask_to_seval(task, &args[0]);
                callback->call(args);
            }
            // Runs whether or not a success callback is set, so a task's root is always returned.
            finished(task);
        };
        // Scripts receive the arguments in this order: task, error code, internal error code,
        // message text.
        onTaskError = [this](const DownloadTask& task, int errorCode, int errorCodeInternal, const std::string& text) {
            if (std::shared_ptr<ScriptCallback> callback = error) {
                se::EngineHandleScope scope;
                se::ValueArray args(4);
                DownloadTask_to_seval(task, &args[0]);
                args[1].setInt32(errorCode);
                args[2].setInt32(errorCodeInternal);
                // After the callback, finished drops the task's root just as a success report
                // does.
                args[3].setString(text);
                callback->call(args);
            }
            finished(task);
        };
    }

    ~ScriptDownloader() {
        // Reports no longer reach scripts once the script object is being finalised.
        onTaskProgress = nullptr;
        onFileTaskSuccess = nullptr;
        onTaskError = nullptr;
    }

    // Stores the script object without rooting it; track adds a root only while tasks are pending.
    void bind(se::Object* self) { _self.setObject(self); }

    // A task made for a script: the script object stays rooted until the task finishes.
    void track(const DownloadTask* task) {
        // Does nothing without a task or a bound object. A task already in _pending is not rooted
        // again, so each task gets one root call and later one unroot.
        if (!task || !_self.isObject() || !_pending.insert(task).second) return;
        _self.toObject()->root();
    }

    std::shared_ptr<ScriptCallback> progress;
    std::shared_ptr<ScriptCallback> success;
    std::shared_ptr<ScriptCallback> error;

private:
    // Every finished task gives back its root, whether a callback was set or not.
    void finished(const DownloadTask& task) {
        // erase returns 1 only for a tracked task. An untracked task, or a second report for the
        // same task, never unroots.
        if (_pending.erase(&task) && _self.isObject()) _self.toObject()->unroot();
    }

    se::Value _self;  // not rooted by itself
    // Keyed by task address, which must match between track (task.get()) and the reports (&task).
    std::unordered_set<const DownloadTask*> _pending;
};

ScriptDownloader* scriptDownloader(se::State& s) { return static_cast<ScriptDownloader*>(s.nativeThisObject()); }

// Only downloaders recorded in ScriptOwnedNativePtrMap are deleted here; any other native object
// is left to its owner.
bool js_network_Downloader_finalize(se::State& s) {
    void* native = s.nativeThisObject();
    auto owned = se::ScriptOwnedNativePtrMap::find(native);
    if (owned == se::ScriptOwnedNativePtrMap::end()) return true;
    // The map entry is removed before the delete.
    se::ScriptOwnedNativePtrMap::erase(owned);
    delete static_cast<ScriptDownloader*>(native);
    return true;
}
SCRIPT_FINALIZER_WRAPPER(js_network_Downloader_finalize)

bool js_network_Downloader_constructor(se::State& s) {
    const se::ValueArray& args = s.args();
    engine::network::DownloaderHints hints;
    // Accepts zero or one argument, and a single argument must convert to DownloaderHints. Two
    // arguments, or one that fails conversion, report an argument-count error and fail.
    if (args.size() > 1 || (args.size() == 1 && !seval_to_DownloaderHints(args[0], &hints))) {
        se::internal::reportArgcVariable(__FILE__, __LINE__, args.size());
        return false;
    }
    // Each downloader is bound to the scheduler the app services return at construction time.
    auto* nativeThis = new (std::nothrow) ScriptDownloader(engine::jsb_app_services().scheduler(), hints);
    SCRIPT_REQUIRE(nativeThis, false, "Out of memory creating a downloader");
    se::Object* self = s.thisObject();
    self->setPrivateData(static_cast<Downloader*>(nativeThis));
    // The object is recorded as script-owned, which is what lets the finalizer delete it.
    se::ScriptOwnedNativePtrMap::emplace(nativeThis);
    nativeThis->bind(self);
    return true;  // the object's own "_ctor" runs next, with the same arguments

}
SCRIPT_CONSTRUCTOR_WRAPPER(js_network_Downloader_constructor, SCRIPT_WRAPPER(js_network_Downloader_finalize))

bool js_network_Downloader_createDownloadFileTask(se::State& s) {
    ScriptDownloader* nativeThis = scriptDownloader(s);
    SCRIPT_REQUIRE(nativeThis, false, "js_network_Downloader_createDownloadFileTask : Invalid Native Object");
    const se::ValueArray& args = s.args();
    // Takes a URL, a storage path and an optional identifier, which defaults to "".
    if (args.size() != 2 && args.size() != 3) {
        se::internal::reportArgc(__FILE__, __LINE__, args.size(), 3);
        return false;
    }
    std::string url, storagePath, identifier;
    seval_to_std_string(args[0], &url);
    seval_to_std_string(args[1], &storagePath);
    if (args.size() == 3) seval_to_std_string(args[2], &identifier);
    // The download and its resume-data file are files written inside the read-write folders only.
    if (!mayWriteAll(nativeThis->fileTaskPaths(storagePath), "Downloader.createDownloadFileTask",
                     FileSandbox::Access::WRITE_FILE)) {
        // A refused path is not an exception: the script simply receives null and no task is
        // created.
        s.rval().setNull();
        return true;
    }
    // The sandbox check runs on fileTaskPaths before this call, so no task starts for a path that
    // was refused.
    std::shared_ptr<const DownloadTask> task = nativeThis->createDownloadFileTask(url, storagePath, identifier);
    if (!task) {
        // Refused (the error callback has heard why): nothing to wait for, nothing rooted.
        s.rval().setNull();
        return true;
    }
    // Roots the script object until this task's success or error report, so the downloader
    // survives collection while downloads run.
    nativeThis->track(task.get());
    // The script receives a converted copy of the task's data. Its return value decides success.
    return DownloadTask_to_seval(*task, &s.rval());
}
SCRIPT_METHOD_WRAPPER(js_network_Downloader_createDownloadFileTask)

#define DOWNLOADER_CALLBACK_SETTER(funcName, member)                                          \
    bool funcName(se::State& s) {                                                             \
        ScriptDownloader* nativeThis = scriptDownloader(s);                                         \
        SCRIPT_REQUIRE(nativeThis, false, #funcName " : Invalid Native Object");                   \
        SCRIPT_REQUIRE_ARG_COUNT(s, 1);                                                                  \
        return readCallbackArgument(s, &nativeThis->member);                                        \
    }                                                                                         \
    SCRIPT_METHOD_WRAPPER(funcName)

DOWNLOADER_CALLBACK_SETTER(js_network_Downloader_setOnTaskProgress, progress)
DOWNLOADER_CALLBACK_SETTER(js_network_Downloader_setOnFileTaskSuccess, success)
DOWNLOADER_CALLBACK_SETTER(js_network_Downloader_setOnTaskError, error)
#undef DOWNLOADER_CALLBACK_SETTER

// ---------------------------------------------------------------------------------------------
// jsb.Manifest

JSB_BIND_REF_FINALIZER(js_extension_Manifest_finalize, Manifest)

bool js_extension_Manifest_constructor(se::State& s) {
    // Takes 0, 1 or 2 string arguments. With zero arguments, first stays "" and the one-argument
    // constructor gets an empty URL.
    const se::ValueArray& args = s.args();
    std::string first, second;
    // More than two arguments report an argument-count error and throw.
    if (args.size() > 2) {
        se::internal::reportArgcVariable(__FILE__, __LINE__, args.size());
        return false;
    }
    if (!args.empty()) seval_to_std_string(args[0], &first);
    if (args.size() == 2) seval_to_std_string(args[1], &second);
    // (manifest URL) is read; (content, root): the root becomes a base of search paths.
    const bool allowed = args.size() == 2 ? FileSandbox::permitsSearchPath(second, "Manifest")
                                          : mayReadManifest(first, "Manifest");
    // A refusal clears only first: the manifest URL in the one-argument form, the content in the
    // two-argument form. The root is still passed on.
    if (!allowed) first.clear();  // an empty manifest, not loaded
    // Two arguments select the (content, root) constructor; otherwise the manifest is built from
    // the URL alone.
    Manifest* nativeThis = args.size() == 2 ? new (std::nothrow) Manifest(first, second) : new (std::nothrow) Manifest(first);
    SCRIPT_REQUIRE(nativeThis, false, "Out of memory creating a manifest");
    s.thisObject()->setPrivateData(nativeThis);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_extension_Manifest_constructor, SCRIPT_WRAPPER(js_extension_Manifest_finalize))

void parseManifestFile(Manifest* manifest, const std::string& manifestUrl) {
    // A refused URL is skipped silently, with no error returned to the script.
    if (mayReadManifest(manifestUrl, "Manifest.parseFile")) manifest->parseFile(manifestUrl);
}
void parseManifestText(Manifest* manifest, const std::string& content, const std::string& root) {
    // The text is parsed only when the root may be a search-path base; otherwise the manifest is
    // left unchanged.
    if (FileSandbox::permitsSearchPath(root, "Manifest.parseJSONString")) manifest->parseJSONString(content, root);
}

// The two parse methods are bound to the checked wrappers above, not directly to
// Manifest::parseFile or parseJSONString.
JSB_BIND_METHOD(js_extension_Manifest_parseFile, &parseManifestFile)
JSB_BIND_METHOD(js_extension_Manifest_parseJSONString, &parseManifestText)
JSB_BIND_METHOD(js_extension_Manifest_getVersion, &Manifest::getVersion)
JSB_BIND_METHOD(js_extension_Manifest_getPackageUrl, &Manifest::getPackageUrl)
JSB_BIND_METHOD(js_extension_Manifest_getManifestFileUrl, &Manifest::getManifestFileUrl)
JSB_BIND_METHOD(js_extension_Manifest_getVersionFileUrl, &Manifest::getVersionFileUrl)
JSB_BIND_METHOD(js_extension_Manifest_getManifestRoot, &Manifest::getManifestRoot)
JSB_BIND_METHOD(js_extension_Manifest_getSearchPaths, &Manifest::getSearchPaths)
JSB_BIND_METHOD(js_extension_Manifest_isVersionLoaded, &Manifest::isVersionLoaded)
JSB_BIND_METHOD(js_extension_Manifest_isLoaded, &Manifest::isLoaded)
JSB_BIND_METHOD(js_extension_Manifest_isUpdating, &Manifest::isUpdating)
JSB_BIND_METHOD(js_extension_Manifest_setUpdating, &Manifest::setUpdating)

// ---------------------------------------------------------------------------------------------
// jsb.EventAssetsManager

JSB_BIND_REF_FINALIZER(js_extension_EventAssetsManager_finalize, EventAssetsManagerEx)

bool js_extension_EventAssetsManager_constructor(se::State& s) {
    // Takes exactly three arguments (name, native manager, event code), and all three must
    // convert, or the constructor fails.
    SCRIPT_REQUIRE_ARG_COUNT(s, 3);
    std::string name;
    AssetsManagerEx* manager = nullptr;
    int32_t code = 0;
    SCRIPT_REQUIRE_ARGS(seval_to_std_string(s.args()[0], &name) && seval_to_native_ptr(s.args()[1], &manager) &&
                  seval_to_int32(s.args()[2], &code));
    // The int32 code is cast straight to EventCode.
    auto* nativeThis = new (std::nothrow) EventAssetsManagerEx(name, manager, static_cast<EventAssetsManagerEx::EventCode>(code));
    SCRIPT_REQUIRE(nativeThis, false, "Out of memory creating an event");
    s.thisObject()->setPrivateData(nativeThis);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_extension_EventAssetsManager_constructor, SCRIPT_WRAPPER(js_extension_EventAssetsManager_finalize))

JSB_BIND_METHOD(js_extension_EventAssetsManager_getEventCode, &EventAssetsManagerEx::getEventCode)
JSB_BIND_METHOD(js_extension_EventAssetsManager_getCURLECode, &EventAssetsManagerEx::getCURLECode)
JSB_BIND_METHOD(js_extension_EventAssetsManager_getCURLMCode, &EventAssetsManagerEx::getCURLMCode)
JSB_BIND_METHOD(js_extension_EventAssetsManager_getDownloadedFiles, &EventAssetsManagerEx::getDownloadedFiles)
JSB_BIND_METHOD(js_extension_EventAssetsManager_getTotalFiles, &EventAssetsManagerEx::getTotalFiles)
JSB_BIND_METHOD(js_extension_EventAssetsManager_getAssetId, &EventAssetsManagerEx::getAssetId)
JSB_BIND_METHOD(js_extension_EventAssetsManager_getMessage, &EventAssetsManagerEx::getMessage)
JSB_BIND_METHOD(js_extension_EventAssetsManager_getAssetsManagerEx, &EventAssetsManagerEx::getAssetsManagerEx)
JSB_BIND_METHOD(js_extension_EventAssetsManager_getPercent, &EventAssetsManagerEx::getPercent)
JSB_BIND_METHOD(js_extension_EventAssetsManager_getPercentByFile, &EventAssetsManagerEx::getPercentByFile)
JSB_BIND_METHOD(js_extension_EventAssetsManager_getDownloadedBytes, &EventAssetsManagerEx::getDownloadedBytes)
JSB_BIND_METHOD(js_extension_EventAssetsManager_getTotalBytes, &EventAssetsManagerEx::getTotalBytes)
JSB_BIND_METHOD(js_extension_EventAssetsManager_isResuming, &EventAssetsManagerEx::isResuming)

// ---------------------------------------------------------------------------------------------
// jsb.AssetsManager

// Reports from scripts' version comparisons: a result that is not a number counts as 0.
AssetsManagerEx::VersionCompareHandle compareHandleFor(const std::shared_ptr<ScriptCallback>& callback) {
    // The handle captures the shared ScriptCallback, so it stays usable as long as the manager
    // keeps the handle.
    return [callback](const std::string& a, const std::string& b) {
        se::EngineHandleScope scope;
        se::ValueArray args(2);
        args[0].setString(a);
        args[1].setString(b);
        se::Value result;
        // call's own result is ignored. A throw or a collected function leaves result undefined,
        // which fails conversion and yields 0.
        callback->call(args, &result);
        int32_t value = 0;
        // A non-number, for example undefined, is reported and treated as 0, meaning the two
        // versions are considered equal.
        if (!seval_to_int32(result, &value)) {
            SCRIPT_REPORT_ERROR("lambda function : Error processing return value with type int");
            return 0;
        }
        return static_cast<int>(value);
    };
}

// The manager reports to the engine thread's scheduler of the moment.
void useEngineScheduler() { AssetsManagerEx::setScheduler(engine::jsb_app_services().scheduler()); }

JSB_BIND_REF_FINALIZER(js_extension_AssetsManager_finalize, AssetsManagerEx)

bool js_extension_AssetsManager_constructor(se::State& s) {
    // Takes two string arguments plus an optional version-compare function.
    const se::ValueArray& args = s.args();
    if (args.size() != 2 && args.size() != 3) {
        se::internal::reportArgcVariable(__FILE__, __LINE__, args.size());
        return false;
    }
    std::string manifestUrl, storagePath;
    SCRIPT_REQUIRE_ARGS(seval_to_std_string(args[0], &manifestUrl) && seval_to_std_string(args[1], &storagePath));
    AssetsManagerEx::VersionCompareHandle handle;
    if (args.size() == 3) {
        SCRIPT_REQUIRE_ARGS(args[2].isObject() && args[2].toObject()->isFunction());
        // The object's native reference keeps the compare function alive for as long as the script
        // object exists.
        s.thisObject()->registerNativeRef(args[2].toObject());
        handle = compareHandleFor(std::make_shared<ScriptCallback>(s.thisObject(), args[2].toObject()));
    }
    // The scheduler is static on AssetsManagerEx, so every construction resets it to the current
    // engine scheduler.
    useEngineScheduler();
    // A refused storage path becomes "", and the manager refuses that without touching the disk.
    storagePath = confinedStoragePath(storagePath, "AssetsManager");
    // A refused manifest URL becomes empty, the same as passing none.
    if (!mayReadManifest(manifestUrl, "AssetsManager")) manifestUrl.clear();
    auto* nativeThis = new (std::nothrow) AssetsManagerEx(manifestUrl, storagePath, handle);
    SCRIPT_REQUIRE(nativeThis, false, "Out of memory creating an assets manager");
    s.thisObject()->setPrivateData(nativeThis);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_extension_AssetsManager_constructor, SCRIPT_WRAPPER(js_extension_AssetsManager_finalize))

AssetsManagerEx* createAssetsManager(const std::string& manifestUrl, const std::string& storagePath) {
    // create applies the same scheduler reset and sandbox checks as the constructor before calling
    // the native factory.
    useEngineScheduler();
    return AssetsManagerEx::create(mayReadManifest(manifestUrl, "AssetsManager.create") ? manifestUrl : std::string(),
                                   confinedStoragePath(storagePath, "AssetsManager.create"));
}
JSB_BIND_STATIC(js_extension_AssetsManager_create, &createAssetsManager)

JSB_BIND_METHOD(js_extension_AssetsManager_checkUpdate, &AssetsManagerEx::checkUpdate)
JSB_BIND_METHOD(js_extension_AssetsManager_update, &AssetsManagerEx::update)
JSB_BIND_METHOD(js_extension_AssetsManager_prepareUpdate, &AssetsManagerEx::prepareUpdate)
JSB_BIND_METHOD(js_extension_AssetsManager_downloadFailedAssets, &AssetsManagerEx::downloadFailedAssets)
bool loadLocalManifestFile(AssetsManagerEx* manager, const std::string& manifestUrl) {
    // Short-circuits, so a refused URL returns false and the manager is never asked to load.
    return mayReadManifest(manifestUrl, "AssetsManager.loadLocalManifest") && manager->loadLocalManifest(manifestUrl);
}
// An empty storage path keeps the manager's own.
bool loadLocalManifestObject(AssetsManagerEx* manager, Manifest* manifest, const std::string& storagePath) {
    // An empty storage path skips the sandbox check and keeps the manager's current storage, as
    // the comment above says.
    if (!storagePath.empty() && !mayWriteAll(AssetsManagerEx::storageFolders(storagePath), "AssetsManager.loadLocalManifest"))
        return false;
    return manager->loadLocalManifest(manifest, storagePath);
}

// loadLocalManifest accepts either a manifest URL or a Manifest object plus a storage path, each
// through its checked wrapper.
JSB_BIND_METHOD_OVERLOADS(js_extension_AssetsManager_loadLocalManifest, &loadLocalManifestFile, &loadLocalManifestObject)
JSB_BIND_METHOD(js_extension_AssetsManager_loadRemoteManifest, &AssetsManagerEx::loadRemoteManifest)
JSB_BIND_METHOD(js_extension_AssetsManager_getState, &AssetsManagerEx::getState)
JSB_BIND_METHOD(js_extension_AssetsManager_getStoragePath, &AssetsManagerEx::getStoragePath)
JSB_BIND_METHOD(js_extension_AssetsManager_getLocalManifest, &AssetsManagerEx::getLocalManifest)
JSB_BIND_METHOD(js_extension_AssetsManager_getRemoteManifest, &AssetsManagerEx::getRemoteManifest)
JSB_BIND_METHOD(js_extension_AssetsManager_getMaxConcurrentTask, &AssetsManagerEx::getMaxConcurrentTask)
JSB_BIND_METHOD(js_extension_AssetsManager_setMaxConcurrentTask, &AssetsManagerEx::setMaxConcurrentTask)
JSB_BIND_METHOD(js_extension_AssetsManager_isResuming, &AssetsManagerEx::isResuming)
JSB_BIND_METHOD(js_extension_AssetsManager_getTotalBytes, &AssetsManagerEx::getTotalBytes)
JSB_BIND_METHOD(js_extension_AssetsManager_getDownloadedBytes, &AssetsManagerEx::getDownloadedBytes)
JSB_BIND_METHOD(js_extension_AssetsManager_getTotalFiles, &AssetsManagerEx::getTotalFiles)
JSB_BIND_METHOD(js_extension_AssetsManager_getDownloadedFiles, &AssetsManagerEx::getDownloadedFiles)

// The three callback setters: one function, or anything else to clear.
bool assetsManagerCallback(se::State& s, AssetsManagerEx** nativeThis, std::shared_ptr<ScriptCallback>* callback) {
    *nativeThis = static_cast<AssetsManagerEx*>(s.nativeThisObject());
    // A script object with no native manager makes the setter fail.
    SCRIPT_REQUIRE(*nativeThis, false, "AssetsManager callback setter : Invalid Native Object");
    SCRIPT_REQUIRE_ARG_COUNT(s, 1);
    // callback starts empty, so the old-function unregister step in readCallbackArgument finds
    // nothing to drop here.
    return readCallbackArgument(s, callback);
}

bool js_extension_AssetsManager_setEventCallback(se::State& s) {
    AssetsManagerEx* nativeThis = nullptr;
    std::shared_ptr<ScriptCallback> callback;
    if (!assetsManagerCallback(s, &nativeThis, &callback)) return false;
    // A non-function argument leaves callback empty, which clears the native callback.
    if (!callback) {
        nativeThis->setEventCallback(nullptr);
        return true;
    }
    // The lambda owns a copy of the ScriptCallback, so it stays callable until the native callback
    // is replaced.
    nativeThis->setEventCallback([callback](EventAssetsManagerEx* event) {
        se::EngineHandleScope scope;
        se::ValueArray args(1);
        // The event's script object takes its own reference on the event.
        native_ptr_to_seval(event, &args[0]);
        callback->call(args);
    });
    return true;
}
SCRIPT_METHOD_WRAPPER(js_extension_AssetsManager_setEventCallback)

bool js_extension_AssetsManager_setVerifyCallback(se::State& s) {
    AssetsManagerEx* nativeThis = nullptr;
    std::shared_ptr<ScriptCallback> callback;
    if (!assetsManagerCallback(s, &nativeThis, &callback)) return false;
    if (!callback) {
        nativeThis->setVerifyCallback(nullptr);
        return true;
    }
    nativeThis->setVerifyCallback([callback](const std::string& path, const ManifestAsset& asset) {
        se::EngineHandleScope scope;
        se::ValueArray args(2);
        // A conversion failure is not fatal here: the call still runs, and converted records the
        // failure for the final answer.
        bool converted = std_string_to_seval(path, &args[0]) && ManifestAsset_to_seval(asset, &args[1]);
        se::Value result;
        callback->call(args, &result);  // a call that throws leaves the result undefined: false
        bool accepted = false;
        // The asset is accepted only if both arguments converted, the call returned a value that
        // converts to a boolean, and that value is true.
        converted = seval_to_boolean(result, &accepted) && converted;
        if (!converted) SCRIPT_REPORT_ERROR("lambda function : Error processing return value with type bool");
        return converted && accepted;
    });
    return true;
}
SCRIPT_METHOD_WRAPPER(js_extension_AssetsManager_setVerifyCallback)

bool js_extension_AssetsManager_setVersionCompareHandle(se::State& s) {
    AssetsManagerEx* nativeThis = nullptr;
    std::shared_ptr<ScriptCallback> callback;
    if (!assetsManagerCallback(s, &nativeThis, &callback)) return false;
    // Any non-function argument clears the handle by passing nullptr.
    nativeThis->setVersionCompareHandle(callback ? compareHandleFor(callback) : nullptr);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_extension_AssetsManager_setVersionCompareHandle)

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration

bool register_all_network(se::Object* global) {
    // holder keeps the jsb namespace value alive while the class is installed on it.
    se::Value holder;
    se::Object* ns = namespaceObject(global, "jsb", &holder);
    if (!ns) return false;
    // Only the constructor and finalizer are installed here; register_all_network_manual adds the
    // methods afterwards.
    return jsb_binding::ClassRegistration<Downloader>("Downloader", ns, nullptr, SCRIPT_WRAPPER(js_network_Downloader_constructor))
        .finalizer(SCRIPT_WRAPPER(js_network_Downloader_finalize))
        .install(&jsb_network_Downloader_class, &jsb_network_Downloader_proto);
}

bool register_all_network_manual(se::Object* /*global*/) {
    se::Object* proto = jsb_network_Downloader_proto;
    // Fails when register_all_network has not yet installed jsb.Downloader, which is why the
    // module list puts it first.
    SCRIPT_REQUIRE(proto, false, "jsb.Downloader is not registered");
    proto->defineFunction("createDownloadFileTask", SCRIPT_WRAPPER(js_network_Downloader_createDownloadFileTask));
    proto->defineFunction("setOnTaskProgress", SCRIPT_WRAPPER(js_network_Downloader_setOnTaskProgress));
    proto->defineFunction("setOnFileTaskSuccess", SCRIPT_WRAPPER(js_network_Downloader_setOnFileTaskSuccess));
    proto->defineFunction("setOnTaskError", SCRIPT_WRAPPER(js_network_Downloader_setOnTaskError));
    // Clears any pending engine exception before reporting success.
    se::ScriptEngine::getInstance()->clearException();
    return true;
}

bool register_all_extension(se::Object* global) {
    se::Value holder;
    se::Object* ns = namespaceObject(global, "jsb", &holder);
    if (!ns) return false;

    // The function tables are static, so they are built once and reused in every engine cycle.
    static const se::FunctionEntry kEventFunctions[] = {
        {"getEventCode", SCRIPT_WRAPPER(js_extension_EventAssetsManager_getEventCode)},
        {"getCURLECode", SCRIPT_WRAPPER(js_extension_EventAssetsManager_getCURLECode)},
        {"getCURLMCode", SCRIPT_WRAPPER(js_extension_EventAssetsManager_getCURLMCode)},
        {"getDownloadedFiles", SCRIPT_WRAPPER(js_extension_EventAssetsManager_getDownloadedFiles)},
        {"getTotalFiles", SCRIPT_WRAPPER(js_extension_EventAssetsManager_getTotalFiles)},
        {"getAssetId", SCRIPT_WRAPPER(js_extension_EventAssetsManager_getAssetId)},
        {"getMessage", SCRIPT_WRAPPER(js_extension_EventAssetsManager_getMessage)},
        {"getAssetsManagerEx", SCRIPT_WRAPPER(js_extension_EventAssetsManager_getAssetsManagerEx)},
        {"getPercent", SCRIPT_WRAPPER(js_extension_EventAssetsManager_getPercent)},
        {"getPercentByFile", SCRIPT_WRAPPER(js_extension_EventAssetsManager_getPercentByFile)},
        {"getDownloadedBytes", SCRIPT_WRAPPER(js_extension_EventAssetsManager_getDownloadedBytes)},
        {"getTotalBytes", SCRIPT_WRAPPER(js_extension_EventAssetsManager_getTotalBytes)},
        {"isResuming", SCRIPT_WRAPPER(js_extension_EventAssetsManager_isResuming)},
    };
    static const se::FunctionEntry kManifestFunctions[] = {
        {"parseFile", SCRIPT_WRAPPER(js_extension_Manifest_parseFile)},
        {"parseJSONString", SCRIPT_WRAPPER(js_extension_Manifest_parseJSONString)},
        {"getVersion", SCRIPT_WRAPPER(js_extension_Manifest_getVersion)},
        {"getPackageUrl", SCRIPT_WRAPPER(js_extension_Manifest_getPackageUrl)},
        {"getManifestFileUrl", SCRIPT_WRAPPER(js_extension_Manifest_getManifestFileUrl)},
        {"getVersionFileUrl", SCRIPT_WRAPPER(js_extension_Manifest_getVersionFileUrl)},
        {"getManifestRoot", SCRIPT_WRAPPER(js_extension_Manifest_getManifestRoot)},
        {"getSearchPaths", SCRIPT_WRAPPER(js_extension_Manifest_getSearchPaths)},
        {"isVersionLoaded", SCRIPT_WRAPPER(js_extension_Manifest_isVersionLoaded)},
        {"isLoaded", SCRIPT_WRAPPER(js_extension_Manifest_isLoaded)},
        {"isUpdating", SCRIPT_WRAPPER(js_extension_Manifest_isUpdating)},
        {"setUpdating", SCRIPT_WRAPPER(js_extension_Manifest_setUpdating)},
    };
    static const se::FunctionEntry kManagerFunctions[] = {
        {"checkUpdate", SCRIPT_WRAPPER(js_extension_AssetsManager_checkUpdate)},
        {"update", SCRIPT_WRAPPER(js_extension_AssetsManager_update)},
        {"prepareUpdate", SCRIPT_WRAPPER(js_extension_AssetsManager_prepareUpdate)},
        {"downloadFailedAssets", SCRIPT_WRAPPER(js_extension_AssetsManager_downloadFailedAssets)},
        {"loadLocalManifest", SCRIPT_WRAPPER(js_extension_AssetsManager_loadLocalManifest)},
        {"loadRemoteManifest", SCRIPT_WRAPPER(js_extension_AssetsManager_loadRemoteManifest)},
        {"getState", SCRIPT_WRAPPER(js_extension_AssetsManager_getState)},
        {"getStoragePath", SCRIPT_WRAPPER(js_extension_AssetsManager_getStoragePath)},
        {"getLocalManifest", SCRIPT_WRAPPER(js_extension_AssetsManager_getLocalManifest)},
        {"getRemoteManifest", SCRIPT_WRAPPER(js_extension_AssetsManager_getRemoteManifest)},
        {"getMaxConcurrentTask", SCRIPT_WRAPPER(js_extension_AssetsManager_getMaxConcurrentTask)},
        {"setMaxConcurrentTask", SCRIPT_WRAPPER(js_extension_AssetsManager_setMaxConcurrentTask)},
        {"isResuming", SCRIPT_WRAPPER(js_extension_AssetsManager_isResuming)},
        {"getTotalBytes", SCRIPT_WRAPPER(js_extension_AssetsManager_getTotalBytes)},
        {"getDownloadedBytes", SCRIPT_WRAPPER(js_extension_AssetsManager_getDownloadedBytes)},
        {"getTotalFiles", SCRIPT_WRAPPER(js_extension_AssetsManager_getTotalFiles)},
        {"getDownloadedFiles", SCRIPT_WRAPPER(js_extension_AssetsManager_getDownloadedFiles)},
        {"setEventCallback", SCRIPT_WRAPPER(js_extension_AssetsManager_setEventCallback)},
        {"setVerifyCallback", SCRIPT_WRAPPER(js_extension_AssetsManager_setVerifyCallback)},
        {"setVersionCompareHandle", SCRIPT_WRAPPER(js_extension_AssetsManager_setVersionCompareHandle)},
    };
    static const se::FunctionEntry kManagerStatics[] = {{"create", SCRIPT_WRAPPER(js_extension_AssetsManager_create)}};

    // The && chain stops at the first failed install. For example, a failed Manifest install
    // leaves AssetsManager uninstalled and returns false.
    return jsb_binding::ClassRegistration<EventAssetsManagerEx>("EventAssetsManager", ns, nullptr,
                                                                 SCRIPT_WRAPPER(js_extension_EventAssetsManager_constructor))
               .functions(kEventFunctions)
               .finalizer(SCRIPT_WRAPPER(js_extension_EventAssetsManager_finalize))
               .install(&jsb_extension_EventAssetsManager_class, &jsb_extension_EventAssetsManager_proto) &&
           jsb_binding::ClassRegistration<Manifest>("Manifest", ns, nullptr, SCRIPT_WRAPPER(js_extension_Manifest_constructor))
               .functions(kManifestFunctions)
               .finalizer(SCRIPT_WRAPPER(js_extension_Manifest_finalize))
               .install(&jsb_extension_Manifest_class, &jsb_extension_Manifest_proto) &&
           jsb_binding::ClassRegistration<AssetsManagerEx>("AssetsManager", ns, nullptr,
                                                           SCRIPT_WRAPPER(js_extension_AssetsManager_constructor))
               .functions(kManagerFunctions)
               .statics(kManagerStatics)
               .finalizer(SCRIPT_WRAPPER(js_extension_AssetsManager_finalize))
               .install(&jsb_extension_AssetsManager_class, &jsb_extension_AssetsManager_proto);
}
