#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/FrameTime.h"
#include "engine/renderer/MatrixPasses.h"

namespace engine {
namespace renderer {

class Camera;
class DeviceGraphics;
class ForwardRenderer;
class ModelBatcher;
class NodeProxy;
class Scene;

// The per-frame entry of native rendering. Scripts call render once per frame with the root proxy: the
// middleware advances, local and world matrices and real opacities are brought up to date by flat
// passes over the shared node arrays (large passes split with one worker thread), then the batch
// starts, the middleware writes its geometry, the proxy tree is traversed into the batcher, the batch
// closes and the forward renderer draws the scene.
//
// The flow keeps one list of level records per tree depth; node proxies keep them up to date between
// frames. One flow is current at a time (the last made); proxies record their depth with it.
class RenderFlow {
public:
    // The device and the forward renderer are retained; the scene is not.
    RenderFlow(DeviceGraphics* device, Scene* scene, ForwardRenderer* forward, bool useWorker = true);
    virtual ~RenderFlow();
    RenderFlow(const RenderFlow&) = delete;
    RenderFlow& operator=(const RenderFlow&) = delete;

    // One frame; camera may be null (every camera of the scene). Nothing happens without a valid root.
    void render(NodeProxy* root, float deltaTime, Camera* camera);
    // Traverses one node with NodeProxy::visit into this flow's batcher.
    void visit(NodeProxy* node);

    // Appends the record to the list of `level` (its owner learns where it is).
    void insertNodeLevel(uint32_t level, const LevelRecord& record);
    // Removes the record of `owner` from where the owner says it is.
    void removeNodeLevel(NodeProxy* owner);
    // Replaces the record of `owner` where it is (nothing when this flow holds none for it).
    void updateNodeLevel(NodeProxy* owner, const LevelRecord& record);
    // The record of `owner` (null when this flow holds none for it).
    const LevelRecord* recordOf(const NodeProxy* owner) const;

    const std::vector<std::vector<LevelRecord>>& getLevels() const { return _levelLists; }
    ModelBatcher* getBatcher() const { return _batcher.get(); }
    DeviceGraphics* getDevice() const { return _device; }
    Scene* getScene() const { return _scene; }
    ForwardRenderer* getForwardRenderer() const { return _forwardRenderer; }
    MatrixPasses& getMatrixPasses() { return _passes; }

    static RenderFlow* getInstance() { return _instance; }

private:
    void localPass();
    void refreshChecks();

    std::unique_ptr<ModelBatcher> _batcher;
    Scene* _scene = nullptr;
    DeviceGraphics* _device = nullptr;      // retained
    ForwardRenderer* _forwardRenderer = nullptr;  // retained
    std::vector<std::vector<LevelRecord>> _levelLists;
    // Beside each level's records, in the same order, the dirty-word pointers the world pass checks
    // first; a level's list is made again at the next frame after its records changed (non-zero entry
    // in _checksStale), so that building and changing trees costs nothing more.
    std::vector<std::vector<LevelCheck>> _levelChecks;
    std::vector<uint8_t> _checksStale;
    std::vector<UnitPair> _units;  // the registry's units, made again when they change
    uint64_t _unitsVersion = 0;    // MemPool::getUnitsVersion() when _units was made (0: never)
    MatrixPasses _passes;
    bool _reportedInvalidRoot = false;
    bool _drawing = false;  // inside render
    FrameTimeStep _timeStep;

    static RenderFlow* _instance;
};

}  // namespace renderer
}  // namespace engine
