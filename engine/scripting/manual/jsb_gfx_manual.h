#pragma once

// The gfx bindings that take option objects, typed arrays or values of several kinds:
// Device clear and setUniform, buffer init and update with their fields, FrameBuffer
// init with its targets, and the vertex format class "VertexFormatNative".

#include "engine/scripting/jswrapper/v8/SeApi.h"

extern se::Class* jsb_gfx_VertexFormat_class;
extern se::Object* jsb_gfx_VertexFormat_proto;

// Registration callback, run after register_all_gfx: takes or creates the namespace
// "gfx", registers "VertexFormatNative" and adds the functions and fields to the
// prototypes of Device, VertexBuffer, IndexBuffer and FrameBuffer. Returns true.
bool register_all_gfx_manual(se::Object* global);
