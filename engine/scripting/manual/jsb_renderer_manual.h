#pragma once

// Hand-written renderer bindings, added after the renderer classes: the class "Config" with its static
// addStage, renderer.addStage, renderer.stageIDs and renderer.stageID; Camera.screenToWorld and
// worldToScreen, View.getForward and getPosition, Light.extractView; EffectNative.init (from an effect
// record) and self; EffectBase.setProperty.

#include "engine/scripting/jswrapper/v8/SeApi.h"

bool register_all_renderer_manual(se::Object* global);
