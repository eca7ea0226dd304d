#pragma once

// The video player class in namespace "jsb": VideoPlayer (`new jsb.VideoPlayer()`), its
// operations bound one to one. A listener given to addEventListener is called with the player as
// `this` and no arguments; it is a native reference of the player's script object (see
// jsb_script_callback.h), so a player that scripts dropped is collected with its listeners.

#include "engine/scripting/jswrapper/v8/SeApi.h"

extern se::Class* jsb_VideoPlayer_class;
extern se::Object* jsb_VideoPlayer_proto;

bool register_all_video(se::Object* global);
