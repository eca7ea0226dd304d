#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "engine/foundation/Mat4.h"
#include "engine/foundation/Quaternion.h"
#include "engine/foundation/Vec3.h"
#include "engine/renderer/NodeBase.h"
#include "engine/renderer/NodeData.h"

namespace engine {
namespace renderer {

class AssemblerBase;
class ModelBatcher;
class RenderFlow;
class Scene;
class UnitNode;
struct LevelRecord;

// The native twin of one script scene node. It keeps no node state of its own: it points into the
// node's entries of the unit arrays scripts registered, and adds what the native side needs besides:
// tree links, the bound assembler, the real (inherited) opacity, the depth in the tree and the order in
// which the node was reached in the current frame.
//
// A proxy is valid while its unit is registered and it has not been destroyed; an invalid proxy ignores
// every operation and is never traversed. Parents are resolved through the registry's table of live
// proxies, never through addresses read back from script memory.
class NodeProxy final : public NodeBase {
public:
    using TraverseHandle = void (*)(NodeProxy* node, ModelBatcher* batcher, Scene* scene);

    // Deepest nesting the traversal descends into; deeper children are skipped with a log line.
    static constexpr int kMaxTraversalDepth = 1000;

    // Points at slot `index` of unit `unitID` of the node registry; an unknown unit or an index past
    // the unit's capacity gives an invalid proxy and a log line.
    NodeProxy(uint32_t unitID, uint32_t index, const std::string& id, const std::string& name);
    ~NodeProxy() override;

    // Proxies are carved from blocks kept for reuse (see NodeProxy.cpp).
    static void* operator new(size_t bytes);
    static void* operator new(size_t bytes, const std::nothrow_t&) noexcept;
    static void operator delete(void* p);
    static void operator delete(void* p, const std::nothrow_t&) noexcept;

    // The two traversals. render: matrices and opacity are already computed by the render flow.
    // visit: the node computes its own opacity, local matrix (with skew) and world matrix, and every
    // child is visited the same way.
    static void render(NodeProxy* node, ModelBatcher* batcher, Scene* scene);
    static void visit(NodeProxy* node, ModelBatcher* batcher, Scene* scene);
    void switchTraverseToRender() { _traverse = &NodeProxy::render; }
    void switchTraverseToVisit() { _traverse = &NodeProxy::visit; }
    TraverseHandle getTraverseHandle() const { return _traverse; }

    void enableVisit(bool value) { _needVisit = value; }
    void disableVisit() { _needVisit = false; }
    bool isVisitEnabled() const { return _needVisit; }
    // While off, visit leaves the world matrix as it is.
    void enableUpdateWorld(bool value) { _updateWorld = value; }

    // Reads the node's parent entry and links the proxy under that node's proxy (or under none), then
    // brings the depth of its subtree up to date.
    void notifyUpdateParent();
    // Leaves the parent and the level lists, lets the assembler go; the proxy is invalid afterwards.
    void destroyImmediately();

    void setAssembler(AssemblerBase* assembler);
    void clearAssembler();
    AssemblerBase* getAssembler() const { return _assembler; }

    const std::string& getID() const { return _id; }
    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    NodeProxy* getChildByName(const std::string& name) const;
    NodeProxy* getChildByID(const std::string& id) const;
    NodeProxy* getParent() const { return _parent; }
    const std::vector<NodeProxy*>& getChildren() const { return _children; }

    bool isValid() const { return _trs != nullptr; }
    int32_t getLevel() const { return _level; }
    uint32_t getUnitID() const { return _unitID; }
    uint32_t getIndex() const { return _index; }

    // Identity for an invalid proxy.
    const Mat4& getLocalMatrix() const { return _localMat ? *_localMat : Mat4::IDENTITY; }
    const Mat4& getWorldMatrix() const override { return _worldMat ? *_worldMat : Mat4::IDENTITY; }
    uint8_t getRealOpacity() const { return _realOpacity; }
    uint32_t getCullingMask() const { return _cullingMask ? *_cullingMask : 0; }
    // The dirty word (0 for an invalid proxy).
    uint32_t getDirtyWord() const { return _dirty ? *_dirty : 0; }
    uint32_t getRenderOrder() const { return _renderOrder; }

    // Rebuilds the local matrix from TRS and skew when asked for (or skewed).
    void updateLocalMatrix();
    // Stores the matrix as the world matrix and marks it changed.
    void updateWorldMatrix(const Mat4& world);

    void getPosition(Vec3* out) const;
    void getRotation(Quaternion* out) const;
    // World values composed from the TRS records of the node and its ancestors.
    void getWorldPosition(Vec3* out) const override;
    void getWorldRotation(Quaternion* out) const;
    void getWorldRT(Mat4* out) const override;

    // The frame's visit counter, the source of render orders; the render flow sets it to 0 before each
    // traversal.
    static uint32_t getVisitCounter() { return s_visitCounter; }
    static void resetVisitCounter() { s_visitCounter = 0; }

private:
    friend class UnitNode;
    friend class RenderFlow;

    void bindEntries(const NodeUnitView& view);
    // The unit's arrays were replaced: point at the new entries (or go invalid past its capacity).
    void rebind(const NodeUnitView& view);
    // Leaves parent, level lists and the unit's table; every pointer into the unit becomes null.
    void detach();
    void leaveParent();
    bool addChild(NodeProxy* child);
    void removeChild(NodeProxy* child);
    bool isAncestorOrSelf(const NodeProxy* node) const;
    // This proxy and its subtree get their depth from their parents and records at that depth.
    void updateLevel();
    void fillRecord(LevelRecord* record) const;
    void insertRecord();
    void removeRecord();
    // Rewrites this proxy's record (and its children's parent fields) after pointers changed.
    void refreshRecord();
    void refreshChildRecords();
    void updateRealOpacity();
    void updateWorldFromParent();
    void renderSelfAndChildren(ModelBatcher* batcher, Scene* scene, bool visitChildren);
    void prefetchChildren(size_t i) const;
    // The render order is the visit counter's next value; a node reached in the same order as in the
    // last frame leaves its field (and the cache line it shares) unwritten.
    void takeRenderOrder() {
        const uint32_t order = s_visitCounter++;
        if (_renderOrder != order) _renderOrder = order;
    }
    void reorderChildren();

    TraverseHandle _traverse = &NodeProxy::render;
    bool _needVisit = true;
    bool _updateWorld = true;
    bool _lastRenderBit = false;
    uint8_t _realOpacity = 255;
    std::string _id;
    std::string _name;
    int32_t _level = 0;

    uint32_t* _dirty = nullptr;
    float* _trs = nullptr;
    Mat4* _localMat = nullptr;
    Mat4* _worldMat = nullptr;
    uint32_t* _parentEntry = nullptr;
    int32_t* _zOrder = nullptr;
    uint32_t* _cullingMask = nullptr;
    uint8_t* _opacity = nullptr;
    uint8_t* _is3D = nullptr;
    float* _skew = nullptr;

    uint32_t _unitID = 0;
    uint32_t _index = 0;
    NodeProxy* _parent = nullptr;       // not retained
    std::vector<NodeProxy*> _children;  // retained
    AssemblerBase* _assembler = nullptr;  // retained
    uint32_t _renderOrder = 0;

    // The unit table this proxy is listed in (null when none) and the next proxy of the same slot.
    UnitNode* _unit = nullptr;
    NodeProxy* _nextOnSlot = nullptr;
    // Where this proxy's level record is: the flow holding it (null when none), depth and position.
    RenderFlow* _recordFlow = nullptr;
    uint32_t _recordLevel = 0;
    uint32_t _recordPosition = 0;

    static uint32_t s_visitCounter;
    static int s_depth;
};

}  // namespace renderer
}  // namespace engine
