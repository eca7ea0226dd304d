#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/foundation/FrameTime.h"
#include "engine/foundation/Ref.h"
#include "engine/foundation/Vec3.h"
#include "engine/renderer/MiddlewareManager.h"

namespace engine {
namespace renderer {
class CustomAssembler;
class EffectVariant;
class NodeProxy;
}  // namespace renderer

// The float settings scripts give a particle system, with the names scripts use: X(script name, field).
#define ENGINE_PARTICLE_FLOAT_SETTINGS(X)                                                                     \
    X(emissionRate, _emissionRate) X(duration, _duration) X(life, _life) X(lifeVar, _lifeVar)               \
    X(startSize, _startSize) X(startSizeVar, _startSizeVar) X(endSize, _endSize) X(endSizeVar, _endSizeVar) \
    X(startSpin, _startSpin) X(startSpinVar, _startSpinVar) X(endSpin, _endSpin) X(endSpinVar, _endSpinVar) \
    X(angle, _angle) X(angleVar, _angleVar) X(speed, _speed) X(speedVar, _speedVar)                         \
    X(radialAccel, _radialAccel) X(radialAccelVar, _radialAccelVar) X(tangentialAccel, _tangentialAccel)    \
    X(tangentialAccelVar, _tangentialAccelVar) X(startRadius, _startRadius)                                 \
    X(startRadiusVar, _startRadiusVar) X(endRadius, _endRadius) X(endRadiusVar, _endRadiusVar)             \
    X(rotatePerS, _rotatePerS) X(rotatePerSVar, _rotatePerSVar) X(aspectRatio, _aspectRatio)

// One live particle.
struct Particle {
    Vec3 position;       // relative to the start position
    Vec3 startPosition;  // the emitter position at emission
    Color4B color{0, 0, 0, 255};
    float colorChange[4] = {0, 0, 0, 0};  // per second: r, g, b, a
    float size = 0;
    float sizeChange = 0;      // per second
    float rotation = 0;        // degrees
    float rotationChange = 0;  // degrees per second
    float timeToLive = 0;      // seconds
    // Gravity mode.
    Vec3 direction;  // velocity
    float radialAccel = 0;
    float tangentialAccel = 0;
    // Radius mode.
    float angle = 0;         // radians
    float angularSpeed = 0;  // radians per second
    float radius = 0;
    float radiusChange = 0;  // per second
};

// A 2D particle system whose settings come from scripts. It emits particles at a rate, moves them in
// gravity mode (velocity with radial and tangential acceleration) or radius mode (circling the emitter),
// interpolates colour, size and spin over each life, and writes one quad per live particle into the
// middleware mesh buffer of format 5, drawn through its node's custom assembler with the effect scripts
// give it. The middleware manager drives it while it is enabled.
class ParticleSimulator : public middleware::IMiddleware, public Ref {
public:
    // Live particles at most: beyond this the 16-bit indices of one buffer pair would wrap.
    static constexpr size_t kMaxLiveParticles = 16384;

    ParticleSimulator();
    ~ParticleSimulator() override;

    void update(float dt) override {}
    void render(float dt) override;
    uint32_t getRenderOrder() const override;

    void onEnable();
    void onDisable();
    void bindNodeProxy(renderer::NodeProxy* node);
    void setEffect(renderer::EffectVariant* effect);
    // Eight texture coordinates: u, v of the four corners in vertex order.
    void updateUVs(const std::vector<float>& uvs) { _textureCoords = uvs; }

    void setGravity(float x, float y, float z) { _gravity = Vec3(x, y, z); }
    void setSourcePos(float x, float y, float z) { _sourcePos = Vec3(x, y, z); }
    void setPosVar(float x, float y, float z) { _posVar = Vec3(x, y, z); }
    void setStartColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { _startColor = Color4B(r, g, b, a); }
    void setStartColorVar(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { _startColorVar = Color4B(r, g, b, a); }
    void setEndColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { _endColor = Color4B(r, g, b, a); }
    void setEndColorVar(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { _endColorVar = Color4B(r, g, b, a); }
    void setFinishedCallback(std::function<void()> callback) { _finishedCallback = std::move(callback); }
    void setStopCallback(std::function<void()> callback) { _stopCallback = std::move(callback); }

    // One particle now at the emitter position (x and y), whatever the active flag and the total.
    void emitParticle(const Vec3& position);
    // Ends emission; live particles go on until they die.
    void stop();
    // Starts emitting anew; every live particle goes back to the pool.
    void reset();
    bool active() const { return _active; }
    uint32_t getParticleCount() const { return static_cast<uint32_t>(_particles.size()); }
    bool isFinished() const { return _finished; }

    // A float setting is a finite number: NaN or an infinity is refused with a log line, the setting
    // left as it was (lives, sizes and rates feed the colour bytes and the emission count).
#define ENGINE_PARTICLE_ACCESSORS(name, field)        \
    float get_##name() const { return field; }        \
    void set_##name(float value) {                    \
        if (settingFits(#name, value)) field = value; \
    }
    ENGINE_PARTICLE_FLOAT_SETTINGS(ENGINE_PARTICLE_ACCESSORS)
#undef ENGINE_PARTICLE_ACCESSORS
    int32_t get_positionType() const { return _positionType; }
    void set_positionType(int32_t value) { _positionType = value; }
    int32_t get_emitterMode() const { return _emitterMode; }
    void set_emitterMode(int32_t value) { _emitterMode = value; }
    uint32_t get_totalParticles() const { return static_cast<uint32_t>(_totalParticles); }
    void set_totalParticles(int64_t value) { _totalParticles = static_cast<uint64_t>(value); }
    bool get_rotationIsDir() const { return _rotationIsDir; }
    void set_rotationIsDir(bool value) { _rotationIsDir = value; }

    // The generator's next term in [-1, 1) (tests and benchmarks run with zero variances).
    static float randomTerm();

private:
    static bool settingFits(const char* name, float value);
    bool emitOne(const Vec3& emitter);
    // Whether the live count may grow; logs once per simulator when it may not.
    bool roomForOneMore();
    void releaseParticles();
    // Calls a script callback with this simulator kept alive until the frame ends.
    void runCallback(const std::function<void()>& callback);

    std::vector<Particle*> _particles;
    bool _active = false;
    bool _keepAlive = true;
    bool _finished = false;
    bool _capLogged = false;
    float _elapsed = 0;
    float _emitCounter = 0;
    float _nodeRotation = 0;
    std::function<void()> _finishedCallback;
    std::function<void()> _stopCallback;
    renderer::NodeProxy* _nodeProxy = nullptr;  // retained
    std::vector<float> _textureCoords;
    renderer::EffectVariant* _effect = nullptr;  // retained

    Vec3 _gravity;
    Vec3 _sourcePos;
    Vec3 _posVar;
    Color4B _startColor{0, 0, 0, 255};
    Color4B _startColorVar{255, 255, 255, 255};
    Color4B _endColor{0, 0, 0, 255};
    Color4B _endColorVar{255, 255, 255, 255};
    int32_t _positionType = 0;
    float _emissionRate = 0;
    uint64_t _totalParticles = 0;
    float _duration = -1;
    int32_t _emitterMode = 0;
    float _life = 0, _lifeVar = 0;
    float _startSize = 0, _startSizeVar = 0, _endSize = 0, _endSizeVar = 0;
    float _startSpin = 0, _startSpinVar = 0, _endSpin = 0, _endSpinVar = 0;
    float _angle = 0, _angleVar = 0;
    float _speed = 0, _speedVar = 0;
    float _radialAccel = 0, _radialAccelVar = 0;
    float _tangentialAccel = 0, _tangentialAccelVar = 0;
    bool _rotationIsDir = false;
    float _startRadius = 0, _startRadiusVar = 0, _endRadius = 0, _endRadiusVar = 0;
    float _rotatePerS = 0, _rotatePerSVar = 0;
    float _aspectRatio = 1.0f;
    FrameTimeStep _timeStep;
};

}  // namespace engine
