#pragma once

// The walker of the batched GL command buffer: a script queues GL commands as 32-bit floats
// (an opcode, then its arguments) and hands the queue over in one call. GL names travel as
// numbers; 0 is the null object except in bindFramebuffer, where it is the default framebuffer.
// Engine thread only; no script values are touched.

#include <cstddef>
#include <cstdint>

namespace jsb_webgl {

struct CommandRunStatus {
    // Element position of the command that ended the walk (or of the problem).
    size_t position = 0;
    // A line for the log when the walk ended early; empty when every command ran.
    char message[256] = {0};
};

// Runs the commands of `buffer`, which holds `bufferElements` floats, starting at element 0
// and going on while the read position is below `length`; a command is run whole even when
// its arguments reach past `length`, but never past the buffer. Float arguments become
// integers toward zero, saturating at the ends of the target type (NaN gives 0).
//
// The walk ends, with a message and false, before anything runs when `length` is larger than
// the buffer; and at the first element that is not a command (NaN, an unknown opcode), at a
// command whose count is negative or NaN, at a command that reaches past the buffer, and at a
// command GL would take out of bounds or the binding refuses (a render target past the budget, or
// one GL has no memory for, among them; the binding's pending error is
// then set, as the matching script function would set it). Commands before it stay executed.
bool runCommandBuffer(const float* buffer, size_t bufferElements, uint32_t length, CommandRunStatus* status);

}  // namespace jsb_webgl
