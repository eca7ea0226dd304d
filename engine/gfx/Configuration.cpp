/*
 * Queries the current GL context once and records what it offers, both in typed fields and as
 * Value entries under "gl." keys. getInstance builds the single object on first call and runs
 * init. init gathers the GPU facts, adds the build keys and passes the texture-format flags on to
 * Image. Extension support is a substring search in the extension string kept from glGetString.
 */
#include "engine/gfx/Configuration.h"

#include "engine/image/Image.h"

#include <cstring>
#include <new>
#include <vector>

#include "engine/gfx/GL.h"

namespace engine {

namespace {

const char* glString(GLenum name) { return reinterpret_cast<const char*>(glGetString(name)); }

// The whole version text matches the pattern "OpenGL ES 3.*": that prefix, then anything but a line
// break (which "." does not match).
bool isOpenglES3Version(const char* version) {
    // sizeof kPrefix - 1 is 11, the prefix without its terminator.
    static const char kPrefix[] = "OpenGL ES 3";
    if (!version || strncmp(version, kPrefix, sizeof kPrefix - 1) != 0) return false;
    // Any text after the prefix is accepted unless it holds a line break: "OpenGL ES 3.2 build 7"
    // passes, while "OpenGL ES 2.0" has already failed the prefix test.
    return strpbrk(version + sizeof kPrefix - 1, "\n\r") == nullptr;
}

// Whether the context knows GL_MAX_SAMPLES: OpenGL ES 3 and desktop OpenGL 3 have it, OpenGL ES 2
// only with one of the multisample extensions that define it.
bool hasMaxSamples(const char* version, bool isOpenglES3, const char* extensions) {
    if (isOpenglES3) return true;
    // A desktop version string begins with its major number, so "4.6 ..." counts and "2.1 ..."
    // does not. ES strings are excluded here because ES 3 was handled above.
    if (version && strncmp(version, "OpenGL ES", 9) != 0 && version[0] >= '3' && version[0] <= '9') return true;
    if (!extensions) return false;
    static const char* const kExtensions[] = {
        "GL_EXT_multisampled_render_to_texture", "GL_APPLE_framebuffer_multisample",
        "GL_ANGLE_framebuffer_multisample", "GL_NV_framebuffer_multisample", "GL_EXT_framebuffer_multisample"};
    for (const char* name : kExtensions) {
        // strstr matches substrings, so a longer extension name that contains one of these also
        // counts.
        if (strstr(extensions, name)) return true;
    }
    return false;
}

}  // namespace

Configuration* Configuration::getInstance() {
    // The initializer runs once, even when first calls are concurrent. A failed allocation leaves
    // the instance null for every later call.
    static Configuration* instance = [] {
        auto* configuration = new (std::nothrow) Configuration();
        if (configuration) configuration->init();
        return configuration;
    }();
    return instance;
}

bool Configuration::init() {
    gatherGPUInfo();
    _valueDict["compiled_with_profiler"] = Value(false);
    _valueDict["compiled_with_gl_state_cache"] = Value(true);
    _valueDict["build_type"] = Value("RELEASE");
    // Image decoding refuses texture formats this context cannot upload.
    Image::setDeviceSupport({supportsNPOT(), supportsPVRTC(), supportsETC(), supportsBGRA8888()});
    return true;
}

bool Configuration::hasExtension(const char* name) const {
    // A context that reported no extension string has no extensions. The match is by substring, so
    // a name contained in a longer extension name also matches.
    return _glExtensions && strstr(_glExtensions, name) != nullptr;
}

void Configuration::gatherGPUInfo() {
    const char* vendor = glString(GL_VENDOR);
    const char* renderer = glString(GL_RENDERER);
    // The version string is read once and used both for ES 3 detection and for the GL_MAX_SAMPLES
    // decision.
    const char* version = glString(GL_VERSION);
    _valueDict["gl.vendor"] = Value(vendor);
    _valueDict["gl.renderer"] = Value(renderer);
    _valueDict["gl.version"] = Value(version);

    _isOpenglES3 = isOpenglES3Version(version);
    _glExtensions = glString(GL_EXTENSIONS);

    GLint formatCount = 0;
    glGetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &formatCount);
    int etc2Formats = 0;
    // The reported count is used to size the vector only when it is between 1 and 65535.
    if (formatCount > 0 && formatCount < (1 << 16)) {
        std::vector<GLint> formats(static_cast<size_t>(formatCount), 0);
        glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, formats.data());
        for (GLint format : formats) {
            if (format == 0x9274 || format == 0x9278) ++etc2Formats;  // RGB8_ETC2, RGBA8_ETC2_EAC
        }
    }
    // ETC2 counts as supported only when both of the two formats were found in the list.
    _supportsETC2 = etc2Formats >= 2;
    _valueDict["gl.supports_ETC2"] = Value(_supportsETC2);

    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &_maxTextureSize);
    _valueDict["gl.max_texture_size"] = Value(_maxTextureSize);
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &_maxTextureUnits);
    _valueDict["gl.max_texture_units"] = Value(_maxTextureUnits);
    // Stays zero when the context has no GL_MAX_SAMPLES to query.
    _maxSamplesAllowed = 0;
    if (hasMaxSamples(version, _isOpenglES3, _glExtensions)) {
        glGetIntegerv(0x8D57 /* GL_MAX_SAMPLES */, &_maxSamplesAllowed);
        // A refused query must not stay pending for whoever asks for errors next.
        for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
        }
    }
    _valueDict["gl.max_samples_allowed"] = Value(_maxSamplesAllowed);

    _supportsETC1 = hasExtension("GL_OES_compressed_ETC1_RGB8_texture");
    _valueDict["gl.supports_ETC1"] = Value(_supportsETC1);
    _supportsS3TC = hasExtension("GL_EXT_texture_compression_s3tc");
    _valueDict["gl.supports_S3TC"] = Value(_supportsS3TC);
    _supportsATITC = hasExtension("GL_AMD_compressed_ATC_texture");
    _valueDict["gl.supports_ATITC"] = Value(_supportsATITC);
    _supportsPVRTC = hasExtension("GL_IMG_texture_compression_pvrtc");
    _valueDict["gl.supports_PVRTC"] = Value(_supportsPVRTC);
    // NPOT support is recorded as true without a query.
    _supportsNPOT = true;
    _valueDict["gl.supports_NPOT"] = Value(true);
    _supportsBGRA8888 = hasExtension("GL_IMG_texture_format_BGRA888");
    _valueDict["gl.supports_BGRA8888"] = Value(_supportsBGRA8888);
    _supportsDiscardFramebuffer = hasExtension("GL_EXT_discard_framebuffer");
    _valueDict["gl.supports_discard_framebuffer"] = Value(_supportsDiscardFramebuffer);
    _supportsOESMapBuffer = hasExtension("GL_OES_mapbuffer");
    _valueDict["gl.supports_OES_map_buffer"] = Value(_supportsOESMapBuffer);
    _supportsOESDepth24 = hasExtension("GL_OES_depth24");
    _valueDict["gl.supports_OES_depth24"] = Value(_supportsOESDepth24);
    _supportsOESPackedDepthStencil = hasExtension("GL_OES_packed_depth_stencil");
    _valueDict["gl.supports_OES_packed_depth_stencil"] = Value(_supportsOESPackedDepthStencil);

    // On ES 3 these three flags are set without a query, and their "gl." keys are not stored; only
    // the ES 2 path records them.
    if (_isOpenglES3) {
        _supportsStandardDerivatives = true;
        _supportsFloatTexture = true;
        _supportsShareableVAO = true;
    } else {
        _supportsStandardDerivatives = hasExtension("OES_standard_derivatives");
        _valueDict["gl.supports_standard_derivatives"] = Value(_supportsStandardDerivatives);
        _supportsFloatTexture = hasExtension("GL_ARB_texture_float");
        _valueDict["gl.supports_float_texture"] = Value(_supportsFloatTexture);
        _supportsShareableVAO = hasExtension("vertex_array_object");
        _valueDict["gl.supports_vertex_array_object"] = Value(_supportsShareableVAO);
    }
}

const Value& Configuration::getValue(const std::string& key) const {
    auto it = _valueDict.find(key);
    // A missing key gives the shared Value::Null, so the returned reference stays valid.
    return it == _valueDict.end() ? Value::Null : it->second;
}

}  // namespace engine
