/*
 * Exposes the engine's VideoPlayer to scripts as jsb.VideoPlayer. The JSB_BIND macros wrap each
 * native operation for scripts, and register_all_video puts those wrappers in a method table and
 * installs the class with its constructor and finalizer. setURL and addEventListener go through
 * local adapters first: one filters the URL through the file sandbox, the other wraps the script
 * function as a callback owned by the player's script object.
 */
#include "engine/scripting/manual/jsb_video.h"

#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_script_callback.h"
#include "engine/storage/FileSandbox.h"
#include "engine/ui/VideoPlayer.h"

using engine::VideoPlayer;

// Written by install during registration; null until register_all_video has run.
se::Class* jsb_VideoPlayer_class = nullptr;
se::Object* jsb_VideoPlayer_proto = nullptr;

namespace {


// addEventListener(name, callback): null or undefined removes the listener of the name.
void addEventListener(VideoPlayer* self, const std::string& name, const JsbFunctionArgument& callback) {
    // The player's script object, when it has one, owns the callback; a player without one passes
    // null as owner.
    se::Value owner = jsb_script_object_of(self);
    self->addEventListener(name, jsb_make_script_callback<void(), JsbNoArguments, JsbNoResult>(
                                     owner.isObject() ? owner.toObject() : nullptr, callback.function));
}

// A local video is played from the app's folders only, and so is every file its media names. A
// refused URL leaves the player with nothing to play, as a video that fails to load.
void setURL(VideoPlayer* self, const std::string& url) {
    // Confinement is applied before the check and whatever its outcome, so a refused URL still
    // leaves the player confined.
    self->confineToAppFolders();
    const bool permitted = engine::FileSandbox::permitsUrl(engine::FileSandbox::Access::READ, url, "VideoPlayer.setURL");
    // A refused URL is passed on as an empty string instead of skipping the call.
    self->setURL(permitted ? url : std::string());
}

}  // namespace

// The finalizer is bound first because the constructor's wrapper names it.
JSB_BIND_REF_FINALIZER(js_video_VideoPlayer_finalize, VideoPlayer)
JSB_BIND_REF_CONSTRUCTOR(js_video_VideoPlayer_constructor, VideoPlayer, SCRIPT_WRAPPER(js_video_VideoPlayer_finalize))

JSB_BIND_METHOD(js_video_VideoPlayer_setURL, &setURL)
JSB_BIND_METHOD(js_video_VideoPlayer_play, &VideoPlayer::play)
JSB_BIND_METHOD(js_video_VideoPlayer_pause, &VideoPlayer::pause)
JSB_BIND_METHOD(js_video_VideoPlayer_stop, &VideoPlayer::stop)
JSB_BIND_METHOD(js_video_VideoPlayer_seekTo, &VideoPlayer::seekTo)
JSB_BIND_METHOD(js_video_VideoPlayer_setKeepAspectRatioEnabled, &VideoPlayer::setKeepAspectRatioEnabled)
JSB_BIND_METHOD(js_video_VideoPlayer_isKeepAspectRatioEnabled, &VideoPlayer::isKeepAspectRatioEnabled)
JSB_BIND_METHOD(js_video_VideoPlayer_setFullScreenEnabled, &VideoPlayer::setFullScreenEnabled)
JSB_BIND_METHOD(js_video_VideoPlayer_addEventListener, &addEventListener)
JSB_BIND_METHOD(js_video_VideoPlayer_onPlayEvent, &VideoPlayer::onPlayEvent)
JSB_BIND_METHOD(js_video_VideoPlayer_setVisible, &VideoPlayer::setVisible)
JSB_BIND_METHOD(js_video_VideoPlayer_setFrame, &VideoPlayer::setFrame)
JSB_BIND_METHOD(js_video_VideoPlayer_currentTime, &VideoPlayer::currentTime)
JSB_BIND_METHOD(js_video_VideoPlayer_duration, &VideoPlayer::duration)

bool register_all_video(se::Object* global) {
    se::Value holder;
    se::Object* ns = jsb_get_or_create_namespace(global, "jsb", &holder);
    // Without a namespace object nothing can be installed, so registration reports failure.
    if (!ns) return false;
// Each row pairs a script method name with the wrapper of the same suffix, so a name and its
// binding cannot drift apart.
#define ROW(name) {#name, SCRIPT_WRAPPER(js_video_VideoPlayer_##name)}
    static const se::FunctionEntry kMethods[] = {
        ROW(setURL),
        ROW(play),
        ROW(pause),
        ROW(stop),
        ROW(seekTo),
        ROW(setKeepAspectRatioEnabled),
        ROW(isKeepAspectRatioEnabled),
        ROW(setFullScreenEnabled),
        ROW(addEventListener),
        ROW(onPlayEvent),
        ROW(setVisible),
        ROW(setFrame),
        ROW(currentTime),
        ROW(duration),
    };
#undef ROW
    jsb_binding::ClassRegistration<VideoPlayer>("VideoPlayer", ns, nullptr, SCRIPT_WRAPPER(js_video_VideoPlayer_constructor))
        .functions(kMethods)
        .finalizer(SCRIPT_WRAPPER(js_video_VideoPlayer_finalize))
        .extendable("jsb")
        .install(&jsb_VideoPlayer_class, &jsb_VideoPlayer_proto);
    return true;
}
