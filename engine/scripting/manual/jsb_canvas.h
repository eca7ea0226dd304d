#pragma once

// The canvas for scripts: the engine classes `jsb.CanvasGradient` and `jsb.CanvasRenderingContext2D`
// (constructors and methods), and the hand-written extras on the context's prototype (the property
// accessors, `_setCanvasBufferUpdatedCallback` and `_setPremultiply`).

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Each class and its prototype, kept by its registration for the conversions.
extern se::Class* jsb_CanvasGradient_class;
extern se::Object* jsb_CanvasGradient_proto;
extern se::Class* jsb_CanvasRenderingContext2D_class;
extern se::Object* jsb_CanvasRenderingContext2D_proto;

// Register the classes into the namespace object `ns` ("jsb").
bool js_register_engine_CanvasGradient(se::Object* ns);
bool js_register_engine_CanvasRenderingContext2D(se::Object* ns);

// Adds the property accessors, `_setCanvasBufferUpdatedCallback` and `_setPremultiply` to the
// context's prototype; false (with a log line) when the class is not registered.
bool jsb_register_canvas_manual();
