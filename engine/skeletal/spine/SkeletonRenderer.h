#pragma once

// One spine skeleton drawn through the middleware buffers. The renderer owns or shares a runtime
// skeleton, registers with the middleware manager while enabled, and is bound by scripts to a node
// proxy and an effect template. It does not animate (see SkeletonAnimation).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Color.h"
#include "engine/foundation/Geometry.h"
#include "engine/foundation/Ref.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/skeletal/spine-runtime/spine.h"

namespace se {
class Object;
}  // namespace se

namespace engine {
namespace middleware {
class IOTypedArray;
}  // namespace middleware
namespace renderer {
class CustomAssembler;
class EffectVariant;
class NodeProxy;
}  // namespace renderer
}  // namespace engine

namespace spine {

class AttachUtilBase;
class SkeletonDataInfo;
class VertexEffectDelegate;

class SkeletonRenderer : public engine::middleware::IMiddleware, public engine::Ref {
public:
    SkeletonRenderer();
    // The skeleton, owned as the flags say (a skeleton's data and atlas are deleted with it when
    // owned).
    SkeletonRenderer(Skeleton* skeleton, bool ownsSkeleton = false, bool ownsSkeletonData = false,
                     bool ownsAtlas = false);
    // A new skeleton on the data (owned by the renderer).
    SkeletonRenderer(SkeletonData* skeletonData, bool ownsSkeletonData = false);
    // The skeleton read from a JSON (".json") or binary file on the atlas (not owned).
    SkeletonRenderer(const std::string& skeletonFile, Atlas* atlas, float scale = 1);
    // The same with the atlas read from its file (owned).
    SkeletonRenderer(const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);
    // Unregisters, then frees what it owns and gives back the skeleton data it took by uuid.
    ~SkeletonRenderer() override;

    // IMiddleware.
    void update(float) override {}
    void render(float dt) override;
    uint32_t getRenderOrder() const override;

    // The axis-aligned box of the shown region and mesh attachments, (0, 0, 0, 0) without any.
    virtual engine::Rect getBoundingBox() const;
    // Registers with (or leaves) the middleware manager; stopping also empties the debug records.
    virtual void beginSchedule();
    virtual void stopSchedule();
    // Makes the clipper, puts a skeleton in its setup pose and registers.
    virtual void initialize();
    void onEnable() { beginSchedule(); }
    void onDisable() { stopSchedule(); }

    // Every init first frees what the renderer owned and gives back data it took by uuid. An init
    // asked for while the renderer gives its data back (by the data manager's destroy callback) is
    // refused with a log line: the init under way finishes alone.
    //
    // A new skeleton on the data registered under the uuid (one more use of it). An unregistered
    // uuid leaves the renderer without a skeleton (a log line).
    void initWithUUID(const std::string& uuid);
    void initWithSkeleton(Skeleton* skeleton, bool ownsSkeleton = false, bool ownsSkeletonData = false,
                          bool ownsAtlas = false);
    void initWithJsonFile(const std::string& skeletonFile, Atlas* atlas, float scale = 1);
    void initWithJsonFile(const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);
    void initWithBinaryFile(const std::string& skeletonFile, Atlas* atlas, float scale = 1);
    void initWithBinaryFile(const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);
    void setSkeletonData(SkeletonData* skeletonData, bool ownsSkeletonData);

    // Sharing without taking ownership (what scripts may do). A renderer that shares what another
    // renderer owns keeps that renderer alive, and lets the shared objects go (a renderer without
    // skeleton) when the owner lets them go, re-initialising included.
    //
    // The skeleton another renderer owns (the renderer's own skeleton only initialises again); false
    // (nothing changes) for a skeleton no renderer owns. An owner being destroyed (its count reached
    // zero, e.g. a listener run by its teardown) is not shared: refused with a log line, nothing
    // changes.
    bool initWithSharedSkeleton(Skeleton* skeleton);
    // A new skeleton on data that the data manager registered (taking a use, as initWithUUID) or that
    // another renderer owns; false (nothing changes) for other data. Refused (a log line) as above.
    bool initWithSharedData(SkeletonData* skeletonData);

    // Pose and skin; nothing (or null) without a skeleton.
    void updateWorldTransform();
    void setToSetupPose();
    void setBonesToSetupPose();
    void setSlotsToSetupPose();
    Bone* findBone(const std::string& name) const;
    Slot* findSlot(const std::string& name) const;
    // No skin of that name (the empty name included) leaves the skeleton without a skin; the slots
    // go to their setup pose.
    void setSkin(const std::string& skinName);
    void setSkin(const char* skinName);
    Attachment* getAttachment(const std::string& slotName, const std::string& attachmentName) const;
    // An empty name removes the attachment; false (and nothing changes) for an unknown slot or
    // attachment.
    bool setAttachment(const std::string& slotName, const std::string& attachmentName);
    bool setAttachment(const std::string& slotName, const char* attachmentName);

    Skeleton* getSkeleton() const { return _skeleton; }
    void setTimeScale(float scale) { _timeScale = scale; }
    float getTimeScale() const { return _timeScale; }
    void paused(bool value) { _paused = value; }
    bool isPaused() const { return _paused; }
    // Each channel / 255; the alpha is replaced by the node's opacity at each render.
    void setColor(const engine::Color4B& color);
    void setBatchEnabled(bool enabled) { _batchEnabled = enabled; }
    void setDebugBonesEnabled(bool enabled) { _debugBones = enabled; }
    void setDebugSlotsEnabled(bool enabled) { _debugSlots = enabled; }
    void setDebugMeshEnabled(bool enabled) { _debugMesh = enabled; }
    // A change reaches every kept material at its next use (their blend factors depend on it).
    void setOpacityModifyRGB(bool value) {
        if (value != _premultipliedAlpha) ++_effectVersion;
        _premultipliedAlpha = value;
    }
    bool isOpacityModifyRGB() const { return _premultipliedAlpha; }
    void setUseTint(bool enabled) { _useTint = enabled; }
    // Slot indices (in the skeleton data) where drawing starts and after which it ends; -1: open.
    void setSlotsRange(int startSlotIndex, int endSlotIndex);
    // Each keeps a reference to the new object and drops the old one.
    void setVertexEffectDelegate(VertexEffectDelegate* delegate);
    void bindNodeProxy(engine::renderer::NodeProxy* node);
    void setEffect(engine::renderer::EffectVariant* effect);
    void setAttachUtil(AttachUtilBase* attachUtil);

    // The script typed array of the debug records (null until a debug flag was on at a render).
    se::Object* getDebugData() const;

    VertexEffectDelegate* getVertexEffectDelegate() const { return _vertexEffectDelegate; }
    engine::renderer::NodeProxy* getNodeProxy() const { return _nodeProxy; }
    engine::renderer::EffectVariant* getEffect() const { return _effectTemplate; }
    AttachUtilBase* getAttachUtil() const { return _attachUtil; }
    const std::string& getUUID() const { return _uuid; }
    const engine::Color4F& getNodeColor() const { return _nodeColor; }
    int getStartSlotIndex() const { return _startSlotIndex; }
    int getEndSlotIndex() const { return _endSlotIndex; }

protected:
    // Frees the skeleton, data and atlas the renderer owns and gives back data taken by uuid.
    // Derived renderers free what they built on the skeleton first.
    virtual void releaseSkeleton();

    void readSkeletonFile(const std::string& skeletonFile, bool binary, float scale);
    void leaveManager();
    // Starts sharing what `owner` owns (after releaseSkeleton), or stops (a null owner).
    void setSharedOwner(SkeletonRenderer* owner);
    // True (and a log line) while the renderer gives its skeleton data back: no init meanwhile.
    bool refusedWhileLettingGo(const char* operation) const;
    // True (and a log line) when `owner`'s count reached zero: nothing takes a reference on it.
    static bool refusedAsGoing(const SkeletonRenderer* owner, const char* operation);

    bool _ownsSkeletonData = false;
    bool _ownsSkeleton = false;
    bool _ownsAtlas = false;
    Atlas* _atlas = nullptr;
    AttachmentLoader* _attachmentLoader = nullptr;  // owned
    Skeleton* _skeleton = nullptr;
    VertexEffectDelegate* _vertexEffectDelegate = nullptr;
    float _timeScale = 1;
    bool _paused = false;
    bool _batchEnabled = false;
    bool _debugMesh = false;
    bool _debugSlots = false;
    bool _debugBones = false;
    engine::Color4F _nodeColor{1, 1, 1, 1};
    bool _premultipliedAlpha = false;
    SkeletonClipping* _clipper = nullptr;
    bool _useTint = false;
    std::string _uuid;
    int _startSlotIndex = -1;
    int _endSlotIndex = -1;
    engine::middleware::IOTypedArray* _debugBuffer = nullptr;  // owned
    engine::renderer::NodeProxy* _nodeProxy = nullptr;
    engine::renderer::EffectVariant* _effectTemplate = nullptr;
    AttachUtilBase* _attachUtil = nullptr;

    SkeletonDataInfo* _dataInfo = nullptr;     // the registration taken by uuid
    int _lettingDataGo = 0;                    // giving the registration back (script may run)
    SkeletonRenderer* _sharedOwner = nullptr;  // held while sharing its skeleton or data
    std::vector<SkeletonRenderer*> _sharers;   // renderers sharing this one's skeleton or data
    // Bumped by each new effect template; a material copied from an older one is copied again.
    uint32_t _effectVersion = 0;
    std::vector<uint32_t> _materialVersions;
    bool _loggedMissingTexture = false;
};

}  // namespace spine
