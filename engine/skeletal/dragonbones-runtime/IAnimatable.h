#pragma once

#include <cstdint>

namespace dragonBones {

class WorldClock;

// What a world clock advances and renders: armatures and other clocks.
class IAnimatable {
public:
    virtual ~IAnimatable() = default;
    virtual void advanceTime(float passedTime) = 0;
    virtual void render() = 0;
    // Render order of the last frame (see WorldClock::render).
    virtual uint32_t getRenderOrder() const = 0;
    virtual WorldClock* getClock() const = 0;
    virtual void setClock(WorldClock* value) = 0;
};

}  // namespace dragonBones
