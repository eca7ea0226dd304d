// The frame of a skeleton renderer: the pose as triangles in the middleware mesh buffer of its vertex
// format, one assembler material per run of triangles with the same texture and blend mode, the
// debug records for the scripts, and the attached nodes moved with their bones.

#include <algorithm>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/gfx/Texture2D.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MiddlewareBuffer.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/skeletal/spine/AttachUtil.h"
#include "engine/skeletal/spine/AttachmentVertices.h"
#include "engine/skeletal/spine/MaterialSupport.h"
#include "engine/skeletal/spine/SkeletonRenderer.h"
#include "engine/skeletal/spine/VertexEffectDelegate.h"

namespace spine {

using engine::middleware::IOBuffer;
using engine::middleware::IOTypedArray;
using engine::middleware::MiddlewareManager;

namespace {

// Capacity of the debug typed array in bytes, i.e. 102400 floats.
constexpr size_t kDebugBufferBytes = 409600;

// The tag is the first float of each debug record; kDebugEnd closes the data.
enum DebugRecord { kDebugEnd = 0, kDebugSlot = 1, kDebugMesh = 2, kDebugBones = 3 };

// Appends whole records only; a record that does not fit sets the overflow flag.
class DebugWriter {
public:
    // A null buffer makes every reserve fail, so no debug record is written.
    explicit DebugWriter(IOTypedArray* buffer) : _buffer(buffer) {}
    bool reserve(size_t floats) {
        if (!_buffer) return false;
        // Compares the bytes needed (4 per float) with the bytes left; on failure only the flag is
        // set and nothing is written.
        if (floats * 4 > _buffer->getCapacity() - _buffer->getCurPos()) {
            _buffer->setOutRange(true);
            return false;
        }
        return true;
    }
    void put(float value) { _buffer->writeFloat32(value); }

private:
    IOTypedArray* _buffer;
};

struct ColorBytes {
    uint8_t r, g, b, a;
};

void writeColor(uint8_t* at, const ColorBytes& c) {
    at[0] = c.r;
    at[1] = c.g;
    at[2] = c.b;
    at[3] = c.a;
}

}  // namespace

// Null until a debug frame first allocates the buffer.
se::Object* SkeletonRenderer::getDebugData() const { return _debugBuffer ? _debugBuffer->getTypeArray() : nullptr; }

void SkeletonRenderer::render(float) {
    if (!_nodeProxy || !_effectTemplate) return;
    auto* assembler = dynamic_cast<engine::renderer::CustomAssembler*>(_nodeProxy->getAssembler());
    if (!assembler) return;
    // Reset before the early returns below, so a frame that stops there draws nothing.
    assembler->reset();
    assembler->setUseModel(!_batchEnabled);
    if (!_skeleton) return;
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    if (!manager->isRendering()) return;
    _nodeColor.a = _nodeProxy->getRealOpacity() / 255.0f;
    const Color& skeletonColor = _skeleton->getColor();
    // A fully transparent skeleton draws nothing.
    if (skeletonColor.a == 0) return;

    engine::middleware::MeshBuffer* mesh = manager->getMeshBuffer(_useTint ? 6 : 5);
    if (!mesh) return;
    IOBuffer& vertexBuffer = mesh->getVB();
    IOBuffer& indexBuffer = mesh->getIB();
    const size_t stride = _useTint ? 24 : 20;
    const size_t strideFloats = stride / 4;

    const bool debug = _debugSlots || _debugBones || _debugMesh;
    if (debug) {
        // Allocated on the first debug frame, then rewound and reused on each frame.
        if (!_debugBuffer) _debugBuffer = new IOTypedArray(se::Object::TypedArrayType::FLOAT32, kDebugBufferBytes, false);
        _debugBuffer->reset();
        _debugBuffer->setOutRange(false);
    }
    DebugWriter debugOut(debug ? _debugBuffer : nullptr);

    VertexEffect* effect = _vertexEffectDelegate ? _vertexEffectDelegate->getVertexEffect() : nullptr;
    if (effect) effect->begin(*_skeleton);

    // -1 matches no texture handle or blend mode, so the first drawn slot always opens a material.
    int64_t previousTextureHandle = -1;
    int previousBlendMode = -1;
    int32_t segmentIndexStart = -1;
    size_t segmentPair = 0;
    int32_t segmentIndexCount = 0;
    size_t materialCount = 0;
    // A start of -1 with an end set draws from the first slot.
    bool inRange = _startSlotIndex < 0;
    const double templateHash = _effectTemplate->getHash();
    const bool premultiplied = _premultipliedAlpha;

    for (Slot* slot : _skeleton->getDrawOrder()) {
        const int slotIndex = slot->getData().getIndex();
        // Slots are matched by data index in draw order. E.g. start 3 and end 5 draw from the slot
        // with index 3 through the one with index 5 inclusive, since inRange is cleared only after
        // the end slot is let through.
        if (_startSlotIndex >= 0 && _startSlotIndex == slotIndex) inRange = true;
        if (!inRange) {
            // Skipped slots still end their clipping, so a clipping attachment outside the range
            // is closed.
            _clipper->clipEnd(*slot);
            continue;
        }
        if (_endSlotIndex >= 0 && _endSlotIndex == slotIndex) inRange = false;

        SlotDrawable drawable;
        if (!slotDrawable(*slot, *_clipper, &drawable, &_loggedMissingTexture)) continue;
        engine::renderer::Texture2D* texture = drawable.texture;
        const AttachmentType type = drawable.attachment->getType();

        const Triangles& triangles = *drawable.vertices->triangles;
        size_t n = static_cast<size_t>(triangles.vertexCount);
        size_t k = static_cast<size_t>(triangles.indexCount);
        // A true result forces a new material run below.
        bool vertexBufferFull = vertexBuffer.checkSpace(n * stride, true);
        uint8_t* vertexBase = vertexBuffer.getWritePointer();
        float* floats = reinterpret_cast<float*>(vertexBase);
        // With tint, only u and v are written here (floats 2 and 3). Without tint, the
        // attachment's vertices are copied in one block at 20 bytes each. Positions and colours
        // are written afterwards.
        if (_useTint) {
            for (size_t i = 0; i < n; ++i) {
                floats[i * strideFloats + 2] = triangles.vertices[i].u;
                floats[i * strideFloats + 3] = triangles.vertices[i].v;
            }
        } else {
            std::memcpy(vertexBase, triangles.vertices, n * stride);
        }
        computeWorldVertices(*slot, drawable, floats, strideFloats);
        const uint16_t* slotIndices = triangles.indices;

        if (debug) {
            // Slot record: tag, float count 8, then the four corners' x and y, 10 floats in all;
            // region attachments only.
            if (_debugSlots && type == AttachmentType_Region && debugOut.reserve(10)) {
                debugOut.put(kDebugSlot);
                debugOut.put(8);
                for (size_t i = 0; i < 4; ++i) {
                    debugOut.put(floats[i * strideFloats]);
                    debugOut.put(floats[i * strideFloats + 1]);
                }
            }
            // Mesh record: tag, k·2, then the position of each index's vertex, so a vertex shared
            // by triangles repeats.
            if (_debugMesh && type == AttachmentType_Mesh && debugOut.reserve(2 + k * 2)) {
                debugOut.put(kDebugMesh);
                debugOut.put(static_cast<float>(k * 2));
                for (size_t i = 0; i < k; ++i) {
                    const size_t v = triangles.indices[i];
                    debugOut.put(floats[v * strideFloats]);
                    debugOut.put(floats[v * strideFloats + 1]);
                }
            }
        }

        // Colours.
        const Color& L = slot->getColor();
        const Color& A = *drawable.color;
        // Alpha in 0–255: the product of skeleton, slot, attachment and node alpha.
        const float alpha = skeletonColor.a * L.a * A.a * _nodeColor.a * 255;
        // The slot's vertices were written at the write pointer, but the buffer is not moved, so
        // the next slot overwrites them.
        if (alpha == 0) {
            _clipper->clipEnd(*slot);
            continue;
        }
        // Premultiplied channels carry the alpha. With all colours white and a combined alpha of
        // 0.5, alpha is 127.5 and red 127.5; without premultiplying, red stays 255.
        const float m = premultiplied ? alpha : 255;
        const float r = m * _nodeColor.r * skeletonColor.r * A.r;
        const float g = m * _nodeColor.g * skeletonColor.g * A.g;
        const float b = m * _nodeColor.b * skeletonColor.b * A.b;
        const Color light(r * L.r, g * L.g, b * L.b, alpha);
        // Dark RGB stays black unless the slot has a dark colour.
        Color dark(0, 0, 0, premultiplied ? 255.0f : 0.0f);
        if (slot->hasDarkColor()) {
            const Color& D = slot->getDarkColor();
            dark.r = r * D.r;
            dark.g = g * D.g;
            dark.b = b * D.b;
        }
        const ColorBytes lightBytes{colorByte(light.r), colorByte(light.g), colorByte(light.b), colorByte(light.a)};
        const ColorBytes darkBytes{colorByte(dark.r), colorByte(dark.g), colorByte(dark.b), colorByte(dark.a)};

        // The colours of `count` vertices from `base` (and their positions moved by the vertex effect).
        auto colourVertices = [&](uint8_t* base, size_t count) {
            // The vertex effect gets the colours scaled to 0–1 and may change the first four
            // floats and both colours of each vertex; the dark alpha stays as computed.
            if (effect) {
                for (size_t i = 0; i < count; ++i) {
                    uint8_t* vertex = base + i * stride;
                    auto* v = reinterpret_cast<float*>(vertex);
                    Color lightF(light.r / 255, light.g / 255, light.b / 255, light.a / 255);
                    Color darkF = _useTint ? Color(dark.r / 255, dark.g / 255, dark.b / 255, 0) : Color(0, 0, 0, 0);
                    effect->transform(v[0], v[1], v[2], v[3], lightF, darkF);
                    writeColor(vertex + 16, {colorByte(lightF.r * 255), colorByte(lightF.g * 255),
                                             colorByte(lightF.b * 255), colorByte(lightF.a * 255)});
                    if (_useTint)
                        writeColor(vertex + 20, {colorByte(darkF.r * 255), colorByte(darkF.g * 255),
                                                 colorByte(darkF.b * 255), darkBytes.a});
                }
            } else if (_useTint) {
                for (size_t i = 0; i < count; ++i) {
                    writeColor(base + i * stride + 16, lightBytes);
                    writeColor(base + i * stride + 20, darkBytes);
                }
            } else {
                for (size_t i = 0; i < count; ++i) writeColor(base + i * stride + 16, lightBytes);
            }
        };

        if (_clipper->isClipping()) {
            // Clipping may change both counts; a slot clipped away is skipped.
            if (!clipSlot(*_clipper, *slot, floats, triangles.indices, k, strideFloats, &n, &k)) continue;
            // Once any check for this slot reports true, it stays true.
            vertexBufferFull = vertexBuffer.checkSpace(n * stride, true) || vertexBufferFull;
            slotIndices = _clipper->getClippedTriangles().buffer();
            vertexBase = vertexBuffer.getWritePointer();
            // The clipped vertices overwrite the unclipped ones at the write pointer.
            writeClippedVertices(*_clipper, vertexBase, stride);
        }
        colourVertices(vertexBase, n);

        // Segments: a new texture, blend mode or GL buffer pair starts a new material.
        const int64_t handle = static_cast<int64_t>(texture->getHandle());
        const int blendMode = static_cast<int>(slot->getData().getBlendMode());
        const size_t pair = mesh->getBufferPos();
        // A run also breaks when the mesh buffer moved to another GL buffer pair after the run
        // started.
        if (handle != previousTextureHandle || vertexBufferFull || blendMode != previousBlendMode ||
            (segmentIndexStart >= 0 && pair != segmentPair)) {
            if (segmentIndexStart >= 0)
                assembler->updateIARange(materialCount - 1, segmentIndexStart, segmentIndexCount);
            const double hash = materialHash(static_cast<uint32_t>(handle), blendMode, _premultipliedAlpha, _useTint,
                                             _batchEnabled, templateHash);
            updateMaterial(assembler, materialCount, _effectTemplate, _effectVersion, _materialVersions, texture,
                           blendMode, premultiplied, hash);
            // Index positions count 16-bit indices.
            segmentIndexStart = static_cast<int32_t>(indexBuffer.getCurPos() / 2);
            segmentPair = pair;
            assembler->updateIABuffer(materialCount, mesh->getCurrentGLVB(), mesh->getCurrentGLIB());
            previousBlendMode = blendMode;
            segmentIndexCount = 0;
            ++materialCount;
            previousTextureHandle = handle;
        }

        // A slot with no vertices or indices may still open a material but adds nothing to it.
        if (k > 0 && n > 0) {
            if (_batchEnabled) {
                const engine::Mat4& world = _nodeProxy->getWorldMatrix();
                for (size_t i = 0; i < n; ++i) {
                    auto* v = reinterpret_cast<float*>(vertexBase + i * stride);
                    const float x = v[0], y = v[1];
                    v[0] = world.m[0] * x + world.m[4] * y + world.m[12];
                    v[1] = world.m[1] * x + world.m[5] * y + world.m[13];
                }
            }
            // The slot's indices, moved past the vertices written before in this pair.
            const size_t firstVertex = vertexBuffer.getCurPos() / stride;
            indexBuffer.checkSpace(k * 2, true);
            auto* indices = reinterpret_cast<uint16_t*>(indexBuffer.getWritePointer());
            for (size_t i = 0; i < k; ++i) indices[i] = static_cast<uint16_t>(slotIndices[i] + firstVertex);
            // Moved only after the indices are rebased, so firstVertex pointed at this slot's
            // vertices.
            vertexBuffer.move(n * stride);
            indexBuffer.move(k * 2);
            segmentIndexCount += static_cast<int32_t>(k);
        }
        _clipper->clipEnd(*slot);
    }
    // Ends any clipping still open after the last slot.
    _clipper->clipEnd();
    if (effect) effect->end();
    // Closes the last run's range.
    if (segmentIndexStart >= 0) assembler->updateIARange(materialCount - 1, segmentIndexStart, segmentIndexCount);

    if (debug) {
        if (_debugBones) {
            Vector<Bone*>& bones = _skeleton->getBones();
            // Bones record: tag, bones·4, then each bone's world origin and tip, the tip lying its
            // length along the bone's axis (a, c).
            if (debugOut.reserve(2 + bones.size() * 4)) {
                debugOut.put(kDebugBones);
                debugOut.put(static_cast<float>(bones.size() * 4));
                for (Bone* bone : bones) {
                    const float length = bone->getData().getLength();
                    debugOut.put(bone->getWorldX());
                    debugOut.put(bone->getWorldY());
                    debugOut.put(length * bone->getA() + bone->getWorldX());
                    debugOut.put(length * bone->getC() + bone->getWorldY());
                }
            }
        }
        // If any record did not fit, the whole frame's debug data is dropped rather than kept
        // partial.
        if (_debugBuffer->isOutRange()) {
            _debugBuffer->reset();
            engine::log("Spine debug data is too large, debug buffer has no space to put in it!!!!!!!!!!");
            engine::log("You can adjust MAX_DEBUG_BUFFER_SIZE macro");
        }
        // The end tag is written last; after a reset it is the only record.
        if (debugOut.reserve(1)) debugOut.put(kDebugEnd);
    }

    // Only a real-time attach util is synced, from the posed skeleton.
    if (auto* realTime = dynamic_cast<RealTimeAttachUtil*>(_attachUtil)) realTime->syncAttachedNode(_nodeProxy, _skeleton);
}

}  // namespace spine
