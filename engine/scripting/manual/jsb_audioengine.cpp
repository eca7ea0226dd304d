/*
 * Binds the native audio engine into scripts under the `jsb` namespace object, creating that
 * object when it is missing or not an object. Most functions are one-line bindings; play2d,
 * preload, setFinishCallback and getProfile have adaptors or hand-written bodies for optional
 * arguments, file-access checks and script callbacks. A native lambda never holds a script
 * function itself: it holds a shared KeptFunction whose ticket indexes the kept table, which a
 * before-cleanup hook empties. Profiles made by scripts are entered in the script-owned map, so
 * the finaliser deletes only those and leaves profiles the engine hands out.
 */
#include "engine/scripting/manual/jsb_audioengine.h"

#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/audio/AudioEngine.h"
#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/storage/FileSandbox.h"

using engine::AudioEngine;
using engine::AudioProfile;

// These four stay null until register_all_audioengine installs the classes.
se::Class* jsb_AudioProfile_class = nullptr;
se::Object* jsb_AudioProfile_proto = nullptr;
se::Class* jsb_AudioEngine_class = nullptr;
se::Object* jsb_AudioEngine_proto = nullptr;

namespace {

// Script functions the audio engine calls back, by ticket. Tickets count on across engine
// cycles, and the table is emptied before the engine cleans up.
struct KeptFunctions {
    // Keyed by ticket, so a late callback from the audio engine either finds its function or finds
    // nothing once cleanup has emptied the table.
    std::unordered_map<uint64_t, se::Value> functions;
    // Starts at 1 and is never reset, not even when the table is swapped empty. A ticket from an
    // ended cycle (say 7) therefore can never match an entry of the next cycle, which keeps
    // counting from 8 upwards.
    uint64_t next = 1;
};

KeptFunctions& kept() {
    // Never deleted, so tickets stay usable up to process exit.
    static auto* table = new KeptFunctions();  // until process exit
    return *table;
}

// Owns one ticket: when the native side lets go of the callback (the sound was stopped, the
// cache uncached), the script function goes too. Engine thread only.
class KeptFunction {
public:
    // Takes the next ticket before storing: with next at 1 the entry is ticket 1 and next becomes
    // 2.
    explicit KeptFunction(se::Object* function) : _ticket(kept().next++) {
        kept().functions.emplace(_ticket, se::Value(function, true));
    }
    // After cleanup has emptied the table, erasing by key finds nothing and does nothing.
    ~KeptFunction() { kept().functions.erase(_ticket); }
    // Not copyable: the first copy destroyed would erase the ticket that the other copy still
    // calls through.
    KeptFunction(const KeptFunction&) = delete;
    KeptFunction& operator=(const KeptFunction&) = delete;

    // Calls the function when it belongs to the running engine cycle.
    void call(const se::ValueArray& args) const {
        auto it = kept().functions.find(_ticket);
        // Silently skips both a ticket dropped by cleanup and a script engine that is not valid.
        if (it == kept().functions.end() || !se::ScriptEngine::getInstance()->isValid()) return;
        // A copy, not a reference into the map: erasing the entry mid-call would otherwise leave
        // the function dangling.
        se::Value function = it->second;  // the call may drop the entry
        se::EngineHandleScope scope;
        // Called with no `this` object; the result is not asked for.
        function.toObject()->call(args, nullptr);
    }

private:
    uint64_t _ticket;
};

bool isFunction(const se::Value& v) { return v.isObject() && v.toObject()->isFunction(); }

// ---------------------------------------------------------------------------------------------
// AudioProfile: made by scripts (freed by the finaliser) or answered by the engine (native-owned).

bool js_engine_AudioProfile_finalize(se::State& s) {
    void* native = s.nativeThisObject();
    // Returning true when there is nothing to free keeps finalisation quiet, including while the
    // script-owned map is no longer valid.
    if (!native || !se::ScriptOwnedNativePtrMap::isValid()) return true;
    auto it = se::ScriptOwnedNativePtrMap::find(native);
    // Only natives entered by the constructor are in the map; engine-owned profiles returned by
    // getProfile or getDefaultProfile are left alone.
    if (it != se::ScriptOwnedNativePtrMap::end()) {
        // Erased before the delete, so the map never holds a freed address.
        se::ScriptOwnedNativePtrMap::erase(it);
        delete static_cast<AudioProfile*>(native);
    }
    return true;
}
SCRIPT_FINALIZER_WRAPPER(js_engine_AudioProfile_finalize)

bool js_engine_AudioProfile_constructor(se::State& s) {
    // nothrow turns an allocation failure into a script error instead of a C++ exception.
    auto* profile = new (std::nothrow) AudioProfile();
    SCRIPT_REQUIRE(profile, false, "Out of memory creating an audio profile");
    s.thisObject()->setPrivateData(profile);
    // Marks the profile as script-owned, which is what lets the finaliser delete it later.
    se::ScriptOwnedNativePtrMap::emplace(profile);
    return true;
}
SCRIPT_CONSTRUCTOR_WRAPPER(js_engine_AudioProfile_constructor, SCRIPT_WRAPPER(js_engine_AudioProfile_finalize))

// The default profile belongs to the engine, which deletes it at end(): its script object is
// unbound then, so that later use reports an invalid native rather than reach the freed record.
void unbindDeletedProfile(AudioProfile* profile) { se::NativePtrToSeObjectMap::unbind(profile); }

// The record's fields, read and written through accessors of their own.
const std::string& profileName(AudioProfile* profile) { return profile->name; }
// These adaptors take AudioProfile* as their first parameter, which the binding treats as the
// native this.
void setProfileName(AudioProfile* profile, const std::string& name) { profile->name = name; }
uint32_t profileMaxInstances(AudioProfile* profile) { return profile->maxInstances; }
void setProfileMaxInstances(AudioProfile* profile, uint32_t maxInstances) { profile->maxInstances = maxInstances; }
double profileMinDelay(AudioProfile* profile) { return profile->minDelay; }
void setProfileMinDelay(AudioProfile* profile, double minDelay) { profile->minDelay = minDelay; }

// The const std::string& result is converted through the std::string converter, because Stored
// strips the reference and const.
JSB_BIND_GETTER(js_engine_AudioProfile_get_name, &profileName)
JSB_BIND_SETTER(js_engine_AudioProfile_set_name, &setProfileName)
JSB_BIND_GETTER(js_engine_AudioProfile_get_maxInstances, &profileMaxInstances)
JSB_BIND_SETTER(js_engine_AudioProfile_set_maxInstances, &setProfileMaxInstances)
JSB_BIND_GETTER(js_engine_AudioProfile_get_minDelay, &profileMinDelay)
JSB_BIND_SETTER(js_engine_AudioProfile_set_minDelay, &setProfileMinDelay)

const se::PropertyEntry kAudioProfileProperties[] = {
    {"name", SCRIPT_WRAPPER(js_engine_AudioProfile_get_name), SCRIPT_WRAPPER(js_engine_AudioProfile_set_name)},
    {"maxInstances", SCRIPT_WRAPPER(js_engine_AudioProfile_get_maxInstances), SCRIPT_WRAPPER(js_engine_AudioProfile_set_maxInstances)},
    {"minDelay", SCRIPT_WRAPPER(js_engine_AudioProfile_get_minDelay), SCRIPT_WRAPPER(js_engine_AudioProfile_set_minDelay)},
};

// ---------------------------------------------------------------------------------------------
// AudioEngine: static functions.

JSB_BIND_STATIC(js_engine_AudioEngine_lazyInit, &AudioEngine::lazyInit);
// end() deletes the default profile; the deleted-profile handler installed during registration
// unbinds its script object.
JSB_BIND_STATIC(js_engine_AudioEngine_end, &AudioEngine::end);
JSB_BIND_STATIC(js_engine_AudioEngine_setLoop, &AudioEngine::setLoop);
JSB_BIND_STATIC(js_engine_AudioEngine_isLoop, &AudioEngine::isLoop);
JSB_BIND_STATIC(js_engine_AudioEngine_setVolume, &AudioEngine::setVolume);
JSB_BIND_STATIC(js_engine_AudioEngine_getVolume, &AudioEngine::getVolume);
JSB_BIND_STATIC(js_engine_AudioEngine_pause, &AudioEngine::pause);
JSB_BIND_STATIC(js_engine_AudioEngine_pauseAll, &AudioEngine::pauseAll);
JSB_BIND_STATIC(js_engine_AudioEngine_resume, &AudioEngine::resume);
JSB_BIND_STATIC(js_engine_AudioEngine_resumeAll, &AudioEngine::resumeAll);
JSB_BIND_STATIC(js_engine_AudioEngine_stop, &AudioEngine::stop);
JSB_BIND_STATIC(js_engine_AudioEngine_stopAll, &AudioEngine::stopAll);
JSB_BIND_STATIC(js_engine_AudioEngine_setCurrentTime, &AudioEngine::setCurrentTime);
JSB_BIND_STATIC(js_engine_AudioEngine_getCurrentTime, &AudioEngine::getCurrentTime);
JSB_BIND_STATIC(js_engine_AudioEngine_getDuration, &AudioEngine::getDuration);
// Audio files are read inside the app's folders only.
bool audioFileAllowed(const std::string& filePath, const char* operation) {
    // The label names the operation to FileSandbox::permits along with the path.
    return engine::FileSandbox::permits(engine::FileSandbox::Access::READ, filePath, operation);
}
float getDurationFromFile(const std::string& filePath) {
    // A refused path answers kUnknownTime without the audio engine being asked.
    return audioFileAllowed(filePath, "AudioEngine.getDurationFromFile") ? AudioEngine::getDurationFromFile(filePath)
                                                                          : AudioEngine::kUnknownTime;
}
JSB_BIND_STATIC(js_engine_AudioEngine_getDurationFromFile, &getDurationFromFile);
JSB_BIND_STATIC(js_engine_AudioEngine_getState, &AudioEngine::getState);
JSB_BIND_STATIC(js_engine_AudioEngine_getMaxAudioInstance, &AudioEngine::getMaxAudioInstance);
JSB_BIND_STATIC(js_engine_AudioEngine_setMaxAudioInstance, &AudioEngine::setMaxAudioInstance);
JSB_BIND_STATIC(js_engine_AudioEngine_uncache, &AudioEngine::uncache);
JSB_BIND_STATIC(js_engine_AudioEngine_uncacheAll, &AudioEngine::uncacheAll);
JSB_BIND_STATIC(js_engine_AudioEngine_getDefaultProfile, &AudioEngine::getDefaultProfile);
JSB_BIND_STATIC(js_engine_AudioEngine_getPlayingAudioCount, &AudioEngine::getPlayingAudioCount);
JSB_BIND_STATIC(js_engine_AudioEngine_setEnabled, &AudioEngine::setEnabled);
JSB_BIND_STATIC(js_engine_AudioEngine_isEnabled, &AudioEngine::isEnabled);

// play2d(filePath, loop = false, volume = 1, profile = null).
int play2dWithProfile(const std::string& filePath, bool loop, float volume, AudioProfile* profile);
// These three fill in the defaults, so the bound overloads cover one to four arguments.
int play2dPath(const std::string& filePath) { return play2dWithProfile(filePath, false, 1.0f, nullptr); }
int play2dLooped(const std::string& filePath, bool loop) { return play2dWithProfile(filePath, loop, 1.0f, nullptr); }
int play2dAtVolume(const std::string& filePath, bool loop, float volume) {
    return play2dWithProfile(filePath, loop, volume, nullptr);
}
int play2dWithProfile(const std::string& filePath, bool loop, float volume, AudioProfile* profile) {
    // A refused path answers kNoAudioID and never reaches the audio engine.
    if (!audioFileAllowed(filePath, "AudioEngine.play2d")) return AudioEngine::kNoAudioID;
    return AudioEngine::play2d(filePath, loop, volume, profile);
}
// The overload is picked by exact argument count: play2d("a.mp3", true) has 2 arguments and runs
// play2dLooped, while 0 or 5 arguments match none and report the count.
JSB_BIND_STATIC_OVERLOADS(js_engine_AudioEngine_play2d, &play2dPath, &play2dLooped, &play2dAtVolume, &play2dWithProfile)

// preload(filePath[, callback(isSuccess)]).
bool js_engine_AudioEngine_preload(se::State& s) {
    const se::ValueArray& args = s.args();
    // One or two arguments are accepted.
    if (args.empty() || args.size() > 2) SCRIPT_REFUSE_ARG_COUNT(s);
    std::string filePath;
    SCRIPT_REQUIRE(seval_to_std_string(args[0], &filePath), false,
                     "js_engine_AudioEngine_preload : Error processing arguments");
    std::function<void(bool)> callback;
    // A null or undefined second argument counts as no callback.
    if (args.size() == 2 && !args[1].isNullOrUndefined()) {
        SCRIPT_REQUIRE(isFunction(args[1]), false, "js_engine_AudioEngine_preload : the callback is not a function");
        // Held through shared_ptr because std::function needs a copyable callable and KeptFunction
        // is not copyable; the ticket lives as long as the last copy of the callback.
        auto function = std::make_shared<KeptFunction>(args[1].toObject());
        callback = [function](bool isSuccess) { function->call(se::ValueArray{se::Value(isSuccess)}); };
    }
    if (!audioFileAllowed(filePath, "AudioEngine.preload")) {
        // The callback runs synchronously, before preload returns.
        if (callback) callback(false);  // as for a file that does not exist
        return true;
    }
    AudioEngine::preload(filePath, callback);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_engine_AudioEngine_preload)

// setFinishCallback(audioID, callback(audioID, filePath)).
bool js_engine_AudioEngine_setFinishCallback(se::State& s) {
    const se::ValueArray& args = s.args();
    // Exactly two arguments are required; the second may be null or undefined.
    if (args.size() != 2) {
        se::internal::reportArgc(__FILE__, __LINE__, args.size(), 2);
        return false;
    }
    int32_t audioID = 0;
    SCRIPT_REQUIRE(seval_to_int32(args[0], &audioID), false,
                     "js_engine_AudioEngine_setFinishCallback : Error processing arguments");
    std::function<void(int, const std::string&)> callback;
    // For null or undefined, an empty std::function is passed on.
    if (!args[1].isNullOrUndefined()) {
        SCRIPT_REQUIRE(isFunction(args[1]), false,
                         "js_engine_AudioEngine_setFinishCallback : the callback is not a function");
        auto function = std::make_shared<KeptFunction>(args[1].toObject());
        callback = [function](int id, const std::string& filePath) {
            function->call(se::ValueArray{se::Value(id), se::Value(filePath)});
        };
    }
    AudioEngine::setFinishCallback(audioID, callback);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_engine_AudioEngine_setFinishCallback)

// getProfile(audioID) or getProfile(profileName).
bool js_engine_AudioEngine_getProfile(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1) {
        se::internal::reportArgc(__FILE__, __LINE__, args.size(), 1);
        return false;
    }
    AudioProfile* profile = nullptr;
    // The string test comes first, so "3" is looked up as a profile name while 3 is taken as an
    // audio id.
    if (args[0].isString()) {
        profile = AudioEngine::getProfile(args[0].toString());
    } else {
        int32_t audioID = 0;
        SCRIPT_REQUIRE(seval_to_int32(args[0], &audioID), false,
                         "js_engine_AudioEngine_getProfile : Error processing arguments");
        // Any other value must convert to int32, or the call fails with the arguments message.
        profile = AudioEngine::getProfile(static_cast<int>(audioID));
    }
    // A profile returned here is not in the script-owned map, so its script object's finaliser
    // never deletes it.
    return native_ptr_to_seval(profile, &s.rval());
}
SCRIPT_METHOD_WRAPPER(js_engine_AudioEngine_getProfile)

const se::FunctionEntry kAudioEngineStatics[] = {
    {"lazyInit", SCRIPT_WRAPPER(js_engine_AudioEngine_lazyInit)},
    {"end", SCRIPT_WRAPPER(js_engine_AudioEngine_end)},
    {"play2d", SCRIPT_WRAPPER(js_engine_AudioEngine_play2d)},
    {"setLoop", SCRIPT_WRAPPER(js_engine_AudioEngine_setLoop)},
    {"isLoop", SCRIPT_WRAPPER(js_engine_AudioEngine_isLoop)},
    {"setVolume", SCRIPT_WRAPPER(js_engine_AudioEngine_setVolume)},
    {"getVolume", SCRIPT_WRAPPER(js_engine_AudioEngine_getVolume)},
    {"pause", SCRIPT_WRAPPER(js_engine_AudioEngine_pause)},
    {"pauseAll", SCRIPT_WRAPPER(js_engine_AudioEngine_pauseAll)},
    {"resume", SCRIPT_WRAPPER(js_engine_AudioEngine_resume)},
    {"resumeAll", SCRIPT_WRAPPER(js_engine_AudioEngine_resumeAll)},
    {"stop", SCRIPT_WRAPPER(js_engine_AudioEngine_stop)},
    {"stopAll", SCRIPT_WRAPPER(js_engine_AudioEngine_stopAll)},
    {"setCurrentTime", SCRIPT_WRAPPER(js_engine_AudioEngine_setCurrentTime)},
    {"getCurrentTime", SCRIPT_WRAPPER(js_engine_AudioEngine_getCurrentTime)},
    {"getDuration", SCRIPT_WRAPPER(js_engine_AudioEngine_getDuration)},
    {"getDurationFromFile", SCRIPT_WRAPPER(js_engine_AudioEngine_getDurationFromFile)},
    {"getState", SCRIPT_WRAPPER(js_engine_AudioEngine_getState)},
    {"setFinishCallback", SCRIPT_WRAPPER(js_engine_AudioEngine_setFinishCallback)},
    {"getMaxAudioInstance", SCRIPT_WRAPPER(js_engine_AudioEngine_getMaxAudioInstance)},
    {"setMaxAudioInstance", SCRIPT_WRAPPER(js_engine_AudioEngine_setMaxAudioInstance)},
    {"uncache", SCRIPT_WRAPPER(js_engine_AudioEngine_uncache)},
    {"uncacheAll", SCRIPT_WRAPPER(js_engine_AudioEngine_uncacheAll)},
    {"getProfile", SCRIPT_WRAPPER(js_engine_AudioEngine_getProfile)},
    {"getDefaultProfile", SCRIPT_WRAPPER(js_engine_AudioEngine_getDefaultProfile)},
    {"preload", SCRIPT_WRAPPER(js_engine_AudioEngine_preload)},
    {"getPlayingAudioCount", SCRIPT_WRAPPER(js_engine_AudioEngine_getPlayingAudioCount)},
    {"setEnabled", SCRIPT_WRAPPER(js_engine_AudioEngine_setEnabled)},
    {"isEnabled", SCRIPT_WRAPPER(js_engine_AudioEngine_isEnabled)},
};

}  // namespace

// Counts the entries still held, which is zero right after the cleanup hook has run.
size_t jsb_audio_kept_callback_count() { return kept().functions.size(); }

bool register_all_audioengine(se::Object* global) {
    // The namespace object stays held by this value while the classes are registered into it.
    se::Value nsVal;
    // An existing `jsb` object is reused; a missing or non-object value is replaced by a new plain
    // object.
    if (!global->getProperty("jsb", &nsVal) || !nsVal.isObject()) {
        // Rooted until nsVal holds it, so the new object is kept alive in between.
        se::RootedObject created(se::Object::createPlainObject());
        nsVal.setObject(created.get(), true);
        global->setProperty("jsb", nsVal);
    }
    se::Object* ns = nsVal.toObject();

    jsb_binding::ClassRegistration<AudioProfile>("AudioProfile", ns, nullptr, SCRIPT_WRAPPER(js_engine_AudioProfile_constructor))
        .properties(kAudioProfileProperties)
        .finalizer(SCRIPT_WRAPPER(js_engine_AudioProfile_finalize))
        .install(&jsb_AudioProfile_class, &jsb_AudioProfile_proto);
    // No constructor is given, so scripts cannot construct AudioEngine and use only its statics.
    jsb_binding::ClassRegistration<AudioEngine>("AudioEngine", ns)
        .statics(kAudioEngineStatics)
        .install(&jsb_AudioEngine_class, &jsb_AudioEngine_proto);

    AudioEngine::setProfileDeletedHandler(unbindDeletedProfile);
    // The engine cycle ends: its functions are never called again.
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] {
        // Swapped out rather than cleared: the table is already empty while the dropped values are
        // released at the end of the hook, and `next` keeps counting.
        std::unordered_map<uint64_t, se::Value> dropped;
        dropped.swap(kept().functions);
    });
    // Leaves no exception pending from a registration step that raised one.
    se::ScriptEngine::getInstance()->clearException();
    return true;
}
