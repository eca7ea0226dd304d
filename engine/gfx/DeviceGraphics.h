#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/foundation/Ref.h"
#include "engine/gfx/FrameBuffer.h"
#include "engine/gfx/GraphicsHandle.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/Program.h"
#include "engine/gfx/Texture.h"
#include "engine/gfx/VertexBuffer.h"

namespace engine {
namespace renderer {

// One pipeline-state record: what the next draw wants, or what GL holds since the last draw. GL
// enumerations are kept as their 16-bit values. Retains the buffers, textures and program it holds.
class State {
public:
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Back to the start values; releases every buffer, texture and program (the lists keep their length,
    // the vertex offsets are left as they are).
    void reset();

    void setVertexBuffer(size_t index, VertexBuffer* buffer);
    VertexBuffer* getVertexBuffer(size_t index) const {
        return index < _vertexBuffers.size() ? _vertexBuffers[index] : nullptr;
    }
    int32_t getVertexBufferOffset(size_t index) const {
        return index < _vertexBufferOffsets.size() ? _vertexBufferOffsets[index] : 0;
    }
    void setVertexBufferOffset(size_t index, int32_t offset);
    void setIndexBuffer(IndexBuffer* buffer);
    IndexBuffer* getIndexBuffer() const { return _indexBuffer; }
    void setTexture(size_t index, Texture* texture);
    Texture* getTexture(size_t index) const;
    const std::vector<Texture*>& getTextureUnits() const { return _textureUnits; }
    // Units from this one on hold no texture (the list may be longer).
    size_t getTextureUnitsInUse() const { return _textureUnitsInUse; }
    void growTextureUnits(size_t count);
    void setProgram(Program* program);
    Program* getProgram() const { return _program; }

    bool blendEnabled = false;
    bool blendSeparate = false;
    uint32_t blendColor = 0xFFFFFFFF;  // R in the top byte, then G, B, A
    uint16_t blendColorEquation = GL_FUNC_ADD;
    uint16_t blendAlphaEquation = GL_FUNC_ADD;
    uint16_t blendSourceFactor = GL_ONE;
    uint16_t blendDestinationFactor = GL_ZERO;
    uint16_t blendSourceAlphaFactor = GL_ONE;
    uint16_t blendDestinationAlphaFactor = GL_ZERO;

    bool depthTest = false;
    bool depthWrite = false;
    uint16_t depthFunction = GL_LESS;

    bool stencilTest = false;
    bool stencilSeparate = false;
    uint16_t frontStencilFunction = GL_ALWAYS;
    int32_t frontStencilReference = 0;
    uint32_t frontStencilMask = 0xFF;
    uint16_t frontStencilFailOp = GL_KEEP;
    uint16_t frontStencilDepthFailOp = GL_KEEP;
    uint16_t frontStencilPassOp = GL_KEEP;
    uint32_t frontStencilWriteMask = 0xFF;
    uint16_t backStencilFunction = GL_ALWAYS;
    int32_t backStencilReference = 0;
    uint32_t backStencilMask = 0xFF;
    uint16_t backStencilFailOp = GL_KEEP;
    uint16_t backStencilDepthFailOp = GL_KEEP;
    uint16_t backStencilPassOp = GL_KEEP;
    uint32_t backStencilWriteMask = 0xFF;

    uint16_t cullMode = GL_BACK;  // 0 = no culling
    uint16_t primitiveType = GL_TRIANGLES;
    int32_t highestStream = -1;  // highest vertex stream set; -1 = none

private:
    std::vector<VertexBuffer*> _vertexBuffers;
    std::vector<int32_t> _vertexBufferOffsets;
    IndexBuffer* _indexBuffer = nullptr;
    std::vector<Texture*> _textureUnits;
    Program* _program = nullptr;
    // One past the highest slot set since the last reset: the slots above hold nothing, so a reset
    // and a commit walk only the slots below.
    size_t _vertexBuffersInUse = 0;
    size_t _textureUnitsInUse = 0;
};

// The graphics device: everything the renderer draws goes through it. It keeps the state the next draw
// wants and the state GL holds, and on every draw issues only the GL calls whose values changed. It
// also owns the viewport and scissor caches, the bound frame buffer, the GPU limits and the uniform
// values (one store for all programs, keyed by the hash of the uniform name).
class DeviceGraphics : public Ref {
public:
    // The one device, created on first call while the GL context is current and the default
    // framebuffer bound.
    static DeviceGraphics* getInstance();

    // Null binds the default framebuffer. A frame buffer GL finds incomplete stays bound, reported
    // once (not at every bind), and is neither cleared nor drawn into while it is bound.
    void setFrameBuffer(FrameBuffer* frameBuffer);
    FrameBuffer* getFrameBuffer() const { return _frameBuffer; }
    // A render target's storage was given anew (a texture set up again, a render buffer made anew),
    // or a frame buffer's targets were replaced: when that is the frame buffer bound, or one of its
    // targets, it is attached and checked again before it is next bound, cleared or drawn into.
    void renderTargetChanged(const RenderTarget* target);
    void frameBufferChanged(const FrameBuffer* frameBuffer);
    // False while the bound frame buffer was found incomplete.
    bool isFrameBufferComplete() const { return _frameBufferComplete; }
    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height);
    void setScissor(int32_t x, int32_t y, int32_t width, int32_t height);
    // flags: 1 colour, 2 depth, 4 stencil. Nothing while the frame buffer is incomplete.
    void clear(uint8_t flags, const Color4F* color, double depth, int32_t stencil);

    // The next draw's state. Nothing is ever disabled here: every draw starts the next one from the
    // default state.
    void enableBlend() { next().blendEnabled = true; }
    void enableDepthTest() { next().depthTest = true; }
    void enableDepthWrite() { next().depthWrite = true; }
    void enableStencilTest() { next().stencilTest = true; }
    void setBlendFunc(uint16_t src, uint16_t dst) {
        State& s = next();
        s.blendSeparate = false;
        s.blendSourceFactor = src;
        s.blendDestinationFactor = dst;
    }
    void setBlendFuncSeparate(uint16_t src, uint16_t dst, uint16_t srcAlpha, uint16_t dstAlpha) {
        State& s = next();
        s.blendSeparate = true;
        s.blendSourceFactor = src;
        s.blendDestinationFactor = dst;
        s.blendSourceAlphaFactor = srcAlpha;
        s.blendDestinationAlphaFactor = dstAlpha;
    }
    void setBlendEquation(uint16_t eq) {
        State& s = next();
        s.blendSeparate = false;
        s.blendColorEquation = eq;
    }
    void setBlendEquationSeparate(uint16_t eq, uint16_t alphaEq) {
        State& s = next();
        s.blendSeparate = true;
        s.blendColorEquation = eq;
        s.blendAlphaEquation = alphaEq;
    }
    void setBlendColor(uint32_t rgba) { next().blendColor = rgba; }
    void setBlendColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    void setDepthFunc(uint16_t func) { next().depthFunction = func; }
    void setStencilFunc(uint16_t func, int32_t ref, uint32_t mask) {
        State& s = next();
        s.stencilSeparate = false;
        s.frontStencilFunction = s.backStencilFunction = func;
        s.frontStencilReference = s.backStencilReference = ref;
        s.frontStencilMask = s.backStencilMask = mask;
    }
    void setStencilFuncFront(uint16_t func, int32_t ref, uint32_t mask) {
        State& s = next();
        s.stencilSeparate = true;
        s.frontStencilFunction = func;
        s.frontStencilReference = ref;
        s.frontStencilMask = mask;
    }
    void setStencilFuncBack(uint16_t func, int32_t ref, uint32_t mask) {
        State& s = next();
        s.stencilSeparate = true;
        s.backStencilFunction = func;
        s.backStencilReference = ref;
        s.backStencilMask = mask;
    }
    void setStencilOp(uint16_t failOp, uint16_t depthFailOp, uint16_t passOp, uint32_t writeMask) {
        State& s = next();
        s.frontStencilFailOp = s.backStencilFailOp = failOp;
        s.frontStencilDepthFailOp = s.backStencilDepthFailOp = depthFailOp;
        s.frontStencilPassOp = s.backStencilPassOp = passOp;
        s.frontStencilWriteMask = s.backStencilWriteMask = writeMask;
    }
    void setStencilOpFront(uint16_t failOp, uint16_t depthFailOp, uint16_t passOp, uint32_t writeMask) {
        State& s = next();
        s.stencilSeparate = true;
        s.frontStencilFailOp = failOp;
        s.frontStencilDepthFailOp = depthFailOp;
        s.frontStencilPassOp = passOp;
        s.frontStencilWriteMask = writeMask;
    }
    void setStencilOpBack(uint16_t failOp, uint16_t depthFailOp, uint16_t passOp, uint32_t writeMask) {
        State& s = next();
        s.stencilSeparate = true;
        s.backStencilFailOp = failOp;
        s.backStencilDepthFailOp = depthFailOp;
        s.backStencilPassOp = passOp;
        s.backStencilWriteMask = writeMask;
    }
    void setCullMode(uint16_t mode) { next().cullMode = mode; }
    void setPrimitiveType(uint16_t type) { next().primitiveType = type; }
    // Streams run from 0 to maxVertexAttributes - 1; start is the first vertex of the stream.
    void setVertexBuffer(int32_t stream, VertexBuffer* buffer, int32_t start = 0);
    void setIndexBuffer(IndexBuffer* buffer);
    void setProgram(Program* program);
    // Binds a texture to a unit (0 to maxTextureUnits - 1) for the next draw and points the sampler at it.
    void setTexture(size_t nameHash, Texture* texture, int32_t unit);
    // Only the binding: for a caller that keeps the sampler's unit stored itself. False (nothing set) for
    // a unit out of range.
    bool setUnitTexture(int32_t unit, Texture* texture) {
        if (unit < 0 || unit >= _maxTextureUnits) return false;
        next().setTexture(static_cast<size_t>(unit), texture);
        return true;
    }
    void setTextureArray(size_t nameHash, const std::vector<Texture*>& textures, const std::vector<int32_t>& units);

    // Stores a uniform value (copied) for the draws to come; marks it for upload.
    void setUniform(size_t nameHash, const void* value, size_t bytes, UniformElementType elementType,
                    size_t elementCount = 1);
    void setUniformInt(size_t nameHash, int32_t value);
    void setUniformFloat(size_t nameHash, float value);
    void setUniformIntArray(size_t nameHash, size_t count, const int32_t* values, size_t elementCount);
    void setUniformFloatArray(size_t nameHash, size_t count, const float* values, size_t elementCount);
    void setUniformVec4(size_t nameHash, float x, float y, float z, float w);
    void setUniformMat4(size_t nameHash, const float* values);

    // Draws count vertices (or indices) from base with the state of the last draw made, when nothing was
    // set for the next draw since: the GL work of setting that state again and drawing, without the
    // setting and comparing. The range is checked, arrays that others changed are set up again, the
    // index buffer is bound through the cache and dirty uniforms are uploaded, as in draw; a refused
    // range is logged as there. False, with nothing done, when something was set for the next draw, no
    // draw was made yet, or the last one had no vertex buffer: then draw is the way.
    bool drawAgain(size_t base, int32_t count);
    // The number of draws made (refused ones not counted); never reset. A caller that saw it unchanged
    // since its own draw knows that the state of that draw is still the last one.
    uint64_t getDrawSerial() const { return _drawSerial; }
    // Whether anything was set for the next draw since the last draw.
    bool isNextStateSet() const { return _nextStateSet; }

    // Commits the next state and draws count vertices (or indices) from base. Without a program nothing
    // is drawn: the draw is logged and dropped; into an incomplete frame buffer it is dropped quietly
    // (the frame buffer was reported). So is a draw that would read past the data GL holds:
    // vertices beyond a bound vertex buffer's store (counting each stream's first vertex), indices
    // beyond the index buffer's store, or an index beyond the vertices. A draw of count 0 reads
    // nothing and is always made. Only the vertex arrays of this draw stay enabled in GL.
    void draw(size_t base, int32_t count);

    // Binds the current state's texture of a unit (or texture 0) on the active unit, after an upload.
    void rebindCurrentTexture(int32_t unit);
    // Binds the current state's index buffer (or 0) again, after an upload.
    void rebindCurrentIndexBuffer();

    uint32_t getDrawCalls() const { return static_cast<uint32_t>(_drawCalls); }
    void resetDrawCalls() { _drawCalls = 0; }

    int32_t getMaxVertexTextures() const { return _maxVertexTextures; }
    int32_t getMaxFragUniforms() const { return _maxFragUniforms; }
    int32_t getMaxTextureUnits() const { return _maxTextureUnits; }
    int32_t getMaxVertexAttributes() const { return _maxVertexAttributes; }
    int32_t getMaxDrawBuffers() const { return _maxDrawBuffers; }
    int32_t getMaxColorAttachments() const { return _maxColorAttachments; }
    GLuint getDefaultFrameBuffer() const { return static_cast<GLuint>(_defaultFramebuffer); }

private:
    struct Uniform {
        std::vector<uint8_t> value;
        size_t elementCount = 0;
        bool dirty = true;
        UniformElementType elementType = UniformElementType::FLOAT;
    };

    DeviceGraphics();
    ~DeviceGraphics() override;

    void commitBlendStates();
    void commitDepthStates();
    void commitStencilStates();
    void commitCullMode();
    void commitVertexBuffer();
    // Points the attribute arrays of the state's program at the state's vertex streams.
    void setUpVertexArrays(const State& state);
    void uploadUniforms(const Program& program, bool programChanged);
    // The draw call itself and the counters.
    void drawPrimitives(const State& state, size_t base, int32_t count);
    void resetNextState();
    // The next state, marked as set since the last draw.
    State& next() {
        _nextStateSet = true;
        return *_nextState;
    }
    // Null when the state's buffers hold what the draw reads, else why not. The common draw (one
    // stream, no index buffer, inside the buffer) is answered here; everything else by the full check.
    const char* checkDrawRange(const State& state, size_t base, int32_t count) {
        if (count > 0 && state.highestStream == 0 && !state.getIndexBuffer()) {
            if (const VertexBuffer* buffer = state.getVertexBuffer(0)) {
                const uint64_t vertices = availableVertices(buffer, state.getVertexBufferOffset(0));
                if (base <= vertices && static_cast<uint64_t>(count) <= vertices - base) return nullptr;
            }
        }
        return checkDrawRangeFully(state, base, count);
    }
    const char* checkDrawRangeFully(const State& state, size_t base, int32_t count);
    // The vertices a stream's buffer holds from its first vertex on (0 for a buffer without GL store
    // or format); the last answer is kept while its inputs stay the same.
    uint64_t availableVertices(const VertexBuffer* buffer, int32_t firstVertex) {
        const VertexCountAnswer& last = _lastVertexCount;
        const VertexFormat* format = buffer->getFormat();
        if (last.handle == buffer->getHandle() && last.vertexBytes == (format ? format->getBytes() : 0) &&
            last.storeBytes == buffer->getStoreBytes() && last.firstVertex == firstVertex) {
            return last.vertices;
        }
        return countVertices(buffer, firstVertex);
    }
    uint64_t countVertices(const VertexBuffer* buffer, int32_t firstVertex);
    void commitTextures();
    void attach(GLenum attachment, RenderTarget* target);
    // Binds the frame buffer held (the default one for none), attaches its targets and checks it.
    void bindFrameBuffer();
    // Binds the frame buffer held again when its targets changed since it was checked; whether it is
    // complete.
    bool frameBufferUsable() {
        if (_frameBufferStale) bindFrameBuffer();
        return _frameBufferComplete;
    }

    int32_t _viewportX = 0, _viewportY = 0, _viewportWidth = 0, _viewportHeight = 0;
    int32_t _scissorX = 0, _scissorY = 0, _scissorWidth = 0, _scissorHeight = 0;
    int32_t _drawCalls = 0;
    int32_t _defaultFramebuffer = 0;
    int32_t _maxVertexTextures = 0;
    int32_t _maxFragUniforms = 0;
    int32_t _maxTextureUnits = 0;
    int32_t _maxVertexAttributes = 0;
    int32_t _maxDrawBuffers = 1;
    int32_t _maxColorAttachments = 1;
    FrameBuffer* _frameBuffer = nullptr;  // retained; null = the default framebuffer
    bool _frameBufferComplete = true;
    bool _frameBufferStale = false;  // its targets changed since it was checked
    std::vector<int32_t> _enabledAttributes;
    std::vector<int32_t> _newAttributes;
    // The state cache's attribute generation after the last vertex commit: a different one means
    // someone else changed the arrays since, and they are set up again.
    uint32_t _attributeGeneration = 0;
    // Records are never removed, so pointers to them stay valid: programs keep one per uniform, and
    // the last records stored are found again here without a map look-up.
    std::unordered_map<size_t, Uniform> _uniforms;
    struct RecentUniform {
        size_t hash = 0;
        Uniform* record = nullptr;
    };
    static constexpr size_t kRecentUniforms = 16;
    RecentUniform _recentUniforms[kRecentUniforms];
    State* _nextState = nullptr;
    State* _currentState = nullptr;
    bool _nextStateSet = false;  // something was set on the next state since it was last reset
    uint64_t _drawSerial = 0;
    struct VertexCountAnswer {
        GLuint handle = 0;
        uint32_t vertexBytes = 0;
        uint32_t storeBytes = 0;
        int32_t firstVertex = 0;
        uint64_t vertices = 0;
    };
    VertexCountAnswer _lastVertexCount;
};

}  // namespace renderer
}  // namespace engine
