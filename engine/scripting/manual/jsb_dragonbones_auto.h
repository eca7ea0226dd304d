#pragma once

// The DragonBones classes for scripts, in the script namespace "dragonBones": the runtime's classes
// (BaseObject and the pooled objects derived from it, Matrix, Transform, WorldClock, BaseFactory) and
// the engine's adapters (EngineFactory, EngineArmatureDisplay, EngineSlot, EngineTextureAtlasData,
// EngineTextureData), each with the operations scripts call. jsb_dragonbones_manual.h adds the
// hand-written functions and the hooks that tie the runtime's objects to their script objects.
//
// Runtime objects are handed to scripts rooted and stay bound until the runtime recycles them;
// records without a class of their own (rectangles, colour transforms, user data, animation
// configurations, number lists) are copied into plain objects. Only EngineFactory and
// EngineArmatureDisplay can be constructed from scripts.

#include "engine/scripting/jswrapper/v8/SeApi.h"

// The classes and prototypes of the current engine cycle (null outside one).
extern se::Class* jsb_dragonBones_Slot_class;
extern se::Object* jsb_dragonBones_Slot_proto;
extern se::Class* jsb_dragonBones_Matrix_class;
extern se::Object* jsb_dragonBones_Matrix_proto;
extern se::Class* jsb_dragonBones_Transform_class;
extern se::Object* jsb_dragonBones_Transform_proto;
extern se::Class* jsb_dragonBones_BaseObject_class;
extern se::Object* jsb_dragonBones_BaseObject_proto;
extern se::Class* jsb_dragonBones_Animation_class;
extern se::Object* jsb_dragonBones_Animation_proto;
extern se::Class* jsb_dragonBones_TextureData_class;
extern se::Object* jsb_dragonBones_TextureData_proto;
extern se::Class* jsb_dragonBones_EngineTextureData_class;
extern se::Object* jsb_dragonBones_EngineTextureData_proto;
extern se::Class* jsb_dragonBones_BaseFactory_class;
extern se::Object* jsb_dragonBones_BaseFactory_proto;
extern se::Class* jsb_dragonBones_EngineFactory_class;
extern se::Object* jsb_dragonBones_EngineFactory_proto;
extern se::Class* jsb_dragonBones_ArmatureCacheMgr_class;
extern se::Object* jsb_dragonBones_ArmatureCacheMgr_proto;
extern se::Class* jsb_dragonBones_WorldClock_class;
extern se::Object* jsb_dragonBones_WorldClock_proto;
extern se::Class* jsb_dragonBones_TextureAtlasData_class;
extern se::Object* jsb_dragonBones_TextureAtlasData_proto;
extern se::Class* jsb_dragonBones_EngineArmatureDisplay_class;
extern se::Object* jsb_dragonBones_EngineArmatureDisplay_proto;
extern se::Class* jsb_dragonBones_AnimationState_class;
extern se::Object* jsb_dragonBones_AnimationState_proto;
extern se::Class* jsb_dragonBones_BoneData_class;
extern se::Object* jsb_dragonBones_BoneData_proto;
extern se::Class* jsb_dragonBones_ArmatureData_class;
extern se::Object* jsb_dragonBones_ArmatureData_proto;
extern se::Class* jsb_dragonBones_EngineTextureAtlasData_class;
extern se::Object* jsb_dragonBones_EngineTextureAtlasData_proto;
extern se::Class* jsb_dragonBones_TransformObject_class;
extern se::Object* jsb_dragonBones_TransformObject_proto;
extern se::Class* jsb_dragonBones_EngineSlot_class;
extern se::Object* jsb_dragonBones_EngineSlot_proto;
extern se::Class* jsb_dragonBones_Armature_class;
extern se::Object* jsb_dragonBones_Armature_proto;
extern se::Class* jsb_dragonBones_Bone_class;
extern se::Object* jsb_dragonBones_Bone_proto;
extern se::Class* jsb_dragonBones_SkinData_class;
extern se::Object* jsb_dragonBones_SkinData_proto;
extern se::Class* jsb_dragonBones_EventObject_class;
extern se::Object* jsb_dragonBones_EventObject_proto;
extern se::Class* jsb_dragonBones_SlotData_class;
extern se::Object* jsb_dragonBones_SlotData_proto;
extern se::Class* jsb_dragonBones_DragonBonesData_class;
extern se::Object* jsb_dragonBones_DragonBonesData_proto;
extern se::Class* jsb_dragonBones_AnimationData_class;
extern se::Object* jsb_dragonBones_AnimationData_proto;

// Registration callback: takes or creates the namespace "dragonBones" on the global object and
// registers the classes, parents first. Returns true.
bool register_all_dragonbones(se::Object* global);
