/*
 * Exercises GLView against a live GLES2 context. ViewHolder builds a retained view laid out at 40
 * x 30 points with screen scale 2 in an active application, and each test drives layoutSubviews,
 * setFrame, swapBuffers or the touch entry points, then reads GL state or the RecordingBridge. The
 * view is only expected to be ready after a layout made in the foreground that could size its
 * framebuffer. TouchFixture keeps each finger as one stable os::Touch object, so the view can
 * match a finger's later phases to its first one.
 */
#include "engine/platform/GLView.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingBridge.h"
#include "engine/foundation/AutoreleasePool.h"
#include "os/device/DeviceRecord.h"
#include "os/egl/EglContext.h"
#include "os/notify/NotificationCenter.h"
#include "os/runloop/RunLoop.h"

using engine::GLView;
using testing_support::RecordingBridge;
namespace os = engine::os;

namespace {

// Holds a view made with the given formats, laid out at 40 x 30 points with scale 2.
struct ViewHolder {
    GLView* view = nullptr;
    // Resets the device and the application state before building, so every holder starts at scale
    // 2 in the Active state; the frame's x and y keep their defaults.
    explicit ViewHolder(unsigned int depthFormat = GL_DEPTH24_STENCIL8_OES, bool multisampling = false,
                        unsigned int samples = 0, float width = 40.0f, float height = 30.0f) {
        os::resetDevice();
        os::device().screenScale = 2.0f;
        os::PlatformApplication::shared().resetState(os::ApplicationState::Active);
        GLView::Frame frame;
        frame.width = width;
        frame.height = height;
        view = GLView::viewWithFrame(frame, GLView::PixelFormat::RGBA8, depthFormat, false, nullptr, multisampling,
                                     samples);
        // The pool is cleared next, so this retain is what keeps the view alive until the
        // destructor's release.
        view->retain();
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
    }
    ~ViewHolder() { view->release(); }
    GLView* operator->() { return view; }
};

// Returns the RGBA bytes of the middle pixel at offset (row * width + column) * 4; at 80 x 60
// pixels that is (30 * 80 + 40) * 4 = 9760.
std::vector<uint8_t> centrePixel(GLView& view) {
    std::vector<uint8_t> pixels = view.getContext()->readPixels();
    size_t i = (static_cast<size_t>(view.pixelHeight() / 2) * view.pixelWidth() + view.pixelWidth() / 2) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

}  // namespace

TEST(GLViewTest, BecomesReadyAtFirstLayoutWithTheLayerSizedInPixels) {
    ViewHolder holder;
    GLView& view = *holder.view;
    ASSERT_FALSE(view.hasFailed());
    EXPECT_FALSE(view.isReady());
    // Comes from the screenScale of 2 set in ViewHolder.
    EXPECT_FLOAT_EQ(view.contentScaleFactor(), 2.0f);
    GLint binding = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    // Even before the first layout, the context's framebuffer is bound.
    EXPECT_EQ(static_cast<unsigned int>(binding), view.getContext()->framebuffer());

    view.layoutSubviews();
    EXPECT_TRUE(view.isReady());
    // A frame of 40 x 30 points at scale 2 gives 80 x 60 pixels.
    EXPECT_EQ(view.pixelWidth(), 80);
    EXPECT_EQ(view.pixelHeight(), 60);
    EXPECT_EQ(view.defaultFramebuffer(), view.getContext()->framebuffer());

    // A later layout follows a new frame.
    view.setFrame(GLView::Frame{0, 0, 10, 20});
    view.layoutSubviews();
    // A frame of 10 x 20 points gives 20 x 40 pixels.
    EXPECT_EQ(view.pixelWidth(), 20);
    EXPECT_EQ(view.pixelHeight(), 40);
}

TEST(GLViewTest, LayoutInTheBackgroundChangesNothing) {
    ViewHolder holder;
    // A layout made while the application is in the background must leave the view not ready.
    os::PlatformApplication::shared().resetState(os::ApplicationState::Background);
    holder->layoutSubviews();
    EXPECT_FALSE(holder->isReady());
    os::PlatformApplication::shared().resetState(os::ApplicationState::Active);
    holder->layoutSubviews();
    EXPECT_TRUE(holder->isReady());
}

TEST(GLViewTest, SetNeedsLayoutLaysOutOnceOnTheNextTurn) {
    ViewHolder holder;
    os::RunLoop::main().clear();
    holder->setNeedsLayout();
    // Two requests leave one pending run-loop item, and the layout itself waits for runOnce.
    holder->setNeedsLayout();
    EXPECT_EQ(os::RunLoop::main().pendingCount(), 1u);
    EXPECT_FALSE(holder->isReady());
    os::RunLoop::main().runOnce();
    EXPECT_TRUE(holder->isReady());
}

TEST(GLViewTest, AFramebufferThatCannotBeSizedLeavesTheViewNotReadyAndFailed) {
    // A frame of 0 x 0 points, so the framebuffer cannot be given storage.
    ViewHolder holder(GL_DEPTH24_STENCIL8_OES, false, 0, 0.0f, 0.0f);
    holder->layoutSubviews();
    EXPECT_FALSE(holder->isReady());
    EXPECT_TRUE(holder->hasFailed());
    // A layout at a size GL can hold recovers.
    holder->setFrame(GLView::Frame{0, 0, 4, 4});
    holder->layoutSubviews();
    EXPECT_TRUE(holder->isReady());
    EXPECT_FALSE(holder->hasFailed());
}

TEST(GLViewTest, DepthFormatDecidesTheAttachments) {
    struct Case {
        unsigned int depthFormat;
        bool depth;
        bool stencil;
    };
    // Format 0 gives neither attachment, the depth-only format gives depth alone, and the packed
    // format gives both depth and stencil.
    const Case cases[] = {
        {0, false, false},
        {GL_DEPTH_COMPONENT24_OES, true, false},
        {GL_DEPTH24_STENCIL8_OES, true, true},
    };
    for (const Case& c : cases) {
        ViewHolder holder(c.depthFormat);
        holder->layoutSubviews();
        ASSERT_TRUE(holder->isReady()) << c.depthFormat;
        // The view's framebuffer is bound explicitly so that the attachment queries read it.
        glBindFramebuffer(GL_FRAMEBUFFER, holder->defaultFramebuffer());
        GLint type = GL_NONE;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        EXPECT_EQ(type == GL_RENDERBUFFER, c.depth) << c.depthFormat;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        EXPECT_EQ(type == GL_RENDERBUFFER, c.stencil) << c.depthFormat;
        // Presenting must raise no GL error with any of these attachment sets.
        holder->swapBuffers();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.depthFormat;
    }
}

TEST(GLViewTest, PresentHandsTheFrameToTheHookAndMultisamplingResolvesOrTurnsOff) {
    for (bool multisampling : {false, true}) {
        // Asks for 4 samples, or none, and the test expects that request to be granted exactly.
        ViewHolder holder(GL_DEPTH24_STENCIL8_OES, multisampling, 4);
        holder->layoutSubviews();
        ASSERT_TRUE(holder->isReady());
        // Four samples are there on every GL this runs on (llvmpipe has them): both paths are taken.
        ASSERT_EQ(holder->isMultisampling(), multisampling);
        if (holder->isMultisampling()) {
            GLint binding = 0;
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
            // While multisampling is on, drawing goes to the multisampling framebuffer rather than
            // the default one.
            EXPECT_EQ(static_cast<unsigned int>(binding), holder->msaaFramebuffer());
        }
        std::vector<uint8_t> seen;
        // The hook runs after presentation. Finding red there shows that the clear reached the
        // presented buffer, including after the resolve when multisampling.
        holder->setAfterPresentHook([&](GLView& view) { seen = centrePixel(view); });
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        holder->swapBuffers();
        EXPECT_EQ(holder->presentedFrames(), 1u);
        EXPECT_EQ(seen, (std::vector<uint8_t>{255, 0, 0, 255})) << "multisampling " << multisampling;
        if (holder->isMultisampling()) {
            // The next frame draws into the multisampling framebuffer again.
            GLint binding = 0;
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
            EXPECT_EQ(static_cast<unsigned int>(binding), holder->msaaFramebuffer());
        } else {
            // Without multisampling, no multisampling framebuffer exists.
            EXPECT_EQ(holder->msaaFramebuffer(), 0u);
        }
    }
}

TEST(GLViewTest, MultisamplingThatCannotBeHadIsTurnedOff) {
    // Far more samples than any implementation offers: the storage cannot be made.
    ViewHolder holder(GL_DEPTH24_STENCIL8_OES, true, 4096);
    // The layout's message is captured so the test can check that multisampling was turned off.
    testing::internal::CaptureStdout();
    holder->layoutSubviews();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(holder->isReady());
    EXPECT_FALSE(holder->isMultisampling());
    EXPECT_EQ(holder->msaaFramebuffer(), 0u);
    EXPECT_NE(log.find("multisampling is off"), std::string::npos) << log;
    GLint binding = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    // After that fallback, the default framebuffer is the one bound for drawing.
    EXPECT_EQ(static_cast<unsigned int>(binding), holder->defaultFramebuffer());
    holder->swapBuffers();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLViewTest, MakeContextCurrentKeepsTheBoundFramebuffer) {
    ViewHolder holder;
    holder->layoutSubviews();
    GLuint other = 0;
    // Binds a framebuffer that belongs to no view and then drops the context, so the next call has
    // to make the context current again.
    glGenFramebuffers(1, &other);
    glBindFramebuffer(GL_FRAMEBUFFER, other);
    os::EglContext::releaseCurrent();
    holder->makeContextCurrent();
    EXPECT_TRUE(holder->getContext()->isCurrent());
    GLint binding = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    // Making the context current is expected to leave that binding alone rather than rebinding the
    // view's framebuffer.
    EXPECT_EQ(static_cast<GLuint>(binding), other);
    glDeleteFramebuffers(1, &other);
}

// Touch ids --------------------------------------------------------------------------------------

namespace {

// The bridge records every touch event the view forwards, and fingers owns the touches, so one
// pointer stands for one finger across all of its phases.
struct TouchFixture : ::testing::Test {
    RecordingBridge bridge;
    std::unique_ptr<ViewHolder> holder;
    std::vector<std::unique_ptr<os::Touch>> fingers;

    void SetUp() override {
        holder = std::make_unique<ViewHolder>();
        holder->view->setMultipleTouchEnabled(true);
    }
    // Creates fingers up to index on demand; finger n sits at x = 10n, y = 5 in points.
    os::Touch* finger(size_t index) {
        while (fingers.size() <= index) {
            auto touch = std::make_unique<os::Touch>();
            touch->x = static_cast<float>(fingers.size()) * 10.0f;
            touch->y = 5.0f;
            fingers.push_back(std::move(touch));
        }
        return fingers[index].get();
    }
    // Builds a set of finger pointers in the order given, creating any that are missing.
    os::TouchSet set(std::initializer_list<size_t> indices) {
        os::TouchSet result;
        for (size_t i : indices) result.push_back(finger(i));
        return result;
    }
    static std::vector<int> ids(const engine::TouchEvent& event) {
        std::vector<int> result;
        for (const auto& touch : event.touches) result.push_back(touch.id);
        return result;
    }
};

}  // namespace

TEST_F(TouchFixture, IdsAreTheLowestFreeOnesAndFollowTheirFinger) {
    GLView& view = *holder->view;
    // Fingers 0, 1 and 2 get ids 0, 1 and 2. Finger 1 ends and frees id 1, so finger 3 takes the
    // lowest free id, 1. The move then reports 2 and 1. Cancelling finger 0 frees id 0, leaving
    // ids 1 and 2, which is the mask 0b110.
    view.touchesBegan(set({0, 1, 2}));
    view.touchesEnded(set({1}));
    view.touchesBegan(set({3}));
    view.touchesMoved(set({2, 3}));
    view.touchesCancelled(set({0}));
    ASSERT_EQ(bridge.touches.size(), 5u);
    EXPECT_EQ(ids(bridge.touches[0]), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ids(bridge.touches[1]), (std::vector<int>{1}));
    EXPECT_EQ(ids(bridge.touches[2]), (std::vector<int>{1}));  // reused, lowest first
    EXPECT_EQ(ids(bridge.touches[3]), (std::vector<int>{2, 1}));
    EXPECT_EQ(bridge.touches[3].type, engine::TouchEvent::Type::MOVE);
    EXPECT_EQ(bridge.touches[4].type, engine::TouchEvent::Type::CANCEL);
    // Finger 3 was created at 3 * 10 = 30 points.
    EXPECT_FLOAT_EQ(bridge.touches[3].touches[1].x, 30.0f);  // finger 3's location in points
    EXPECT_EQ(view.touchIds(), 0b110u);
}

TEST_F(TouchFixture, EleventhFingerIsDroppedButTheOthersOfItsSetStillStart) {
    GLView& view = *holder->view;
    // Eight fingers take ids 0 to 7. With two ids left, fingers 8 and 9 get 8 and 9, and finger 10
    // gets none, which leaves all ten bits of 0x3FF set.
    view.touchesBegan(set({0, 1, 2, 3, 4, 5, 6, 7}));
    view.touchesBegan(set({8, 9, 10}));  // two ids left for three new fingers
    ASSERT_EQ(bridge.touches.size(), 2u);
    EXPECT_EQ(ids(bridge.touches[1]), (std::vector<int>{8, 9}));
    EXPECT_EQ(view.touchIds(), 0x3FFu);

    // The dropped finger's move and end reach nobody; the others' do.
    view.touchesMoved(set({10}));
    EXPECT_EQ(bridge.touches.size(), 2u);
    view.touchesEnded(set({9, 10}));
    ASSERT_EQ(bridge.touches.size(), 3u);
    EXPECT_EQ(ids(bridge.touches[2]), (std::vector<int>{9}));
    // Its slot is free again for a new finger.
    view.touchesBegan(set({11}));
    // Finger 9's end freed id 9, and the new finger takes it.
    EXPECT_EQ(ids(bridge.touches.back()), (std::vector<int>{9}));
}

TEST_F(TouchFixture, PreventedStartClosesTheEditBoxAndIsNotDeliveredNorItsLaterMoves) {
    GLView& view = *holder->view;
    int closed = 0;
    // The handler counts the starts that are prevented.
    view.setPreventedTouchHandler([&] { ++closed; });
    view.touchesBegan(set({0}));
    view.setPreventTouchEvent(true);
    // Once prevention is on, finger 1's start calls the handler and is not delivered. Its later
    // move and end are dropped too, while finger 0's move still goes through.
    view.touchesBegan(set({1}));
    view.touchesMoved(set({0, 1}));
    view.touchesEnded(set({1}));
    // Only the prevented start calls the handler, not the later move or end.
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(bridge.touches.size(), 2u);
    EXPECT_EQ(bridge.touches[1].type, engine::TouchEvent::Type::MOVE);
    EXPECT_EQ(ids(bridge.touches[1]), (std::vector<int>{0}));
}

TEST_F(TouchFixture, WithoutMultipleTouchOnlyOneFingerIsTracked) {
    GLView& view = *holder->view;
    // With multiple touch off, only finger 0 is tracked; finger 1 in the same set and finger 2
    // later produce no events.
    view.setMultipleTouchEnabled(false);
    view.touchesBegan(set({0, 1}));
    view.touchesBegan(set({2}));
    ASSERT_EQ(bridge.touches.size(), 1u);
    EXPECT_EQ(ids(bridge.touches[0]), (std::vector<int>{0}));
}
