/*
 * Keeps an intrusive count that starts at 1 and deletes the object when release() brings it to 0.
 */
#include "engine/foundation/Ref.h"

#include "engine/foundation/AutoreleasePool.h"

namespace engine {

Ref::Ref() : _referenceCount(1) {}

Ref::Ref(const Ref&) : _referenceCount(1) {}

Ref& Ref::operator=(const Ref&) { return *this; }

Ref::~Ref() = default;

void Ref::retain() { ++_referenceCount; }

void Ref::release() {
    --_referenceCount;
    if (_referenceCount == 0) delete this;
}

Ref* Ref::autorelease() {
    PoolManager* manager = PoolManager::getInstance();
    // Without a manager or a current pool, the reference is not handed over and stays with the
    // caller.
    AutoreleasePool* pool = manager ? manager->getCurrentPool() : nullptr;
    if (pool) pool->addObject(this);
    return this;
}

unsigned int Ref::getReferenceCount() const { return static_cast<unsigned int>(_referenceCount); }

}  // namespace engine
