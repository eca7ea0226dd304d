#pragma once

// A small armature for the adapter tests and a fixture that leaves no runtime state behind.
//
// "hero" (30 frames per second): bones root, arm (x 10, length 2) under root, hand (x 20, length 20)
// under arm; slots body (root; images "tex" moved by x 1 and "rot"; red at 50 %), glow (arm; "tex",
// blend mode add) and weapon (hand; the child armature "sword"). Animation "walk": 30 frames played
// twice, arm moves by x 30, a frame event "step" at frame 3 and a sound event "thud" at frame 20.
// "sword": bone blade, slot bladeImg (image "blade"), animation "swing" (looping). "empty": one bone,
// no slot. The atlas (128 x 128) has "tex" 40 x 20, "rot" 40 x 20 packed rotated and "blade" 8 x 32.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/scripting/manual/jsb_dragonbones_manual.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesHeaders.h"
#include "engine/skeletal/dragonbones/EngineArmatureDisplay.h"
#include "engine/skeletal/dragonbones/EngineFactory.h"
#include "engine/skeletal/dragonbones/EngineSlot.h"
#include "engine/skeletal/dragonbones/EngineTextureAtlasData.h"

namespace dbadaptertest {

inline const char* const kHeroJson = R"({
  "name": "hero", "version": "5.5", "frameRate": 30,
  "armature": [
    {
      "name": "hero", "frameRate": 30,
      "bone": [
        {"name": "root"},
        {"name": "arm", "parent": "root", "length": 2, "transform": {"x": 10}},
        {"name": "hand", "parent": "arm", "length": 20, "transform": {"x": 20}}
      ],
      "slot": [
        {"name": "body", "parent": "root", "color": {"rM": 50}},
        {"name": "glow", "parent": "arm", "blendMode": "add"},
        {"name": "weapon", "parent": "hand"}
      ],
      "skin": [{"name": "", "slot": [
        {"name": "body", "display": [{"name": "tex", "transform": {"x": 1}}, {"name": "rot"}]},
        {"name": "glow", "display": [{"name": "tex"}]},
        {"name": "weapon", "display": [{"type": "armature", "name": "sword"}]}
      ]}],
      "animation": [
        {"name": "walk", "duration": 30, "playTimes": 2,
         "bone": [{"name": "arm", "translateFrame": [{"duration": 30, "tweenEasing": 0}, {"duration": 0, "x": 30}]}],
         "frame": [
           {"duration": 3},
           {"duration": 17, "actions": [{"type": 10, "name": "step", "bone": "arm"}]},
           {"duration": 10, "actions": [{"type": 11, "name": "thud"}]}
         ]}
      ]
    },
    {
      "name": "sword",
      "bone": [{"name": "blade"}],
      "slot": [{"name": "bladeImg", "parent": "blade"}],
      "skin": [{"slot": [{"name": "bladeImg", "display": [{"name": "blade"}]}]}],
      "animation": [{"name": "swing", "duration": 10, "playTimes": 0}]
    },
    {"name": "empty", "bone": [{"name": "only"}]}
  ]
})";

inline const char* const kHeroAtlasJson = R"({
  "name": "hero", "imagePath": "hero_tex.png", "width": 128, "height": 128,
  "SubTexture": [
    {"name": "tex", "x": 0, "y": 0, "width": 40, "height": 20},
    {"name": "rot", "x": 64, "y": 0, "width": 40, "height": 20, "rotated": true},
    {"name": "blade", "x": 0, "y": 32, "width": 8, "height": 32}
  ]
})";

// Drains the autorelease pool and cleans every runtime object up (what the script engine's clean-up
// does), the log lines dropped.
inline void cleanUpDragonBones() {
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
    testing::internal::CaptureStdout();
    jsb_dragonbones_cleanup();
    testing::internal::GetCapturedStdout();
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
}

// Drains the autorelease pool and cleans every runtime object up after each test (what the script
// engine's clean-up does), so each test starts without a factory, a runtime instance or live objects.
class DragonBonesTest : public ::testing::Test {
protected:
    void TearDown() override { cleanUp(); }

    static void drainPool() { engine::PoolManager::getInstance()->getCurrentPool()->clear(); }
    static void cleanUp() { cleanUpDragonBones(); }

    // The singleton with the hero data and atlas cached under "hero".
    static dragonBones::EngineFactory* heroFactory() {
        dragonBones::EngineFactory* factory = dragonBones::EngineFactory::getFactory();
        EXPECT_NE(factory->parseDragonBonesDataByPath(kHeroJson, "hero"), nullptr);
        EXPECT_NE(factory->parseTextureAtlasData(kHeroAtlasJson, nullptr, "hero"), nullptr);
        return factory;
    }
    // A hero armature's display (the autorelease pool drained: the armature holds the only reference).
    static dragonBones::EngineArmatureDisplay* buildHero(const char* name = "hero") {
        dragonBones::EngineArmatureDisplay* display = heroFactory()->buildArmatureDisplay(name, "hero");
        drainPool();
        return display;
    }
    template <typename T = dragonBones::EngineSlot>
    static T* slotOf(dragonBones::Armature* armature, const char* name) {
        return static_cast<T*>(armature->getSlot(name));
    }
};

}  // namespace dbadaptertest
