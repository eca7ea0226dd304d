#pragma once

// What GL benchmarks set up: the application object (cameras take their view size from it), a current
// EGL context on llvmpipe, small textures on the graphics device, and raw GL programs for hand-written
// baselines.

#include <GLES2/gl2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/Texture2D.h"
#include "engine/platform/Application.h"
#include "os/egl/EglContext.h"

namespace bench {

class BenchApplication : public engine::Application {
public:
    BenchApplication(int w, int h) : Application("bench", w, h) {}
};

// The application (its view width x height) and a current context of the same size. The application
// makes a context of its own for its view; this one is made current after it.
struct GlWorld {
    std::unique_ptr<BenchApplication> app;
    std::unique_ptr<engine::os::EglContext> context;
};

// Exits with a line naming the benchmark when there is no context.
inline GlWorld makeGlWorld(const char* who, int width, int height) {
    GlWorld made;
    made.app = std::make_unique<BenchApplication>(width, height);
    made.context = engine::os::EglContext::create(width, height);
    if (!made.context) {
        fprintf(stderr, "%s: no GL context\n", who);
        std::exit(1);
    }
    return made;
}

// A size x size RGBA texture on the device, every byte `value`.
inline engine::renderer::Texture2D* makeTexture(engine::renderer::DeviceGraphics* device, int size, uint8_t value) {
    using engine::renderer::Texture;
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4, value);
    Texture::Options options;
    options.images.push_back({pixels.data(), pixels.size()});
    options.glInternalFormat = GL_RGBA;
    options.glFormat = GL_RGBA;
    options.width = size;
    options.height = size;
    auto* texture = new engine::renderer::Texture2D();
    texture->init(device, options);
    return texture;
}

// A program linked from two sources with raw GL (0 when it does not link).
inline GLuint linkProgram(const char* vertex, const char* fragment) {
    auto compile = [](GLenum type, const char* source) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        return shader;
    };
    GLuint program = glCreateProgram();
    GLuint vs = compile(GL_VERTEX_SHADER, vertex), fs = compile(GL_FRAGMENT_SHADER, fragment);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace bench
