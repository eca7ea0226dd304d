// The state, object, upload, draw and uniform functions of `__gl`: their checks (seen through
// getError and the GL call trace) and their effect on real pixels.

#include <gmock/gmock.h>

#include <cstdio>
#include <string>

#include "engine/gfx/RenderTargetBudget.h"
#include "tests/gfx/support/BudgetLimit.h"
#include "tests/gfx/support/ChildAllocationLimit.h"
#include "tests/scripting/webgl_fixture.h"

namespace webgltest {
namespace {

using ::testing::HasSubstr;

// One call, the first error getError must report after it, and whether a given GL function was
// reached.
struct CheckRow {
    const char* code;
    unsigned error;       // what getError gives first
    const char* glCall;   // a GL function whose call (or absence) the row is about; null: none
    bool called;
};

TEST_F(WebGLTest, ArgumentChecksSetThePendingErrorAndSkipGL) {
    // The rows pair the binding's own refusals (error set, GL not called) with calls GL handles
    // itself. disable(TEXTURE_2D) reaches GL, and GL sets the error. A constant-color factor
    // paired with a constant-alpha one is refused, while two constant-color factors pass.
    // depthRange with near above far is refused; near equal to far passes. The last row shows that
    // when two checks fail in a row, the later error is the one reported.
    const CheckRow rows[] = {
        {"gl.enable(GL.DEPTH_TEST)", 0, "glEnable", true},
        {"gl.enable(GL.TEXTURE_2D)", GL_INVALID_ENUM, "glEnable", false},
        {"gl.enable(null)", GL_INVALID_ENUM, "glEnable", false},
        {"gl.disable(GL.TEXTURE_2D)", GL_INVALID_ENUM, "glDisable", true},  // GL's own error
        {"gl.blendFunc(GL.CONSTANT_ALPHA, GL.ONE_MINUS_CONSTANT_COLOR)", GL_INVALID_OPERATION, "glBlendFunc", false},
        {"gl.blendFunc(GL.CONSTANT_COLOR, GL.ONE_MINUS_CONSTANT_COLOR)", 0, "glBlendFunc", true},
        {"gl.blendFuncSeparate(GL.CONSTANT_COLOR, GL.CONSTANT_ALPHA, GL.ONE, GL.ONE)", GL_INVALID_OPERATION,
         "glBlendFuncSeparate", false},
        {"gl.blendFuncSeparate(GL.ONE, GL.ZERO, GL.CONSTANT_COLOR, GL.CONSTANT_ALPHA)", 0, "glBlendFuncSeparate", true},
        {"gl.blendEquation(GL.MIN)", GL_INVALID_ENUM, "glBlendEquation", false},
        {"gl.blendEquationSeparate(GL.FUNC_ADD, 0x1234)", GL_INVALID_ENUM, "glBlendEquationSeparate", false},
        {"gl.depthRange(0.5, 0.5)", 0, "glDepthRangef", true},
        {"gl.depthRange(0.6, 0.5)", GL_INVALID_OPERATION, "glDepthRangef", false},
        {"gl.pixelStorei(0x9242, 1)", GL_INVALID_ENUM, "glPixelStorei", false},
        {"gl.pixelStorei(undefined, 1)", GL_INVALID_ENUM, "glPixelStorei", false},
        {"gl.bindTexture(GL.TEXTURE_2D, null)", 0, "glBindTexture", true},
        {"gl.bindTexture(0x1234, null)", GL_INVALID_ENUM, "glBindTexture", false},
        {"gl.bindTexture(GL.TEXTURE_2D, gl.createBuffer())", GL_INVALID_OPERATION, "glBindTexture", false},
        {"gl.bindFramebuffer(GL.RENDERBUFFER, null)", GL_INVALID_ENUM, "glBindFramebuffer", false},
        {"gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, gl.createTexture(), 1)",
         GL_INVALID_VALUE, "glFramebufferTexture2D", false},
        {"gl.framebufferRenderbuffer(GL.FRAMEBUFFER, 0x1234, GL.RENDERBUFFER, null)", GL_INVALID_ENUM,
         "glFramebufferRenderbuffer", false},
        {"gl.createShader(0x1234)", GL_INVALID_ENUM, "glCreateShader", false},
        {"gl.texParameteri(GL.TEXTURE_2D, 0x1234, 0)", GL_INVALID_ENUM, "glTexParameteri", false},
        {"gl.texParameterf(0x1234, GL.TEXTURE_MIN_FILTER, 0)", GL_INVALID_ENUM, "glTexParameterf", false},
        {"gl.copyTexImage2D(GL.TEXTURE_2D, 0, 0x1234, 0, 0, 1, 1, 0)", GL_INVALID_ENUM, "glCopyTexImage2D", false},
        {"gl.bufferData(GL.ARRAY_BUFFER, 1024, GL.STREAM_READ)", GL_INVALID_ENUM, "glBufferData", false},
        {"gl.bufferData(0x1234, 16, GL.STATIC_DRAW)", GL_INVALID_ENUM, "glBufferData", false},
        {"gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 256, 0)", GL_INVALID_VALUE, "glVertexAttribPointer", false},
        {"gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 0, -4)", GL_INVALID_VALUE, "glVertexAttribPointer", false},
        {"gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 0, 2)", GL_INVALID_OPERATION, "glVertexAttribPointer", false},
        {"gl.vertexAttribPointer(0, 2, GL.SHORT, false, 3, 0)", GL_INVALID_OPERATION, "glVertexAttribPointer", false},
        {"gl.vertexAttribPointer(0, 2, GL.INT, false, 0, 0)", GL_INVALID_ENUM, "glVertexAttribPointer", false},
        {"gl.uniformMatrix4fv(0, true, new Float32Array(16))", GL_INVALID_VALUE, "glUniformMatrix4fv", false},
        {"gl.uniformMatrix4fv(0, false, new Float32Array(20))", GL_INVALID_VALUE, "glUniformMatrix4fv", false},
        {"gl.vertexAttrib4fv(1, [1, 2])", GL_INVALID_VALUE, nullptr, false},
        {"gl.compressedTexSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 4, 4, 0x83F0, 64, new Uint8Array(8))", GL_INVALID_VALUE,
         "glCompressedTexSubImage2D", false},
        // Object arguments of another kind are refused, not taken by their number.
        {"gl.deleteTexture(gl.createBuffer())", GL_INVALID_OPERATION, "glDeleteTextures", false},
        {"gl.useProgram(gl.createShader(GL.VERTEX_SHADER))", GL_INVALID_OPERATION, "glUseProgram", false},
        {"gl.attachShader(gl.createProgram(), gl.createProgram())", GL_INVALID_OPERATION, "glAttachShader", false},
        // Two failed checks in a row: the second one's error is reported.
        {"gl.enable(GL.TEXTURE_2D); gl.depthRange(1, 0)", GL_INVALID_OPERATION, nullptr, false},
    };
    // A refused call must not reach GL: GL's own error would often be the same, so only the trace
    // tells the binding's check from GL's.
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.code);
        gltrace::start();
        // Only the row's own calls are traced, so an earlier row's GL call cannot count here.
        eval(row.code);
        gltrace::stop();
        // The first getError returns the pending error: the binding's own for refused calls, GL's
        // for the disable row.
        EXPECT_EQ(glError(), row.error);
        if (row.glCall) {
            // Compares whether the call happened against called, so a row can demand absence as
            // well as presence.
            EXPECT_EQ(gltrace::count(row.glCall) > 0, row.called);
        }
        // The pending error is cleared before the next row.
        clearErrors();
        EXPECT_EQ(glError(), 0u) << "the pending error is reported once";
    }
}

TEST_F(WebGLTest, WrongArgumentCountsAndConversionsFailWithTheirMessages) {
    testing::internal::CaptureStderr();
    // Each of these fails while its arguments are converted. The call gives undefined instead of
    // throwing, and the failure is written to stderr.
    EXPECT_TRUE(eval("gl.clear()").isUndefined());
    EXPECT_TRUE(eval("gl.clearColor(1, 0, 'x', 1)").isUndefined());
    // Empty plain arrays and empty typed arrays are both refused, each with its own "array data"
    // message.
    EXPECT_TRUE(eval("gl.uniform1fv(0, [])").isUndefined());
    EXPECT_TRUE(eval("gl.uniform1fv(0, new Float32Array(0))").isUndefined());
    EXPECT_TRUE(eval("gl.bufferData(GL.ARRAY_BUFFER, {}, GL.STATIC_DRAW)").isUndefined());
    // A plain object as a texture fails argument processing; it is not taken as null.
    EXPECT_TRUE(eval("gl.bindTexture(GL.TEXTURE_2D, {})").isUndefined());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Function: JSB_glClear\nInvalid number of arguments"));
    EXPECT_THAT(err, HasSubstr("Function: JSB_glClearColor\nError processing arguments"));
    EXPECT_THAT(err, HasSubstr("Failed to get array data"));
    EXPECT_THAT(err, HasSubstr("Failed to get typed array data"));
    EXPECT_THAT(err, HasSubstr("JSB_get_arraybufferview_dataptr: isn't a typed array!"));
    EXPECT_THAT(err, HasSubstr("Function: JSB_glBindTexture\nError processing arguments"));
    EXPECT_THAT(err, HasSubstr("[ERROR] Failed to invoke JSB_glClear"));
    // Conversion failures set no GL error, unlike the argument checks above.
    EXPECT_EQ(glError(), 0u);
}

TEST_F(WebGLTest, BufferDataTakesASizeOrData) {
    eval("var b = gl.createBuffer(); gl.bindBuffer(GL.ARRAY_BUFFER, b);");
    // A number argument allocates that many bytes: 1024.
    eval("gl.bufferData(GL.ARRAY_BUFFER, 1024, GL.STATIC_DRAW)");
    EXPECT_EQ(evalNumber("gl.getBufferParameter(GL.ARRAY_BUFFER, GL.BUFFER_SIZE)"), 1024);
    // Typed array data sizes the store by its byte length: 3 floats are 12 bytes.
    eval("gl.bufferData(GL.ARRAY_BUFFER, new Float32Array(3), GL.DYNAMIC_DRAW)");
    EXPECT_EQ(evalNumber("gl.getBufferParameter(GL.ARRAY_BUFFER, GL.BUFFER_SIZE)"), 12);
    // A bare ArrayBuffer is taken by its byte length too: 40.
    eval("gl.bufferData(GL.ARRAY_BUFFER, new ArrayBuffer(40), GL.STREAM_DRAW)");
    EXPECT_EQ(evalNumber("gl.getBufferParameter(GL.ARRAY_BUFFER, GL.BUFFER_SIZE)"), 40);
    eval("gl.bufferSubData(GL.ARRAY_BUFFER, 36, new Uint8Array(8))");  // past the end: GL refuses
    // GL's own error, reported once: the second read gives 0.
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_VALUE));
    EXPECT_EQ(glError(), 0u);
}

// A store larger than any buffer may have (256 MiB) is answered with GL_OUT_OF_MEMORY and a line; GL
// is not asked, and the buffer keeps its store and, for indices, what the draws check them against.
TEST_F(WebGLTest, BufferStoresLargerThanABufferMayHaveAreOutOfMemory) {
    // Six 16-bit indices, each inside the quad's six vertices. The draw after each refused row
    // checks that these indices are still known.
    eval("var q = setUpQuad(); var e = gl.createBuffer(); gl.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, e);"
         "gl.bufferData(GL.ELEMENT_ARRAY_BUFFER, new Uint16Array([0, 1, 2, 3, 4, 5]), GL.STATIC_DRAW);");
    ASSERT_EQ(glError(), 0u);
    // A refused call, the buffer target whose size must stay unchanged, and the text its log line
    // contains.
    const struct {
        const char* code;
        const char* target;
        const char* line;
    } rows[] = {
        {"gl.bufferData(GL.ELEMENT_ARRAY_BUFFER, 2147483647, GL.STATIC_DRAW)", "ELEMENT_ARRAY_BUFFER",
         "a buffer store of 2147483647 bytes is refused: a buffer holds at most 268435456 bytes"},
        {"gl.bufferData(GL.ARRAY_BUFFER, 268435457, GL.STATIC_DRAW)", "ARRAY_BUFFER",
         "a buffer store of 268435457 bytes is refused"},
        {"gl.bufferData(GL.ARRAY_BUFFER, new ArrayBuffer(268435457), GL.STATIC_DRAW)", "ARRAY_BUFFER",
         "a buffer store of 268435457 bytes is refused"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // The size is read from whichever target the row writes.
        const std::string sizeQuery = std::string("gl.getBufferParameter(GL.") + row.target + ", GL.BUFFER_SIZE)";
        // Taken before each row, so a refusal must leave the old store exactly as it was.
        const double sizeBefore = evalNumber(sizeQuery);
        // Runs the row and returns the text it logged, which the line check below reads.
        const std::string err = evalRecorded(row.code);
        EXPECT_EQ(glError(), static_cast<unsigned>(GL_OUT_OF_MEMORY));
        // The out-of-memory error is reported once.
        EXPECT_EQ(glError(), 0u);
        EXPECT_EQ(gltrace::count("glBufferData"), 0u);
        EXPECT_THAT(err, HasSubstr(row.line));
        // The refused call left the old size in place.
        EXPECT_EQ(evalNumber(sizeQuery), sizeBefore);
        // The indices are still known: a draw within them passes its check.
        eval("gl.drawElements(GL.TRIANGLES, 6, GL.UNSIGNED_SHORT, 0)");
        EXPECT_EQ(glError(), 0u);
    }
}

// Storage asked for without pixels holds its bytes against the render-target budget (here one 64 x 64
// RGBA image and one 64 x 64 depth renderbuffer): texImage2D without pixels, copyTexImage2D,
// renderbufferStorage, also from the command buffer. Past it the call is refused as WebGL refuses
// storage it cannot have, GL_OUT_OF_MEMORY, with a line and without GL; the image or renderbuffer
// keeps its storage. Images with pixels hold nothing; deleting and collecting give the bytes back.
TEST_F(WebGLTest, RenderTargetsPastTheBudgetAreOutOfMemory) {
    // The budget allows 16384 bytes for one 64 x 64 RGBA image plus 8192 for a 64 x 64 two-byte
    // depth renderbuffer, on top of what budget.held already accounts for.
    gfxtest::BudgetLimit budget(64 * 64 * 4 + 64 * 64 * 2);
    using engine::renderer::RenderTargetBudget;
    eval("var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t);"
         "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 64, 64, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0);"
         "var rb = gl.createRenderbuffer(); gl.bindRenderbuffer(GL.RENDERBUFFER, rb);"
         "gl.renderbufferStorage(GL.RENDERBUFFER, 0x81A5 /* DEPTH_COMPONENT16 */, 64, 64);"
         "var other = gl.createTexture();");
    ASSERT_EQ(glError(), 0u);
    // 64 * 64 * 6 = 24576: the 16384-byte texture and the 8192-byte renderbuffer fill the budget
    // exactly.
    ASSERT_EQ(RenderTargetBudget::getUsedBytes(), budget.held + 64 * 64 * 6);
    // The limit shown in the log line is the same total that is already in use.
    const std::string limit = std::to_string(budget.held + 64 * 64 * 6);
    // A call past the budget, the GL function it must not reach, and its log line.
    const struct {
        const char* code;
        const char* glCall;
        std::string line;
    } rows[] = {
        {"gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 65, 64, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0)", "glTexImage2D",
         "texImage2D: an image of 65 x 64 pixels is refused: render targets would hold " +
             std::to_string(budget.held + 65 * 64 * 4 + 64 * 64 * 2) + " bytes, more than their budget of " + limit +
             " bytes (render_targets_max_bytes)"},
        {"gl.bindTexture(GL.TEXTURE_2D, other);"
         "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 1, 1, 0, GL.RGB, GL.UNSIGNED_BYTE, null, 0)",
         "glTexImage2D", "texImage2D: an image of 1 x 1 pixels is refused"},
        {"gl.bindTexture(GL.TEXTURE_2D, t); gl.copyTexImage2D(GL.TEXTURE_2D, 1, GL.RGBA, 0, 0, 16, 16, 0)",
         "glCopyTexImage2D", "copyTexImage2D: an image of 16 x 16 pixels is refused"},
        {"gl.renderbufferStorage(GL.RENDERBUFFER, 0x81A5, 64, 65)", "glRenderbufferStorage",
         "renderbufferStorage: a renderbuffer of 64 x 65 pixels is refused"},
        {"var c = new Float32Array([53, GL.RENDERBUFFER, 0x81A5, 128, 128]); gl._flushCommands(c.length, c, 0)",
         "glRenderbufferStorage",
         "command buffer: renderbufferStorage at element 0 is refused: render targets would hold"},
    };
    // The first row asks for 65 * 64 * 4 = 16640 bytes in place of t's 16384; with the 8192 of the
    // renderbuffer that is over the limit. Because the budget is full, even 1 x 1 on another
    // texture is refused.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        const std::string err = evalRecorded(row.code);
        EXPECT_EQ(glError(), static_cast<unsigned>(GL_OUT_OF_MEMORY));
        EXPECT_EQ(glError(), 0u);
        // GL is never called for a refused row.
        EXPECT_EQ(gltrace::count(row.glCall), 0u);
        EXPECT_THAT(err, HasSubstr(row.line));
        // Usage does not move after a refusal: the refused image neither adds bytes nor releases
        // the old ones.
        EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held + 64 * 64 * 6);
    }
    // This reads the renderbuffer bound through the script.
    GLint height = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    // The refused 64 x 65 and 128 x 128 requests left its storage at 64 x 64.
    EXPECT_EQ(height, 64);

    // Pixels from the script hold nothing, and an image given them gives its bytes back.
    eval("gl.bindTexture(GL.TEXTURE_2D, other);"
         "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 128, 128, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(65536), 0);"
         "gl.bindTexture(GL.TEXTURE_2D, t);"
         "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 64, 64, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(16384), 0);");
    // Uploads with pixel data are not counted against the budget, so a 128 x 128 image fits even
    // though the budget is full.
    EXPECT_EQ(glError(), 0u);
    // Giving t pixels releases its 16384 bytes; only the renderbuffer's 8192 remain.
    EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held + 64 * 64 * 2);
    // copyTexImage2D makes storage without script pixels, so it holds its 64 x 64 x 4 bytes again.
    eval("gl.copyTexImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 0, 0, 64, 64, 0)");
    EXPECT_EQ(glError(), 0u);
    // The texture's 16384 plus the renderbuffer's 8192.
    EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held + 64 * 64 * 6);
    // A deleted renderbuffer and a collected texture hold nothing.
    eval("gl.deleteRenderbuffer(rb);");
    // Deleting the renderbuffer returns its 8192, leaving the texture's 16384.
    EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held + 64 * 64 * 4);
    eval("gl.bindTexture(GL.TEXTURE_2D, null); t = null;");
    collect();
    // Collecting the unbound, unreferenced texture wrapper returns the rest.
    EXPECT_EQ(RenderTargetBudget::getUsedBytes(), budget.held);
}

// GL_OUT_OF_MEMORY, provoked in a child process whose allocator refuses anything above 64 MiB (GL's
// driver takes its texture, renderbuffer and buffer memory from it): texImage2D, renderbufferStorage
// (which GL answers with no storage and no error) and bufferData are each said in a line, refused,
// and reported by getError.
TEST_F(WebGLTest, MemoryGlCannotGiveIsOutOfMemory) {
    // The body runs in a child process; the pattern after it must match that child's stderr.
    gfxtest::expectInChildWithoutLargeAllocations(
        [] {
            // Stays true only if every call reports GL_OUT_OF_MEMORY exactly once.
            bool found = true;
            for (const char* code :
                 {"gl.bindTexture(GL.TEXTURE_2D, gl.createTexture());"
                  "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 8192, 8192, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0);",
                  "gl.bindRenderbuffer(GL.RENDERBUFFER, gl.createRenderbuffer());"
                  "gl.renderbufferStorage(GL.RENDERBUFFER, 0x81A5, 8192, 8192);",
                  "gl.bindBuffer(GL.ARRAY_BUFFER, gl.createBuffer());"
                  "gl.bufferData(GL.ARRAY_BUFFER, 200 * 1024 * 1024, GL.STATIC_DRAW);"}) {
                eval(code);
                // found comes last in the expression, so an earlier failure does not keep the
                // later checks from running. 200 * 1024 * 1024 is the 209715200 bytes named in the
                // pattern.
                found = glError() == GL_OUT_OF_MEMORY && glError() == 0 && found;
            }
            // The printed result is the last part of the pattern, so a failed check shows up in
            // the parent as a mismatch.
            fprintf(stderr, "answered %s\n", found ? "GL_OUT_OF_MEMORY each" : "otherwise");
            return found;
        },
        "texImage2D: an image of 8192 x 8192 pixels could not be had from GL \\(GL_OUT_OF_MEMORY\\)"
        "(.|\n)*renderbufferStorage: a renderbuffer of 8192 x 8192 pixels could not be had from GL"
        "(.|\n)*bufferData: a store of 209715200 bytes could not be had from GL \\(GL_OUT_OF_MEMORY\\)"
        "(.|\n)*answered GL_OUT_OF_MEMORY each");
}

// A texture upload, the error it must give, and the unpack alignment expected after it.
struct UploadRow {
    const char* call;  // texImage2D / texSubImage2D arguments after target and level
    unsigned error;
    int unpackAlignment;  // afterwards; 0: not checked
};

TEST_F(WebGLTest, TextureUploadSizesCountAlignmentAndPackedTypes) {
    // A 4 x 4 RGBA level 0 for the texSubImage2D rows to write into.
    eval("var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t);"
         "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 4, 4, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0);");
    ASSERT_EQ(glError(), 0u);
    // With 0 as the last argument, rows are taken unpadded. RGB 2 x 2 needs 12 bytes, and the
    // alignment afterwards is 2 for its 6-byte rows. An alignment of 8 pads a 4-byte RGBA row to
    // 8, so 1 x 2 needs 8 + 4 = 12 bytes. An alignment of 4 on RGB 1 x 3 gives 4 + 4 + 3 = 11.
    // 65536 * 65536 * 4 is 2^34 bytes.
    const UploadRow rows[] = {
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 2, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(16), 0)",
         GL_INVALID_OPERATION, 0},
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 2, 2, 0, GL.RGB, GL.UNSIGNED_BYTE, new Uint8Array(11), 0)",
         GL_INVALID_OPERATION, 0},
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 2, 2, 0, GL.RGB, GL.UNSIGNED_BYTE, new Uint8Array(12), 0)", 0, 2},
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 2, 0, GL.RGBA, GL.FLOAT, new Float32Array(16), 0)",
         GL_INVALID_ENUM, 0},
        {"texImage2D(GL.TEXTURE_2D, 0, 0x1234, 2, 2, 0, 0x1234, GL.UNSIGNED_BYTE, null, 0)", GL_INVALID_ENUM, 0},
        // Packed 16-bit pixels: 3 wide is a 6-byte row, aligned to 2.
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 3, 2, 0, GL.RGB, GL.UNSIGNED_SHORT_5_6_5, new Uint8Array(11), 0)",
         GL_INVALID_OPERATION, 0},
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 3, 2, 0, GL.RGB, GL.UNSIGNED_SHORT_5_6_5, new Uint8Array(12), 0)", 0, 2},
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 2, 0, GL.RGBA, GL.UNSIGNED_SHORT_4_4_4_4, new Uint16Array(4), 0)", 0,
         4},
        // An explicit alignment pads every row but the last.
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 1, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(8), 8)",
         GL_INVALID_OPERATION, 0},
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 1, 2, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(12), 8)", 0, 8},
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 1, 3, 0, GL.RGB, GL.UNSIGNED_BYTE, new Uint8Array(11), 4)", 0, 4},
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 1, 1, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(4), 3)",
         GL_INVALID_VALUE, 0},
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, -1, 1, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(4), 0)",
         GL_INVALID_VALUE, 0},
        // 65536 x 65536 x 4 bytes does not fit 32 bits; it is still far more than 16 bytes.
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 65536, 65536, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(16), 0)",
         GL_INVALID_OPERATION, 0},
        {"texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 4, 4, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0);"
         "gl.texSubImage2D(GL.TEXTURE_2D, 0, 1, 1, 2, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(15), 0)",
         GL_INVALID_OPERATION, 0},
        {"texSubImage2D(GL.TEXTURE_2D, 0, 1, 1, 2, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(16), 0)", 0, 8},
        {"texSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 1, 2, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(8), 0)", 0, 4},
        {"texSubImage2D(GL.TEXTURE_2D, 0, 0, 0, 2, 2, GL.RGBA, GL.FLOAT, new Uint8Array(64), 0)", GL_INVALID_ENUM, 0},
    };
    // A 2 x 2 RGBA texSubImage2D needs 16 bytes, so 15 is refused. Later rows afterwards read back
    // an alignment of 8 for 8-byte rows and 4 for 4-byte rows.
    for (const UploadRow& row : rows) {
        SCOPED_TRACE(row.call);
        gltrace::start();
        eval(std::string("gl.") + row.call);
        gltrace::stop();
        EXPECT_EQ(glError(), row.error);
        // Refused rows must not have reached glTexSubImage2D.
        if (row.error != 0) {
            EXPECT_EQ(gltrace::count("glTexSubImage2D"), 0u);
        } else if (row.unpackAlignment) {
            // Rows with no expected alignment (0) skip this check.
            EXPECT_EQ(evalNumber("gl.getParameter(GL.UNPACK_ALIGNMENT)"), row.unpackAlignment);
        }
        // Each row starts without a pending error.
        clearErrors();
    }
}

// Reads the texture back through a framebuffer with gl.readPixels.
constexpr const char* kReadTexture = R"JS(
function readTexture(t, w, h) {
  var f = gl.createFramebuffer();
  gl.bindFramebuffer(GL.FRAMEBUFFER, f);
  gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, t, 0);
  var out = new Uint8Array(w * h * 4);
  gl.readPixels(0, 0, w, h, GL.RGBA, GL.UNSIGNED_BYTE, out);
  gl.bindFramebuffer(GL.FRAMEBUFFER, null);
  gl.deleteFramebuffer(f);
  return Array.from(out).join(",");
}
)JS";

TEST_F(WebGLTest, FlipAndPremultiplyChangeTheScriptsPixelsInPlaceAndReachTheTexture) {
    // Defines readTexture, which returns the texture's pixels as RGBA bytes through a temporary
    // framebuffer.
    eval(kReadTexture);
    // Rows of 3 RGB bytes padded to 4: the flip moves whole rows and leaves the padding.
    eval("var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t);"
         "gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 1);"
         "var px = new Uint8Array([1,2,3,99, 4,5,6,99, 7,8,9]);"
         "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGB, 1, 3, 0, GL.RGB, GL.UNSIGNED_BYTE, px, 4);");
    // The 11 bytes fit: two 3-byte rows padded to 4, plus a last row of 3.
    EXPECT_EQ(glError(), 0u);
    // The script's own array is rewritten: the rows are reversed and the padding bytes, 99, stay
    // at bytes 3 and 7.
    EXPECT_EQ(evalString("Array.from(px).join(',')"), "7,8,9,99,4,5,6,99,1,2,3");
    EXPECT_TRUE(evalBool("gl.getParameter(GL.UNPACK_FLIP_Y_WEBGL)"));
    // Read back as RGBA, the RGB texture has alpha 255, and the rows are in the flipped order.
    EXPECT_EQ(evalString("readTexture(t, 1, 3)"), "7,8,9,255,4,5,6,255,1,2,3,255");

    eval("gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 0); gl.pixelStorei(GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);"
         "var rgba = new Uint8Array([200,100,50,128, 10,20,30,255]);"
         "gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 1, 0, GL.RGBA, GL.UNSIGNED_BYTE, rgba, 0);");
    EXPECT_EQ(glError(), 0u);
    // Premultiplication rounds up: 200 * 128 = 25600, plus 254 is 25854, divided by 255 is 101
    // where plain division would give 100. At alpha 255 a channel is unchanged: (10 * 255 + 254) /
    // 255 = 10.
    auto pm = [](int c, int a) { return (c * a + 254) / 255; };
    std::string expected = std::to_string(pm(200, 128)) + "," + std::to_string(pm(100, 128)) + "," +
                           std::to_string(pm(50, 128)) + ",128,10,20,30,255";
    // The script's array holds the premultiplied values afterwards, as it held the flipped ones
    // above.
    EXPECT_EQ(evalString("Array.from(rgba).join(',')"), expected);
    EXPECT_EQ(evalString("readTexture(t, 2, 1)"), expected);
    // The colorspace conversion setting reads false.
    EXPECT_FALSE(evalBool("gl.getParameter(GL.UNPACK_COLORSPACE_CONVERSION_WEBGL)"));
}

TEST_F(WebGLTest, ReadPixelsRefusesBuffersTooSmallForThePaddedRows) {
    // A green clear to read back; pack alignment 8 pads each row.
    eval("gl.clearColor(0, 1, 0, 1); gl.clear(GL.COLOR_BUFFER_BIT); gl.pixelStorei(GL.PACK_ALIGNMENT, 8);");
    // 3 RGBA pixels = 12 bytes per row, padded to 16: two rows need 28 bytes.
    eval("var small = new Uint8Array(27).fill(7); gl.readPixels(0, 0, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, small);");
    // The 27-byte buffer is one byte short of 28, so the read is refused.
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_OPERATION));
    // A refused read writes nothing into the script's buffer.
    EXPECT_TRUE(evalBool("small.every(function (v) { return v === 7; })"));
    eval("var fits = new Uint8Array(28); gl.readPixels(0, 0, 3, 2, GL.RGBA, GL.UNSIGNED_BYTE, fits);");
    EXPECT_EQ(glError(), 0u);
    // Bytes 16 to 19 are the first pixel of the second row, after the first row's 12 bytes and 4
    // bytes of padding.
    EXPECT_EQ(evalString("Array.from(fits.subarray(16, 20)).join(',')"), "0,255,0,255");
    // A null buffer, a negative width, a format other than RGBA, and a size far beyond a 64-byte
    // buffer.
    const char* refused[] = {
        "gl.readPixels(0, 0, 1, 1, GL.RGBA, GL.UNSIGNED_BYTE, null)",
        "gl.readPixels(0, 0, -1, 1, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(4))",
        "gl.readPixels(0, 0, 1, 1, GL.LUMINANCE, GL.UNSIGNED_BYTE, new Uint8Array(4))",
        "gl.readPixels(0, 0, 100000, 100000, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array(64))",
    };
    for (const char* code : refused) {
        SCOPED_TRACE(code);
        gltrace::start();
        eval(code);
        gltrace::stop();
        // Any error will do here; what matters is that GL's read was never made.
        EXPECT_NE(glError(), 0u);
        EXPECT_EQ(gltrace::count("glReadPixels"), 0u);
        clearErrors();
    }
}

// A call and the error it must leave; 0 means none.
struct DrawRow {
    const char* code;
    unsigned error;
};

TEST_F(WebGLTest, DrawsCheckEveryEnabledAttributeAgainstItsOwnBuffer) {
    // The quad's buffer holds six two-float vertices, 48 bytes, and is drawn by attribute 0.
    eval("var q = setUpQuad();");
    ASSERT_EQ(glError(), 0u);
    eval("gl.clearColor(0, 0, 0, 1); gl.clear(GL.COLOR_BUFFER_BIT); gl.drawArrays(GL.TRIANGLES, 0, 6);");
    EXPECT_EQ(glError(), 0u);
    // The six-vertex draw covers the pixel at 8,8 in red.
    EXPECT_EQ(gfxtest::readPixel(8, 8), (gfxtest::Rgba{255, 0, 0, 255}));

    // Start 1 with count 6 needs vertex 6, which does not exist. 2000000000 + 2000000000 overflows
    // a 32-bit int and is still refused. An empty draw at start 6 passes. With three floats per
    // vertex (12 bytes), 4 vertices are 48 bytes, but start 1 needs 60. The 16-byte buffer holds
    // four 4-byte vertices, so 5 is refused.
    const DrawRow rows[] = {
        {"gl.drawArrays(GL.TRIANGLES, -1, 3)", GL_INVALID_VALUE},
        {"gl.drawArrays(GL.TRIANGLES, 0, 7)", GL_INVALID_OPERATION},
        {"gl.drawArrays(GL.TRIANGLES, 1, 6)", GL_INVALID_OPERATION},
        {"gl.drawArrays(GL.TRIANGLES, 2000000000, 2000000000)", GL_INVALID_OPERATION},
        {"gl.drawArrays(GL.TRIANGLES, 6, 0)", 0},
        // Offset and stride of the attribute count: 8 + 5 * 8 + 8 = 56 > 48.
        {"gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 8, 8); gl.drawArrays(GL.TRIANGLES, 0, 6)",
         GL_INVALID_OPERATION},
        {"gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 8, 8); gl.drawArrays(GL.TRIANGLES, 0, 5)", 0},
        // Three floats per vertex on the 48-byte buffer: 4 vertices fit, 5 do not.
        {"gl.vertexAttribPointer(0, 3, GL.FLOAT, false, 0, 0); gl.drawArrays(GL.TRIANGLES, 0, 4)", 0},
        {"gl.vertexAttribPointer(0, 3, GL.FLOAT, false, 0, 0); gl.drawArrays(GL.TRIANGLES, 1, 4)",
         GL_INVALID_OPERATION},
        // A second attribute on a small buffer of its own limits the draw, though another is bound.
        {"var small = gl.createBuffer(); gl.bindBuffer(GL.ARRAY_BUFFER, small);"
         "gl.bufferData(GL.ARRAY_BUFFER, 16, GL.STATIC_DRAW);"
         "gl.vertexAttribPointer(1, 4, GL.UNSIGNED_BYTE, true, 0, 0); gl.enableVertexAttribArray(1);"
         "gl.bindBuffer(GL.ARRAY_BUFFER, q.buffer); gl.drawArrays(GL.TRIANGLES, 0, 5)",
         GL_INVALID_OPERATION},
        {"gl.drawArrays(GL.TRIANGLES, 0, 4)", 0},
        // An enabled attribute without a buffer would read client memory.
        {"gl.bindBuffer(GL.ARRAY_BUFFER, null); gl.vertexAttribPointer(2, 2, GL.FLOAT, false, 0, 0);"
         "gl.enableVertexAttribArray(2); gl.drawArrays(GL.TRIANGLES, 0, 1)",
         GL_INVALID_OPERATION},
        {"gl.disableVertexAttribArray(2); gl.disableVertexAttribArray(1); gl.drawArrays(GL.TRIANGLES, 0, 6)", 0},
        {"gl.useProgram(null); gl.drawArrays(GL.TRIANGLES, 0, 3)", GL_INVALID_OPERATION},
        {"gl.useProgram(q.program); gl.deleteBuffer(q.buffer); gl.drawArrays(GL.TRIANGLES, 0, 3)",
         GL_INVALID_OPERATION},
    };
    // Attribute 0 reads from q.buffer before the rows start.
    eval("gl.bindBuffer(GL.ARRAY_BUFFER, q.buffer);");
    for (const DrawRow& row : rows) {
        SCOPED_TRACE(row.code);
        gltrace::start();
        eval(row.code);
        gltrace::stop();
        // Each row leaves the first error it caused, or none.
        EXPECT_EQ(glError(), row.error);
        if (row.error) {
            // A refused draw never reaches GL.
            EXPECT_EQ(gltrace::count("glDrawArrays"), 0u);
        }
        clearErrors();
        // Attribute 0 is reset after each row. Enabled attributes and the program persist, which
        // is why later rows disable attributes 1 and 2 and switch programs back.
        eval("gl.bindBuffer(GL.ARRAY_BUFFER, q.buffer); gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0)");
    }
}

TEST_F(WebGLTest, DrawElementsChecksTheLargestIndex) {
    // Eight 16-bit indices (16 bytes). Index 6 is at element 6 and has no vertex in the quad.
    eval("var q = setUpQuad(); var e = gl.createBuffer(); gl.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, e);"
         "gl.bufferData(GL.ELEMENT_ARRAY_BUFFER, new Uint16Array([0, 1, 2, 3, 4, 5, 6, 0]), GL.STATIC_DRAW);");
    ASSERT_EQ(glError(), 0u);
    // The first six indices draw the quad.
    eval("gl.clearColor(0, 0, 0, 1); gl.clear(GL.COLOR_BUFFER_BIT); gl.drawElements(GL.TRIANGLES, 6, GL.UNSIGNED_SHORT, 0);");
    EXPECT_EQ(glError(), 0u);
    EXPECT_EQ(gfxtest::readPixel(8, 8), (gfxtest::Rgba{255, 0, 0, 255}));

    // Byte offset 6 reads 3, 4 and 5. Offset 12 leaves only two indices, 6 and 0. Nine indices
    // need 18 bytes of the 16. Odd offset 1 is refused for 16-bit indices. bufferSubData at byte 2
    // replaces index 1, first with 40 and then back with 1.
    const DrawRow rows[] = {
        {"gl.drawElements(GL.TRIANGLES, 6, GL.UNSIGNED_SHORT, undefined)", 0},
        {"gl.drawElements(GL.TRIANGLES, 7, GL.UNSIGNED_SHORT, 0)", GL_INVALID_OPERATION},  // index 6: no vertex 6
        {"gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 6)", 0},
        {"gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 12)", GL_INVALID_OPERATION},
        {"gl.drawElements(GL.TRIANGLES, 9, GL.UNSIGNED_SHORT, 0)", GL_INVALID_OPERATION},  // past the data
        {"gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 1)", GL_INVALID_OPERATION},
        {"gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_INT, 0)", GL_INVALID_ENUM},
        {"gl.drawElements(GL.TRIANGLES, -3, GL.UNSIGNED_SHORT, 0)", GL_INVALID_VALUE},
        {"gl.drawElements(GL.TRIANGLES, 0, GL.UNSIGNED_SHORT, 0)", 0},
        // bufferSubData changes the indices the check sees.
        {"gl.bufferSubData(GL.ELEMENT_ARRAY_BUFFER, 2, new Uint16Array([40])); "
         "gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 0)",
         GL_INVALID_OPERATION},
        {"gl.bufferSubData(GL.ELEMENT_ARRAY_BUFFER, 2, new Uint16Array([1])); "
         "gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_SHORT, 0)",
         0},
        // Indices uploaded through another target are not known as indices.
        {"var other = gl.createBuffer(); gl.bindBuffer(GL.ARRAY_BUFFER, other);"
         "gl.bufferData(GL.ARRAY_BUFFER, new Uint8Array([0, 1, 2]), GL.STATIC_DRAW);"
         "gl.bindBuffer(GL.ARRAY_BUFFER, q.buffer); gl.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, other);"
         "gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_BYTE, 0)",
         GL_INVALID_OPERATION},
        {"gl.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, null); gl.drawElements(GL.TRIANGLES, 3, GL.UNSIGNED_BYTE, 0)",
         GL_INVALID_OPERATION},
    };
    for (const DrawRow& row : rows) {
        SCOPED_TRACE(row.code);
        // Some rows bind other element buffers, so e is bound again before each row.
        eval("gl.bindBuffer(GL.ELEMENT_ARRAY_BUFFER, e)");
        gltrace::start();
        eval(row.code);
        gltrace::stop();
        EXPECT_EQ(glError(), row.error);
        if (row.error) {
            // A refused draw never reaches glDrawElements.
            EXPECT_EQ(gltrace::count("glDrawElements"), 0u);
        }
        clearErrors();
    }
}

// A program with arrays, matrices and bool and int uniforms. The uniform helper returns each value
// as comma-joined text.
constexpr const char* kUniformProgram = R"JS(
var up = makeProgram(kVertexSource,
  "precision mediump float;" +
  "uniform vec3 u_v3[2]; uniform vec4 u_v4; uniform mat3 u_m3; uniform mat4 u_m4[2]; uniform bvec2 u_b2;" +
  "uniform float u_f; uniform int u_i; uniform ivec3 u_i3;" +
  "void main() { gl_FragColor = vec4(u_v3[0] + u_v3[1] + u_m3[1], u_f) + u_v4 + u_m4[0][0] + u_m4[1][1]" +
  " + (u_b2.x ? vec4(1.0) : vec4(0.0)) + vec4(float(u_i)) + vec4(vec3(u_i3), 0.0); }");
gl.useProgram(up);
function loc(name) { return gl.getUniformLocation(up, name); }
function uniform(name) { var v = gl.getUniform(up, loc(name)); return ArrayBuffer.isView(v) || Array.isArray(v) ? Array.from(v).join(",") : String(v); }
)JS";

TEST_F(WebGLTest, UniformArraysPassWholeElementsOnly) {
    eval(kUniformProgram);
    // Shows the info log if the shader failed to link.
    ASSERT_TRUE(evalBool("gl.getProgramParameter(up, GL.LINK_STATUS)")) << evalString("gl.getProgramInfoLog(up)");
    // Seven values for a vec3 array: two whole elements are set and the seventh is ignored.
    eval("gl.uniform3fv(loc('u_v3'), [1, 2, 3, 4, 5, 6, 7])");
    EXPECT_EQ(glError(), 0u);
    EXPECT_EQ(evalString("uniform('u_v3[1]')"), "4,5,6");
    // 32 values fill both mat4 elements, so u_m4[1] holds 16 to 31.
    eval("var m = new Float32Array(32); for (var i = 0; i < 32; ++i) m[i] = i; gl.uniformMatrix4fv(loc('u_m4'), false, m)");
    EXPECT_EQ(glError(), 0u);
    EXPECT_EQ(evalString("uniform('u_m4[1]')"), "16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31");
    eval("gl.uniformMatrix3fv(loc('u_m3'), false, [1, 2, 3, 4, 5, 6, 7, 8, 9])");
    EXPECT_EQ(evalString("uniform('u_m3')"), "1,2,3,4,5,6,7,8,9");
    // Integer values on a bvec2 read back as true and false.
    eval("gl.uniform2i(loc('u_b2'), 1, 0)");
    EXPECT_EQ(evalString("uniform('u_b2')"), "true,false");
    eval("gl.uniform3iv(loc('u_i3'), new Int32Array([7, -8, 9]))");
    EXPECT_EQ(evalString("uniform('u_i3')"), "7,-8,9");
    eval("gl.uniform1i(loc('u_i'), 42); gl.uniform1f(loc('u_f'), 0.5)");
    EXPECT_EQ(evalString("uniform('u_i') + ' ' + uniform('u_f')"), "42 0.5");
    // Typed arrays are taken as raw 32-bit values whatever their element type.
    eval("gl.uniform4fv(loc('u_v4'), new Uint8Array(new Float32Array([1, 2, 3, 4]).buffer))");
    EXPECT_EQ(evalString("uniform('u_v4')"), "1,2,3,4");
    // A large array is read in place, an odd view is copied first.
    eval("var big = new Float32Array(64); big.set([9, 8, 7, 6], 60); gl.uniform4fv(loc('u_v4'), big.subarray(60))");
    EXPECT_EQ(evalString("uniform('u_v4')"), "9,8,7,6");
    // Byte offset 1 does not align the floats; the values still arrive whole.
    eval("var odd = new Uint8Array(17); odd.set(new Uint8Array(new Float32Array([5, 6, 7, 8]).buffer), 1);"
         "gl.uniform4fv(loc('u_v4'), new Uint8Array(odd.buffer, 1, 16))");
    EXPECT_EQ(evalString("uniform('u_v4')"), "5,6,7,8");
    EXPECT_EQ(glError(), 0u);
}

// A plain array's length sizes nothing: the numbers are read only as far as the array holds them,
// and an array with holes (or one claiming the largest length) is refused before GL is called.
TEST_F(WebGLTest, SparseNumberArraysAreRefused) {
    eval(kUniformProgram);
    // holey gives an array with element 0 set and the given length. inherited has elements 4 to 7
    // removed by shrinking the length, then its length restored; the prototype has 9s at those
    // indices, and the array is still refused.
    eval("gl.uniform4fv(loc('u_v4'), [1, 2, 3, 4]);"
         "function holey(v, n) { var a = [v]; a.length = n; return a; }"
         "var inherited = [1, 2, 3, 4, 5, 6, 7, 8]; inherited.length = 4; inherited.length = 8;"
         "Object.setPrototypeOf(inherited, [9, 9, 9, 9, 9, 9, 9, 9]);");
    // A call and the part of its message that names the first missing element.
    const struct {
        const char* call;
        const char* problem;
    } cases[] = {
        {"gl.uniform4fv(loc('u_v4'), holey(5, 4294967295))", "element 1 of its 4294967295 is missing"},
        {"gl.uniform1iv(loc('u_i'), holey(5, 2147483647))", "element 1 of its 2147483647 is missing"},
        {"gl.uniform4fv(loc('u_v4'), inherited)", "element 4 of its 8 is missing"},
        {"gl.uniformMatrix3fv(loc('u_m3'), false, holey(5, 4294967295))", "element 1 of its 4294967295 is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        testing::internal::CaptureStderr();
        // A refused array makes the call give undefined, not throw.
        EXPECT_TRUE(eval(c.call).isUndefined());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, HasSubstr(std::string("Failed to get array data (") + c.problem +
                                   ": a sparse sequence is refused)"));
        EXPECT_THAT(err, HasSubstr("[ERROR] Failed to invoke"));
    }
    // The refusals left the earlier value in place.
    EXPECT_EQ(evalString("uniform('u_v4')"), "1,2,3,4");
    // Longer than the words kept on the stack: the storage grows with the elements.
    eval("var many = []; for (var i = 0; i < 1000; ++i) many.push(i); gl.uniform4fv(loc('u_v4'), many.slice(8, 12));"
         "gl.uniform3fv(loc('u_v3'), many)");
    // 1000 values are accepted: only whole elements that exist are set.
    EXPECT_EQ(glError(), 0u);
    // slice(8, 12) gives 8, 9, 10, 11.
    EXPECT_EQ(evalString("uniform('u_v4')"), "8,9,10,11");
    // u_v3 has two elements, so the second takes values 3, 4 and 5.
    EXPECT_EQ(evalString("uniform('u_v3[1]')"), "3,4,5");
}

// An element whose getter throws ends the read: the caller's catch gets the error, no later element
// is read, nothing is set and nothing is reported.
TEST_F(WebGLTest, AThrowingElementEndsANumberArray) {
    eval(kUniformProgram);
    // Element 1's getter throws; element 2's getter counts its reads.
    eval("gl.uniform4fv(loc('u_v4'), [1, 2, 3, 4]);"
         "var reads = 0, thrown = new Error('boom'), values = [5];"
         "Object.defineProperty(values, 1, {get: function () { throw thrown; }, enumerable: true});"
         "Object.defineProperty(values, 2, {get: function () { ++reads; return 7; }, enumerable: true});"
         "values.push(8);");
    testing::internal::CaptureStderr();
    // The script's catch gets the very object that was thrown.
    const bool caught = evalBool("var caught; try { gl.uniform4fv(loc('u_v4'), values); } catch (e) { caught = e; }"
                                 "caught === thrown");
    // The thrown error writes nothing to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(caught);
    // Element 2 is never read once element 1 has thrown.
    EXPECT_EQ(evalNumber("reads"), 0);
    // The uniform keeps its earlier value.
    EXPECT_EQ(evalString("uniform('u_v4')"), "1,2,3,4");
    EXPECT_EQ(glError(), 0u);
}

TEST_F(WebGLTest, VertexAttributeValuesNeedAllTheirComponents) {
    eval("gl.vertexAttrib4fv(1, new Float32Array([1, 2, 3, 4]))");
    EXPECT_EQ(glError(), 0u);
    EXPECT_EQ(evalString("Array.from(gl.getVertexAttrib(1, GL.CURRENT_VERTEX_ATTRIB)).join(',')"), "1,2,3,4");
    // Two values for three components: refused with GL_INVALID_VALUE.
    eval("gl.vertexAttrib3fv(1, new Float32Array([5, 6]))");
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_VALUE));
    eval("gl.vertexAttrib2f(1, 7, 8)");
    // Missing components are filled with 0, 0 and 1.
    EXPECT_EQ(evalString("Array.from(gl.getVertexAttrib(1, GL.CURRENT_VERTEX_ATTRIB)).join(',')"), "7,8,0,1");
    eval("gl.vertexAttrib1fv(1, [9])");
    // One component given leaves y and z at 0 and w at 1.
    EXPECT_EQ(evalString("Array.from(gl.getVertexAttrib(1, GL.CURRENT_VERTEX_ATTRIB)).join(',')"), "9,0,0,1");
}

TEST_F(WebGLTest, BlendedTexturedQuadReachesThePixels) {
    eval(R"JS(
var p = makeProgram(
  "attribute vec2 a_pos; varying vec2 v_uv; void main() { v_uv = a_pos * 0.5 + 0.5; gl_Position = vec4(a_pos, 0.0, 1.0); }",
  "precision mediump float; varying vec2 v_uv; uniform sampler2D u_tex; void main() { gl_FragColor = texture2D(u_tex, v_uv); }");
gl.useProgram(p);
var t = gl.createTexture();
gl.activeTexture(GL.TEXTURE0);
gl.bindTexture(GL.TEXTURE_2D, t);
gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.NEAREST);
gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MAG_FILTER, GL.NEAREST);
gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_S, GL.CLAMP_TO_EDGE);
gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_WRAP_T, GL.CLAMP_TO_EDGE);
// Left column blue and opaque, right column white at half alpha.
gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 2, 1, 0, GL.RGBA, GL.UNSIGNED_BYTE, new Uint8Array([0,0,255,255, 255,255,255,128]), 0);
gl.uniform1i(gl.getUniformLocation(p, "u_tex"), 0);
var b = gl.createBuffer();
gl.bindBuffer(GL.ARRAY_BUFFER, b);
gl.bufferData(GL.ARRAY_BUFFER, new Float32Array([-1,-1, 1,-1, 1,1, -1,-1, 1,1, -1,1]), GL.STATIC_DRAW);
gl.enableVertexAttribArray(0);
gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 0, 0);
gl.clearColor(1, 0, 0, 1);
gl.clear(GL.COLOR_BUFFER_BIT);
gl.enable(GL.BLEND);
gl.blendFunc(GL.SRC_ALPHA, GL.ONE_MINUS_SRC_ALPHA);
gl.drawArrays(GL.TRIANGLES, 0, 6);
)JS");
    EXPECT_EQ(glError(), 0u);
    // The left half samples the blue, opaque texel. On the right, alpha works out as 128 * 128 /
    // 255 + 255 * 127 / 255, about 64 + 127 = 191.
    EXPECT_EQ(gfxtest::readPixel(2, 8), (gfxtest::Rgba{0, 0, 255, 255}));
    // White at alpha 128 over red: red stays full, green and blue about half.
    EXPECT_TRUE(gfxtest::near(gfxtest::readPixel(13, 8), gfxtest::Rgba{255, 128, 128, 191}, 2))
        << gfxtest::readPixel(13, 8);
}

}  // namespace
}  // namespace webgltest
