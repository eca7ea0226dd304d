/*
 * Bakes an armature's animations into per-frame render data and shares caches by armature key.
 * updateToFrame steps the armature by 1/60 s and calls renderAnimationFrame, which appends a frame
 * and walks the armature through traverseArmature, writing transformed vertices, rebased indices,
 * segments and colour spans. The _previous*, _segment* and _frame members are scratch state for
 * one such call. ArmatureCacheMgr holds one reference per cache.
 */
#include "engine/skeletal/dragonbones/ArmatureCache.h"

#include "engine/gfx/Texture2D.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/skeletal/dragonbones-runtime/Animation.h"
#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/Bone.h"
#include "engine/skeletal/dragonbones/EngineArmatureDisplay.h"
#include "engine/skeletal/dragonbones/EngineFactory.h"
#include "engine/skeletal/dragonbones/EngineSlot.h"

namespace dragonBones {

namespace {

// Made by the first getInstance and deleted only by destroyInstance.
ArmatureCacheMgr* s_cacheMgr = nullptr;

}  // namespace

ArmatureCache::Segment::Segment(Segment&& other) noexcept
    : blendMode(other.blendMode),
      indexCount(other.indexCount),
      vertexFloatCount(other.vertexFloatCount),
      texture(other.texture) {
    // The source gives up its reference, so its destructor releases nothing and the count stays
    // balanced when the segments vector reallocates.
    other.texture = nullptr;
}

ArmatureCache::Segment& ArmatureCache::Segment::operator=(Segment&& other) noexcept {
    if (this != &other) {
        setTexture(nullptr);
        blendMode = other.blendMode;
        indexCount = other.indexCount;
        vertexFloatCount = other.vertexFloatCount;
        texture = other.texture;
        other.texture = nullptr;
    }
    return *this;
}

ArmatureCache::Segment::~Segment() { setTexture(nullptr); }

void ArmatureCache::Segment::setTexture(engine::middleware::Texture2D* value) {
    if (value == texture) return;
    if (value) value->retain();
    if (texture) texture->release();
    texture = value;
}

ArmatureCache::ArmatureCache(const std::string& armatureName, const std::string& armatureKey,
                             const std::string& atlasUUID) {
    // With no factory or a failed build the display stays null; getArmature then returns null and
    // buildAnimationData and updateToFrame do nothing.
    if (EngineFactory* factory = EngineFactory::getFactory()) {
        _armatureDisplay = factory->buildArmatureDisplay(armatureName, armatureKey, "", atlasUUID);
        if (_armatureDisplay) _armatureDisplay->retain();
    }
}

ArmatureCache::~ArmatureCache() {
    _animationRecords.clear();
    if (_armatureDisplay) {
        // The armature goes back to its pool with the cache instead of living on unreachable.
        _armatureDisplay->dispose();
        _armatureDisplay->release();
        _armatureDisplay = nullptr;
    }
}

Armature* ArmatureCache::getArmature() const { return _armatureDisplay ? _armatureDisplay->getArmature() : nullptr; }

ArmatureCache::AnimationFrames* ArmatureCache::getAnimationData(const std::string& name) const {
    const auto it = _animationRecords.find(name);
    return it == _animationRecords.end() ? nullptr : it->second.get();
}

ArmatureCache::AnimationFrames* ArmatureCache::buildAnimationData(const std::string& name) {
    Armature* armature = getArmature();
    if (!armature) return nullptr;
    if (AnimationFrames* record = getAnimationData(name)) return record;
    Animation* animation = armature->getAnimation();
    if (!animation || !animation->hasAnimation(name)) return nullptr;
    auto record = std::make_unique<AnimationFrames>();
    record->name = name;
    AnimationFrames* made = record.get();
    _animationRecords[name] = std::move(record);
    return made;
}

void ArmatureCache::updateToFrame(const std::string& name, int64_t toFrameIndex) {
    AnimationFrames* record = getAnimationData(name);
    Armature* armature = getArmature();
    if (!record || record->complete || !armature) return;
    if (record->totalTime > kMaxBakeTime) return;
    // Frame toFrameIndex exists once there are toFrameIndex + 1 frames: asking for index 9 returns
    // here when 10 are baked. A toFrameIndex of -1 never returns here.
    if (toFrameIndex >= 0 && static_cast<int64_t>(record->frames.size()) >= toFrameIndex + 1) return;

    // All records share one armature, so the animation being left is first baked to its end; the
    // nested call carries the current name and does not recurse again.
    if (name != _currentAnimationName) {
        if (!_currentAnimationName.empty()) updateToFrame(_currentAnimationName, -1);
        _currentAnimationName = name;
    }
    Animation* animation = armature->getAnimation();
    // Only an empty record starts the animation from its beginning; otherwise the armature still
    // sits at the last baked frame and carries on.
    if (record->frames.empty()) animation->play(name, 1);
    // Frame 0 is already one step in: the first frame holds the pose after 1/60 s.
    armature->advanceTime(kFrameTime);
    for (;;) {
        renderAnimationFrame(record);
        record->totalTime += kFrameTime;
        if (animation->isCompleted()) {
            record->complete = true;
            return;
        }
        // The cap allows about 7200 frames (120 s at 60 per second); a later call on this record
        // returns at once.
        if (record->totalTime > kMaxBakeTime) return;
        if (toFrameIndex >= 0 && static_cast<int64_t>(record->frames.size()) >= toFrameIndex + 1) return;
        armature->advanceTime(kFrameTime);
    }
}

void ArmatureCache::updateAnimation(const std::string& name) {
    // Cleared records are baked again from the start, because updateToFrame plays an animation
    // whose record has no frames.
    if (AnimationFrames* record = getAnimationData(name)) record->clear();
}

void ArmatureCache::updateAllAnimations() {
    for (auto& entry : _animationRecords) entry.second->clear();
}

void ArmatureCache::renderAnimationFrame(AnimationFrames* record) {
    record->frames.push_back(std::make_unique<Frame>());
    _frame = record->frames.back().get();
    // Impossible values, so the first drawn slot always opens a segment and a colour span.
    _previousColor = engine::Color4F(-1.0f, -1.0f, -1.0f, -1.0f);
    _previousBlendMode = -1;
    _previousTextureKey = _currentTextureKey = -1;
    _segmentIndexCount = _segmentVertexFloatCount = 0;

    traverseArmature(getArmature(), 1.0f);

    closeSegment();
    if (!_frame->colorSpans.empty()) {
        // The last span ends where the vertex data ends: bytes / 4 gives floats, since each
        // 20-byte vertex counts as 5, so 3 vertices give 15.
        _frame->colorSpans.back().vertexFloatOffset = static_cast<int32_t>(_frame->vertices.getCurPos() / 4);
    }
    _frame = nullptr;
}

void ArmatureCache::closeSegment() {
    if (_frame->segments.empty()) return;
    Segment& open = _frame->segments.back();
    open.indexCount = _segmentIndexCount;
    open.vertexFloatCount = _segmentVertexFloatCount;
}

void ArmatureCache::traverseArmature(Armature* armature, float parentOpacity) {
    if (!armature) return;
    for (Bone* bone : armature->getBones()) {
        // Each bone's matrix is appended; a child armature's bones follow when its slot is
        // reached, after all of this armature's bones.
        _frame->bones.emplace_back();
        boneMatrixOf(bone->globalTransformMatrix, &_frame->bones.back());
    }
    engine::middleware::IOBuffer& vb = _frame->vertices;
    engine::middleware::IOBuffer& ib = _frame->indices;
    for (Slot* base : armature->getSlots()) {
        auto* slot = static_cast<EngineSlot*>(base);
        if (!slot->getVisible()) continue;
        // Brings the slot's world matrix up to date before its vertices are transformed below.
        slot->updateWorldMatrix();
        if (Armature* child = slot->getChildArmature()) {
            // Opacity multiplies down the nesting: a slot alpha of 128 under opacity 1 gives the
            // child about 0.5.
            traverseArmature(child, slot->getColor().a * parentOpacity / 255.0f);
            continue;
        }
        engine::middleware::Texture2D* texture = slot->getTexture();
        // A texture not uploaded yet has nothing to draw with.
        engine::renderer::Texture2D* native = texture ? texture->getNativeTexture() : nullptr;
        if (!native) continue;
        _currentTextureKey = native->getHandle();

        const int32_t vertexCount = slot->getVertexCount();
        const int32_t indexCount = slot->getIndexCount();
        vb.checkSpace(static_cast<std::size_t>(vertexCount) * sizeof(SlotVertex), true);

        const int32_t blendMode = static_cast<int32_t>(slot->_blendMode);
        // A new segment starts on a change of texture or blend mode; the finished one first gets
        // its counts, and the counts restart at zero.
        if (_currentTextureKey != _previousTextureKey || blendMode != _previousBlendMode) {
            closeSegment();
            _frame->segments.emplace_back();
            Segment& segment = _frame->segments.back();
            segment.setTexture(texture);
            segment.blendMode = blendMode;
            _previousBlendMode = blendMode;
            _previousTextureKey = _currentTextureKey;
            _segmentIndexCount = _segmentVertexFloatCount = 0;
        }

        const engine::Color4B& bytes = slot->getColor();
        // Only alpha takes the inherited opacity: alpha 200 in a child at 0.5 becomes 100.
        const engine::Color4F color(bytes.r, bytes.g, bytes.b, bytes.a * parentOpacity);
        if (!(color == _previousColor)) {
            if (!_frame->colorSpans.empty()) {
                // The open span ends at the current vertex float position; the new span's end is
                // filled in at the next change or at the frame's end.
                _frame->colorSpans.back().vertexFloatOffset = static_cast<int32_t>(vb.getCurPos() / 4);
            }
            _frame->colorSpans.push_back({color, 0});
            _previousColor = color;
        }

        const float* m = slot->getWorldMatrix().m;
        const SlotVertex* local = slot->getLocalVertices();
        SlotVertex* world = slot->getWorldVertices();
        const auto r = static_cast<uint8_t>(color.r), g = static_cast<uint8_t>(color.g),
                   b = static_cast<uint8_t>(color.b), a = static_cast<uint8_t>(color.a);
        for (int32_t i = 0; i < vertexCount; ++i) {
            world[i].x = m[0] * local[i].x + m[4] * local[i].y + m[12];
            world[i].y = -(m[1] * local[i].x + m[5] * local[i].y + m[13]);  // drawn with y up
            world[i].r = r;
            world[i].g = g;
            world[i].b = b;
            world[i].a = a;
        }
        vb.writeBytes(world, static_cast<std::size_t>(vertexCount) * sizeof(SlotVertex));

        ib.checkSpace(static_cast<std::size_t>(indexCount) * sizeof(uint16_t), true);
        const uint16_t* indices = slot->getIndices();
        // Slot indices are rebased onto the segment's vertices: with 8 vertices (40 floats)
        // already in the segment, slot index 2 becomes 10.
        const auto first = static_cast<uint16_t>(_segmentVertexFloatCount / 5);
        for (int32_t i = 0; i < indexCount; ++i) ib.writeUint16(static_cast<uint16_t>(indices[i] + first));

        _segmentIndexCount += indexCount;
        _segmentVertexFloatCount += static_cast<int64_t>(vertexCount) * 5;
    }
}

ArmatureCacheMgr* ArmatureCacheMgr::getInstance() {
    if (!s_cacheMgr) s_cacheMgr = new ArmatureCacheMgr();
    return s_cacheMgr;
}

void ArmatureCacheMgr::destroyInstance() {
    ArmatureCacheMgr* instance = s_cacheMgr;
    // Cleared before deleting, so hasInstance is already false while the caches are released.
    s_cacheMgr = nullptr;
    delete instance;
}

bool ArmatureCacheMgr::hasInstance() { return s_cacheMgr != nullptr; }

ArmatureCacheMgr::~ArmatureCacheMgr() {
    std::unordered_map<std::string, ArmatureCache*> caches;
    // Swapped out first, so the map is already empty while the releases run.
    caches.swap(_caches);
    for (auto& entry : caches) {
        if (entry.second) entry.second->release();
    }
}

ArmatureCache* ArmatureCacheMgr::buildArmatureCache(const std::string& armatureName, const std::string& armatureKey,
                                                    const std::string& atlasUUID) {
    // A new key gets a null entry here, filled below; a failed build is stored too and returned
    // later as it is.
    ArmatureCache*& entry = _caches[armatureKey];
    if (entry) return entry;
    auto* cache = new ArmatureCache(armatureName, armatureKey, atlasUUID);
    cache->retain();
    cache->autorelease();
    entry = cache;
    return cache;
}

void ArmatureCacheMgr::removeArmatureCache(const std::string& key) {
    for (auto it = _caches.begin(); it != _caches.end();) {
        // Matching is by substring: key hero removes hero and superhero_1, and an empty key
        // matches every entry.
        if (it->first.find(key) == std::string::npos) {
            ++it;
            continue;
        }
        ArmatureCache* cache = it->second;
        // Erased before the release, so the map never holds a freed cache.
        it = _caches.erase(it);
        if (cache) cache->release();
    }
}

}  // namespace dragonBones
