#pragma once

// A stand-in for the GL entry points the command-buffer walker reaches. It keeps the little state
// the walker's checks ask about (buffer bindings and sizes, vertex attribute arrays, the
// framebuffer binding), reads every value GL would read from client memory, and stops the
// process when a draw would read outside a buffer or from client memory.

#include <cstddef>
#include <cstdint>

namespace standin {

// Back to no buffers, no bindings, attribute arrays disabled.
void reset();
// Gives buffer `name` `size` bytes; `bytes` (may be null) become its contents.
void setBuffer(unsigned name, size_t size, const uint8_t* bytes);
// Writes `size` bytes at `offset` of buffer `name`; stops the process when they do not fit its store
// (GL would refuse such an upload: the caller has computed a wrong range).
void writeBuffer(unsigned name, size_t offset, const uint8_t* bytes, size_t size);

}  // namespace standin
