#pragma once

// The WebGL-style GL binding for scripts: the functions on the script object `__gl` (an
// instance of "WebGLRenderingContext", made by the global functions' registration), the
// batched command buffer `__gl._flushCommands`, and the script classes WebGLObject,
// WebGLTexture, WebGLProgram, WebGLBuffer, WebGLRenderbuffer, WebGLFramebuffer, WebGLShader
// and WebGLActiveInfo on the global object.

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Module registration callback; runs after the global functions that create `__gl`.
// Reads the default framebuffer from GL, so the GL context must be current. Always true.
bool JSB_register_opengl(se::Object* global);
