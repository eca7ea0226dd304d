#pragma once

// Hand-written DragonBones bindings, added after the DragonBones classes:
// - Armature: getDisplay, getSlots, getBones, getBoneByDisplay, getSlotByDisplay;
// - ArmatureData: the read-only properties animations, bones, skins and slots (plain objects by name);
// - DragonBonesData: the read-only property armatureNames;
// - Slot: the property displayIndex, getDisplay (the display of the child armature the slot shows,
//   else null) and setDisplay (display, display type);
// and the two hooks that tie the runtime to the script engine:
// - the runtime pool's recycle-or-destroy hook: a recycled or deleted runtime object's script object,
//   and those of the values embedded in it, are unbound (at the end of the frame when the collector is
//   running), so they report an invalid native object from then on;
// - the after-cleanup hook: every runtime object still alive goes back to its pool, the pools are
//   emptied and the factory with the runtime instance is destroyed; the next start makes them anew.
//   It logs "Starting to cleanup dragonbones object, count: %d" and "After cleanup, dragonbones object
//   remained count: %d" (and each object left) on standard output.

#include "engine/scripting/jswrapper/v8/SeApi.h"

bool register_all_dragonbones_manual(se::Object* global);

// What the after-cleanup hook does; also safe to call without a factory.
void jsb_dragonbones_cleanup();
