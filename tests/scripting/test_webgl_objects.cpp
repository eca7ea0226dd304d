// Registration of the binding and the life of the objects that stand for GL objects in script:
// creation, deletion, garbage collection with deferred deletion, registries, framebuffers.

#include <gmock/gmock.h>

#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_webgl_objects.h"
#include "tests/scripting/webgl_fixture.h"

namespace webgltest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Three checks: the exact number of functions on gl, the constructors of every wrapper class, and
// the class of the objects the create functions return.
TEST_F(WebGLTest, RegistrationInstallsTheFunctionsAndClasses) {
    // The count is exact, so adding or removing any function on gl changes it and fails this
    // check.
    EXPECT_EQ(evalNumber("Object.keys(gl).filter(function (k) { return typeof gl[k] === 'function'; }).length"), 135);
    EXPECT_TRUE(evalBool("typeof gl._flushCommands === 'function' && typeof gl.getShaderPrecisionFormat === 'function'"));
    // The global object is passed as the receiver of every(), so this[n] looks each constructor up
    // on the global object.
    EXPECT_TRUE(evalBool("['WebGLObject', 'WebGLTexture', 'WebGLProgram', 'WebGLBuffer', 'WebGLRenderbuffer',"
                         " 'WebGLFramebuffer', 'WebGLShader', 'WebGLActiveInfo'].every(function (n) {"
                         " return typeof this[n] === 'function'; }, this)"));
    // A texture wrapper is an instance of its own class and of the shared base WebGLObject, but
    // not of a sibling class such as WebGLBuffer; its _id is the positive GL name.
    EXPECT_TRUE(evalBool("var t = gl.createTexture(); t instanceof WebGLTexture && t instanceof WebGLObject"
                         " && !(t instanceof WebGLBuffer) && typeof t._id === 'number' && t._id > 0"));
    EXPECT_TRUE(evalBool("gl.createShader(GL.VERTEX_SHADER) instanceof WebGLShader"));
    // A restart installs everything again.
    startEngine();
    EXPECT_TRUE(evalBool("gl.createBuffer() instanceof WebGLBuffer"));
}

// Starts the engine with only these two register callbacks, in this order, and checks that the
// functions land on the __gl object, an instance of WebGLRenderingContext.
TEST_F(WebGLTest, TheFunctionsGoOnTheContextObjectTheGlobalFunctionsMake) {
    engine()->cleanup();
    // The pool is drained after cleanup, so wrappers left by the fixture's engine are released
    // before the new start.
    drainPool();
    engine()->addRegisterCallback(jsb_register_global_variables);
    engine()->addRegisterCallback(JSB_register_opengl);
    ASSERT_TRUE(engine()->start());
    EXPECT_TRUE(evalBool("__gl instanceof WebGLRenderingContext && typeof __gl._flushCommands === 'function'"));
    EXPECT_TRUE(evalBool("__gl.createTexture() instanceof WebGLTexture"));
}

TEST_F(WebGLTest, DeletedObjectsActAsNoObjectAndKeepTheirId) {
    // The texture is bound before it is deleted, so the later bind shows what a deleted wrapper
    // turns into.
    eval("var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t); var id = t._id; gl.deleteTexture(t);");
    const auto id = static_cast<GLuint>(evalNumber("id"));
    // The GL name is gone, yet the wrapper still reports it through _id.
    EXPECT_FALSE(glIsTexture(id));
    EXPECT_EQ(evalNumber("t._id"), id);
    gltrace::start();
    // Binding the deleted wrapper binds name 0, as the trace shows, and the second deleteTexture
    // makes no GL call at all.
    eval("gl.bindTexture(GL.TEXTURE_2D, t); gl.deleteTexture(t);");
    gltrace::stop();
    EXPECT_THAT(gltrace::texts(), ::testing::ElementsAre(gltrace::call("glBindTexture", 3553, 0)));
    EXPECT_FALSE(evalBool("gl.isTexture(t)"));
    // Neither the bind of a deleted wrapper nor the double delete leaves a GL error.
    EXPECT_EQ(glError(), 0u);
}

TEST_F(WebGLTest, AnObjectOfAnotherKindDeletesNothing) {
    eval("var b = gl.createBuffer(); gl.bindBuffer(GL.ARRAY_BUFFER, b); var t = gl.createTexture();"
         "gl.bindTexture(GL.TEXTURE_2D, t);");
    const auto buffer = static_cast<GLuint>(evalNumber("b._id"));
    const auto texture = static_cast<GLuint>(evalNumber("t._id"));
    // Each call pairs a delete function with a wrapper of another kind.
    const char* wrongKinds[] = {"gl.deleteTexture(b)", "gl.deleteBuffer(t)", "gl.deleteProgram(t)",
                                "gl.deleteShader(b)", "gl.deleteRenderbuffer(t)", "gl.deleteFramebuffer(b)"};
    for (const char* code : wrongKinds) {
        SCOPED_TRACE(code);
        eval(code);
        // Every mismatched delete must set INVALID_OPERATION.
        EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_OPERATION));
    }
    // Both GL objects survive all six wrong-kind deletes.
    EXPECT_TRUE(glIsBuffer(buffer));
    EXPECT_TRUE(glIsTexture(texture));
    // Deletes of the matching kind still work after the failed ones.
    eval("gl.deleteBuffer(b); gl.deleteTexture(t);");
    EXPECT_FALSE(glIsBuffer(buffer));
    EXPECT_FALSE(glIsTexture(texture));
}

TEST_F(WebGLTest, CollectedObjectsAreDeletedAtTheEndOfTheFrame) {
    // The framebuffer is bound and then unbound, and t and f are set to null so that no script
    // reference to either wrapper remains.
    eval("var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t); var id = t._id;"
         "var f = gl.createFramebuffer(); gl.bindFramebuffer(GL.FRAMEBUFFER, f); gl.bindFramebuffer(GL.FRAMEBUFFER, null);"
         "var fid = f._id; t = null; f = null;");
    const auto id = static_cast<GLuint>(evalNumber("id"));
    const auto fid = static_cast<GLuint>(evalNumber("fid"));
    testing::internal::CaptureStdout();
    // stdout is captured before the collection, so the destroy messages printed later while the
    // pool drains are caught as well.
    ASSERT_TRUE(engine()->evalString("__jsb_gc__(); __jsb_gc__();"));
    // The finaliser only hands the wrapper to the autorelease pool.
    EXPECT_TRUE(glIsTexture(id));
    // Draining the pool releases the collected wrappers; this deletes their GL objects and prints
    // the "by GC" lines checked next.
    drainPool();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Destroy WebGLTexture (" + std::to_string(id) + ") by GC\n"));
    EXPECT_THAT(out, HasSubstr("Destroy WebGLFramebuffer (" + std::to_string(fid) + ") by GC\n"));
    EXPECT_FALSE(glIsTexture(id));
    EXPECT_FALSE(glIsFramebuffer(fid));
}

TEST_F(WebGLTest, ShadersStayUntilDeleteShaderOrRestart) {
    // keptId is never deleted from script, while deletedId is deleted through deleteShader before
    // its reference is dropped.
    eval("var kept = gl.createShader(GL.VERTEX_SHADER), keptId = kept._id; kept = null;"
         "var deleted = gl.createShader(GL.FRAGMENT_SHADER), deletedId = deleted._id;"
         "gl.deleteShader(deleted); deleted = null;");
    const auto kept = static_cast<GLuint>(evalNumber("keptId"));
    const auto deleted = static_cast<GLuint>(evalNumber("deletedId"));
    EXPECT_FALSE(glIsShader(deleted));
    testing::internal::CaptureStdout();
    // No "Destroy WebGLShader" line is printed: collection does not delete an unreferenced shader
    // wrapper, so kept stays a live GL shader.
    collect();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, Not(HasSubstr("Destroy WebGLShader")));
    EXPECT_TRUE(glIsShader(kept));
    testing::internal::CaptureStdout();
    // A restart destroys the kept shader, printing its "by GC" line, and leaves the shader
    // registry empty.
    startEngine();
    out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Destroy WebGLShader (" + std::to_string(kept) + ") by GC\n"));
    EXPECT_FALSE(glIsShader(kept));
    EXPECT_TRUE(jsb_webgl::registryOf(jsb_webgl::WebGLObject::SHADER).empty());
}

TEST_F(WebGLTest, RegistriesNeverPointAtAFreedWrapper) {
    using jsb_webgl::WebGLObject;
    // A name GL hands out again while a stale wrapper still holds it: the new wrapper owns it.
    GLuint name = 0;
    glGenTextures(1, &name);
    // The second wrapper for the same name takes it over: the first wrapper's name() turns to 0,
    // and a lookup returns the new wrapper.
    WebGLObject* stale = jsb_webgl::createWrapper(WebGLObject::TEXTURE, name);
    WebGLObject* fresh = jsb_webgl::createWrapper(WebGLObject::TEXTURE, name);
    EXPECT_EQ(stale->name(), 0u);
    EXPECT_EQ(jsb_webgl::findWrapper(WebGLObject::TEXTURE, name), fresh);
    gltrace::start();
    stale->release();  // owns nothing: deletes nothing, erases nothing
    EXPECT_EQ(gltrace::count("glDeleteTextures"), 0u);
    EXPECT_EQ(jsb_webgl::findWrapper(WebGLObject::TEXTURE, name), fresh);
    // Releasing the wrapper that owns the name deletes the texture exactly once and removes its
    // registry entry, so a later lookup finds nullptr.
    fresh->release();
    gltrace::stop();
    EXPECT_EQ(gltrace::count("glDeleteTextures"), 1u);
    EXPECT_EQ(jsb_webgl::findWrapper(WebGLObject::TEXTURE, name), nullptr);
    // Deleting by name touches only names a registry holds.
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);
    // The texture was made directly through GL, so no registry holds its name; deleteByName
    // returns false and the texture stays alive.
    EXPECT_FALSE(jsb_webgl::deleteByName(WebGLObject::TEXTURE, other));
    EXPECT_TRUE(glIsTexture(other));
    // No wrapper owns this texture, so the test deletes it by hand.
    glDeleteTextures(1, &other);
}

TEST_F(WebGLTest, FramebufferBindingsFallBackToTheDefaultFramebuffer) {
    // def is the context's own default framebuffer name, which the test does not assume is 0.
    const std::string def = std::to_string(_context->framebuffer());
    eval("var f = gl.createFramebuffer();");
    gltrace::start();
    eval("gl.bindFramebuffer(GL.FRAMEBUFFER, null)");
    gltrace::stop();
    // Binding null issues one glBindFramebuffer to the default framebuffer, with the target value
    // as traced.
    EXPECT_THAT(gltrace::texts(), ::testing::ElementsAre("glBindFramebuffer(36160, " + def + ")"));
    // Scripts see null for the default framebuffer binding.
    EXPECT_TRUE(eval("gl.getParameter(GL.FRAMEBUFFER_BINDING)").isNull());
    eval("gl.bindFramebuffer(GL.FRAMEBUFFER, f)");
    EXPECT_TRUE(evalBool("gl.getParameter(GL.FRAMEBUFFER_BINDING) === f"));
    // Deleting the bound framebuffer binds the default one again, not GL's framebuffer 0.
    gltrace::start();
    // Only the first delete reaches GL; deleting f again and deleting null issue no
    // glDeleteFramebuffers.
    eval("gl.deleteFramebuffer(f); gl.deleteFramebuffer(f); gl.deleteFramebuffer(null);");
    gltrace::stop();
    EXPECT_EQ(gltrace::count("glDeleteFramebuffers"), 1u);
    GLint bound = 0;
    // The binding is read straight from GL, because getParameter reports the default framebuffer
    // to scripts as null.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), _context->framebuffer());
    // Scripts see no framebuffer bound, also once a new one (which may get the old name) exists.
    EXPECT_TRUE(eval("gl.getParameter(GL.FRAMEBUFFER_BINDING)").isNull());
    // g may receive f's old GL name, yet getParameter must still report null, not g.
    eval("var g = gl.createFramebuffer();");
    EXPECT_TRUE(eval("gl.getParameter(GL.FRAMEBUFFER_BINDING)").isNull());
    gltrace::start();
    eval("gl.bindFramebuffer(GL.FRAMEBUFFER, f)");  // deleted: the default framebuffer
    gltrace::stop();
    EXPECT_THAT(gltrace::texts(), ::testing::ElementsAre("glBindFramebuffer(36160, " + def + ")"));
    // isFramebuffer is false for a deleted wrapper, and none of these calls leaves a GL error.
    EXPECT_FALSE(evalBool("gl.isFramebuffer(f)"));
    EXPECT_EQ(glError(), 0u);
}

TEST_F(WebGLTest, RenderToTextureThroughAFramebuffer) {
    // Attaches a 4x4 RGBA texture as the colour target and a DEPTH_STENCIL renderbuffer as depth
    // and stencil, clears to opaque blue, then reads one pixel back.
    eval(R"JS(
var t = gl.createTexture(); gl.bindTexture(GL.TEXTURE_2D, t);
gl.texImage2D(GL.TEXTURE_2D, 0, GL.RGBA, 4, 4, 0, GL.RGBA, GL.UNSIGNED_BYTE, null, 0);
var r = gl.createRenderbuffer(); gl.bindRenderbuffer(GL.RENDERBUFFER, r);
gl.renderbufferStorage(GL.RENDERBUFFER, GL.DEPTH_STENCIL, 4, 4);
var f = gl.createFramebuffer(); gl.bindFramebuffer(GL.FRAMEBUFFER, f);
gl.framebufferTexture2D(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, GL.TEXTURE_2D, t, 0);
gl.framebufferRenderbuffer(GL.FRAMEBUFFER, GL.DEPTH_STENCIL_ATTACHMENT, GL.RENDERBUFFER, r);
gl.viewport(0, 0, 4, 4);
gl.clearColor(0, 0, 1, 1); gl.clear(GL.COLOR_BUFFER_BIT | GL.DEPTH_BUFFER_BIT | GL.STENCIL_BUFFER_BIT);
var px = new Uint8Array(4); gl.readPixels(1, 1, 1, 1, GL.RGBA, GL.UNSIGNED_BYTE, px);
)JS");
    EXPECT_EQ(glError(), 0u);
    EXPECT_EQ(evalNumber("gl.checkFramebufferStatus(GL.FRAMEBUFFER)"), GL_FRAMEBUFFER_COMPLETE);
    // The renderbuffer's internal format is compared with a fixed numeric value.
    EXPECT_EQ(evalNumber("gl.getRenderbufferParameter(GL.RENDERBUFFER, GL.RENDERBUFFER_INTERNAL_FORMAT)"), 0x88F0);
    // The clear colour (0, 0, 1, 1) in unsigned bytes gives 0,0,255,255 for the pixel read at (1,
    // 1).
    EXPECT_EQ(evalString("Array.from(px).join(',')"), "0,0,255,255");
    // The attachment object name comes back as the script's own wrapper t, not as a number.
    EXPECT_TRUE(evalBool("gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0,"
                         " GL.FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) === t"));
    // Querying DEPTH_ATTACHMENT returns r, although r was attached at DEPTH_STENCIL_ATTACHMENT.
    EXPECT_TRUE(evalBool("gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.DEPTH_ATTACHMENT,"
                         " GL.FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) === r"));
    EXPECT_EQ(evalNumber("gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0,"
                         " GL.FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE)"),
              GL_TEXTURE);
    // An unknown parameter name returns undefined and sets INVALID_ENUM.
    EXPECT_TRUE(eval("gl.getFramebufferAttachmentParameter(GL.FRAMEBUFFER, GL.COLOR_ATTACHMENT0, 0x1234)").isUndefined());
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_ENUM));
    // RENDERBUFFER is not a framebuffer target, so the status is 0 and INVALID_ENUM is set.
    EXPECT_EQ(evalNumber("gl.checkFramebufferStatus(GL.RENDERBUFFER)"), 0);
    EXPECT_EQ(glError(), static_cast<unsigned>(GL_INVALID_ENUM));
}

}  // namespace
}  // namespace webgltest
