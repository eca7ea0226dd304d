#pragma once

// The renderer classes for scripts, in the script namespace "renderer": ProgramLib, EffectBase,
// EffectNative (the effect asset), EffectVariant, View, Camera, Light, Scene, Base (the base
// renderer) and ForwardRenderer; then scene assembly: MemPool, NodeMemPool, NodeProxy, RenderFlow,
// AssemblerBase, Assembler, RenderDataList, AssemblerSprite, SimpleSprite2D, SimpleSprite3D,
// SlicedSprite2D, SlicedSprite3D, MaskAssembler, CustomAssembler, MeshAssembler, TiledMapAssembler
// and Particle3DAssembler. Each has the operations of its native class that scripts call; the
// assembler classes also have `ctor`, which gives a script subclass's object its native object.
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
extern se::Class* jsb_renderer_MemPool_class;
extern se::Object* jsb_renderer_MemPool_proto;
extern se::Class* jsb_renderer_NodeMemPool_class;
extern se::Object* jsb_renderer_NodeMemPool_proto;
extern se::Class* jsb_renderer_NodeProxy_class;
extern se::Object* jsb_renderer_NodeProxy_proto;
extern se::Class* jsb_renderer_RenderFlow_class;
extern se::Object* jsb_renderer_RenderFlow_proto;
extern se::Class* jsb_renderer_AssemblerBase_class;
extern se::Object* jsb_renderer_AssemblerBase_proto;
extern se::Class* jsb_renderer_Assembler_class;
extern se::Object* jsb_renderer_Assembler_proto;
extern se::Class* jsb_renderer_RenderDataList_class;
extern se::Object* jsb_renderer_RenderDataList_proto;
extern se::Class* jsb_renderer_AssemblerSprite_class;
extern se::Object* jsb_renderer_AssemblerSprite_proto;
extern se::Class* jsb_renderer_SimpleSprite2D_class;
extern se::Object* jsb_renderer_SimpleSprite2D_proto;
extern se::Class* jsb_renderer_SimpleSprite3D_class;
extern se::Object* jsb_renderer_SimpleSprite3D_proto;
extern se::Class* jsb_renderer_SlicedSprite2D_class;
extern se::Object* jsb_renderer_SlicedSprite2D_proto;
extern se::Class* jsb_renderer_SlicedSprite3D_class;
extern se::Object* jsb_renderer_SlicedSprite3D_proto;
extern se::Class* jsb_renderer_MaskAssembler_class;
extern se::Object* jsb_renderer_MaskAssembler_proto;
extern se::Class* jsb_renderer_CustomAssembler_class;
extern se::Object* jsb_renderer_CustomAssembler_proto;
extern se::Class* jsb_renderer_MeshAssembler_class;
extern se::Object* jsb_renderer_MeshAssembler_proto;
extern se::Class* jsb_renderer_TiledMapAssembler_class;
extern se::Object* jsb_renderer_TiledMapAssembler_proto;
extern se::Class* jsb_renderer_Particle3DAssembler_class;
extern se::Object* jsb_renderer_Particle3DAssembler_proto;

// Registration callback: takes or creates the namespace "renderer" on the global object and
// registers the classes in the order above, parents first. Returns true.
bool register_all_renderer(se::Object* global);
