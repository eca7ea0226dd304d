#pragma once

// The engine class "Device" in the namespace "jsb": the device queries and switches, as static
// functions.

#include "engine/scripting/jswrapper/v8/SeApi.h"

extern se::Class* jsb_Device_class;
extern se::Object* jsb_Device_proto;

// Registers the class into the namespace object `ns`.
bool js_register_engine_Device(se::Object* ns);
