#pragma once

// The graphics device classes for scripts, in the script namespace "gfx":
// GraphicsHandle, IndexBuffer, VertexBuffer, Device (the graphics device), FrameBuffer,
// RenderTarget, RenderBuffer, Texture, Texture2D and Program, each with the operations
// of its native class that scripts call. Options objects, typed arrays and the vertex
// format class come from jsb_gfx_manual.h.

#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/jsb_binding.h"

// The classes and prototypes of the current engine cycle (null outside one).
extern se::Class* jsb_gfx_GraphicsHandle_class;
extern se::Object* jsb_gfx_GraphicsHandle_proto;
extern se::Class* jsb_gfx_IndexBuffer_class;
extern se::Object* jsb_gfx_IndexBuffer_proto;
extern se::Class* jsb_gfx_VertexBuffer_class;
extern se::Object* jsb_gfx_VertexBuffer_proto;
extern se::Class* jsb_gfx_DeviceGraphics_class;
extern se::Object* jsb_gfx_DeviceGraphics_proto;
extern se::Class* jsb_gfx_FrameBuffer_class;
extern se::Object* jsb_gfx_FrameBuffer_proto;
extern se::Class* jsb_gfx_RenderTarget_class;
extern se::Object* jsb_gfx_RenderTarget_proto;
extern se::Class* jsb_gfx_RenderBuffer_class;
extern se::Object* jsb_gfx_RenderBuffer_proto;
extern se::Class* jsb_gfx_Texture_class;
extern se::Object* jsb_gfx_Texture_proto;
extern se::Class* jsb_gfx_Texture2D_class;
extern se::Object* jsb_gfx_Texture2D_proto;
extern se::Class* jsb_gfx_Program_class;
extern se::Object* jsb_gfx_Program_proto;

// Registration callback: takes or creates the namespace "gfx" on the global object and
// registers the ten classes in the order above. Returns true.
bool register_all_gfx(se::Object* global);

// The native this of a function added to a prototype by hand, checked against the class.
#define JSB_GFX_NATIVE_THIS(Type, cls, state, var)                    \
    Type* var = jsb_binding::nativeThisOfClass<Type>((state), (cls)); \
    SCRIPT_REQUIRE(var, false, "%s : Invalid Native Object", __FUNCTION__)
