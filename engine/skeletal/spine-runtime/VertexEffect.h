#pragma once

// Vertex effects move each drawn vertex (and may change its colours) while a renderer writes a
// skeleton's vertices: begin once per skeleton, transform per vertex, end.

#include <cstdint>

#include "engine/skeletal/spine-runtime/Color.h"
#include "engine/skeletal/spine-runtime/Extension.h"

namespace spine {

class Skeleton;

// A curve from 0 to 1 over 0..1.
class Interpolation : public ExtensionAllocated {
public:
    virtual float apply(float progress) = 0;
    float apply(float start, float end, float progress) { return start + (end - start) * apply(progress); }
};

// Eases in and out with the given power (powers below 1 count as 1, a straight line).
class PowInterpolation : public Interpolation {
public:
    explicit PowInterpolation(int power);
    using Interpolation::apply;
    float apply(float progress) override;
    int getPower() const { return _power; }

private:
    int _power;
};

// Eases out with the given power (powers below 1 count as 1).
class PowOutInterpolation : public Interpolation {
public:
    explicit PowOutInterpolation(int power);
    using Interpolation::apply;
    float apply(float progress) override;
    int getPower() const { return _power; }

private:
    int _power;
};

class VertexEffect : public ExtensionAllocated {
public:
    virtual void begin(Skeleton& skeleton) = 0;
    virtual void transform(float& x, float& y, float& u, float& v, Color& light, Color& dark) = 0;
    virtual void end() = 0;
};

// Moves each vertex by a random amount up to jitterX / jitterY each way. The random sequence
// starts again from the seed at every begin, so a pose jitters the same way each time it is drawn
// with the same seed.
class JitterVertexEffect : public VertexEffect {
public:
    JitterVertexEffect(float jitterX, float jitterY);

    void begin(Skeleton& skeleton) override;
    void transform(float& x, float& y, float& u, float& v, Color& light, Color& dark) override;
    void end() override;

    float getJitterX() const { return _jitterX; }
    void setJitterX(float v) { _jitterX = v; }
    float getJitterY() const { return _jitterY; }
    void setJitterY(float v) { _jitterY = v; }
    void setSeed(uint32_t seed);
    uint32_t getSeed() const { return _seed; }

private:
    float next();

    float _jitterX, _jitterY;
    uint32_t _seed = 0x9E3779B9u;
    uint32_t _state = 0x9E3779B9u;
};

// Turns the vertices within `radius` of the centre around it, by up to `angle` degrees at the
// centre, easing to none at the radius along the interpolation.
class SwirlVertexEffect : public VertexEffect {
public:
    // The interpolation is not owned and must outlive the effect.
    SwirlVertexEffect(float radius, Interpolation& interpolation);

    // The centre in world space becomes the skeleton's position plus (centerX, centerY).
    void begin(Skeleton& skeleton) override;
    void transform(float& x, float& y, float& u, float& v, Color& light, Color& dark) override;
    void end() override;

    float getCenterX() const { return _centerX; }
    void setCenterX(float v) { _centerX = v; }
    float getCenterY() const { return _centerY; }
    void setCenterY(float v) { _centerY = v; }
    float getRadius() const { return _radius; }
    void setRadius(float v) { _radius = v; }
    // Degrees.
    float getAngle() const { return _angle; }
    void setAngle(float degrees) { _angle = degrees; }
    float getWorldX() const { return _worldX; }
    void setWorldX(float v) { _worldX = v; }
    float getWorldY() const { return _worldY; }
    void setWorldY(float v) { _worldY = v; }

private:
    float _centerX = 0, _centerY = 0, _radius, _angle = 0, _worldX = 0, _worldY = 0;
    Interpolation& _interpolation;
};

}  // namespace spine
