#pragma once

// The middleware classes for scripts, in the script namespace "middleware": Texture2D (the native
// counterpart of a script texture that skeleton data refers to) and MiddlewareManager (the per-frame
// passes over skeletons and particle systems); and, in a registration row of its own, the particle
// simulator.

#include "engine/scripting/jswrapper/v8/SeApi.h"

extern se::Class* jsb_middleware_Texture2D_class;
extern se::Object* jsb_middleware_Texture2D_proto;
extern se::Class* jsb_middleware_MiddlewareManager_class;
extern se::Object* jsb_middleware_MiddlewareManager_proto;
extern se::Class* jsb_middleware_ParticleSimulator_class;
extern se::Object* jsb_middleware_ParticleSimulator_proto;

// Takes or creates the namespace "middleware" and registers Texture2D and MiddlewareManager.
bool register_all_middleware(se::Object* global);
// Takes or creates the namespace "middleware" and registers ParticleSimulator.
bool register_all_particle(se::Object* global);
