#pragma once

// The spine classes for scripts, in the script namespace "spine": the adapters' vertex effect
// delegate and skeleton-data manager, and the runtime's own classes (data, skeletons, bones, slots,
// attachments, constraints, animations, timelines, the animation state and its track entries,
// events, vertex effects), each with the operations scripts call. Runtime objects have no script
// constructors: scripts receive them from the adapters and from other runtime objects.

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Registration callback: takes or creates the namespace "spine" on the global object and
// registers every class, parents first. Returns true.
bool register_all_spine(se::Object* global);

// The class of a runtime type of the current engine cycle, by its script name ("Bone", "Slot" ...);
// null when there is none.
se::Class* jsb_spine_class(const char* scriptName);
