#pragma once

// What a middleware benchmark draws through: a 64 x 64 GL context on llvmpipe with the graphics
// device, a started script engine, one registered node unit of 4 slots (no parents) and a node proxy
// on its first slot with a custom assembler, and an effect variant of the "sprite" program. Made once
// per process, at the first call, and kept (exits when there is no GL context).

namespace engine {
namespace renderer {
class CustomAssembler;
class EffectVariant;
class NodeProxy;
}  // namespace renderer
}  // namespace engine

namespace bench {

struct BenchScene {
    engine::renderer::NodeProxy* node = nullptr;
    engine::renderer::CustomAssembler* assembler = nullptr;
    engine::renderer::EffectVariant* effect = nullptr;
};

BenchScene& benchScene();

}  // namespace bench
