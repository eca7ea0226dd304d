// A frame shown in a desktop window against the same frame headless: the same scene (a phone-sized
// table of 1,500 blended card sprites, 540 x 960 pixels) drawn into the view's framebuffer, then
// either finished there (headless: the frame stays in the framebuffer) or shown in an X window of
// the same size (copied to the window surface and swapped). Both contexts live on one private Xvfb's
// EGL display, as in a window run; the difference is the window's present.

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "os/egl/EglContext.h"
#include "tests/app/PrivateXServer.h"

namespace {

constexpr int kWidth = 540;
constexpr int kHeight = 960;
constexpr int kSprites = 1500;

// One context with the scene's GL objects.
struct Scene {
    std::unique_ptr<engine::os::EglContext> context;
    GLuint program = 0;
    GLuint buffer = 0;
    GLuint texture = 0;
    GLsizei vertices = 0;

    bool make() {
        context = engine::os::EglContext::create(kWidth, kHeight);
        if (!context) return false;
        const char* vertex =
            "attribute vec2 a_pos; attribute vec2 a_uv; varying vec2 v_uv;"
            "void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }";
        const char* fragment =
            "precision mediump float; uniform sampler2D u_tex; varying vec2 v_uv;"
            "void main() { gl_FragColor = texture2D(u_tex, v_uv); }";
        auto compile = [](GLenum type, const char* source) {
            GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            return shader;
        };
        program = glCreateProgram();
        glAttachShader(program, compile(GL_VERTEX_SHADER, vertex));
        glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment));
        glBindAttribLocation(program, 0, "a_pos");
        glBindAttribLocation(program, 1, "a_uv");
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) return false;

        // Cards 60 x 84 pixels laid across the table, two triangles each: x, y, u, v.
        std::vector<float> data;
        std::srand(7);
        for (int i = 0; i < kSprites; ++i) {
            const float x = static_cast<float>(std::rand() % (kWidth - 60)), y = static_cast<float>(std::rand() % (kHeight - 84));
            const float x0 = x / kWidth * 2 - 1, y0 = y / kHeight * 2 - 1;
            const float x1 = (x + 60) / kWidth * 2 - 1, y1 = (y + 84) / kHeight * 2 - 1;
            const float quad[] = {x0, y0, 0, 0, x1, y0, 1, 0, x0, y1, 0, 1, x1, y0, 1, 0, x1, y1, 1, 1, x0, y1, 0, 1};
            data.insert(data.end(), quad, quad + 24);
        }
        vertices = static_cast<GLsizei>(data.size() / 4);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);

        // A card face: white with a translucent red border.
        std::vector<uint8_t> pixels(32 * 32 * 4, 255);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (x < 3 || y < 3 || x > 28 || y > 28) {
                    uint8_t* p = &pixels[(static_cast<size_t>(y) * 32 + x) * 4];
                    p[1] = p[2] = 40;
                    p[3] = 160;
                }
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 32, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        return glGetError() == GL_NO_ERROR;
    }

    void draw() {
        context->makeCurrentKeepingBindings();
        glBindFramebuffer(GL_FRAMEBUFFER, context->framebuffer());
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.05f, 0.36f, 0.2f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(program);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
        glBindTexture(GL_TEXTURE_2D, texture);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDrawArrays(GL_TRIANGLES, 0, vertices);
    }

    // The table's top left card pixel, read back: checks that the frame was drawn.
    bool drawn() {
        uint8_t pixel[4] = {0, 0, 0, 0};
        glReadPixels(0, kHeight - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return pixel[3] == 255 && pixel[0] > 0;
    }
};

// The X server, the window and the two scenes, made once for the process.
struct World {
    std::unique_ptr<desktoptest::PrivateX> server;
    Window window = 0;
    Scene headless;
    Scene windowed;
    const char* failure = nullptr;
};

World& world() {
    static World* made = [] {
        auto* w = new World();  // lives until the process ends
        if (!desktoptest::xvfbInstalled() || !(w->server = desktoptest::PrivateX::start())) {
            w->failure = "no Xvfb";
            return w;
        }
        Display* display = w->server->display();
        w->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, 0, 0);
        XMapWindow(display, w->window);
        XSync(display, False);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, w->window, &attributes);
        if (!engine::os::EglContext::useXDisplay(display)) w->failure = "EGL cannot use the X display";
        else if (!w->headless.make() || !w->windowed.make()) w->failure = "the scene cannot be made";
        else if (!w->windowed.context->attachWindow(w->window, XVisualIDFromVisual(attributes.visual)))
            w->failure = "no window surface";
        return w;
    }();
    return *made;
}

void BM_HeadlessFrame(benchmark::State& state) {
    World& w = world();
    if (w.failure) return state.SkipWithError(w.failure);
    for (int i = 0; i < 10; ++i) {
        w.headless.draw();
        glFinish();
    }
    for (auto _ : state) {
        w.headless.draw();
        glFinish();
    }
    if (!w.headless.drawn()) state.SkipWithError("the frame was not drawn");
}
BENCHMARK(BM_HeadlessFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowFrame(benchmark::State& state) {
    World& w = world();
    if (w.failure) return state.SkipWithError(w.failure);
    for (int i = 0; i < 10; ++i) {
        w.windowed.draw();
        w.windowed.context->presentToWindow();
    }
    bool shown = true;
    for (auto _ : state) {
        w.windowed.draw();
        shown = w.windowed.context->presentToWindow() && shown;
        glFinish();
    }
    if (!shown) state.SkipWithError("a frame could not be shown in the window");
    else if (!w.windowed.drawn()) state.SkipWithError("the frame was not drawn");
}
BENCHMARK(BM_WindowFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
