/*
 * Extends the render fixture to build scenes the way scripts build them. Set-up re-inits the
 * renderer with an added "sprite" program and sets the camera to one world unit per pixel. It also
 * restarts the script engine with the graphics and renderer registrations, and makes a node pool
 * and a render flow. Units are sets of typed arrays whose raw memory tests write through directly.
 * Nodes, assemblers and effect variants go into `kept`, and typed arrays into `arrays`. Tear-down
 * releases the flow, then kept objects newest first, then the pool, the arrays, the engine and
 * finally the render fixture.
 */
#include "tests/renderer/SceneFixture.h"

#include <cstring>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/VertexFormat.h"
#include "engine/renderer/Camera.h"
#include "engine/renderer/ForwardRenderer.h"
#include "engine/renderer/Scene.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_gfx_auto.h"
#include "engine/scripting/manual/jsb_gfx_manual.h"
#include "engine/scripting/manual/jsb_renderer_auto.h"
#include "engine/scripting/manual/jsb_renderer_manual.h"
#include "tests/renderer/Shaders.h"

namespace scenetest {

using namespace engine;
using namespace engine::renderer;
using TypedArrayType = se::Object::TypedArrayType;

namespace {

// Vertex colour times the texture when there is one.
const char* const kSpriteFragment = R"(
precision mediump float;
varying vec2 v_uv;
varying vec4 v_color;
#ifdef USE_TEXTURE
uniform sampler2D mainTexture;
#endif
void main() {
    vec4 c = v_color;
#ifdef USE_TEXTURE
    c *= texture2D(mainTexture, v_uv);
#endif
    gl_FragColor = c;
}
)";

}  // namespace

void SceneTest::SetUp() {
    RenderTest::SetUp();
    std::vector<ProgramLib::Template> templates = renderertest::testTemplates();
    ProgramLib::Template sprite;
    sprite.name = "sprite";
    sprite.vertexSource = renderertest::kQuadVertexShader;
    sprite.fragmentSource = kSpriteFragment;
    templates.push_back(sprite);
    // Inits the renderer made by `RenderTest::SetUp` a second time, this time with the base
    // templates plus "sprite".
    renderer->init(device, templates, nullptr);
    // Ortho height 16 on the 32-pixel target spans y from -16 to 16, one pixel per world unit.
    camera->setOrthoHeight(kTarget / 2);
    camera->setStages({"opaque"});

    se::ScriptEngine* e = engine();
    // Ends any running engine cycle before the hooks and callbacks for this one are added and the
    // engine is started.
    e->cleanup();
    e->addBeforeInitHook([] { ClassTypeRegistry::init(); });
    for (auto callback :
         {register_all_gfx, register_all_gfx_manual, register_all_renderer, register_all_renderer_manual})
        e->addRegisterCallback(callback);
    e->addAfterCleanupHook([] { ClassTypeRegistry::destroy(); });
    ASSERT_TRUE(e->start());

    pool = new NodeMemPool();
    // `useWorker` is read only here, so changing it after set-up has no effect on this flow.
    flow = new RenderFlow(device, scene.get(), renderer, useWorker);
}

void SceneTest::TearDown() {
    delete flow;
    flow = nullptr;
    // Newest first, so an object made from an earlier one is released before the one it uses.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) (*it)->release();
    kept.clear();
    delete pool;
    pool = nullptr;
    // The arrays are dropped only after the flow and pool that were handed them are gone.
    for (se::Object* array : arrays) array->decRef();
    arrays.clear();
    units.clear();
    PoolManager::getInstance()->getCurrentPool()->clear();
    stopEngine();
    RenderTest::TearDown();
}

se::Object* SceneTest::typedArray(TypedArrayType type, size_t bytes) {
    std::vector<uint8_t> zeros(bytes, 0);
    se::Object* array = se::Object::createTypedArray(type, zeros.data(), bytes);
    arrays.push_back(array);
    return array;
}

Unit& SceneTest::addUnit(uint32_t capacity, bool registerIt) {
    // A deque keeps references to earlier units valid when later units are added.
    units.emplace_back();
    Unit& unit = units.back();
    // The id is the unit's position in `units`: 0 for the first unit, 1 for the second, and so on.
    unit.id = static_cast<uint32_t>(units.size() - 1);
    unit.capacity = capacity;
    for (size_t i = 0; i < UnitNode::kCount; ++i)
        unit.arrays[i] = typedArray(nodeArrayType(i), kNodeArrayBytes[i] * capacity);
    // Two 16-bit words; `commonWords[1]` is set to 1 below.
    unit.commonDirty = typedArray(TypedArrayType::UINT16, 4);
    unit.signs = typedArray(TypedArrayType::UINT16, NodeBytes::kSigns * capacity);
    // The pointers below address the arrays' own memory, so writes through them are what the pool
    // reads.
    unit.dirty = dataOf<uint32_t>(unit.arrays[UnitNode::kDirty]);
    unit.trs = dataOf<float>(unit.arrays[UnitNode::kTrs]);
    unit.local = dataOf<Mat4>(unit.arrays[UnitNode::kLocalMat]);
    unit.world = dataOf<Mat4>(unit.arrays[UnitNode::kWorldMat]);
    unit.parent = dataOf<uint32_t>(unit.arrays[UnitNode::kParent]);
    unit.zOrder = dataOf<int32_t>(unit.arrays[UnitNode::kZOrder]);
    unit.cullingMask = dataOf<uint32_t>(unit.arrays[UnitNode::kCullingMask]);
    unit.opacity = dataOf<uint8_t>(unit.arrays[UnitNode::kOpacity]);
    unit.is3D = dataOf<uint8_t>(unit.arrays[UnitNode::kIs3D]);
    unit.skew = dataOf<float>(unit.arrays[UnitNode::kSkew]);
    unit.commonWords = dataOf<uint16_t>(unit.commonDirty);
    unit.signBytes = dataOf<uint8_t>(unit.signs);
    unit.commonWords[1] = 1;
    if (registerIt) registerUnit(unit);
    return unit;
}

void SceneTest::registerUnit(const Unit& unit) {
    pool->updateCommonData(unit.id, unit.commonDirty, unit.signs);
    se::Object* const* a = unit.arrays;
    // The arrays are passed in UnitNode slot order, the same order as `kNodeArrayBytes`.
    pool->updateNodeData(unit.id, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
}

void SceneTest::setPosition(Unit& unit, uint32_t slot, float x, float y, float z) {
    // Each slot holds 10 floats: position at 0 to 2, rotation at 3 to 6, and scale at 7 to 9. Slot
    // 2, for example, starts at float 20.
    float* trs = unit.trs + slot * 10;
    trs[0] = x;
    trs[1] = y;
    trs[2] = z;
    // Adds LOCAL_TRANSFORM to the slot's dirty bits and keeps the bits already set.
    unit.dirty[slot] |= NodeFlag::LOCAL_TRANSFORM;
}

void SceneTest::setScale(Unit& unit, uint32_t slot, float sx, float sy, float sz) {
    float* trs = unit.trs + slot * 10;
    trs[7] = sx;
    trs[8] = sy;
    trs[9] = sz;
    unit.dirty[slot] |= NodeFlag::LOCAL_TRANSFORM;
}

void SceneTest::setOpacity(Unit& unit, uint32_t slot, uint8_t opacity) {
    unit.opacity[slot] = opacity;
    unit.dirty[slot] |= NodeFlag::OPACITY;
}

void SceneTest::setParentEntry(Unit& unit, uint32_t slot, const NodeProxy* parent) {
    // Each slot has two words: the parent's unit id, then its index. A root gets `kNoParent` in
    // both.
    unit.parent[slot * 2] = parent ? parent->getUnitID() : kNoParent;
    unit.parent[slot * 2 + 1] = parent ? parent->getIndex() : kNoParent;
}

Unit* SceneTest::unitOf(std::deque<Unit>& units, const NodeProxy* node) {
    // A linear search by id; the result is null when no unit has the node's id.
    for (Unit& unit : units)
        if (unit.id == node->getUnitID()) return &unit;
    return nullptr;
}

NodeProxy* SceneTest::addNode(Unit& unit, uint32_t slot, NodeProxy* parent, float x, float y) {
    // A slot at or past capacity writes nothing into the arrays; only the proxy is made.
    if (slot < unit.capacity) {
        // Byte 2 of the slot's sign bytes marks the slot as in use.
        unit.signBytes[slot * NodeBytes::kSigns + 2] = 1;
        float* trs = unit.trs + slot * 10;
        // Position (x, y, 0), rotation (0, 0, 0, 1), and scale 1 on each axis.
        const float identity[10] = {x, y, 0, 0, 0, 0, 1, 1, 1, 1};
        memcpy(trs, identity, sizeof identity);
        unit.opacity[slot] = 255;
        unit.cullingMask[slot] = 1;
        unit.dirty[slot] = NodeFlag::LOCAL_TRANSFORM | NodeFlag::OPACITY | NodeFlag::RENDER;
    }
    // The proxy is named after its unit and slot, for example "n0_3" for slot 3 of unit 0.
    auto* node = keep(new NodeProxy(unit.id, slot, "n" + std::to_string(unit.id) + "_" + std::to_string(slot),
                                    "node"));
    if (slot < unit.capacity) setParentEntry(unit, slot, parent);
    // Runs after the parent entry is written, so the proxy reads the parent named in the arrays.
    node->notifyUpdateParent();
    return node;
}

EffectVariant* SceneTest::spriteEffect(Texture2D* texture, bool premultiplied, double hash) {
    Pass* p = pass("opaque", "sprite");
    // The destination factor is one minus source alpha in both modes. With premultiplied colour
    // the source factor is GL_ONE, otherwise GL_SRC_ALPHA.
    p->setBlend(true, GL_FUNC_ADD, premultiplied ? GL_ONE : GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD,
                premultiplied ? GL_ONE : GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0xFFFFFFFF);
    if (texture) {
        p->setProperty("mainTexture", Technique::Parameter("mainTexture", Technique::Parameter::Type::TEXTURE_2D,
                                                           static_cast<Texture*>(texture)));
        // The define turns on the texture multiply in the sprite fragment shader.
        p->define("USE_TEXTURE", Value(true));
    }
    Effect* e = effect({p});
    auto* variant = keep(new EffectVariant(e));
    // Sprites whose variants share a hash are ones the batcher may treat as alike.
    variant->updateHash(hash);
    return variant;
}

SimpleSprite2D* SceneTest::sprite(NodeProxy* node, float l, float b, float r, float t, Rgba8 color,
                                  EffectVariant* effect) {
    auto* assembler = keep(new SimpleSprite2D());
    assembler->setVertexFormat(VertexFormat::formatPosUvColor);
    auto* datas = keep(new RenderDataList());
    // Four vertices of 20 bytes each, 80 bytes in all. Position floats take bytes 0 to 7, uv bytes
    // 8 to 15, and RGBA colour bytes 16 to 19. Positions stay zero here.
    se::Object* vertices = typedArray(TypedArrayType::FLOAT32, 4 * 20);
    // Twelve bytes hold the six 16-bit indices of two triangles.
    se::Object* indices = typedArray(TypedArrayType::UINT16, 12);
    uint8_t* v = dataOf<uint8_t>(vertices);
    const float uvs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        memcpy(v + i * 20 + 8, uvs[i], 8);
        const uint8_t rgba[4] = {color.r, color.g, color.b, color.a};
        memcpy(v + i * 20 + 16, rgba, 4);
    }
    // The triangles are (0, 1, 2) and (1, 3, 2), sharing the edge from vertex 1 to vertex 2.
    const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
    memcpy(dataOf<uint16_t>(indices), quad, sizeof quad);
    datas->updateMesh(0, vertices, indices);
    assembler->setRenderDataList(datas);
    // The first four floats are left, bottom, right and top in the node's space.
    se::Object* local = typedArray(TypedArrayType::FLOAT32, 16);
    float* lbrt = dataOf<float>(local);
    lbrt[0] = l;
    lbrt[1] = b;
    lbrt[2] = r;
    lbrt[3] = t;
    assembler->setLocalData(local);
    se::Object* dirty = typedArray(TypedArrayType::UINT32, 4);
    // Marks vertex colours and positions as dirty, while the position bytes written above are
    // still zero.
    dataOf<uint32_t>(dirty)[0] = AssemblerBase::kVertexColorsDirty | AssemblerBase::kVertexPositionsDirty;
    assembler->setDirty(dirty);
    assembler->updateEffect(0, effect);
    // With a null node the assembler is made but left unbound.
    if (node) node->setAssembler(assembler);
    return assembler;
}

uint8_t* SceneTest::spriteVertices(Assembler* assembler) {
    RenderData* data = assembler->getRenderDataList()->getRenderData(0);
    // The result is null when the list has no mesh 0.
    return data ? data->getVertices() : nullptr;
}

// Renders with a time step of 0. A null camera is passed through to the flow as given.
void SceneTest::frame(NodeProxy* root, Camera* onlyCamera) { flow->render(root, 0, onlyCamera); }

}  // namespace scenetest
