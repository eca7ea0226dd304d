#include "engine/skeletal/dragonbones-runtime/WorldClock.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

WorldClock* WorldClock::getStaticClock() {
    static WorldClock clock;
    return &clock;
}

WorldClock::~WorldClock() {
    clear();
    if (_clock) {
        WorldClock* parent = _clock;
        _clock = nullptr;
        parent->remove(this);
    }
}

void WorldClock::advanceTime(float passedTime) {
    if (!std::isfinite(passedTime) || passedTime < 0.0f) passedTime = 0.0f;
    passedTime *= timeScale;
    time += passedTime;
    ++_iterating;
    const std::size_t count = _animatables.size();
    for (std::size_t i = 0; i < count && i < _animatables.size(); ++i) {
        if (IAnimatable* animatable = _animatables[i]) animatable->advanceTime(passedTime);
    }
    --_iterating;
    if (_iterating == 0 && _dirty) _compact();
}

void WorldClock::render() {
    ++_iterating;
    bool sorted = true;
    uint32_t last = 0;
    const std::size_t count = _animatables.size();
    _orders.resize(count);
    for (std::size_t i = 0; i < count && i < _animatables.size(); ++i) {
        IAnimatable* animatable = _animatables[i];
        if (!animatable) continue;
        animatable->render();
        const uint32_t order = animatable->getRenderOrder();
        _orders[i] = order;
        if (order < last) sorted = false;
        last = std::max(last, order);
    }
    --_iterating;
    if (_iterating == 0 && _dirty) {
        sorted = false;  // order what is left after the removals below
        _compact();
    }
    if (!sorted && _iterating == 0) {
        // Stable insertion sort by the orders just read; new entries keep their place at the end.
        const std::size_t n = std::min(_animatables.size(), _orders.size());
        for (std::size_t i = 1; i < n; ++i) {
            IAnimatable* animatable = _animatables[i];
            const uint32_t order = _orders[i];
            std::size_t j = i;
            while (j > 0 && _orders[j - 1] > order) {
                _animatables[j] = _animatables[j - 1];
                _orders[j] = _orders[j - 1];
                --j;
            }
            _animatables[j] = animatable;
            _orders[j] = order;
        }
    }
    _renderOrder = last;
}

bool WorldClock::contains(const IAnimatable* value) const {
    if (!value) return false;
    return std::find(_animatables.begin(), _animatables.end(), value) != _animatables.end();
}

void WorldClock::add(IAnimatable* value) {
    if (!value || value == this || contains(value)) return;
    // A clock never goes into itself through its children.
    for (WorldClock* ancestor = _clock; ancestor; ancestor = ancestor->_clock) {
        if (ancestor == value) return;
    }
    _animatables.push_back(value);
    value->setClock(this);
}

void WorldClock::remove(IAnimatable* value) {
    const auto it = std::find(_animatables.begin(), _animatables.end(), value);
    if (it == _animatables.end() || !value) return;
    *it = nullptr;
    _dirty = true;
    if (_iterating == 0) _compact();
    if (value->getClock() == this) value->setClock(nullptr);
}

void WorldClock::clear() {
    // Copied first: each removal tells the object, which may call back.
    std::vector<IAnimatable*> all = _animatables;
    for (IAnimatable* animatable : all) {
        if (animatable) remove(animatable);
    }
}

void WorldClock::setClock(WorldClock* value) {
    if (_clock == value) return;
    // A clock never goes into itself, directly or through a clock it holds: the walks up the chain
    // of clocks (add's) would never end.
    for (const WorldClock* above = value; above; above = above->_clock) {
        if (above == this) return;
    }
    WorldClock* old = _clock;
    _clock = value;
    if (old) old->remove(this);
    if (value) value->add(this);
}

void WorldClock::_compact() {
    // Keeps the orders read by render in step with the entries.
    std::size_t out = 0;
    for (std::size_t i = 0; i < _animatables.size(); ++i) {
        if (!_animatables[i]) continue;
        _animatables[out] = _animatables[i];
        if (i < _orders.size() && out < _orders.size()) _orders[out] = _orders[i];
        ++out;
    }
    _animatables.resize(out);
    if (_orders.size() > out) _orders.resize(out);
    _dirty = false;
}

}  // namespace dragonBones
