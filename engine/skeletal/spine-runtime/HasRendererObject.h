#pragma once

// An object that carries a pointer for the renderer (a texture, a vertex record, a listener
// record) with an optional function that disposes of it.

namespace spine {

class HasRendererObject {
public:
    using DisposeRendererObject = void (*)(void* rendererObject);

    HasRendererObject() = default;
    HasRendererObject(const HasRendererObject&) = delete;
    HasRendererObject& operator=(const HasRendererObject&) = delete;
    virtual ~HasRendererObject() {
        if (_rendererObject && _dispose) _dispose(_rendererObject);
    }

    void* getRendererObject() const { return _rendererObject; }
    // A previous object different from the new one is handed to its dispose function first.
    void setRendererObject(void* rendererObject, DisposeRendererObject dispose = nullptr) {
        if (_rendererObject && _rendererObject != rendererObject && _dispose) _dispose(_rendererObject);
        _rendererObject = rendererObject;
        _dispose = dispose;
    }

private:
    void* _rendererObject = nullptr;
    DisposeRendererObject _dispose = nullptr;
};

}  // namespace spine
