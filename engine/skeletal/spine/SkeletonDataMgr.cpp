#include "engine/skeletal/spine/SkeletonDataMgr.h"

#include <new>
#include <utility>

#include "engine/skeletal/spine-runtime/Extension.h"

namespace spine {

SkeletonDataInfo::SkeletonDataInfo(SkeletonData* data, Atlas* atlas, AttachmentLoader* loader,
                                   std::vector<int> textureIndices)
    : _skeletonData(data), _atlas(atlas), _attachmentLoader(loader), _textureIndices(std::move(textureIndices)) {}

SkeletonDataInfo::~SkeletonDataInfo() {
    // The data's attachments refer to the loader's and the atlas's objects: data first.
    delete _skeletonData;
    delete _attachmentLoader;
    delete _atlas;
}

namespace {
SkeletonDataMgr* g_instance = nullptr;
}  // namespace

SkeletonDataMgr* SkeletonDataMgr::getInstance() {
    if (!g_instance) g_instance = new (std::nothrow) SkeletonDataMgr();
    return g_instance;
}

SkeletonDataMgr* SkeletonDataMgr::getInstanceIfMade() { return g_instance; }

SkeletonDataMgr::SkeletonDataMgr() = default;

SkeletonDataMgr::~SkeletonDataMgr() { clear(); }

void SkeletonDataMgr::setSkeletonData(const std::string& uuid, SkeletonData* data, Atlas* atlas,
                                      AttachmentLoader* loader, const std::vector<int>& textureIndices) {
    auto* info = new SkeletonDataInfo(data, atlas, loader, textureIndices);
    auto it = _dataMap.find(uuid);
    if (it == _dataMap.end()) {
        _dataMap.emplace(uuid, info);
        return;
    }
    // The map names the new registration before the old one is released: that release may run the
    // destroy callback, and script run there finds the manager as it stays.
    SkeletonDataInfo* old = it->second;
    it->second = info;
    if (!onlyHoldersLeft(uuid, old)) releaseInfo(old);
}

bool SkeletonDataMgr::findUUID(const SkeletonData* data, std::string* uuid) const {
    for (const auto& entry : _dataMap) {
        if (entry.second->getSkeletonData() == data) {
            *uuid = entry.first;
            return true;
        }
    }
    return false;
}

SkeletonDataInfo* SkeletonDataMgr::retainSkeletonDataInfo(const std::string& uuid) {
    auto it = _dataMap.find(uuid);
    if (it == _dataMap.end()) return nullptr;
    it->second->retain();
    ++it->second->_holders;
    return it->second;
}

SkeletonData* SkeletonDataMgr::retainSkeletonData(const std::string& uuid) {
    auto it = _dataMap.find(uuid);
    if (it == _dataMap.end()) return nullptr;
    it->second->retain();
    return it->second->getSkeletonData();
}

void SkeletonDataMgr::releaseSkeletonData(const std::string& uuid) {
    auto it = _dataMap.find(uuid);
    if (it == _dataMap.end()) return;
    SkeletonDataInfo* info = it->second;
    if (onlyHoldersLeft(uuid, info)) return;
    if (info->getReferenceCount() == 1) _dataMap.erase(it);
    releaseInfo(info);
}

void SkeletonDataMgr::releaseSkeletonDataInfo(const std::string& uuid, SkeletonDataInfo* info) {
    if (!info) return;
    if (info->_holders > 0) --info->_holders;
    auto it = _dataMap.find(uuid);
    if (it != _dataMap.end() && it->second == info)
        releaseSkeletonData(uuid);
    else releaseInfo(info);
}

bool SkeletonDataMgr::onlyHoldersLeft(const std::string& uuid, const SkeletonDataInfo* info) {
    // The uses of renderers and caches are theirs to give back: a release past the other uses would
    // free the data under them.
    if (info->getReferenceCount() > info->_holders) return false;
    logLine("Spine: skeleton data \"%s\" released more often than retained; the release is ignored", uuid.c_str());
    return true;
}

void SkeletonDataMgr::releaseInfo(SkeletonDataInfo* info) {
    // The map no longer names a registration at its last use: script run by the callback finds the
    // uuid unregistered (and may register it again). Nothing of the manager is used after the
    // callback, which may delete a manager made by script.
    if (info->getReferenceCount() == 1 && _destroyCallback) {
        // The callback may change the callback: call a copy.
        DestroyCallback callback = _destroyCallback;
        for (int index : info->getTextureIndices()) callback(index);
    }
    info->release();
}

void SkeletonDataMgr::clear() {
    _destroyCallback = nullptr;
    std::map<std::string, SkeletonDataInfo*> data;
    data.swap(_dataMap);
    // The scripts' uses go (the registration and their retains); renderers and caches keep theirs.
    for (auto& entry : data) {
        SkeletonDataInfo* info = entry.second;
        while (info->getReferenceCount() > info->_holders) {
            const bool last = info->getReferenceCount() == 1;
            info->release();
            if (last) break;
        }
    }
}

}  // namespace spine
