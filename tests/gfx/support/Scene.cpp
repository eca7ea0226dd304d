/*
 * Holds the shaders, the program and vertex-buffer helpers, and the DeviceTest fixture. SetUp
 * builds on GlTest, takes the device singleton, selects the default framebuffer, and creates the
 * colour program and a full-screen quad. It then sets a kSize viewport and primes the device.
 * TearDown primes again before releasing its objects, so the device's current state no longer
 * refers to anything a test created. recorded() filters the GL trace by name prefix for
 * assertions.
 */
#include "tests/gfx/support/Scene.h"

#include <gtest/gtest.h>

#include "tests/gfx/support/GlTrace.h"

namespace gfxtest {

using engine::renderer::DeviceGraphics;
using engine::renderer::Program;
using engine::renderer::VertexBuffer;
using engine::renderer::VertexFormat;

const char* const kColorVertexShader = R"(
attribute vec2 a_position;
attribute vec4 a_color;
uniform float u_depth;
varying vec4 v_color;
void main() {
    gl_Position = vec4(a_position, u_depth, 1.0);
    v_color = a_color;
}
)";

const char* const kColorFragmentShader = R"(
precision mediump float;
uniform vec4 u_tint;
varying vec4 v_color;
void main() {
    gl_FragColor = v_color * u_tint;
}
)";

const char* const kTextureVertexShader = R"(
attribute vec2 a_position;
attribute vec2 a_uv0;
varying vec2 v_uv;
void main() {
    gl_Position = vec4(a_position, 0.0, 1.0);
    v_uv = a_uv0;
}
)";

const char* const kTextureFragmentShader = R"(
precision mediump float;
uniform sampler2D u_texture;
uniform float u_bias;
varying vec2 v_uv;
void main() {
    gl_FragColor = texture2D(u_texture, v_uv, u_bias);
}
)";

// On a failed link, the program is released here and the test is marked failed, so callers only
// check for null.
Program* makeProgram(const char* vertexShader, const char* fragmentShader) {
    auto* program = new Program();
    program->init(DeviceGraphics::getInstance(), vertexShader, fragmentShader);
    program->link();
    if (!program->isLinked()) {
        ADD_FAILURE() << "program did not link";
        program->release();
        return nullptr;
    }
    return program;
}

std::vector<Vertex> quad(float x0, float y0, float x1, float y1, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    Vertex bl{x0, y0, 0, 0, r, g, b, a};
    Vertex br{x1, y0, 1, 0, r, g, b, a};
    Vertex tr{x1, y1, 1, 1, r, g, b, a};
    Vertex tl{x0, y1, 0, 1, r, g, b, a};
    // The first triangle is bl, br, tr and the second is bl, tr, tl, both counter-clockwise.
    // quad(-1, -1, 1, 1) fills clip space, with uv (0, 0) at the bottom left and (1, 1) at the top
    // right.
    return {bl, br, tr, bl, tr, tl};
}

VertexBuffer* makeVertexBuffer(const std::vector<Vertex>& vertices, GLenum usage) {
    // Four floats (16 bytes) plus four colour bytes; six vertices make 120 bytes.
    static_assert(sizeof(Vertex) == 20, "the 20-byte format");
    auto* buffer = new VertexBuffer();
    buffer->init(DeviceGraphics::getInstance(), VertexFormat::formatPosUvColor, usage, vertices.data(),
                 vertices.size() * sizeof(Vertex), static_cast<uint32_t>(vertices.size()));
    return buffer;
}

void DeviceTest::SetUp() {
    GlTest::SetUp();
    _device = DeviceGraphics::getInstance();
    ASSERT_NE(_device, nullptr);
    _device->setFrameBuffer(nullptr);
    _colorProgram = makeProgram(kColorVertexShader, kColorFragmentShader);
    ASSERT_NE(_colorProgram, nullptr);
    _quad = makeVertexBuffer(quad(-1, -1, 1, 1));
    _device->setViewport(0, 0, kSize, kSize);
    // Starts every test from the device state that a default draw leaves.
    prime();
}

void DeviceTest::TearDown() {
    if (_device) {
        _device->setFrameBuffer(nullptr);
        prime();  // drops the last test's buffers and textures from the device's state
    }
    if (_quad) _quad->release();
    if (_colorProgram) _colorProgram->release();
    GlTest::TearDown();
}

void DeviceTest::setDrawInputs(Program* program, VertexBuffer* buffer) {
    // A null argument selects the fixture's own program or quad.
    _device->setProgram(program ? program : _colorProgram);
    _device->setVertexBuffer(0, buffer ? buffer : _quad);
    // A white tint passes each vertex colour through unchanged.
    _device->setUniformVec4(kTint, 1, 1, 1, 1);
    _device->setUniformFloat(kDepth, 0);
}

void DeviceTest::prime() {
    // SetUp may stop early on a failed assertion, and TearDown still calls prime, so a missing
    // program or quad means no draw.
    if (!_colorProgram || !_quad) return;
    setDrawInputs();
    _device->draw(0, 0);
}

std::vector<std::string> DeviceTest::recorded(std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    for (const gltrace::Call& c : gltrace::calls()) {
        for (const char* prefix : prefixes) {
            // rfind from position 0 tests for a prefix; for example "glBlend" matches
            // "glBlendFunc". The break lists a call once, even when several prefixes match it.
            if (c.name.rfind(prefix, 0) == 0) {
                out.push_back(c.text());
                break;
            }
        }
    }
    return out;
}

}  // namespace gfxtest
