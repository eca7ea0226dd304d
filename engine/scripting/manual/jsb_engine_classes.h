#pragma once

// Engine classes bound for scripts in the namespace "jsb": FileUtils (the file layer),
// PlistParser (the SAX parser under the property-list parser), and the canvas classes
// CanvasGradient and CanvasRenderingContext2D (jsb_canvas.h).

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Each class and its prototype, kept by its registration for the conversions.
extern se::Class* jsb_FileUtils_class;
extern se::Object* jsb_FileUtils_proto;
extern se::Class* jsb_PlistParser_class;
extern se::Object* jsb_PlistParser_proto;

bool js_register_engine_FileUtils(se::Object* ns);
bool js_register_engine_PlistParser(se::Object* ns);

// Registration callback of the engine classes: takes or creates the namespace "jsb" and
// registers, in this order, FileUtils, Device, PlistParser, CanvasGradient,
// CanvasRenderingContext2D and LabelRenderer.
bool register_all_engine(se::Object* global);

// Adds `jsb.FileUtils.prototype.listFilesRecursively(directory, array)`; false (with a log line)
// when the class is not registered.
bool jsb_register_file_utils_manual();
