/*
 * Time and drawing are split between calls: update guards against re-entry and keeps the player
 * alive, advance turns scaled time into `_currentFrameIndex` and fires the listeners, and render
 * later reads `_currentRecord` at that index to fill the middleware buffers. setAnimation is the
 * one place that resets the play state, and it bumps `_playGeneration` so advance can tell when a
 * listener switched animations. Most other calls forward to the cache and do nothing when there is
 * none.
 */
#include "engine/skeletal/spine/SkeletonCacheAnimation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/gfx/Texture2D.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/foundation/Retain.h"
#include "engine/renderer/Retain.h"
#include "engine/skeletal/spine/AttachUtil.h"
#include "engine/skeletal/spine/MaterialSupport.h"

namespace spine {

using engine::middleware::MiddlewareManager;
using engine::renderer::replaceRetained;

namespace {

// Bytes for one colour span: the light RGBA and the dark (tint) RGBA copied into each vertex of
// the span.
struct SpanColor {
    uint8_t light[4];
    uint8_t dark[4];
};

// Alpha is the span's alpha times the node's. With premultiplied alpha the RGB channels are also
// scaled by that alpha over 255. E.g. span alpha 255 and node alpha 0.5 give a = 127.5 and m =
// 0.5, so a baked red of 200 under node red 1 becomes 100. Dark alpha is 255 when premultiplied,
// else 0.
SpanColor spanColor(const SkeletonCache::ColorSpan& span, const engine::Color4F& node, bool premultiplied) {
    const float a = span.light[3] * node.a;
    const float m = premultiplied ? a / 255 : 1;
    auto byte = colorByte;
    SpanColor c;
    c.light[0] = byte(span.light[0] * node.r * m);
    c.light[1] = byte(span.light[1] * node.g * m);
    c.light[2] = byte(span.light[2] * node.b * m);
    c.light[3] = byte(a);
    c.dark[0] = byte(span.dark[0] * node.r * m);
    c.dark[1] = byte(span.dark[1] * node.g * m);
    c.dark[2] = byte(span.dark[2] * node.b * m);
    c.dark[3] = premultiplied ? 255 : 0;
    return c;
}

}  // namespace

// A shared player takes a retain on the manager's cache. A private one keeps its own cache only
// when its skeleton loaded, releasing it otherwise and leaving `_cache` null. The timer is
// registered either way.
SkeletonCacheAnimation::SkeletonCacheAnimation(const std::string& uuid, bool isShareCache) {
    if (isShareCache) {
        _cache = SkeletonCacheMgr::getInstance()->buildSkeletonCache(uuid);
        if (_cache) _cache->retain();
    } else {
        auto* cache = new SkeletonCache();
        cache->initWithUUID(uuid);
        if (cache->getSkeleton()) _cache = cache;
        else cache->release();
    }
    beginSchedule();
}

SkeletonCacheAnimation::~SkeletonCacheAnimation() {
    // Unregistered first, so the manager stops calling update on a player being destroyed.
    stopSchedule();
    if (_cache) _cache->release();
    _cache = nullptr;
    delete _headRecord;
    _headRecord = nullptr;
    _animationQueue.clear();
    // Replacing each retained pointer with null releases the object held.
    replaceRetained(_attachUtil, static_cast<AttachUtilBase*>(nullptr));
    replaceRetained(_nodeProxy, static_cast<engine::renderer::NodeProxy*>(nullptr));
    replaceRetained(_effectTemplate, static_cast<engine::renderer::EffectVariant*>(nullptr));
}

void SkeletonCacheAnimation::beginSchedule() { MiddlewareManager::getInstance()->addTimer(this); }

void SkeletonCacheAnimation::stopSchedule() { MiddlewareManager::getInstance()->removeTimer(this); }

// 0 while no node is bound.
uint32_t SkeletonCacheAnimation::getRenderOrder() const { return _nodeProxy ? _nodeProxy->getRenderOrder() : 0; }

void SkeletonCacheAnimation::setAnimation(const std::string& name, bool loop) {
    // Lets advance detect that a start listener replaced the animation while it ran.
    ++_playGeneration;
    // 0 plays for ever: advance only finishes an animation when `_playTimes` is above 0.
    _playTimes = loop ? 0 : 1;
    _animationName = name;
    // A missing cache or animation leaves `_currentRecord` null; advance then does nothing until
    // another setAnimation, and render draws nothing.
    _currentRecord = _cache ? _cache->buildAnimationData(name) : nullptr;
    if (_cache && !_currentRecord) logLine("Spine: Animation not found: %s", name.c_str());
    _animationFinished = false;
    _accumulatedTime = 0;
    _playCount = 0;
    _currentFrameIndex = 0;
    // Cleared so the start listener fires once for the new animation.
    _started = false;
}

void SkeletonCacheAnimation::addAnimation(const std::string& name, bool loop, float delay) {
    // Consumed only after the current animation finished; setAnimation leaves the queue as it is.
    _animationQueue.push_back({name, loop, delay});
}

namespace {

// Keeps a player alive while it advances: a listener may drop the last reference to it.
using Hold = engine::RetainScope<engine::Ref>;

// The frame shown at a time. Any time gives one: a time before the start (or not a number) shows
// the first frame, and a time past what a cache ever bakes (a huge step or time scale) the frame
// after its last, so the player goes on as when it reached the end.
int frameAt(float time) {
    // Caps the frame so the conversion to int cannot overflow while still landing past any baked
    // frame.
    constexpr double kPastLastFrame = SkeletonCache::kMaxBakedTime / SkeletonCache::kFrameTime + 2;
    const double frame = std::floor(static_cast<double>(time) / SkeletonCache::kFrameTime);
    // Also catches NaN, since every comparison with NaN is false. E.g. a time of 2.5 frame times
    // gives frame 2; -1 or NaN gives 0.
    if (!(frame > 0)) return 0;
    return static_cast<int>(std::min(frame, kPastLastFrame));
}

}  // namespace

void SkeletonCacheAnimation::update(float dt) {
    // A paused or cacheless player keeps its time and frame index.
    if (_paused || !_cache) return;
    if (_advancing) {
        logLine("Spine: a cached animation is not updated from inside its own update (a listener's update is refused)");
        return;
    }
    // Held before advance, so a listener that releases the player does not free it mid-call.
    Hold hold(this);
    // Set around advance, so a listener that calls update again is refused above.
    _advancing = true;
    advance(_timeStep.usable(dt, "W/spine: SkeletonCacheAnimation::update"));
    _advancing = false;
}

// Listeners may switch the animation (to a missing one too), change the cache's frames or let the
// player go (the update holds it): once one returns, what it may have changed is read afresh.
void SkeletonCacheAnimation::advance(float dt) {
    // The global and the player's time scale both multiply the step; either at 0 freezes time.
    const float t = dt * SkeletonAnimation::getGlobalTimeScale() * _timeScale;
    if (_animationFinished) {
        // The queue head moves into `_headRecord` once, so its delay is counted across updates.
        if (!_animationQueue.empty() && !_headRecord) {
            _headRecord = new QueuedAnimation(_animationQueue.front());
            _animationQueue.pop_front();
        }
        if (!_headRecord) {
            // With nothing queued, an animation whose record is not yet complete still has
            // updateToFrame called with -1 on each update.
            if (_currentRecord && !_currentRecord->complete) _cache->updateToFrame(_animationName, -1);
            return;
        }
        // `_accumulatedTime` was reset to 0 when the animation finished, so here it counts the
        // delay. With a delay of 0.5 and steps of 0.2, the next animation starts on the third
        // update (0.6 > 0.5). The test is strict, so even a delay of 0 waits for a positive step.
        _accumulatedTime += t;
        if (_accumulatedTime > _headRecord->delay) {
            // Copied out because `_headRecord` is deleted before setAnimation runs.
            const std::string name = _headRecord->name;
            const bool loop = _headRecord->loop;
            delete _headRecord;
            _headRecord = nullptr;
            setAnimation(name, loop);
        }
        return;
    }
    if (!_currentRecord) return;
    // Once per setAnimation (a time scale of 0 would otherwise repeat it every frame).
    if (!_started && _accumulatedTime <= 0.00001f && _playCount == 0) {
        _started = true;
        // Snapshot to compare once the listener returns.
        const uint32_t generation = _playGeneration;
        callListener(_startListener, _animationName);
        // The listener set another animation: it starts at the next update.
        if (generation != _playGeneration || !_currentRecord) return;
    }
    // The time keeps growing; only the frame derived from it is capped.
    _accumulatedTime += t;
    int frameIndex = frameAt(_accumulatedTime);
    // While the record is incomplete, the cache bakes frames up to the one to show.
    if (!_currentRecord->complete) _cache->updateToFrame(_animationName, frameIndex);
    const int frameCount = static_cast<int>(_currentRecord->getFrameCount());
    // The end is only detected on a complete record. E.g. with 30 frames, index 29 or later ends a
    // play: a single play stays on frame 29 and is marked finished, while a loop goes back to
    // frame 0.
    if (_currentRecord->complete && frameIndex >= frameCount - 1) {
        ++_playCount;
        _accumulatedTime = 0;
        if (_playTimes > 0 && _playCount >= _playTimes) {
            frameIndex = frameCount - 1;
            _playCount = 0;
            _animationFinished = true;
        } else {
            frameIndex = 0;
        }
        // Set before the listeners, so they see the frame the play ended on.
        _currentFrameIndex = frameIndex;
        // Both hear the animation that ended, whatever the first one set.
        const std::string name = _animationName;
        callListener(_endListener, name);
        callListener(_completeListener, name);
        return;
    }
    _currentFrameIndex = frameIndex;
}

void SkeletonCacheAnimation::callListener(const AnimationListener& listener, const std::string& name) {
    if (!listener) return;
    // Calling a copy keeps the callable alive if the listener replaces itself through a setter
    // while running.
    const AnimationListener copy = listener;  // it may replace itself
    copy(name);
}

void SkeletonCacheAnimation::render(float) {
    if (!_nodeProxy || !_effectTemplate) return;
    auto* assembler = dynamic_cast<engine::renderer::CustomAssembler*>(_nodeProxy->getAssembler());
    if (!assembler) return;
    // Reset before the frame checks, so a missing or empty frame draws nothing rather than the
    // ranges of an earlier render.
    assembler->reset();
    // With batching, the vertices are moved into world space below, so no model matrix is used.
    assembler->setUseModel(!_batchEnabled);
    SkeletonCache::Frame* frame = _currentRecord ? _currentRecord->getFrame(_currentFrameIndex) : nullptr;
    if (!frame || frame->segments.empty() || frame->colorSpans.empty()) return;
    MiddlewareManager* manager = MiddlewareManager::getInstance();
    if (!manager->isRendering()) return;
    // Opacity is taken from the node on every render, overriding the alpha given to setColor.
    _nodeColor.a = _nodeProxy->getRealOpacity() / 255.0f;
    engine::middleware::MeshBuffer* mesh = manager->getMeshBuffer(_useTint ? 6 : 5);
    if (!mesh) return;
    engine::middleware::IOBuffer& vertexBuffer = mesh->getVB();
    engine::middleware::IOBuffer& indexBuffer = mesh->getIB();
    // Bytes written per vertex: four floats, then the light colour at byte 16 and, with tint, the
    // dark colour at byte 20.
    const size_t stride = _useTint ? 24 : 20;

    // A white, opaque, non-premultiplied node colour keeps the baked colours as copied; otherwise
    // each vertex is recoloured from its span.
    const bool recolour = std::fabs(_nodeColor.r - 1) > 0.0001f || std::fabs(_nodeColor.g - 1) > 0.0001f ||
                          std::fabs(_nodeColor.b - 1) > 0.0001f || std::fabs(_nodeColor.a - 1) > 0.0001f ||
                          _premultipliedAlpha;
    size_t spanIndex = 0;
    SpanColor color = spanColor(frame->colorSpans[0], _nodeColor, _premultipliedAlpha);
    // A span's vertexFloatOffset is the float offset where it ends; spans are walked forward as
    // the vertices pass them.
    int32_t spanEnd = frame->colorSpans[0].vertexFloatOffset;

    const uint8_t* srcVertices = frame->vertexBuffer.getBuffer();
    const auto* srcIndices = reinterpret_cast<const uint16_t*>(frame->indexBuffer.getBuffer());
    size_t srcVertexFloat = 0;
    size_t srcIndex = 0;
    const double templateHash = _effectTemplate->getHash();
    const engine::Mat4& world = _nodeProxy->getWorldMatrix();

    for (size_t i = 0; i < frame->segments.size(); ++i) {
        SkeletonCache::Segment* segment = frame->segments[i];
        // Baked vertices take 6 floats each in the frame's buffer.
        const size_t vertexCount = static_cast<size_t>(segment->vertexFloatCount) / 6;
        vertexBuffer.checkSpace(vertexCount * stride, true);
        // The segment's first vertex in the shared buffer, used below to rebase its indices.
        const size_t firstVertex = vertexBuffer.getCurPos() / stride;
        uint8_t* dst = vertexBuffer.getWritePointer();
        for (size_t v = 0; v < vertexCount; ++v) {
            // 6 floats of 4 bytes per baked vertex. Only stride bytes are copied, so without tint
            // the baked dark colour is left out.
            const uint8_t* src = srcVertices + (srcVertexFloat + v * 6) * 4;
            uint8_t* out = dst + v * stride;
            std::memcpy(out, src, stride);
            if (_batchEnabled) {
                auto* p = reinterpret_cast<float*>(out);
                const float x = p[0], y = p[1];
                // 2D affine transform by the column-major world matrix: x' = m0·x + m4·y + m12, y'
                // = m1·x + m5·y + m13.
                p[0] = world.m[0] * x + world.m[4] * y + world.m[12];
                p[1] = world.m[1] * x + world.m[5] * y + world.m[13];
            }
            if (recolour) {
                const int32_t f = static_cast<int32_t>(srcVertexFloat + v * 6);
                // E.g. with spans ending at floats 60 and 120, the vertex at float 60 moves on to
                // the second span. The last span stays for any vertex past every end. spanIndex
                // carries across segments because f is an offset in the whole frame.
                while (f >= spanEnd && spanIndex + 1 < frame->colorSpans.size()) {
                    ++spanIndex;
                    color = spanColor(frame->colorSpans[spanIndex], _nodeColor, _premultipliedAlpha);
                    spanEnd = frame->colorSpans[spanIndex].vertexFloatOffset;
                }
                std::memcpy(out + 16, color.light, 4);
                if (_useTint) std::memcpy(out + 20, color.dark, 4);
            }
        }
        vertexBuffer.move(vertexCount * stride);

        const size_t indexCount = static_cast<size_t>(segment->indexCount);
        indexBuffer.checkSpace(indexCount * 2, true);
        // Each segment gets its own index range and material slot i, starting where its indices
        // are about to be written.
        assembler->updateIARange(i, static_cast<int32_t>(indexBuffer.getCurPos() / 2),
                                 static_cast<int32_t>(indexCount));
        auto* indices = reinterpret_cast<uint16_t*>(indexBuffer.getWritePointer());
        for (size_t k = 0; k < indexCount; ++k)
            indices[k] = static_cast<uint16_t>(srcIndices[srcIndex + k] + firstVertex);
        indexBuffer.move(indexCount * 2);
        assembler->updateIABuffer(i, mesh->getCurrentGLVB(), mesh->getCurrentGLIB());

        engine::renderer::Texture2D* texture =
            segment->getTexture() ? segment->getTexture()->getNativeTexture() : nullptr;
        const uint32_t handle = texture ? texture->getHandle() : 0;
        const double hash =
            materialHash(handle, segment->blendMode, _premultipliedAlpha, _useTint, _batchEnabled, templateHash);
        updateMaterial(assembler, i, _effectTemplate, _effectVersion, _materialVersions, texture, segment->blendMode,
                       _premultipliedAlpha, hash);

        // The source cursors advance by whole segments, so segments lie one after another in the
        // baked buffers.
        srcVertexFloat += static_cast<size_t>(segment->vertexFloatCount);
        srcIndex += indexCount;
    }

    // Only a cache-mode attach util is synced, from this frame's data.
    if (auto* cacheMode = dynamic_cast<CacheModeAttachUtil*>(_attachUtil))
        cacheMode->syncAttachedNode(_nodeProxy, *frame);
}

Animation* SkeletonCacheAnimation::findAnimation(const std::string& name) const {
    return _cache ? _cache->findAnimation(name) : nullptr;
}
Bone* SkeletonCacheAnimation::findBone(const std::string& name) const { return _cache ? _cache->findBone(name) : nullptr; }
Slot* SkeletonCacheAnimation::findSlot(const std::string& name) const { return _cache ? _cache->findSlot(name) : nullptr; }
Attachment* SkeletonCacheAnimation::getAttachment(const std::string& slotName, const std::string& attachmentName) const {
    return _cache ? _cache->getAttachment(slotName, attachmentName) : nullptr;
}
Skeleton* SkeletonCacheAnimation::getSkeleton() const { return _cache ? _cache->getSkeleton() : nullptr; }
void SkeletonCacheAnimation::setToSetupPose() {
    if (_cache) _cache->setToSetupPose();
}
void SkeletonCacheAnimation::setBonesToSetupPose() {
    if (_cache) _cache->setBonesToSetupPose();
}
void SkeletonCacheAnimation::setSlotsToSetupPose() {
    if (_cache) _cache->setSlotsToSetupPose();
}

void SkeletonCacheAnimation::setSkin(const std::string& skinName) {
    if (!_cache) return;
    _cache->setSkin(skinName);
    _cache->updateAllAnimations();
}

bool SkeletonCacheAnimation::setAttachment(const std::string& slotName, const std::string& attachmentName) {
    if (!_cache) return false;
    // The result of the set is returned, though all animations are refreshed either way.
    const bool set = _cache->setAttachment(slotName, attachmentName);
    _cache->updateAllAnimations();
    return set;
}

void SkeletonCacheAnimation::updateAnimationCache(const std::string& animationName) {
    if (_cache) _cache->updateAnimation(animationName);
}

void SkeletonCacheAnimation::updateAllAnimationCache() {
    if (_cache) _cache->updateAllAnimations();
}

void SkeletonCacheAnimation::setColor(const engine::Color4B& color) {
    // The alpha set here is overwritten by the node's opacity at each render.
    _nodeColor = engine::Color4F(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
}

void SkeletonCacheAnimation::bindNodeProxy(engine::renderer::NodeProxy* node) { replaceRetained(_nodeProxy, node); }

void SkeletonCacheAnimation::setEffect(engine::renderer::EffectVariant* effect) {
    // Only a different effect bumps `_effectVersion`, the counter setOpacityModifyRGB also bumps
    // and render hands to updateMaterial.
    if (effect != _effectTemplate) ++_effectVersion;
    replaceRetained(_effectTemplate, effect);
}

void SkeletonCacheAnimation::setAttachUtil(AttachUtilBase* attachUtil) { replaceRetained(_attachUtil, attachUtil); }

}  // namespace spine
