// The query functions of `__gl`: parameters with their script types, extensions, precision
// formats, shader, program, uniform and attribute information, and the is-functions.

#include <gmock/gmock.h>

#include "tests/scripting/webgl_fixture.h"

namespace webgltest {
namespace {

using ::testing::HasSubstr;

// One case of the getParameter table: setup is script run before the query, an empty string
// meaning none, and expected is the exact text the query must give once wrapped in String().
struct ParameterRow {
    const char* setup;
    const char* query;  // a script expression giving the answer as text
    const char* expected;
};

// The rows run in order in one script context, so names a setup defines (p, b, t) stay defined,
// and the row expecting a null CURRENT_PROGRAM must come before the row that calls useProgram.
TEST_F(WebGLTest, GetParameterAnswersWithTheScriptTypeOfEachName) {
    // show tells script types apart: a typed array prints its constructor name and elements, a
    // plain array its elements, anything else typeof and value, so number:1 differs from
    // boolean:true and Int32Array[0,0,640,960] differs from [0,0,640,960].
    eval("function show(v) { if (v === null) return 'null'; if (v === undefined) return 'undefined';"
         " if (ArrayBuffer.isView(v)) return v.constructor.name + '[' + Array.from(v).join(',') + ']';"
         " if (Array.isArray(v)) return '[' + v.join(',') + ']'; return typeof v + ':' + v; }");
    // A colorMask flag given as a number counts by its low byte, so 257 (0x101) is true and 256
    // (0x100) is false; UNPACK_COLORSPACE_CONVERSION_WEBGL set to 1 reads back false, and object
    // rows compare identity with === rather than printing.
    const ParameterRow rows[] = {
        {"gl.viewport(0, 0, 640, 960)", "show(gl.getParameter(GL.VIEWPORT))", "Int32Array[0,0,640,960]"},
        {"gl.lineWidth(1)", "show(gl.getParameter(GL.LINE_WIDTH))", "number:1"},
        {"gl.enable(GL.BLEND)", "show(gl.getParameter(GL.BLEND))", "boolean:true"},
        {"gl.stencilMask(0x7F)", "show(gl.getParameter(GL.STENCIL_WRITEMASK))", "number:127"},
        {"gl.depthRange(0.25, 0.75)", "show(gl.getParameter(GL.DEPTH_RANGE))", "Float32Array[0.25,0.75]"},
        {"gl.colorMask(true, false, true, false)", "show(gl.getParameter(GL.COLOR_WRITEMASK))",
         "[true,false,true,false]"},
        // Numbers as flags: their low byte.
        {"gl.colorMask(257, 256, 1, 0)", "show(gl.getParameter(GL.COLOR_WRITEMASK))", "[true,false,true,false]"},
        {"", "show(gl.getParameter(GL.COMPRESSED_TEXTURE_FORMATS))", "Float32Array[]"},
        {"gl.pixelStorei(GL.UNPACK_FLIP_Y_WEBGL, 1)", "show(gl.getParameter(GL.UNPACK_FLIP_Y_WEBGL))", "boolean:true"},
        {"gl.pixelStorei(GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 0)",
         "show(gl.getParameter(GL.UNPACK_PREMULTIPLY_ALPHA_WEBGL))", "boolean:false"},
        {"gl.pixelStorei(GL.UNPACK_COLORSPACE_CONVERSION_WEBGL, 1)",
         "show(gl.getParameter(GL.UNPACK_COLORSPACE_CONVERSION_WEBGL))", "boolean:false"},
        {"", "show(gl.getParameter(GL.CURRENT_PROGRAM))", "null"},
        {"var p = makeProgram(kVertexSource, kColorSource); gl.useProgram(p)",
         "gl.getParameter(GL.CURRENT_PROGRAM) === p", "true"},
        {"var b = gl.createBuffer(); gl.bindBuffer(GL.ARRAY_BUFFER, b)",
         "gl.getParameter(GL.ARRAY_BUFFER_BINDING) === b", "true"},
        {"var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t)",
         "gl.getParameter(GL.TEXTURE_BINDING_2D) === t", "true"},
        {"", "show(gl.getParameter(GL.FRAMEBUFFER_BINDING))", "null"},
        {"", "typeof gl.getParameter(GL.VERSION) === 'string' && gl.getParameter(GL.VERSION).indexOf('OpenGL ES') === 0",
         "true"},
    };
    for (const ParameterRow& row : rows) {
        SCOPED_TRACE(row.query);
        // Rows with an empty setup only query.
        if (*row.setup) eval(row.setup);
        // Wrapping the query in String() turns every answer, including the booleans of the
        // identity rows, into text for one comparison.
        se::Value v = eval(std::string("String(") + row.query + ")");
        // A result that is not a string becomes "?", which matches no expected text, so the row
        // fails with its query in the trace.
        EXPECT_EQ(v.isString() ? v.toString() : "?", row.expected);
        // Each row must also leave no pending GL error.
        EXPECT_EQ(glError(), 0u);
    }
}

// An unsupported name reaches the device query, whose log line prints the name in hex, and the
// binding answers null; a missing argument fails earlier with undefined and an argument-count line
// on stderr.
TEST_F(WebGLTest, GetParameterOfAnUnknownNameLogsAndAnswersNull) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(eval("gl.getParameter(GL.SAMPLES)").isNull());
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("glGetIntegerv: pname: 0x80a9\n"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(eval("gl.getParameter()").isUndefined());
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Wrong argument count passed to gl.getParameter, expected: 1, get: 0"));
}

// The program is built through the GL calls directly, so the binding has no script object for it
// and getParameter answers undefined rather than the null it gives when no program is current.
TEST_F(WebGLTest, CurrentProgramMadeOutsideTheBindingIsUndefined) {
    // A linked program of the device layer's own, unknown to the binding.
    GLuint program = glCreateProgram();
    const char* vs = "attribute vec2 a_pos; void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }";
    const char* fs = "precision mediump float; void main() { gl_FragColor = vec4(1.0); }";
    GLuint shaders[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    glShaderSource(shaders[0], 1, &vs, nullptr);
    glShaderSource(shaders[1], 1, &fs, nullptr);
    for (GLuint s : shaders) {
        glCompileShader(s);
        glAttachShader(program, s);
    }
    glLinkProgram(program);
    glUseProgram(program);
    // Checking the GL error here makes sure the undefined below comes from the binding and not
    // from a failed link or use.
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(eval("gl.getParameter(GL.CURRENT_PROGRAM)").isUndefined());
    // Unbinding and deleting restore the device state, since the program would otherwise stay
    // current for whatever runs next.
    glUseProgram(0);
    glDeleteProgram(program);
    glDeleteShader(shaders[0]);
    glDeleteShader(shaders[1]);
}

TEST_F(WebGLTest, SupportedExtensionsUseWebGLNamesForCompressedFormats) {
    // The faked extension string mixes space and comma separators and ends in a space; the three
    // compressed-texture names come back under their WebGL names, in order, and other names pass
    // through unchanged.
    gltrace::fakeString(GL_EXTENSIONS, "GL_EXT_texture_compression_s3tc GL_OES_compressed_ETC1_RGB8_texture,"
                                       "GL_IMG_texture_compression_pvrtc GL_OES_depth24 ");
    EXPECT_EQ(evalString("gl.getSupportedExtensions().slice(0, 4).join(' ')"),
              "WEBGL_compressed_texture_s3tc WEBGL_compressed_texture_etc1 WEBGL_compressed_texture_pvrtc "
              "GL_OES_depth24");
    // With nullptr given as the extension string, the answer is still an array.
    gltrace::fakeString(GL_EXTENSIONS, nullptr);
    EXPECT_TRUE(evalBool("Array.isArray(gl.getSupportedExtensions())"));
}

// The answers are fixed values: a vertex HIGH_INT gives 31,30,0 and a fragment LOW_FLOAT gives
// 127,127,23.
TEST_F(WebGLTest, ShaderPrecisionFormatsAreFixed) {
    EXPECT_EQ(evalString("var f = gl.getShaderPrecisionFormat(GL.VERTEX_SHADER, GL.HIGH_INT);"
                         "[f.rangeMin, f.rangeMax, f.precision].join(',')"),
              "31,30,0");
    EXPECT_EQ(evalString("var f = gl.getShaderPrecisionFormat(GL.FRAGMENT_SHADER, GL.LOW_FLOAT);"
                         "[f.rangeMin, f.rangeMax, f.precision].join(',')"),
              "127,127,23");
    testing::internal::CaptureStderr();
    // An unsupported precision type or shader type gives undefined and logs the value in decimal:
    // 0x8DF6 is 36342 and 0x1234 is 4660.
    EXPECT_TRUE(eval("gl.getShaderPrecisionFormat(GL.VERTEX_SHADER, 0x8DF6)").isUndefined());
    EXPECT_TRUE(eval("gl.getShaderPrecisionFormat(0x1234, GL.HIGH_INT)").isUndefined());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Unsupported precisiontype: 36342"));
    EXPECT_THAT(err, HasSubstr("Unsupported shadertype: 4660"));
}

TEST_F(WebGLTest, ShaderAndProgramInformation) {
    // getAttachedShaders lists the vertex shader first here, so shaders[0] is the vertex shader
    // and shaders[1] the kColorSource fragment shader.
    eval("var p = makeProgram(kVertexSource, kColorSource); var shaders = gl.getAttachedShaders(p);");
    EXPECT_TRUE(evalBool("gl.getShaderParameter(shaders[0], GL.COMPILE_STATUS) === true"));
    EXPECT_EQ(evalNumber("gl.getShaderParameter(shaders[0], GL.SHADER_TYPE)"), GL_VERTEX_SHADER);
    // A null shader answers null.
    EXPECT_TRUE(eval("gl.getShaderParameter(null, GL.SHADER_TYPE)").isNull());
    EXPECT_TRUE(evalBool("gl.getProgramParameter(p, GL.LINK_STATUS) === true"));
    // The program has one active uniform, u_color, which the getActiveUniform checks below rely
    // on.
    EXPECT_EQ(evalNumber("gl.getProgramParameter(p, GL.ACTIVE_UNIFORMS)"), 1);
    EXPECT_EQ(evalNumber("gl.getProgramParameter(p, GL.ATTACHED_SHADERS)"), 2);
    // A name the binding does not answer gives null.
    EXPECT_TRUE(eval("gl.getProgramParameter(p, GL.ACTIVE_UNIFORM_MAX_LENGTH)").isNull());
    EXPECT_EQ(evalString("gl.getProgramInfoLog(p)"), "");
    EXPECT_EQ(evalString("gl.getShaderSource(shaders[1])"), evalString("kColorSource"));
    // A shader whose source does not compile keeps COMPILE_STATUS false and a non-empty info log.
    eval("var bad = gl.createShader(GL.FRAGMENT_SHADER); gl.shaderSource(bad, 'void main() { oops }');"
         "gl.compileShader(bad);");
    EXPECT_FALSE(evalBool("gl.getShaderParameter(bad, GL.COMPILE_STATUS)"));
    EXPECT_NE(evalString("gl.getShaderInfoLog(bad)"), "");
    // isShader and isProgram check the object's kind, so a shader is no program and null is
    // neither.
    EXPECT_TRUE(evalBool("gl.isShader(bad) && gl.isProgram(p) && !gl.isProgram(bad) && !gl.isShader(null)"));
    // Active information; uniform locations are plain numbers.
    EXPECT_EQ(evalString("var u = gl.getActiveUniform(p, 0); (u instanceof WebGLActiveInfo) + ' ' + u.name + ' ' +"
                         " u.size + ' ' + u.type"),
              "true u_color 1 " + std::to_string(GL_FLOAT_VEC4));
    EXPECT_EQ(evalString("var a = gl.getActiveAttrib(p, 0); a.name + ' ' + a.type"),
              "a_pos " + std::to_string(GL_FLOAT_VEC2));
    // An index past the active uniforms, or a negative one, gives null, and the INVALID_VALUE left
    // behind is raised by GL itself.
    EXPECT_TRUE(eval("gl.getActiveUniform(p, 5)").isNull());
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_VALUE));  // GL's own
    EXPECT_TRUE(eval("gl.getActiveUniform(p, -1)").isNull());
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_VALUE));
    // Uniform locations come back as plain numbers; a missing uniform gives null while a missing
    // attribute gives -1.
    EXPECT_EQ(evalNumber("gl.getUniformLocation(p, 'u_color')"), 0);
    EXPECT_TRUE(eval("gl.getUniformLocation(p, 'missing')").isNull());
    EXPECT_EQ(evalNumber("gl.getAttribLocation(p, 'a_pos')"), 0);
    EXPECT_EQ(evalNumber("gl.getAttribLocation(p, 'missing')"), -1);
    // Attached shaders: a shader deleted while attached keeps its place in GL, not in the answer.
    EXPECT_TRUE(evalBool("shaders.length === 2 && shaders[0] instanceof WebGLShader"));
    // After shaders[0] is deleted while attached, the answer keeps a length of 2 but holds only
    // the surviving shader at index 0, leaving index 1 undefined.
    eval("var second = shaders[1]; gl.deleteShader(shaders[0]); var after = gl.getAttachedShaders(p);");
    EXPECT_TRUE(evalBool("after.length === 2 && after[0] === second && after[1] === undefined"));
    // A null program gives null and INVALID_VALUE; the read after that finds no error left.
    EXPECT_TRUE(eval("gl.getAttachedShaders(null)").isNull());
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_VALUE));
    EXPECT_EQ(glError(), 0u);
}

TEST_F(WebGLTest, AttributeAndBufferQueries) {
    // setUpQuad leaves q.buffer bound to attribute 0 and enabled, with stride 0.
    eval("var q = setUpQuad();");
    EXPECT_TRUE(evalBool("gl.getVertexAttrib(0, GL.VERTEX_ATTRIB_ARRAY_BUFFER_BINDING) === q.buffer"));
    EXPECT_TRUE(evalBool("gl.getVertexAttrib(0, GL.VERTEX_ATTRIB_ARRAY_ENABLED) === true"));
    EXPECT_EQ(evalNumber("gl.getVertexAttrib(0, GL.VERTEX_ATTRIB_ARRAY_STRIDE)"), 0);
    // After a pointer with stride 8 and offset 16, getVertexAttribOffset answers the offset; asked
    // for any other name it answers undefined and leaves no GL error.
    eval("gl.vertexAttribPointer(0, 2, GL.FLOAT, false, 8, 16)");
    EXPECT_EQ(evalNumber("gl.getVertexAttribOffset(0, GL.VERTEX_ATTRIB_ARRAY_POINTER)"), 16);
    EXPECT_TRUE(eval("gl.getVertexAttribOffset(0, GL.VERTEX_ATTRIB_ARRAY_STRIDE)").isUndefined());
    EXPECT_EQ(glError(), 0u);
    // setUpQuad's buffer holds 48 bytes; an unknown name gives null, and clearErrors drops the
    // error that query leaves.
    EXPECT_EQ(evalNumber("gl.getBufferParameter(GL.ARRAY_BUFFER, GL.BUFFER_SIZE)"), 48);
    EXPECT_TRUE(eval("gl.getBufferParameter(GL.ARRAY_BUFFER, 0x1234)").isNull());
    clearErrors();
    // isBuffer and isTexture check the kind, and a deleted buffer no longer counts as a buffer.
    EXPECT_TRUE(evalBool("!gl.isTexture(q.buffer) && gl.isBuffer(q.buffer)"));
    eval("gl.deleteBuffer(q.buffer)");
    EXPECT_FALSE(evalBool("gl.isBuffer(q.buffer)"));
    EXPECT_TRUE(evalBool("gl.isEnabled(GL.BLEND) === false"));
}

TEST_F(WebGLTest, TextureParameters) {
    eval("var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t);"
         "gl.texParameteri(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER, GL.LINEAR);");
    // TEXTURE_MIN_FILTER reads back the LINEAR just set.
    EXPECT_EQ(evalNumber("gl.getTexParameter(GL.TEXTURE_2D, GL.TEXTURE_MIN_FILTER)"), GL_LINEAR);
    testing::internal::CaptureStderr();
    // An unknown name and a missing name both give undefined; the missing one logs the
    // argument-count line, and the error left after both calls is INVALID_ENUM.
    EXPECT_TRUE(eval("gl.getTexParameter(GL.TEXTURE_2D, 0x1234)").isUndefined());
    EXPECT_TRUE(eval("gl.getTexParameter(GL.TEXTURE_2D)").isUndefined());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("JSB_glGetTexParameterfv: Invalid number of arguments"));
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_ENUM));
}

}  // namespace
}  // namespace webgltest
