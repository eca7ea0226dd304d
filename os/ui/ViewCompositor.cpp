/*
 * Composes the view tree over the game's frame with one GLES2 program. compose gathers the shown
 * views depth first into _items, saves every GL state it changes, draws each item's premultiplied
 * background and then its picture inside a scissor box, deletes the textures no item used, and
 * puts the state back. Textures are cached per view and uploaded again only when the view hands a
 * different picture object. keepFrame copies the framebuffer before any view is drawn, so
 * restoreFrame can paint that frame back at the same size.
 */
#include "os/ui/ViewCompositor.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/Log.h"

namespace engine {
namespace os {
namespace ui {

namespace {

// Both locations are bound before linking in ensureProgram, so the draws can pass vertex data to
// fixed indices without asking the program.
constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kCoordinateAttribute = 1;

// Maps pixel positions to clip space: with u_size.x 800, x 200 gives 200 / 800 * 2 - 1 = -0.5. Y
// grows upwards, so callers flip it first.
const char* const kVertexShader = R"(
attribute vec2 a_position;
attribute vec2 a_coordinate;
uniform vec2 u_size;
varying vec2 v_coordinate;
void main() {
    v_coordinate = a_coordinate;
    gl_Position = vec4(a_position / u_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Pictures are BGRA in memory: the texture's red channel holds blue. A kept frame is a copy of
// the framebuffer, in its own channel order (u_direct).
const char* const kFragmentShader = R"(
precision mediump float;
varying vec2 v_coordinate;
uniform sampler2D u_texture;
uniform vec4 u_color;
uniform float u_textured;
uniform float u_direct;
void main() {
    vec4 texel = texture2D(u_texture, v_coordinate);
    vec4 picture = mix(texel.bgra, texel, u_direct);
    gl_FragColor = mix(u_color, picture, u_textured);
}
)";

// Returns 0 on failure after logging at most 511 characters of the info log; callers treat 0 as no
// shader.
GLuint compileShader(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    char text[512] = {0};
    glGetShaderInfoLog(shader, sizeof(text) - 1, nullptr, text);
    engine::log("ViewCompositor: a shader does not compile: %s", text);
    glDeleteShader(shader);
    return 0;
}

using BindVertexArray = void (*)(GLuint);

// Whether the context has vertex array objects, and how to bind one (asked once per process: the
// host's contexts all come from one driver).
BindVertexArray vertexArrayBinder() {
    // Worked out on the first call only; null when the extension is missing, and then no vertex
    // array binding is read or changed.
    static const BindVertexArray binder = [] {
        const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        if (!extensions || !std::strstr(extensions, "GL_OES_vertex_array_object")) return BindVertexArray(nullptr);
        return reinterpret_cast<BindVertexArray>(eglGetProcAddress("glBindVertexArrayOES"));
    }();
    return binder;
}

// Every GL state the compositor changes, read before it draws and put back afterwards.
struct SavedState {
    struct Attribute {
        GLint enabled = 0, size = 4, type = GL_FLOAT, normalized = 0, stride = 0, buffer = 0;
        void* pointer = nullptr;
    };
    GLint framebuffer = 0, viewport[4] = {0, 0, 0, 0}, scissorBox[4] = {0, 0, 0, 0};
    GLboolean scissor = 0, blend = 0, depth = 0, stencil = 0, cull = 0, polygonOffset = 0, alphaToCoverage = 0,
              coverage = 0, colorMask[4] = {1, 1, 1, 1};
    GLint blendSrcRgb = 0, blendDstRgb = 0, blendSrcAlpha = 0, blendDstAlpha = 0, blendEqRgb = 0, blendEqAlpha = 0;
    GLint program = 0, activeTexture = 0, texture = 0, arrayBuffer = 0, vertexArray = 0, unpackAlignment = 4;
    Attribute attributes[2];

    void save() {
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_SCISSOR_BOX, scissorBox);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        blend = glIsEnabled(GL_BLEND);
        depth = glIsEnabled(GL_DEPTH_TEST);
        stencil = glIsEnabled(GL_STENCIL_TEST);
        cull = glIsEnabled(GL_CULL_FACE);
        polygonOffset = glIsEnabled(GL_POLYGON_OFFSET_FILL);
        alphaToCoverage = glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE);
        coverage = glIsEnabled(GL_SAMPLE_COVERAGE);
        glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb);
        glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &blendEqRgb);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blendEqAlpha);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        // Only unit 0's texture binding is saved, the unit the compositor draws with; the active
        // unit was read first so restore can go back to it.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
        if (vertexArrayBinder()) glGetIntegerv(GL_VERTEX_ARRAY_BINDING_OES, &vertexArray);
        // The game's vertex array is unbound so the attribute queries below, and the compositor's
        // own pointer calls, go to the default vertex array and leave the game's untouched.
        if (vertexArray) vertexArrayBinder()(0);
        for (GLuint i = 0; i < 2; ++i) {
            Attribute& a = attributes[i];
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &a.enabled);
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &a.size);
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &a.type);
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &a.normalized);
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &a.stride);
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &a.buffer);
            glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &a.pointer);
        }
    }

    static void setEnabled(GLenum cap, GLboolean on) {
        if (on) glEnable(cap);
        else glDisable(cap);
    }

    void restore() const {
        // Attributes are put back on the default vertex array before the game's one is bound
        // again; doing it after would write these pointers into the game's array.
        for (GLuint i = 0; i < 2; ++i) {
            const Attribute& a = attributes[i];
            // glVertexAttribPointer records the array buffer bound at the time, so each
            // attribute's own buffer is bound first; the saved general binding comes back after
            // the loop.
            glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(a.buffer));
            glVertexAttribPointer(i, a.size, static_cast<GLenum>(a.type), static_cast<GLboolean>(a.normalized),
                                  a.stride, a.pointer);
            if (a.enabled) glEnableVertexAttribArray(i);
            else glDisableVertexAttribArray(i);
        }
        if (vertexArray) vertexArrayBinder()(static_cast<GLuint>(vertexArray));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
        // The texture goes back to unit 0 while unit 0 is still active, then the saved unit
        // becomes active.
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        glActiveTexture(static_cast<GLenum>(activeTexture));
        glUseProgram(static_cast<GLuint>(program));
        glBlendEquationSeparate(static_cast<GLenum>(blendEqRgb), static_cast<GLenum>(blendEqAlpha));
        glBlendFuncSeparate(static_cast<GLenum>(blendSrcRgb), static_cast<GLenum>(blendDstRgb),
                            static_cast<GLenum>(blendSrcAlpha), static_cast<GLenum>(blendDstAlpha));
        glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
        setEnabled(GL_SAMPLE_COVERAGE, coverage);
        setEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE, alphaToCoverage);
        setEnabled(GL_POLYGON_OFFSET_FILL, polygonOffset);
        setEnabled(GL_CULL_FACE, cull);
        setEnabled(GL_STENCIL_TEST, stencil);
        setEnabled(GL_DEPTH_TEST, depth);
        setEnabled(GL_BLEND, blend);
        setEnabled(GL_SCISSOR_TEST, scissor);
        glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    }
};

// Draws go to the whole of `framebuffer`, with none of the game's depth, stencil, culling, offset or
// coverage state left on.
void drawOverWholeFramebuffer(unsigned int framebuffer, int width, int height) {
    // Scissor, blend and colour mask are left to the caller, which sets them differently for views
    // and for a kept frame.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDisable(GL_SAMPLE_COVERAGE);
}

}  // namespace

ViewCompositor::~ViewCompositor() { releaseGL(); }

void ViewCompositor::releaseGL() {
    for (auto& entry : _textures) glDeleteTextures(1, &entry.second.name);
    _textures.clear();
    if (_frameTexture) glDeleteTextures(1, &_frameTexture);
    _frameTexture = 0;
    _frameWidth = _frameHeight = 0;
    _frameKept = false;
    if (_program) glDeleteProgram(_program);
    _program = 0;
}

// Depth first, each view pushed before its subviews, so later items are drawn in front. A hidden
// view skips its whole subtree; a view that shows nothing or has no area is not drawn, but its
// subviews still are. Origins add up: (10, 5) inside (100, 50) lands at (110, 55).
void ViewCompositor::collect(View& view, float originX, float originY, float scale) {
    for (View* subview : view.subviews()) {
        if (subview->isHidden()) continue;
        const Rect& frame = subview->frame();
        Item item{subview, Rect{originX + frame.x, originY + frame.y, frame.width, frame.height},
                  subview->contents(scale)};
        const bool shows = item.contents.picture || subview->backgroundColor().alpha > 0.0f;
        if (shows && frame.width > 0.0f && frame.height > 0.0f) _items.push_back(std::move(item));
        collect(*subview, originX + frame.x, originY + frame.y, scale);
    }
}

bool ViewCompositor::ensureProgram() {
    if (_program) return true;
    if (_programFailed) return false;
    GLuint vertex = compileShader(GL_VERTEX_SHADER, kVertexShader);
    GLuint fragment = compileShader(GL_FRAGMENT_SHADER, kFragmentShader);
    // A program is made only when both shaders compiled; the shaders are deleted in every case,
    // attached ones being only marked for deletion.
    GLuint program = vertex && fragment ? glCreateProgram() : 0;
    if (program) {
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glBindAttribLocation(program, kPositionAttribute, "a_position");
        glBindAttribLocation(program, kCoordinateAttribute, "a_coordinate");
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) {
            engine::log("ViewCompositor: the program does not link");
            glDeleteProgram(program);
            program = 0;
        }
    }
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
    if (!program) {
        _programFailed = true;  // logged once; the views are then not drawn
        return false;
    }
    _program = program;
    _sizeLocation = glGetUniformLocation(program, "u_size");
    _colorLocation = glGetUniformLocation(program, "u_color");
    _texturedLocation = glGetUniformLocation(program, "u_textured");
    _samplerLocation = glGetUniformLocation(program, "u_texture");
    _directLocation = glGetUniformLocation(program, "u_direct");
    return true;
}

unsigned int ViewCompositor::textureFor(View* view, const std::shared_ptr<const Picture>& picture) {
    // operator[] makes an empty entry for a view seen for the first time; used keeps it from the
    // sweep at the end of compose.
    Texture& texture = _textures[view];
    texture.used = true;
    if (!texture.name) {
        glGenTextures(1, &texture.name);
        glBindTexture(GL_TEXTURE_2D, texture.name);
        // Linear filtering without mipmaps and clamping to the edge are what GLES2 allows for
        // textures whose sides are not powers of two.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        glBindTexture(GL_TEXTURE_2D, texture.name);
    }
    // Compared by pointer: the same picture object means nothing is uploaded. Same size reuses the
    // storage; a new texture has width 0, so its first upload always allocates. BGRA bytes go up
    // as GL_RGBA and the shader swaps them.
    if (texture.picture != picture) {
        if (texture.width == picture->width && texture.height == picture->height) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture->width, picture->height, GL_RGBA, GL_UNSIGNED_BYTE,
                            picture->pixels.data());
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture->width, picture->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         picture->pixels.data());
        }
        texture.picture = picture;
        texture.width = picture->width;
        texture.height = picture->height;
    }
    return texture.name;
}

// Nearest filtering, since the copy is drawn back one texel per pixel. Storage is reallocated only
// when the size changes; glCopyTexSubImage2D reads the bound framebuffer bottom row first.
void ViewCompositor::keepFrame(int width, int height) {
    // Called with the framebuffer bound and texture unit 0 active (the state is restored after).
    if (!_frameTexture) {
        glGenTextures(1, &_frameTexture);
        glBindTexture(GL_TEXTURE_2D, _frameTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        glBindTexture(GL_TEXTURE_2D, _frameTexture);
    }
    if (_frameWidth != width || _frameHeight != height) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        _frameWidth = width;
        _frameHeight = height;
    }
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
    _frameKept = true;
}

bool ViewCompositor::restoreFrame(unsigned int framebuffer, int width, int height) {
    // Nothing is drawn unless a frame was kept at exactly this size. _frameKept is not cleared
    // here, so the same frame can be drawn back more than once until the next compose.
    if (!_frameKept || !_frameTexture || width != _frameWidth || height != _frameHeight || !ensureProgram())
        return false;
    SavedState saved;
    saved.save();
    drawOverWholeFramebuffer(framebuffer, width, height);
    // Blending and scissor are off so the kept pixels, alpha included, replace whatever is there.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(_program);
    glUniform2f(_sizeLocation, static_cast<float>(width), static_cast<float>(height));
    glUniform1i(_samplerLocation, 0);
    glUniform1f(_texturedLocation, 1.0f);
    glUniform1f(_directLocation, 1.0f);
    glBindTexture(GL_TEXTURE_2D, _frameTexture);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float positions[] = {0.0f, 0.0f, w, 0.0f, 0.0f, h, w, h};
    static const float kCoordinates[] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};  // rows bottom first
    glEnableVertexAttribArray(kPositionAttribute);
    glEnableVertexAttribArray(kCoordinateAttribute);
    glVertexAttribPointer(kPositionAttribute, 2, GL_FLOAT, GL_FALSE, 0, positions);
    glVertexAttribPointer(kCoordinateAttribute, 2, GL_FLOAT, GL_FALSE, 0, kCoordinates);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    saved.restore();
    return true;
}

bool ViewCompositor::compose(View& root, float scale, unsigned int framebuffer, int width, int height,
                             bool keepFrameUnder) {
    // Cleared first so a composition that draws nothing, or fails, leaves no frame for
    // restoreFrame.
    _frameKept = false;
    _items.clear();
    collect(root, 0.0f, 0.0f, scale);
    if (_items.empty()) {
        // With no items no view can mark its texture used, so all of them go now; when none are
        // held this path makes no GL call.
        if (!_textures.empty()) {
            for (auto& entry : _textures) glDeleteTextures(1, &entry.second.name);
            _textures.clear();
        }
        return false;
    }
    // A framebuffer with no area, or a program that cannot be built, draws nothing; the textures
    // are kept for the next call.
    if (width <= 0 || height <= 0 || !ensureProgram()) return false;

    SavedState saved;
    saved.save();
    drawOverWholeFramebuffer(framebuffer, width, height);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // Premultiplied over: result = src + dst * (1 - srcAlpha). A half-transparent white
    // background, (0.5, 0.5, 0.5, 0.5), over black gives 0.5 grey.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // With no array buffer bound the attribute pointers are addresses in client memory, the local
    // arrays drawQuad passes.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(_program);
    glUniform2f(_sizeLocation, static_cast<float>(width), static_cast<float>(height));
    glUniform1i(_samplerLocation, 0);
    glUniform1f(_directLocation, 0.0f);
    glEnableVertexAttribArray(kPositionAttribute);
    glEnableVertexAttribArray(kCoordinateAttribute);
    // The copy is taken before any view is drawn, so it holds the game's frame alone; keepFrame
    // binds its texture on the active unit, which is made unit 0.
    if (keepFrameUnder) {
        glActiveTexture(GL_TEXTURE0);
        keepFrame(width, height);
    }

    // Each texture is marked unused; textureFor marks those drawn this time, and the sweep after
    // the loop deletes the rest.
    for (auto& entry : _textures) entry.second.used = false;
    // Rectangles in GL pixels (left, bottom, right, top), worked out in double: a frame may lie far
    // outside the framebuffer, and only the part inside it is ever drawn.
    struct Box {
        double left, bottom, right, top;
        bool empty() const { return !(right > left && top > bottom); }  // also true for NaN edges
    };
    const double fullHeight = height;
    const Box drawable{0.0, 0.0, static_cast<double>(width), fullHeight};
    // Points to GL pixels with y flipped: x 5, y 10, width 50, height 20 at scale 2 in a
    // 600-pixel-high framebuffer give left 10, right 110, bottom 540, top 580.
    auto pixels = [&](const Rect& r) {
        return Box{static_cast<double>(r.x) * scale, fullHeight - (static_cast<double>(r.y) + r.height) * scale,
                   (static_cast<double>(r.x) + r.width) * scale, fullHeight - static_cast<double>(r.y) * scale};
    };
    auto intersect = [](const Box& a, const Box& b) {
        return Box{std::max(a.left, b.left), std::max(a.bottom, b.bottom), std::min(a.right, b.right),
                   std::min(a.top, b.top)};
    };
    // Draws the part of `place` inside `clip`, the texture coordinates following: the picture spans
    // the whole of `place`, its top row (t = 0) at the top edge.
    auto drawQuad = [&](const Box& place, const Box& clip) {
        const Box part = intersect(place, clip);
        if (part.empty()) return;
        // An empty part rules out a place with no width or height, so the spans are never 0. Place
        // left 0, right 200 cut at left 50 gives s0 = 0.25; place top 580, span 200, cut at top
        // 500 gives t0 = 0.4.
        const double spanX = place.right - place.left, spanY = place.top - place.bottom;
        const float s0 = static_cast<float>((part.left - place.left) / spanX);
        const float s1 = static_cast<float>((part.right - place.left) / spanX);
        const float t0 = static_cast<float>((place.top - part.top) / spanY);
        const float t1 = static_cast<float>((place.top - part.bottom) / spanY);
        const float l = static_cast<float>(part.left), b = static_cast<float>(part.bottom),
                    r = static_cast<float>(part.right), t = static_cast<float>(part.top);
        const float positions[] = {l, b, r, b, l, t, r, t};
        const float coordinates[] = {s0, t1, s1, t1, s0, t0, s1, t0};
        glVertexAttribPointer(kPositionAttribute, 2, GL_FLOAT, GL_FALSE, 0, positions);
        glVertexAttribPointer(kCoordinateAttribute, 2, GL_FLOAT, GL_FALSE, 0, coordinates);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    };
    for (const Item& item : _items) {
        const Box frame = pixels(item.frame);
        // The scissor box holds the frame's part inside the framebuffer, so it fits an int.
        const Box visible = intersect(frame, drawable);
        if (visible.empty()) continue;
        // The scissor box needs whole pixels: edges 10.1 and 10.4 both round to 10, so such a
        // sliver is skipped; the geometry itself stays clipped at the unrounded edges.
        const GLint left = static_cast<GLint>(std::lround(visible.left));
        const GLint bottom = static_cast<GLint>(std::lround(visible.bottom));
        const GLint right = static_cast<GLint>(std::lround(visible.right));
        const GLint top = static_cast<GLint>(std::lround(visible.top));
        if (right <= left || top <= bottom) continue;
        glScissor(left, bottom, right - left, top - bottom);
        const Color& background = item.view->backgroundColor();
        if (background.alpha > 0.0f) {
            // Alpha above 1 is capped and the colour is premultiplied by it to match the blend
            // function.
            const float a = std::min(1.0f, background.alpha);
            glUniform4f(_colorLocation, background.red * a, background.green * a, background.blue * a, a);
            glUniform1f(_texturedLocation, 0.0f);
            drawQuad(frame, visible);
        }
        const std::shared_ptr<const Picture>& picture = item.contents.picture;
        // A picture with no area or fewer than width * height * 4 bytes is skipped, so the upload
        // never reads past its pixels; the background above is still drawn.
        if (!picture || picture->width <= 0 || picture->height <= 0 ||
            picture->pixels.size() < static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height) * 4)
            continue;
        glActiveTexture(GL_TEXTURE0);
        textureFor(item.view, picture);
        const Rect& r = item.contents.rect;
        glUniform1f(_texturedLocation, 1.0f);
        // The picture spans contents.rect, offset from the view's origin, but is cut at the view's
        // visible part, so whatever lies outside the view's bounds is not drawn.
        drawQuad(pixels(Rect{item.frame.x + r.x, item.frame.y + r.y, r.width, r.height}), visible);
    }
    // Views that left the tree (or show no picture now) give their textures back.
    for (auto it = _textures.begin(); it != _textures.end();) {
        if (it->second.used) {
            ++it;
        } else {
            glDeleteTextures(1, &it->second.name);
            it = _textures.erase(it);
        }
    }
    saved.restore();
    return true;
}

}  // namespace ui
}  // namespace os
}  // namespace engine
