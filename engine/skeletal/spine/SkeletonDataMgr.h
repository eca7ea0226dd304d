#pragma once

// Loaded skeleton data by the scripts' asset uuid, counted by use. A registration holds the
// skeleton data, its atlas and its attachment loader; renderers built on a uuid take a use and give
// it back when they go. At the last release the scripts learn, through the destroy callback, which
// of their textures the data used, and the runtime objects are deleted.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/Ref.h"
#include "engine/skeletal/spine-runtime/spine.h"

namespace spine {

// One registration. Its reference count is the use count: 1 for the registration itself, one per
// holder.
class SkeletonDataInfo : public engine::Ref {
public:
    SkeletonDataInfo(SkeletonData* data, Atlas* atlas, AttachmentLoader* loader, std::vector<int> textureIndices);
    // Deletes the skeleton data, the atlas and the attachment loader.
    ~SkeletonDataInfo() override;

    SkeletonData* getSkeletonData() const { return _skeletonData; }
    Atlas* getAtlas() const { return _atlas; }
    // The script-side indices of the textures handed in when the data was loaded.
    const std::vector<int>& getTextureIndices() const { return _textureIndices; }

private:
    friend class SkeletonDataMgr;

    SkeletonData* _skeletonData;
    Atlas* _atlas;
    AttachmentLoader* _attachmentLoader;
    std::vector<int> _textureIndices;
    // Uses taken by renderers and caches (retainSkeletonDataInfo); the rest belong to the scripts.
    unsigned _holders = 0;
};

class SkeletonDataMgr {
public:
    using DestroyCallback = std::function<void(int textureIndex)>;

    // The process-wide manager, made on first use and kept for the life of the process.
    static SkeletonDataMgr* getInstance();
    // Null when none has been made.
    static SkeletonDataMgr* getInstanceIfMade();

    SkeletonDataMgr();
    // Gives back every registration's own use (no destroy callback): data still held elsewhere
    // lives on with its holders.
    virtual ~SkeletonDataMgr();
    SkeletonDataMgr(const SkeletonDataMgr&) = delete;
    SkeletonDataMgr& operator=(const SkeletonDataMgr&) = delete;

    void setDestroyCallback(DestroyCallback callback) { _destroyCallback = std::move(callback); }
    bool hasSkeletonData(const std::string& uuid) const { return _dataMap.count(uuid) != 0; }
    // The uuid the data is registered under; false when it is not.
    bool findUUID(const SkeletonData* data, std::string* uuid) const;

    // Registers the objects (owned from now on) with a use count of 1. A registration of the same
    // uuid is replaced, then released once.
    void setSkeletonData(const std::string& uuid, SkeletonData* data, Atlas* atlas, AttachmentLoader* loader,
                         const std::vector<int>& textureIndices);
    // One more use of the uuid's data; null (and nothing changes) when it is not registered.
    SkeletonData* retainSkeletonData(const std::string& uuid);
    // The same, answering the registration itself, for holders that must give back exactly what
    // they took (see releaseSkeletonDataInfo).
    SkeletonDataInfo* retainSkeletonDataInfo(const std::string& uuid);
    // One use less. The last one unregisters the uuid, then reports each texture index (in order) to
    // the destroy callback and deletes the data. Nothing for an unknown uuid, and nothing (a log line)
    // when only the holders' uses are left: those are given back with releaseSkeletonDataInfo.
    void releaseSkeletonData(const std::string& uuid);
    // Gives back a use taken with retainSkeletonDataInfo: as releaseSkeletonData while the uuid
    // still names this registration, else straight to the registration (it was replaced); the last
    // use reports the registration's own texture indices.
    void releaseSkeletonDataInfo(const std::string& uuid, SkeletonDataInfo* info);

    // Forgets the destroy callback and the scripts' uses of every registration (the script engine
    // that registered them has gone). Registrations held by renderers and caches live on with them.
    void clear();

    size_t size() const { return _dataMap.size(); }

private:
    // Whether only the holders' uses of the registration are left (a log line then): a release of the
    // scripts' is ignored.
    static bool onlyHoldersLeft(const std::string& uuid, const SkeletonDataInfo* info);
    // One use less of the registration (no longer in the map when this is its last use): the last
    // one reports its texture indices and deletes it.
    void releaseInfo(SkeletonDataInfo* info);

    DestroyCallback _destroyCallback;
    std::map<std::string, SkeletonDataInfo*> _dataMap;
};

}  // namespace spine
