// One scene per input, built from the input's bytes the way scripts build scenes: node units of typed
// arrays (any length, any contents, registered under any id), proxies over any slots, parent entries,
// assemblers of every kind with arbitrary meshes, records and ranges, then a frame, a few changes
// (units removed or given new arrays, proxies destroyed) and another frame. The GL stand-in stops the
// process when a draw or an upload would read outside what was uploaded; ASan stops it on any access past
// an array's end.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/FrameBuffer.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/renderer/Assembler.h"
#include "engine/renderer/AssemblerSprite.h"
#include "engine/renderer/Camera.h"
#include "engine/renderer/CustomAssembler.h"
#include "engine/renderer/EffectVariant.h"
#include "engine/renderer/ForwardRenderer.h"
#include "engine/renderer/MaskAssembler.h"
#include "engine/renderer/MemPool.h"
#include "engine/renderer/NodeProxy.h"
#include "engine/renderer/RenderFlow.h"
#include "engine/renderer/Scene.h"
#include "engine/renderer/TiledMapAssembler.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "fuzz/scripting/GlStandIn.h"
#include "tests/renderer/MakeEffect.h"

using namespace engine;
using namespace engine::renderer;
using TypedArrayType = se::Object::TypedArrayType;

namespace {

const size_t kNodeBytes[UnitNode::kCount] = {4, 40, 64, 64, 8, 4, 4, 1, 1, 8, 4 * 2};

struct World {
    ForwardRenderer* forward = nullptr;
    Scene* scene = nullptr;
    Camera* camera = nullptr;
    RenderFlow* flow = nullptr;
    std::vector<EffectVariant*> effects;
    std::vector<VertexFormat*> formats;
};
World* gWorld = nullptr;

Pass* spritePass(bool premultiplied) {
    auto* pass = new Pass("sprite", Pass::Properties(), ValueMap());
    pass->setStage("opaque");
    pass->setBlend(true, GL_FUNC_ADD, premultiplied ? GL_ONE : GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD,
                   GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0xFFFFFFFF);
    return pass;
}

// What one input makes, released at its end.
class Input {
public:
    explicit Input(FuzzedDataProvider& in) : _in(in) {}
    ~Input() {
        // Links that could hold each other: masks, meshes and proxies let go first.
        for (AssemblerBase* a : _assemblers) {
            if (auto* mask = dynamic_cast<MaskAssembler*>(a)) {
                mask->setRenderSubHandle(nullptr);
                mask->setClearSubHandle(nullptr);
            }
            if (auto* mesh = dynamic_cast<MeshAssembler*>(a)) mesh->setNode(nullptr);
        }
        for (NodeProxy* p : _proxies) p->clearAssembler();
        for (NodeProxy* p : _proxies) p->release();
        for (AssemblerBase* a : _assemblers) a->release();
        for (Ref* r : _refs) r->release();
        delete _pool;
        for (se::Object* a : _arrays) a->decRef();
    }

    se::Object* array(TypedArrayType type, size_t bytes) {
        // A few bytes of the input repeated over the array: whole arrays from the input would use it
        // up before the scene is built.
        const std::vector<uint8_t> pattern = _in.ConsumeBytes<uint8_t>(std::min<size_t>(bytes, 16));
        std::vector<uint8_t> contents(bytes, 0);
        if (!pattern.empty())
            for (size_t i = 0; i < bytes; ++i) contents[i] = pattern[i % pattern.size()];
        se::Object* a = se::Object::createTypedArray(type, contents.data(), bytes);
        if (a) _arrays.push_back(a);
        return a;
    }
    // Any length around what the elements need; byte arrays may be odd.
    se::Object* roughArray(size_t wanted, size_t element) {
        switch (_in.ConsumeIntegralInRange(0, 7)) {
            case 0: return nullptr;
            case 1: return array(TypedArrayType::UINT8, wanted ? wanted - 1 : 0);
            case 2: return array(TypedArrayType::UINT8, wanted + 3);
            case 3: return wanted >= element ? array(TypedArrayType::UINT32, (wanted - element) / 4 * 4) : nullptr;
            default: return array(TypedArrayType::UINT32, (wanted + 3) / 4 * 4);
        }
    }

    void units() {
        _pool = new NodeMemPool();
        const int count = _in.ConsumeIntegralInRange(1, 3);
        // Mostly the next free id; now and then one that leaves a hole or replaces a unit.
        for (int u = 0; u < count; ++u)
            registerUnit(static_cast<uint32_t>(_in.ConsumeIntegralInRange(0, 7) ? u : _in.ConsumeIntegralInRange(0, u + 1)),
                         u == 0);
    }
    // The first unit always has slots (integers come from the input's end, and a short input would
    // otherwise leave every unit empty and nothing to draw); later ones may have none.
    void registerUnit(uint32_t id, bool first = false) {
        const uint32_t capacity = _in.ConsumeIntegralInRange<uint32_t>(first ? 1 : 0, 12);
        // Mostly whole arrays, so that scenes get drawn; now and then arrays of any length.
        const bool rough = _in.ConsumeIntegralInRange(0, 3) == 0;
        auto make = [&](size_t wanted, size_t element) {
            return rough ? roughArray(wanted, element) : array(TypedArrayType::UINT32, (wanted + 3) / 4 * 4);
        };
        se::Object* a[UnitNode::kCount];
        for (size_t i = 0; i < UnitNode::kCount; ++i) a[i] = make(kNodeBytes[i] * capacity, kNodeBytes[i]);
        se::Object* common = array(TypedArrayType::UINT16, 4);
        se::Object* signs = make(capacity * 4, 4);
        // Most units are what a scene layer writes (in use, drawn, opaque, a tree of parents) with the
        // input's positions, so that frames reach the batcher and GL; the rest keep the input's words.
        if (!rough && _in.ConsumeIntegralInRange(0, 3) != 0) tidy(id, capacity, common, signs, a);
        _pool->updateCommonData(id, common, signs);
        _pool->updateNodeData(id, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
    }
    template <typename T>
    static T* words(se::Object* array) {
        uint8_t* data = nullptr;
        size_t length = 0;
        if (!array || !array->getTypedArrayData(&data, &length)) return nullptr;
        return reinterpret_cast<T*>(data);
    }
    static void tidy(uint32_t id, uint32_t capacity, se::Object* common, se::Object* signs, se::Object* const* a) {
        words<uint16_t>(common)[1] = 1;
        auto* sign = words<uint16_t>(signs);
        auto* dirty = words<uint32_t>(a[0]);
        auto* trs = words<float>(a[1]);
        auto* parent = words<uint32_t>(a[4]);
        auto* mask = words<uint32_t>(a[6]);
        auto* opacity = words<uint8_t>(a[7]);
        if (!sign || !dirty || !trs || !parent || !mask || !opacity) return;
        for (uint32_t i = 0; i < capacity; ++i) {
            sign[i * 2 + 1] = 1;
            dirty[i] |= NodeFlag::RENDER | NodeFlag::LOCAL_TRANSFORM | NodeFlag::OPACITY;
            float* t = trs + i * 10;
            for (int k = 0; k < 3; ++k) t[k] = static_cast<float>(static_cast<int8_t>(dirty[i] >> (k * 8))) / 8;
            t[3] = t[4] = t[5] = 0;
            t[6] = t[7] = t[8] = t[9] = 1;
            parent[i * 2] = i == 0 ? kNoParent : id;
            parent[i * 2 + 1] = (i - 1) / 2;
            mask[i] = 0xFFFFFFFF;
            opacity[i] = 255;
        }
    }

    void proxies() {
        const int count = _in.ConsumeIntegralInRange(0, 24);
        for (int i = 0; i < count; ++i) {
            // Mostly slot i of unit 0 (a tree when the unit is tidy), else any slot of any unit.
            const bool inOrder = _in.ConsumeIntegralInRange(0, 3) != 0;
            const uint32_t unit = inOrder ? 0 : _in.ConsumeIntegralInRange<uint32_t>(0, 4);
            const uint32_t slot = inOrder ? static_cast<uint32_t>(i) : _in.ConsumeIntegralInRange<uint32_t>(0, 14);
            auto* p = new NodeProxy(unit, slot, "id" + std::to_string(i), "n");
            _proxies.push_back(p);
        }
        for (NodeProxy* p : _proxies) p->notifyUpdateParent();
    }

    RenderDataList* meshes() {
        auto* list = new RenderDataList();
        _refs.push_back(list);
        const int count = _in.ConsumeIntegralInRange(0, 3);
        for (int m = 0; m < count; ++m) {
            const size_t vertexBytes = _in.ConsumeIntegralInRange<size_t>(0, 120) * 4;
            se::Object* v = array(TypedArrayType::FLOAT32, vertexBytes);
            se::Object* x = array(TypedArrayType::UINT16, _in.ConsumeIntegralInRange<size_t>(0, 24) * 2);
            list->updateMesh(_in.ConsumeIntegralInRange<uint32_t>(0, 3), v, x);
        }
        return list;
    }
    EffectVariant* effect() {
        const size_t i = _in.ConsumeIntegralInRange<size_t>(0, gWorld->effects.size());
        return i < gWorld->effects.size() ? gWorld->effects[i] : nullptr;
    }
    VertexFormat* format() { return gWorld->formats[_in.ConsumeIntegralInRange<size_t>(0, gWorld->formats.size() - 1)]; }
    int32_t small() { return _in.ConsumeIntegralInRange(-2, 20); }

    void records(Assembler* a) {
        a->setVertexFormat(format());
        a->setRenderDataList(meshes());
        const int count = _in.ConsumeIntegralInRange(0, 4);
        for (int r = 0; r < count; ++r) {
            a->updateMeshIndex(r, _in.ConsumeIntegralInRange(-1, 3));
            a->updateVerticesRange(r, small(), small());
            a->updateIndicesRange(r, small(), small());
            a->updateEffect(r, effect());
        }
        if (_in.ConsumeBool()) a->ignoreWorldMatrix();
        if (_in.ConsumeBool()) a->ignoreOpacityFlag();
    }

    AssemblerBase* assembler() {
        AssemblerBase* made = nullptr;
        switch (_in.ConsumeIntegralInRange(0, 8)) {
            case 0: made = new Assembler(); break;
            case 1: made = new SimpleSprite2D(); break;
            case 2: made = new SimpleSprite3D(); break;
            case 3: made = new SlicedSprite2D(); break;
            case 4: made = new SlicedSprite3D(); break;
            case 5: made = new MaskAssembler(); break;
            case 6: made = new TiledMapAssembler(); break;
            case 7: made = new Particle3DAssembler(); break;
            default: made = _in.ConsumeBool() ? new CustomAssembler() : new MeshAssembler(); break;
        }
        _assemblers.push_back(made);
        made->setDirty(array(TypedArrayType::UINT32, _in.ConsumeIntegralInRange(0, 2) * 4));
        made->setUseModel(_in.ConsumeBool());
        if (auto* a = dynamic_cast<Assembler*>(made)) records(a);
        if (auto* s = dynamic_cast<AssemblerSprite*>(made)) s->setLocalData(array(TypedArrayType::FLOAT32, _in.ConsumeIntegralInRange(0, 10) * 4));
        if (auto* p = dynamic_cast<Particle3DAssembler*>(made)) p->setTrailVertexFormat(format());
        if (auto* t = dynamic_cast<TiledMapAssembler*>(made)) {
            std::vector<std::string> ids;
            for (int i = _in.ConsumeIntegralInRange(0, 3); i > 0; --i) ids.push_back("id" + std::to_string(_in.ConsumeIntegralInRange(0, 24)));
            t->updateNodes(_in.ConsumeIntegralInRange<uint32_t>(0, 4), ids);
        }
        if (auto* mask = dynamic_cast<MaskAssembler*>(made)) {
            mask->setMaskInverted(_in.ConsumeBool());
            mask->setImageStencil(_in.ConsumeBool());
            if (!_assemblers.empty()) {
                AssemblerBase* sub = _assemblers[_in.ConsumeIntegralInRange<size_t>(0, _assemblers.size() - 1)];
                mask->setRenderSubHandle(sub);
                mask->setClearSubHandle(dynamic_cast<Assembler*>(sub));
            }
        }
        if (auto* mesh = dynamic_cast<MeshAssembler*>(made)) {
            for (int i = _in.ConsumeIntegralInRange(0, 2); i > 0; --i) {
                se::Object* v = array(TypedArrayType::FLOAT32, _in.ConsumeIntegralInRange<size_t>(0, 60) * 4);
                se::Object* x = array(TypedArrayType::UINT16, _in.ConsumeIntegralInRange<size_t>(0, 24) * 2);
                mesh->updateIAData(_in.ConsumeIntegralInRange<size_t>(0, 2), format(), v, x);
                mesh->updateEffect(_in.ConsumeIntegralInRange<size_t>(0, 2), effect());
            }
            if (!_proxies.empty() && _in.ConsumeBool())
                mesh->setNode(_proxies[_in.ConsumeIntegralInRange<size_t>(0, _proxies.size() - 1)]);
        } else if (auto* custom = dynamic_cast<CustomAssembler*>(made)) {
            for (int i = _in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
                const size_t index = _in.ConsumeIntegralInRange<size_t>(0, 3);
                custom->updateIABuffer(index, vertexBuffer(), indexBuffer());
                custom->updateIARange(index, small(), small());
                custom->updateEffect(_in.ConsumeIntegralInRange<size_t>(0, 3), effect());
            }
        }
        return made;
    }
    VertexBuffer* vertexBuffer() {
        std::vector<uint8_t> bytes = _in.ConsumeBytes<uint8_t>(_in.ConsumeIntegralInRange<size_t>(0, 200));
        auto* vb = new VertexBuffer();
        vb->init(DeviceGraphics::getInstance(), VertexFormat::formatPosUvColor, GL_STATIC_DRAW, bytes.data(),
                 bytes.size(), static_cast<uint32_t>(bytes.size() / 20));
        _refs.push_back(vb);
        return vb;
    }
    IndexBuffer* indexBuffer() {
        std::vector<uint8_t> bytes = _in.ConsumeBytes<uint8_t>(_in.ConsumeIntegralInRange<size_t>(0, 40) * 2);
        auto* ib = new IndexBuffer();
        ib->init(DeviceGraphics::getInstance(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, bytes.data(), bytes.size(),
                 static_cast<uint32_t>(bytes.size() / 2));
        _refs.push_back(ib);
        return ib;
    }

    void bind() {
        for (NodeProxy* p : _proxies)
            if (_in.ConsumeBool()) p->setAssembler(assembler());
    }

    void frame() {
        // Mostly the first proxy (the root of a tidy unit's tree).
        NodeProxy* root = nullptr;
        if (!_proxies.empty())
            root = _proxies[_in.ConsumeBool() ? 0 : _in.ConsumeIntegralInRange<size_t>(0, _proxies.size() - 1)];
        if (root && _in.ConsumeBool()) root->switchTraverseToVisit();
        gWorld->flow->render(root, 0.016f, _in.ConsumeBool() ? gWorld->camera : nullptr);
    }

    void change() {
        for (int i = _in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
            switch (_in.ConsumeIntegralInRange(0, 3)) {
                case 0: _pool->removeNodeData(_in.ConsumeIntegralInRange<uint32_t>(0, 3)); break;
                case 1: _pool->removeCommonData(_in.ConsumeIntegralInRange<uint32_t>(0, 3)); break;
                case 2: registerUnit(_in.ConsumeIntegralInRange<uint32_t>(0, 3)); break;
                default:
                    if (!_proxies.empty()) _proxies[_in.ConsumeIntegralInRange<size_t>(0, _proxies.size() - 1)]->destroyImmediately();
                    break;
            }
        }
        for (NodeProxy* p : _proxies)
            if (_in.ConsumeBool()) p->notifyUpdateParent();
    }

private:
    FuzzedDataProvider& _in;
    NodeMemPool* _pool = nullptr;
    std::vector<NodeProxy*> _proxies;
    std::vector<AssemblerBase*> _assemblers;
    std::vector<Ref*> _refs;
    std::vector<se::Object*> _arrays;
};

}  // namespace

// The script engine's own allocations are not ours to judge (the test runs suppress them the same way).
extern "C" const char* __lsan_default_suppressions() { return "leak:libnode.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refusals are logged on standard output; libFuzzer reports on standard error.
    // (GAMEHOST_FUZZ_LOG=1 keeps them, to see what an input is refused for.)
    if (!getenv("GAMEHOST_FUZZ_LOG") && !freopen("/dev/null", "w", stdout)) return 0;
    se::ScriptEngine::getInstance()->start();
    standin::reset();
    gWorld = new World();
    DeviceGraphics* device = DeviceGraphics::getInstance();
    ProgramLib::Template sprite;
    sprite.name = "sprite";
    sprite.vertexSource = "void main() {}";
    sprite.fragmentSource = "void main() {}";
    gWorld->forward = new ForwardRenderer();
    gWorld->forward->init(device, {sprite}, nullptr);
    gWorld->scene = new Scene();
    gWorld->camera = new Camera();
    gWorld->camera->setStages({"opaque"});
    gWorld->camera->setClearFlags(7);
    // A target of its own: there is no application (and so no screen size) here.
    auto* target = new FrameBuffer();
    target->init(device, 32, 32);
    gWorld->camera->setFrameBuffer(target);
    target->release();
    gWorld->scene->addCamera(gWorld->camera);
    gWorld->flow = new RenderFlow(device, gWorld->scene, gWorld->forward);
    for (int i = 0; i < 3; ++i) {
        Effect* effect = renderertest::makeEffect({spritePass(i == 1)});
        auto* variant = new EffectVariant(effect);
        effect->release();
        variant->updateHash(i == 2 ? 2 : 1);
        gWorld->effects.push_back(variant);
    }
    gWorld->formats = {VertexFormat::formatPosUvColor, VertexFormat::formatPosUvColorColor0,
                       new VertexFormat({{"a_position", 3, GL_FLOAT, false}, {"a_color", 4, GL_UNSIGNED_BYTE, true}})};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    {
        Input input(in);
        input.units();
        input.proxies();
        input.bind();
        input.frame();
        input.change();
        input.frame();
    }
    PoolManager::getInstance()->getCurrentPool()->clear();
    static unsigned runs = 0;
    static unsigned drawn = 0;
    if (DeviceGraphics::getInstance()->getDrawCalls() > 0) ++drawn;
    DeviceGraphics::getInstance()->resetDrawCalls();
    if (runs % 500 == 0) fprintf(stderr, "DRAWN %u of %u\n", drawn, runs);
    if (++runs % 64 == 0) se::ScriptEngine::getInstance()->garbageCollect();
    return 0;
}
