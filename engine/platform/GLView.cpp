/*
 * Runs the game's GL view: it owns an EGL context whose framebuffer is the presented one, and
 * optionally a multisample framebuffer that is resolved into it at each present. Setup runs in
 * order: viewWithFrame, then initWithFrame, then setupGLContext, which takes the default
 * framebuffer and colour buffer from the context, keeps only the requested depth and stencil
 * attachments, and creates the multisample objects. layoutSubviews, usually posted by
 * setNeedsLayout, sizes the storage and sets _isReady, which drawScreen requires. Each frame,
 * swapBuffers resolves, discards, composites the native overlay views on top, and presents. The
 * touch methods share the _touchIds bitmask and the _touches slots, which map platform touches to
 * stable ids.
 */
#include "engine/platform/GLView.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <new>

#include "engine/foundation/Log.h"
#include "engine/platform/EngineBridge.h"
#include "engine/platform/TouchEvent.h"
#include "os/device/DeviceRecord.h"
#include "os/egl/EglContext.h"
#include "os/notify/NotificationCenter.h"
#include "os/runloop/RunLoop.h"
#include "os/ui/ViewCompositor.h"

namespace engine {

namespace {

// OpenGL ES 3 entry points the multisampling path needs, looked up at run time: the context is an
// OpenGL ES 2 one and they may be missing.
constexpr GLenum kReadFramebuffer = 0x8CA8;
constexpr GLenum kDrawFramebuffer = 0x8CA9;
using RenderbufferStorageMultisampleFn = void (*)(GLenum, GLsizei, GLenum, GLsizei, GLsizei);
using BlitFramebufferFn = void (*)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);
using DiscardFramebufferFn = void (*)(GLenum, GLsizei, const GLenum*);

// A null member means that entry point is unavailable, and every user checks it before calling.
struct GLExtensions {
    RenderbufferStorageMultisampleFn renderbufferStorageMultisample = nullptr;
    BlitFramebufferFn blitFramebuffer = nullptr;
    DiscardFramebufferFn discardFramebuffer = nullptr;
};

// Resolved once for the whole process, so the first call must be made with a current context.
const GLExtensions& glExtensions() {
    static GLExtensions extensions = [] {
        GLExtensions result;
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        // "OpenGL ES 3.x": the core multisampling functions exist.
        bool es3 = version && std::string(version).rfind("OpenGL ES 3", 0) == 0;
        // The rfind at position 0 is a prefix test: "OpenGL ES 3.2 ..." passes and "OpenGL ES 2.0
        // ..." does not.
        if (es3) {
            result.renderbufferStorageMultisample =
                reinterpret_cast<RenderbufferStorageMultisampleFn>(eglGetProcAddress("glRenderbufferStorageMultisample"));
            result.blitFramebuffer = reinterpret_cast<BlitFramebufferFn>(eglGetProcAddress("glBlitFramebuffer"));
            result.discardFramebuffer =
                reinterpret_cast<DiscardFramebufferFn>(eglGetProcAddress("glInvalidateFramebuffer"));
        }
        // On ES 2, or when the ES 3 lookup returned null, the EXT extension can still supply
        // discarding. The extension list is searched as plain text.
        if (!result.discardFramebuffer) {
            const char* extensionList = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
            if (extensionList && std::string(extensionList).find("GL_EXT_discard_framebuffer") != std::string::npos) {
                result.discardFramebuffer =
                    reinterpret_cast<DiscardFramebufferFn>(eglGetProcAddress("glDiscardFramebufferEXT"));
            }
        }
        return result;
    }();
    return extensions;
}

void checkGLError(const char* method, int line) {
    // glGetError returns only one error flag, so any further queued errors stay for the next
    // check.
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) printf("OpenGL error 0x%04X in %s %d\n", error, method, line);
}

#define GLVIEW_CHECK_GL_ERROR(method) checkGLError(method, __LINE__)

// Returns 0 both when nothing is attached and when the attachment is a texture, so callers treat 0
// as "no renderbuffer".
unsigned int attachmentName(GLenum attachment) {
    GLint type = GL_NONE;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type != GL_RENDERBUFFER) return 0;
    GLint name = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    return static_cast<unsigned int>(name);
}

// Searches depth-first. A hidden subview hides its whole subtree from the check.
bool picturesPending(const os::ui::View& view) {
    for (const os::ui::View* subview : view.subviews()) {
        if (subview->isHidden()) continue;
        if (subview->contentsPending() || picturesPending(*subview)) return true;
    }
    return false;
}

}  // namespace

GLView* GLView::viewWithFrame(const Frame& frame, PixelFormat pixelFormat, unsigned int depthFormat,
                              bool preserveBackbuffer, void* sharegroup, bool multiSampling,
                              unsigned int numberOfSamples) {
    // Returns null only when allocation fails. A failed GL setup still returns a view, with
    // _failed set, so callers must check it.
    GLView* view = new (std::nothrow) GLView();
    if (!view) return nullptr;
    view->initWithFrame(frame, pixelFormat, depthFormat, preserveBackbuffer, sharegroup, multiSampling,
                        numberOfSamples);
    view->autorelease();
    return view;
}

bool GLView::initWithFrame(const Frame& frame, PixelFormat pixelFormat, unsigned int depthFormat,
                           bool preserveBackbuffer, void* sharegroup, bool multiSampling,
                           unsigned int numberOfSamples) {
    setFrame(frame);
    _pixelformatString = pixelFormat;
    // Any format other than RGB565 falls back to RGBA8.
    _pixelformat = pixelFormat == PixelFormat::RGB565 ? GL_RGB565 : GL_RGBA8_OES;
    _depthFormat = depthFormat;
    _preserveBackbuffer = preserveBackbuffer;
    _sharegroup = sharegroup;
    _multisampling = multiSampling;
    _requestedSamples = static_cast<int>(numberOfSamples);
    _isReady = false;
    _needToPreventTouch = false;
    _discardFramebufferSupported = true;
    // For example, a scale of 3 makes a 375x812-point frame lay out at 1125x2436 pixels.
    _contentScaleFactor = os::device().answersScale ? os::device().screenScale : 1.0f;
    _touchIds = 0;
    // No slot is in use, which matches _touchIds being 0.
    _touches.fill(nullptr);
    // This call runs last because the setup reads _multisampling, _depthFormat and the other
    // fields set above.
    setupGLContext();
    return true;
}

GLView::~GLView() {
    if (_context) {
        bool wasCurrent = _context->isCurrent();
        // The context is made current so that the deletions below act on this context's objects.
        // The default ids are only zeroed, because the layer owns them.
        if (!wasCurrent) _context->makeCurrentKeepingBindings();
        if (_compositor) _compositor->releaseGL();
        // The default framebuffer and its renderbuffers belong to the context's layer.
        if (_msaaColorBuffer) glDeleteRenderbuffers(1, &_msaaColorBuffer);
        if (_msaaDepthBuffer) glDeleteRenderbuffers(1, &_msaaDepthBuffer);
        if (_msaaFramebuffer) glDeleteFramebuffers(1, &_msaaFramebuffer);
        _msaaColorBuffer = _msaaDepthBuffer = _msaaFramebuffer = 0;
        _defaultColorBuffer = _defaultDepthBuffer = _defaultFramebuffer = 0;
        _context.reset();  // also leaves the thread without a current context
    }
}

void GLView::setupGLContext() {
    // The layer stays RGBA8: the EGL layer's colour buffer has that one format. Its storage gets
    // its real size at the first layout.
    _context = os::EglContext::create(1, 1);
    // After a failure the view has no context, and layoutSubviews, swapBuffers and drawScreen then
    // return at once.
    if (!_context) {
        engine::log("Can not crate GL context.");
        _failed = true;
        return;
    }
    // The colour step needs the framebuffer id from createFrameBuffer. The depth step's result is
    // ignored, since a view can run without depth.
    if (!createFrameBuffer() || !createAndAttachColorBuffer()) {
        _failed = true;
        return;
    }
    createAndAttachDepthBuffer();
}

bool GLView::createFrameBuffer() {
    if (!_context) return false;
    // The framebuffer is taken from the context, not generated, so 0 means the context has none.
    _defaultFramebuffer = _context->framebuffer();
    if (_defaultFramebuffer == 0) {
        engine::log("Can not create default frame buffer.");
        return false;
    }
    if (_multisampling) {
        glGenFramebuffers(1, &_msaaFramebuffer);
        GLVIEW_CHECK_GL_ERROR("-[GLView createFrameBuffer]");
        // A failed multisample framebuffer only turns multisampling off; the view still renders
        // straight to the default framebuffer.
        if (_msaaFramebuffer == 0) {
            engine::log("Can not create multi sampling frame buffer");
            _multisampling = false;
        }
    }
    return true;
}

bool GLView::createAndAttachColorBuffer() {
    if (_defaultFramebuffer == 0) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
    // The colour buffer is the renderbuffer the layer already attached, read back by its name.
    _defaultColorBuffer = attachmentName(GL_COLOR_ATTACHMENT0);
    if (_defaultColorBuffer == 0) {
        engine::log("Can not create default color buffer.");
        return false;
    }
    if (_multisampling && _msaaFramebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, _msaaFramebuffer);
        glGenRenderbuffers(1, &_msaaColorBuffer);
        GLVIEW_CHECK_GL_ERROR("-[GLView createAndAttachColorBuffer]");
        // This still returns true with no multisample colour buffer. allocateMultisampleStorage
        // then refuses, and layout turns multisampling off.
        if (_msaaColorBuffer == 0) {
            engine::log("Can not create multi sampling color buffer.");
            glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
            return true;
        }
        glBindRenderbuffer(GL_RENDERBUFFER, _msaaColorBuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _msaaColorBuffer);
        // The default framebuffer is bound again, so every path leaves it bound on return.
        glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
    }
    return true;
}

bool GLView::createAndAttachDepthBuffer() {
    if (_defaultFramebuffer == 0) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
    // Only the packed formats keep stencil. For example, GL_DEPTH_COMPONENT16 keeps the layer's
    // depth attachment and detaches its stencil.
    bool withStencil = _depthFormat == GL_DEPTH24_STENCIL8_OES || _depthFormat == GL_DEPTH_STENCIL_OES;
    // The layer's framebuffer comes with a packed depth + stencil buffer: keep the attachments the
    // format asks for and take the others off.
    unsigned int layerDepth = attachmentName(GL_DEPTH_ATTACHMENT);
    // A depth format of 0 detaches both attachments and returns false, which the setup ignores.
    if (_depthFormat == 0) {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        return false;
    }
    _defaultDepthBuffer = layerDepth;
    if (_defaultDepthBuffer == 0) {
        engine::log("Can not create default depth buffer.");
        return false;
    }
    if (!withStencil) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    GLVIEW_CHECK_GL_ERROR("-[GLView createAndAttachDepthBuffer]");

    if (_multisampling && _msaaFramebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, _msaaFramebuffer);
        glGenRenderbuffers(1, &_msaaDepthBuffer);
        GLVIEW_CHECK_GL_ERROR("-[GLView createAndAttachDepthBuffer]");
        // As with colour, the result is still true. The storage step then skips the depth buffer
        // because its id is 0.
        if (_msaaDepthBuffer == 0) {
            engine::log("Can not create multi sampling depth buffer.");
            glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
            return true;
        }
        glBindRenderbuffer(GL_RENDERBUFFER, _msaaDepthBuffer);
        // With a packed format, one multisample renderbuffer serves as both depth and stencil.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, _msaaDepthBuffer);
        if (withStencil) {
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, _msaaDepthBuffer);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
    }
    return true;
}

void GLView::setFrame(const Frame& frame) {
    _frame = frame;
    // The overlay covers the frame in points from the origin and is non-opaque, so the game frame
    // shows through it.
    _overlay.setFrame(os::ui::Rect{0.0f, 0.0f, frame.width, frame.height});
    _overlay.setOpaque(false);
}

void GLView::setNeedsLayout() {
    // Calls made before the run loop turns collapse into one layout.
    if (_layoutPending) return;
    _layoutPending = true;
    std::weak_ptr<bool> alive = _alive;
    os::RunLoop::main().post([this, alive] {
        // The posted task may run after the view is gone; the expired weak pointer turns it into a
        // no-op.
        if (alive.expired()) return;
        _layoutPending = false;
        layoutSubviews();
    });
}

void GLView::disableMultisampling() {
    engine::log("GLView: the multisampling buffers cannot be made; multisampling is off");
    if (_msaaColorBuffer) glDeleteRenderbuffers(1, &_msaaColorBuffer);
    if (_msaaDepthBuffer) glDeleteRenderbuffers(1, &_msaaDepthBuffer);
    if (_msaaFramebuffer) glDeleteFramebuffers(1, &_msaaFramebuffer);
    _msaaColorBuffer = _msaaDepthBuffer = _msaaFramebuffer = 0;
    _multisampling = false;
    // Rendering falls back to the default framebuffer, which stays bound.
    glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
}

bool GLView::allocateMultisampleStorage(int width, int height) {
    const GLExtensions& gl = glExtensions();
    // Both ES 3 entry points and a multisample colour buffer are required; the depth buffer is
    // optional.
    if (!gl.renderbufferStorageMultisample || !gl.blitFramebuffer || _msaaColorBuffer == 0) return false;
    // Stale errors are drained so that the check below sees only errors from these allocations,
    // such as a sample count the implementation rejects.
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindFramebuffer(GL_FRAMEBUFFER, _msaaFramebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, _msaaColorBuffer);
    gl.renderbufferStorageMultisample(GL_RENDERBUFFER, _requestedSamples, _pixelformat, width, height);
    if (_msaaDepthBuffer) {
        glBindRenderbuffer(GL_RENDERBUFFER, _msaaDepthBuffer);
        gl.renderbufferStorageMultisample(GL_RENDERBUFFER, _requestedSamples, _depthFormat, width, height);
    }
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) return false;
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void GLView::layoutSubviews() {
    // No GL work is done in the background, so the layout is skipped and a later one has to be
    // requested.
    if (os::PlatformApplication::shared().state() == os::ApplicationState::Background) return;
    if (!_context || _defaultFramebuffer == 0) return;
    if (!_context->isCurrent()) _context->makeCurrentKeepingBindings();

    // Points are turned into pixels and truncated; for example, 320x568 at scale 2 becomes
    // 640x1136.
    int width = static_cast<int>(_frame.width * _contentScaleFactor);
    int height = static_cast<int>(_frame.height * _contentScaleFactor);
    glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
    if (_defaultColorBuffer != 0) {
        // The layer allocates colour and depth storage together.
        if (!_context->resize(width, height)) {
            engine::log("failed to call context");
            _isReady = false;
            _failed = true;
            return;
        }
        glBindRenderbuffer(GL_RENDERBUFFER, _defaultColorBuffer);
    }
    // The pixel size is taken from the context after the resize, not from the computed values.
    _pixelWidth = _context->width();
    _pixelHeight = _context->height();

    if (_multisampling) {
        // Failing to get multisample storage is not fatal: the buffers are dropped and the layout
        // goes on without them.
        if (!allocateMultisampleStorage(_pixelWidth, _pixelHeight)) disableMultisampling();
    }
    if (!_multisampling) {
        glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, _defaultColorBuffer);
    }
    GLVIEW_CHECK_GL_ERROR("-[GLView layoutSubviews]");

    // This checks whichever framebuffer is bound: the multisample one if multisampling survived,
    // otherwise the default.
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        engine::log("Failed to make complete framebuffer object 0x%X", status);
        engine::log("GLView: the framebuffer is incomplete; the view is not ready");
        _isReady = false;
        _failed = true;
        return;
    }
    // Success clears an earlier failure, so a later layout can bring the view back.
    _failed = false;
    _isReady = true;
}

void GLView::makeContextCurrent() {
    // Every frame asks; the context is nearly always current already, and then no EGL call is
    // made (the EGL dispatch library makes a system call in each).
    if (!_context || _context->isCurrent()) return;
    // Commands pending on another current context are flushed before switching away from it.
    if (os::EglContext::anyCurrent()) glFlush();
    _context->makeCurrentKeepingBindings();
}

void GLView::swapBuffers() {
    if (!_context) return;
    const GLExtensions& gl = glExtensions();
    if (_multisampling) {
        // The multisample image is resolved into the default framebuffer, the one that is
        // presented.
        glBindFramebuffer(kReadFramebuffer, _msaaFramebuffer);
        glBindFramebuffer(kDrawFramebuffer, _defaultFramebuffer);
        gl.blitFramebuffer(0, 0, _pixelWidth, _pixelHeight, 0, 0, _pixelWidth, _pixelHeight, GL_COLOR_BUFFER_BIT,
                           GL_NEAREST);
        GLVIEW_CHECK_GL_ERROR("-[GLView swapBuffers]");
    }
    // Discarding tells GL the contents need not be written back. After a resolve that means the
    // multisample colour, plus depth when there is any; without multisampling only the default
    // framebuffer's depth goes, because its colour is the frame being presented.
    if (_discardFramebufferSupported && gl.discardFramebuffer) {
        if (_multisampling) {
            const GLenum attachments[] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT};
            // A count of 1 takes only the first entry, the colour attachment, when there is no
            // depth.
            gl.discardFramebuffer(kReadFramebuffer, _depthFormat == 0 ? 1 : 2, attachments);
        } else if (_depthFormat != 0) {
            const GLenum attachments[] = {GL_DEPTH_ATTACHMENT};
            gl.discardFramebuffer(GL_FRAMEBUFFER, 1, attachments);
        }
        GLVIEW_CHECK_GL_ERROR("-[GLView swapBuffers]");
    }
    if (_multisampling) glBindFramebuffer(GL_FRAMEBUFFER, _defaultFramebuffer);
    // The native views go over the finished frame, so the present and any screenshot show them.
    if (_compositor || !_overlay.subviews().empty()) {
        if (!_compositor) _compositor.reset(new os::ui::ViewCompositor());
        _compositor->compose(_overlay, _contentScaleFactor, _defaultFramebuffer, _pixelWidth, _pixelHeight,
                             _keepsGameFrame);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, _defaultColorBuffer);
    // Present: the frame is now complete in the default framebuffer.
    ++_presentedFrames;
    // The hook runs once the frame in the default framebuffer holds the game image and the views.
    if (_afterPresent) _afterPresent(*this);
    // The multisample framebuffer is bound again so the next frame draws into it.
    if (_multisampling) glBindFramebuffer(GL_FRAMEBUFFER, _msaaFramebuffer);
}

bool GLView::viewPicturesPending() const { return picturesPending(_overlay); }

// Redraws the overlay on the last presented frame without a new game frame, and only once layout
// has made the view ready.
void GLView::drawScreen() {
    if (!_context || !_isReady) return;
    makeContextCurrent();
    if (!_compositor && _overlay.subviews().empty()) return;
    if (!_compositor) _compositor.reset(new os::ui::ViewCompositor());
    // The views of the last present go; the game's frame under them comes back.
    _compositor->restoreFrame(_defaultFramebuffer, _pixelWidth, _pixelHeight);
    _compositor->compose(_overlay, _contentScaleFactor, _defaultFramebuffer, _pixelWidth, _pixelHeight);
}

void GLView::touchesBegan(const os::TouchSet& touches) {
    // A prevented begin reaches only the handler and produces no event, so the moves and ends of
    // those fingers find no slot and are dropped.
    if (_needToPreventTouch) {
        if (_preventedTouchHandler) _preventedTouchHandler();
        return;
    }
    TouchEvent event;
    event.type = TouchEvent::Type::BEGIN;
    for (os::Touch* touch : touches) {
        // Without multiple touch only one finger is tracked at a time.
        if (!_multipleTouch && (_touchIds != 0 || !event.touches.empty())) break;
        int id = -1;
        // Takes the lowest free bit: with _touchIds 0b101, the new finger gets id 1.
        for (int i = 0; i < kMaxTouches; ++i) {
            if ((_touchIds & (1u << i)) == 0) {
                id = i;
                break;
            }
        }
        // Every id in use: this finger and any later one of the set are dropped; those that did get
        // an id are still delivered, so that their moves and ends follow a start.
        if (id < 0) break;
        _touchIds |= 1u << id;
        _touches[static_cast<size_t>(id)] = touch;
        event.touches.push_back(TouchPoint{touch->x, touch->y, id});
    }
    if (!event.touches.empty()) engineBridge().dispatchTouchEvent(event);
}

// Touches are matched to slots by pointer, so a finger that was dropped at begin produces nothing
// here. Ended and cancelled touches free their slot and bit.
void GLView::dispatchMovedOrEnded(const os::TouchSet& touches, int type, bool freeSlots) {
    TouchEvent event;
    event.type = static_cast<TouchEvent::Type>(type);
    for (os::Touch* touch : touches) {
        for (int i = 0; i < kMaxTouches; ++i) {
            if (_touches[static_cast<size_t>(i)] != touch) continue;
            if (freeSlots) {
                _touches[static_cast<size_t>(i)] = nullptr;
                _touchIds &= ~(1u << i);
            }
            event.touches.push_back(TouchPoint{touch->x, touch->y, i});
        }
    }
    if (!event.touches.empty()) engineBridge().dispatchTouchEvent(event);
}

// The integers are cast directly to TouchEvent::Type, so they must equal that enum's values.
void GLView::touchesMoved(const os::TouchSet& touches) { dispatchMovedOrEnded(touches, 1, false); }
void GLView::touchesEnded(const os::TouchSet& touches) { dispatchMovedOrEnded(touches, 2, true); }
void GLView::touchesCancelled(const os::TouchSet& touches) { dispatchMovedOrEnded(touches, 3, true); }

}  // namespace engine
