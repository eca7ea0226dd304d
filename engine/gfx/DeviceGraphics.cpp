/*
 * Renders through a cached GL state. Callers set blend, depth, stencil, buffers, textures, program
 * and uniforms on the next State through next(). draw compares that State group by group with the
 * current one, sends GL only the differences, issues the draw, and swaps the two so the State just
 * drawn becomes current. Uniform values are kept per name hash, marked dirty when set, and
 * uploaded to the program's uniforms before a draw. The frame buffer is bound at once, bound again
 * when an attachment is reported changed, and an incomplete one suppresses clears and draws.
 * Objects held in the States and the bound frame buffer are retained and released.
 */
#include "engine/gfx/DeviceGraphics.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "engine/foundation/Log.h"
#include "engine/gfx/StateCache.h"
#include "engine/gfx/Texture2D.h"

namespace engine {
namespace renderer {

namespace {

// Initial length of the per-stream and per-unit slot vectors; each one grows when a higher index
// is set.
constexpr size_t kInitialSlots = 10;

template <typename T>
void replaceRetained(T*& slot, T* value) {
    // The new value is retained before the old one is released, so setting a slot to the object it
    // already holds never drops the last reference in between.
    if (value) value->retain();
    if (slot) slot->release();
    slot = value;
}

bool isConstantFactor(uint16_t factor) {
    return factor == GL_CONSTANT_COLOR || factor == GL_ONE_MINUS_CONSTANT_COLOR || factor == GL_CONSTANT_ALPHA ||
           factor == GL_ONE_MINUS_CONSTANT_ALPHA;
}

// Whether the factors GL is about to use read the blend colour.
bool usesBlendColor(const State& state) {
    // In the combined mode the RGB factors also serve for alpha, so only they are checked.
    if (isConstantFactor(state.blendSourceFactor) || isConstantFactor(state.blendDestinationFactor)) return true;
    return state.blendSeparate && (isConstantFactor(state.blendSourceAlphaFactor) || isConstantFactor(state.blendDestinationAlphaFactor));
}

void sendBlendColor(uint32_t rgba) {
    // blendColor packs RGBA at 8 bits each with red in the top byte: 0xFF800000 sends (1, 0.502,
    // 0, 0).
    glBlendColor(static_cast<float>((rgba >> 24) & 0xFF) / 255.0f, static_cast<float>((rgba >> 16) & 0xFF) / 255.0f,
                 static_cast<float>((rgba >> 8) & 0xFF) / 255.0f, static_cast<float>(rgba & 0xFF) / 255.0f);
}

void sendBlendFuncAndEquation(const State& state) {
    if (state.blendSeparate) {
        glBlendFuncSeparate(state.blendSourceFactor, state.blendDestinationFactor, state.blendSourceAlphaFactor, state.blendDestinationAlphaFactor);
        glBlendEquationSeparate(state.blendColorEquation, state.blendAlphaEquation);
    } else {
        glBlendFunc(state.blendSourceFactor, state.blendDestinationFactor);
        glBlendEquation(state.blendColorEquation);
    }
}

void sendStencil(const State& state) {
    if (state.stencilSeparate) {
        // Separate mode sends the front face, then the back. The combined calls below set both
        // faces from the front fields.
        glStencilFuncSeparate(GL_FRONT, state.frontStencilFunction, state.frontStencilReference, state.frontStencilMask);
        glStencilMaskSeparate(GL_FRONT, state.frontStencilWriteMask);
        glStencilOpSeparate(GL_FRONT, state.frontStencilFailOp, state.frontStencilDepthFailOp, state.frontStencilPassOp);
        glStencilFuncSeparate(GL_BACK, state.backStencilFunction, state.backStencilReference, state.backStencilMask);
        glStencilMaskSeparate(GL_BACK, state.backStencilWriteMask);
        glStencilOpSeparate(GL_BACK, state.backStencilFailOp, state.backStencilDepthFailOp, state.backStencilPassOp);
    } else {
        glStencilFunc(state.frontStencilFunction, state.frontStencilReference, state.frontStencilMask);
        glStencilMask(state.frontStencilWriteMask);
        glStencilOp(state.frontStencilFailOp, state.frontStencilDepthFailOp, state.frontStencilPassOp);
    }
}

}  // namespace

// ---- State ----

State::State()
    : _vertexBuffers(kInitialSlots, nullptr), _vertexBufferOffsets(kInitialSlots, 0),
      _textureUnits(kInitialSlots, nullptr) {}

// Destruction goes through reset, so every retained buffer, texture and program is released.
State::~State() { reset(); }

// Besides restoring the defaults, reset releases every retained object; the next State is cleared
// this way after each draw.
void State::reset() {
    blendEnabled = false;
    blendSeparate = false;
    blendColor = 0xFFFFFFFF;
    blendColorEquation = GL_FUNC_ADD;
    blendAlphaEquation = GL_FUNC_ADD;
    blendSourceFactor = GL_ONE;
    blendDestinationFactor = GL_ZERO;
    blendSourceAlphaFactor = GL_ONE;
    blendDestinationAlphaFactor = GL_ZERO;
    depthTest = false;
    depthWrite = false;
    depthFunction = GL_LESS;
    stencilTest = false;
    stencilSeparate = false;
    frontStencilFunction = backStencilFunction = GL_ALWAYS;
    frontStencilReference = backStencilReference = 0;
    frontStencilMask = backStencilMask = 0xFF;
    frontStencilFailOp = backStencilFailOp = GL_KEEP;
    frontStencilDepthFailOp = backStencilDepthFailOp = GL_KEEP;
    frontStencilPassOp = backStencilPassOp = GL_KEEP;
    frontStencilWriteMask = backStencilWriteMask = 0xFF;
    cullMode = GL_BACK;
    primitiveType = GL_TRIANGLES;
    // -1 means no vertex stream is set. commitVertexBuffer then only warns, and drawAgain
    // declines.
    highestStream = -1;
    // Slots at or beyond the in-use mark are always null, since the mark rises past every non-null
    // set. Offsets are not cleared here; DeviceGraphics::setVertexBuffer writes a stream's offset
    // together with its buffer.
    for (size_t i = 0; i < _vertexBuffersInUse; ++i) {
        replaceRetained(_vertexBuffers[i], static_cast<VertexBuffer*>(nullptr));
    }
    _vertexBuffersInUse = 0;
    replaceRetained(_indexBuffer, static_cast<IndexBuffer*>(nullptr));
    for (size_t i = 0; i < _textureUnitsInUse; ++i) replaceRetained(_textureUnits[i], static_cast<Texture*>(nullptr));
    _textureUnitsInUse = 0;
    replaceRetained(_program, static_cast<Program*>(nullptr));
}

void State::setVertexBuffer(size_t index, VertexBuffer* buffer) {
    // Grows just enough to hold the index, filling the new slots with null.
    if (index >= _vertexBuffers.size()) _vertexBuffers.resize(index + 1, nullptr);
    replaceRetained(_vertexBuffers[index], buffer);
    // Setting null does not lower the in-use mark; only reset does.
    if (buffer) _vertexBuffersInUse = std::max(_vertexBuffersInUse, index + 1);
}

void State::setVertexBufferOffset(size_t index, int32_t offset) {
    if (index >= _vertexBufferOffsets.size()) _vertexBufferOffsets.resize(index + 1, 0);
    _vertexBufferOffsets[index] = offset;
}

void State::setIndexBuffer(IndexBuffer* buffer) { replaceRetained(_indexBuffer, buffer); }

void State::setTexture(size_t index, Texture* texture) {
    if (index >= _textureUnits.size()) _textureUnits.resize(index + 1, nullptr);
    replaceRetained(_textureUnits[index], texture);
    if (texture) _textureUnitsInUse = std::max(_textureUnitsInUse, index + 1);
}

// An index past the vector reads as no texture instead of going out of range.
Texture* State::getTexture(size_t index) const { return index < _textureUnits.size() ? _textureUnits[index] : nullptr; }

// Never shrinks; it is used to pre-size the units to the device's count.
void State::growTextureUnits(size_t count) {
    if (count > _textureUnits.size()) _textureUnits.resize(count, nullptr);
}

void State::setProgram(Program* program) { replaceRetained(_program, program); }

// ---- DeviceGraphics ----

DeviceGraphics* DeviceGraphics::getInstance() {
    // Created on first call with nothrow new, so a failed allocation leaves the instance null.
    static DeviceGraphics* instance = new (std::nothrow) DeviceGraphics();
    return instance;
}

// The constructor queries the limits and puts GL into the same baseline that State::reset
// describes, so the first draw compares against a fresh current State that matches GL.
DeviceGraphics::DeviceGraphics() {
    glGetIntegerv(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, &_maxVertexTextures);
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &_maxVertexAttributes);
    glGetIntegerv(GL_MAX_FRAGMENT_UNIFORM_VECTORS, &_maxFragUniforms);
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &_maxTextureUnits);
    // Draw buffers and colour attachments are fixed at one instead of being queried.
    _maxDrawBuffers = 1;
    _maxColorAttachments = 1;
    engine::log("D/renderer (616): Device caps: maxVextexTextures: %d, maxFragUniforms: %d, maxTextureUints: %d, "
                "maxVertexAttributes: %d, maxDrawBuffers: %d, maxColorAttatchments: %d\n",
                _maxVertexTextures, _maxFragUniforms, _maxTextureUnits, _maxVertexAttributes, _maxDrawBuffers,
                _maxColorAttachments);

    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glBlendEquation(GL_FUNC_ADD);
    glBlendColor(1, 1, 1, 1);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_FALSE);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDepthRangef(0, 1);
    glDisable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glStencilMask(0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glClearDepthf(1);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glDisable(GL_SCISSOR_TEST);

    // A negative limit from a failed query becomes zero slots.
    size_t attributes = static_cast<size_t>(std::max(_maxVertexAttributes, 0));
    _enabledAttributes.assign(attributes, 0);
    _newAttributes.assign(attributes, 0);

    _currentState = new State();
    _nextState = new State();
    size_t units = static_cast<size_t>(std::max(_maxTextureUnits, 0)) + 1;
    _currentState->growTextureUnits(units);
    _nextState->growTextureUnits(units);

    // The binding current at construction is taken as the default frame buffer;
    // setFrameBuffer(nullptr) returns to it.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &_defaultFramebuffer);
}

DeviceGraphics::~DeviceGraphics() {
    if (_frameBuffer) _frameBuffer->release();
    delete _currentState;
    delete _nextState;
}

void DeviceGraphics::setFrameBuffer(FrameBuffer* frameBuffer) {
    // Setting the same frame buffer again binds it again only if an attachment change has marked
    // it stale.
    if (frameBuffer == _frameBuffer) {
        if (_frameBufferStale) bindFrameBuffer();
        return;
    }
    // The viewport cache is cleared so that the next setViewport of a non-zero size reaches GL
    // even with unchanged numbers.
    _viewportX = _viewportY = _viewportWidth = _viewportHeight = 0;
    // The two pointers differ here, so releasing the old one first cannot drop the last reference
    // to the new one.
    FrameBuffer* old = _frameBuffer;
    _frameBuffer = frameBuffer;
    if (old) old->release();
    if (frameBuffer) frameBuffer->retain();
    bindFrameBuffer();
}

void DeviceGraphics::renderTargetChanged(const RenderTarget* target) {
    // This only marks the frame buffer stale; setFrameBuffer binds a stale frame buffer again when
    // it is set again.
    if (_frameBuffer && target && _frameBuffer->isAttached(target)) _frameBufferStale = true;
}

void DeviceGraphics::frameBufferChanged(const FrameBuffer* frameBuffer) {
    if (frameBuffer && frameBuffer == _frameBuffer) _frameBufferStale = true;
}

void DeviceGraphics::bindFrameBuffer() {
    // Completeness is assumed for the default frame buffer, which returns before any status check.
    _frameBufferComplete = true;
    _frameBufferStale = false;
    FrameBuffer* frameBuffer = _frameBuffer;
    if (!frameBuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(_defaultFramebuffer));
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer->getHandle());

    // Each colour slot with a target is attached and an empty slot has its attachment cleared;
    // points past the list, up to the attachment limit, are cleared as well.
    const std::vector<RenderTarget*>& colors = frameBuffer->getColorBuffers();
    for (size_t i = 0; i < colors.size(); ++i) {
        GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        if (colors[i]) {
            attach(attachment, colors[i]);
        } else {
            glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
        }
    }
    for (size_t i = colors.size(); i < static_cast<size_t>(std::max(_maxColorAttachments, 0)); ++i) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D, 0, 0);
    }
    if (RenderTarget* depth = frameBuffer->getDepthBuffer()) attach(GL_DEPTH_ATTACHMENT, depth);
    if (RenderTarget* stencil = frameBuffer->getStencilBuffer()) attach(GL_STENCIL_ATTACHMENT, stencil);
    // OpenGL ES 2 has no combined attachment point: a packed depth-stencil target goes to both.
    if (RenderTarget* depthStencil = frameBuffer->getDepthStencilBuffer()) {
        attach(GL_DEPTH_ATTACHMENT, depthStencil);
        attach(GL_STENCIL_ATTACHMENT, depthStencil);
    }

    // GL may fail in its own code when asked to clear or draw into an incomplete frame buffer: nothing
    // is cleared or drawn until a complete one is bound.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    _frameBufferComplete = status == GL_FRAMEBUFFER_COMPLETE;
    if (frameBuffer->isStatusNews(status)) engine::log("E/renderer (117): Framebuffer status error: 0x%x\n", status);
}

void DeviceGraphics::attach(GLenum attachment, RenderTarget* target) {
    // A Texture2D target is attached at level 0; any other target is taken as a renderbuffer.
    if (auto* texture = dynamic_cast<Texture2D*>(target)) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture->getHandle(), 0);
    } else {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, target->getHandle());
    }
}

void DeviceGraphics::setViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Identical values skip the GL call. The cached values are zeroed whenever the frame buffer
    // changes.
    if (_viewportX == x && _viewportY == y && _viewportWidth == width && _viewportHeight == height) return;
    _viewportX = x;
    _viewportY = y;
    _viewportWidth = width;
    _viewportHeight = height;
    gfxViewport(x, y, width, height);
}

void DeviceGraphics::setScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Unlike the viewport, the scissor cache is not cleared by setFrameBuffer.
    if (_scissorX == x && _scissorY == y && _scissorWidth == width && _scissorHeight == height) return;
    _scissorX = x;
    _scissorY = y;
    _scissorWidth = width;
    _scissorHeight = height;
    gfxScissor(x, y, width, height);
}

// flags bit 1 clears colour, 2 clears depth and 4 clears stencil. A null color keeps the clear
// colour last set.
void DeviceGraphics::clear(uint8_t flags, const Color4F* color, double depth, int32_t stencil) {
    if (!frameBufferUsable()) return;
    GLbitfield mask = 0;
    if (flags & 1) {
        if (color) glClearColor(color->r, color->g, color->b, color->a);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & 2) {
        mask |= GL_DEPTH_BUFFER_BIT;
        glClearDepthf(static_cast<GLfloat>(depth));
        // glClear writes depth only while the depth mask is on, so the mask is turned on before
        // the clear.
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
    }
    if (flags & 4) {
        mask |= GL_STENCIL_BUFFER_BIT;
        glClearStencil(stencil);
    }
    glClear(mask);
    // Afterwards the depth settings are restored from the current State.
    if (flags & 2) {
        if (!_currentState->depthTest) {
            glDisable(GL_DEPTH_TEST);
        } else {
            if (!_currentState->depthWrite) glDepthMask(GL_FALSE);
            if (_currentState->depthFunction != GL_ALWAYS) glDepthFunc(_currentState->depthFunction);
        }
    }
}






void DeviceGraphics::setBlendColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // Red lands in the top byte: (255, 128, 0, 255) packs to 0xFF8000FF.
    next().blendColor = (static_cast<uint32_t>(r) << 24) | (static_cast<uint32_t>(g) << 16) |
                             (static_cast<uint32_t>(b) << 8) | a;
}









void DeviceGraphics::setVertexBuffer(int32_t stream, VertexBuffer* buffer, int32_t start) {
    // Streams are bounded by the attribute count: with 16 attributes, streams 0 to 15 are
    // accepted.
    if (stream < 0 || stream >= _maxVertexAttributes) {
        engine::log("W/renderer: Can not set vertex buffer at stream %d, streams run from 0 to %d", stream,
                    _maxVertexAttributes - 1);
        return;
    }
    State& state = next();
    state.setVertexBuffer(static_cast<size_t>(stream), buffer);
    // start is stored as the stream's first vertex, not as a byte offset; setUpVertexArrays
    // multiplies it by the stride.
    state.setVertexBufferOffset(static_cast<size_t>(stream), start);
    // highestStream only grows until the next State is reset after a draw. A stream set to null
    // below it is skipped by later loops and does not end the range.
    state.highestStream = std::max(state.highestStream, stream);
}

// Buffers and programs are only retained in the next State here; GL sees them at the draw.
void DeviceGraphics::setIndexBuffer(IndexBuffer* buffer) { next().setIndexBuffer(buffer); }
void DeviceGraphics::setProgram(Program* program) { next().setProgram(program); }

void DeviceGraphics::setTexture(size_t nameHash, Texture* texture, int32_t unit) {
    if (unit < 0 || unit >= _maxTextureUnits) {
        engine::log("W/renderer (342): Can not set texture %zu at stage %d, max texture exceed: %d\n", nameHash, unit,
                    _maxTextureUnits);
        return;
    }
    next().setTexture(static_cast<size_t>(unit), texture);
    // The sampler uniform under nameHash is set to the unit, so the shader reads the unit where
    // the texture is bound.
    setUniformInt(nameHash, unit);
}

void DeviceGraphics::setTextureArray(size_t nameHash, const std::vector<Texture*>& textures,
                                     const std::vector<int32_t>& units) {
    const size_t count = textures.size();
    // count must stay below the unit limit: with 8 units, at most 7 textures are accepted.
    if (count >= static_cast<size_t>(std::max(_maxTextureUnits, 0))) {
        engine::log("W/renderer (356): Can not set %d textures for %zu, max texture exceed: %d\n",
                    static_cast<int>(count), nameHash, _maxTextureUnits);
        return;
    }
    if (units.size() < count) {
        engine::log("W/renderer: Can not set %zu textures for %zu with %zu units", count, nameHash, units.size());
        return;
    }
    // Every unit is checked, including those beyond count, because the whole units vector becomes
    // the uniform value.
    for (int32_t unit : units) {
        if (unit < 0 || unit >= _maxTextureUnits) {
            engine::log("W/renderer (342): Can not set texture %zu at stage %d, max texture exceed: %d\n", nameHash,
                        unit, _maxTextureUnits);
            return;
        }
    }
    State& state = next();
    for (size_t i = 0; i < count; ++i) state.setTexture(static_cast<size_t>(units[i]), textures[i]);
    setUniform(nameHash, units.data(), units.size() * sizeof(int32_t), UniformElementType::INT, units.size());
}

void DeviceGraphics::setUniform(size_t nameHash, const void* value, size_t bytes, UniformElementType elementType,
                                size_t elementCount) {
    // A null value with zero bytes is allowed and stores an empty value.
    if (!value && bytes > 0) return;
    // A small direct-mapped cache indexed by hash modulo kRecentUniforms avoids the map lookup. A
    // slot whose hash differs is pointed at the map entry for the new hash, and operator[] creates
    // that entry if it is missing.
    RecentUniform& recent = _recentUniforms[nameHash % kRecentUniforms];
    if (!recent.record || recent.hash != nameHash) {
        recent.hash = nameHash;
        recent.record = &_uniforms[nameHash];
    }
    Uniform& uniform = *recent.record;
    const auto* begin = static_cast<const uint8_t*>(value);
    // A value of the same size overwrites in place and keeps its storage; a change of size
    // reallocates through assign.
    if (uniform.value.size() == bytes) {
        if (bytes == 64) {
            memcpy(uniform.value.data(), begin, 64);  // a matrix, stored for every draw: copied inline
        } else if (bytes > 0) {
            memcpy(uniform.value.data(), begin, bytes);
        }
    } else {
        uniform.value.assign(begin, begin + bytes);
    }
    uniform.elementCount = elementCount;
    uniform.elementType = elementType;
    // dirty makes uploadUniforms send the value to the program of the next draw.
    uniform.dirty = true;
}

void DeviceGraphics::setUniformInt(size_t nameHash, int32_t value) {
    setUniform(nameHash, &value, sizeof value, UniformElementType::INT, 1);
}

void DeviceGraphics::setUniformFloat(size_t nameHash, float value) {
    setUniform(nameHash, &value, sizeof value, UniformElementType::FLOAT, 1);
}

// count is the number of ints copied, and elementCount is passed on unchanged to the upload.
void DeviceGraphics::setUniformIntArray(size_t nameHash, size_t count, const int32_t* values, size_t elementCount) {
    setUniform(nameHash, values, count * sizeof(int32_t), UniformElementType::INT, elementCount);
}

void DeviceGraphics::setUniformFloatArray(size_t nameHash, size_t count, const float* values, size_t elementCount) {
    setUniform(nameHash, values, count * sizeof(float), UniformElementType::FLOAT, elementCount);
}

void DeviceGraphics::setUniformVec4(size_t nameHash, float x, float y, float z, float w) {
    const float values[4] = {x, y, z, w};
    setUniform(nameHash, values, sizeof values, UniformElementType::FLOAT, 1);
}

void DeviceGraphics::setUniformMat4(size_t nameHash, const float* values) {
    setUniform(nameHash, values, 16 * sizeof(float), UniformElementType::FLOAT, 1);
}

void DeviceGraphics::draw(size_t base, int32_t count) {
    // Every early exit resets the next State, so settings never carry over into the following
    // draw.
    if (!frameBufferUsable()) {
        resetNextState();
        return;
    }
    Program* program = _nextState->getProgram();
    // A program must be set for every draw, because the next State is reset after each one.
    if (!program) {
        engine::log("W/renderer: Can not draw without a program, call setProgram before every draw.");
        resetNextState();
        return;
    }
    // A non-null result is the reason text for refusing the draw.
    if (const char* refusal = checkDrawRange(*_nextState, base, count)) {
        engine::log("W/renderer: Can not draw %d from %zu: %s", count, base, refusal);
        resetNextState();
        return;
    }

    // Fixed-function state comes first, then the vertex arrays, index buffer, program, textures
    // and uniforms. Uniforms come after glUseProgram because GL uploads them to the program in
    // use.
    commitBlendStates();
    commitDepthStates();
    commitStencilStates();
    commitCullMode();
    commitVertexBuffer();

    IndexBuffer* indexBuffer = _nextState->getIndexBuffer();
    if (indexBuffer) {
        // Through the cache every time: the buffer may have a new GL name since the last draw, or
        // someone else may have bound another one, and GL must read the indices that were checked.
        gfxBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer->getHandle());
    } else if (_currentState->getIndexBuffer()) {
        // With no index buffer now but one at the last draw, the element binding is cleared.
        gfxBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }

    const bool programChanged = program != _currentState->getProgram();
    if (programChanged) {
        if (program->isLinked()) {
            glUseProgram(program->getHandle());
        } else {
            engine::log("W/renderer (396): Failed to use program: has not linked yet.");
        }
    }

    commitTextures();
    // After a program change every uniform the device holds for that program is uploaded, dirty or
    // not.
    uploadUniforms(*program, programChanged);
    drawPrimitives(*_nextState, base, count);

    // After the swap, the previous current State becomes the next one and is reset, which releases
    // what it held.
    std::swap(_currentState, _nextState);
    resetNextState();
}

// Repeats the last draw with the current State when nothing has been set since. False tells the
// caller to go through draw; true is also returned when the draw was dropped or refused.
bool DeviceGraphics::drawAgain(size_t base, int32_t count) {
    const State& current = *_currentState;
    Program* program = current.getProgram();
    if (_nextStateSet || _drawSerial == 0 || !program || current.highestStream == -1) return false;
    if (!frameBufferUsable()) return true;  // dropped, as draw drops it
    if (const char* refusal = checkDrawRange(current, base, count)) {
        engine::log("W/renderer: Can not draw %d from %zu: %s", count, base, refusal);
        return true;
    }
    // Every group of the state equals what GL holds: only what others may have changed since is
    // looked at again.
    if (_attributeGeneration != gfxGetVertexAttribGeneration()) setUpVertexArrays(current);
    // The index buffer is bound again because another binding may have been made since.
    if (IndexBuffer* indexBuffer = current.getIndexBuffer()) {
        gfxBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer->getHandle());
    }
    // Only dirty uniforms are uploaded, since the program has stayed in use.
    uploadUniforms(*program, false);
    drawPrimitives(current, base, count);
    return true;
}

void DeviceGraphics::resetNextState() {
    _nextState->reset();
    _nextStateSet = false;
}

void DeviceGraphics::uploadUniforms(const Program& program, bool programChanged) {
    for (const Program::Uniform& programUniform : program.getUniforms()) {
        // Each program uniform caches a pointer to its device record on first match. A uniform the
        // device has never set is skipped and looked up again at the next draw.
        auto* record = static_cast<Uniform*>(programUniform.deviceRecord);
        if (!record) {
            auto it = _uniforms.find(programUniform.nameHash);
            if (it == _uniforms.end()) continue;
            record = &it->second;
            programUniform.deviceRecord = record;
        }
        Uniform& uniform = *record;
        if (!uniform.dirty && !programChanged) continue;
        // The first program that uploads a value clears its dirty flag; another program drawn
        // later gets it only through programChanged.
        uniform.dirty = false;
        programUniform.upload(uniform.value.data(), uniform.value.size(), uniform.elementType, uniform.elementCount);
    }
}

void DeviceGraphics::drawPrimitives(const State& state, size_t base, int32_t count) {
    if (IndexBuffer* indexBuffer = state.getIndexBuffer()) {
        // base counts indices, so the byte offset is base times the index size: base 6 with 16-bit
        // indices starts at byte 12.
        const uintptr_t offset = base * indexBuffer->getBytesPerIndex();
        glDrawElements(state.primitiveType, count, indexBuffer->getFormat(), reinterpret_cast<const void*>(offset));
    } else {
        // Without an index buffer, base is the first vertex.
        glDrawArrays(state.primitiveType, static_cast<GLint>(base), count);
    }
    ++_drawCalls;
    // drawAgain takes a _drawSerial above zero to mean that a draw has happened.
    ++_drawSerial;
}

void DeviceGraphics::commitBlendStates() {
    const State& cur = *_currentState;
    const State& next = *_nextState;
    // Enabling blending sends the whole blend setup, because nothing is compared or sent while
    // blending is off, so the factors GL holds may differ from the current State. Disabling sends
    // only the switch.
    if (cur.blendEnabled != next.blendEnabled) {
        if (!next.blendEnabled) {
            glDisable(GL_BLEND);
            return;
        }
        glEnable(GL_BLEND);
        if (usesBlendColor(next)) sendBlendColor(next.blendColor);
        sendBlendFuncAndEquation(next);
        return;
    }
    // While blending stays off, nothing else is compared or sent.
    if (!next.blendEnabled) return;

    if (cur.blendColor != next.blendColor) sendBlendColor(next.blendColor);
    // Switching between separate and combined blending sends the full set for the new mode.
    if (cur.blendSeparate != next.blendSeparate) {
        sendBlendFuncAndEquation(next);
        return;
    }
    if (next.blendSeparate) {
        if (cur.blendSourceFactor != next.blendSourceFactor || cur.blendDestinationFactor != next.blendDestinationFactor || cur.blendSourceAlphaFactor != next.blendSourceAlphaFactor ||
            cur.blendDestinationAlphaFactor != next.blendDestinationAlphaFactor) {
            glBlendFuncSeparate(next.blendSourceFactor, next.blendDestinationFactor, next.blendSourceAlphaFactor, next.blendDestinationAlphaFactor);
        }
        if (cur.blendColorEquation != next.blendColorEquation || cur.blendAlphaEquation != next.blendAlphaEquation) {
            glBlendEquationSeparate(next.blendColorEquation, next.blendAlphaEquation);
        }
    } else {
        if (cur.blendSourceFactor != next.blendSourceFactor || cur.blendDestinationFactor != next.blendDestinationFactor) glBlendFunc(next.blendSourceFactor, next.blendDestinationFactor);
        if (cur.blendColorEquation != next.blendColorEquation) glBlendEquation(next.blendColorEquation);
    }
}

void DeviceGraphics::commitDepthStates() {
    const State& cur = *_currentState;
    State& next = *_nextState;
    // Turning the test on sends the function and mask in full; turning it off returns without
    // comparing the rest.
    if (cur.depthTest != next.depthTest) {
        if (!next.depthTest) {
            glDisable(GL_DEPTH_TEST);
            return;
        }
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(next.depthFunction);
        glDepthMask(next.depthWrite ? GL_TRUE : GL_FALSE);
        return;
    }
    if (cur.depthWrite != next.depthWrite) glDepthMask(next.depthWrite ? GL_TRUE : GL_FALSE);
    if (next.depthTest) {
        if (cur.depthFunction != next.depthFunction) glDepthFunc(next.depthFunction);
    } else if (next.depthWrite) {
        // Writing depth needs the test on: let everything pass.
        next.depthTest = true;
        next.depthFunction = GL_ALWAYS;
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
    }
}

void DeviceGraphics::commitStencilStates() {
    const State& cur = *_currentState;
    const State& next = *_nextState;
    // Same scheme as blending: enabling sends every stencil setting, disabling sends only the
    // switch, and nothing is compared while the test stays off.
    if (cur.stencilTest != next.stencilTest) {
        if (!next.stencilTest) {
            glDisable(GL_STENCIL_TEST);
            return;
        }
        glEnable(GL_STENCIL_TEST);
        sendStencil(next);
        return;
    }
    if (!next.stencilTest) return;
    // Switching between separate and combined stencil sends the full set for the new mode.
    if (cur.stencilSeparate != next.stencilSeparate) {
        sendStencil(next);
        return;
    }
    // Function, write mask and ops are compared and sent separately for each face.
    if (next.stencilSeparate) {
        if (cur.frontStencilFunction != next.frontStencilFunction || cur.frontStencilReference != next.frontStencilReference ||
            cur.frontStencilMask != next.frontStencilMask) {
            glStencilFuncSeparate(GL_FRONT, next.frontStencilFunction, next.frontStencilReference, next.frontStencilMask);
        }
        if (cur.frontStencilWriteMask != next.frontStencilWriteMask) {
            glStencilMaskSeparate(GL_FRONT, next.frontStencilWriteMask);
        }
        if (cur.frontStencilFailOp != next.frontStencilFailOp || cur.frontStencilDepthFailOp != next.frontStencilDepthFailOp ||
            cur.frontStencilPassOp != next.frontStencilPassOp) {
            glStencilOpSeparate(GL_FRONT, next.frontStencilFailOp, next.frontStencilDepthFailOp, next.frontStencilPassOp);
        }
        if (cur.backStencilFunction != next.backStencilFunction || cur.backStencilReference != next.backStencilReference ||
            cur.backStencilMask != next.backStencilMask) {
            glStencilFuncSeparate(GL_BACK, next.backStencilFunction, next.backStencilReference, next.backStencilMask);
        }
        if (cur.backStencilWriteMask != next.backStencilWriteMask) {
            glStencilMaskSeparate(GL_BACK, next.backStencilWriteMask);
        }
        if (cur.backStencilFailOp != next.backStencilFailOp || cur.backStencilDepthFailOp != next.backStencilDepthFailOp ||
            cur.backStencilPassOp != next.backStencilPassOp) {
            glStencilOpSeparate(GL_BACK, next.backStencilFailOp, next.backStencilDepthFailOp, next.backStencilPassOp);
        }
    } else {
        if (cur.frontStencilFunction != next.frontStencilFunction || cur.frontStencilReference != next.frontStencilReference ||
            cur.frontStencilMask != next.frontStencilMask) {
            glStencilFunc(next.frontStencilFunction, next.frontStencilReference, next.frontStencilMask);
        }
        if (cur.frontStencilWriteMask != next.frontStencilWriteMask) glStencilMask(next.frontStencilWriteMask);
        if (cur.frontStencilFailOp != next.frontStencilFailOp || cur.frontStencilDepthFailOp != next.frontStencilDepthFailOp ||
            cur.frontStencilPassOp != next.frontStencilPassOp) {
            glStencilOp(next.frontStencilFailOp, next.frontStencilDepthFailOp, next.frontStencilPassOp);
        }
    }
}

void DeviceGraphics::commitCullMode() {
    if (_currentState->cullMode == _nextState->cullMode) return;
    // A cullMode of 0 means no culling; any other value is passed to glCullFace.
    if (_nextState->cullMode == 0) {
        glDisable(GL_CULL_FACE);
        return;
    }
    glEnable(GL_CULL_FACE);
    glCullFace(_nextState->cullMode);
}

// Counts the whole vertices a buffer holds from firstVertex on. A 1000-byte store with 24-byte
// vertices holds 41, so first vertex 40 leaves 1 and 41 or more leaves 0. The inputs and the
// answer are recorded in _lastVertexCount.
uint64_t DeviceGraphics::countVertices(const VertexBuffer* buffer, int32_t firstVertex) {
    VertexCountAnswer& last = _lastVertexCount;
    const VertexFormat* format = buffer->getFormat();
    const GLuint handle = buffer->getHandle();
    const uint32_t vertexBytes = format ? format->getBytes() : 0;
    const uint32_t storeBytes = buffer->getStoreBytes();
    uint64_t available = 0;
    // A buffer without a GL name or a format, or a negative first vertex, counts as holding no
    // vertices.
    if (handle != 0 && vertexBytes > 0 && firstVertex >= 0) {
        const uint64_t stored = storeBytes / vertexBytes;
        available = stored > static_cast<uint64_t>(firstVertex) ? stored - static_cast<uint64_t>(firstVertex) : 0;
    }
    last.handle = handle;
    last.vertexBytes = vertexBytes;
    last.storeBytes = storeBytes;
    last.firstVertex = firstVertex;
    last.vertices = available;
    return available;
}

// Returns null when the draw stays inside every bound buffer, otherwise a text naming why it does
// not. A count of 0 passes without looking at any buffer.
const char* DeviceGraphics::checkDrawRangeFully(const State& next, size_t base, int32_t count) {
    if (count < 0) return "the count is negative";
    if (count == 0) return nullptr;

    // The vertices every bound stream holds from its first vertex on; a stream that lost its GL
    // buffer or its format holds none.
    uint64_t vertices = 0;
    bool anyStream = false;
    for (int32_t i = 0; i <= next.highestStream; ++i) {
        const auto stream = static_cast<size_t>(i);
        const VertexBuffer* buffer = next.getVertexBuffer(stream);
        if (!buffer) continue;
        const uint64_t available = availableVertices(buffer, next.getVertexBufferOffset(stream));
        // The shortest stream bounds the draw: streams holding 100 and 60 vertices allow 60.
        vertices = anyStream ? std::min(vertices, available) : available;
        anyStream = true;
    }
    if (!anyStream) return "no vertex buffer is set";

    IndexBuffer* indexBuffer = next.getIndexBuffer();
    if (!indexBuffer) {
        // base is checked first and then count > vertices - base, so base + count is never formed
        // and cannot overflow. With 60 vertices, base 50 allows a count of 10 but not 11.
        if (base > vertices || static_cast<uint64_t>(count) > vertices - base) {
            return "the vertices reach past the end of a vertex buffer";
        }
        return nullptr;
    }
    // The byte offset exactly as the draw computes it.
    const uint64_t bytesPerIndex = indexBuffer->getBytesPerIndex();
    uint32_t largest = 0;
    // The guard keeps base * bytesPerIndex from overflowing. A failure from getLargestIndex is
    // reported as indices past the end.
    if (indexBuffer->getHandle() == 0 || (bytesPerIndex != 0 && base > UINT64_MAX / bytesPerIndex) ||
        !indexBuffer->getLargestIndex(indexBuffer->getFormat(), base * bytesPerIndex, static_cast<uint64_t>(count),
                                      &largest)) {
        return "the indices reach past the end of the index buffer";
    }
    // Indices are zero-based, so with 60 vertices the largest allowed index is 59.
    if (largest >= vertices) return "an index reaches past the end of a vertex buffer";
    return nullptr;
}

void DeviceGraphics::commitVertexBuffer() {
    const State& cur = *_currentState;
    const State& next = *_nextState;
    if (next.highestStream == -1) {
        engine::log("W/renderer (1002): VertexBuffer not assigned, please call setVertexBuffer before every draw.");
        return;
    }
    // Arrays that others changed since the last commit (the WebGL-style binding, a reset, a deleted
    // buffer) count as a change: they are all set up again.
    bool changed = _attributeGeneration != gfxGetVertexAttribGeneration() || cur.highestStream != next.highestStream ||
                   cur.getProgram() != next.getProgram();
    // Streams are compared only up to the next State's highest; a higher stream in the current
    // State is caught by the highestStream comparison above.
    for (int32_t i = 0; !changed && i <= next.highestStream; ++i) {
        const auto stream = static_cast<size_t>(i);
        changed = cur.getVertexBuffer(stream) != next.getVertexBuffer(stream) ||
                  cur.getVertexBufferOffset(stream) != next.getVertexBufferOffset(stream);
    }
    if (!changed) return;
    setUpVertexArrays(next);
}

void DeviceGraphics::setUpVertexArrays(const State& next) {
    // _newAttributes marks the locations this setup enables; after the loop, every unmarked
    // location is disabled.
    std::fill(_newAttributes.begin(), _newAttributes.end(), 0);
    const Program* program = next.getProgram();
    for (int32_t i = 0; i <= next.highestStream; ++i) {
        const auto stream = static_cast<size_t>(i);
        VertexBuffer* buffer = next.getVertexBuffer(stream);
        // A destroyed buffer has no GL buffer to point into.
        if (!buffer || buffer->getHandle() == 0) continue;
        gfxBindBuffer(GL_ARRAY_BUFFER, buffer->getHandle());
        const VertexFormat* format = buffer->getFormat();
        const int64_t firstVertex = next.getVertexBufferOffset(stream);
        // Each stream's format is searched for every program attribute by name hash; an attribute
        // found in several streams is pointed at the last one.
        for (const Program::Attribute& attribute : program->getAttributes()) {
            const VertexFormat::Element* element = format ? format->getElement(attribute.nameHash) : nullptr;
            if (!element || element->type == 0) {
                engine::log("W/renderer (1046): Can not find vertex attribute: %s\n", attribute.name.c_str());
                continue;
            }
            const GLint location = attribute.location;
            // Locations outside the queried attribute count are skipped.
            if (location < 0 || static_cast<size_t>(location) >= _enabledAttributes.size()) continue;
            // The cache sends the enable only when GL has the array off.
            gfxEnableVertexAttribArray(static_cast<GLuint>(location));
            _enabledAttributes[static_cast<size_t>(location)] = 1;
            _newAttributes[static_cast<size_t>(location)] = 1;
            // With element offset 8, stride 24 and first vertex 10, the pointer starts at byte 248
            // of the buffer.
            const int64_t offset = static_cast<int64_t>(element->offset) + element->stride * firstVertex;
            gfxVertexAttribPointer(static_cast<GLuint>(location), static_cast<GLint>(element->num), element->type,
                                   element->normalize ? GL_TRUE : GL_FALSE, static_cast<GLsizei>(element->stride),
                                   reinterpret_cast<const void*>(static_cast<intptr_t>(offset)));
        }
    }
    // Every other array goes off, also one that someone else enabled: it may have no buffer behind
    // it, and GL would read client memory at its offset. The cache sends only real changes.
    for (size_t i = 0; i < _enabledAttributes.size(); ++i) {
        if (_newAttributes[i]) continue;
        gfxDisableVertexAttribArray(static_cast<GLuint>(i));
        _enabledAttributes[i] = 0;
    }
    // Locations between the device's attribute count and the count the cache tracks are disabled
    // as well.
    for (size_t i = _enabledAttributes.size(); i < kGfxMaxCachedAttributes; ++i) {
        gfxDisableVertexAttribArray(static_cast<GLuint>(i));
    }
    // Recording the generation lets commitVertexBuffer and drawAgain skip this setup until the
    // arrays are changed elsewhere.
    _attributeGeneration = gfxGetVertexAttribGeneration();
}

// Units that already hold the same texture in the current State are skipped, and null units keep
// whatever GL has bound. The last unit bound stays the active one.
void DeviceGraphics::commitTextures() {
    const std::vector<Texture*>& next = _nextState->getTextureUnits();
    const std::vector<Texture*>& cur = _currentState->getTextureUnits();
    const size_t inUse = _nextState->getTextureUnitsInUse();
    for (size_t i = 0; i < inUse; ++i) {
        Texture* texture = next[i];
        if (!texture) continue;
        if (i < cur.size() && cur[i] == texture) continue;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(texture->getTarget(), texture->getHandle());
    }
}

// Binds on whichever texture unit is active, restoring what the current State holds at unit. No
// texture, or a negative unit, binds 0 to GL_TEXTURE_2D.
void DeviceGraphics::rebindCurrentTexture(int32_t unit) {
    Texture* texture = unit >= 0 ? _currentState->getTexture(static_cast<size_t>(unit)) : nullptr;
    if (texture) {
        glBindTexture(texture->getTarget(), texture->getHandle());
    } else {
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

// Restores the element-array binding from the current State through the cache, or 0 when it has no
// index buffer.
void DeviceGraphics::rebindCurrentIndexBuffer() {
    IndexBuffer* buffer = _currentState->getIndexBuffer();
    gfxBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer ? buffer->getHandle() : 0);
}

}  // namespace renderer
}  // namespace engine
