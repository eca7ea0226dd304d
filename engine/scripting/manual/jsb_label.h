#pragma once

// jsb.LabelRenderer, the native half of a TrueType label: the class with its constructor,
// bindNodeProxy, setEffect and render, and its hand-written extras: init, which makes the two records
// the label shares with its script (`_cfg`, `_layout`), and the description of their byte layout
// (`jsb.LabelRenderer._cfgFields`, `jsb.LabelRenderer._layoutFields`, `jsb.__isLittleEndian__`).

#include "engine/scripting/jswrapper/v8/SeApi.h"

extern se::Class* jsb_LabelRenderer_class;
extern se::Object* jsb_LabelRenderer_proto;

// The class, into the namespace object "jsb".
bool js_register_engine_LabelRenderer(se::Object* ns);
// init on the prototype.
bool jsb_register_label_init();
// The layout descriptor, on the global "jsb" (made when absent).
bool jsb_register_label_layout_descriptor(se::Object* global);
