/*
 * Checks that Configuration::init records the GL context's strings, limits and extension support
 * as named values and support flags. Each test gathers a new Configuration with GL calls traced,
 * so queried can tell whether a glGetIntegerv was issued. Every gathered object is released in
 * TearDown. Several tests fake the version, extension list and integer answers through gltrace to
 * reach OpenGL ES 2 and ES 3 branches the real context alone would not. RecordsTheRealContext
 * compares against direct queries of the real context.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/gfx/Configuration.h"
#include "engine/gfx/GL.h"
#include "engine/image/Image.h"
#include "tests/gfx/support/GlTestContext.h"
#include "tests/gfx/support/GlTrace.h"

using engine::Configuration;
using engine::Value;

namespace {

// Used with queried and fakeIntegers to observe and control the sample-limit query.
constexpr GLenum kMaxSamples = 0x8D57;

class ConfigurationTest : public gfxtest::GlTest {
protected:
    // A fresh configuration gathered from the context as it stands (real or faked).
    Configuration* gather() {
        auto* configuration = new Configuration();
        gltrace::start();
        configuration->init();
        gltrace::stop();
        // Kept so TearDown releases it; a test that gathers in a loop keeps every one until the
        // end.
        _configurations.push_back(configuration);
        return configuration;
    }
    // Looks in the recorded trace for a glGetIntegerv naming pname. Only whether it was issued
    // matters, not the value returned.
    bool queried(GLenum pname) {
        const std::vector<std::string> calls = gltrace::texts();
        return std::count(calls.begin(), calls.end(), gltrace::call("glGetIntegerv", pname, &pname)) > 0;
    }
    void TearDown() override {
        // The configurations are released before GlTest::TearDown runs.
        for (Configuration* c : _configurations) c->release();
        GlTest::TearDown();
    }
    std::vector<Configuration*> _configurations;
};

// Checks presence only, whatever the stored value, so an absent key differs from one holding
// false.
bool hasKey(const Configuration* c, const std::string& key) {
    return c->getValues().count(key) != 0;
}

TEST_F(ConfigurationTest, RecordsTheRealContext) {
    Configuration* c = gather();
    const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    EXPECT_EQ(c->getValue("gl.version").asString(), version);
    EXPECT_EQ(c->getValue("gl.renderer").getType(), Value::Type::STRING);
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    EXPECT_EQ(c->getValue("gl.max_texture_size").asInt(), maxTextureSize);
    EXPECT_GT(c->getValue("gl.max_texture_units").asInt(), 0);
    EXPECT_TRUE(c->supportsNPOT());
    EXPECT_TRUE(c->getValue("gl.supports_NPOT").asBool());
    EXPECT_EQ(c->getValue("build_type").asString(), "RELEASE");
    EXPECT_TRUE(c->getValue("compiled_with_gl_state_cache").asBool());
    EXPECT_FALSE(c->getValue("compiled_with_profiler").asBool());
    EXPECT_EQ(c->getValue("gl.supports_S3TC").asBool(),
              std::string(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS))).find("GL_EXT_texture_compression_s3tc") !=
                  std::string::npos);
    // Mesa lists the ETC1 extension, which this platform never reports.
    EXPECT_TRUE(c->getValue("gl.supports_ETC1").asBool());
    EXPECT_FALSE(c->supportsETC());

    // rfind with position 0 matches only at the start, so this asserts the version begins with
    // OpenGL ES 3. The ES 3 expectations below depend on it.
    ASSERT_EQ(version.rfind("OpenGL ES 3", 0), 0u) << "this test expects Mesa's OpenGL ES 3 context";
    EXPECT_TRUE(c->supportsETC2());
    EXPECT_TRUE(c->supportsStandardDerivatives());
    EXPECT_TRUE(c->supportsShareableVAO());
    // On ES 3 these supports are claimed without storing their extension keys, and the sample
    // limit is queried.
    EXPECT_FALSE(hasKey(c, "gl.supports_standard_derivatives"));
    EXPECT_FALSE(hasKey(c, "gl.supports_vertex_array_object"));
    EXPECT_TRUE(queried(kMaxSamples));
    EXPECT_GT(c->getValue("gl.max_samples_allowed").asInt(), 0);
}

TEST_F(ConfigurationTest, OpenGLES2ContextStoresItsExtensionKeysAndSkipsMaxSamples) {
    gltrace::fakeString(GL_VERSION, "OpenGL ES 2.0 Test");
    gltrace::fakeString(GL_EXTENSIONS, "GL_OES_standard_derivatives GL_OES_vertex_array_object GL_IMG_texture_format_BGRA8888");
    Configuration* c = gather();
    // With an ES 2 version and no multisample extension, the sample limit is not queried and reads
    // as 0. The listed OES extensions both set their flags and store their keys. Float texture
    // support is absent, yet its key is still stored, holding false.
    EXPECT_FALSE(queried(kMaxSamples));
    EXPECT_EQ(c->getValue("gl.max_samples_allowed").asInt(), 0);
    EXPECT_TRUE(c->supportsStandardDerivatives());
    EXPECT_TRUE(c->getValue("gl.supports_standard_derivatives").asBool());
    EXPECT_TRUE(c->supportsShareableVAO());
    EXPECT_TRUE(c->getValue("gl.supports_vertex_array_object").asBool());
    EXPECT_FALSE(c->supportsFloatTexture());
    EXPECT_TRUE(hasKey(c, "gl.supports_float_texture"));
    // A listed name that merely starts with the one asked about still counts.
    EXPECT_TRUE(c->supportsBGRA8888());
    EXPECT_FALSE(c->supportsPVRTC());
}

TEST_F(ConfigurationTest, ImageDecodingLearnsWhatTheContextCanUpload) {
    gltrace::fakeString(GL_VERSION, "OpenGL ES 2.0 Test");
    gltrace::fakeString(GL_EXTENSIONS, "GL_IMG_texture_compression_pvrtc GL_IMG_texture_format_BGRA8888");
    Configuration* c = gather();
    // getDeviceSupport reflects the configuration gathered just before. NPOT matches it, PVRTC and
    // BGRA8888 turn on from the faked list, and ETC1, not listed, stays off.
    const engine::ImageDeviceSupport support = engine::Image::getDeviceSupport();
    EXPECT_EQ(support.npot, c->supportsNPOT());
    EXPECT_TRUE(support.pvrtc);
    EXPECT_TRUE(support.bgra8888);
    EXPECT_FALSE(support.etc1);
}

TEST_F(ConfigurationTest, OpenGLES2WithAMultisampleExtensionQueriesMaxSamples) {
    gltrace::fakeString(GL_VERSION, "OpenGL ES 2.0 Test");
    gltrace::fakeString(GL_EXTENSIONS, "GL_EXT_multisampled_render_to_texture");
    // On ES 2 the multisample extension alone makes init query the limit, and the faked answer 4
    // is stored.
    gltrace::fakeIntegers(kMaxSamples, {4});
    Configuration* c = gather();
    EXPECT_TRUE(queried(kMaxSamples));
    EXPECT_EQ(c->getValue("gl.max_samples_allowed").asInt(), 4);
}

TEST_F(ConfigurationTest, VersionMustStartWithOpenGLES3) {
    struct Case {
        const char* version;
        bool es3;
    };
    // A leading space and a second line both fail, while the bare OpenGL ES 3 passes. The
    // extension list is emptied so that only the version decides.
    const Case cases[] = {{"OpenGL ES 3.0 Vendor", true}, {"OpenGL ES 3", true}, {"OpenGL ES 2.0", false},
                          {" OpenGL ES 3.0", false}, {"OpenGL ES 3.0\nsecond line", false}};
    for (const Case& c : cases) {
        gltrace::fakeString(GL_VERSION, c.version);
        gltrace::fakeString(GL_EXTENSIONS, "");
        Configuration* configuration = gather();
        // Only an OpenGL ES 3 context claims standard derivatives without the extension.
        EXPECT_EQ(configuration->supportsStandardDerivatives(), c.es3) << c.version;
        EXPECT_EQ(hasKey(configuration, "gl.supports_standard_derivatives"), !c.es3) << c.version;
    }
}

TEST_F(ConfigurationTest, ETC2NeedsBothFormats) {
    struct Case {
        std::vector<int> formats;
        bool etc2;
    };
    // The count query gives each list's length and the list query its entries. Only the list
    // holding both 0x9274 and 0x9278 yields ETC2. Either one alone, with or without 0x83F0, does
    // not, and neither does the empty list.
    const Case cases[] = {{{0x9274}, false}, {{0x9278, 0x83F0}, false}, {{0x83F0, 0x9278, 0x9274}, true}, {{}, false}};
    for (const Case& c : cases) {
        gltrace::fakeIntegers(GL_NUM_COMPRESSED_TEXTURE_FORMATS, {static_cast<int>(c.formats.size())});
        gltrace::fakeIntegers(GL_COMPRESSED_TEXTURE_FORMATS, c.formats);
        Configuration* configuration = gather();
        EXPECT_EQ(configuration->supportsETC2(), c.etc2) << c.formats.size() << " formats";
        EXPECT_EQ(configuration->getValue("gl.supports_ETC2").asBool(), c.etc2);
    }
}

TEST_F(ConfigurationTest, MissingStringsGiveEmptyTextsAndNoSupport) {
    // All four strings answer null. Text values become empty strings and extension support stays
    // false. With no version, neither ES 3 nor the multisample extension leads to the sample
    // query.
    for (GLenum name : {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_EXTENSIONS}) gltrace::fakeString(name, nullptr);
    Configuration* c = gather();
    EXPECT_EQ(c->getValue("gl.vendor").asString(), "");
    EXPECT_EQ(c->getValue("gl.version").getType(), Value::Type::STRING);
    EXPECT_FALSE(c->getValue("gl.supports_OES_packed_depth_stencil").asBool());
    EXPECT_FALSE(c->supportsStandardDerivatives());
    EXPECT_FALSE(queried(kMaxSamples));
}

TEST_F(ConfigurationTest, NoGLErrorIsLeftPending) {
    glEnable(0xFFFF);  // an invalid enum, pending until someone asks
    // The error raised just before must not survive init, so init leaves no error pending, whether
    // its own or an earlier one.
    gather();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ConfigurationTest, GetInstanceIsOneObject) {
    // getInstance returns the same object on both calls, and it is not released here as gathered
    // ones are.
    Configuration* first = Configuration::getInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Configuration::getInstance(), first);
    EXPECT_TRUE(first->supportsNPOT());
}

}  // namespace
