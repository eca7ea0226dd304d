#pragma once

#include "engine/renderer/Effect.h"

namespace engine {
namespace renderer {

// A per-renderer instance of an effect: passes of its own whose parents are the effect's passes, so a
// renderer overrides textures, blending, stencil or defines without touching the shared effect. Its hash
// tells the batcher whether two draws may share a batch. The effect and the parent passes are retained.
class EffectVariant : public EffectBase {
public:
    EffectVariant() = default;
    explicit EffectVariant(Effect* effect);
    ~EffectVariant() override;

    RefVector<Pass*>& getPasses() override { return _passes; }
    const RefVector<Pass*>& getPasses() const override { return _passes; }

    // Stores the effect and makes one pass per effect pass, inheriting from it; null leaves no passes.
    void setEffect(Effect* effect);
    Effect* getEffect() const { return _effect; }
    // The other's effect and a copy of each of its passes (same parents, same overrides).
    void copy(const EffectVariant* other);

    void updateHash(double hash) { _hash = hash; }
    double getHash() const { return _hash; }

private:
    void retainEffect(Effect* effect);

    double _hash = 0;
    Effect* _effect = nullptr;  // retained
    RefVector<Pass*> _passes;
};

}  // namespace renderer
}  // namespace engine
