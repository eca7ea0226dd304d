/*
 * Keeps one spine skeleton, with its data and atlas, owned or shared, for drawing through the
 * middleware manager. A process-wide map records which renderer owns each skeleton it built or was
 * given to own. Another renderer can share that skeleton or its data; the sharer retains the owner
 * and is listed in the owner's sharers. releaseSkeleton first makes every sharer let go, then
 * drops the map entry, deletes what the flags say is owned, and finally gives back any uuid
 * registration. While it gives that back, a counter makes re-entrant inits refuse. Most init paths
 * end in initialize, which poses the skeleton and registers the renderer as a timer.
 */
#include "engine/skeletal/spine/SkeletonRenderer.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <unordered_map>

#include "engine/renderer/MiddlewareBuffer.h"

#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/Retain.h"
#include "engine/skeletal/spine/AttachUtil.h"
#include "engine/skeletal/spine/RuntimeGlue.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"
#include "engine/skeletal/spine/VertexEffectDelegate.h"

namespace spine {

using engine::middleware::MiddlewareManager;
using engine::renderer::replaceRetained;

namespace {

// The texture loader of atlases read from their files: their pages get a texture only while a
// texture lookup is installed.
EngineTextureLoader* atlasFileTextureLoader() {
    // A single loader is built on the first call and then used by every atlas that the file-path
    // inits read.
    static EngineTextureLoader* loader = new EngineTextureLoader();
    return loader;
}

// The renderer that owns each skeleton (and so the data it owns with it).
std::unordered_map<const Skeleton*, SkeletonRenderer*>& skeletonOwners() {
    // initialize adds entries only for owned skeletons, and releaseSkeleton erases an entry only
    // when this renderer is the one recorded for it.
    static auto* owners = new std::unordered_map<const Skeleton*, SkeletonRenderer*>();
    return *owners;
}

}  // namespace

// Leaves the renderer with no skeleton and no clipper, and not registered with the manager until
// initialize runs.
SkeletonRenderer::SkeletonRenderer() = default;

SkeletonRenderer::SkeletonRenderer(Skeleton* skeleton, bool ownsSkeleton, bool ownsSkeletonData, bool ownsAtlas) {
    initWithSkeleton(skeleton, ownsSkeleton, ownsSkeletonData, ownsAtlas);
}

SkeletonRenderer::SkeletonRenderer(SkeletonData* skeletonData, bool ownsSkeletonData) {
    // setSkeletonData neither poses nor registers, so initialize has to follow it here.
    setSkeletonData(skeletonData, ownsSkeletonData);
    initialize();
}

SkeletonRenderer::SkeletonRenderer(const std::string& skeletonFile, Atlas* atlas, float scale) {
    initWithJsonFile(skeletonFile, atlas, scale);
}

SkeletonRenderer::SkeletonRenderer(const std::string& skeletonFile, const std::string& atlasFile, float scale) {
    initWithJsonFile(skeletonFile, atlasFile, scale);
}

SkeletonRenderer::~SkeletonRenderer() {
    // Out of the manager first: nothing renders a renderer half torn down.
    leaveManager();
    replaceRetained(_vertexEffectDelegate, static_cast<VertexEffectDelegate*>(nullptr));
    // The qualified call runs this class's release; an override in a derived class is not reached
    // from a base destructor anyway.
    SkeletonRenderer::releaseSkeleton();
    delete _clipper;
    _clipper = nullptr;
    delete _debugBuffer;
    _debugBuffer = nullptr;
    replaceRetained(_attachUtil, static_cast<AttachUtilBase*>(nullptr));
    replaceRetained(_nodeProxy, static_cast<engine::renderer::NodeProxy*>(nullptr));
    replaceRetained(_effectTemplate, static_cast<engine::renderer::EffectVariant*>(nullptr));
}

void SkeletonRenderer::leaveManager() {
    // A missing manager is tolerated, so teardown can still run when there is no manager.
    if (MiddlewareManager* manager = MiddlewareManager::getInstance()) manager->removeTimer(this);
}

void SkeletonRenderer::releaseSkeleton() {
    // Renderers sharing what goes let it go first (they hold this one: it stays alive meanwhile).
    if (!_sharers.empty()) {
        // Each sharer's release calls setSharedOwner(nullptr), which erases it from _sharers, so
        // the loop walks a copy.
        const std::vector<SkeletonRenderer*> sharers = _sharers;
        for (SkeletonRenderer* sharer : sharers) sharer->releaseSkeleton();
    }
    // Stops this renderer's own sharing, so the renderer it shared from drops it from its list and
    // releases it later.
    setSharedOwner(nullptr);
    if (_skeleton) {
        auto it = skeletonOwners().find(_skeleton);
        // A sharer holds its owner's skeleton but does not own it, and the find then lands on the
        // owner's entry; the == this test keeps that entry in place.
        if (it != skeletonOwners().end() && it->second == this) skeletonOwners().erase(it);
    }
    // A skeleton the renderer does not own may be gone already: touch it only when owning its data.
    SkeletonData* data = _ownsSkeletonData && _skeleton ? _skeleton->getData() : nullptr;
    if (_ownsSkeleton) delete _skeleton;
    _skeleton = nullptr;
    if (_ownsSkeletonData) delete data;
    if (_ownsAtlas) delete _atlas;
    _atlas = nullptr;
    // The loader exists only when readSkeletonFile made it; it goes on every release whatever the
    // flags say.
    delete _attachmentLoader;
    _attachmentLoader = nullptr;
    _ownsSkeleton = _ownsSkeletonData = _ownsAtlas = false;
    // The renderer forgets the registration before giving it back: the last use runs the scripts'
    // destroy callback, which finds the renderer without a skeleton and may not initialise it again
    // meanwhile (the init that is letting go would then overwrite, or let go twice, what it made).
    SkeletonDataInfo* info = _dataInfo;
    std::string uuid;
    uuid.swap(_uuid);
    _dataInfo = nullptr;
    if (info) {
        if (SkeletonDataMgr* manager = SkeletonDataMgr::getInstance()) {
            // While this counter is nonzero, refusedWhileLettingGo turns inits away.
            ++_lettingDataGo;
            manager->releaseSkeletonDataInfo(uuid, info);
            --_lettingDataGo;
        }
    }
}

bool SkeletonRenderer::refusedWhileLettingGo(const char* operation) const {
    if (_lettingDataGo == 0) return false;
    logLine("Spine: %s of a renderer that is letting its skeleton data go (from the data manager's destroy "
            "callback) is refused",
            operation);
    return true;
}

bool SkeletonRenderer::refusedAsGoing(const SkeletonRenderer* owner, const char* operation) {
    // A count of zero means the owner is in teardown, and a retain then would bring back an object
    // already being freed.
    if (owner->getReferenceCount() > 0) return false;
    logLine("Spine: %s is refused: the renderer that owns the skeleton is being destroyed", operation);
    return true;
}

void SkeletonRenderer::setSharedOwner(SkeletonRenderer* owner) {
    if (_sharedOwner) {
        std::vector<SkeletonRenderer*>& sharers = _sharedOwner->_sharers;
        sharers.erase(std::remove(sharers.begin(), sharers.end(), this), sharers.end());
        // Released later: the owner may be the one letting its skeleton go right now.
        _sharedOwner->autorelease();
    }
    _sharedOwner = owner;
    if (owner) {
        owner->retain();
        // The owner lists this renderer so that its own release can make this one let go first.
        owner->_sharers.push_back(this);
    }
}

bool SkeletonRenderer::initWithSharedSkeleton(Skeleton* skeleton) {
    // A null skeleton, or one with no owner in the map, returns false and leaves the renderer
    // unchanged.
    auto it = skeleton ? skeletonOwners().find(skeleton) : skeletonOwners().end();
    if (it == skeletonOwners().end()) return false;
    SkeletonRenderer* owner = it->second;
    // A refusal still returns true: the skeleton was recognised, but nothing changes.
    if (refusedWhileLettingGo("initWithSkeleton") || refusedAsGoing(owner, "initWithSkeleton")) return true;
    if (owner != this) {
        // The retain keeps the owner alive while the release below runs sharers' releases and
        // possibly script.
        owner->retain();  // through the release of what this renderer had
        releaseSkeleton();
        // That release may have run script (the data manager's destroy callback) that made the owner
        // let the skeleton go: then there is nothing left to share.
        auto again = skeletonOwners().find(skeleton);
        if (again != skeletonOwners().end() && again->second == owner) {
            // _ownsSkeleton is false after the release, so initialize does not record this
            // renderer in the map and the owner stays the recorded one.
            _skeleton = skeleton;
            setSharedOwner(owner);
        } else {
            logLine("Spine: initWithSkeleton: the skeleton went while the renderer let its own go; nothing is shared");
        }
        owner->release();
    }
    // initialize runs even when nothing was shared, leaving a renderer with a clipper and a timer
    // but no skeleton.
    initialize();
    return true;
}

bool SkeletonRenderer::initWithSharedData(SkeletonData* skeletonData) {
    if (!skeletonData) return false;
    if (refusedWhileLettingGo("initWithSharedData")) return true;
    std::string uuid;
    // Data registered with the data manager goes through initWithUUID first, even when a renderer
    // also owns it.
    if (SkeletonDataMgr::getInstance()->findUUID(skeletonData, &uuid)) {
        initWithUUID(uuid);
        return true;
    }
    SkeletonRenderer* owner = nullptr;
    for (const auto& entry : skeletonOwners()) {
        // Every listed renderer that owns matching data is checked; with several, the one kept is
        // whichever the map yields last.
        if (entry.second->_ownsSkeletonData && entry.second->_skeleton->getData() == skeletonData) owner = entry.second;
    }
    // The renderer's own data would go with what it releases first.
    if (!owner || owner == this) return false;
    if (refusedAsGoing(owner, "initWithSharedData")) return true;
    // The retain guards the owner across the release, as in initWithSharedSkeleton.
    owner->retain();
    releaseSkeleton();
    // As in initWithSharedSkeleton: the owner may have let the data go meanwhile.
    if (owner->_ownsSkeletonData && owner->_skeleton && owner->_skeleton->getData() == skeletonData) {
        // The new skeleton is owned here while the data stays the owner's, so initialize records
        // this renderer as the owner of this skeleton, and others can share it in turn.
        _skeleton = new Skeleton(skeletonData);
        _ownsSkeleton = true;
        setSharedOwner(owner);
    } else {
        logLine("Spine: initWithSharedData: the data went while the renderer let its own go; nothing is shared");
    }
    owner->release();
    initialize();
    return true;
}

void SkeletonRenderer::initialize() {
    if (!_clipper) _clipper = new SkeletonClipping();
    // Assignment replaces any earlier renderer recorded for the same skeleton.
    if (_skeleton && _ownsSkeleton) skeletonOwners()[_skeleton] = this;
    if (_skeleton) {
        _skeleton->setToSetupPose();
        _skeleton->updateWorldTransform();
    }
    beginSchedule();
}

void SkeletonRenderer::beginSchedule() { MiddlewareManager::getInstance()->addTimer(this); }

void SkeletonRenderer::stopSchedule() {
    leaveManager();
    if (_debugBuffer) {
        _debugBuffer->reset();
        // After the reset the whole capacity is zeroed, so stale debug records are not read again.
        if (_debugBuffer->getCapacity()) std::memset(_debugBuffer->getBuffer(), 0, _debugBuffer->getCapacity());
    }
}

void SkeletonRenderer::initWithUUID(const std::string& uuid) {
    if (refusedWhileLettingGo("initWithUUID")) return;
    releaseSkeleton();
    // This takes one use of the registration; releaseSkeleton gives it back through _uuid and
    // _dataInfo.
    SkeletonDataInfo* info = SkeletonDataMgr::getInstance()->retainSkeletonDataInfo(uuid);
    if (info) {
        _uuid = uuid;
        _dataInfo = info;
        _skeleton = new Skeleton(info->getSkeletonData());
        // Only the skeleton is owned; the data stays with the manager, since _ownsSkeletonData is
        // false after the release.
        _ownsSkeleton = true;
    } else {
        logLine("Spine: no skeleton data registered under the uuid \"%s\"", uuid.c_str());
    }
    initialize();
}

void SkeletonRenderer::initWithSkeleton(Skeleton* skeleton, bool ownsSkeleton, bool ownsSkeletonData, bool ownsAtlas) {
    if (refusedWhileLettingGo("initWithSkeleton")) return;
    // For the same skeleton nothing is freed and only the flags change: initWithSkeleton(s, true)
    // on a renderer already holding s makes it delete s later.
    if (skeleton != _skeleton) releaseSkeleton();
    _skeleton = skeleton;
    _ownsSkeleton = ownsSkeleton;
    _ownsSkeletonData = ownsSkeletonData;
    _ownsAtlas = ownsAtlas;
    initialize();
}

void SkeletonRenderer::setSkeletonData(SkeletonData* skeletonData, bool ownsSkeletonData) {
    if (refusedWhileLettingGo("setSkeletonData")) return;
    releaseSkeleton();
    if (skeletonData) {
        _skeleton = new Skeleton(skeletonData);
        _ownsSkeleton = true;
    }
    // With null data the flag has no effect, because releaseSkeleton reaches data only through a
    // skeleton.
    _ownsSkeletonData = ownsSkeletonData;
}

void SkeletonRenderer::readSkeletonFile(const std::string& skeletonFile, bool binary, float scale) {
    // The atlas must be set before this call; the attachments read from the file are resolved
    // against it.
    _attachmentLoader = new EngineAtlasAttachmentLoader(_atlas);
    SkeletonData* data = nullptr;
    if (binary) {
        SkeletonBinary reader(_attachmentLoader);
        reader.setScale(scale);
        data = reader.readSkeletonDataFile(String(skeletonFile.c_str()));
    } else {
        SkeletonJson reader(_attachmentLoader);
        reader.setScale(scale);
        data = reader.readSkeletonDataFile(String(skeletonFile.c_str()));
    }
    // A failed read leaves no skeleton, and the owned-data flag then frees nothing.
    if (!data) logLine("Spine: cannot read the skeleton file \"%s\"", skeletonFile.c_str());
    if (data) {
        _skeleton = new Skeleton(data);
        _ownsSkeleton = true;
    }
    _ownsSkeletonData = true;
    initialize();
}

void SkeletonRenderer::initWithJsonFile(const std::string& skeletonFile, Atlas* atlas, float scale) {
    if (refusedWhileLettingGo("initWithJsonFile")) return;
    releaseSkeleton();
    _atlas = atlas;
    readSkeletonFile(skeletonFile, false, scale);
}

void SkeletonRenderer::initWithJsonFile(const std::string& skeletonFile, const std::string& atlasFile, float scale) {
    if (refusedWhileLettingGo("initWithJsonFile")) return;
    releaseSkeleton();
    // The atlas is owned even if the skeleton file then fails to read; the next release deletes
    // it.
    _atlas = new Atlas(String(atlasFile.c_str()), atlasFileTextureLoader());
    _ownsAtlas = true;
    readSkeletonFile(skeletonFile, false, scale);
}

void SkeletonRenderer::initWithBinaryFile(const std::string& skeletonFile, Atlas* atlas, float scale) {
    if (refusedWhileLettingGo("initWithBinaryFile")) return;
    releaseSkeleton();
    _atlas = atlas;
    readSkeletonFile(skeletonFile, true, scale);
}

void SkeletonRenderer::initWithBinaryFile(const std::string& skeletonFile, const std::string& atlasFile, float scale) {
    if (refusedWhileLettingGo("initWithBinaryFile")) return;
    releaseSkeleton();
    _atlas = new Atlas(String(atlasFile.c_str()), atlasFileTextureLoader());
    _ownsAtlas = true;
    readSkeletonFile(skeletonFile, true, scale);
}

// Without a bound proxy the order is 0.
uint32_t SkeletonRenderer::getRenderOrder() const { return _nodeProxy ? _nodeProxy->getRenderOrder() : 0; }

engine::Rect SkeletonRenderer::getBoundingBox() const {
    if (!_skeleton) return engine::Rect(0, 0, 0, 0);
    // World vertices of one attachment at a time, computed at the start (nothing kept between slots).
    static auto* scratch = new engine::middleware::IOBuffer(1024);
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (Slot* slot : _skeleton->getSlots()) {
        Attachment* attachment = slot->getAttachment();
        if (!attachment) continue;
        size_t valueCount = 0;
        if (attachment->getType() == AttachmentType_Region) {
            // A region has four corners of x and y each: 4 × 2 = 8 floats.
            valueCount = 8;
        } else if (attachment->getType() == AttachmentType_Mesh) {
            // As many values as the mesh's vertex data holds, whatever length it was given.
            valueCount = static_cast<MeshAttachment*>(attachment)->getCheckedWorldVerticesLength();
            if (valueCount < 1) continue;
        } else {
            continue;
        }
        // A buffer that cannot grow that far (refused, logged) leaves the slot out.
        scratch->checkSpace(valueCount * sizeof(float));
        // checkSpace may refuse to grow, so the capacity is checked again before the buffer is
        // written.
        if (scratch->getCapacity() < valueCount * sizeof(float)) continue;
        auto* values = reinterpret_cast<float*>(scratch->getBuffer());
        if (attachment->getType() == AttachmentType_Region) {
            // Offset 0 and stride 2 write packed x, y pairs from the start of the buffer.
            static_cast<RegionAttachment*>(attachment)->computeWorldVertices(slot->getBone(), values, 0, 2);
        } else {
            static_cast<MeshAttachment*>(attachment)->computeWorldVertices(*slot, 0, valueCount, values, 0, 2);
        }
        // The i + 1 bound drops a lone trailing value: with 7 values, pairs start at 0, 2 and 4,
        // and value 6 is ignored.
        for (size_t i = 0; i + 1 < valueCount; i += 2) {
            minX = std::min(minX, values[i]);
            minY = std::min(minY, values[i + 1]);
            maxX = std::max(maxX, values[i]);
            maxY = std::max(maxY, values[i + 1]);
        }
    }
    // minX is still FLT_MAX only when no vertex was read, for example when no slot shows a region
    // or mesh.
    if (minX == FLT_MAX) return engine::Rect(0, 0, 0, 0);
    return engine::Rect(minX, minY, maxX - minX, maxY - minY);
}

void SkeletonRenderer::updateWorldTransform() {
    if (_skeleton) _skeleton->updateWorldTransform();
}

void SkeletonRenderer::setToSetupPose() {
    if (_skeleton) _skeleton->setToSetupPose();
}

void SkeletonRenderer::setBonesToSetupPose() {
    if (_skeleton) _skeleton->setBonesToSetupPose();
}

void SkeletonRenderer::setSlotsToSetupPose() {
    if (_skeleton) _skeleton->setSlotsToSetupPose();
}

Bone* SkeletonRenderer::findBone(const std::string& name) const {
    return _skeleton ? _skeleton->findBone(String(name.c_str())) : nullptr;
}

Slot* SkeletonRenderer::findSlot(const std::string& name) const {
    return _skeleton ? _skeleton->findSlot(String(name.c_str())) : nullptr;
}

void SkeletonRenderer::setSkin(const std::string& skinName) { setSkin(skinName.c_str()); }

void SkeletonRenderer::setSkin(const char* skinName) {
    if (!_skeleton) return;
    // A null name is turned into the empty string before the skeleton sees it.
    _skeleton->setSkin(String(skinName ? skinName : ""));
    _skeleton->setSlotsToSetupPose();
}

Attachment* SkeletonRenderer::getAttachment(const std::string& slotName, const std::string& attachmentName) const {
    return _skeleton ? _skeleton->getAttachment(String(slotName.c_str()), String(attachmentName.c_str())) : nullptr;
}

bool SkeletonRenderer::setAttachment(const std::string& slotName, const std::string& attachmentName) {
    return setAttachment(slotName, attachmentName.c_str());
}

bool SkeletonRenderer::setAttachment(const std::string& slotName, const char* attachmentName) {
    if (!_skeleton) return false;
    // A null attachment name is turned into the empty string, as in setSkin.
    return _skeleton->setAttachment(String(slotName.c_str()), String(attachmentName ? attachmentName : ""));
}

void SkeletonRenderer::setColor(const engine::Color4B& color) {
    // For example, a channel of 128 becomes 128 / 255 ≈ 0.502.
    _nodeColor = engine::Color4F(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
}

void SkeletonRenderer::setSlotsRange(int startSlotIndex, int endSlotIndex) {
    _startSlotIndex = startSlotIndex;
    _endSlotIndex = endSlotIndex;
}

void SkeletonRenderer::setVertexEffectDelegate(VertexEffectDelegate* delegate) {
    replaceRetained(_vertexEffectDelegate, delegate);
}

void SkeletonRenderer::bindNodeProxy(engine::renderer::NodeProxy* node) { replaceRetained(_nodeProxy, node); }

void SkeletonRenderer::setEffect(engine::renderer::EffectVariant* effect) {
    // The version changes only when the template actually changes, so setting the same effect
    // again does not make kept materials copy again.
    if (effect != _effectTemplate) ++_effectVersion;
    replaceRetained(_effectTemplate, effect);
}

void SkeletonRenderer::setAttachUtil(AttachUtilBase* attachUtil) { replaceRetained(_attachUtil, attachUtil); }

}  // namespace spine
