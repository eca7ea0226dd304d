#pragma once

// Node memory shared with scripts. Scripts keep every scene node's state in typed arrays grouped into
// units (blocks of node slots); native code registers those arrays, keeps them alive and reads and
// writes them in place. MemPool holds each unit's common arrays (a unit dirty array and per-slot signs)
// and the compact list of live units the render flow walks; NodeMemPool adds each unit's eleven node
// arrays, which node proxies point into, and is the one process-wide instance proxies use.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/renderer/NodeData.h"
#include "engine/renderer/ScriptArray.h"

namespace se {
class Object;
}

namespace engine {
namespace renderer {

class NodeProxy;

// A unit: its id (its index in the registries) and its typed-array slots.
class UnitBase {
public:
    explicit UnitBase(size_t slots) : _slots(slots) {}
    virtual ~UnitBase() = default;
    UnitBase(const UnitBase&) = delete;
    UnitBase& operator=(const UnitBase&) = delete;

    uint32_t unitID = 0;

    // Binds a script typed array to a slot (null empties it). `alignment` is the size of the elements
    // native code reads from it; arrays that are not typed arrays or not aligned so are refused.
    ScriptArray::Result set(size_t slot, se::Object* array, size_t alignment, const char* what);
    void unset(size_t slot);
    const ScriptArray& slot(size_t i) const { return _slots[i]; }

protected:
    std::vector<ScriptArray> _slots;
};

class UnitCommon : public UnitBase {
public:
    enum Slot { kDirty = 0, kSigns = 1 };
    UnitCommon() : UnitBase(2) {}
    void update(se::Object* dirty, se::Object* signs);
    const CommonUnitView& view() const { return _view; }

private:
    CommonUnitView _view;
};

class UnitNode : public UnitBase {
public:
    enum Slot { kDirty, kTrs, kLocalMat, kWorldMat, kParent, kZOrder, kCullingMask, kOpacity, kIs3D, kNode, kSkew, kCount };
    UnitNode() : UnitBase(kCount) {}
    ~UnitNode() override;

    // Takes the eleven arrays; the unit's live proxies then point at the new entries (those past a smaller
    // capacity go invalid). Arrays that are not typed arrays or are misaligned leave the unit empty.
    void update(se::Object* const arrays[kCount]);
    const NodeUnitView& view() const { return _view; }
    uint32_t capacity() const { return _view.capacity; }

    // Live proxies by slot: the most recent proxy of a slot (others made for the same slot follow it).
    NodeProxy* proxyAt(uint32_t index) const { return index < _proxies.size() ? _proxies[index] : nullptr; }
    void addProxy(NodeProxy* proxy, uint32_t index);
    void removeProxy(NodeProxy* proxy, uint32_t index);
    // Every proxy of the unit goes invalid (the unit is going away).
    void invalidateProxies();

private:
    void resizeTable(uint32_t capacity);

    NodeUnitView _view;
    std::vector<NodeProxy*> _proxies;  // heads of the per-slot chains, indexed by slot
};

class MemPool {
public:
    MemPool() = default;
    virtual ~MemPool();
    MemPool(const MemPool&) = delete;
    MemPool& operator=(const MemPool&) = delete;

    // Registers (unitID equal to the table size, or a hole) or refreshes one unit's common arrays. An id
    // past the end of the table does nothing.
    void updateCommonData(uint32_t unitID, se::Object* dirty, se::Object* signs);
    void removeCommonData(uint32_t unitID);
    const std::vector<UnitCommon*>& getCommonList() const { return _commonList; }
    // Counts every change of any registry's units (a unit made or removed, a registry made or gone), so
    // that a list built from the units can tell whether it still holds.
    static uint64_t getUnitsVersion() { return s_unitsVersion; }
    // The table entry, or null (also for an id past the table).
    UnitCommon* getCommonUnit(uint32_t unitID) const {
        return unitID < _unitTable.size() ? _unitTable[unitID] : nullptr;
    }

protected:
    static uint64_t s_unitsVersion;  // engine thread only

private:
    std::vector<UnitCommon*> _unitTable;
    std::vector<UnitCommon*> _commonList;
};

class NodeMemPool : public MemPool {
public:
    NodeMemPool();
    ~NodeMemPool() override;

    // The arguments in the order scripts pass them.
    void updateNodeData(uint32_t unitID, se::Object* dirty, se::Object* trs, se::Object* localMat, se::Object* worldMat,
                        se::Object* parent, se::Object* zOrder, se::Object* cullingMask, se::Object* opacity,
                        se::Object* is3D, se::Object* node, se::Object* skew);
    void removeNodeData(uint32_t unitID);
    const std::vector<UnitNode*>& getNodePool() const { return _nodeTable; }
    UnitNode* getNodeUnit(uint32_t unitID) const { return unitID < _nodeTable.size() ? _nodeTable[unitID] : nullptr; }

    static NodeMemPool* getInstance() { return _instance; }

private:
    std::vector<UnitNode*> _nodeTable;
    static NodeMemPool* _instance;
};

}  // namespace renderer
}  // namespace engine
