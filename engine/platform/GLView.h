#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/Ref.h"
#include "os/touch/Touch.h"
#include "os/ui/TouchDispatcher.h"
#include "os/ui/View.h"

namespace engine {

namespace os {
class EglContext;
namespace ui {
class ViewCompositor;
}
}  // namespace os

// The view the whole game draws into: it owns the GL context, the default framebuffer (the EGL
// layer's framebuffer object, sized on layout to the view's bounds times its content scale) and an
// optional multisampling framebuffer, lays the shown native views over each finished frame,
// presents it to an after-present hook, and turns
// platform touches into touch events with ids 0 to 9 for the event dispatcher. Main thread only.
class GLView : public Ref, public os::TouchReceiver {
public:
    enum class PixelFormat { RGB565, RGBA8 };
    struct Frame {
        float x = 0.0f;
        float y = 0.0f;
        float width = 0.0f;
        float height = 0.0f;
    };
    static constexpr int kMaxTouches = 10;

    // A new view (autoreleased), its context current. Null only when allocation fails; a view whose
    // context could not be made answers hasFailed().
    static GLView* viewWithFrame(const Frame& frame, PixelFormat pixelFormat, unsigned int depthFormat,
                                 bool preserveBackbuffer, void* sharegroup, bool multiSampling,
                                 unsigned int numberOfSamples);
    ~GLView() override;

    // Bounds in points; a change takes effect at the next layout.
    void setFrame(const Frame& frame);
    const Frame& frame() const { return _frame; }
    // The native views laid over the game (the edit box, video players, web views) are subviews of
    // this view, which covers the GL view; their frames are in the GL view's points.
    os::ui::View& overlay() { return _overlay; }
    float contentScaleFactor() const { return _contentScaleFactor; }
    void setContentScaleFactor(float scale) { _contentScaleFactor = scale; }
    // Asks for a layout on the next run-loop turn (once, however often it is asked).
    void setNeedsLayout();

    // Sizes the framebuffers to the bounds in pixels. Does nothing while the app is in the background.
    void layoutSubviews();
    bool isReady() const { return _isReady; }
    // True when the context, the framebuffer or the last layout failed: the view cannot become ready
    // until a later layout succeeds.
    bool hasFailed() const { return _failed; }
    os::EglContext* getContext() const { return _context.get(); }
    // Makes the view's context current, flushing another current context first.
    void makeContextCurrent();
    void swapBuffers();

    bool isMultisampling() const { return _multisampling; }
    unsigned int defaultFramebuffer() const { return _defaultFramebuffer; }
    unsigned int msaaFramebuffer() const { return _msaaFramebuffer; }
    unsigned int depthFormat() const { return _depthFormat; }
    int pixelWidth() const { return _pixelWidth; }
    int pixelHeight() const { return _pixelHeight; }

    // Runs after every present with the view (its context current, the frame in the default framebuffer).
    void setAfterPresentHook(std::function<void(GLView&)> hook) { _afterPresent = std::move(hook); }
    // How many frames were presented.
    uint64_t presentedFrames() const { return _presentedFrames; }

    // While set, each present that lays native views over the frame keeps a copy of the game's
    // frame under them, so that drawScreen can lay the views over it again.
    void setKeepsGameFrame(bool keeps) { _keepsGameFrame = keeps; }
    // Draws into the default framebuffer what the screen would show next: the game's last frame
    // with the shown native views over it as they are now (their newest pictures, views shown or
    // hidden since). Makes the context current. Needs setKeepsGameFrame when views were laid over
    // the last frame.
    void drawScreen();
    // Whether a shown native view has a new picture on its way (drawScreen would show it once there).
    bool viewPicturesPending() const;

    void setMultipleTouchEnabled(bool enabled) { _multipleTouch = enabled; }
    bool isMultipleTouchEnabled() const { return _multipleTouch; }
    // While set, a touch start is not delivered; instead the prevented-touch handler runs (the edit
    // box closes with its "complete" event).
    void setPreventTouchEvent(bool prevent) { _needToPreventTouch = prevent; }
    void setPreventedTouchHandler(std::function<void()> handler) { _preventedTouchHandler = std::move(handler); }

    // Where the screen's touches go, in the GL view's points: a finger that comes down on a shown
    // native view that takes touches goes to that view for its whole life; only the fingers that
    // come down on the game reach this view's own touch handlers below.
    os::TouchReceiver& touchInput() { return _touchInput; }

    // The fingers on the game.
    void touchesBegan(const os::TouchSet& touches) override;
    void touchesMoved(const os::TouchSet& touches) override;
    void touchesEnded(const os::TouchSet& touches) override;
    void touchesCancelled(const os::TouchSet& touches) override;

    // Ids in use, bit i for id i.
    uint32_t touchIds() const { return _touchIds; }

private:
    GLView() = default;
    bool initWithFrame(const Frame& frame, PixelFormat pixelFormat, unsigned int depthFormat, bool preserveBackbuffer,
                       void* sharegroup, bool multiSampling, unsigned int numberOfSamples);
    void setupGLContext();
    bool createFrameBuffer();
    bool createAndAttachColorBuffer();
    bool createAndAttachDepthBuffer();
    // Gives the multisampling buffers storage; false (multisampling then off) when they cannot have it.
    bool allocateMultisampleStorage(int width, int height);
    void disableMultisampling();
    void dispatchMovedOrEnded(const os::TouchSet& touches, int type, bool freeSlots);

    std::unique_ptr<os::EglContext> _context;
    unsigned int _defaultFramebuffer = 0;
    unsigned int _defaultColorBuffer = 0;
    unsigned int _defaultDepthBuffer = 0;
    bool _multisampling = false;
    int _requestedSamples = 0;
    unsigned int _msaaFramebuffer = 0;
    unsigned int _msaaColorBuffer = 0;
    unsigned int _msaaDepthBuffer = 0;
    PixelFormat _pixelformatString = PixelFormat::RGB565;
    unsigned int _pixelformat = 0;
    unsigned int _depthFormat = 0;
    bool _preserveBackbuffer = false;
    bool _discardFramebufferSupported = true;
    void* _sharegroup = nullptr;
    uint32_t _touchIds = 0;
    std::array<const os::Touch*, kMaxTouches> _touches{};
    bool _isReady = false;
    bool _needToPreventTouch = false;

    bool _failed = false;
    bool _layoutPending = false;
    bool _multipleTouch = false;
    Frame _frame;
    os::ui::View _overlay;
    os::ui::TouchDispatcher _touchInput{_overlay, *this};
    std::unique_ptr<os::ui::ViewCompositor> _compositor;  // made when the first native view is added
    float _contentScaleFactor = 1.0f;
    int _pixelWidth = 0;
    int _pixelHeight = 0;
    uint64_t _presentedFrames = 0;
    bool _keepsGameFrame = false;
    std::function<void(GLView&)> _afterPresent;
    std::function<void()> _preventedTouchHandler;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace engine
