/*
 * Owns at most one vertex effect and, for swirls, the power curve it uses, and records which kind
 * is active. Each public init call clears first, deleting the previous effect and curve, then
 * stores a newly allocated one. The destructor clears too, so neither the effect nor the curve
 * outlives the delegate.
 */
#include "engine/skeletal/spine/VertexEffectDelegate.h"

namespace spine {

VertexEffectDelegate::VertexEffectDelegate() = default;

VertexEffectDelegate::~VertexEffectDelegate() { clear(); }

void VertexEffectDelegate::clear() {
    delete _interpolation;
    _interpolation = nullptr;
    delete _vertexEffect;
    _vertexEffect = nullptr;
    _effectType = "none";
}

JitterVertexEffect* VertexEffectDelegate::initJitter(float jitterX, float jitterY) {
    clear();
    auto* effect = new JitterVertexEffect(jitterX, jitterY);
    _vertexEffect = effect;
    _effectType = "jitter";
    return effect;
}

// This is called only after clear(), so both fields are already empty here. The curve is stored so
// that clear() deletes it together with the effect.
SwirlVertexEffect* VertexEffectDelegate::initSwirl(float radius, Interpolation* interpolation) {
    _interpolation = interpolation;
    auto* effect = new SwirlVertexEffect(radius, *interpolation);
    _vertexEffect = effect;
    _effectType = "swirl";
    return effect;
}

SwirlVertexEffect* VertexEffectDelegate::initSwirlWithPow(float radius, int power) {
    clear();
    return initSwirl(radius, new PowInterpolation(power));
}

SwirlVertexEffect* VertexEffectDelegate::initSwirlWithPowOut(float radius, int power) {
    clear();
    return initSwirl(radius, new PowOutInterpolation(power));
}

JitterVertexEffect* VertexEffectDelegate::getJitterVertexEffect() const {
    return dynamic_cast<JitterVertexEffect*>(_vertexEffect);
}

SwirlVertexEffect* VertexEffectDelegate::getSwirlVertexEffect() const {
    return dynamic_cast<SwirlVertexEffect*>(_vertexEffect);
}

}  // namespace spine
