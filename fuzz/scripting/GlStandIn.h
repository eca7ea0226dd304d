#pragma once

// A stand-in for the GL entry points the command-buffer walker reaches. It keeps the little state
// the walker's checks ask about (buffer bindings and sizes, vertex attribute arrays, the
// framebuffer binding), reads every value GL would read from client memory, and stops the
// process when a draw would read outside a buffer or from client memory. Textures, render buffers
// and framebuffers are kept as GL ES 2 keeps them: the storage of their images comes out of a memory
// of the stand-in's own (256 MiB, reported as GL_NVX_gpu_memory_info reports video memory), and
// storage past it is answered with GL_OUT_OF_MEMORY and left empty, as Mesa answers it. A clear or
// draw into a framebuffer whose status is not complete stops the process with a line saying so.

#include <cstddef>
#include <cstdint>

namespace standin {

// Back to no buffers, textures, render buffers or framebuffers, no bindings, attribute arrays
// disabled, no error.
void reset();
// Whether a clear or draw into a framebuffer that is not complete stops the process (it does until
// turned off; reset leaves it as it is).
void setFramebufferChecks(bool on);
// Gives buffer `name` `size` bytes; `bytes` (may be null) become its contents.
void setBuffer(unsigned name, size_t size, const uint8_t* bytes);
// Writes `size` bytes at `offset` of buffer `name`; stops the process when they do not fit its store
// (GL would refuse such an upload: the caller has computed a wrong range).
void writeBuffer(unsigned name, size_t offset, const uint8_t* bytes, size_t size);

}  // namespace standin
