/*
 * Engine-side proxy of one runtime armature. It binds and unbinds the armature so that the
 * armature holds one reference on it while bound. Each frame it writes the armature's slots, and
 * those of the child armatures they show, as vertices and indices into the middleware mesh buffer.
 * Runs of slots that share texture, blend mode and buffer pair become assembler segments with one
 * material each. The runtime's events go to one script callback, filtered by the listened types.
 * It also finds the root display and maps points into the root armature's space.
 */
#include "engine/skeletal/dragonbones/EngineArmatureDisplay.h"

#include <new>

#include "engine/foundation/Retain.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/foundation/Log.h"
#include "engine/renderer/MiddlewareBuffer.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/gfx/Texture2D.h"
#include "engine/skeletal/dragonbones/DisplayMaterials.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/Bone.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/skeletal/dragonbones/AttachUtil.h"
#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones/EngineSlot.h"

namespace dragonBones {

EngineArmatureDisplay* EngineArmatureDisplay::create() {
    auto* display = new (std::nothrow) EngineArmatureDisplay();
    if (display) display->autorelease();
    return display;
}

EngineArmatureDisplay::~EngineArmatureDisplay() {
    // _armature is cleared before detaching and disposing, so nothing reached during the dispose
    // finds this display still bound.
    if (Armature* armature = _armature) {
        _armature = nullptr;
        // The armature's later return to its pool must not reach this display.
        armature->_detachProxy(this, this);
        armature->dispose();
    }
    if (_effectTemplate) _effectTemplate->release();
    delete _debugBuffer;
    if (_nodeProxy) _nodeProxy->release();
    if (_attachUtil) _attachUtil->release();
}

void EngineArmatureDisplay::dbInit(Armature* armature) {
    _armature = armature;
    // The reference is taken only when this display is the armature's proxy, and only once. A
    // second dbInit while bound retains nothing more, so the single release in dbClear balances
    // it.
    if (armature && armature->getProxy() == this && !_armatureReference) {
        _armatureReference = true;
        retain();
    }
}

void EngineArmatureDisplay::dbClear() {
    Armature* armature = _armature;
    _armature = nullptr;
    // Detaches only when the armature still names this display as its proxy. An armature already
    // given another proxy is left as it is.
    if (armature && armature->getProxy() == this) armature->_detachProxy(this, this);
    if (_armatureReference) {
        _armatureReference = false;
        release();  // may delete this display: nothing after it
    }
}

void EngineArmatureDisplay::bindNodeProxy(engine::renderer::NodeProxy* node) { engine::replaceRetained(_nodeProxy, node); }

void EngineArmatureDisplay::setAttachUtil(AttachUtilBase* attachUtil) { engine::replaceRetained(_attachUtil, attachUtil); }

// A frame's render: the node's assembler made ready, the armature's slots written into the middleware
// manager's mesh buffer for 20-byte vertices with one material per segment, then the attached nodes
// put on the bones.
void EngineArmatureDisplay::dbRender() {
    // Materials are copied from the effect template, so without it, or without a node, nothing is
    // drawn.
    if (!_nodeProxy || !_effectTemplate) return;
    auto* assembler = dynamic_cast<engine::renderer::CustomAssembler*>(_nodeProxy->getAssembler());
    if (!assembler) return;
    // The assembler is reset before the armature checks, so a node with no armature, or a child
    // armature, draws nothing from earlier frames. Batched vertices are already in world space
    // (see the multiply in traverseArmature), so the node's model matrix is used only when not
    // batching.
    assembler->reset();
    assembler->setUseModel(!_batch);
    // A child armature is drawn by its root's traversal through the slot showing it, so it does
    // not render on its own.
    if (!_armature || _armature->getParent()) return;
    auto* manager = engine::middleware::MiddlewareManager::getInstance();
    if (!manager || !manager->isRendering()) return;
    RenderState state;
    state.assembler = assembler;
    state.mesh = manager->getMeshBuffer(5);
    state.nodeOpacity = _nodeProxy->getRealOpacity() / 255.0f;
    if (state.mesh) {
        traverseArmature(_armature, 1.0f, state);
        // Closes the last segment the traversal opened. segmentStart stays -1 when no slot drew,
        // so no range is set.
        if (state.segmentStart >= 0)
            assembler->updateIARange(state.materialCount - 1, state.segmentStart, state.segmentCount);
    }
    // A utility of the cache-mode class follows the live bones here all the same.
    if (_attachUtil) RealTimeAttachUtil::syncAttachedNode(*_attachUtil, _nodeProxy);
    if (_debugBones) writeDebugBones();
}

void EngineArmatureDisplay::traverseArmature(Armature* armature, float parentOpacity, RenderState& state) {
    engine::middleware::MeshBuffer* mesh = state.mesh;
    engine::middleware::IOBuffer& vb = mesh->getVB();
    engine::middleware::IOBuffer& ib = mesh->getIB();
    const engine::Mat4& nodeWorld = _nodeProxy->getWorldMatrix();
    constexpr std::size_t kStride = sizeof(SlotVertex);
    for (Slot* base : armature->getSlots()) {
        if (!base || !base->getVisible()) continue;
        auto* slot = static_cast<EngineSlot*>(base);
        slot->updateWorldMatrix();
        if (Armature* child = slot->getChildArmature()) {
            // The child's opacity is the showing slot's alpha byte over 255 times the parent's.
            // For example, slot alpha 128 under a parent of 1 gives about 0.502.
            traverseArmature(child, slot->getColor().a * parentOpacity / 255.0f, state);
            continue;
        }
        engine::middleware::Texture2D* texture = slot->getTexture();
        engine::renderer::Texture2D* native = texture ? texture->getNativeTexture() : nullptr;
        // A region whose texture was never uploaded draws nothing.
        if (!native) continue;
        const int32_t vertexCount = slot->getVertexCount();
        const int32_t indexCount = slot->getIndexCount();
        // Empty meshes are skipped before they can open a segment with no indices.
        if (vertexCount <= 0 || indexCount <= 0) continue;
        const int64_t textureKey = static_cast<int64_t>(native->getHandle());
        const std::size_t vertexBytes = static_cast<std::size_t>(vertexCount) * kStride;
        // A true result means the vertex buffer moved to another buffer pair. It is handled like a
        // texture change, because the following indices must go into a segment bound to the new GL
        // buffers.
        const bool switched = vb.checkSpace(vertexBytes, true);
        const int blendMode = static_cast<int>(slot->_blendMode);

        if (textureKey != state.previousTextureKey || switched || blendMode != state.previousBlendMode) {
            // Closes the open segment under its own material index, materialCount - 1.
            if (state.segmentStart >= 0)
                state.assembler->updateIARange(state.materialCount - 1, state.segmentStart, state.segmentCount);
            // The hash covers texture, blend mode, premultiplied alpha, batching and the
            // template's hash. updateMaterial also gets the version counters, so a material copied
            // under an older template or alpha setting is remade.
            const double hash =
                materialHash(static_cast<uint32_t>(textureKey), blendMode, _premultipliedAlpha, _batch, _effectTemplate->getHash());
            updateMaterial(state.assembler, state.materialCount, _effectTemplate, _effectVersion, _materialVersions, native,
                           blendMode, _premultipliedAlpha, hash);
            // The index buffer position is in bytes and indices are 16-bit, so 600 bytes means the
            // segment starts at index 300.
            state.segmentStart = static_cast<int32_t>(ib.getCurPos() / 2);
            state.assembler->updateIABuffer(state.materialCount, mesh->getCurrentGLVB(), mesh->getCurrentGLIB());
            state.previousBlendMode = blendMode;
            state.previousTextureKey = textureKey;
            state.segmentCount = 0;
            ++state.materialCount;
        }

        const engine::Color4B& slotColor = slot->getColor();
        // The node's opacity (0 to 1) times the slot's alpha byte times the parent's opacity gives
        // 0 to 255. For example, 1 × 255 × 0.5 = 127.5.
        const float alpha = state.nodeOpacity * slotColor.a * parentOpacity;
        // With premultiplied alpha the colour is scaled by alpha/255. For example, _color.r 1,
        // slot r 200 and alpha 127.5 give 100.
        const float f = _premultipliedAlpha ? alpha / 255.0f : 1.0f;
        const uint8_t r = colorByte(_color.r * slotColor.r * f);
        const uint8_t g = colorByte(_color.g * slotColor.g * f);
        const uint8_t b = colorByte(_color.b * slotColor.b * f);
        const uint8_t a = colorByte(alpha);

        engine::Mat4 drawn = slot->getWorldMatrix();
        // The armature's space has y pointing down, so y is flipped before the vertices are
        // placed.
        negateY(&drawn);
        engine::Mat4 batched;
        const engine::Mat4* m = &drawn;
        if (_batch) {
            engine::Mat4::multiply(nodeWorld, drawn, &batched);
            m = &batched;
        }
        const SlotVertex* local = slot->getLocalVertices();
        SlotVertex* world = slot->getWorldVertices();
        // Only the 2D affine part of the column-major matrix is used (m[0], m[4], m[12] for x).
        // Colour is written per vertex from the slot-wide values above.
        for (int32_t i = 0; i < vertexCount; ++i) {
            const float x = local[i].x, y = local[i].y;
            world[i].x = m->m[0] * x + m->m[4] * y + m->m[12];
            world[i].y = m->m[1] * x + m->m[5] * y + m->m[13];
            world[i].r = r;
            world[i].g = g;
            world[i].b = b;
            world[i].a = a;
        }
        // The position is taken before writing, so it is the byte offset of this slot's first
        // vertex.
        const std::size_t firstVertexPos = vb.getCurPos();
        vb.writeBytes(world, vertexBytes);

        const std::size_t indexBytes = static_cast<std::size_t>(indexCount) * 2;
        ib.checkSpace(indexBytes, true);
        const uint16_t* indices = slot->getIndices();
        // When the index buffer still cannot fit the indices after checkSpace, it is marked out of
        // range instead of written.
        if (indexBytes > ib.getCapacity() - ib.getCurPos()) {
            ib.setOutRange(true);
        } else if (firstVertexPos < kStride) {
            ib.writeBytes(indices, indexBytes);
        } else {
            writeOffsetIndices(ib, indices, static_cast<std::size_t>(indexCount),
                               static_cast<uint16_t>(firstVertexPos / kStride));
        }
        // Counts indices, not vertices, matching the index range given to updateIARange.
        state.segmentCount += indexCount;
    }
}

void EngineArmatureDisplay::writeDebugBones() {
    // 409600 bytes hold 102400 floats: one count plus four per bone, so at most 25599 bones fit.
    constexpr std::size_t kDebugBufferBytes = 409600;
    if (!_debugBuffer) {
        _debugBuffer = new engine::middleware::IOTypedArray(se::Object::TypedArrayType::FLOAT32, kDebugBufferBytes);
    }
    // The array is rewritten from the start on every render.
    _debugBuffer->reset();
    const std::vector<Bone*>& bones = _armature->getBones();
    const std::size_t floats = 1 + 4 * bones.size();
    if (floats * sizeof(float) > _debugBuffer->getCapacity()) {
        // A zero count at offset 0 lets scripts read no bones instead of stale ones.
        if (_debugBuffer->getCapacity() >= sizeof(float)) _debugBuffer->writeFloat32(0, 0.0f);
        engine::log("Dragonbones debug data is too large,debug buffer has no space to put in it!!!!!!!!!!");
        engine::log("You can adjust MAX_DEBUG_BUFFER_SIZE in MiddlewareMacro");
        return;
    }
    _debugBuffer->writeFloat32(static_cast<float>(4 * bones.size()));
    for (const Bone* bone : bones) {
        const Matrix& m = bone->globalTransformMatrix;
        const float dataLength = bone->getBoneData() ? bone->getBoneData()->length : 0.0f;
        const float length = dataLength > 5.0f ? dataLength : 5.0f;
        _debugBuffer->writeFloat32(m.tx);
        _debugBuffer->writeFloat32(m.ty);
        // (a, b) is the bone's transformed x axis, so the line runs from its origin along that
        // axis for `length`.
        _debugBuffer->writeFloat32(m.tx + length * m.a);
        _debugBuffer->writeFloat32(m.ty + length * m.b);
    }
}

void EngineArmatureDisplay::dispose(bool /*disposeProxy*/) {
    if (!_armature) return;
    Armature* armature = _armature;
    // _armatureReference is left for dbClear. Because _armature is already null, that later
    // dbClear releases without detaching again.
    _armature = nullptr;
    armature->dispose();
}

bool EngineArmatureDisplay::hasDBEventListener(const std::string& type) const {
    return _listenedEventTypes.find(type) != _listenedEventTypes.end();
}

void EngineArmatureDisplay::dispatchDBEvent(const std::string& type, EventObject* value) {
    // Without a callback, events are dropped even for listened types.
    if (!_eventCallback || !hasDBEventListener(type)) return;
    // A copy: the callback may replace itself or let this display go.
    const DBEventCallback callback = _eventCallback;
    callback(value);
}

void EngineArmatureDisplay::addDBEventListener(const std::string& type, const EventListener& /*listener*/) {
    // The map's value is always true; only the key's presence matters.
    _listenedEventTypes[type] = true;
}

void EngineArmatureDisplay::removeDBEventListener(const std::string& type, const EventListener& /*listener*/) {
    _listenedEventTypes.erase(type);
}

Animation* EngineArmatureDisplay::getAnimation() const { return _armature ? _armature->getAnimation() : nullptr; }

uint32_t EngineArmatureDisplay::getRenderOrder() const { return _nodeProxy ? _nodeProxy->getRenderOrder() : 0; }

EngineArmatureDisplay* EngineArmatureDisplay::getRootDisplay() {
    Armature* armature = _armature;
    if (!armature) return this;
    // Climbs through the parent slots to the topmost armature, stopping at a slot that has no
    // armature.
    while (Slot* parent = armature->getParent()) {
        Armature* above = parent->getArmature();
        if (!above) break;
        armature = above;
    }
    if (armature == _armature) return this;
    auto* root = dynamic_cast<EngineArmatureDisplay*>(armature->getProxy());
    // Falls back to this display when the root armature's proxy is not an EngineArmatureDisplay.
    return root ? root : this;
}

engine::Vec2 EngineArmatureDisplay::convertToRootSpace(const engine::Vec2& point) const {
    auto* slot = _armature ? static_cast<EngineSlot*>(_armature->getParent()) : nullptr;
    if (!slot) return point;
    // The slot's world matrix is refreshed first, so the point follows the current pose.
    slot->updateWorldMatrix();
    const float* m = slot->getWorldMatrix().m;
    return engine::Vec2(m[0] * point.x + m[4] * point.y + m[12], m[1] * point.x + m[5] * point.y + m[13]);
}

void EngineArmatureDisplay::setColor(const engine::Color4B& color) {
    // Each channel becomes 0 to 1; for example, 128 gives about 0.502.
    _color.r = color.r / 255.0f;
    _color.g = color.g / 255.0f;
    _color.b = color.b / 255.0f;
    _color.a = color.a / 255.0f;
}

void EngineArmatureDisplay::setEffect(engine::renderer::EffectVariant* effect) {
    // The version changes only for a different effect, so reassigning the same one does not
    // rebuild materials.
    if (effect != _effectTemplate) ++_effectVersion;
    engine::replaceRetained(_effectTemplate, effect);
}

}  // namespace dragonBones
