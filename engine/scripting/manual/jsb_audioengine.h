#pragma once

// The audio classes in namespace "jsb": AudioProfile (a record scripts make and fill) and
// AudioEngine (static functions over engine::AudioEngine). Script callbacks are kept by this
// module and dropped when the script engine cleans up: no callback of an ended engine cycle is
// ever called.

#include "engine/scripting/jswrapper/v8/SeApi.h"

extern se::Class* jsb_AudioProfile_class;
extern se::Object* jsb_AudioProfile_proto;
extern se::Class* jsb_AudioEngine_class;
extern se::Object* jsb_AudioEngine_proto;

bool register_all_audioengine(se::Object* global);

// Script callbacks held for the audio engine (tests).
size_t jsb_audio_kept_callback_count();
