#pragma once

// jsb.loadFont(family, source): registers a font file shipped with the game for the whole process and
// answers the family name to draw it with on the canvas.

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Registration callback: defines loadFont on the `jsb` object of the global functions. True.
bool jsb_register_load_font(se::Object* global);
