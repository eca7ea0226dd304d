#pragma once

// An object that carries a pointer for the renderer (a texture, a vertex record, a listener
// record) with an optional function that disposes of it.

namespace spine {

class RendererObjectHolder {
public:
    using DisposeFunction = void (*)(void* rendererObject);

    RendererObjectHolder() = default;
    RendererObjectHolder(const RendererObjectHolder&) = delete;
    RendererObjectHolder& operator=(const RendererObjectHolder&) = delete;
    virtual ~RendererObjectHolder() {
        if (_rendererObject && _dispose) _dispose(_rendererObject);
    }

    void* getRendererObject() const { return _rendererObject; }
    // A previous object different from the new one is handed to its dispose function first.
    void setRendererObject(void* rendererObject, DisposeFunction dispose = nullptr) {
        if (_rendererObject && _rendererObject != rendererObject && _dispose) _dispose(_rendererObject);
        _rendererObject = rendererObject;
        _dispose = dispose;
    }

private:
    void* _rendererObject = nullptr;
    DisposeFunction _dispose = nullptr;
};

}  // namespace spine
