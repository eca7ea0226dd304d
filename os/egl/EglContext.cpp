#include "os/egl/EglContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <png.h>

#include <cstdio>
#include <cstring>

#include "engine/foundation/Log.h"

namespace engine {
namespace os {

namespace {

// The display is opened on first use and never terminated: terminating unloads the driver, and the
// driver keeps process-wide allocations that would then look like leaks.
EGLDisplay surfacelessDisplay() {
    static EGLDisplay display = EGL_NO_DISPLAY;
    static bool tried = false;
    if (tried) return display;
    tried = true;

    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExtensions || !strstr(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        engine::log("EglContext: the surfaceless EGL platform is not available");
        return display;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        engine::log("EglContext: eglGetPlatformDisplayEXT is missing");
        return display;
    }
    EGLDisplay candidate = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, &major, &minor)) {
        engine::log("EglContext: cannot initialise the surfaceless display (0x%x)", eglGetError());
        return display;
    }
    display = candidate;
    return display;
}

bool framebufferSizeValid(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    return width <= maxSize && height <= maxSize;
}

}  // namespace

std::unique_ptr<EglContext> EglContext::create(int width, int height) {
    EGLDisplay display = surfacelessDisplay();
    if (display == EGL_NO_DISPLAY) return nullptr;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        engine::log("EglContext: OpenGL ES API unavailable (0x%x)", eglGetError());
        return nullptr;
    }

    EGLConfig config = EGL_NO_CONFIG_KHR;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    bool configless = extensions && (strstr(extensions, "EGL_KHR_no_config_context") ||
                                     strstr(extensions, "EGL_MESA_configless_context"));
    if (!configless) {
        const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                     EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1) {
            engine::log("EglContext: no OpenGL ES 2 configuration (0x%x)", eglGetError());
            return nullptr;
        }
    }

    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        engine::log("EglContext: cannot create an OpenGL ES 2 context (0x%x)", eglGetError());
        return nullptr;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        engine::log("EglContext: cannot make the context current (0x%x)", eglGetError());
        eglDestroyContext(display, context);
        return nullptr;
    }

    std::unique_ptr<EglContext> result(new EglContext());
    result->_context = context;
    glGenFramebuffers(1, &result->_framebuffer);
    glGenRenderbuffers(1, &result->_colorBuffer);
    glGenRenderbuffers(1, &result->_depthStencilBuffer);
    if (!result->allocateStorage(width, height)) return nullptr;

    glBindFramebuffer(GL_FRAMEBUFFER, result->_framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, result->_colorBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, result->_depthStencilBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              result->_depthStencilBuffer);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        engine::log("EglContext: framebuffer incomplete (0x%x)", status);
        return nullptr;
    }
    glViewport(0, 0, width, height);
    return result;
}

EglContext::~EglContext() {
    EGLDisplay display = surfacelessDisplay();
    if (!_context) return;
    if (eglGetCurrentContext() != static_cast<EGLContext>(_context)) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(_context));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (_framebuffer) glDeleteFramebuffers(1, &_framebuffer);
    GLuint renderbuffers[2] = {_colorBuffer, _depthStencilBuffer};
    glDeleteRenderbuffers(2, renderbuffers);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, static_cast<EGLContext>(_context));
}

bool EglContext::makeCurrent() {
    if (!eglMakeCurrent(surfacelessDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(_context))) {
        engine::log("EglContext: cannot make the context current (0x%x)", eglGetError());
        return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    return true;
}

bool EglContext::makeCurrentKeepingBindings() {
    if (!eglMakeCurrent(surfacelessDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(_context))) {
        engine::log("EglContext: cannot make the context current (0x%x)", eglGetError());
        return false;
    }
    return true;
}

bool EglContext::isCurrent() const { return _context && eglGetCurrentContext() == static_cast<EGLContext>(_context); }

bool EglContext::anyCurrent() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

void EglContext::releaseCurrent() {
    EGLDisplay display = surfacelessDisplay();
    if (display != EGL_NO_DISPLAY) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool EglContext::allocateStorage(int width, int height) {
    if (!framebufferSizeValid(width, height)) {
        engine::log("EglContext: invalid framebuffer size %dx%d", width, height);
        return false;
    }
    GLint savedRenderbuffer = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &savedRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, _colorBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, _depthStencilBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(savedRenderbuffer));
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        engine::log("EglContext: cannot allocate a %dx%d framebuffer (0x%x)", width, height, error);
        return false;
    }
    _width = width;
    _height = height;
    return true;
}

bool EglContext::resize(int width, int height) {
    if (width == _width && height == _height) return true;
    return allocateStorage(width, height);
}

std::vector<uint8_t> EglContext::readPixels() const {
    std::vector<uint8_t> pixels(static_cast<size_t>(_width) * _height * 4);
    GLint savedFramebuffer = 0, savedAlignment = 4;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &savedAlignment);
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, _width, _height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, savedAlignment);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
    return pixels;
}

bool EglContext::writePng(const std::string& path) const {
    std::vector<uint8_t> pixels = readPixels();
    return writePng(path, _width, _height, pixels.data());
}

bool EglContext::writePng(const std::string& path, int width, int height, const uint8_t* bottomUpRgba) {
    if (width <= 0 || height <= 0 || !bottomUpRgba) return false;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        engine::log("EglContext: cannot open %s for writing", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        fclose(file);
        return false;
    }
    std::vector<png_const_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        rows[static_cast<size_t>(y)] = bottomUpRgba + static_cast<size_t>(height - 1 - y) * width * 4;
    }
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) png_write_row(png, rows[static_cast<size_t>(y)]);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    if (fclose(file) != 0) ok = false;
    if (!ok) engine::log("EglContext: cannot write %s", path.c_str());
    return ok;
}

}  // namespace os
}  // namespace engine
