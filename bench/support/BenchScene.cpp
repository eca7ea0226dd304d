/*
 * Builds the benchmark scene once, on first use. benchScene() keeps a function-local static
 * pointer to a heap Holder made by makeScene, and that Holder is never deleted, so the GL world,
 * the pool and the scene objects live until the process ends. makeScene makes the GL world and the
 * graphics device first, then starts the script engine, and only then registers the node unit,
 * whose typed arrays are created through that engine.
 */
#include "bench/support/BenchScene.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/support/GlWorld.h"
#include "bench/support/NodeUnit.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/platform/Application.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/Effect.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MemPool.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "os/egl/EglContext.h"

namespace bench {

namespace {

using namespace engine;
using namespace engine::renderer;

struct Holder {
    GlWorld gl;
    NodeMemPool* pool = nullptr;
    BenchScene scene;
};

Holder* makeScene() {
    auto* out = new Holder();
    out->gl = makeGlWorld("bench scene", 64, 64);
    DeviceGraphics::getInstance();
    se::ScriptEngine* e = se::ScriptEngine::getInstance();
    e->addRegisterCallback([](se::Object*) { return true; });
    // A failed engine start ends the process with status 1 rather than returning a half-built
    // scene.
    if (!e->start()) std::exit(1);
    out->pool = new NodeMemPool();
    registerNodeUnit(out->pool, 0, 4);
    BenchScene& scene = out->scene;
    scene.node = new NodeProxy(0, 0, "n", "bench");
    scene.assembler = new CustomAssembler();
    scene.node->setAssembler(scene.assembler);
    auto* pass = new Pass("sprite", Pass::Properties(), ValueMap());
    RefVector<Pass*> passes;
    passes.pushBack(pass);
    pass->release();
    RefVector<Technique*> techniques;
    auto* technique = new Technique(passes);
    techniques.pushBack(technique);
    technique->release();
    auto* effect = new Effect();
    effect->init(techniques);
    scene.effect = new EffectVariant(effect);
    effect->release();
    return out;
}

}  // namespace

BenchScene& benchScene() {
    // Static local initialisation runs makeScene exactly once, even when several threads make the
    // first call together.
    static Holder* holder = makeScene();
    return holder->scene;
}

}  // namespace bench
