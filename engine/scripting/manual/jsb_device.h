#pragma once

// The engine class "Device" in the namespace "jsb": the device queries and switches, as static
// functions.

#include "engine/scripting/jswrapper/v8/SeApi.h"

extern se::Class* jsb_Device_class;
extern se::Object* jsb_Device_proto;

// Registers the class into the namespace object `ns`.
bool js_register_engine_Device(se::Object* ns);

// Adds `jsb.Device.getDeviceMotionValue()`: one script array of the nine motion values, made on
// first use, refreshed and returned by every call, let go before the script engine cleans up.
bool jsb_register_device_manual();
