#pragma once

// The hand-written engine extras: one registration callback that runs after the engine classes and
// adds to them, step by step in a fixed order.

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Registration callback; returns true.
bool register_all_engine_manual(se::Object* global);
