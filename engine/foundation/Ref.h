#pragma once

#include <cstdint>

namespace engine {

// Base of every long-lived engine object: an intrusive reference count.
// A new object has count 1; release() deletes the object when the count reaches 0.
// Not thread-safe: reference counts belong to the engine thread.
class Ref {
public:
    Ref();
    virtual ~Ref();

    void retain();
    // Drops one reference; deletes the object when it was the last one.
    void release();
    // Hands one existing reference to the current autorelease pool, which drops it when cleared.
    // The count is unchanged.
    Ref* autorelease();
    unsigned int getReferenceCount() const;

protected:
    // A copy is a new object with its own single reference; assignment leaves the count alone.
    Ref(const Ref&);
    Ref& operator=(const Ref&);

    int32_t _referenceCount;
};

}  // namespace engine
