#pragma once

// The renderer classes for scripts, in the script namespace "renderer": ProgramLib, EffectBase,
// EffectNative (the effect asset), EffectVariant, View, Camera, Light, Scene, Base (the base
// renderer) and ForwardRenderer, each with the operations of its native class that scripts call.
// jsb_renderer_manual.h adds what takes or fills plain script objects.

#include "engine/scripting/jswrapper/v8/SeApi.h"

// The classes and prototypes of the current engine cycle (null outside one).
extern se::Class* jsb_renderer_ProgramLib_class;
extern se::Object* jsb_renderer_ProgramLib_proto;
extern se::Class* jsb_renderer_EffectBase_class;
extern se::Object* jsb_renderer_EffectBase_proto;
extern se::Class* jsb_renderer_Effect_class;
extern se::Object* jsb_renderer_Effect_proto;
extern se::Class* jsb_renderer_EffectVariant_class;
extern se::Object* jsb_renderer_EffectVariant_proto;
extern se::Class* jsb_renderer_View_class;
extern se::Object* jsb_renderer_View_proto;
extern se::Class* jsb_renderer_Camera_class;
extern se::Object* jsb_renderer_Camera_proto;
extern se::Class* jsb_renderer_Light_class;
extern se::Object* jsb_renderer_Light_proto;
extern se::Class* jsb_renderer_Scene_class;
extern se::Object* jsb_renderer_Scene_proto;
extern se::Class* jsb_renderer_BaseRenderer_class;
extern se::Object* jsb_renderer_BaseRenderer_proto;
extern se::Class* jsb_renderer_ForwardRenderer_class;
extern se::Object* jsb_renderer_ForwardRenderer_proto;

// Registration callback: takes or creates the namespace "renderer" on the global object and
// registers the classes in the order above, parents first. Returns true.
bool register_all_renderer(se::Object* global);
