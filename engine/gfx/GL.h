#pragma once

// OpenGL ES 2 with its extensions, plus the WebGL pixel-store names that the state cache keeps in
// software (OpenGL ES 2 has no such options).
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#ifndef GL_UNPACK_FLIP_Y_WEBGL
#define GL_UNPACK_FLIP_Y_WEBGL 0x9240
#endif
#ifndef GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL
#define GL_UNPACK_PREMULTIPLY_ALPHA_WEBGL 0x9241
#endif
#ifndef GL_UNPACK_COLORSPACE_CONVERSION_WEBGL
#define GL_UNPACK_COLORSPACE_CONVERSION_WEBGL 0x9243
#endif
