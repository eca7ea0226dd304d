#pragma once

// An effect with one technique of the passes (each caller's reference goes to it); the caller owns one
// reference to the effect. For tests, benchmarks and fuzz targets that draw through the renderer.

#include <vector>

#include "engine/renderer/Effect.h"
#include "engine/renderer/Pass.h"
#include "engine/renderer/Technique.h"

namespace renderertest {

inline engine::renderer::Effect* makeEffect(std::vector<engine::renderer::Pass*> passes) {
    using namespace engine::renderer;
    using engine::RefVector;
    RefVector<Pass*> list;
    for (Pass* p : passes) {
        list.pushBack(p);
        p->release();
    }
    auto* technique = new Technique(list);
    RefVector<Technique*> techniques;
    techniques.pushBack(technique);
    technique->release();
    auto* effect = new Effect();
    effect->init(techniques);
    return effect;
}

}  // namespace renderertest
