#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/Program.h"
#include "engine/gfx/VertexBuffer.h"
#include "tests/gfx/support/GlTestContext.h"

namespace gfxtest {

// Position from a_position (clip space, z from u_depth), colour a_color x u_tint.
extern const char* const kColorVertexShader;
extern const char* const kColorFragmentShader;
// Position from a_position, colour texture2D(u_texture, a_uv0, u_bias).
extern const char* const kTextureVertexShader;
extern const char* const kTextureFragmentShader;

// One vertex of the 20-byte position + uv + colour format.
struct Vertex {
    float x, y, u, v;
    uint8_t r, g, b, a;
};

// init + link; null (test failed) when linking fails. The caller releases it.
engine::renderer::Program* makeProgram(const char* vertexShader, const char* fragmentShader);

// Two counter-clockwise triangles covering [x0, x1] x [y0, y1] in clip space, uv 0-1, one colour.
std::vector<Vertex> quad(float x0, float y0, float x1, float y1, uint8_t r = 255, uint8_t g = 255, uint8_t b = 255,
                         uint8_t a = 255);

// A vertex buffer of the 20-byte format holding the vertices; the caller releases it.
engine::renderer::VertexBuffer* makeVertexBuffer(const std::vector<Vertex>& vertices,
                                                 GLenum usage = GL_STATIC_DRAW);

// A test of the graphics device with a colour program and a full-screen white quad.
class DeviceTest : public GlTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Sets program, vertex buffer (stream 0) and the colour program's uniforms (tint white, depth 0)
    // for the next draw; the defaults are the colour program and the full-screen quad.
    void setDrawInputs(engine::renderer::Program* program = nullptr, engine::renderer::VertexBuffer* buffer = nullptr);
    // A draw in the default state, so that the device's current state holds the defaults again.
    void prime();
    // The recorded calls whose names start with one of the prefixes, as text.
    static std::vector<std::string> recorded(std::initializer_list<const char*> prefixes);

    engine::renderer::DeviceGraphics* _device = nullptr;
    engine::renderer::Program* _colorProgram = nullptr;
    engine::renderer::VertexBuffer* _quad = nullptr;
    const size_t kTint = std::hash<std::string>{}("u_tint");
    const size_t kDepth = std::hash<std::string>{}("u_depth");
};

}  // namespace gfxtest
