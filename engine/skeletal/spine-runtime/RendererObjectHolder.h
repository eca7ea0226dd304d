#pragma once

// An object that carries a pointer for the renderer (a texture, a vertex record, a listener
// record) with an optional function that disposes of it. Holders may share one object (an
// attachment's copy shares its original's vertex record): the last holder to let it go disposes
// of it.

#include <memory>

namespace spine {

class RendererObjectHolder {
public:
    using DisposeFunction = void (*)(void* rendererObject);

    RendererObjectHolder() = default;
    RendererObjectHolder(const RendererObjectHolder&) = delete;
    RendererObjectHolder& operator=(const RendererObjectHolder&) = delete;
    virtual ~RendererObjectHolder() = default;

    void* getRendererObject() const { return _rendererObject.get(); }
    // A previous object different from the new one is let go first (disposed of when no other
    // holder shares it). The same object again takes the new dispose function.
    void setRendererObject(void* rendererObject, DisposeFunction dispose = nullptr) {
        if (rendererObject && rendererObject == _rendererObject.get()) {
            if (Disposer* disposer = std::get_deleter<Disposer>(_rendererObject)) disposer->dispose = dispose;
            return;
        }
        _rendererObject.reset();
        if (rendererObject) _rendererObject = std::shared_ptr<void>(rendererObject, Disposer{dispose});
    }
    // Shares the other holder's object (and its disposal) with it.
    void shareRendererObject(const RendererObjectHolder& other) {
        if (&other != this) _rendererObject = other._rendererObject;
    }

private:
    struct Disposer {
        DisposeFunction dispose;
        void operator()(void* object) const {
            if (dispose) dispose(object);
        }
    };
    std::shared_ptr<void> _rendererObject;
};

}  // namespace spine
