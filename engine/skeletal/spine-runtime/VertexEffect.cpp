/*
 * Implements the power curves and the jitter and swirl vertex effects. Both curves clamp progress
 * to 0..1 before shaping it. Jitter offsets each vertex by a seeded xorshift sequence that
 * restarts in begin. Swirl fixes its world-space centre in begin, then rotates each vertex inside
 * its radius by an angle eased from the full angle at the centre to zero at the edge.
 */
#include "engine/skeletal/spine-runtime/VertexEffect.h"

#include <cmath>

#include "engine/skeletal/spine-runtime/MathUtil.h"
#include "engine/skeletal/spine-runtime/Skeleton.h"

namespace spine {

PowInterpolation::PowInterpolation(int power) : _power(power < 1 ? 1 : power) {}

float PowInterpolation::apply(float progress) {
    progress = MathUtil::clamp(progress, 0, 1);
    const float power = static_cast<float>(_power);
    if (progress <= 0.5f) return std::pow(progress * 2, power) / 2;
    // An even power makes the mirrored half positive, so it divides by -2 instead of 2; e.g. power
    // 2 at 0.75 gives 0.25 / -2 + 1 = 0.875.
    return std::pow((progress - 1) * 2, power) / (_power % 2 == 0 ? -2.0f : 2.0f) + 1;
}

PowOutInterpolation::PowOutInterpolation(int power) : _power(power < 1 ? 1 : power) {}

float PowOutInterpolation::apply(float progress) {
    progress = MathUtil::clamp(progress, 0, 1);
    // For power 2 at 0.5: 0.25 * -1 + 1 = 0.75.
    return std::pow(progress - 1, static_cast<float>(_power)) * (_power % 2 == 0 ? -1.0f : 1.0f) + 1;
}

JitterVertexEffect::JitterVertexEffect(float jitterX, float jitterY) : _jitterX(jitterX), _jitterY(jitterY) {}

void JitterVertexEffect::setSeed(uint32_t seed) {
    // A zero seed is replaced because xorshift from a zero state stays zero.
    _seed = seed ? seed : 0x9E3779B9u;
    _state = _seed;
}

void JitterVertexEffect::begin(Skeleton&) { _state = _seed; }

// A uniform value in [-1, 1] (xorshift32).
float JitterVertexEffect::next() {
    _state ^= _state << 13;
    _state ^= _state >> 17;
    _state ^= _state << 5;
    // The top 24 bits divided by 2^23 span 0 to just under 2, and subtracting 1 centres the value
    // on zero.
    return static_cast<float>(_state >> 8) / static_cast<float>(1u << 23) - 1;
}

void JitterVertexEffect::transform(float& x, float& y, float&, float&, Color&, Color&) {
    // Two draws per vertex, x then y, so each vertex's offset depends on its order within the
    // pass.
    x += next() * _jitterX;
    y += next() * _jitterY;
}

void JitterVertexEffect::end() {}

SwirlVertexEffect::SwirlVertexEffect(float radius, Interpolation& interpolation)
    : _radius(radius), _interpolation(interpolation) {}

void SwirlVertexEffect::begin(Skeleton& skeleton) {
    _worldX = skeleton.getX() + _centerX;
    _worldY = skeleton.getY() + _centerY;
}

void SwirlVertexEffect::transform(float& x, float& y, float&, float&, Color&, Color&) {
    const float dx = x - _worldX, dy = y - _worldY;
    const float distance = std::sqrt(dx * dx + dy * dy);
    // The negated test also skips NaN distances.
    if (!(distance < _radius)) return;
    const float theta = _interpolation.apply(0, _angle * MathUtil::DegRad, (_radius - distance) / _radius);
    const float cos = std::cos(theta), sin = std::sin(theta);
    x = cos * dx - sin * dy + _worldX;
    y = sin * dx + cos * dy + _worldY;
}

void SwirlVertexEffect::end() {}

}  // namespace spine
