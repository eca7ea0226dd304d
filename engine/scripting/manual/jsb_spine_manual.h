#pragma once

// The spine module's functions on the namespace "spine" that manage skeleton data by the scripts'
// asset uuid (initSkeletonRenderer, retainSkeletonData, disposeSkeletonData), and the hooks that tie script wrappers to
// the runtime: every block the runtime frees unbinds the wrappers of the objects in it, and when the
// script engine goes the skeleton-data registry forgets the scripts' destroy callback and
// registrations.

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Registration callback: defines the functions, installs the runtime's dispose hook and adds the
// after-cleanup hook. Returns true.
bool register_all_spine_manual(se::Object* global);
