/*
 * Checks how Program turns shader sources into a linked GL program and how its recorded uniforms
 * upload values. link compiles both shaders, links them, and records each attribute and each
 * uploadable uniform with its location, GL type, size and the std::hash of its name; array
 * uniforms are recorded under the name before the bracket. Uniform::upload picks the GL setter
 * from the uniform's type, clamps the element count to the array size and refuses data shorter
 * than that count needs. Compile and link failures are logged and their GL objects deleted, and a
 * failed link can be retried. The ProgramTest fixture keeps every program it makes and releases
 * them all at tear-down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/Program.h"
#include "tests/gfx/support/GlTestContext.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/gfx/support/Scene.h"

using namespace engine::renderer;
using gltrace::call;
using testing::HasSubstr;

namespace {

// One vec4 attribute, so link records exactly one attribute.
const char* const kVertex = R"(
attribute vec4 a_position;
void main() { gl_Position = a_position; }
)";

// Five uniforms of different kinds, a vec4 array, a plain vec4, a sampler, a mat4 and an int, all
// read in main so the compiler keeps them active.
const char* const kUniformsFragment = R"(
precision mediump float;
uniform vec4 colors[4];
uniform vec4 u_tint;
uniform sampler2D u_texture;
uniform mat4 u_matrix;
uniform int u_index;
void main() {
    gl_FragColor = colors[u_index] * u_tint * texture2D(u_texture, vec2(0.5)) * u_matrix[0];
}
)";

class ProgramTest : public gfxtest::GlTest {
protected:
    // Releases every program made through make before the base tear-down runs.
    void TearDown() override {
        for (Program* p : _programs) p->release();
        GlTest::TearDown();
    }
    // init hands over the sources without linking; each test calls link itself.
    Program* make(const char* vs, const char* fs) {
        auto* program = new Program();
        program->init(DeviceGraphics::getInstance(), vs, fs);
        _programs.push_back(program);
        return program;
    }
    // Linear search by exact name; returns a pointer into the program's own list, or nullptr when
    // no uniform has that name.
    const Program::Uniform* uniform(Program* program, const std::string& name) {
        for (const Program::Uniform& u : program->getUniforms()) {
            if (u.name == name) return &u;
        }
        return nullptr;
    }
    std::vector<Program*> _programs;
};

TEST_F(ProgramTest, LinkRecordsAttributesAndUniformsByNameHash) {
    Program* program = make(kVertex, kUniformsFragment);
    program->link();
    ASSERT_TRUE(program->isLinked());
    EXPECT_NE(program->getHandle(), 0u);
    ASSERT_EQ(program->getAttributes().size(), 1u);
    const Program::Attribute& attribute = program->getAttributes()[0];
    EXPECT_EQ(attribute.name, "a_position");
    EXPECT_EQ(attribute.nameHash, std::hash<std::string>{}("a_position"));
    EXPECT_EQ(attribute.location, glGetAttribLocation(program->getHandle(), "a_position"));
    EXPECT_EQ(attribute.type, static_cast<GLenum>(GL_FLOAT_VEC4));

    const Program::Uniform* colors = uniform(program, "colors");
    ASSERT_NE(colors, nullptr) << "the array is recorded under its name cut at the bracket";
    EXPECT_EQ(colors->nameHash, std::hash<std::string>{}("colors"));
    // An array records its element count, here 4.
    EXPECT_EQ(colors->size, 4);
    const Program::Uniform* tint = uniform(program, "u_tint");
    ASSERT_NE(tint, nullptr);
    // A plain uniform records -1 as its size.
    EXPECT_EQ(tint->size, -1);
    EXPECT_EQ(tint->location, glGetUniformLocation(program->getHandle(), "u_tint"));
    // Five uniforms in the shader, five recorded.
    EXPECT_EQ(program->getUniforms().size(), 5u);
}

TEST_F(ProgramTest, UploadSendsTheRightCountAndType) {
    Program* program = make(kVertex, kUniformsFragment);
    program->link();
    ASSERT_TRUE(program->isLinked());
    glUseProgram(program->getHandle());
    const Program::Uniform* colors = uniform(program, "colors");
    const Program::Uniform* tint = uniform(program, "u_tint");
    const Program::Uniform* sampler = uniform(program, "u_texture");
    const Program::Uniform* index = uniform(program, "u_index");
    ASSERT_TRUE(colors && tint && sampler && index);

    // 24 floats are six vec4 elements, more than any uniform here needs.
    std::vector<float> six(24, 0.5f);
    const float two = 2.9f;
    const int32_t three = 3;
    gltrace::Recorder recorder;
    // Six elements are asked for, but colors holds four, so the count is clamped to 4.
    colors->upload(six.data(), six.size() * sizeof(float), UniformElementType::FLOAT, 6);  // array of 4: sends 4
    tint->upload(six.data(), 16, UniformElementType::FLOAT, 3);                             // plain: sends 1
    sampler->upload(&two, sizeof two, UniformElementType::FLOAT, 1);                        // float truncated
    index->upload(&three, sizeof three, UniformElementType::INT, 1);
    EXPECT_EQ(gltrace::texts(),
              (std::vector<std::string>{call("glUniform4fv", colors->location, 4, six.data()),
                                        call("glUniform4fv", tint->location, 1, six.data()),
                                        call("glUniform1i", sampler->location, 2),
                                        call("glUniform1i", index->location, 3)}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramTest, ValuesShorterThanTheUniformNeedsAreNotUploaded) {
    Program* program = make(kVertex, kUniformsFragment);
    program->link();
    ASSERT_TRUE(program->isLinked());
    glUseProgram(program->getHandle());
    const Program::Uniform* matrix = uniform(program, "u_matrix");
    const Program::Uniform* colors = uniform(program, "colors");
    ASSERT_TRUE(matrix && colors);
    const float one = 1.0f;
    std::vector<float> eight(8, 1.0f);
    testing::internal::CaptureStdout();
    gltrace::Recorder recorder;
    matrix->upload(&one, sizeof one, UniformElementType::FLOAT, 1);                        // 4 of 64 bytes
    colors->upload(eight.data(), eight.size() * sizeof(float), UniformElementType::FLOAT, 3);  // 32 of 48
    colors->upload(eight.data(), eight.size() * sizeof(float), UniformElementType::FLOAT, 2);  // fits
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gltrace::texts(), (std::vector<std::string>{call("glUniform4fv", colors->location, 2, eight.data())}));
    // The bytes needed are the element count times the element size: a mat4 is 16 floats, 64
    // bytes; three vec4 are 48 bytes; two are 32, which the eight floats cover exactly.
    EXPECT_THAT(out, HasSubstr("Uniform u_matrix holds 4 bytes but 64 are needed"));
    EXPECT_THAT(out, HasSubstr("Uniform colors holds 32 bytes but 48 are needed"));
}

// ES 3.0 shaders allow uint and mat2x3 uniforms; link skips both with a log line and keeps only
// u_tint.
TEST_F(ProgramTest, UniformTypesWithoutASetterAreSkippedAtLink) {
    const char* vs = "#version 300 es\nin vec4 a_position;\nvoid main() { gl_Position = a_position; }\n";
    const char* fs = R"(#version 300 es
precision mediump float;
uniform uint u_count;
uniform mat2x3 u_odd;
uniform vec4 u_tint;
out vec4 color;
void main() { color = u_tint * float(u_count) * u_odd[0].x; }
)";
    Program* program = make(vs, fs);
    testing::internal::CaptureStdout();
    program->link();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(program->isLinked());
    ASSERT_EQ(program->getUniforms().size(), 1u);
    EXPECT_EQ(program->getUniforms()[0].name, "u_tint");
    EXPECT_THAT(out, HasSubstr("Uniform u_count has GL type 0x1405, which can not be uploaded; skipped"));
    EXPECT_THAT(out, HasSubstr("Uniform u_odd has GL type"));
}

TEST_F(ProgramTest, LinkingTwiceTalksToGLOnce) {
    Program* program = make(kVertex, kUniformsFragment);
    program->link();
    ASSERT_TRUE(program->isLinked());
    gltrace::Recorder recorder;
    program->link();
    // Once linked, link returns without any GL call.
    EXPECT_TRUE(gltrace::calls().empty());
}

TEST_F(ProgramTest, IdsFollowInitOrder) {
    Program* first = make(kVertex, kUniformsFragment);
    Program* second = make(kVertex, kUniformsFragment);
    // The second program's ID is the first's plus one, following creation order; the key starts at
    // 0 and then holds what setKey stores.
    EXPECT_EQ(second->getID(), first->getID() + 1);
    EXPECT_EQ(first->getKey(), 0u);
    first->setKey(77);
    EXPECT_EQ(first->getKey(), 77u);
}

TEST_F(ProgramTest, CompileFailuresAreLoggedAndTheShadersDeleted) {
    struct Case {
        const char* what;
        const char* vs;
        const char* fs;
        size_t shadersDeleted;
    };
    const Case cases[] = {
        {"vertex", "void main() { gl_Position = nonsense; }", kUniformsFragment, 1},
        {"fragment", kVertex, "void main() { gl_FragColor = nonsense; }", 2},
    };
    for (const Case& c : cases) {
        Program* program = make(c.vs, c.fs);
        testing::internal::CaptureStdout();
        gltrace::start();
        program->link();
        gltrace::stop();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(program->isLinked()) << c.what;
        EXPECT_EQ(program->getHandle(), 0u) << c.what;
        // The compiler's own log follows the error line, which is why "nonsense" appears in the
        // output.
        EXPECT_THAT(out, HasSubstr("E/renderer (86): ERROR: Failed to compile shader:\n")) << c.what;
        EXPECT_THAT(out, HasSubstr("nonsense")) << c.what;
        EXPECT_THAT(out, HasSubstr("E/renderer (89): ")) << c.what;
        EXPECT_EQ(gltrace::count("glCreateShader"), c.shadersDeleted) << c.what;
        EXPECT_EQ(gltrace::count("glDeleteShader"), c.shadersDeleted) << c.what;
        EXPECT_EQ(gltrace::count("glCreateProgram"), 0u) << c.what;
    }
}

TEST_F(ProgramTest, LinkFailureIsLoggedAndCanBeRetried) {
    // The varying is read by the fragment shader but never written by the vertex shader's type.
    const char* vs = "attribute vec4 a_position; varying vec3 v_x; void main() { v_x = a_position.xyz; gl_Position = a_position; }";
    const char* fs = "precision mediump float; varying vec4 v_x; void main() { gl_FragColor = v_x; }";
    Program* program = make(vs, fs);
    testing::internal::CaptureStdout();
    gltrace::start();
    program->link();
    gltrace::stop();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(program->isLinked());
    EXPECT_THAT(out, HasSubstr("E/renderer (293): ERROR: Failed to link program: "));
    EXPECT_THAT(out, HasSubstr("E/renderer (295): "));
    // After the failed link both shaders and the program object are deleted, and the program stays
    // unlinked.
    EXPECT_EQ(gltrace::count("glDeleteShader"), 2u);
    EXPECT_EQ(gltrace::count("glDeleteProgram"), 1u);
    gltrace::start();
    testing::internal::CaptureStdout();
    // The program is still unlinked, so link starts over and reaches glLinkProgram once more.
    program->link();
    testing::internal::GetCapturedStdout();
    gltrace::stop();
    EXPECT_EQ(gltrace::count("glLinkProgram"), 1u) << "an unlinked program tries again";
}

}  // namespace
