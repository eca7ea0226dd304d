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
// The EGL display is opened once per process and kept open; contexts come and go on it. A process
// that shows a window puts its contexts on the window's X display instead (useXDisplay); a context
// then gets a window surface (attachWindow) and copies its framebuffer there to show each frame.
class EglContext {
public:
    // Creates a context with a width x height framebuffer, makes it current on the calling thread and
    // binds its framebuffer. Null, with a log line, when EGL or GL refuse.
    static std::unique_ptr<EglContext> create(int width, int height);
    ~EglContext();

    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // From now on contexts are made on the X display `xDisplay` (an Xlib Display*, opened by the
    // caller and kept open for the rest of the process), so that they can draw to its windows. Must
    // come before the first context; false (the surfaceless platform stays) when EGL cannot use it.
    static bool useXDisplay(void* xDisplay);
    // Whether contexts are made on an X display.
    static bool onXDisplay();
    // From now on a context that ends leaves the driver's side of it (the display keeps it) to the
    // process's exit, which frees it at once: for the process's own ending only. The driver frees a
    // context's every allocation one by one, and a context that drew many native views' pictures
    // for a while holds a great many (seconds of the ending under the sanitizers and load).
    static void leaveContextsToProcessExit();

    // Gives the context a window surface on the X window `xWindow` (of visual `visualId`); from
    // then on the context is made current with it. False, with a log line, when EGL refuses.
    bool attachWindow(unsigned long xWindow, unsigned long visualId);
    // Lets the window surface go (before its window does). The context stays current when it was.
    void detachWindow();
    bool hasWindow() const { return _surface != nullptr; }
    // Shows the framebuffer in the window. When the window is as large as the framebuffer and the X
    // server shares memory with us, the pixels are read into a shared image and put into the window
    // (waiting until the server took them); otherwise the framebuffer is copied to the window surface
    // (stretched when their sizes differ, as while a resize is under way) and swapped. Leaves every GL binding and the
    // scissor test as they were. The context must be current. False when there is no window or the
    // copy cannot be made.
    bool presentToWindow();
    // The window surface's size in pixels (0 x 0 without one).
    void windowSize(int* width, int* height) const;

    // Makes the context current on the calling thread and binds its framebuffer.
    bool makeCurrent();
    // Leaves the calling thread without a current context.
    static void releaseCurrent();
    // Makes the context current on the calling thread and leaves every GL binding as the context
    // last had it (a view switching back to its context between frames).
    bool makeCurrentKeepingBindings();
    // Whether this context is the calling thread's current one. Contexts are made current only
    // through this class, which keeps track: the answers ask EGL nothing.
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

    // Writes the framebuffer to a PNG file as a screen shows it: top row first, RGBA8, every pixel
    // opaque (the screen shows the colours whatever alpha the frame was left with).
    bool writePng(const std::string& path) const;

    // Writes width x height RGBA8 pixels given bottom row first (as GL reads them) to a PNG file.
    static bool writePng(const std::string& path, int width, int height, const uint8_t* bottomUpRgba);

private:
    EglContext() = default;
    bool allocateStorage(int width, int height);
    // The shared-memory way of presentToWindow: false when it does not apply (the caller swaps).
    bool putSharedImage();
    void releaseSharedImage();

    struct SharedImage;

    void* _context = nullptr;  // EGLContext
    void* _surface = nullptr;  // EGLSurface of the window, or null
    unsigned long _xWindow = 0;
    std::unique_ptr<SharedImage> _shared;  // made on the first frame that can use it
    bool _sharedRefused = false;           // the window's visual or the server cannot share
    unsigned int _framebuffer = 0;
    unsigned int _colorBuffer = 0;
    unsigned int _depthStencilBuffer = 0;
    int _width = 0;
    int _height = 0;
};

}  // namespace os
}  // namespace engine
