#pragma once

// The first module registration callback: the global script functions and the
// script namespace object `jsb` that native code keeps for the current engine.

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Registration callback: defines `require` and `requireModule` on the global object,
// takes the global "jsb" object when it is an object (creating a plain one otherwise)
// and adds the after-cleanup hook that empties the module cache and releases `jsb`.
bool jsb_register_global_variables(se::Object* global);

// The script object `jsb` of the current engine cycle; null outside one.
se::Object* jsb_get_jsb_object();
