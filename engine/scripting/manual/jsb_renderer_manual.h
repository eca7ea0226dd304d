#pragma once

// Hand-written renderer bindings, added after the renderer classes: Camera.screenToWorld,
// worldToScreen, setNode and getNode; Light.extractView and setNode; View.getForward and getPosition;
// renderer.addStage, stageIDs and stageID, and the class "Config" with its static addStage;
// EffectNative.self and init (from an effect record); EffectBase.setProperty.

#include "engine/scripting/jswrapper/v8/SeApi.h"

bool register_all_renderer_manual(se::Object* global);
