/*
 * Bakes Spine animations into per-frame vertex, index, colour and bone data that players copy
 * instead of running the runtime themselves. A caller first gets an animation's record from
 * buildAnimationData, then calls updateToFrame, which alternates update (advance the state by one
 * fixed step and pose the skeleton) with bakeFrame (capture the pose) until enough frames exist.
 * Baking stops when dispatchAnimationStateEvent sees the Complete event of the animation being
 * baked, or when the time limit is passed. Records live in _animationMap by animation name, and
 * the manager singleton holds one cache per uuid.
 */
#include "engine/skeletal/spine/SkeletonCache.h"

#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/gfx/Texture2D.h"
#include "engine/skeletal/spine/AttachUtil.h"
#include "engine/skeletal/spine/AttachmentVertices.h"
#include "engine/skeletal/spine/MaterialSupport.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"

namespace spine {

// Setting the same texture again does nothing; otherwise the new texture gains a use before the
// old one loses its own, and null just drops the hold, which the destructor relies on.
void SkeletonCache::Segment::setTexture(engine::middleware::Texture2D* texture) {
    if (texture == _texture) return;
    if (texture) texture->retain();
    if (_texture) _texture->release();
    _texture = texture;
}

SkeletonCache::Frame::~Frame() {
    for (Segment* segment : segments) delete segment;
}

// Resetting complete and bakedTime along with the frames lets the next updateToFrame rebake from
// the start, since empty frames make it set the animation again.
void SkeletonCache::AnimationFrames::clear() {
    for (Frame* frame : frames) delete frame;
    frames.clear();
    complete = false;
    bakedTime = 0;
}

SkeletonCache::SkeletonCache() = default;

SkeletonCache::~SkeletonCache() {
    for (auto& entry : _animationMap) delete entry.second;
    _animationMap.clear();
}

// The skeleton's own clock runs only when _ownsSkeleton is set; apply and updateWorldTransform
// follow, so bakeFrame sees the pose after exactly dt.
void SkeletonCache::update(float dt) {
    if (!_skeleton) return;
    if (_ownsSkeleton) _skeleton->update(dt);
    if (!_state) return;
    _state->update(dt);
    _state->apply(*_skeleton);
    _skeleton->updateWorldTransform();
}

// The base dispatch runs first, so listeners still hear the event. Only a Complete event of the
// animation being baked marks its record, which ends the loop in updateToFrame.
void SkeletonCache::dispatchAnimationStateEvent(TrackEntry* entry, EventType type, Event* event) {
    SkeletonAnimation::dispatchAnimationStateEvent(entry, type, event);
    if (type != EventType_Complete || !entry || !entry->getAnimation()) return;
    if (_currentAnimationName != entry->getAnimation()->getName().buffer()) return;
    auto it = _animationMap.find(_currentAnimationName);
    if (it != _animationMap.end()) it->second->complete = true;
}

SkeletonCache::AnimationFrames* SkeletonCache::buildAnimationData(const std::string& animationName) {
    auto it = _animationMap.find(animationName);
    if (it != _animationMap.end()) return it->second;
    // No record is made for an unknown name, so the map only holds animations that can be set.
    if (!findAnimation(animationName)) return nullptr;
    auto* record = new AnimationFrames();
    record->animationName = animationName;
    _animationMap[animationName] = record;
    return record;
}

void SkeletonCache::updateToFrame(const std::string& animationName, int toFrameIndex) {
    auto it = _animationMap.find(animationName);
    if (it == _animationMap.end()) return;
    AnimationFrames* record = it->second;
    // Frames already baked are kept. Example: with toFrameIndex 3, a record holding 4 frames
    // returns here, while one holding 3 frames bakes one more.
    if (record->complete || record->bakedTime > kMaxBakedTime) return;
    if (toFrameIndex != -1 && record->frames.size() > static_cast<size_t>(toFrameIndex)) return;
    // Track 0 is about to be taken by another animation, so the previous one is finished first (to
    // its end or the limit). The recursive call has the current name, so it never recurses again.
    if (animationName != _currentAnimationName) {
        if (!_currentAnimationName.empty()) updateToFrame(_currentAnimationName, -1);
        _currentAnimationName = animationName;
    }
    // Animations are set without looping, so a Complete event comes; a record that already has
    // frames continues from the running state.
    if (record->frames.empty()) setAnimation(0, animationName, false);
    // At least one frame is baked per call; at one step of 1/60 s, the 120 s limit allows about
    // 7200 frames.
    do {
        update(kFrameTime);
        bakeFrame(record);
        record->bakedTime += kFrameTime;
    } while (!record->complete && record->bakedTime <= kMaxBakedTime &&
             (toFrameIndex == -1 || record->frames.size() <= static_cast<size_t>(toFrameIndex)));
}

// _currentAnimationName stays, so rebaking the current animation restarts it through the
// empty-frames check.
void SkeletonCache::updateAllAnimations() {
    for (auto& entry : _animationMap) entry.second->clear();
}

void SkeletonCache::updateAnimation(const std::string& animationName) {
    for (auto& entry : _animationMap) {
        if (entry.second->animationName == animationName) {
            entry.second->clear();
            return;
        }
    }
}

// The frame is pushed before the early returns, so an invisible or missing skeleton still yields
// one (empty) frame per step, and frame indices match step counts.
void SkeletonCache::bakeFrame(AnimationFrames* record) {
    auto* frame = new Frame();
    record->frames.push_back(frame);
    if (!_skeleton) return;
    const Color& K = _skeleton->getColor();
    if (K.a == 0) return;

    for (Bone* bone : _skeleton->getBones()) frame->bones.push_back(boneMatrix(*bone));

    // The -1 sentinels never match a real colour, handle or blend mode, so the first drawn slot
    // always opens a colour span and a segment.
    float previousLight[4] = {-1, -1, -1, -1};
    float previousDark[4] = {-1, -1, -1, -1};
    int64_t previousTextureHandle = -1;
    int previousBlendMode = -1;
    Segment* openSegment = nullptr;
    int32_t segmentIndexCount = 0;
    int32_t segmentVertexFloatCount = 0;
    engine::middleware::IOBuffer& vertexBuffer = frame->vertexBuffer;
    engine::middleware::IOBuffer& indexBuffer = frame->indexBuffer;
    // Each vertex is 24 bytes (6 floats): uv at floats 2 and 3, light bytes at offset 16 and dark
    // bytes at 20, with the position written by computeWorldVertices.
    constexpr size_t kStride = 24;
    constexpr size_t kStrideFloats = 6;

    for (Slot* slot : _skeleton->getDrawOrder()) {
        SlotDrawable drawable;
        if (!slotDrawable(*slot, *_clipper, &drawable, &_loggedMissingTexture)) continue;
        engine::renderer::Texture2D* texture = drawable.texture;

        const Triangles& triangles = *drawable.vertices->triangles;
        size_t n = static_cast<size_t>(triangles.vertexCount);
        size_t k = static_cast<size_t>(triangles.indexCount);
        // Data is written at the write pointer without moving it. A skipped slot therefore leaves
        // nothing behind, because only move below commits the bytes.
        vertexBuffer.checkSpace(n * kStride, true);
        indexBuffer.checkSpace(k * 2, true);
        uint8_t* vertexBase = vertexBuffer.getWritePointer();
        auto* floats = reinterpret_cast<float*>(vertexBase);
        for (size_t i = 0; i < n; ++i) {
            floats[i * kStrideFloats + 2] = triangles.vertices[i].u;
            floats[i * kStrideFloats + 3] = triangles.vertices[i].v;
        }
        computeWorldVertices(*slot, drawable, floats, kStrideFloats);
        std::memcpy(indexBuffer.getWritePointer(), triangles.indices, k * 2);

        const Color& L = slot->getColor();
        const Color& A = *drawable.color;
        const float alpha = K.a * L.a * A.a * 255;
        // A fully transparent slot is dropped, but its clipping still has to end here.
        if (alpha == 0) {
            _clipper->clipEnd(*slot);
            continue;
        }
        const float light[4] = {K.r * A.r * 255 * L.r, K.g * A.g * 255 * L.g, K.b * A.b * 255 * L.b, alpha};
        float dark[4] = {0, 0, 0, 0};
        if (slot->hasDarkColor()) {
            const Color& D = slot->getDarkColor();
            dark[0] = K.r * A.r * 255 * D.r;
            dark[1] = K.g * A.g * 255 * D.g;
            dark[2] = K.b * A.b * 255 * D.b;
        }
        // When the colour changes, the previous span is closed at the current vertex float
        // position, before this slot's vertices are committed. Example: after 96 bytes, it ends at
        // float 24.
        if (std::memcmp(light, previousLight, sizeof light) != 0 || std::memcmp(dark, previousDark, sizeof dark) != 0) {
            std::memcpy(previousLight, light, sizeof light);
            std::memcpy(previousDark, dark, sizeof dark);
            if (!frame->colorSpans.empty())
                frame->colorSpans.back().vertexFloatOffset = static_cast<int32_t>(vertexBuffer.getCurPos() / 4);
            ColorSpan span;
            std::memcpy(span.light, light, sizeof light);
            std::memcpy(span.dark, dark, sizeof dark);
            frame->colorSpans.push_back(span);
        }
        const uint8_t lightBytes[4] = {colorByte(light[0]), colorByte(light[1]), colorByte(light[2]), colorByte(light[3])};
        const uint8_t darkBytes[4] = {colorByte(dark[0]), colorByte(dark[1]), colorByte(dark[2]), 0};

        // Clipping replaces n and k with the clipped counts and rewrites both buffers. vertexBase
        // is read again because checkSpace may have moved the storage.
        if (_clipper->isClipping()) {
            if (!clipSlot(*_clipper, *slot, floats, triangles.indices, k, kStrideFloats, &n, &k)) continue;
            vertexBuffer.checkSpace(n * kStride, true);
            indexBuffer.checkSpace(k * 2, true);
            std::memcpy(indexBuffer.getWritePointer(), _clipper->getClippedTriangles().buffer(), k * 2);
            vertexBase = vertexBuffer.getWritePointer();
            writeClippedVertices(*_clipper, vertexBase, kStride);
        }
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(vertexBase + i * kStride + 16, lightBytes, 4);
            std::memcpy(vertexBase + i * kStride + 20, darkBytes, 4);
        }

        const int64_t handle = static_cast<int64_t>(texture->getHandle());
        const int blendMode = static_cast<int>(slot->getData().getBlendMode());
        // A change of texture handle or blend mode closes the open segment with its counts and
        // starts a new one holding this slot's texture.
        if (handle != previousTextureHandle || blendMode != previousBlendMode) {
            if (openSegment) {
                openSegment->indexCount = segmentIndexCount;
                openSegment->vertexFloatCount = segmentVertexFloatCount;
            }
            openSegment = new Segment();
            openSegment->setTexture(drawable.vertices->texture);
            openSegment->blendMode = blendMode;
            frame->segments.push_back(openSegment);
            previousTextureHandle = handle;
            previousBlendMode = blendMode;
            segmentIndexCount = 0;
            segmentVertexFloatCount = 0;
        }

        const size_t vertexBytes = n * kStride;
        const size_t indexBytes = k * 2;
        if (indexBytes > 0 && vertexBytes > 0) {
            // Indices are rebased to the segment's first vertex. Example: after 24 floats (4
            // vertices), this slot's indices 0..3 become 4..7. A count of 5 or less means the
            // segment has no vertex yet.
            if (segmentVertexFloatCount > 5) {
                auto* indices = reinterpret_cast<uint16_t*>(indexBuffer.getWritePointer());
                for (size_t i = 0; i < k; ++i)
                    indices[i] = static_cast<uint16_t>(indices[i] + segmentVertexFloatCount / 6);
            }
            // A slot is only committed when it has both vertices and indices.
            vertexBuffer.move(vertexBytes);
            indexBuffer.move(indexBytes);
            segmentVertexFloatCount += static_cast<int32_t>(vertexBytes / 4);
            segmentIndexCount += static_cast<int32_t>(k);
        }
        _clipper->clipEnd(*slot);
    }
    // Ends any clipping still open after the last slot.
    _clipper->clipEnd();
    if (openSegment) {
        openSegment->indexCount = segmentIndexCount;
        openSegment->vertexFloatCount = segmentVertexFloatCount;
    }
    // The last colour span ends where the frame's vertices end.
    if (!frame->colorSpans.empty())
        frame->colorSpans.back().vertexFloatOffset = static_cast<int32_t>(vertexBuffer.getCurPos() / 4);
}

namespace {
SkeletonCacheMgr* g_cacheManager = nullptr;
}  // namespace

SkeletonCacheMgr* SkeletonCacheMgr::getInstance() {
    if (!g_cacheManager) g_cacheManager = new SkeletonCacheMgr();
    return g_cacheManager;
}

void SkeletonCacheMgr::destroyInstance() {
    // Forgotten first: a cache let go may run the scripts' destroy callback, which may ask for the
    // manager again (a new one) or destroy it again (nothing left to destroy).
    SkeletonCacheMgr* manager = g_cacheManager;
    g_cacheManager = nullptr;
    delete manager;
}

SkeletonCacheMgr::~SkeletonCacheMgr() {
    // The map is empty before any cache goes: a callback run meanwhile finds nothing half let go.
    std::unordered_map<std::string, SkeletonCache*> caches;
    caches.swap(_caches);
    for (auto& entry : caches) entry.second->release();
}

// An existing cache is returned as is. A new one is only kept when it has a skeleton, and its
// creation reference then belongs to the map.
SkeletonCache* SkeletonCacheMgr::buildSkeletonCache(const std::string& uuid) {
    auto it = _caches.find(uuid);
    if (it != _caches.end()) return it->second;
    auto* cache = new SkeletonCache();
    cache->initWithUUID(uuid);
    if (!cache->getSkeleton()) {
        // Nothing to bake: not kept.
        cache->release();
        return nullptr;
    }
    _caches.emplace(uuid, cache);  // the creation reference
    return cache;
}

void SkeletonCacheMgr::removeSkeletonCache(const std::string& uuid) {
    auto it = _caches.find(uuid);
    if (it == _caches.end()) return;
    // Erased before the release, which may run script that changes the map or deletes the manager:
    // nothing of the manager is used after it.
    SkeletonCache* cache = it->second;
    _caches.erase(it);
    cache->release();
}

}  // namespace spine
