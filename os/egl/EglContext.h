#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {
namespace os {

// An OpenGL ES context without a window: Mesa's surfaceless EGL platform (OpenGL ES API, version 2
// requested) drawing into a framebuffer object of our own, with an RGBA8 colour renderbuffer and a
// packed 24-bit depth + 8-bit stencil renderbuffer. That framebuffer stands in for the window's:
// it is bound when the context is made current, so code that reads GL_FRAMEBUFFER_BINDING at start-up
// (the graphics device does) takes it as the default framebuffer.
//
// The EGL display is opened once per process and kept open; contexts come and go on it.
class EglContext {
public:
    // Creates a context with a width x height framebuffer, makes it current on the calling thread and
    // binds its framebuffer. Null, with a log line, when EGL or GL refuse.
    static std::unique_ptr<EglContext> create(int width, int height);
    ~EglContext();

    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Makes the context current on the calling thread and binds its framebuffer.
    bool makeCurrent();
    // Leaves the calling thread without a current context.
    static void releaseCurrent();
    // Makes the context current on the calling thread and leaves every GL binding as the context
    // last had it (a view switching back to its context between frames).
    bool makeCurrentKeepingBindings();
    // Whether this context is the calling thread's current one.
    bool isCurrent() const;
    // Whether some context is current on the calling thread.
    static bool anyCurrent();

    // GL name of the framebuffer object that plays the default framebuffer.
    unsigned int framebuffer() const { return _framebuffer; }
    int width() const { return _width; }
    int height() const { return _height; }

    // Gives the framebuffer new storage of width x height (contents undefined afterwards). The
    // framebuffer keeps its GL name. False for a size GL cannot hold.
    bool resize(int width, int height);

    // The whole framebuffer as RGBA8, rows as GL stores them (bottom row first). The context must be
    // current; the framebuffer binding is restored afterwards.
    std::vector<uint8_t> readPixels() const;

    // Writes the framebuffer to a PNG file (top row first, RGBA8).
    bool writePng(const std::string& path) const;

    // Writes width x height RGBA8 pixels given bottom row first (as GL reads them) to a PNG file.
    static bool writePng(const std::string& path, int width, int height, const uint8_t* bottomUpRgba);

private:
    EglContext() = default;
    bool allocateStorage(int width, int height);

    void* _context = nullptr;  // EGLContext
    unsigned int _framebuffer = 0;
    unsigned int _colorBuffer = 0;
    unsigned int _depthStencilBuffer = 0;
    int _width = 0;
    int _height = 0;
};

}  // namespace os
}  // namespace engine
