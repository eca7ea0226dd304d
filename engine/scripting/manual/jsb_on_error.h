#pragma once

// `jsb.onError(fn)`: the script's exception hook. The engine calls `fn(location, message, stack)`
// for every uncaught error it reports. The function is held (rooted) only while it is installed: a
// later call lets the earlier one go, and the engine's cleanup removes it, so no restart leaves
// the engine calling a function of a finished cycle. Engine thread only.

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Makes `jsb` when it is missing and defines `jsb.onError`; true.
bool jsb_register_on_error(se::Object* global);
