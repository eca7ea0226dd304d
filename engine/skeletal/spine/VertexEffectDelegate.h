#pragma once

// The vertex effect a skeleton renderer applies while it writes vertices: none, a jitter or a swirl
// along a power curve. The delegate owns the effect and its curve; scripts change the effect's
// parameters through the effect objects themselves.

#include <string>

#include "engine/foundation/Ref.h"
#include "engine/skeletal/spine-runtime/spine.h"

namespace spine {

class VertexEffectDelegate : public engine::Ref {
public:
    VertexEffectDelegate();
    ~VertexEffectDelegate() override;

    // Deletes the curve and the effect; the type becomes "none".
    void clear();
    // Each replaces the previous effect (and curve) and returns the new effect.
    JitterVertexEffect* initJitter(float jitterX, float jitterY);
    SwirlVertexEffect* initSwirlWithPow(float radius, int power);
    SwirlVertexEffect* initSwirlWithPowOut(float radius, int power);

    // Null when there is none.
    VertexEffect* getVertexEffect() const { return _vertexEffect; }
    // "none", "jitter" or "swirl".
    const std::string& getEffectType() const { return _effectType; }
    // The effect when it is of that kind, else null.
    JitterVertexEffect* getJitterVertexEffect() const;
    SwirlVertexEffect* getSwirlVertexEffect() const;

private:
    SwirlVertexEffect* initSwirl(float radius, Interpolation* interpolation);

    VertexEffect* _vertexEffect = nullptr;
    Interpolation* _interpolation = nullptr;
    std::string _effectType = "none";
};

}  // namespace spine
