#pragma once

// Shader sources the renderer's tests and benchmarks draw quads with.

namespace renderertest {

// a_position (2D), a_uv0 and a_color of the 20-byte vertex format, placed by cc_matViewProj x
// cc_matWorld.
inline constexpr const char* kQuadVertexShader = R"(
attribute vec2 a_position;
attribute vec2 a_uv0;
attribute vec4 a_color;
uniform mat4 cc_matViewProj;
uniform mat4 cc_matWorld;
varying vec2 v_uv;
varying vec4 v_color;
void main() {
    gl_Position = cc_matViewProj * cc_matWorld * vec4(a_position, 0.0, 1.0);
    v_uv = a_uv0;
    v_color = a_color;
}
)";

}  // namespace renderertest
