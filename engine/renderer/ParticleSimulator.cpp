/*
 * Emits, moves and draws 2D particles for one node, one frame at a time, through render(dt).
 * Particle records come from a free list shared by every simulator and go back to it when they die
 * or are released. Each frame render takes the emitter position from the bound node proxy
 * according to the position type, emits by rate, ages and moves every live particle, and writes
 * one quad per survivor into the middleware mesh buffer before giving the assembler its buffer and
 * index range. Stop and finished callbacks run through runCallback, and render holds references to
 * its node, assembler and effect across them.
 */
#include "engine/renderer/ParticleSimulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <random>

#include "engine/foundation/Log.h"
#include "engine/foundation/Mat4.h"
#include "engine/foundation/Quaternion.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MiddlewareMaterial.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/NodeProxy.h"

namespace engine {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
// render clamps dt to this, so a frame that stalls for 0.1 s advances particles and the emit
// counter by only 0.0333 s.
constexpr float kMaxFrameTime = 0.0333f;
constexpr size_t kVertexBytes = sizeof(middleware::ColorVertex);

// Free particle records shared by every simulator; records are never freed before the process ends.
std::vector<Particle*>& particlePool() {
    // Allocated and never destroyed, so returning records does not depend on the order in which
    // statics are torn down.
    static auto* pool = new std::vector<Particle*>();
    return *pool;
}

std::mt19937& generator() {
    // Seeded once, on first use, from the system's random device.
    static std::mt19937 mt = [] {
        std::random_device device("/dev/urandom");
        return std::mt19937(device());
    }();
    return mt;
}

// Reuses the most recently freed record; a failed allocation returns null, and emitOne then
// reports false.
Particle* takeRecord() {
    std::vector<Particle*>& pool = particlePool();
    if (pool.empty()) return new (std::nothrow) Particle();
    Particle* p = pool.back();
    pool.pop_back();
    return p;
}

// Resets the record before pooling, so fields that emitOne leaves unset in one emitter mode start
// from their defaults on reuse.
void returnRecord(Particle* p) {
    *p = Particle();
    particlePool().push_back(p);
}

// v ± var with a fresh term.
float vary(float v, float var) { return v + var * ParticleSimulator::randomTerm(); }

float clampByte(float v) { return std::min(std::max(v, 0.0f), 255.0f); }

}  // namespace

// Scales the 32-bit output by 2^-32 into [0, 1), then maps it to [-1, 1): 0 gives -1 and 2^31
// gives 0. The work is done in double so all 32 bits count before rounding to float.
float ParticleSimulator::randomTerm() {
    return static_cast<float>(static_cast<double>(generator()()) * (1.0 / 4294967296.0) * 2.0 - 1.0);
}

ParticleSimulator::ParticleSimulator() { _particles.reserve(64); }

// Live records are deleted here rather than pooled.
ParticleSimulator::~ParticleSimulator() {
    if (middleware::MiddlewareManager* manager = middleware::MiddlewareManager::getInstance())
        manager->removeTimer(this);
    if (_effect) _effect->release();
    if (_nodeProxy) _nodeProxy->release();
    for (Particle* p : _particles) delete p;
}

uint32_t ParticleSimulator::getRenderOrder() const { return _nodeProxy ? _nodeProxy->getRenderOrder() : 0; }

void ParticleSimulator::onEnable() {
    if (middleware::MiddlewareManager* manager = middleware::MiddlewareManager::getInstance()) manager->addTimer(this);
}

void ParticleSimulator::onDisable() {
    if (middleware::MiddlewareManager* manager = middleware::MiddlewareManager::getInstance())
        manager->removeTimer(this);
}

// Retains the new proxy before releasing the old one; passing the proxy already bound changes no
// count.
void ParticleSimulator::bindNodeProxy(renderer::NodeProxy* node) {
    if (node == _nodeProxy) return;
    if (node) node->retain();
    if (_nodeProxy) _nodeProxy->release();
    _nodeProxy = node;
}

void ParticleSimulator::setEffect(renderer::EffectVariant* effect) {
    if (effect == _effect) return;
    if (effect) effect->retain();
    if (_effect) _effect->release();
    _effect = effect;
}

// With _keepAlive off, render marks the simulator finished and runs the finished callback once the
// last live particle dies.
void ParticleSimulator::stop() {
    _active = false;
    _keepAlive = false;
    _elapsed = _duration;
    _emitCounter = 0;
}

// Clears _finished so render works again, and lets the cap warning be logged once more.
void ParticleSimulator::reset() {
    _active = true;
    _keepAlive = true;
    _finished = false;
    _elapsed = 0;
    _emitCounter = 0;
    _capLogged = false;
    releaseParticles();
}

void ParticleSimulator::releaseParticles() {
    for (Particle* p : _particles) returnRecord(p);
    _particles.clear();
}

// Logs once per reset, not once per refused particle.
bool ParticleSimulator::roomForOneMore() {
    if (_particles.size() < kMaxLiveParticles) return true;
    if (!_capLogged) {
        _capLogged = true;
        engine::log("W/particle: %zu live particles at most; no more are emitted until some die", kMaxLiveParticles);
    }
    return false;
}

// Refuses NaN and both infinities.
bool ParticleSimulator::settingFits(const char* name, float value) {
    if (std::isfinite(value)) return true;
    engine::log("W/particle: ParticleSimulator.%s = %g refused: a setting is a finite number", name,
                static_cast<double>(value));
    return false;
}

void ParticleSimulator::emitParticle(const Vec3& position) {
    if (roomForOneMore()) emitOne(position);
}

// The record joins the live list before its fields are set.
bool ParticleSimulator::emitOne(const Vec3& emitter) {
    Particle* p = takeRecord();
    if (!p) return false;
    _particles.push_back(p);

    // The lifetime floor keeps each per-second rate below finite, since each rate is divided by
    // it.
    p->timeToLive = std::max(vary(_life, _lifeVar), 0.001f);
    p->position.x = vary(_sourcePos.x, _posVar.x);
    p->position.y = vary(_sourcePos.y, _posVar.y);

    const uint8_t startColor[4] = {_startColor.r, _startColor.g, _startColor.b, _startColor.a};
    const uint8_t startVar[4] = {_startColorVar.r, _startColorVar.g, _startColorVar.b, _startColorVar.a};
    const uint8_t endColor[4] = {_endColor.r, _endColor.g, _endColor.b, _endColor.a};
    const uint8_t endVar[4] = {_endColorVar.r, _endColorVar.g, _endColorVar.b, _endColorVar.a};
    uint8_t start[4];
    for (int c = 0; c < 4; ++c) start[c] = renderer::middleware::colorByte(vary(startColor[c], startVar[c]));
    p->color = Color4B(start[0], start[1], start[2], start[3]);
    for (int c = 0; c < 4; ++c) {
        const float end = clampByte(vary(endColor[c], endVar[c]));
        // Change per second, for example a start alpha of 255, an end of 0 and a lifetime of 2 s
        // give -127.5 per second.
        p->colorChange[c] = (end - start[c]) / p->timeToLive;
    }

    float size = vary(_startSize, _startSizeVar);
    // Also catches NaN, which fails every comparison.
    if (!(size > 0)) size = 0;
    p->size = size;
    // An end size of -1 keeps the size constant.
    if (_endSize == -1) {
        p->sizeChange = 0;
    } else {
        const float end = std::max(vary(_endSize, _endSizeVar), 0.0f);
        p->sizeChange = (end - size) / p->timeToLive;
    }

    p->rotation = vary(_startSpin, _startSpinVar);
    const float endSpin = vary(_endSpin, _endSpinVar);
    p->rotationChange = (endSpin - p->rotation) / p->timeToLive;

    p->startPosition.x = emitter.x;
    p->startPosition.y = emitter.y;

    // Degrees, turned by the node's rotation, then converted to radians.
    const float a = vary(_angle + _nodeRotation, _angleVar) * kDegToRad;
    // A nonzero mode orbits the start point by radius and angle; zero mode moves by a velocity
    // under gravity and radial and tangential accelerations.
    if (_emitterMode != 0) {
        p->radius = vary(_startRadius, _startRadiusVar);
        const float endRadius = vary(_endRadius, _endRadiusVar);
        p->radiusChange = _endRadius == -1 ? 0 : (endRadius - p->radius) / p->timeToLive;
        p->angle = a;
        p->angularSpeed = vary(_rotatePerS, _rotatePerSVar) * kDegToRad;
    } else {
        const float s = vary(_speed, _speedVar);
        // For example, an angle of 90° and a speed of 100 give a velocity of about (0, 100).
        p->direction = Vec3(std::cos(a) * s, std::sin(a) * s, 0);
        p->radialAccel = vary(_radialAccel, _radialAccelVar);
        p->tangentialAccel = vary(_tangentialAccel, _tangentialAccelVar);
        // The sprite faces its direction of travel, with the angle negated into the clockwise
        // degrees that the drawing code uses.
        if (_rotationIsDir) p->rotation = -std::atan2(p->direction.y, p->direction.x) * kRadToDeg;
    }
    return true;
}

void ParticleSimulator::runCallback(const std::function<void()>& callback) {
    if (!callback) return;
    // The callback may drop the last script reference and let a collection run: this simulator stays
    // until the frame's pool drain, after the manager has asked for its render order.
    retain();
    autorelease();
    std::function<void()> copy = callback;  // it may replace itself
    copy();
}

namespace {

// Holds a reference for the length of a call.
template <typename T>
struct Hold {
    T* object;
    explicit Hold(T* o) : object(o) {
        if (object) object->retain();
    }
    ~Hold() {
        if (object) object->release();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

}  // namespace

void ParticleSimulator::render(float dt) {
    if (_finished) return;
    // _textureCoords holds u and v for the four quad corners, in the order of the corners array
    // below.
    if (!_nodeProxy || !_effect || _textureCoords.size() != 8 || !_nodeProxy->isValid()) return;
    auto* assembler = dynamic_cast<renderer::CustomAssembler*>(_nodeProxy->getAssembler());
    if (!assembler) return;
    // Callbacks below may unbind the node or change the effect: what this frame uses stays alive.
    Hold<renderer::NodeProxy> node(_nodeProxy);
    Hold<renderer::CustomAssembler> holdAssembler(assembler);
    Hold<renderer::EffectVariant> effect(_effect);

    assembler->reset();
    assembler->updateEffect(0, _effect);

    middleware::MiddlewareManager* manager = middleware::MiddlewareManager::getInstance();
    if (!manager || !manager->isRendering()) return;
    middleware::MeshBuffer* mesh = manager->getMeshBuffer(5);
    if (!mesh) return;

    Vec3 emitter;
    // Type 0 emits at the world translation and draws in world space without a model matrix. Type
    // 1 uses the local position and rotation and draws with the parent's world matrix. Any other
    // type emits at the origin and draws particles relative to the node.
    if (_positionType == 0) {
        Quaternion rotation;
        _nodeProxy->getWorldRotation(&rotation);
        Vec3 euler;
        rotation.toEuler(&euler);
        _nodeRotation = euler.z;
        const Mat4& world = _nodeProxy->getWorldMatrix();
        emitter = Vec3(world.m[12], world.m[13], 0);
        assembler->setUseModel(false);
    } else if (_positionType == 1) {
        Quaternion rotation;
        _nodeProxy->getRotation(&rotation);
        Vec3 euler;
        rotation.toEuler(&euler);
        _nodeRotation = euler.z;
        _nodeProxy->getPosition(&emitter);
        assembler->setUseModel(true);
        renderer::NodeProxy* parent = _nodeProxy->getParent();
        assembler->setWorldMatrix(parent ? parent->getWorldMatrix() : Mat4::IDENTITY);
    } else {
        _nodeRotation = 0;
        emitter = Vec3(0, 0, 0);
        assembler->setUseModel(true);
        assembler->clearWorldMatrix();
    }

    dt = std::min(_timeStep.usable(dt, "W/particle: ParticleSimulator::render"), kMaxFrameTime);

    // Emission. A rate that is not positive emits nothing.
    if (_active && _emissionRate > 0) {
        if (_totalParticles > _particles.size()) {
            const float interval = 1.0f / _emissionRate;
            _emitCounter += dt;
            while (_emitCounter > interval) {
                if (!roomForOneMore() || !emitOne(emitter)) break;
                _emitCounter -= interval;
                if (_particles.size() >= _totalParticles) break;
            }
        }
        _elapsed += dt;
        // A duration of -1 means the simulator never times out.
        if (_duration != -1 && _duration < _elapsed) {
            runCallback(_stopCallback);
            // The callback may have changed what this frame draws with.
            if (_textureCoords.size() != 8 || _nodeProxy != node.object || _effect != effect.object) return;
        }
    }

    // Room for every live particle, dying ones included; a full vertex buffer moves to the next pair now.
    middleware::IOBuffer& vb = mesh->getVB();
    middleware::IOBuffer& ib = mesh->getIB();
    const size_t live = _particles.size();
    vb.checkSpace(live * 4 * kVertexBytes, false);
    ib.checkSpace(live * 6 * sizeof(uint16_t), false);
    // Read after checkSpace, because moving to a fresh buffer changes the current position.
    const size_t firstVertex = vb.getCurPos() / kVertexBytes;
    const size_t indexStart = ib.getCurPos() / sizeof(uint16_t);

    const float* uv = _textureCoords.data();
    const bool radiusMode = _emitterMode != 0;
    const bool grouped = _positionType != 0 && _positionType != 1;
    size_t quads = 0;
    // A dead particle is swapped with the last one and i is not advanced, so the moved particle is
    // handled next; order among particles is not kept.
    for (size_t i = 0; i < _particles.size();) {
        Particle* p = _particles[i];
        p->timeToLive -= dt;
        // Also removes a particle whose lifetime became NaN.
        if (!(p->timeToLive > 0)) {
            _particles[i] = _particles.back();
            _particles.pop_back();
            returnRecord(p);
            continue;
        }
        if (radiusMode) {
            p->angle += p->angularSpeed * dt;
            p->radius += p->radiusChange * dt;
            // Places the particle opposite its angle. For example, an angle of 0 and a radius of
            // 10 give (-10, 0) from the start point.
            p->position.x = -std::cos(p->angle) * p->radius;
            p->position.y = -std::sin(p->angle) * p->radius;
        } else {
            Vec3 n(0, 0, 0);
            // A particle at the origin gets no radial or tangential push, because normalizing a
            // zero vector has no direction.
            if (p->position.x != 0 || p->position.y != 0) {
                n = p->position;
                n.normalize();
            }
            // radial = n x radial acceleration; tangential = (-n.y, n.x, n.z) x tangential acceleration.
            const float ra = p->radialAccel, ta = p->tangentialAccel;
            p->direction.x += (n.x * ra + -n.y * ta + _gravity.x) * dt;
            p->direction.y += (n.y * ra + n.x * ta + _gravity.y) * dt;
            p->direction.z += (n.z * ra + n.z * ta + _gravity.z) * dt;
            p->position.x += p->direction.x * dt;
            p->position.y += p->direction.y * dt;
            p->position.z += p->direction.z * dt;
        }
        using renderer::middleware::colorByte;
        p->color.r = colorByte(p->color.r + p->colorChange[0] * dt);
        p->color.g = colorByte(p->color.g + p->colorChange[1] * dt);
        p->color.b = colorByte(p->color.b + p->colorChange[2] * dt);
        p->color.a = colorByte(p->color.a + p->colorChange[3] * dt);
        p->size = std::max(p->size + p->sizeChange * dt, 0.0f);
        p->rotation += p->rotationChange * dt;

        double drawX = p->position.x, drawY = p->position.y;
        // Outside the relative type, each particle keeps the emitter position it was born at, so
        // moving the node does not drag existing particles.
        if (!grouped) {
            drawX += p->startPosition.x;
            drawY += p->startPosition.y;
        }
        float w, h;
        // For example, a size of 10 with a ratio of 2 gives a 10 by 5 quad, and a ratio of 0.5
        // gives 5 by 10.
        if (_aspectRatio > 1) {
            w = p->size;
            h = p->size / _aspectRatio;
        } else {
            w = p->size * _aspectRatio;
            h = p->size;
        }
        // Rotation is in degrees, negated so that positive values turn clockwise; each corner is
        // rotated and then translated to the draw position.
        const double theta = static_cast<double>(p->rotation) * -0.017453292;
        const double c = std::cos(theta), s = std::sin(theta);
        const double hw = w / 2.0, hh = h / 2.0;
        const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {-hw, hh}, {hw, hh}};
        middleware::ColorVertex quad[4];
        for (int k = 0; k < 4; ++k) {
            const double cx = corners[k][0], cy = corners[k][1];
            quad[k] = {static_cast<float>(cx * c - cy * s + drawX), static_cast<float>(cx * s + cy * c + drawY),
                       uv[2 * k], uv[2 * k + 1], p->color};
        }
        vb.writeArray(quad, 4);
        // Indices are 16-bit, so the base vertex must stay below 65536 within the current buffer.
        middleware::writeQuadIndices(ib, static_cast<uint16_t>(firstVertex + 4 * quads));
        ++quads;
        ++i;
    }

    assembler->updateIABuffer(0, mesh->getCurrentGLVB(), mesh->getCurrentGLIB());
    // Six indices per drawn quad; particles that died this frame take no range.
    assembler->updateIARange(0, static_cast<int32_t>(indexStart), static_cast<int32_t>(quads * 6));

    // After this, render returns at once until reset clears _finished.
    if (_particles.empty() && !_active && !_keepAlive) {
        _finished = true;
        runCallback(_finishedCallback);
    }
}

}  // namespace engine
