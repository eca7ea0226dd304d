#include "tests/skeletal/dragonbones-runtime/support/TestRuntime.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <typeinfo>

namespace dbtest {

// Incremented by each constructor and decremented by each destructor, so a nonzero value after a
// test means some proxy was never deleted through dbClear.
int TestProxy::alive = 0;

void TestSlot::onDisplayAttached() {
    hooks.push_back("attached");
    _visible = true;
}
void TestSlot::onDisplayDetached() {
    hooks.push_back("detached");
    _visible = false;
}
void TestSlot::rebuildFrameGeometry() { hooks.push_back("rebuild"); }
void TestSlot::updateMeshVertices() { hooks.push_back("mesh"); }
void TestSlot::updateLocalMatrix() { hooks.push_back("matrix"); }
void TestSlot::resetLocalMatrix() { hooks.push_back("reset"); }
void TestSlot::syncVisible() {
    hooks.push_back("visible");
    // A slot with no parent counts as visible; otherwise it copies its parent's visibility.
    _visible = _parent ? _parent->getVisible() : true;
}
void TestSlot::propagateBlendMode() { hooks.push_back("blend"); }
void TestSlot::updateColorBytes() {
    hooks.push_back("color");
    ++colorUpdates;
}
void TestSlot::resetForPool() {
    // The base reset runs first, then the test records are cleared, so a slot taken from the pool
    // again starts with no hooks and zero colorUpdates.
    Slot::resetForPool();
    hooks.clear();
    colorUpdates = 0;
}

void TestProxy::dispatchDBEvent(const std::string& type, EventObject* value) {
    // Only types registered through addDBEventListener or listen are recorded; every other event
    // is dropped.
    if (!hasDBEventListener(type)) return;
    // A missing animation state or bone yields an empty string; the EventObject pointer is kept as
    // given, not copied.
    ReceivedEvent event{type, value->name, value->animationState ? value->animationState->name : std::string(),
                        value->time, value->bone ? value->bone->getName() : std::string(), {}, {}, value};
    if (value->data) {
        event.ints = value->data->ints;
        event.strings = value->data->strings;
    }
    events.push_back(event);
}

void TestProxy::dbClear() {
    armature = nullptr;
    // The proxy owns itself: dbClear deletes it, which also decrements alive, so nothing may use
    // it after this call.
    delete this;
}

void TestProxy::dbRender() {
    ++renders;
    // Proxies that share one renderLog vector record the order in which they were rendered.
    if (renderLog) renderLog->push_back(this);
}

std::vector<std::string> TestProxy::types() const {
    std::vector<std::string> result;
    for (const ReceivedEvent& event : events) result.push_back(event.type);
    return result;
}

TestFactory::TestFactory() { _dragonBones = new DragonBones(&eventManager); }

TestFactory::~TestFactory() {
    // The factory's data is cleared while the DragonBones instance it was built with still exists,
    // and only then is that instance deleted.
    clear(true);
    delete _dragonBones;
}

DragonBonesData* TestFactory::load(const std::string& skeletonFile, const std::string& atlasFile) {
    const std::string bytes = readFixture(skeletonFile);
    // Only the skeleton data is returned; the atlas is parsed for its side effect on the factory.
    // A missing file reads as zero bytes.
    DragonBonesData* data = parseDragonBonesData(bytes.data(), bytes.size());
    if (!atlasFile.empty()) {
        const std::string atlas = readFixture(atlasFile);
        parseTextureAtlasData(atlas.c_str(), nullptr);
    }
    return data;
}

TextureAtlasData* TestFactory::makeTextureAtlasData(TextureAtlasData* data, void* texture) {
    hookCalls.push_back(data ? "atlas(filled)" : "atlas(empty)");
    // The empty call supplies a fresh pooled TestAtlas; the filled call assumes that object came
    // from here, since the static_cast stores the texture on it.
    if (!data) return BaseObject::takeFromPool<TestAtlas>();
    static_cast<TestAtlas*>(data)->texture = texture;
    return data;
}

Armature* TestFactory::makeArmature(const BuildPackage& package) {
    hookCalls.push_back("armature:" + package.armature->name);
    Armature* armature = BaseObject::takeFromPool<Armature>();
    // Each armature gets a new TestProxy, passed for both proxy arguments, and it is freed later
    // through dbClear.
    auto* proxy = new TestProxy();
    armature->init(package.armature, proxy, proxy, _dragonBones);
    return armature;
}

Slot* TestFactory::makeSlot(const BuildPackage&, const SlotData* slotData, Armature* armature) {
    hookCalls.push_back("slot:" + slotData->name);
    auto* slot = BaseObject::takeFromPool<TestSlot>();
    slot->init(slotData, armature, slot, slot);
    return slot;
}

std::string testDataPath(const std::string& relative) {
    const char* root = std::getenv("GAMEHOST_TEST_DATA");
    // The root comes from GAMEHOST_TEST_DATA, else "."; so readFixture("a.json") with no variable
    // set opens "./fixtures/a.json".
    return std::string(root ? root : ".") + "/" + relative;
}

std::string readFixture(const std::string& name) {
    std::ifstream in(testDataPath("fixtures/" + name), std::ios::binary);
    std::ostringstream out;
    // If the file cannot be opened, nothing is copied and the result is an empty string.
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> objectsOutsidePool() {
    std::vector<std::string> result;
    for (BaseObject* object : BaseObject::getAllObjects()) {
        // Each entry is the dynamic type's name as typeid reports it.
        if (!object->isInPool()) result.push_back(typeid(*object).name());
    }
    return result;
}

std::vector<Point> worldVertices(const Slot* slot) {
    std::vector<Point> result;
    if (!slot->_display) return result;
    const Matrix& m = slot->globalTransformMatrix;
    const DeformVertices* deform = slot->_deformVertices;
    if (slot->_display == slot->_meshDisplay && deform && deform->meshData) {
        const VerticesData* vertices = deform->meshData;
        const std::vector<int32_t>& ints = vertices->data->intArray;
        const std::vector<float>& floats = vertices->data->floatArray;
        const float scale = slot->getArmature()->getArmatureData()->scale;
        // The vertex block stores the vertex count at its offset and the vertices' start in
        // floatArray two entries later.
        const int count = ints[vertices->offset];
        const int floatOffset = ints[vertices->offset + 2];
        const std::vector<float>& offsets = deform->offsets;
        if (vertices->weight) {
            std::size_t at = vertices->weight->offset;
            const int boneCount = ints[at];
            const int weightFloats = ints[at + 1];
            // The weight block holds the bone count, the start of its floats, then that many bone
            // indices, which are skipped. After them, each vertex has an influence count followed
            // by that many indices into deform->bones.
            at += 2 + static_cast<std::size_t>(boneCount);
            std::size_t influence = 0;
            for (int i = 0; i < count; ++i) {
                const int influences = ints[at++];
                Point sum;
                for (int j = 0; j < influences; ++j, ++influence) {
                    const Bone* bone = deform->bones[static_cast<std::size_t>(ints[at++])];
                    // Each influence owns three floats (weight, x, y) and two offset floats. The
                    // counter runs across all vertices, so if vertex 0 has two influences, vertex
                    // 1 starts at float weightFloats + 6 and offset 4.
                    const float* w = floats.data() + weightFloats + influence * 3;
                    float x = scale * w[1], y = scale * w[2];
                    if (!offsets.empty()) {
                        x += offsets[influence * 2];
                        y += offsets[influence * 2 + 1];
                    }
                    // A missing bone adds nothing to the sum, but its floats and offsets were
                    // still stepped past.
                    if (!bone) continue;
                    Point p;
                    bone->globalTransformMatrix.transformPoint(x, y, p);
                    sum.x += w[0] * p.x;
                    sum.y += w[0] * p.y;
                }
                result.push_back(sum);
            }
        } else {
            for (int i = 0; i < count; ++i) {
                // Unweighted vertices are scaled (x, y) pairs, moved by their per-vertex offsets
                // and then placed by the slot's own matrix.
                float x = scale * floats[static_cast<std::size_t>(floatOffset + i * 2)];
                float y = scale * floats[static_cast<std::size_t>(floatOffset + i * 2 + 1)];
                if (!offsets.empty()) {
                    x += offsets[static_cast<std::size_t>(i * 2)];
                    y += offsets[static_cast<std::size_t>(i * 2 + 1)];
                }
                Point p;
                m.transformPoint(x, y, p);
                result.push_back(p);
            }
        }
        return result;
    }
    if (slot->_display == slot->_rawDisplay && slot->_textureData) {
        // The adapter's quad: (0, 0), (w, 0), (0, h), (w, h) with y up, placed so that a local
        // point (x, yUp) lands at (x - pivotX, pivotY - yUp) in the slot's space.
        const float w = slot->_textureData->region.width;
        const float h = slot->_textureData->region.height;
        const float corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
        for (const auto& corner : corners) {
            Point p;
            // With w = 10, h = 4 and pivot (5, 2), the corner (10, 4) is transformed from (5, -2).
            m.transformPoint(corner[0] - slot->_pivotX, slot->_pivotY - corner[1], p);
            result.push_back(p);
        }
    }
    // Any other display, or an image with no texture, gives no vertices.
    return result;
}

}  // namespace dbtest
