// The batched command buffer `__gl._flushCommands`: each opcode family as GL sees it through
// the call trace, and streams a script can get wrong.

#include <gmock/gmock.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "engine/scripting/manual/jsb_webgl_commands.h"
#include "engine/scripting/manual/jsb_webgl_objects.h"
#include "tests/scripting/webgl_fixture.h"

namespace webgltest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A null pointer, the value expected where a traced call takes an offset or pointer that should be
// null, as in the glVertexAttribPointer and glDrawElements expectations below.
const void* const kNull = nullptr;
// A non-null pointer, the address of kNull. It is expected where a command hands GL its values by
// address, as the uniform array calls below do.
const void* const kPtr = &kNull;

// Runs `commands` (a JS array literal) through _flushCommands with the given length
// expression (default: the whole array) and returns the GL calls made.
class WebGLCommandTest : public WebGLTest {
protected:
    // The literal becomes a Float32Array named c, so the length expression can be written against
    // it ("c.length" or a plain number). Element expressions such as "p._id" are evaluated in
    // script before the buffer is built. The offset passed to _flushCommands is always 0.
    std::vector<std::string> flush(const std::string& commands, const std::string& length = "c.length") {
        // Only the calls made while the flush runs are recorded, so GL work done by setup evals
        // earlier in a test does not show up here.
        gltrace::start();
        se::Value v = eval("var c = new Float32Array(" + commands + "); gl._flushCommands(" + length + ", c, 0)");
        gltrace::stop();
        // The call gives undefined whether the walk finished or stopped early. That holds for the
        // malformed streams too, which also go through flush, so their failures show only on
        // stderr and in getError.
        EXPECT_TRUE(v.isUndefined());
        std::vector<std::string> out;
        // Calls are kept in trace order, which is what the ElementsAre matchers compare against.
        for (const gltrace::Call& call : gltrace::calls()) {
            // Queries the binding makes for its own checks are not commands.
            if (call.name.rfind("glGet", 0) == 0) continue;
            // The text form is what the plain-string expectations match, such as
            // "glDeleteBuffers(1, ptr)" or "glBindFramebuffer(36160, <name>)".
            out.push_back(call.text());
        }
        return out;
    }
    // The name of the default framebuffer.
    std::string def() const { return std::to_string(_context->framebuffer()); }
};


TEST_F(WebGLCommandTest, OpcodesReachGLInOrder) {
    using gltrace::call;
    // Opcode 6 takes two operands and 38 takes three, so the walk lands on 38 at element 3. If
    // either count were off, the second call would pick up the wrong numbers.
    EXPECT_THAT(flush("[6, 3553, 5, 38, 4, 0, 6]"),
                ElementsAre(call("glBindTexture", 3553, 5), call("glDrawArrays", 4, 0, 6)));
    // With length 1, only the first element of [42, 42] runs: one glFinish, and the second 42 is
    // never read.
    EXPECT_THAT(flush("[42, 42]", "1"), ElementsAre(call("glFinish")));
    // Length 0 runs nothing, even though the buffer holds a valid opcode.
    EXPECT_THAT(flush("[42]", "0"), ElementsAre());
    // A negative float opcode, -3.0, still runs as a command here and comes out as
    // glActiveTexture.
    EXPECT_THAT(flush("[-3.0, 33986]"), ElementsAre(call("glActiveTexture", 33986)));
    // Framebuffer name 0 does not reach GL as 0: it is swapped for the context's default
    // framebuffer from def().
    EXPECT_THAT(flush("[4, 36160, 0]"), ElementsAre("glBindFramebuffer(36160, " + def() + ")"));
    // A long run of state commands, one per opcode. Each opcode consumes exactly its own operands,
    // so a wrong count anywhere would shift every later call in the list.
    EXPECT_THAT(flush("[7, 0.25, 0.5, 0.75, 1, 15, 1, 0, 0, 1, 14, 16384, 16, 1, 17, 3, 18, 1, 0, 1, 0, 33, 0,"
                      " 34, 0, 1, 49, 1, 52, 1, 2, 46, 2305, 25, 1029, 32, 515, 48, 33170, 4354]"),
                ElementsAre(call("glBlendColor", 0.25, 0.5, 0.75, 1.0), call("glClearColor", 1.0, 0.0, 0.0, 1.0),
                            call("glClear", 16384), call("glClearDepthf", 1.0), call("glClearStencil", 3),
                            call("glColorMask", 1, 0, 1, 0), call("glDepthMask", 0), call("glDepthRangef", 0.0, 1.0),
                            call("glLineWidth", 1.0), call("glPolygonOffset", 1.0, 2.0), call("glFrontFace", 2305),
                            call("glCullFace", 1029), call("glDepthFunc", 515), call("glHint", 33170, 4354)));
    // Enable, blend and stencil commands, each in plain and separate forms. The separate forms
    // take one or two more operands than the plain ones.
    EXPECT_THAT(flush("[40, 3042, 36, 3042, 8, 32774, 9, 32774, 32774, 10, 770, 771, 11, 770, 771, 1, 0,"
                      " 57, 519, 1, 255, 58, 1028, 519, 2, 15, 59, 255, 60, 1029, 15, 61, 7680, 7680, 7681,"
                      " 62, 1028, 7680, 7680, 7681]"),
                ElementsAre(call("glEnable", 3042), call("glDisable", 3042), call("glBlendEquation", 32774),
                            call("glBlendEquationSeparate", 32774, 32774), call("glBlendFunc", 770, 771),
                            call("glBlendFuncSeparate", 770, 771, 1, 0), call("glStencilFunc", 519, 1, 255),
                            call("glStencilFuncSeparate", 1028, 519, 2, 15), call("glStencilMask", 255),
                            call("glStencilMaskSeparate", 1029, 15), call("glStencilOp", 7680, 7680, 7681),
                            call("glStencilOpSeparate", 1028, 7680, 7680, 7681)));
    // Scissor and viewport take four operands, pixelStorei two, and flush none.
    EXPECT_THAT(flush("[55, 1, 2, 3, 4, 97, 0, 0, 16, 16, 51, 3317, 1, 43]"),
                ElementsAre(call("glScissor", 1, 2, 3, 4), call("glViewport", 0, 0, 16, 16),
                            call("glPixelStorei", 3317, 1), call("glFlush")));
    // None of the commands above left a GL error pending.
    EXPECT_EQ(glError(), 0u);
}

TEST_F(WebGLCommandTest, ObjectCommandsTakeNamesAndDeleteOnlyTheBindingsObjects) {
    using gltrace::call;
    // The wrappers made here are the binding's own objects, so their names may be deleted through
    // the buffer.
    eval("var p = gl.createProgram(), vs = gl.createShader(GL.VERTEX_SHADER), t = gl.createTexture(),"
         " b = gl.createBuffer(), r = gl.createRenderbuffer();");
    // Reads the name the wrapper exposes as _id; the command buffer carries these numbers in place
    // of objects.
    auto id = [&](const char* name) { return static_cast<int>(evalNumber(std::string(name) + "._id")); };
    const int p = id("p"), vs = id("vs"), t = id("t");
    // Objects go into the buffer by their _id. Opcode 86 with 0 ends up as glUseProgram(0).
    EXPECT_THAT(flush("[1, p._id, vs._id, 20, vs._id, 50, p._id, 35, p._id, vs._id, 86, 0,"
                      " 6, 3553, t._id, 65, 3553, 10241, 9728, 47, 3553, 45, 36160, 36064, 3553, t._id, 0,"
                      " 41, 3, 37, 3]"),
                ElementsAre(call("glAttachShader", p, vs), call("glCompileShader", vs), call("glLinkProgram", p),
                            call("glDetachShader", p, vs), call("glUseProgram", 0), call("glBindTexture", 3553, t),
                            call("glTexParameteri", 3553, 10241, 9728), call("glGenerateMipmap", 3553),
                            call("glFramebufferTexture2D", 36160, 36064, 3553, t, 0),
                            call("glEnableVertexAttribArray", 3), call("glDisableVertexAttribArray", 3)));
    // Errors from the commands above are cleared so the deletions start from a clean state.
    clearErrors();
    // The second 28 names a program that is already deleted, so no second glDeleteProgram follows.
    // Buffer and renderbuffer deletions pass their names by address, which is why their text shows
    // "ptr".
    EXPECT_THAT(flush("[28, p._id, 30, vs._id, 26, b._id, 29, r._id, 28, p._id]"),
                ElementsAre(call("glDeleteProgram", p), call("glDeleteShader", vs), "glDeleteBuffers(1, ptr)",
                            "glDeleteRenderbuffers(1, ptr)"));
    // After deletion through the buffer, the script-side is* queries report false too.
    EXPECT_FALSE(evalBool("gl.isProgram(p) || gl.isShader(vs) || gl.isBuffer(b) || gl.isRenderbuffer(r)"));
    // Texture t was never named in a delete command, so it survives.
    EXPECT_TRUE(glIsTexture(t));
}

TEST_F(WebGLCommandTest, UniformCountsAreWholeElementsAndTheWalkSkipsAllOfThem) {
    using gltrace::call;
    // uniform2fv with 5 values: count 2, then the walk goes on 8 elements later.
    EXPECT_THAT(flush("[72, 3, 5, 1, 2, 3, 4, 5, 42]"), ElementsAre(call("glUniform2fv", 3, 2, kPtr), call("glFinish")));
    // uniformMatrix4fv with 32 values: count 2, 36 elements.
    std::string m = "[85, 1, 0, 32";
    // Opcode 85 is followed by location 1, transpose 0 and a count of 32 values, then the 32
    // values themselves.
    for (int i = 0; i < 32; ++i) m += ", " + std::to_string(i);
    m += ", 42]";
    // 32 values make two 16-value matrices. The walk skips all 36 elements and reaches the 42
    // after them.
    EXPECT_THAT(flush(m), ElementsAre(call("glUniformMatrix4fv", 1, 2, 0, kPtr), call("glFinish")));
    // uniform1iv truncates 1.9 and -2.9 toward zero. uniform1i with -1e20 passes the smallest int,
    // so floats beyond int range are clamped, not wrapped.
    EXPECT_THAT(flush("[70, 2, 3, 1.9, -2.9, 3, 69, 4, -1e20, 67, 5, 0.5]"),
                ElementsAre(call("glUniform1iv", 2, 3, kPtr), call("glUniform1i", 4, std::numeric_limits<int>::min()),
                            call("glUniform1f", 5, 0.5)));
}

TEST_F(WebGLCommandTest, IntegerUniformArraysAndAttributeValuesReachTheProgram) {
    // A program with an ivec3 and a vec4 uniform. Its locations are passed as numbers in the
    // command buffer below.
    eval("var q = setUpQuad(); var p = makeProgram(kVertexSource,"
         "'precision mediump float; uniform ivec3 u_i3; uniform vec4 u_v4;"
         " void main() { gl_FragColor = u_v4 + vec4(vec3(u_i3), 0.0); }'); gl.useProgram(p);"
         "var li = gl.getUniformLocation(p, 'u_i3'), lv = gl.getUniformLocation(p, 'u_v4');");
    // Opcode 78 sets the ivec3 from 1.9, -2.9 and 1e20, which read back as 1, -2 and 2147483647.
    // Opcode 80 sets the vec4, 95 sets attribute 1 to 5,6,7,8, and 86 makes p current.
    eval("var c = new Float32Array([78, li, 3, 1.9, -2.9, 1e20, 80, lv, 4, 1, 2, 3, 4, 95, 1, 4, 5, 6, 7, 8, 86, p._id]);"
         "gl._flushCommands(c.length, c, 0)");
    EXPECT_EQ(glError(), 0u);
    EXPECT_EQ(evalString("Array.from(gl.getUniform(p, li)).join(',')"), "1,-2,2147483647");
    EXPECT_EQ(evalString("Array.from(gl.getUniform(p, lv)).join(',')"), "1,2,3,4");
    EXPECT_EQ(evalString("Array.from(gl.getVertexAttrib(1, GL.CURRENT_VERTEX_ATTRIB)).join(',')"), "5,6,7,8");
    // The program made current through the buffer is the same wrapper object that getParameter
    // returns.
    EXPECT_TRUE(evalBool("gl.getParameter(GL.CURRENT_PROGRAM) === p"));
}

TEST_F(WebGLCommandTest, DrawsThroughTheBufferPaintAndAreChecked) {
    eval("var q = setUpQuad();");
    // Clear to red, then draw the quad's six vertices. The pixel read at 8,8 shows the draw
    // covered it.
    eval("var c = new Float32Array([15, 0, 1, 0, 1, 14, 16384, 38, 4, 0, 6]); gl._flushCommands(c.length, c, 0)");
    EXPECT_EQ(glError(), 0u);
    EXPECT_EQ(gfxtest::readPixel(8, 8), (gfxtest::Rgba{255, 0, 0, 255}));
    // Seven vertices from a six-vertex buffer: refused, and the walk stops there.
    testing::internal::CaptureStderr();
    // The refused draw ends the flush, so the glFinish after it is never called.
    EXPECT_THAT(flush("[38, 4, 0, 7, 42]"), ElementsAre());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("drawArrays refused at element 0"));
    // The refusal leaves INVALID_OPERATION pending, just as the direct drawArrays call does.
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_OPERATION));
    // A pointer set through the buffer with no array buffer bound would read client memory.
    EXPECT_THAT(flush("[3, 34962, 0, 96, 0, 2, 5126, 0, 0, 0, 38, 4, 0, 3]"),
                ElementsAre(gltrace::call("glBindBuffer", 34962, 0),
                            gltrace::call("glVertexAttribPointer", 0, 2, 5126, 0, 0, kNull)));
    // The pointer call itself reaches GL with a null offset; only the draw that follows is
    // refused.
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_OPERATION));
    // Four 8-bit indices, the last of which is 9, while the quad has only six vertices.
    eval("var e = gl.createBuffer(); gl.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, e);"
         "gl.bufferData(GL.ELEMENT_ARRAY_BUFFER, new Uint8Array([0, 1, 2, 9]), GL.STATIC_DRAW);"
         "gl.bindBuffer(GL.ARRAY_BUFFER, q.buffer); gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);");
    // Byte offset 0 reads indices 0, 1 and 2, all inside the quad.
    EXPECT_THAT(flush("[39, 4, 3, 5121, 0]"), ElementsAre(gltrace::call("glDrawElements", 4, 3, 5121, kNull)));
    EXPECT_EQ(glError(), 0u);
    // Byte offset 1 reads 1, 2 and 9, so the largest-index check refuses the draw before GL is
    // called.
    EXPECT_THAT(flush("[39, 4, 3, 5121, 1]"), ElementsAre());  // reaches index 9
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_OPERATION));
}

TEST_F(WebGLCommandTest, FramebufferAndRenderbufferCommands) {
    using gltrace::call;
    eval("var f = gl.createFramebuffer(), r = gl.createRenderbuffer();");
    // The names are read back as integers to build the expected strings.
    const std::string f = std::to_string(static_cast<int>(evalNumber("f._id")));
    const std::string r = std::to_string(static_cast<int>(evalNumber("r._id")));
    // One opcode-44 command with attachment 33306 produces two GL calls, one with 36096 and one
    // with 36128, both on the same renderbuffer.
    EXPECT_THAT(flush("[4, 36160, f._id, 5, 36161, r._id, 53, 36161, 34041, 4, 4, 44, 36160, 33306, 36161, r._id]"),
                ElementsAre("glBindFramebuffer(36160, " + f + ")", "glBindRenderbuffer(36161, " + r + ")",
                            call("glRenderbufferStorage", 36161, 0x88F0, 4, 4),
                            "glFramebufferRenderbuffer(36160, 36096, 36161, " + r + ")",
                            "glFramebufferRenderbuffer(36160, 36128, 36161, " + r + ")"));
    // The storage format set through the buffer reads back through getRenderbufferParameter.
    EXPECT_EQ(evalNumber("gl.getRenderbufferParameter(GL.RENDERBUFFER, GL.RENDERBUFFER_INTERNAL_FORMAT)"), 0x88F0);
    EXPECT_EQ(glError(), 0u);
    // A wrong target after a clear: the clear ran, nothing after the bind did.
    testing::internal::CaptureStderr();
    // A bind with target 36161 is refused with GL_INVALID_ENUM and ends the flush. The clear
    // before it has already run; the 42 after it never does.
    EXPECT_THAT(flush("[14, 16384, 4, 36161, 0, 42]"), ElementsAre(call("glClear", 16384)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Function: JSB_glFlushCommand"));
    EXPECT_THAT(err, HasSubstr("[ERROR] Failed to invoke JSB_glFlushCommand"));
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_ENUM));
    // Deleting the bound framebuffer through the buffer goes back to the default one.
    EXPECT_THAT(flush("[27, f._id]"), ElementsAre("glDeleteFramebuffers(1, ptr)", "glBindFramebuffer(36160, " + def() + ")"));
    // The script-side binding is null afterwards, matching the rebind to the default.
    EXPECT_TRUE(eval("gl.getParameter(GL.FRAMEBUFFER_BINDING)").isNull());
}

// One stream that must stop the walk, together with the message it logs.
struct MalformedRow {
    const char* commands;
    const char* length;
    const char* message;
    size_t callsBefore;  // GL calls made before the walk stopped
};

TEST_F(WebGLCommandTest, MalformedStreamsEndTheFlushWithALogLine) {
    // Most rows open with a 43 that runs before the bad element, hence callsBefore 1. The length
    // rows fail before running anything, hence 0. Both 1e30 as an opcode and -1 as a length show
    // up in their messages as 4294967295.
    const MalformedRow rows[] = {
        {"[43, NaN, 43]", "c.length", "NaN opcode at element 1", 1},
        {"[43, 13, 43]", "c.length", "unknown opcode 13 at element 1", 1},
        {"[43, 2]", "c.length", "unknown opcode 2", 1},
        {"[43, 98]", "c.length", "unknown opcode 98", 1},
        {"[43, 1e30]", "c.length", "unknown opcode 4294967295", 1},
        {"[43, 43]", "3", "length 3 is beyond the buffer's 2 elements", 0},
        {"[43, 7, 1, 1]", "c.length", "reaches past the buffer", 1},
        {"[43, 68, 0, 5, 1, 1]", "c.length", "reaches past the buffer", 1},
        {"[43, 68, 0]", "c.length", "reaches past the buffer", 1},
        {"[43, 68, 0, -1, 1]", "c.length", "bad element count", 1},
        {"[43, 68, 0, NaN, 1]", "c.length", "bad element count", 1},
        {"[43, 85, 0, 0, 1e10, 1]", "c.length", "reaches past the buffer", 1},
        {"[43, 95, 1, 2, 1, 2]", "c.length", "vertexAttrib4fv with too few values", 1},
        {"[43]", "-1", "length 4294967295 is beyond", 0},
    };
    for (const MalformedRow& row : rows) {
        SCOPED_TRACE(row.commands);
        testing::internal::CaptureStderr();
        // Each row goes through flush, so the result is also checked to be undefined.
        std::vector<std::string> calls = flush(row.commands, row.length);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(calls.size(), row.callsBefore);
        EXPECT_THAT(err, HasSubstr(row.message));
        EXPECT_THAT(err, HasSubstr("[ERROR] Failed to invoke JSB_glFlushCommand"));
        // Some rows leave a GL error pending; it is cleared so the next row starts clean.
        clearErrors();
    }
    // A command may reach past the length given, as long as it stays in the buffer.
    EXPECT_THAT(flush("[67, 1, 0.5, 99]", "1"), ElementsAre(gltrace::call("glUniform1f", 1, 0.5)));
    // The command that reaches past the given length still ran, so its state is cleared.
    clearErrors();
}

TEST_F(WebGLCommandTest, ArgumentsOfTheCallAreChecked) {
    // A call form of _flushCommands and the stderr text it must produce.
    struct Row {
        const char* code;
        const char* message;
    } rows[] = {
        {"gl._flushCommands(1, new Float32Array([42]))", "Invalid number of arguments"},
        {"gl._flushCommands('x', new Float32Array([42]), 0)", "arg0 isn't a number!"},
        {"gl._flushCommands(1, {}, 0)", "Convert arg1 as typed array failed!"},
        {"gl._flushCommands(1, 'x', 0)", "Convert arg1 as typed array failed!"},
        {"gl._flushCommands(1, new Float32Array([42]), 'x')", "arg2 isn't a number!"},
        {"gl._flushCommands(1, null, 0)", "beyond the buffer's 0 elements"},
    };
    // No row may run the 42 in its buffer. Each is refused at argument conversion or at the length
    // check.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        testing::internal::CaptureStderr();
        gltrace::start();
        eval(row.code);
        gltrace::stop();
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(row.message));
        // A glFinish is the proof that the walk ran; it must be absent for every row.
        EXPECT_EQ(gltrace::count("glFinish"), 0u);
    }
    // Other buffers: an ArrayBuffer, a view on an odd byte offset, null with length 0.
    gltrace::start();
    // An ArrayBuffer and a Uint8Array view starting at byte 1 each run their single 42. A null
    // buffer with length 0 runs nothing.
    eval("gl._flushCommands(1, new Float32Array([42]).buffer, 0);"
         "var bytes = new Uint8Array(5); bytes.set(new Uint8Array(new Float32Array([42]).buffer), 1);"
         "gl._flushCommands(1, new Uint8Array(bytes.buffer, 1, 4), 0);"
         "gl._flushCommands(0, null, 0);");
    gltrace::stop();
    // Two finishes: one from the ArrayBuffer, one from the offset view.
    EXPECT_EQ(gltrace::count("glFinish"), 2u);
}

TEST_F(WebGLCommandTest, DeletionsByNameTouchOnlyObjectsTheBindingMade) {
    // The script keeps the number in id. After the delete, t._id is compared against it.
    eval("var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t); var id = t._id;");
    const auto id = static_cast<GLuint>(evalNumber("id"));
    GLuint own = 0;
    // This texture is made directly through GL, not through the binding, so the binding has no
    // record of it.
    glGenTextures(1, &own);
    glBindTexture(GL_TEXTURE_2D, own);
    // Binding it makes it an existing texture, so the glIsTexture checks below are meaningful.
    ASSERT_TRUE(glIsTexture(own));
    // The device's texture is not the script's to delete.
    EXPECT_THAT(flush("[31, " + std::to_string(own) + ", 31, id, 31, id]"), ElementsAre("glDeleteTextures(1, ptr)"));
    // The command naming the GL-made texture deletes nothing. The first 31 on id deletes; the
    // repeated 31 on id makes no second call.
    EXPECT_TRUE(glIsTexture(own));
    // The binding's texture is gone from GL.
    EXPECT_FALSE(glIsTexture(id));
    EXPECT_EQ(evalNumber("t._id"), id);  // written once, never updated
    // The wrapper's name was reset: collecting it deletes nothing and writes no line.
    testing::internal::CaptureStdout();
    eval("t = null;");
    // Collecting the wrapper after its deletion through the buffer must not delete a second time.
    collect();
    // The absence of the destroy line on stdout shows the wrapper's name had been reset.
    EXPECT_THAT(testing::internal::GetCapturedStdout(), Not(HasSubstr("Destroy WebGLTexture")));
    // The test created this texture outside the binding, so it deletes it itself.
    glDeleteTextures(1, &own);
}

// The walker on its own, as the fuzz target drives it.
TEST_F(WebGLCommandTest, WalkerStaysInsideItsBuffer) {
    // Receives the message for a stream the walker refuses.
    jsb_webgl::CommandRunStatus status;
    std::vector<float> buffer = {68, 0, 3, 1, 2};  // uniform1fv wanting 3 values, 2 present
    // The length is 1, but opcode 68 at element 0 asks for 3 values when only 2 follow in the
    // 5-element buffer.
    EXPECT_FALSE(jsb_webgl::runCommandBuffer(buffer.data(), buffer.size(), 1, &status));
    EXPECT_THAT(status.message, HasSubstr("reaches past the buffer"));
    // A null buffer with length 0 has nothing to run and succeeds.
    EXPECT_TRUE(jsb_webgl::runCommandBuffer(nullptr, 0, 0, &status));
    // A null buffer with length 1 is refused: the length is beyond 0 elements.
    EXPECT_FALSE(jsb_webgl::runCommandBuffer(nullptr, 0, 1, &status));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN as an operand does not stop the walk, unlike a NaN opcode. Opcode 36 takes one operand,
    // so length 3 ends exactly at the end of the buffer.
    buffer = {42, 36, nan};
    EXPECT_TRUE(jsb_webgl::runCommandBuffer(buffer.data(), buffer.size(), 3, &status)) << status.message;
}

}  // namespace
}  // namespace webgltest

namespace webgltest {
namespace {

// The fuzz target's seeds and whatever it found (tests/scripting/corpus), run on real GL.
TEST_F(WebGLCommandTest, FuzzInputsRunOnRealGL) {
    // The directory holding the seeds and corpus comes from the environment; without it the test
    // fails here.
    const char* data = std::getenv("GAMEHOST_TEST_DATA");
    ASSERT_NE(data, nullptr);
    size_t files = 0;
    for (const char* dir : {"/seeds", "/corpus"}) {
        std::error_code ec;
        // The error_code overload means a missing directory yields no entries rather than an
        // exception.
        for (const auto& entry : std::filesystem::directory_iterator(std::string(data) + dir, ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A file needs at least 36 bytes to hold the length field at bytes 32 to 35.
            if (bytes.size() < 36) continue;
            uint32_t length;
            // The length is copied from the file's bytes as they are, in host byte order; bytes 0
            // to 31 are not read here.
            memcpy(&length, bytes.data() + 32, 4);
            // The rest of the file becomes floats; partial floats at the end are dropped. For
            // example, a 45-byte file leaves 9 bytes, which gives 2 floats.
            std::vector<float> commands((bytes.size() - 36) / sizeof(float));
            if (!commands.empty()) memcpy(commands.data(), bytes.data() + 36, commands.size() * sizeof(float));
            jsb_webgl::CommandRunStatus status;
            // The result is not checked; each input only has to run through without the test
            // process failing.
            jsb_webgl::runCommandBuffer(commands.empty() ? nullptr : commands.data(), commands.size(), length, &status);
            ++files;
        }
    }
    // Fewer than five inputs would mean the directories were not found or were emptied.
    EXPECT_GE(files, 5u);
    // The inputs leave GL errors behind, which are cleared for later tests.
    clearErrors();
}

}  // namespace
}  // namespace webgltest
