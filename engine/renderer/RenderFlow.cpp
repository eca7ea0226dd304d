#include "engine/renderer/RenderFlow.h"

#include "engine/foundation/Log.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/renderer/ForwardRenderer.h"
#include "engine/renderer/MemPool.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/renderer/ModelBatcher.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/Scene.h"

namespace engine {
namespace renderer {

RenderFlow* RenderFlow::_instance = nullptr;

RenderFlow::RenderFlow(DeviceGraphics* device, Scene* scene, ForwardRenderer* forward, bool useWorker)
    : _scene(scene), _device(device), _forwardRenderer(forward), _passes(useWorker) {
    if (_device) _device->retain();
    if (_forwardRenderer) _forwardRenderer->retain();
    _instance = this;
    _batcher = std::make_unique<ModelBatcher>(this);
    _levelLists.resize(3);
    for (std::vector<LevelRecord>& level : _levelLists) level.reserve(100);
}

RenderFlow::~RenderFlow() {
    // Proxies keep where their records are: tell them there are none any more.
    for (std::vector<LevelRecord>& level : _levelLists)
        for (LevelRecord& record : level)
            if (record.owner && record.owner->_recordFlow == this) record.owner->_recordFlow = nullptr;
    _levelLists.clear();
    _levelChecks.clear();
    _batcher.reset();
    if (_instance == this) _instance = nullptr;
    if (_forwardRenderer) _forwardRenderer->release();
    if (_device) _device->release();
}

void RenderFlow::insertNodeLevel(uint32_t level, const LevelRecord& record) {
    if (level >= _levelLists.size()) _levelLists.resize(static_cast<size_t>(level) + 1);
    if (level >= _checksStale.size()) _checksStale.resize(static_cast<size_t>(level) + 1, 1);
    std::vector<LevelRecord>& list = _levelLists[level];
    list.push_back(record);
    _checksStale[level] = 1;
    if (NodeProxy* owner = record.owner) {
        owner->_recordFlow = this;
        owner->_recordLevel = level;
        owner->_recordPosition = static_cast<uint32_t>(list.size() - 1);
    }
}

const LevelRecord* RenderFlow::recordOf(const NodeProxy* owner) const {
    if (!owner || owner->_recordFlow != this) return nullptr;
    if (owner->_recordLevel >= _levelLists.size()) return nullptr;
    const std::vector<LevelRecord>& list = _levelLists[owner->_recordLevel];
    if (owner->_recordPosition >= list.size() || list[owner->_recordPosition].owner != owner) return nullptr;
    return &list[owner->_recordPosition];
}

void RenderFlow::updateNodeLevel(NodeProxy* owner, const LevelRecord& record) {
    if (!recordOf(owner)) return;
    _levelLists[owner->_recordLevel][owner->_recordPosition] = record;
    _checksStale[owner->_recordLevel] = 1;
}

void RenderFlow::removeNodeLevel(NodeProxy* owner) {
    const bool listed = recordOf(owner) != nullptr;
    owner->_recordFlow = nullptr;
    if (!listed) return;
    // The last record of the level takes the place of the removed one: records are in no order.
    std::vector<LevelRecord>& list = _levelLists[owner->_recordLevel];
    const uint32_t position = owner->_recordPosition;
    if (position + 1 != list.size()) {
        list[position] = list.back();
        if (list[position].owner) list[position].owner->_recordPosition = position;
    }
    list.pop_back();
    _checksStale[owner->_recordLevel] = 1;
}

void RenderFlow::refreshChecks() {
    if (_levelChecks.size() < _levelLists.size()) _levelChecks.resize(_levelLists.size());
    for (size_t level = 0; level < _levelLists.size() && level < _checksStale.size(); ++level) {
        if (!_checksStale[level]) continue;
        const std::vector<LevelRecord>& records = _levelLists[level];
        std::vector<LevelCheck>& checks = _levelChecks[level];
        checks.resize(records.size());
        for (size_t i = 0; i < records.size(); ++i) checks[i] = LevelCheck{records[i].dirty, records[i].parentDirty};
        _checksStale[level] = 0;
    }
}

void RenderFlow::localPass() {
    NodeMemPool* pool = NodeMemPool::getInstance();
    if (!pool) {
        _units.clear();
        _unitsVersion = 0;
        return;
    }
    // The list of units is made again only after the registry's units changed: reaching each unit's
    // objects every frame just to list them cost a cache miss per unit.
    if (_unitsVersion == 0 || _unitsVersion != MemPool::getUnitsVersion()) {
        _units.clear();
        for (UnitCommon* common : pool->getCommonList()) {
            if (!common) continue;
            UnitNode* node = pool->getNodeUnit(common->unitID);
            // A common unit without node arrays has nothing to compute.
            if (!node) continue;
            _units.push_back(UnitPair{&common->view(), &node->view()});
        }
        _unitsVersion = MemPool::getUnitsVersion();
    }
    _passes.runLocal(_units.data(), _units.size());
}

void RenderFlow::render(NodeProxy* root, float deltaTime, Camera* camera) {
    if (!root) return;
    if (!root->isValid()) {
        if (!_reportedInvalidRoot) {
            engine::log("W/renderer: RenderFlow::render: the root node proxy is invalid, nothing is drawn");
            _reportedInvalidRoot = true;
        }
        return;
    }
    // The middleware passes run script (listeners, callbacks), which may ask for a frame again or end
    // the root: a frame within this one is refused, and a root ended meanwhile is not traversed.
    if (_drawing) {
        engine::log("E/renderer: RenderFlow::render: a frame asked for while this flow draws one is refused");
        return;
    }
    _drawing = true;
    // Checked once here: the middleware and the forward renderer get the step this frame uses.
    deltaTime = _timeStep.usable(deltaTime, "W/renderer: RenderFlow::render");
    engine::middleware::MiddlewareManager::getInstance()->update(deltaTime);
    if (!root->isValid()) {
        _drawing = false;
        return;
    }

    localPass();
    refreshChecks();
    _passes.runWorldLevels(_levelLists, _levelChecks);

    _batcher->startBatch();
    engine::middleware::MiddlewareManager::getInstance()->render(deltaTime);
    if (root->isValid()) {
        NodeProxy::resetVisitCounter();
        const NodeProxy::TraverseHandle traverse = root->getTraverseHandle();
        traverse(root, _batcher.get(), _scene);
    }
    _batcher->terminateBatch();

    if (_forwardRenderer && _scene) {
        if (camera) _forwardRenderer->renderCamera(camera, _scene);
        else _forwardRenderer->render(_scene, deltaTime);
    }
    // The models belong to the batcher: the scene keeps none of them between frames.
    if (_scene) _scene->clearModels();
    _drawing = false;
}

void RenderFlow::visit(NodeProxy* node) {
    // Assemblers visit nodes from inside a traversal: they count towards its depth.
    if (NodeProxy::s_depth >= NodeProxy::kMaxTraversalDepth) {
        engine::log("W/renderer: RenderFlow::visit: nodes nested more than %d deep are not drawn",
                    NodeProxy::kMaxTraversalDepth);
        return;
    }
    ++NodeProxy::s_depth;
    NodeProxy::visit(node, _batcher.get(), _scene);
    --NodeProxy::s_depth;
}

}  // namespace renderer
}  // namespace engine
