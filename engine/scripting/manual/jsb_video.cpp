#include "engine/scripting/manual/jsb_video.h"

#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_script_callback.h"
#include "engine/storage/FileSandbox.h"
#include "engine/ui/VideoPlayer.h"

using engine::VideoPlayer;

se::Class* jsb_VideoPlayer_class = nullptr;
se::Object* jsb_VideoPlayer_proto = nullptr;

namespace {


// addEventListener(name, callback): null or undefined removes the listener of the name.
void addEventListener(VideoPlayer* self, const std::string& name, const JsbFunctionArgument& callback) {
    se::Value owner = jsb_script_object_of(self);
    self->addEventListener(name, jsb_make_script_callback<void(), JsbNoArguments, JsbNoResult>(
                                     owner.isObject() ? owner.toObject() : nullptr, callback.function));
}

// A local video is played from the app's folders only.
void setURL(VideoPlayer* self, const std::string& url) {
    if (engine::FileSandbox::permitsUrl(engine::FileSandbox::Access::READ, url, "VideoPlayer.setURL")) self->setURL(url);
}

}  // namespace

SE_BIND_REF_FINALIZER(js_video_VideoPlayer_finalize, VideoPlayer)
SE_BIND_REF_CTOR(js_video_VideoPlayer_constructor, VideoPlayer, _SE(js_video_VideoPlayer_finalize))

SE_BIND_METHOD_AUTO(js_video_VideoPlayer_setURL, &setURL)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_play, &VideoPlayer::play)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_pause, &VideoPlayer::pause)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_stop, &VideoPlayer::stop)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_seekTo, &VideoPlayer::seekTo)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_setKeepAspectRatioEnabled, &VideoPlayer::setKeepAspectRatioEnabled)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_isKeepAspectRatioEnabled, &VideoPlayer::isKeepAspectRatioEnabled)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_setFullScreenEnabled, &VideoPlayer::setFullScreenEnabled)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_addEventListener, &addEventListener)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_onPlayEvent, &VideoPlayer::onPlayEvent)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_setVisible, &VideoPlayer::setVisible)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_setFrame, &VideoPlayer::setFrame)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_currentTime, &VideoPlayer::currentTime)
SE_BIND_METHOD_AUTO(js_video_VideoPlayer_duration, &VideoPlayer::duration)

bool register_all_video(se::Object* global) {
    se::Value holder;
    se::Object* ns = jsb_get_or_create_namespace(global, "jsb", &holder);
    if (!ns) return false;
#define ROW(name) {#name, _SE(js_video_VideoPlayer_##name)}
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
    jsb_binding::ClassRegistration<VideoPlayer>("VideoPlayer", ns, nullptr, _SE(js_video_VideoPlayer_constructor))
        .functions(kMethods)
        .finalizer(_SE(js_video_VideoPlayer_finalize))
        .extendable("jsb")
        .install(&jsb_VideoPlayer_class, &jsb_VideoPlayer_proto);
    return true;
}
