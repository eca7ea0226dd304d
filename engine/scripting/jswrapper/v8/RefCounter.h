#pragma once

namespace se {

// Native reference count of a script-object wrapper; at 0 the wrapper is deleted.
class RefCounter {
public:
    void incRef() { ++_refCount; }
    void decRef() {
        if (--_refCount == 0) delete this;
    }
    unsigned int getRefCount() const { return _refCount; }

protected:
    RefCounter() = default;
    virtual ~RefCounter() = default;
    RefCounter(const RefCounter&) = delete;
    RefCounter& operator=(const RefCounter&) = delete;

private:
    unsigned int _refCount = 1;
};

}  // namespace se
