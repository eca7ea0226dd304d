/*
 * Registers the typed arrays scripts pass for each unit in two tables indexed by unit id, where
 * `unitFor` decides whether a call appends, fills a hole or refreshes an existing unit.
 * `UnitCommon` and `UnitNode` bind those arrays to their slots, then rebuild a view of raw
 * pointers plus a capacity that native readers use. `UnitNode` also keeps, per slot, a chain of
 * the node proxies pointing into it, and re-points or detaches them whenever its arrays change or
 * it is deleted. `s_unitsVersion` goes up when a unit is created or removed and when a registry is
 * built or destroyed.
 */
#include "engine/renderer/MemPool.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/Log.h"
#include "engine/renderer/NodeProxy.h"

namespace engine {
namespace renderer {

namespace {

// What native code reads from each node array: bytes per slot, element alignment and a name for logs.
struct NodeArrayInfo {
    // Per-slot byte size handed to `ScriptArray::count`; the smallest result over all arrays
    // becomes the unit's capacity.
    size_t bytes;
    // Element size the array must be aligned to; `set` refuses an array that does not meet it.
    size_t alignment;
    const char* name;
};
// Indexed by `UnitNode::Slot`, so the entries must stay in the same order as that enum and as the
// argument array built in `updateNodeData`.
constexpr NodeArrayInfo kNodeArrays[UnitNode::kCount] = {
    {NodeBytes::kDirty, 4, "node dirty array"},
    {NodeBytes::kTrs, 4, "node trs array"},
    {NodeBytes::kLocalMat, 4, "node local matrix array"},
    {NodeBytes::kWorldMat, 4, "node world matrix array"},
    {NodeBytes::kParent, 4, "node parent array"},
    {NodeBytes::kZOrder, 4, "node z-order array"},
    {NodeBytes::kCullingMask, 4, "node culling mask array"},
    {NodeBytes::kOpacity, 1, "node opacity array"},
    {NodeBytes::kIs3D, 1, "node 3D flag array"},
    {NodeBytes::kNode, 1, "node back-pointer array"},
    {NodeBytes::kSkew, 4, "node skew array"},
};

// The table rule shared by both registries: append at the end, fill a hole, refresh an existing unit;
// an id past the end does nothing. Returns the unit, and whether it is new.
template <typename Unit>
Unit* unitFor(std::vector<Unit*>& table, uint32_t unitID, bool* created, const char* what) {
    *created = false;
    // With three units in the table, id 3 appends and ids 0 to 2 fill or refresh, but id 5 would
    // leave a gap, so it is logged and gives null.
    if (unitID > table.size()) {
        engine::log("W/renderer: %s: unit %u cannot be registered, the table holds %zu units", what, unitID,
                    table.size());
        return nullptr;
    }
    // An existing unit is returned with `created` still false, so the caller only rebinds its
    // arrays.
    if (unitID < table.size() && table[unitID]) return table[unitID];
    auto* unit = new Unit();
    unit->unitID = unitID;
    if (unitID == table.size()) table.push_back(unit);
    else table[unitID] = unit;
    *created = true;
    return unit;
}

}  // namespace

ScriptArray::Result UnitBase::set(size_t slot, se::Object* array, size_t alignment, const char* what) {
    // An out-of-range slot is refused and no slot is changed.
    if (slot >= _slots.size()) return ScriptArray::Result::kRefused;
    return _slots[slot].hold(array, alignment, what);
}

void UnitBase::unset(size_t slot) {
    if (slot < _slots.size()) _slots[slot].reset();
}

// ---- UnitCommon ----

void UnitCommon::update(se::Object* dirty, se::Object* signs) {
    set(kDirty, dirty, 2, "unit dirty array");
    set(kSigns, signs, 2, "unit signs array");
    const ScriptArray& d = _slots[kDirty];
    const ScriptArray& s = _slots[kSigns];
    // A dirty array shorter than 4 leaves the view's dirty pointer null, so readers must check it.
    _view.dirty = d.length() >= 4 ? reinterpret_cast<const uint16_t*>(d.data()) : nullptr;
    _view.signs = s.data();
    // The count is clamped before the cast so a huge array gives the largest 32-bit capacity
    // instead of a truncated one.
    _view.capacity = static_cast<uint32_t>(std::min<size_t>(s.count(NodeBytes::kSigns),
                                                            std::numeric_limits<uint32_t>::max()));
}

// ---- UnitNode ----

UnitNode::~UnitNode() { invalidateProxies(); }

void UnitNode::update(se::Object* const arrays[kCount]) {
    bool refused = false;
    for (size_t i = 0; i < kCount; ++i) {
        // The loop keeps going after a refusal, so every slot still reflects this call's arrays.
        if (set(i, arrays[i], kNodeArrays[i].alignment, kNodeArrays[i].name) == ScriptArray::Result::kRefused)
            refused = true;
    }
    // The capacity is the smallest slot count over all eleven arrays: with room for 100 trs
    // entries and 80 skew entries, it is 80.
    size_t capacity = std::numeric_limits<uint32_t>::max();
    for (size_t i = 0; i < kCount; ++i) capacity = std::min(capacity, _slots[i].count(kNodeArrays[i].bytes));
    if (refused) capacity = 0;

    // The view starts as a default value, and its pointers are filled in only when the capacity is
    // non-zero, so a refused or empty update publishes no pointers.
    NodeUnitView view;
    view.capacity = static_cast<uint32_t>(capacity);
    if (capacity > 0) {
        view.dirty = reinterpret_cast<uint32_t*>(_slots[kDirty].data());
        view.trs = reinterpret_cast<float*>(_slots[kTrs].data());
        view.localMat = reinterpret_cast<Mat4*>(_slots[kLocalMat].data());
        view.worldMat = reinterpret_cast<Mat4*>(_slots[kWorldMat].data());
        view.parent = reinterpret_cast<uint32_t*>(_slots[kParent].data());
        view.zOrder = reinterpret_cast<int32_t*>(_slots[kZOrder].data());
        view.cullingMask = reinterpret_cast<uint32_t*>(_slots[kCullingMask].data());
        view.opacity = _slots[kOpacity].data();
        view.is3D = _slots[kIs3D].data();
        view.node = _slots[kNode].data();
        view.skew = reinterpret_cast<float*>(_slots[kSkew].data());
    }
    _view = view;

    // Every live proxy of the unit re-reads its entries; those past the new capacity go invalid.
    std::vector<NodeProxy*> proxies;
    // Proxies are gathered first because rebinding can unlink them from the chains being walked.
    for (NodeProxy* head : _proxies)
        for (NodeProxy* p = head; p; p = p->_nextOnSlot) proxies.push_back(p);
    // Each proxy is retained so none is freed while it is rebound or while the table shrinks.
    for (NodeProxy* p : proxies) p->retain();
    for (NodeProxy* p : proxies) p->rebind(_view);
    // The table is shrunk only after rebinding, once the proxies past the new capacity have
    // already gone invalid.
    resizeTable(_view.capacity);
    for (NodeProxy* p : proxies) p->release();
}

void UnitNode::resizeTable(uint32_t capacity) {
    if (capacity < _proxies.size()) {
        // Only empty chains are left past the capacity: their proxies went invalid when they were rebound.
        _proxies.resize(capacity);
    }
}

void UnitNode::addProxy(NodeProxy* proxy, uint32_t index) {
    // A slot past the capacity is not linked, and the proxy's `_unit` is left as it was.
    if (index >= _view.capacity) return;
    if (index >= _proxies.size()) _proxies.resize(static_cast<size_t>(index) + 1, nullptr);
    // The proxy is pushed onto the front of the chain, which is why `proxyAt` gives the most
    // recent proxy for a slot.
    proxy->_nextOnSlot = _proxies[index];
    _proxies[index] = proxy;
    proxy->_unit = this;
}

void UnitNode::removeProxy(NodeProxy* proxy, uint32_t index) {
    if (index >= _proxies.size()) return;
    // Walking through a pointer to each link lets the same code unlink the head or an inner proxy;
    // if the proxy is not found, its own fields are still cleared.
    NodeProxy** link = &_proxies[index];
    while (*link && *link != proxy) link = &(*link)->_nextOnSlot;
    if (*link) *link = proxy->_nextOnSlot;
    proxy->_nextOnSlot = nullptr;
    proxy->_unit = nullptr;
}

void UnitNode::invalidateProxies() {
    std::vector<NodeProxy*> proxies;
    for (NodeProxy* head : _proxies)
        for (NodeProxy* p = head; p; p = p->_nextOnSlot) proxies.push_back(p);
    // Detaching lets a parent release its child, which may hold the last reference.
    for (NodeProxy* p : proxies) p->retain();
    for (NodeProxy* p : proxies) p->detach();
    for (NodeProxy* p : proxies) p->release();
    // Every chain has been detached, so the table can simply be emptied.
    _proxies.clear();
}

// ---- MemPool ----

uint64_t MemPool::s_unitsVersion = 0;

MemPool::~MemPool() {
    // The version goes up before the units are deleted, so any list built from them is known to be
    // stale.
    ++s_unitsVersion;
    // `_commonList` holds the same pointers as the table, so only the table's entries are deleted;
    // the holes are null.
    for (UnitCommon* unit : _unitTable) delete unit;
    _unitTable.clear();
    _commonList.clear();
}

void MemPool::updateCommonData(uint32_t unitID, se::Object* dirty, se::Object* signs) {
    bool created = false;
    UnitCommon* unit = unitFor(_unitTable, unitID, &created, "MemPool::updateCommonData");
    if (!unit) return;
    // Only a new unit joins the common list and bumps the version; a refresh only rebinds its
    // arrays.
    if (created) {
        _commonList.push_back(unit);
        ++s_unitsVersion;
    }
    unit->update(dirty, signs);
}

void MemPool::removeCommonData(uint32_t unitID) {
    UnitCommon* unit = getCommonUnit(unitID);
    if (!unit) return;
    // The common list is searched by id and erased in place, so the remaining units keep their
    // order.
    auto it = std::find_if(_commonList.begin(), _commonList.end(),
                           [unitID](const UnitCommon* u) { return u->unitID == unitID; });
    if (it != _commonList.end()) _commonList.erase(it);
    // The entry becomes a hole rather than being erased, so the other ids keep their indices and a
    // later update can refill this one.
    _unitTable[unitID] = nullptr;
    delete unit;
    ++s_unitsVersion;
}

// ---- NodeMemPool ----

NodeMemPool* NodeMemPool::_instance = nullptr;

NodeMemPool::NodeMemPool() {
    // The most recently constructed pool becomes the instance.
    _instance = this;
    ++s_unitsVersion;
}

NodeMemPool::~NodeMemPool() {
    for (UnitNode*& unit : _nodeTable) {
        delete unit;  // its proxies go invalid
        unit = nullptr;
    }
    _nodeTable.clear();
    // The instance is cleared only if it still points to this pool, so destroying an older pool
    // leaves a newer one in place.
    if (_instance == this) _instance = nullptr;
}

void NodeMemPool::updateNodeData(uint32_t unitID, se::Object* dirty, se::Object* trs, se::Object* localMat,
                                 se::Object* worldMat, se::Object* parent, se::Object* zOrder,
                                 se::Object* cullingMask, se::Object* opacity, se::Object* is3D, se::Object* node,
                                 se::Object* skew) {
    bool created = false;
    UnitNode* unit = unitFor(_nodeTable, unitID, &created, "NodeMemPool::updateNodeData");
    if (!unit) return;
    if (created) ++s_unitsVersion;
    // This order matches `UnitNode::Slot` and `kNodeArrays`.
    se::Object* const arrays[UnitNode::kCount] = {dirty,  trs,     localMat, worldMat, parent, zOrder,
                                                  cullingMask, opacity, is3D, node,  skew};
    unit->update(arrays);
}

void NodeMemPool::removeNodeData(uint32_t unitID) {
    UnitNode* unit = getNodeUnit(unitID);
    if (!unit) return;
    // A hole is left here, just as `removeCommonData` leaves one, so the same id can be registered
    // again later.
    _nodeTable[unitID] = nullptr;
    delete unit;
    ++s_unitsVersion;
}

}  // namespace renderer
}  // namespace engine
