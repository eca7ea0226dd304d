/*
 * Wraps an OpenGL ES 2 context that draws into its own renderbuffer framebuffer and can show its
 * frames in an X window. Contexts are made on one process-wide EGL display: the X display once
 * useXDisplay succeeded, else the surfaceless platform, each initialised once and never
 * terminated. create makes the context current and allocates colour and depth-stencil storage.
 * attachWindow adds a window surface, and presentToWindow copies each frame either through a
 * shared-memory X image, when the window matches the framebuffer's size and visual, or by a
 * framebuffer blit and eglSwapBuffers. Every eglMakeCurrent goes through makeCurrentAndRecord, so
 * the thread-local t_current answers isCurrent and anyCurrent without asking EGL.
 */
#include "os/egl/EglContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <png.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/foundation/Log.h"

namespace engine {
namespace os {

namespace {

// The display is opened on first use and never terminated: terminating unloads the driver, and the
// driver keeps process-wide allocations that would then look like leaks.
EGLDisplay surfacelessDisplay() {
    // tried is set before any probe, so a failed attempt is never repeated and every later call
    // returns EGL_NO_DISPLAY.
    static EGLDisplay display = EGL_NO_DISPLAY;
    static bool tried = false;
    if (tried) return display;
    tried = true;

    // Client extensions are asked of EGL_NO_DISPLAY; without the surfaceless platform no display
    // is made at all.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExtensions || !strstr(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        engine::log("EglContext: the surfaceless EGL platform is not available");
        return display;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        engine::log("EglContext: eglGetPlatformDisplayEXT is missing");
        return display;
    }
    EGLDisplay candidate = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // A display that fails to initialise is not kept, so display stays EGL_NO_DISPLAY.
    if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, &major, &minor)) {
        engine::log("EglContext: cannot initialise the surfaceless display (0x%x)", eglGetError());
        return display;
    }
    display = candidate;
    return display;
}

// The display on the X server of a window, once useXDisplay chose it (kept like the surfaceless one),
// and the Xlib connection it was made on.
EGLDisplay g_xDisplay = EGL_NO_DISPLAY;
// The same Xlib connection passed to useXDisplay, used by the shared-memory image path.
Display* g_xlib = nullptr;
// Whether contexts ending from now on are left to the process's exit (leaveContextsToProcessExit).
std::atomic<bool> g_leftToProcessExit{false};

// Where contexts are made: the X display once chosen, else the surfaceless one.
EGLDisplay contextDisplay() { return g_xDisplay != EGL_NO_DISPLAY ? g_xDisplay : surfacelessDisplay(); }

// The context the calling thread has current, as the calls below left it: every context of the
// process is made current here, so this is EGL's answer without asking EGL (whose dispatch library
// makes a system call in every call, and a frame asks at least once).
thread_local EGLContext t_current = EGL_NO_CONTEXT;

// eglMakeCurrent, keeping t_current. A refused call leaves the current context as it was.
EGLBoolean makeCurrentAndRecord(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
    const EGLBoolean done = eglMakeCurrent(display, draw, read, context);
    if (done) t_current = context;
    return done;
}

// Copies between framebuffers: core in OpenGL ES 3, an extension before.
using BlitFramebufferFn = void (*)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);
// Named here for the read and draw targets of the blit and the read binding that presentToWindow
// saves.
constexpr GLenum kReadFramebuffer = 0x8CA8;
constexpr GLenum kDrawFramebuffer = 0x8CA9;
constexpr GLenum kReadFramebufferBinding = 0x8CAA;

BlitFramebufferFn blitFramebuffer() {
    // Resolved once per process, from whichever context is current at the first call: the ES 3
    // core entry, else the NV or else the ANGLE extension, else null.
    static BlitFramebufferFn blit = [] {
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        // 11 is the length of "OpenGL ES 3", so "OpenGL ES 3.2" matches and "OpenGL ES 2.0" does
        // not.
        if (version && strncmp(version, "OpenGL ES 3", 11) == 0) {
            if (auto core = reinterpret_cast<BlitFramebufferFn>(eglGetProcAddress("glBlitFramebuffer"))) return core;
        }
        const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        if (extensions && strstr(extensions, "GL_NV_framebuffer_blit")) {
            return reinterpret_cast<BlitFramebufferFn>(eglGetProcAddress("glBlitFramebufferNV"));
        }
        if (extensions && strstr(extensions, "GL_ANGLE_framebuffer_blit")) {
            return reinterpret_cast<BlitFramebufferFn>(eglGetProcAddress("glBlitFramebufferANGLE"));
        }
        return static_cast<BlitFramebufferFn>(nullptr);
    }();
    return blit;
}

}  // namespace

bool EglContext::useXDisplay(void* xDisplay) {
    // Only the first success counts: later calls return true without looking at their argument, so
    // the X display never changes once chosen.
    if (g_xDisplay != EGL_NO_DISPLAY) return true;
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // Needs a non-null Xlib display and EGL's X11 platform under either of its extension names.
    if (!xDisplay || !clientExtensions ||
        (!strstr(clientExtensions, "EGL_EXT_platform_x11") && !strstr(clientExtensions, "EGL_KHR_platform_x11"))) {
        engine::log("EglContext: EGL cannot draw to X windows here");
        return false;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay candidate = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_X11_EXT, xDisplay, nullptr)
                                              : EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, &major, &minor)) {
        engine::log("EglContext: cannot initialise EGL on the X display (0x%x)", eglGetError());
        return false;
    }
    // Set only after initialisation succeeded; from here contextDisplay returns this display for
    // every call.
    g_xDisplay = candidate;
    g_xlib = static_cast<Display*>(xDisplay);
    return true;
}

bool EglContext::onXDisplay() { return g_xDisplay != EGL_NO_DISPLAY; }

namespace {

// Zero, negative, or above GL_MAX_RENDERBUFFER_SIZE fails; asking the limit needs a current
// context.
bool framebufferSizeValid(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    return width <= maxSize && height <= maxSize;
}

}  // namespace

std::unique_ptr<EglContext> EglContext::create(int width, int height) {
    // On success the new context is left current, its framebuffer bound and the viewport covering
    // width by height.
    EGLDisplay display = contextDisplay();
    if (display == EGL_NO_DISPLAY) return nullptr;
    // The bound API is per thread and must be ES before eglCreateContext.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        engine::log("EglContext: OpenGL ES API unavailable (0x%x)", eglGetError());
        return nullptr;
    }

    EGLConfig config = EGL_NO_CONFIG_KHR;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    // With a configless-context extension the context needs no config, as it draws only into
    // renderbuffers; otherwise the first ES 2 pbuffer config serves.
    bool configless = extensions && (strstr(extensions, "EGL_KHR_no_config_context") ||
                                     strstr(extensions, "EGL_MESA_configless_context"));
    if (!configless) {
        const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                     EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1) {
            engine::log("EglContext: no OpenGL ES 2 configuration (0x%x)", eglGetError());
            return nullptr;
        }
    }

    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        engine::log("EglContext: cannot create an OpenGL ES 2 context (0x%x)", eglGetError());
        return nullptr;
    }
    // Current with no surface: drawing goes to the framebuffer made below, and the GL calls that
    // follow need a current context.
    if (!makeCurrentAndRecord(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        engine::log("EglContext: cannot make the context current (0x%x)", eglGetError());
        eglDestroyContext(display, context);
        return nullptr;
    }

    // From here result owns the context, so each return of null below destroys it through the
    // destructor.
    std::unique_ptr<EglContext> result(new EglContext());
    result->_context = context;
    glGenFramebuffers(1, &result->_framebuffer);
    glGenRenderbuffers(1, &result->_colorBuffer);
    glGenRenderbuffers(1, &result->_depthStencilBuffer);
    if (!result->allocateStorage(width, height)) return nullptr;

    glBindFramebuffer(GL_FRAMEBUFFER, result->_framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, result->_colorBuffer);
    // One depth-stencil renderbuffer serves both the depth and the stencil attachment.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, result->_depthStencilBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              result->_depthStencilBuffer);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        engine::log("EglContext: framebuffer incomplete (0x%x)", status);
        return nullptr;
    }
    glViewport(0, 0, width, height);
    return result;
}

EglContext::~EglContext() {
    // Order: the shared image first (it needs Xlib, not GL), then the window surface, then the GL
    // names with this context current, then unbinding, and the context last.
    releaseSharedImage();
    EGLDisplay display = contextDisplay();
    if (!_context) return;
    if (_surface) {
        // If current, the context is rebound without surfaces first, so the surface is not current
        // when destroyed.
        if (t_current == static_cast<EGLContext>(_context)) {
            makeCurrentAndRecord(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(_context));
        }
        eglDestroySurface(display, static_cast<EGLSurface>(_surface));
        _surface = nullptr;
    }
    // Deleting GL names needs this context current, so it is made current if another one, or none,
    // was.
    if (t_current != static_cast<EGLContext>(_context)) {
        makeCurrentAndRecord(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(_context));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (_framebuffer) glDeleteFramebuffers(1, &_framebuffer);
    GLuint renderbuffers[2] = {_colorBuffer, _depthStencilBuffer};
    // Zero names are ignored by glDeleteRenderbuffers, so both are passed as they are.
    glDeleteRenderbuffers(2, renderbuffers);
    // Leaves the thread with no context.
    makeCurrentAndRecord(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // After leaveContextsToProcessExit only the context object itself is kept; its GL names and
    // surface were already released above.
    if (g_leftToProcessExit.load()) return;
    eglDestroyContext(display, static_cast<EGLContext>(_context));
}

void EglContext::leaveContextsToProcessExit() { g_leftToProcessExit.store(true); }

// Binds this context's framebuffer after switching, since the last user may have left another
// bound; makeCurrentKeepingBindings is the same without that rebinding.
bool EglContext::makeCurrent() {
    EGLSurface surface = _surface ? static_cast<EGLSurface>(_surface) : EGL_NO_SURFACE;
    if (!makeCurrentAndRecord(contextDisplay(), surface, surface, static_cast<EGLContext>(_context))) {
        engine::log("EglContext: cannot make the context current (0x%x)", eglGetError());
        return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    return true;
}

bool EglContext::makeCurrentKeepingBindings() {
    EGLSurface surface = _surface ? static_cast<EGLSurface>(_surface) : EGL_NO_SURFACE;
    if (!makeCurrentAndRecord(contextDisplay(), surface, surface, static_cast<EGLContext>(_context))) {
        engine::log("EglContext: cannot make the context current (0x%x)", eglGetError());
        return false;
    }
    return true;
}

// Answered from t_current alone, with no EGL call.
bool EglContext::isCurrent() const { return _context && t_current == static_cast<EGLContext>(_context); }

bool EglContext::anyCurrent() { return t_current != EGL_NO_CONTEXT; }

void EglContext::releaseCurrent() {
    EGLDisplay display = contextDisplay();
    // Drops whatever context this thread has; without any display there is nothing to release.
    if (display != EGL_NO_DISPLAY) makeCurrentAndRecord(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool EglContext::attachWindow(unsigned long xWindow, unsigned long visualId) {
    EGLDisplay display = contextDisplay();
    if (!_context || g_xDisplay == EGL_NO_DISPLAY) {
        engine::log("EglContext: a window surface needs a context on the X display");
        return false;
    }
    // Replaces any earlier window; detaching also drops the shared image and its refusal.
    detachWindow();
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                 EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLint count = 0;
    // The first call only counts the matching configs; the second fills them.
    if (!eglChooseConfig(display, attributes, nullptr, 0, &count) || count < 1) {
        engine::log("EglContext: no configuration draws to windows (0x%x)", eglGetError());
        return false;
    }
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    eglChooseConfig(display, attributes, configs.data(), count, &count);
    // The configuration of the window's own visual first; failing that, any that EGL accepts for it.
    std::stable_partition(configs.begin(), configs.begin() + count, [&](EGLConfig config) {
        EGLint visual = 0;
        return eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &visual) &&
               static_cast<unsigned long>(visual) == visualId;
    });
    EGLSurface surface = EGL_NO_SURFACE;
    // Tries configs in that order until a surface is made: with three matches and the window's
    // visual second, that one is tried first, then the other two.
    for (EGLint i = 0; i < count && surface == EGL_NO_SURFACE; ++i) {
        surface = eglCreateWindowSurface(display, configs[static_cast<size_t>(i)],
                                         static_cast<EGLNativeWindowType>(xWindow), nullptr);
    }
    if (surface == EGL_NO_SURFACE) {
        engine::log("EglContext: cannot make a surface on the window (visual 0x%lx, 0x%x)", visualId, eglGetError());
        return false;
    }
    _surface = surface;
    _xWindow = xWindow;
    // A context already current is rebound so it draws to the new surface; if that fails the
    // surface is dropped again.
    if (isCurrent() && !makeCurrentKeepingBindings()) {
        detachWindow();
        return false;
    }
    if (isCurrent()) eglSwapInterval(display, 0);  // the display link paces the frames
    return true;
}

void EglContext::detachWindow() {
    releaseSharedImage();
    // Cleared so the next window gets its own try at shared memory.
    _sharedRefused = false;
    _xWindow = 0;
    if (!_surface) return;
    EGLDisplay display = contextDisplay();
    // A current context is first rebound without surfaces, so the surface is not current when
    // destroyed.
    if (isCurrent()) makeCurrentAndRecord(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(_context));
    eglDestroySurface(display, static_cast<EGLSurface>(_surface));
    _surface = nullptr;
}

void EglContext::windowSize(int* width, int* height) const {
    // Both stay 0 without a surface.
    EGLint w = 0, h = 0;
    if (_surface) {
        eglQuerySurface(contextDisplay(), static_cast<EGLSurface>(_surface), EGL_WIDTH, &w);
        eglQuerySurface(contextDisplay(), static_cast<EGLSurface>(_surface), EGL_HEIGHT, &h);
    }
    *width = w;
    *height = h;
}

bool EglContext::presentToWindow() {
    // Needs this context current and a window; a missing blit function or a failing swap returns
    // false and is logged only once per process.
    if (!_surface || !isCurrent()) return false;
    BlitFramebufferFn blit = blitFramebuffer();
    if (!blit) {
        static bool said = false;
        if (!said) engine::log("EglContext: the GL context cannot copy frames to the window");
        said = true;
        return false;
    }
    int windowWidth = 0, windowHeight = 0;
    windowSize(&windowWidth, &windowHeight);
    // Shared memory is tried only at the framebuffer's exact size; if it refuses, the blit below
    // runs instead.
    if (windowWidth == _width && windowHeight == _height && putSharedImage()) return true;
    // Both bindings and the scissor test are saved, so the caller's GL state comes back unchanged.
    GLint drawBinding = 0, readBinding = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &drawBinding);
    glGetIntegerv(kReadFramebufferBinding, &readBinding);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    if (scissor) glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(kReadFramebuffer, _framebuffer);
    glBindFramebuffer(kDrawFramebuffer, 0);
    const bool sameSize = windowWidth == _width && windowHeight == _height;
    // A scaled copy into the window's default framebuffer: nearest at equal sizes, linear when
    // scaling, as for 375 by 667 into 750 by 1334.
    blit(0, 0, _width, _height, 0, 0, windowWidth, windowHeight, GL_COLOR_BUFFER_BIT, sameSize ? GL_NEAREST : GL_LINEAR);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(kReadFramebuffer, static_cast<GLuint>(readBinding));
    glBindFramebuffer(kDrawFramebuffer, static_cast<GLuint>(drawBinding));
    if (!eglSwapBuffers(contextDisplay(), static_cast<EGLSurface>(_surface))) {
        static bool said = false;
        if (!said) engine::log("EglContext: cannot show the frame in the window (0x%x)", eglGetError());
        said = true;
        return false;
    }
    return true;
}

// A frame's pixels in memory the X server shares: an image of the window's visual (32 bits a pixel,
// blue, green, red, unused from the lowest address up) as large as the framebuffer, and the
// graphics context that puts it into the window.
struct EglContext::SharedImage {
    // The System V segment the image's pixels live in, attached by both this process and the
    // server.
    XShmSegmentInfo segment{};
    XImage* image = nullptr;
    GC gc = nullptr;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows;  // the frame as GL reads it, bottom row first
};

namespace {

// Whether the X server is on this machine (shared memory is only for local connections) and has
// the shared-memory extension with images.
bool serverSharesMemory(Display* display) {
    // Only names such as ":0" or "unix:0" count as local.
    const char* name = DisplayString(display);
    if (!name || (name[0] != ':' && strncmp(name, "unix:", 5) != 0)) return false;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    return XShmQueryExtension(display) && XShmQueryVersion(display, &major, &minor, &pixmaps);
}

bool readsBgra() {
    // Asked once, of the context current at the first call.
    static const bool bgra = [] {
        const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        return extensions && strstr(extensions, "GL_EXT_read_format_bgra");
    }();
    return bgra;
}

}  // namespace

void EglContext::releaseSharedImage() {
    if (!_shared) return;
    // The server is detached first, and XSync waits for it, so it no longer reads the memory when
    // it is unmapped below.
    if (g_xlib) {
        XShmDetach(g_xlib, &_shared->segment);
        if (_shared->gc) XFreeGC(g_xlib, _shared->gc);
        XSync(g_xlib, False);
    }
    if (_shared->image) {
        _shared->image->data = nullptr;  // the segment's memory, not Xlib's
        XDestroyImage(_shared->image);
    }
    // The segment was already marked for removal when attached, so unmapping is the last step.
    if (_shared->segment.shmaddr) shmdt(_shared->segment.shmaddr);
    _shared.reset();
}

bool EglContext::putSharedImage() {
    // _sharedRefused keeps a window that cannot take shared images from being probed again each
    // frame, until detachWindow.
    if (_sharedRefused || !g_xlib || !_xWindow) return false;
    // A resized framebuffer rebuilds the image at the new size.
    if (_shared && (_shared->width != _width || _shared->height != _height)) releaseSharedImage();
    if (!_shared) {
        XWindowAttributes attributes{};
        // Only a local server and a 24-bit visual with red, green and blue masks in this order
        // match the byte layout written below.
        const bool fits = serverSharesMemory(g_xlib) && XGetWindowAttributes(g_xlib, _xWindow, &attributes) &&
                          attributes.depth == 24 && attributes.visual &&
                          attributes.visual->red_mask == 0xff0000 && attributes.visual->green_mask == 0xff00 &&
                          attributes.visual->blue_mask == 0xff;
        if (!fits) {
            _sharedRefused = true;
            return false;
        }
        auto shared = std::make_unique<SharedImage>();
        shared->image = XShmCreateImage(g_xlib, attributes.visual, 24, ZPixmap, nullptr, &shared->segment,
                                        static_cast<unsigned>(_width), static_cast<unsigned>(_height));
        // Rows must be packed without padding: bytes_per_line of width times 4 (1500 for a width
        // of 375), so one stride serves both buffers.
        const bool layout = shared->image && shared->image->bits_per_pixel == 32 &&
                            shared->image->byte_order == LSBFirst && shared->image->bytes_per_line == _width * 4;
        if (layout) {
            // Mode 0600: readable and writable by this user only.
            shared->segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(_width) * _height * 4, IPC_CREAT | 0600);
        }
        if (!layout || shared->segment.shmid < 0) {
            if (shared->image) XDestroyImage(shared->image);
            _sharedRefused = true;
            return false;
        }
        void* memory = shmat(shared->segment.shmid, nullptr, 0);
        if (memory == reinterpret_cast<void*>(-1)) {
            shmctl(shared->segment.shmid, IPC_RMID, nullptr);
            XDestroyImage(shared->image);
            _sharedRefused = true;
            return false;
        }
        shared->segment.shmaddr = shared->image->data = static_cast<char*>(memory);
        // Tells the server it only reads the segment.
        shared->segment.readOnly = True;
        const bool attached = XShmAttach(g_xlib, &shared->segment);
        // XSync makes the attach take effect, or fail, before the segment is marked for removal.
        XSync(g_xlib, False);
        // Gone from the system once both sides let it go.
        shmctl(shared->segment.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shared->image->data = nullptr;
            XDestroyImage(shared->image);
            shmdt(memory);
            _sharedRefused = true;
            return false;
        }
        // A GC with default values, used only to put the image into this window.
        shared->gc = XCreateGC(g_xlib, _xWindow, 0, nullptr);
        shared->width = _width;
        shared->height = _height;
        shared->rows.resize(static_cast<size_t>(_width) * _height * 4);
        _shared = std::move(shared);
    }

    // Pack alignment 4 packs 4-byte pixels without row gaps; the caller's binding and alignment
    // are restored after reading.
    GLint savedFramebuffer = 0, savedAlignment = 4;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &savedAlignment);
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    const bool bgra = readsBgra();
    // With GL_EXT_read_format_bgra the pixels come already in X's order; otherwise RGBA is swapped
    // per pixel below.
    glReadPixels(0, 0, _width, _height, bgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, _shared->rows.data());
    glPixelStorei(GL_PACK_ALIGNMENT, savedAlignment);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));

    // Top row first for X, and blue first in each pixel.
    const size_t stride = static_cast<size_t>(_width) * 4;
    auto* image = reinterpret_cast<uint8_t*>(_shared->image->data);
    for (int y = 0; y < _height; ++y) {
        // Image row y takes GL row height-1-y: for a height of 667, image row 0 is GL row 666.
        const uint8_t* from = _shared->rows.data() + static_cast<size_t>(_height - 1 - y) * stride;
        uint8_t* to = image + static_cast<size_t>(y) * stride;
        if (bgra) {
            memcpy(to, from, stride);
        } else {
            for (size_t i = 0; i < stride; i += 4) {
                // Swaps red and blue and keeps green and the fourth byte in place.
                to[i] = from[i + 2];
                to[i + 1] = from[i + 1];
                to[i + 2] = from[i];
                to[i + 3] = from[i + 3];
            }
        }
    }
    // The whole image at the window's origin; False asks for no completion event.
    XShmPutImage(g_xlib, _xWindow, _shared->gc, _shared->image, 0, 0, 0, 0, static_cast<unsigned>(_width),
                 static_cast<unsigned>(_height), False);
    // The server has copied the pixels once it answered: the next frame may write over them.
    XSync(g_xlib, False);
    return true;
}

bool EglContext::allocateStorage(int width, int height) {
    // Bad sizes are rejected before GL is touched; the renderbuffers are then reallocated and stay
    // attached to the framebuffer.
    if (!framebufferSizeValid(width, height)) {
        engine::log("EglContext: invalid framebuffer size %dx%d", width, height);
        return false;
    }
    GLint savedRenderbuffer = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &savedRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, _colorBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, _depthStencilBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(savedRenderbuffer));
    // One glGetError after both allocations catches either one failing; _width and _height change
    // only on success.
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        engine::log("EglContext: cannot allocate a %dx%d framebuffer (0x%x)", width, height, error);
        return false;
    }
    _width = width;
    _height = height;
    return true;
}

bool EglContext::resize(int width, int height) {
    // The same size is a no-op; any other size reallocates storage, whose earlier contents are not
    // kept.
    if (width == _width && height == _height) return true;
    return allocateStorage(width, height);
}

std::vector<uint8_t> EglContext::readPixels() const {
    // Width times height times 4 RGBA bytes, bottom row first as GL reads: 375 by 667 gives
    // 1000500 bytes.
    std::vector<uint8_t> pixels(static_cast<size_t>(_width) * _height * 4);
    GLint savedFramebuffer = 0, savedAlignment = 4;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &savedAlignment);
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, _width, _height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, savedAlignment);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
    return pixels;
}

bool EglContext::writePng(const std::string& path) const {
    std::vector<uint8_t> pixels = readPixels();
    // The screen shows the colours and nothing of the alpha the frame was blended to: the picture
    // is as opaque as the screen.
    for (size_t alpha = 3; alpha < pixels.size(); alpha += 4) pixels[alpha] = 255;
    // The pixels from readPixels are bottom row first, which the static writer expects.
    return writePng(path, _width, _height, pixels.data());
}

bool EglContext::writePng(const std::string& path, int width, int height, const uint8_t* bottomUpRgba) {
    // A zero or negative size, or no pixels, fails before any file is opened.
    if (width <= 0 || height <= 0 || !bottomUpRgba) return false;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        engine::log("EglContext: cannot open %s for writing", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        fclose(file);
        return false;
    }
    std::vector<png_const_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        // PNG row y points at source row height-1-y, since the source is bottom row first.
        rows[static_cast<size_t>(y)] = bottomUpRgba + static_cast<size_t>(height - 1 - y) * width * 4;
    }
    // volatile, so its value holds after libpng jumps back to the setjmp on an error, leaving it
    // false.
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) png_write_row(png, rows[static_cast<size_t>(y)]);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // A failing fclose also fails the write, since buffered data may not have reached the file.
    if (fclose(file) != 0) ok = false;
    if (!ok) engine::log("EglContext: cannot write %s", path.c_str());
    return ok;
}

}  // namespace os
}  // namespace engine
