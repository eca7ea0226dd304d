/*
 * Executes a script-built stream of GL commands held as floats. runCommandBuffer reads an opcode
 * and looks up its element count in kLength, which is either fixed or taken from a count field. It
 * checks that the command fits in the buffer, converts the arguments with the saturating
 * toE/toI/toP/toB helpers, and makes one GL or engine state-cache call per opcode. Commands that
 * allocate render targets go through a TargetAllocation, which is checked against the budget,
 * begun, and finished after the GL call; refuseTarget and madeTarget turn a refusal or an
 * out-of-memory into a stopped walk. Every early stop fills the status with a position and a log
 * line.
 */
#include "engine/scripting/manual/jsb_webgl_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/gfx/GL.h"
#include "engine/gfx/StateCache.h"
#include "engine/scripting/manual/jsb_webgl_objects.h"

namespace jsb_webgl {

namespace {

// The depth-stencil attachment and format as scripts send them; the walk maps the first to two
// separate attachments and the second to the packed OES format.
constexpr GLenum kDepthStencilAttachment = 0x821A;
constexpr GLenum kDepthStencil = 0x84F9;

// Saturating conversions toward zero; NaN gives 0. The common in-range case takes one test
// (every comparison with NaN is false, so NaN falls to the slow path).
inline uint32_t toE(float f) {
    // Negative values give 0 and values at or above 2^32 give UINT32_MAX, so 3.9 gives 3 and -1.0
    // gives 0.
    if (f >= 0.0f && f < 4294967296.0f) return static_cast<uint32_t>(f);
    return f >= 4294967296.0f ? UINT32_MAX : 0;
}
inline int32_t toI(float f) {
    // Both bounds are exact powers of two that floats represent, so the cast only ever sees values
    // that fit; 2147483648.0f takes the slow path and gives INT32_MAX.
    if (f >= -2147483648.0f && f < 2147483648.0f) return static_cast<int32_t>(f);
    if (std::isnan(f)) return 0;
    return f > 0.0f ? INT32_MAX : INT32_MIN;
}
inline int64_t toP(float f) {
    // The same pattern with -2^63 and 2^63, for byte offsets that later become pointers.
    if (f >= -9223372036854775808.0f && f < 9223372036854775808.0f) return static_cast<int64_t>(f);
    if (std::isnan(f)) return 0;
    return f > 0.0f ? INT64_MAX : INT64_MIN;
}
// Only the low byte of the truncated integer is kept: 1.0 gives 1, 0.5 gives 0 and 257.0 gives 1.
inline GLboolean toB(float f) { return static_cast<GLboolean>(toI(f) & 0xFF); }
// Turns a byte offset into a bound buffer into the pointer form that GL's offset arguments take.
inline const void* toPointer(float f) { return reinterpret_cast<const void*>(static_cast<intptr_t>(toP(f))); }

// Elements per command including the opcode; 0: not a command; negative: variable, the
// count n sits at element -len (counted from the opcode) and the command has n + (-len) + 1
// elements.
constexpr int kMaxOpcode = 97;
// Example: opcode 68 has -2, so its count n sits at a[1], two elements after the opcode, and the
// command spans n + 3 elements: [68, location, n, v0 … v(n-1)]. Opcodes 83-85 have -3 because a
// transpose flag comes before the count.
constexpr int8_t kLength[kMaxOpcode + 1] = {
    2, 3, 0, 3, 3, 3, 3, 5, 2, 3,       // 0-9
    3, 5, 0, 0, 2, 5, 2, 2, 5, 0,       // 10-19
    2, 0, 0, 9, 9, 2, 2, 2, 2, 2,       // 20-29
    2, 2, 2, 2, 3, 3, 2, 2, 4, 5,       // 30-39
    2, 2, 1, 1, 5, 6, 2, 2, 3, 2,       // 40-49
    2, 3, 3, 5, 3, 5, 0, 4, 5, 2,       // 50-59
    3, 4, 5, 0, 4, 4, 0, 3, -2, 3,      // 60-69
    -2, 4, -2, 4, -2, 5, -2, 5, -2, 6,  // 70-79
    -2, 6, -2, -3, -3, -3, 2, 2, 3, 4,  // 80-89
    5, 6, -2, -2, -2, -2, 7, 5,         // 90-97
};

// Allocated once and never freed, it grows to the largest count seen and is reused, so a pointer
// from toInts is good only until the next call.
std::vector<int32_t>& intScratch() {
    static auto* scratch = new std::vector<int32_t>();
    return *scratch;
}

const int32_t* toInts(const float* values, size_t n) {
    std::vector<int32_t>& ints = intScratch();
    if (ints.size() < n) ints.resize(n);
    // Each value is truncated toward zero with toI, so [1.7, -2.2] becomes [1, -2].
    for (size_t i = 0; i < n; ++i) ints[i] = toI(values[i]);
    return ints.data();
}

// Records where the walk stopped and formats up to two numbers into the message, which is cut at
// its 256 bytes; it always returns false so callers can return it directly.
bool fail(CommandRunStatus* status, size_t position, const char* format, unsigned long long a = 0,
          unsigned long long b = 0) {
    status->position = position;
    snprintf(status->message, sizeof status->message, format, a, b);
    return false;
}

// A render target past the budget: refused as WebGL refuses storage it cannot have, and the walk
// stops there with the reason.
bool refuseTarget(CommandRunStatus* status, size_t position, const char* command, const TargetAllocation& allocation) {
    // The pending error is set although GL was never called, so the script sees the same
    // out-of-memory error that GL itself would give.
    setPendingGLError(GL_OUT_OF_MEMORY);
    status->position = position;
    snprintf(status->message, sizeof status->message, "command buffer: %s at element %zu is refused: %s", command,
             position, allocation.refusal().c_str());
    return false;
}

// After GL's call: storage GL had no memory for stops the walk with a line; any other error GL gave
// is left for getError, as GL leaves it.
bool madeTarget(CommandRunStatus* status, size_t position, const char* command, TargetAllocation& allocation) {
    // finish() yields the error GL reported for the call; only GL_OUT_OF_MEMORY ends the walk.
    const GLenum error = allocation.finish();
    if (error == GL_OUT_OF_MEMORY) {
        setPendingGLError(error);
        status->position = position;
        snprintf(status->message, sizeof status->message,
                 "command buffer: %s at element %zu could not be had from GL (GL_OUT_OF_MEMORY)", command, position);
        return false;
    }
    if (error != GL_NO_ERROR) setPendingGLError(error);
    return true;
}

}  // namespace

bool runCommandBuffer(const float* buffer, size_t bufferElements, uint32_t length, CommandRunStatus* status) {
    // The status is reset first, so a true return always leaves position 0 and an empty message.
    status->position = 0;
    status->message[0] = '\0';
    // An empty run succeeds even with a null buffer.
    if (length == 0) return true;
    if (!buffer || length > bufferElements) {
        return fail(status, 0, "command length %llu is beyond the buffer's %llu elements", length,
                    buffer ? bufferElements : 0);
    }
    // pos stays below length, which is at most bufferElements, so the subtractions bufferElements
    // - pos below cannot wrap.
    size_t pos = 0;
    while (pos < length) {
        const float opFloat = buffer[pos];
        // NaN is refused here because toE would turn it into 0, which is a valid opcode.
        if (std::isnan(opFloat)) return fail(status, pos, "command buffer: NaN opcode at element %llu", pos);
        const uint32_t op = toE(opFloat);
        // Values past 97, including a saturated UINT32_MAX, and the gaps with table length 0 are
        // unknown opcodes.
        if (op > static_cast<uint32_t>(kMaxOpcode) || kLength[op] == 0) {
            return fail(status, pos, "command buffer: unknown opcode %llu at element %llu", op, pos);
        }
        size_t len;
        size_t n = 0;
        if (kLength[op] > 0) {
            len = static_cast<size_t>(kLength[op]);
        } else {
            const size_t header = static_cast<size_t>(-kLength[op]);
            // The count element must lie inside the buffer: with header 2, three elements left
            // from pos are enough (the count is at pos + 2), and two are not.
            if (bufferElements - pos <= header) {
                return fail(status, pos, "command buffer: command at element %llu reaches past the buffer", pos);
            }
            const float countFloat = buffer[pos + header];
            // A negative or NaN count is refused before conversion; a fractional count is
            // truncated, so 3.9 gives n = 3.
            if (std::isnan(countFloat) || countFloat < 0.0f) {
                return fail(status, pos, "command buffer: bad element count at element %llu", pos + header);
            }
            n = static_cast<size_t>(toI(countFloat));
            // A very large count saturates at INT32_MAX instead of wrapping, and the length check
            // below then refuses it.
            len = n + header + 1;
        }
        if (len > bufferElements - pos) {
            return fail(status, pos, "command buffer: command at element %llu reaches past the buffer", pos);
        }
        // a points at the first argument, so a[0] is the element right after the opcode.
        const float* a = buffer + pos + 1;
        switch (op) {
            case 0: engine::gfxActiveTexture(toE(a[0])); break;
            case 1: glAttachShader(toE(a[0]), toE(a[1])); break;
            case 3: engine::gfxBindBuffer(toE(a[0]), toE(a[1])); break;
            case 4:
                // Only GL_FRAMEBUFFER is accepted as the target; any other target sets
                // INVALID_ENUM and stops the walk before GL is called.
                if (toE(a[0]) != GL_FRAMEBUFFER) {
                    setPendingGLError(GL_INVALID_ENUM);
                    return fail(status, pos, "command buffer: bindFramebuffer target 0x%llx at element %llu",
                                toE(a[0]), pos);
                }
                bindFramebufferOrDefault(toE(a[1]));
                break;
            case 5: glBindRenderbuffer(toE(a[0]), toE(a[1])); break;
            case 6: engine::gfxBindTexture(toE(a[0]), toE(a[1])); break;
            case 7: glBlendColor(a[0], a[1], a[2], a[3]); break;
            case 8: glBlendEquation(toE(a[0])); break;
            case 9: glBlendEquationSeparate(toE(a[0]), toE(a[1])); break;
            case 10: glBlendFunc(toE(a[0]), toE(a[1])); break;
            case 11: glBlendFuncSeparate(toE(a[0]), toE(a[1]), toE(a[2]), toE(a[3])); break;
            case 14: glClear(toE(a[0])); break;
            case 15: glClearColor(a[0], a[1], a[2], a[3]); break;
            case 16: glClearDepthf(a[0]); break;
            case 17: glClearStencil(toI(a[0])); break;
            case 18: glColorMask(toB(a[0]), toB(a[1]), toB(a[2]), toB(a[3])); break;
            case 20: glCompileShader(toE(a[0])); break;
            case 23: {
                // The budget counts negative sizes as 0 bytes, while GL still receives the raw
                // values.
                const int32_t width = toI(a[5]), height = toI(a[6]);
                TargetAllocation allocation(WebGLObject::TEXTURE, toE(a[0]), toI(a[1]), width, height,
                                            engine::renderer::RenderTargetBudget::textureBytes(
                                                toE(a[2]), GL_UNSIGNED_BYTE, std::max(width, 0), std::max(height, 0)));
                // The order is allowed() before anything else, begin() just before the GL call,
                // and madeTarget after it, which reads the result through finish().
                if (!allocation.allowed()) return refuseTarget(status, pos, "copyTexImage2D", allocation);
                allocation.begin();
                glCopyTexImage2D(toE(a[0]), toI(a[1]), toE(a[2]), toI(a[3]), toI(a[4]), width, height, toI(a[7]));
                if (!madeTarget(status, pos, "copyTexImage2D", allocation)) return false;
                break;
            }
            case 24:
                glCopyTexSubImage2D(toE(a[0]), toI(a[1]), toI(a[2]), toI(a[3]), toI(a[4]), toI(a[5]), toI(a[6]),
                                    toI(a[7]));
                break;
            case 25: glCullFace(toE(a[0])); break;
            case 26: deleteByName(WebGLObject::BUFFER, toE(a[0])); break;
            case 27: deleteByName(WebGLObject::FRAMEBUFFER, toE(a[0])); break;
            case 28: deleteByName(WebGLObject::PROGRAM, toE(a[0])); break;
            case 29: deleteByName(WebGLObject::RENDERBUFFER, toE(a[0])); break;
            case 30: deleteByName(WebGLObject::SHADER, toE(a[0])); break;
            case 31: deleteByName(WebGLObject::TEXTURE, toE(a[0])); break;
            case 32: glDepthFunc(toE(a[0])); break;
            case 33: glDepthMask(toB(a[0])); break;
            case 34: glDepthRangef(a[0], a[1]); break;
            case 35: glDetachShader(toE(a[0]), toE(a[1])); break;
            case 36: glDisable(toE(a[0])); break;
            case 37: engine::gfxDisableVertexAttribArray(toE(a[0])); break;
            case 38: {
                const int32_t first = toI(a[1]), count = toI(a[2]);
                // A nonzero result is the GL error for a refused draw; it becomes pending and the
                // walk stops before GL draws.
                if (GLenum e = checkDrawArrays(first, count)) {
                    setPendingGLError(e);
                    return fail(status, pos, "command buffer: drawArrays refused at element %llu", pos);
                }
                glDrawArrays(toE(a[0]), first, count);
                break;
            }
            case 39: {
                const int32_t count = toI(a[1]);
                const GLenum type = toE(a[2]);
                // The offset stays 64-bit so the check sees the full value before it becomes a
                // pointer.
                const int64_t offset = toP(a[3]);
                if (GLenum e = checkDrawElements(count, type, offset)) {
                    setPendingGLError(e);
                    return fail(status, pos, "command buffer: drawElements refused at element %llu", pos);
                }
                glDrawElements(toE(a[0]), count, type, reinterpret_cast<const void*>(static_cast<intptr_t>(offset)));
                break;
            }
            case 40: glEnable(toE(a[0])); break;
            case 41: engine::gfxEnableVertexAttribArray(toE(a[0])); break;
            case 42: glFinish(); break;
            case 43: glFlush(); break;
            case 44: {
                const GLenum attachment = toE(a[1]);
                // A combined depth-stencil attachment is made as two attachments of the same
                // renderbuffer, depth first, then stencil.
                if (attachment == kDepthStencilAttachment) {
                    glFramebufferRenderbuffer(toE(a[0]), GL_DEPTH_ATTACHMENT, toE(a[2]), toE(a[3]));
                    glFramebufferRenderbuffer(toE(a[0]), GL_STENCIL_ATTACHMENT, toE(a[2]), toE(a[3]));
                } else {
                    glFramebufferRenderbuffer(toE(a[0]), attachment, toE(a[2]), toE(a[3]));
                }
                break;
            }
            case 45: glFramebufferTexture2D(toE(a[0]), toE(a[1]), toE(a[2]), toE(a[3]), toI(a[4])); break;
            case 46: glFrontFace(toE(a[0])); break;
            case 47: glGenerateMipmap(toE(a[0])); break;
            case 48: glHint(toE(a[0]), toE(a[1])); break;
            case 49: glLineWidth(a[0]); break;
            case 50: glLinkProgram(toE(a[0])); break;
            case 51: engine::gfxPixelStorei(toE(a[0]), toI(a[1])); break;
            case 52: glPolygonOffset(a[0], a[1]); break;
            case 53: {
                GLenum format = toE(a[1]);
                // The format is swapped before both the budget and GL see it, so the byte count
                // matches the storage that is actually requested.
                if (format == kDepthStencil) format = GL_DEPTH24_STENCIL8_OES;
                const int32_t width = toI(a[2]), height = toI(a[3]);
                TargetAllocation allocation(WebGLObject::RENDERBUFFER, toE(a[0]), 0, width, height,
                                            engine::renderer::RenderTargetBudget::renderBufferBytes(
                                                format, std::max(width, 0), std::max(height, 0)));
                if (!allocation.allowed()) return refuseTarget(status, pos, "renderbufferStorage", allocation);
                allocation.begin();
                glRenderbufferStorage(toE(a[0]), format, width, height);
                if (!madeTarget(status, pos, "renderbufferStorage", allocation)) return false;
                break;
            }
            case 54: glSampleCoverage(a[0], toB(a[1])); break;
            case 55: engine::gfxScissor(toI(a[0]), toI(a[1]), toI(a[2]), toI(a[3])); break;
            case 57: glStencilFunc(toE(a[0]), toI(a[1]), toE(a[2])); break;
            case 58: glStencilFuncSeparate(toE(a[0]), toE(a[1]), toI(a[2]), toE(a[3])); break;
            case 59: glStencilMask(toE(a[0])); break;
            case 60: glStencilMaskSeparate(toE(a[0]), toE(a[1])); break;
            case 61: glStencilOp(toE(a[0]), toE(a[1]), toE(a[2])); break;
            case 62: glStencilOpSeparate(toE(a[0]), toE(a[1]), toE(a[2]), toE(a[3])); break;
            case 64: glTexParameterf(toE(a[0]), toE(a[1]), a[2]); break;
            case 65: glTexParameteri(toE(a[0]), toE(a[1]), toI(a[2])); break;
            case 67: glUniform1f(toI(a[0]), a[1]); break;
            // Values start at a + 2, right after the location and the count.
            case 68: glUniform1fv(toI(a[0]), static_cast<GLsizei>(n), a + 2); break;
            case 69: glUniform1i(toI(a[0]), toI(a[1])); break;
            // Integer arrays are converted into the shared scratch just before GL reads them.
            case 70: glUniform1iv(toI(a[0]), static_cast<GLsizei>(n), toInts(a + 2, n)); break;
            case 71: glUniform2f(toI(a[0]), a[1], a[2]); break;
            // The count passed to GL is n divided by the components per element; n = 6 for
            // uniform3fv gives 2 vectors, and leftover elements are not counted.
            case 72: glUniform2fv(toI(a[0]), static_cast<GLsizei>(n / 2), a + 2); break;
            case 73: glUniform2i(toI(a[0]), toI(a[1]), toI(a[2])); break;
            case 74: glUniform2iv(toI(a[0]), static_cast<GLsizei>(n / 2), toInts(a + 2, n)); break;
            case 75: glUniform3f(toI(a[0]), a[1], a[2], a[3]); break;
            case 76: glUniform3fv(toI(a[0]), static_cast<GLsizei>(n / 3), a + 2); break;
            case 77: glUniform3i(toI(a[0]), toI(a[1]), toI(a[2]), toI(a[3])); break;
            case 78: glUniform3iv(toI(a[0]), static_cast<GLsizei>(n / 3), toInts(a + 2, n)); break;
            case 79: glUniform4f(toI(a[0]), a[1], a[2], a[3], a[4]); break;
            case 80: glUniform4fv(toI(a[0]), static_cast<GLsizei>(n / 4), a + 2); break;
            case 81: glUniform4i(toI(a[0]), toI(a[1]), toI(a[2]), toI(a[3]), toI(a[4])); break;
            case 82: glUniform4iv(toI(a[0]), static_cast<GLsizei>(n / 4), toInts(a + 2, n)); break;
            // Matrix commands carry the transpose flag in a[1] and the count in a[2], so values
            // start at a + 3; n = 32 for uniformMatrix4fv gives 2 matrices.
            case 83: glUniformMatrix2fv(toI(a[0]), static_cast<GLsizei>(n / 4), toB(a[1]), a + 3); break;
            case 84: glUniformMatrix3fv(toI(a[0]), static_cast<GLsizei>(n / 9), toB(a[1]), a + 3); break;
            case 85: glUniformMatrix4fv(toI(a[0]), static_cast<GLsizei>(n / 16), toB(a[1]), a + 3); break;
            case 86: glUseProgram(toE(a[0])); break;
            case 87: glValidateProgram(toE(a[0])); break;
            case 88: glVertexAttrib1f(toE(a[0]), a[1]); break;
            case 89: glVertexAttrib2f(toE(a[0]), a[1], a[2]); break;
            case 90: glVertexAttrib3f(toE(a[0]), a[1], a[2], a[3]); break;
            case 91: glVertexAttrib4f(toE(a[0]), a[1], a[2], a[3], a[4]); break;
            case 92:
            case 93:
            case 94:
            case 95: {
                // GL reads 1 to 4 values whatever the count says.
                const size_t needed = op - 91;
                // needed runs from 1 for opcode 92 to 4 for opcode 95; with n = 2, vertexAttrib3fv
                // stops with INVALID_VALUE before GL reads past the values given.
                if (n < needed) {
                    setPendingGLError(GL_INVALID_VALUE);
                    return fail(status, pos, "command buffer: vertexAttrib%llufv with too few values at element %llu",
                                needed, pos);
                }
                // The index is converted with toI and then cast to GLuint, so -1.0 becomes
                // 4294967295.
                const GLuint index = static_cast<GLuint>(toI(a[0]));
                if (op == 92) glVertexAttrib1fv(index, a + 2);
                else if (op == 93) glVertexAttrib2fv(index, a + 2);
                else if (op == 94) glVertexAttrib3fv(index, a + 2);
                else glVertexAttrib4fv(index, a + 2);
                break;
            }
            case 96:
                // The last argument is a byte offset into the bound buffer, carried as a pointer.
                engine::gfxVertexAttribPointer(toE(a[0]), toI(a[1]), toE(a[2]), toB(a[3]), toI(a[4]), toPointer(a[5]));
                break;
            case 97: engine::gfxViewport(toI(a[0]), toI(a[1]), toI(a[2]), toI(a[3])); break;
            default: break;  // unreachable: the length table refused it
        }
        // Advancing by the whole length keeps the walk on command boundaries; a variable command
        // with header 2 and n = 4 moves pos by 7.
        pos += len;
    }
    return true;
}

}  // namespace jsb_webgl
