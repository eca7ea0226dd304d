#pragma once

#include <vector>

#include "engine/skeletal/dragonbones-runtime/IAnimatable.h"

namespace dragonBones {

class WorldClock : public IAnimatable {
public:
    // A clock of the whole process, for callers without a runtime instance of their own.
    static WorldClock* getStaticClock();

    float time = 0.0f;       // seconds advanced so far
    float timeScale = 1.0f;

    WorldClock() = default;
    ~WorldClock() override;
    WorldClock(const WorldClock&) = delete;
    WorldClock& operator=(const WorldClock&) = delete;

    // Advances everything in the clock by passedTime x timeScale, in list order. Negative or
    // non-finite times count as 0. Objects added during the advance move from the next one.
    void advanceTime(float passedTime) override;
    // Renders everything in list order and reads each render order; when they were not
    // ascending, the list is sorted by them for the next frame.
    void render() override;
    uint32_t getRenderOrder() const override { return _renderOrder; }
    bool contains(const IAnimatable* value) const;
    void add(IAnimatable* value);
    void remove(IAnimatable* value);
    void clear();
    WorldClock* getClock() const override { return _clock; }
    void setClock(WorldClock* value) override;
    const std::vector<IAnimatable*>& getAnimatables() const { return _animatables; }

private:
    void _compact();

    std::vector<IAnimatable*> _animatables;
    std::vector<uint32_t> _orders;
    bool _dirty = false;  // removed entries wait as null until the list is compacted
    int _iterating = 0;
    uint32_t _renderOrder = 0;
    WorldClock* _clock = nullptr;
};

}  // namespace dragonBones
