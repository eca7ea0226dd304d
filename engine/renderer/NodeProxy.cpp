#include "engine/renderer/NodeProxy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define GAMEHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GAMEHOST_ASAN 1
#endif
#endif
#ifdef GAMEHOST_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "engine/foundation/Log.h"
#include "engine/renderer/AssemblerBase.h"
#include "engine/renderer/AssemblerSprite.h"
#include "engine/renderer/MatrixPasses.h"
#include "engine/renderer/MemPool.h"
#include "engine/renderer/RenderFlow.h"
#include "engine/renderer/Retain.h"

namespace engine {
namespace renderer {

uint32_t NodeProxy::s_visitCounter = 0;
int NodeProxy::s_depth = 0;

namespace {

// Rotates v by the unit quaternion q.
Vec3 rotate(const Quaternion& q, const Vec3& v) {
    // t = 2 (q.xyz x v); v' = v + w t + q.xyz x t
    const float tx = 2.0f * (q.y * v.z - q.z * v.y);
    const float ty = 2.0f * (q.z * v.x - q.x * v.z);
    const float tz = 2.0f * (q.x * v.y - q.y * v.x);
    return Vec3(v.x + q.w * tx + (q.y * tz - q.z * ty), v.y + q.w * ty + (q.z * tx - q.x * tz),
                v.z + q.w * tz + (q.x * ty - q.y * tx));
}

Quaternion rotationOf(const float* trs) { return Quaternion(trs[3], trs[4], trs[5], trs[6]); }

// Which proxies to refresh after a change, walked without recursion (trees may be deep).
std::vector<NodeProxy*>& scratchStack() {
    static std::vector<NodeProxy*>* stack = new std::vector<NodeProxy*>();  // engine thread only
    return *stack;
}

// Proxies come and go by the thousand as scripts build and drop scenes: they are carved from blocks of
// 256 and reused, so that a tree's proxies lie together and building one costs no general allocation
// per node (a 20,000-node tree builds two to three times faster). Engine thread only, as proxies are.
// In sanitizer builds a free slot is poisoned and slots are reused oldest first, so that a use of a
// freed proxy is still reported.
struct ProxySlab {
    static constexpr size_t kPerBlock = 256;
    struct alignas(NodeProxy) Slot {
        unsigned char bytes[sizeof(NodeProxy)];
    };
    std::vector<Slot*> blocks;  // never given back: a scene's proxies come again
#ifdef GAMEHOST_ASAN
    std::deque<Slot*> free;
    Slot* pop() {
        Slot* slot = free.front();
        free.pop_front();
        ASAN_UNPOISON_MEMORY_REGION(slot, sizeof(Slot));
        return slot;
    }
    void push(Slot* slot) {
        ASAN_POISON_MEMORY_REGION(slot, sizeof(Slot));
        free.push_back(slot);
    }
#else
    std::vector<Slot*> free;
    Slot* pop() {
        Slot* slot = free.back();
        free.pop_back();
        return slot;
    }
    void push(Slot* slot) { free.push_back(slot); }
#endif

    void* take() {
        if (free.empty()) {
            auto* block = static_cast<Slot*>(::operator new(sizeof(Slot) * kPerBlock));
            blocks.push_back(block);
            for (size_t i = kPerBlock; i > 0; --i) push(&block[i - 1]);
        }
        return pop();
    }
    void give(void* p) { push(static_cast<Slot*>(p)); }
};

ProxySlab& proxySlab() {
    static ProxySlab* slab = new ProxySlab();  // lives until process exit
    return *slab;
}

}  // namespace

void* NodeProxy::operator new(size_t) { return proxySlab().take(); }

void* NodeProxy::operator new(size_t, const std::nothrow_t&) noexcept {
    try {
        return proxySlab().take();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void NodeProxy::operator delete(void* p) {
    if (p) proxySlab().give(p);
}

void NodeProxy::operator delete(void* p, const std::nothrow_t&) noexcept {
    if (p) proxySlab().give(p);
}

NodeProxy::NodeProxy(uint32_t unitID, uint32_t index, const std::string& id, const std::string& name)
    : _id(id), _name(name), _unitID(unitID), _index(index) {
    NodeMemPool* pool = NodeMemPool::getInstance();
    UnitNode* unit = pool ? pool->getNodeUnit(unitID) : nullptr;
    if (!unit) {
        engine::log("W/renderer: NodeProxy %s: unit %u is not registered, the proxy is invalid", _id.c_str(), unitID);
        return;
    }
    if (index >= unit->capacity()) {
        engine::log("W/renderer: NodeProxy %s: slot %u is past the %u slots of unit %u, the proxy is invalid",
                    _id.c_str(), index, unit->capacity(), unitID);
        return;
    }
    bindEntries(unit->view());
    *_dirty &= ~NodeFlag::ASSEMBLER_IS_SPRITE;
    _parentEntry[0] = kNoParent;
    _parentEntry[1] = kNoParent;
    unit->addProxy(this, index);
}

NodeProxy::~NodeProxy() {
    detach();
    clearAssembler();
    // The children lose their parent; their records then read no parent values.
    std::vector<NodeProxy*> children;
    children.swap(_children);
    for (NodeProxy* child : children) {
        child->_parent = nullptr;
        child->refreshRecord();
    }
    for (NodeProxy* child : children) child->release();
}

void NodeProxy::bindEntries(const NodeUnitView& v) {
    const size_t i = _index;
    _dirty = v.dirty + i;
    _trs = v.trs + i * 10;
    _localMat = v.localMat + i;
    _worldMat = v.worldMat + i;
    _parentEntry = v.parent + i * 2;
    _zOrder = v.zOrder + i;
    _cullingMask = v.cullingMask + i;
    _opacity = v.opacity + i;
    _is3D = v.is3D + i;
    _skew = v.skew + i * 2;
    // The layout keeps the proxy's address for scripts; native code never reads it back.
    const uintptr_t self = reinterpret_cast<uintptr_t>(this);
    uint8_t bytes[NodeBytes::kNode] = {};
    memcpy(bytes, &self, sizeof self < sizeof bytes ? sizeof self : sizeof bytes);
    memcpy(v.node + i * NodeBytes::kNode, bytes, NodeBytes::kNode);
}

void NodeProxy::rebind(const NodeUnitView& view) {
    if (!isValid()) return;
    if (_index >= view.capacity) {
        engine::log("W/renderer: NodeProxy %s: slot %u is past the %u slots of unit %u now, the proxy is invalid",
                    _id.c_str(), _index, view.capacity, _unitID);
        detach();
        return;
    }
    bindEntries(view);
    if (dynamic_cast<AssemblerSprite*>(_assembler)) *_dirty |= NodeFlag::ASSEMBLER_IS_SPRITE;
    else *_dirty &= ~NodeFlag::ASSEMBLER_IS_SPRITE;
    refreshRecord();
    refreshChildRecords();
}

void NodeProxy::detach() {
    leaveParent();
    removeRecord();
    if (_unit) _unit->removeProxy(this, _index);
    _dirty = nullptr;
    _trs = nullptr;
    _localMat = nullptr;
    _worldMat = nullptr;
    _parentEntry = nullptr;
    _zOrder = nullptr;
    _cullingMask = nullptr;
    _opacity = nullptr;
    _is3D = nullptr;
    _skew = nullptr;
    refreshChildRecords();
}

void NodeProxy::destroyImmediately() {
    if (!isValid()) return;
    detach();
    clearAssembler();
    _level = -1;
}

// ---- tree links ----

bool NodeProxy::isAncestorOrSelf(const NodeProxy* node) const {
    for (const NodeProxy* p = this; p; p = p->_parent)
        if (p == node) return true;
    return false;
}

bool NodeProxy::addChild(NodeProxy* child) {
    if (!child || child->_parent || isAncestorOrSelf(child)) return false;
    if (_children.empty()) _children.reserve(4);
    child->retain();
    _children.push_back(child);
    child->_parent = this;
    return true;
}

void NodeProxy::removeChild(NodeProxy* child) {
    auto it = std::find(_children.begin(), _children.end(), child);
    if (it == _children.end()) return;
    _children.erase(it);
    child->release();
}

void NodeProxy::leaveParent() {
    if (!_parent) return;
    NodeProxy* parent = _parent;
    _parent = nullptr;
    parent->removeChild(this);
}

void NodeProxy::notifyUpdateParent() {
    if (!isValid()) return;
    const uint32_t unitID = _parentEntry[0];
    const uint32_t index = _parentEntry[1];
    const bool hasRecord = _recordFlow != nullptr || RenderFlow::getInstance() == nullptr;

    NodeProxy* parent = nullptr;
    if (index != kNoParent) {
        NodeMemPool* pool = NodeMemPool::getInstance();
        UnitNode* unit = pool ? pool->getNodeUnit(unitID) : nullptr;
        parent = unit ? unit->proxyAt(index) : nullptr;
        if (!parent) {
            engine::log("W/renderer: NodeProxy %s: its parent entry (unit %u, slot %u) names no live node, it has "
                        "no parent",
                        _id.c_str(), unitID, index);
        }
    }
    if (parent == _parent && hasRecord) return;
    if (parent != _parent) {
        leaveParent();
        if (parent && !parent->addChild(this)) {
            engine::log("W/renderer: NodeProxy %s: joining node %s would close a cycle, it has no parent", _id.c_str(),
                        parent->_id.c_str());
        }
    }
    updateLevel();
}

NodeProxy* NodeProxy::getChildByName(const std::string& name) const {
    for (NodeProxy* child : _children)
        if (child->_name == name) return child;
    return nullptr;
}

NodeProxy* NodeProxy::getChildByID(const std::string& id) const {
    for (NodeProxy* child : _children)
        if (child->_id == id) return child;
    return nullptr;
}

// ---- level records ----

void NodeProxy::fillRecord(LevelRecord* r) const {
    r->dirty = _dirty;
    r->local = _localMat;
    r->world = _worldMat;
    r->localOpacity = _opacity;
    r->realOpacity = const_cast<uint8_t*>(&_realOpacity);
    r->owner = const_cast<NodeProxy*>(this);
    const NodeProxy* p = _parent && _parent->isValid() ? _parent : nullptr;
    r->parentDirty = p ? p->_dirty : nullptr;
    r->parentWorld = p ? p->_worldMat : nullptr;
    r->parentRealOpacity = p ? &p->_realOpacity : nullptr;
}

void NodeProxy::insertRecord() {
    RenderFlow* flow = RenderFlow::getInstance();
    if (!flow || !isValid() || _level < 0) return;
    LevelRecord record;
    fillRecord(&record);
    flow->insertNodeLevel(static_cast<uint32_t>(_level), record);
}

void NodeProxy::removeRecord() {
    if (_recordFlow) _recordFlow->removeNodeLevel(this);
}

void NodeProxy::refreshRecord() {
    if (!_recordFlow || !_recordFlow->recordOf(this)) return;
    if (isValid()) {
        LevelRecord record;
        fillRecord(&record);
        _recordFlow->updateNodeLevel(this, record);
    } else {
        removeRecord();
    }
}

void NodeProxy::refreshChildRecords() {
    for (NodeProxy* child : _children) child->refreshRecord();
}

void NodeProxy::updateLevel() {
    if (_children.empty()) {
        // A leaf (every new node): no walk.
        if (!isValid()) return;
        removeRecord();
        _level = _parent ? _parent->_level + 1 : 0;
        insertRecord();
        return;
    }
    std::vector<NodeProxy*>& stack = scratchStack();
    const size_t base = stack.size();
    stack.push_back(this);
    while (stack.size() > base) {
        NodeProxy* p = stack.back();
        stack.pop_back();
        if (!p->isValid()) continue;
        p->removeRecord();
        p->_level = p->_parent ? p->_parent->_level + 1 : 0;
        p->insertRecord();
        for (auto it = p->_children.rbegin(); it != p->_children.rend(); ++it) stack.push_back(*it);
    }
}

// ---- assembler ----

void NodeProxy::setAssembler(AssemblerBase* assembler) {
    if (!isValid()) return;
    if (assembler == _assembler) return;
    replaceRetained(_assembler, assembler);
    if (dynamic_cast<AssemblerSprite*>(assembler)) *_dirty |= NodeFlag::ASSEMBLER_IS_SPRITE;
    else *_dirty &= ~NodeFlag::ASSEMBLER_IS_SPRITE;
}

void NodeProxy::clearAssembler() {
    replaceRetained(_assembler, static_cast<AssemblerBase*>(nullptr));
    if (_dirty) *_dirty &= ~NodeFlag::ASSEMBLER_IS_SPRITE;
}

// ---- matrices and opacity ----

void NodeProxy::updateLocalMatrix() {
    if (!isValid()) return;
    const float skewX = _skew[0], skewY = _skew[1];
    const bool skewed = std::fabs(skewX) > 1e-6f || std::fabs(skewY) > 1e-6f;
    if (!skewed && !(*_dirty & NodeFlag::LOCAL_TRANSFORM)) return;
    composeLocalMatrix(_trs, *_is3D != 0, _localMat);
    if (skewed) {
        constexpr float kRadians = 3.14159265358979323846f / 180.0f;
        const float tx = std::tan(skewX * kRadians);
        const float ty = std::tan(skewY * kRadians);
        float* m = _localMat->m;
        const float m0 = m[0], m1 = m[1], m4 = m[4], m5 = m[5];
        m[0] = m0 + m4 * ty;
        m[1] = m1 + m5 * ty;
        m[4] = m4 + m0 * tx;
        m[5] = m5 + m1 * tx;
    }
    *_dirty = (*_dirty & ~NodeFlag::LOCAL_TRANSFORM) | NodeFlag::WORLD_TRANSFORM;
}

void NodeProxy::updateWorldMatrix(const Mat4& world) {
    if (!isValid()) return;
    *_worldMat = world;
    *_dirty = (*_dirty & ~NodeFlag::WORLD_TRANSFORM) | NodeFlag::WORLD_TRANSFORM_CHANGED;
}

void NodeProxy::updateWorldFromParent() {
    const NodeProxy* p = _parent && _parent->isValid() ? _parent : nullptr;
    if (p) {
        if (!(*_dirty & NodeFlag::WORLD_TRANSFORM) && !(*p->_dirty & NodeFlag::WORLD_TRANSFORM_CHANGED)) return;
        Mat4::multiply(*p->_worldMat, *_localMat, _worldMat);
    } else {
        if (!(*_dirty & NodeFlag::WORLD_TRANSFORM)) return;
        *_worldMat = *_localMat;
    }
    *_dirty = (*_dirty & ~NodeFlag::WORLD_TRANSFORM) | NodeFlag::WORLD_TRANSFORM_CHANGED;
}

void NodeProxy::updateRealOpacity() {
    const NodeProxy* p = _parent && _parent->isValid() ? _parent : nullptr;
    if (p) {
        if (!(*_dirty & NodeFlag::OPACITY) && !(*p->_dirty & NodeFlag::OPACITY_CHANGED)) return;
        _realOpacity = static_cast<uint8_t>(static_cast<float>(p->_realOpacity) * static_cast<float>(*_opacity) / 255.0f);
    } else {
        if (!(*_dirty & NodeFlag::OPACITY)) return;
        _realOpacity = *_opacity;
    }
    *_dirty = (*_dirty & ~NodeFlag::OPACITY) | NodeFlag::OPACITY_CHANGED;
}

void NodeProxy::getPosition(Vec3* out) const {
    if (!_trs) {
        *out = Vec3();
        return;
    }
    *out = Vec3(_trs[0], _trs[1], _trs[2]);
}

void NodeProxy::getRotation(Quaternion* out) const { *out = _trs ? rotationOf(_trs) : Quaternion(); }

void NodeProxy::getWorldRotation(Quaternion* out) const {
    Quaternion r;
    getRotation(&r);
    for (const NodeProxy* p = _parent; p; p = p->_parent) {
        if (!p->_trs) continue;
        Quaternion::multiply(rotationOf(p->_trs), r, &r);
    }
    *out = r;
}

void NodeProxy::getWorldPosition(Vec3* out) const {
    Vec3 position;
    getPosition(&position);
    for (const NodeProxy* p = _parent; p; p = p->_parent) {
        if (!p->_trs) continue;
        const float* t = p->_trs;
        position = rotate(rotationOf(t), Vec3(position.x * t[7], position.y * t[8], position.z * t[9]));
        position = Vec3(position.x + t[0], position.y + t[1], position.z + t[2]);
    }
    *out = position;
}

void NodeProxy::getWorldRT(Mat4* out) const {
    Vec3 position;
    getPosition(&position);
    Quaternion rotation;
    getRotation(&rotation);
    for (const NodeProxy* p = _parent; p; p = p->_parent) {
        if (!p->_trs) continue;
        const float* t = p->_trs;
        const Quaternion pr = rotationOf(t);
        position = rotate(pr, Vec3(position.x * t[7], position.y * t[8], position.z * t[9]));
        position = Vec3(position.x + t[0], position.y + t[1], position.z + t[2]);
        Quaternion::multiply(pr, rotation, &rotation);
    }
    Mat4 result;
    result.translate(position.x, position.y, position.z);
    result.rotate(rotation);
    *out = result;
}

// ---- traversal ----

// A child's proxy, its assembler and the script arrays the assembler reads are separate allocations,
// reached one through the other. Over long child lists the traversal asks for them ahead, four children
// at a time, one link per step: 12 places ahead the lines of the proxies that a traversal reads, 8 ahead
// their assemblers and the node entries the batcher reads (dirty word, culling mask, world matrix), 4
// ahead what the assemblers point at (all of it for an assembler that drew before, its first link for
// one that has not). Asking from further ahead was slower: with 36, 24 and 12 places a steady frame of
// 10,000 sprites took about a fifth longer.
void NodeProxy::prefetchChildren(size_t i) const {
    NodeProxy* const* children = _children.data();
    const size_t n = _children.size();
    constexpr size_t kGroup = 4;
    constexpr size_t kProxiesAhead = 3 * kGroup, kAssemblersAhead = 2 * kGroup, kPointeesAhead = kGroup;
    for (size_t k = i + kProxiesAhead; k < i + kProxiesAhead + kGroup && k < n; ++k) {
        const NodeProxy* p = children[k];
        // The three stretches a traversal reads: the handle and flags (within one line), then by their
        // two ends the entry pointers from the dirty word to the culling mask and the children to the
        // render order. The names between them are left alone.
        __builtin_prefetch(&p->_traverse);
        __builtin_prefetch(&p->_dirty);
        __builtin_prefetch(&p->_cullingMask);
        __builtin_prefetch(&p->_children);
        __builtin_prefetch(&p->_renderOrder);
    }
    for (size_t k = i + kAssemblersAhead; k < i + kAssemblersAhead + kGroup && k < n; ++k) {
        const NodeProxy* p = children[k];
        // Five lines: the whole of an assembler of up to 264 bytes wherever the heap put it (a sprite's
        // is 264).
        if (const auto* a = reinterpret_cast<const char*>(p->_assembler)) {
            for (size_t offset = 0; offset < 320; offset += 64) __builtin_prefetch(a + offset);
        }
        __builtin_prefetch(p->_dirty);
        __builtin_prefetch(p->_cullingMask);
        // A matrix in a script array may straddle two lines.
        __builtin_prefetch(p->_worldMat);
        __builtin_prefetch(reinterpret_cast<const char*>(p->_worldMat + 1) - 1);
    }
    for (size_t k = i + kPointeesAhead; k < i + kPointeesAhead + kGroup && k < n; ++k) {
        if (const AssemblerBase* a = children[k]->_assembler) a->prefetch();
    }
}

void NodeProxy::reorderChildren() {
    *_dirty &= ~NodeFlag::REORDER_CHILDREN;
    auto zOf = [](const NodeProxy* n) { return n->_zOrder ? *n->_zOrder : 0; };
    auto less = [&](const NodeProxy* a, const NodeProxy* b) { return zOf(a) < zOf(b); };
    if (_children.size() <= 32) {
        // Insertion sort: stable, in place, and child lists are mostly short and nearly sorted.
        for (size_t i = 1; i < _children.size(); ++i) {
            NodeProxy* child = _children[i];
            size_t j = i;
            for (; j > 0 && less(child, _children[j - 1]); --j) _children[j] = _children[j - 1];
            _children[j] = child;
        }
        return;
    }
    std::stable_sort(_children.begin(), _children.end(), less);
}

void NodeProxy::renderSelfAndChildren(ModelBatcher* batcher, Scene* scene, bool visitChildren) {
    const bool renderBit = (*_dirty & NodeFlag::RENDER) != 0;
    if (renderBit != _lastRenderBit) {
        if (_assembler) _assembler->enableDirty(AssemblerBase::kVertexColorsDirty);
        _lastRenderBit = renderBit;
    }
    if (renderBit && _assembler) _assembler->handle(this, batcher, scene);
    if (*_dirty & NodeFlag::REORDER_CHILDREN) reorderChildren();

    if (!_children.empty()) {
        if (s_depth >= kMaxTraversalDepth) {
            static bool reported = false;
            if (!reported) {
                engine::log("W/renderer: the node tree is nested more than %d deep; deeper nodes are not drawn",
                            kMaxTraversalDepth);
                reported = true;
            }
        } else {
            ++s_depth;
            const bool wide = _children.size() > 8;
            for (size_t i = 0; i < _children.size(); ++i) {
                if (wide && i % 4 == 0) prefetchChildren(i);
                NodeProxy* child = _children[i];
                if (visitChildren) {
                    visit(child, batcher, scene);
                } else {
                    const TraverseHandle handle = child->_traverse;
                    handle(child, batcher, scene);
                }
            }
            --s_depth;
        }
    }
    if (_assembler && (*_dirty & NodeFlag::POST_RENDER)) _assembler->postHandle(this, batcher, scene);
}

void NodeProxy::render(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {
    if (!node || !node->isValid()) return;
    node->takeRenderOrder();
    if (!node->_needVisit || node->_realOpacity == 0) return;
    node->renderSelfAndChildren(batcher, scene, false);
}

void NodeProxy::visit(NodeProxy* node, ModelBatcher* batcher, Scene* scene) {
    if (!node || !node->isValid()) return;
    node->takeRenderOrder();
    if (!node->_needVisit) return;
    node->updateRealOpacity();
    if (node->_realOpacity == 0) return;
    node->updateLocalMatrix();
    if (node->_updateWorld) node->updateWorldFromParent();
    node->renderSelfAndChildren(batcher, scene, true);
}

}  // namespace renderer
}  // namespace engine
