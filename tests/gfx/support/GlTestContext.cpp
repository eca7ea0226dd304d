/*
 * Keeps one GL context per process for every test, created on the first call and reused after
 * that. Each later call makes it current, resizes it and puts back the attachments the context's
 * framebuffer was created with, so a texture or renderbuffer a test attached does not reach the
 * next test. The colour helpers compare, print and read single RGBA pixels, pausing the GL trace
 * while they read. GlTest stops recording and clears fakes both before taking the context and
 * after each test, and it saves the framebuffer as a PNG only when the test failed.
 */
#include "tests/gfx/support/GlTestContext.h"

#include <GLES2/gl2.h>

#include <cstdlib>
#include <memory>

#include "tests/gfx/support/GlTrace.h"

namespace gfxtest {

namespace {

// The renderbuffers the context's framebuffer was made with, by attachment point.
const GLenum kAttachments[] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
// Object names read once, at creation; 0 where a point had nothing attached, and re-attaching 0
// leaves that point empty.
GLuint gOwnAttachments[3] = {0, 0, 0};

}  // namespace

engine::os::EglContext* glContext(int width, int height) {
    static std::unique_ptr<engine::os::EglContext> context;
    if (!context) {
        context = engine::os::EglContext::create(width, height);
        if (!context) {
            ADD_FAILURE() << "no GL context";
            return nullptr;
        }
        for (int i = 0; i < 3; ++i) {
            GLint name = 0;
            // Read right after creation, while the context's own framebuffer is still the bound
            // one.
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, kAttachments[i],
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
            gOwnAttachments[i] = static_cast<GLuint>(name);
        }
    } else {
        context->makeCurrent();
        if (!context->resize(width, height)) ADD_FAILURE() << "cannot resize the GL context";
        // A test may have attached its own texture or renderbuffer to the shared framebuffer.
        for (int i = 0; i < 3; ++i)
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, kAttachments[i], GL_RENDERBUFFER, gOwnAttachments[i]);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    return context.get();
}

bool operator==(const Rgba& x, const Rgba& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }

std::ostream& operator<<(std::ostream& out, const Rgba& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// Each channel is compared on its own; for example (250, 3, 0, 255) is near kRed with tolerance 5,
// but not with tolerance 2.
bool near(const Rgba& x, const Rgba& y, int tolerance) {
    return std::abs(x.r - y.r) <= tolerance && std::abs(x.g - y.g) <= tolerance && std::abs(x.b - y.b) <= tolerance &&
           std::abs(x.a - y.a) <= tolerance;
}

Rgba readPixel(int x, int y) {
    // The read is kept out of the trace so that a test's recorded calls do not depend on whether
    // it inspects pixels.
    bool wasRecording = gltrace::recording();
    gltrace::stop();
    uint8_t p[4] = {0, 0, 0, 0};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    // The flag is set directly because start() would clear the calls recorded so far.
    if (wasRecording) gltrace::detail::gRecording = true;
    return Rgba{p[0], p[1], p[2], p[3]};
}

void GlTest::SetUp() {
    gltrace::stop();
    gltrace::clearFakes();
    _context = glContext(kSize, kSize);
    ASSERT_NE(_context, nullptr);
}

void GlTest::TearDown() {
    gltrace::stop();
    gltrace::clearFakes();
    // Both steps above run on every test; the image is written only for a failed test that got a
    // context.
    if (!HasFailure() || !_context) return;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string path = testing::TempDir() + info->test_suite_name() + "." + info->name() + ".png";
    if (_context->writePng(path)) std::cout << "framebuffer written to " << path << std::endl;
}

}  // namespace gfxtest
