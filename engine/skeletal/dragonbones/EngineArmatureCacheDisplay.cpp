/*
 * Plays an armature from baked frames. update guards against re-entry and holds the display, then
 * advance turns scaled time into a frame index, has the cache bake up to it, counts loops and
 * raises events. render reads the frame index advance chose, so the two share _currentFrameIndex.
 * _playCount lets advance notice a playAnimation made by one of its callbacks. _effectVersion and
 * _materialVersions decide when a material is copied again from the template.
 */
#include "engine/skeletal/dragonbones/EngineArmatureCacheDisplay.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/Retain.h"
#include "engine/gfx/Texture2D.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/skeletal/dragonbones/DisplayMaterials.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/skeletal/dragonbones-runtime/Animation.h"
#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/EventObject.h"
#include "engine/skeletal/dragonbones-runtime/WorldClock.h"
#include "engine/skeletal/dragonbones/AttachUtil.h"
#include "engine/skeletal/dragonbones/EngineFactory.h"

namespace dragonBones {

namespace {

// May be null; every caller checks it.
engine::middleware::MiddlewareManager* manager() { return engine::middleware::MiddlewareManager::getInstance(); }

}  // namespace

EngineArmatureCacheDisplay::EngineArmatureCacheDisplay(const std::string& armatureName, const std::string& armatureKey,
                                                       const std::string& atlasUUID, bool isShare) {
    if (isShare) {
        // The shared cache comes from the cache manager and is held through replaceRetained.
        engine::replaceRetained(_cache, ArmatureCacheMgr::getInstance()->buildArmatureCache(armatureName, armatureKey, atlasUUID));
    } else {
        _cache = new ArmatureCache(armatureName, armatureKey, atlasUUID);
    }
    _eventObject = BaseObject::takeFromPool<EventObject>();
    // Registered as a timer of the middleware manager, which then calls update and render.
    beginSchedule();
}

EngineArmatureCacheDisplay::~EngineArmatureCacheDisplay() { dispose(); }

void EngineArmatureCacheDisplay::dispose() {
    // A second call returns here, so the destructor after an explicit dispose does nothing more.
    if (_disposed) return;
    _disposed = true;
    // Cleared before the cache it came from is released.
    _animationRecord = nullptr;
    engine::replaceRetained<ArmatureCache>(_cache, nullptr);
    if (EventObject* event = _eventObject) {
        _eventObject = nullptr;
        event->returnToPool();
    }
    engine::replaceRetained<AttachUtilBase>(_attachUtil, nullptr);
    engine::replaceRetained<engine::renderer::NodeProxy>(_nodeProxy, nullptr);
    engine::replaceRetained<engine::renderer::EffectVariant>(_effectTemplate, nullptr);
    // beginSchedule checks _disposed, so the display cannot be registered again later.
    stopSchedule();
}

void EngineArmatureCacheDisplay::beginSchedule() {
    if (_disposed) return;
    if (auto* m = manager()) m->addTimer(this);
}

void EngineArmatureCacheDisplay::stopSchedule() {
    if (auto* m = manager()) m->removeTimer(this);
}

uint32_t EngineArmatureCacheDisplay::getRenderOrder() const { return _nodeProxy ? _nodeProxy->getRenderOrder() : 0; }

void EngineArmatureCacheDisplay::playAnimation(const std::string& name, int playTimes) {
    if (_disposed) return;
    // advance compares this count before and after raising "start" to detect a new animation.
    ++_playCount;
    _animationName = name;
    _loopsWanted = playTimes;
    // Null with no cache or an unknown name; advance then returns before doing anything.
    _animationRecord = _cache ? _cache->buildAnimationData(name) : nullptr;
    if (!_animationRecord && _cache && _cache->getArmature())
        engine::log("E/dragonbones: the cached armature has no animation \"%s\": nothing plays", name.c_str());
    _playbackFinished = false;
    _startDispatched = false;
    _loopsPlayed = 0;
    _currentFrameIndex = 0;
    _playTime = 0.0f;
}

void EngineArmatureCacheDisplay::updateAnimationCache(const std::string& name) {
    if (!_disposed && _cache) _cache->updateAnimation(name);
}

void EngineArmatureCacheDisplay::updateAllAnimationCache() {
    if (!_disposed && _cache) _cache->updateAllAnimations();
}

Armature* EngineArmatureCacheDisplay::getArmature() const { return _cache ? _cache->getArmature() : nullptr; }

Animation* EngineArmatureCacheDisplay::getAnimation() const {
    Armature* armature = getArmature();
    return armature ? armature->getAnimation() : nullptr;
}

void EngineArmatureCacheDisplay::dispatchDBEvent(const std::string& type, EventObject* value) {
    // Only types added with addDBEventListener reach the callback.
    if (_disposed || !_eventCallback || _listenedEventTypes.find(type) == _listenedEventTypes.end()) return;
    // A copy: the callback may replace itself or dispose this display.
    const EngineArmatureDisplay::DBEventCallback callback = _eventCallback;
    callback(value);
}

void EngineArmatureCacheDisplay::raise(const char* type) {
    if (_disposed || !_eventObject) return;
    // One pooled event object serves every raise; only its type changes.
    _eventObject->type = type;
    dispatchDBEvent(type, _eventObject);
}

void EngineArmatureCacheDisplay::update(float dt) {
    if (_disposed) return;
    // A callback calling update would otherwise run advance inside itself.
    if (_updating) {
        engine::log("E/dragonbones: the cached display is updating already (update from one of its event callbacks): refused");
        return;
    }
    // Whatever its event callbacks do, the display stays until the update has returned.
    retain();
    _updating = true;
    advance(_timeStep.usable(dt, "W/dragonbones: EngineArmatureCacheDisplay::update"));
    _updating = false;
    release();  // may delete this display: nothing after it
}

void EngineArmatureCacheDisplay::advance(float dt) {
    EngineFactory* factory = EngineFactory::getFactory();
    // The clock's scale multiplies the display's own; with no factory or clock it is 1.
    WorldClock* clock = factory ? EngineFactory::getClock() : nullptr;
    const float clockTimeScale = clock ? clock->timeScale : 1.0f;
    if (!_animationRecord || !_cache) return;

    if (_playbackFinished) {
        if (!_animationRecord->complete) _cache->updateToFrame(_animationName, -1);
        return;
    }
    // "start" fires only at the very beginning: no time played and no loop finished.
    if (!_startDispatched && _playTime <= 0.00001f && _loopsPlayed == 0) {
        _startDispatched = true;
        const uint32_t playing = _playCount;
        raise(EventObject::START);
        // The callback disposed the display or started another animation (a missing one included):
        // this update is done.
        if (_disposed || _playCount != playing || !_animationRecord) return;
    }
    // Example: clock scale 1, display scale 2, dt 0.016 add 0.032 seconds.
    _playTime += clockTimeScale * _timeScale * dt;
    const float frameIndex = std::floor(_playTime / ArmatureCache::kFrameTime);
    // NaN, infinities, negative times from a negative scale, and values past the int32 range all
    // map to frame 0.
    const int64_t frame = std::isfinite(frameIndex) && frameIndex < 2147483647.0f && frameIndex >= 0.0f
                              ? static_cast<int64_t>(frameIndex)
                              : 0;
    if (!_animationRecord->complete) _cache->updateToFrame(_animationName, frame);
    const int64_t frameCount = static_cast<int64_t>(_animationRecord->getFrameCount());
    // Until the record is complete there is no looping or completion; the computed frame is shown
    // as it is.
    if (!_animationRecord->complete) {
        _currentFrameIndex = static_cast<int32_t>(frame);
        return;
    }
    // Example: with 10 frames, frames 0 to 8 are shown directly; frame 9 or beyond ends a loop.
    if (frame < frameCount - 1) {
        _currentFrameIndex = static_cast<int32_t>(frame);
        return;
    }
    _playTime = 0.0f;
    ++_loopsPlayed;
    // A loopsWanted of 0 or less loops forever. With 2, the first loop end shows frame 0 again and
    // the second finishes on the last frame, resetting loopsPlayed to 0.
    if (_loopsWanted >= 1 && _loopsPlayed >= _loopsWanted) {
        _loopsPlayed = 0;
        _playbackFinished = true;
        _currentFrameIndex = static_cast<int32_t>(frameCount - 1);
    } else {
        _currentFrameIndex = 0;
    }
    // "complete" fires at every loop end, including the last. "loopComplete" follows unless that
    // callback disposed the display.
    raise(EventObject::COMPLETE);
    if (_disposed) return;
    raise(EventObject::LOOP_COMPLETE);
}

// A frame's render: the node's assembler made ready, the frame's segments copied into the middleware
// manager's mesh buffer for 20-byte vertices (node colour and opacity applied, with batching also the
// node's world matrix), one material per segment, then the attached nodes put on the frame's bones.
void EngineArmatureCacheDisplay::render(float /*dt*/) {
    // Without a node or an effect template there is nothing to give materials to.
    if (_disposed || !_nodeProxy || !_effectTemplate) return;
    auto* assembler = dynamic_cast<engine::renderer::CustomAssembler*>(_nodeProxy->getAssembler());
    if (!assembler) return;
    assembler->reset();
    // When batching, writeFrame puts vertices in world space itself, so the assembler's model
    // matrix is turned off.
    assembler->setUseModel(!_batch);
    const ArmatureCache::Frame* frame = _animationRecord ? _animationRecord->getFrame(_currentFrameIndex) : nullptr;
    if (!frame) return;
    auto* m = manager();
    if (!m || !m->isRendering()) return;
    engine::middleware::MeshBuffer* mesh = nullptr;
    // A mesh buffer is fetched only when the frame has segments and colour spans; otherwise only
    // the attached nodes are synchronised.
    if (!frame->segments.empty() && !frame->colorSpans.empty()) mesh = m->getMeshBuffer(5);
    if (mesh) writeFrame(*frame, *mesh, assembler);
    if (_attachUtil) CacheModeAttachUtil::syncAttachedNode(*_attachUtil, _nodeProxy, frame);
}

void EngineArmatureCacheDisplay::writeFrame(const ArmatureCache::Frame& frame, engine::middleware::MeshBuffer& mesh,
                                            engine::renderer::CustomAssembler* assembler) {
    // Each vertex holds x and y floats in bytes 0 to 7 and colour bytes in 16 to 19; the rest is
    // copied unchanged.
    constexpr std::size_t kStride = 20;
    // Node opacity replaces the alpha given by setColor, on every render.
    _color.a = _nodeProxy->getRealOpacity() / 255.0f;
    // When the colour is white, fully opaque and not premultiplied, the baked colour bytes are
    // kept as they are.
    const bool recolour = std::fabs(_color.r - 1) > 0.0001f || std::fabs(_color.g - 1) > 0.0001f ||
                          std::fabs(_color.b - 1) > 0.0001f || std::fabs(_color.a - 1) > 0.0001f ||
                          _premultipliedAlpha;
    engine::middleware::IOBuffer& vb = mesh.getVB();
    engine::middleware::IOBuffer& ib = mesh.getIB();
    const engine::Mat4& world = _nodeProxy->getWorldMatrix();
    const uint8_t* frameVertices = frame.vertices.getBuffer();
    const auto* frameIndices = reinterpret_cast<const uint16_t*>(frame.indices.getBuffer());
    const std::size_t frameVertexBytes = frame.vertices.getCurPos();
    const std::size_t frameIndexCount = frame.indices.getCurPos() / 2;
    // These offsets advance for every segment, drawn or skipped, so each segment reads its own
    // slice of the frame.
    std::size_t vertexFloatOffset = 0;
    std::size_t indexOffset = 0;
    std::size_t span = 0;
    std::size_t materialCount = 0;
    for (const ArmatureCache::Segment& segment : frame.segments) {
        const std::size_t vertexBytes = static_cast<std::size_t>(segment.vertexFloatCount) * 4;
        const auto indexCount = static_cast<std::size_t>(segment.indexCount);
        const std::size_t segmentFloatOffset = vertexFloatOffset;
        const std::size_t segmentIndexOffset = indexOffset;
        vertexFloatOffset += static_cast<std::size_t>(segment.vertexFloatCount);
        indexOffset += indexCount;
        // A segment reaching past the frame's data ends the copy; the segments before it keep
        // their materials.
        if (vertexFloatOffset * 4 > frameVertexBytes || indexOffset > frameIndexCount) break;
        engine::renderer::Texture2D* native = segment.texture ? segment.texture->getNativeTexture() : nullptr;
        // A segment whose texture was never uploaded draws nothing.
        if (!native || vertexBytes == 0) continue;

        vb.checkSpace(vertexBytes, true);
        const std::size_t firstVertexPos = vb.getCurPos();
        // Capacity is checked again after checkSpace. On overflow the buffer is marked out of
        // range and no vertices are written, but the segment still gets its range and material.
        if (vertexBytes > vb.getCapacity() - firstVertexPos) {
            vb.setOutRange(true);
        } else {
            uint8_t* out = vb.getWritePointer();
            std::memcpy(out, frameVertices + segmentFloatOffset * 4, vertexBytes);
            const std::size_t vertexCount = vertexBytes / kStride;
            for (std::size_t i = 0; i < vertexCount; ++i) {
                uint8_t* vertex = out + i * kStride;
                if (_batch) {
                    float xy[2];
                    std::memcpy(xy, vertex, sizeof xy);
                    // 2D affine transform from the column-major matrix: a translation of 100 in
                    // m[12] adds 100 to x.
                    const float x = world.m[0] * xy[0] + world.m[4] * xy[1] + world.m[12];
                    const float y = world.m[1] * xy[0] + world.m[5] * xy[1] + world.m[13];
                    xy[0] = x;
                    xy[1] = y;
                    std::memcpy(vertex, xy, sizeof xy);
                }
                if (recolour) {
                    // k is the vertex's float offset within the frame. A segment starting at float
                    // 10 puts its vertex 2 at 20.
                    const std::size_t k = segmentFloatOffset + i * (kStride / 4);
                    // span only moves forward across vertices and segments. It stops at the first
                    // span whose offset is above k, or at the last span.
                    while (span + 1 < frame.colorSpans.size() &&
                           static_cast<std::size_t>(frame.colorSpans[span].vertexFloatOffset) <= k)
                        ++span;
                    const engine::Color4F& s = frame.colorSpans[span].color;
                    const float a = s.a * _color.a;
                    // Premultiplied: RGB is scaled by alpha. Span alpha 255 at node alpha 0.5
                    // gives a = 127.5 and f = 0.5, halving RGB.
                    const float f = _premultipliedAlpha ? a / 255.0f : 1.0f;
                    vertex[16] = colorByte(_color.r * f * s.r);
                    vertex[17] = colorByte(_color.g * f * s.g);
                    vertex[18] = colorByte(_color.b * f * s.b);
                    vertex[19] = colorByte(a);
                }
            }
            vb.move(vertexBytes);
        }

        ib.checkSpace(indexCount * 2, true);
        // The range starts at the index buffer's position before this segment's indices are
        // written.
        assembler->updateIARange(materialCount, static_cast<int32_t>(ib.getCurPos() / 2),
                                 static_cast<int32_t>(indexCount));
        if (indexCount * 2 > ib.getCapacity() - ib.getCurPos()) {
            ib.setOutRange(true);
        } else {
            // Rebases the segment-local indices onto where its vertices landed: a first vertex at
            // byte 200 gives an offset of 10.
            writeOffsetIndices(ib, frameIndices + segmentIndexOffset, indexCount,
                               static_cast<uint16_t>(firstVertexPos / kStride));
        }
        assembler->updateIABuffer(materialCount, mesh.getCurrentGLVB(), mesh.getCurrentGLIB());
        const double hash = materialHash(static_cast<uint32_t>(native->getHandle()), segment.blendMode, _premultipliedAlpha, _batch,
                                         _effectTemplate->getHash());
        // Material index counts only the segments drawn, matching the IA range index above.
        updateMaterial(assembler, materialCount, _effectTemplate, _effectVersion, _materialVersions, native,
                       segment.blendMode, _premultipliedAlpha, hash);
        ++materialCount;
    }
}

void EngineArmatureCacheDisplay::bindNodeProxy(engine::renderer::NodeProxy* node) {
    if (!_disposed) engine::replaceRetained(_nodeProxy, node);
}

void EngineArmatureCacheDisplay::setEffect(engine::renderer::EffectVariant* effect) {
    if (_disposed) return;
    // A new template bumps the version, so every material is copied again at its next use.
    if (effect != _effectTemplate) ++_effectVersion;
    engine::replaceRetained(_effectTemplate, effect);
}

void EngineArmatureCacheDisplay::setAttachUtil(AttachUtilBase* attachUtil) {
    if (!_disposed) engine::replaceRetained(_attachUtil, attachUtil);
}

void EngineArmatureCacheDisplay::setColor(const engine::Color4B& color) {
    // This alpha lasts only until the next render, which replaces it with the node's opacity.
    _color = engine::Color4F(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
}

}  // namespace dragonBones
