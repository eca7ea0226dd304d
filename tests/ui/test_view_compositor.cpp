// The compositor on a real GL context: shown views drawn at their frames (points times the scale,
// subviews offset by their superviews), backgrounds under pictures, hidden views and their
// subviews neither drawn nor asked, no GL work without a shown view, textures given back by views
// that left, and the GL state the game set left as it was.

#include <GLES2/gl2.h>
#include <gmock/gmock.h>

#include <cmath>
#include <memory>
#include <vector>

#include "os/egl/EglContext.h"
#include "os/ui/ViewCompositor.h"

using engine::os::EglContext;
using engine::os::ui::Color;
using engine::os::ui::Picture;
using engine::os::ui::Rect;
using engine::os::ui::View;
using engine::os::ui::ViewCompositor;
using engine::os::ui::ViewContents;
using testing::ElementsAre;

namespace {

// A view showing a picture of one colour over its whole bounds; counts how often it was asked.
class SolidView : public View {
public:
    SolidView(const Rect& frame, uint8_t red, uint8_t green, uint8_t blue) : View(frame) { paint(red, green, blue); }
    void paint(uint8_t red, uint8_t green, uint8_t blue) {
        auto picture = std::make_shared<Picture>();
        picture->width = 4;
        picture->height = 4;
        for (int i = 0; i < 16; ++i) picture->pixels.insert(picture->pixels.end(), {blue, green, red, 255});
        _picture = picture;
    }
    ViewContents contents(float) override {
        ++asked;
        return ViewContents{_picture, Rect{0, 0, frame().width, frame().height}};
    }
    int asked = 0;

private:
    std::shared_ptr<const Picture> _picture;
};

class ViewCompositorTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 60;
    static constexpr int kHeight = 40;
    void SetUp() override {
        context = EglContext::create(kWidth, kHeight);
        ASSERT_NE(context, nullptr);
        root.setFrame(Rect{0, 0, kWidth, kHeight});
    }
    void TearDown() override {
        if (context) compositor.releaseGL();
    }
    // Clears the frame to the game's grey, then composes at `scale`.
    bool compose(float scale = 1.0f) {
        glBindFramebuffer(GL_FRAMEBUFFER, context->framebuffer());
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        return compositor.compose(root, scale, context->framebuffer(), kWidth, kHeight);
    }
    // The colour at (x, y) in pixels from the top left, as RGB.
    std::vector<int> at(int x, int y) {
        const std::vector<uint8_t> pixels = context->readPixels();
        const uint8_t* p = &pixels[(static_cast<size_t>(kHeight - 1 - y) * kWidth + static_cast<size_t>(x)) * 4];
        return {p[0], p[1], p[2]};
    }

    std::unique_ptr<EglContext> context;
    View root;
    ViewCompositor compositor;
};

}  // namespace

TEST_F(ViewCompositorTest, ShownViewsAreDrawnAtTheirFramesAndNowhereElse) {
    EXPECT_FALSE(compose());  // nothing shown: nothing drawn
    EXPECT_THAT(at(10, 10), ElementsAre(128, 128, 128));

    SolidView red(Rect{10, 5, 20, 10}, 255, 0, 0);
    View panel(Rect{30, 20, 20, 16});
    panel.setBackgroundColor(Color{0, 0, 1, 1});
    SolidView green(Rect{5, 4, 6, 6}, 0, 255, 0);  // inside the panel: at (35, 24) in the root
    root.addSubview(&red);
    root.addSubview(&panel);
    panel.addSubview(&green);
    EXPECT_TRUE(compose());
    EXPECT_THAT(at(10, 5), ElementsAre(255, 0, 0));
    EXPECT_THAT(at(29, 14), ElementsAre(255, 0, 0));
    EXPECT_THAT(at(30, 14), ElementsAre(128, 128, 128));
    EXPECT_THAT(at(10, 15), ElementsAre(128, 128, 128));
    EXPECT_THAT(at(9, 5), ElementsAre(128, 128, 128));
    EXPECT_THAT(at(31, 21), ElementsAre(0, 0, 255));
    EXPECT_THAT(at(35, 24), ElementsAre(0, 255, 0));
    EXPECT_THAT(at(40, 29), ElementsAre(0, 255, 0));
    EXPECT_THAT(at(41, 30), ElementsAre(0, 0, 255));

    // A frame that moves takes its picture along; scale 2 doubles the frames.
    red.setFrame(Rect{0, 0, 5, 5});
    EXPECT_TRUE(compose(2.0f));
    EXPECT_THAT(at(9, 9), ElementsAre(255, 0, 0));
    EXPECT_THAT(at(10, 10), ElementsAre(128, 128, 128));
    EXPECT_THAT(at(59, 39), ElementsAre(128, 128, 128));  // the panel now starts past the framebuffer

    // Hidden views, and everything under them, are neither drawn nor asked; a new picture shows.
    red.paint(255, 255, 0);
    panel.setHidden(true);
    const int asked = green.asked;
    EXPECT_TRUE(compose());
    EXPECT_THAT(at(2, 2), ElementsAre(255, 255, 0));
    EXPECT_THAT(at(35, 24), ElementsAre(128, 128, 128));
    EXPECT_EQ(green.asked, asked);
    red.setHidden(true);
    EXPECT_FALSE(compose());
    EXPECT_THAT(at(2, 2), ElementsAre(128, 128, 128));
    EXPECT_EQ(compositor.textureCount(), 0u);  // the hidden ones gave their textures back

    // A view removed goes at once.
    red.setHidden(false);
    EXPECT_TRUE(compose());
    EXPECT_EQ(compositor.textureCount(), 1u);
    red.removeFromSuperview();
    EXPECT_FALSE(compose());
    EXPECT_THAT(at(2, 2), ElementsAre(128, 128, 128));
    EXPECT_EQ(compositor.textureCount(), 0u);
}

TEST_F(ViewCompositorTest, TheGameStateIsLeftAsItWas) {
    SolidView red(Rect{0, 0, 10, 10}, 255, 0, 0);
    root.addSubview(&red);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GL_TEXTURE3);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glScissor(1, 2, 3, 4);
    glViewport(5, 6, 7, 8);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_DST_ALPHA);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    static const float kData[] = {1, 2, 3, 4};
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 12, kData);
    glEnableVertexAttribArray(1);

    ASSERT_TRUE(compositor.compose(root, 1.0f, context->framebuffer(), kWidth, kHeight));
    GLint value = 0, box[4] = {0}, blend[4] = {0};
    GLboolean mask[4] = {0};
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE3);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(static_cast<GLuint>(value), texture);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_THAT(std::vector<int>(box, box + 4), ElementsAre(1, 2, 3, 4));
    glGetIntegerv(GL_VIEWPORT, box);
    EXPECT_THAT(std::vector<int>(box, box + 4), ElementsAre(5, 6, 7, 8));
    glGetIntegerv(GL_BLEND_SRC_RGB, &blend[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &blend[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blend[3]);
    EXPECT_THAT(std::vector<int>(blend, blend + 4), ElementsAre(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_DST_ALPHA));
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_THAT(std::vector<int>(mask, mask + 4), ElementsAre(1, 0, 1, 0));
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(value, 0);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_SIZE, &value);
    EXPECT_EQ(value, 3);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &value);
    EXPECT_EQ(value, 12);
    void* pointer = nullptr;
    glGetVertexAttribPointerv(1, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    EXPECT_EQ(pointer, kData);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(1, &texture);
}

TEST_F(ViewCompositorTest, FramesFarOutsideTheFramebufferAreCutToIt) {
    // A view's frame far beyond the drawable area (a script's frame in the billions of points)
    // draws the part that shows, with no integer overflow on the way (this runs under UBSan).
    View huge(Rect{-2e9f, -2e9f, 4e9f, 4e9f});
    huge.setBackgroundColor(Color{0, 0, 1, 1});
    SolidView hugePicture(Rect{-2e9f, -2e9f, 4e9f, 4e9f}, 255, 255, 0);
    root.addSubview(&huge);
    EXPECT_TRUE(compose(3.0f));
    EXPECT_THAT(at(0, 0), ElementsAre(0, 0, 255));
    EXPECT_THAT(at(kWidth - 1, kHeight - 1), ElementsAre(0, 0, 255));
    root.addSubview(&hugePicture);
    EXPECT_TRUE(compose(3.0f));
    EXPECT_THAT(at(0, 0), ElementsAre(255, 255, 0));
    EXPECT_THAT(at(kWidth - 1, kHeight - 1), ElementsAre(255, 255, 0));
    hugePicture.removeFromSuperview();
    huge.removeFromSuperview();

    // Wholly outside, or with a frame no number describes: nothing drawn.
    SolidView away(Rect{-3e9f, 5, 2e9f, 10}, 255, 0, 0);
    SolidView broken(Rect{std::nanf(""), 0, 10, 10}, 255, 0, 0);
    root.addSubview(&away);
    root.addSubview(&broken);
    compose(3.0f);
    EXPECT_THAT(at(0, 5), ElementsAre(128, 128, 128));
    EXPECT_THAT(at(5, 5), ElementsAre(128, 128, 128));
    away.removeFromSuperview();
    broken.removeFromSuperview();

    // Half of a picture hangs off the left edge: what shows is its right half (the left half red,
    // the right half green).
    class HalvesView : public View {
    public:
        explicit HalvesView(const Rect& frame) : View(frame) {
            auto picture = std::make_shared<Picture>();
            picture->width = 8;
            picture->height = 1;
            for (int i = 0; i < 8; ++i) {
                const uint8_t green = i < 4 ? 0 : 255;
                picture->pixels.insert(picture->pixels.end(), {0, green, static_cast<uint8_t>(255 - green), 255});
            }
            _picture = picture;
        }
        ViewContents contents(float) override { return ViewContents{_picture, Rect{0, 0, frame().width, frame().height}}; }

    private:
        std::shared_ptr<const Picture> _picture;
    };
    HalvesView halves(Rect{-kWidth, 0, 2 * kWidth, kHeight});
    root.addSubview(&halves);
    EXPECT_TRUE(compose());
    for (int x : {10, 30, 59}) EXPECT_THAT(at(x, 20), ElementsAre(0, 255, 0)) << "column " << x;
}
