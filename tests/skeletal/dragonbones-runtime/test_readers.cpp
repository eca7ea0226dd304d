// The readers: every fixture read as JSON and as its binary twin gives the same data; what the
// JSON reader makes of the 5.5 keys; the atlas reader; bad input (truncations, wrong counts,
// indices and offsets, child-armature circles) gives null and an error, and leaks nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/skeletal/dragonbones-runtime/support/DataCompare.h"
#include "tests/skeletal/dragonbones-runtime/support/DbbinEncoder.h"
#include "tests/skeletal/dragonbones-runtime/support/TestRuntime.h"

using namespace dragonBones;
using dbtest::encodeDbbin;
using dbtest::objectsOutsidePool;
using dbtest::readFixture;

namespace {

const char* const kFixtures[] = {"pose_ske.json", "mesh_ske.json", "events_ske.json", "tween_ske.json",
                                 "body_ske.json"};

// Holds one read's result and its error text. The destructor returns a non-null result to the
// pool, so a `Parsed` that goes out of scope leaves nothing for `objectsOutsidePool` to report. A
// null result means the reader itself had to return whatever it made.
struct Parsed {
    DragonBonesData* data = nullptr;
    std::string error;
    ~Parsed() {
        if (data) data->returnToPool();
    }
};

// A new parser for each call, so `getLastError` reports this read only. The error is copied even
// on success, where the tests use it only as a failure message.
void parseJson(const std::string& text, Parsed& out) {
    JSONDataParser parser;
    out.data = parser.parseDragonBonesData(text.data(), text.size());
    out.error = parser.getLastError();
}

// The length is passed along with the pointer because binary data can hold zero bytes, so a
// terminator cannot mark its end.
void parseBinary(const std::string& bytes, Parsed& out) {
    BinaryDataParser parser;
    out.data = parser.parseDragonBonesData(bytes.data(), bytes.size());
    out.error = parser.getLastError();
}

// Each case must fail with its error text and leave nothing outside the pool.
template <class Case>
void expectRefused(const Case* begin, const Case* end, void (*parse)(const std::string&, Parsed&)) {
    // Each case gets its own `Parsed`, so one case's result cannot hide another's leak. The error
    // check is a substring search, so a case names only a fragment of the expected text. The leak
    // check runs while `parsed` is still alive but null, so anything outside the pool can only
    // have come from the failed read.
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        Parsed parsed;
        parse(c->input, parsed);
        EXPECT_EQ(parsed.data, nullptr);
        EXPECT_NE(parsed.error.find(c->error), std::string::npos) << parsed.error;
        EXPECT_TRUE(objectsOutsidePool().empty()) << "a failed read returns everything it made";
    }
}

// Each fixture is read as JSON, encoded to the binary form by `encodeDbbin`, read back, and
// compared field by field. `compareData` returns an empty string when nothing differs.
TEST(Readers, EveryFixtureReadsTheSameFromJsonAndFromItsBinaryTwin) {
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        // An empty string from `readFixture` means the file was not found, so the assertion stops
        // the test before the parsers see nothing.
        const std::string json = readFixture(name);
        ASSERT_FALSE(json.empty());
        Parsed fromJson, fromBinary;
        parseJson(json, fromJson);
        ASSERT_NE(fromJson.data, nullptr) << fromJson.error;
        const std::string binary = encodeDbbin(json);
        // `isBinary` must accept the encoder's output before it is read, so a bad encoding fails
        // here rather than as a parse error.
        ASSERT_TRUE(BinaryDataParser::isBinary(binary.data(), binary.size()));
        parseBinary(binary, fromBinary);
        ASSERT_NE(fromBinary.data, nullptr) << fromBinary.error;
        EXPECT_EQ(dbtest::compareData(*fromJson.data, *fromBinary.data), "");
    }
    // The two `Parsed` objects are declared inside the loop and are destroyed at the end of each
    // pass, so by this point every result has been returned.
    EXPECT_TRUE(objectsOutsidePool().empty());
}

// The editor's own 5.5 export (JSON and its ".dbbin" twin, see samples/dragonbones/SOURCES.md).
const char* const kExport = "../../samples/dragonbones/mecha_1002_101d_show_ske";

// This test reads an editor export rather than one built by `encodeDbbin`. Both forms come from
// disk, so agreement also checks that the encoder and the editor lay the binary out alike.
TEST(Readers, TheEditorsExportReadsTheSameFromJsonAndFromDbbin) {
    const std::string json = readFixture(std::string(kExport) + ".json");
    // The binary twin is read as a file with no conversion.
    const std::string binary = readFixture(std::string(kExport) + ".dbbin");
    ASSERT_FALSE(json.empty());
    ASSERT_TRUE(BinaryDataParser::isBinary(binary.data(), binary.size()));
    Parsed fromJson, fromBinary;
    parseJson(json, fromJson);
    parseBinary(binary, fromBinary);
    ASSERT_NE(fromJson.data, nullptr) << fromJson.error;
    ASSERT_NE(fromBinary.data, nullptr) << fromBinary.error;
    EXPECT_EQ(dbtest::compareData(*fromJson.data, *fromBinary.data), "");

    // What the JSON holds, read from both.
    for (const DragonBonesData* data : {fromJson.data, fromBinary.data}) {
        SCOPED_TRACE(data == fromJson.data ? "json" : "dbbin");
        EXPECT_EQ(data->name, "mecha_1002_101d_show");
        EXPECT_EQ(data->frameRate, 25u);
        ASSERT_EQ(data->armatureNames,
                  (std::vector<std::string>{"mecha_1002_101d", "mecha_1002_101d_folder/weapon_hand_r"}));
        const ArmatureData* mecha = data->getArmature("mecha_1002_101d");
        ASSERT_NE(mecha, nullptr);
        EXPECT_EQ(mecha->sortedBones.size(), 20u);
        EXPECT_EQ(mecha->sortedSlots.size(), 19u);
        EXPECT_FLOAT_EQ(mecha->aabb.y, -441.63f);
        const BoneData* root = mecha->getBone("root");
        ASSERT_NE(root, nullptr);
        // The root's rotation is stored in radians, converted from the skY value in degrees.
        EXPECT_NEAR(root->transform.rotation, 89.6814f * RADIANS_PER_DEGREE, 1e-5) << "skY";
        EXPECT_NEAR(root->transform.y, -233.4f, 1e-4);
        EXPECT_FLOAT_EQ(root->length, 116.0f);
        const AnimationData* idle = mecha->getAnimation("idle");
        ASSERT_NE(idle, nullptr);
        EXPECT_EQ(idle->frameCount, 80u);
        EXPECT_EQ(idle->playTimes, 0u);
        // The second armature's `idle` animation is looked up with no null check on the armature,
        // so `ASSERT_EQ` on `armatureNames` above must already have passed.
        const AnimationData* still = data->getArmature("mecha_1002_101d_folder/weapon_hand_r")->getAnimation("idle");
        ASSERT_NE(still, nullptr);
        // Both forms must give 0 here, even though the binary header does not carry the value.
        EXPECT_EQ(still->frameCount, 0u) << "the JSON says 0; the binary header leaves it out";
    }
}

// The same export built and played from each form poses the same at the same times.
TEST(Readers, TheEditorsExportPosesTheSameFromJsonAndFromDbbin) {
    // Two factories keep the JSON and the binary data in separate caches, so each armature is
    // built only from its own form.
    dbtest::TestFactory fromJson, fromBinary;
    const std::string atlas = readFixture("../../samples/dragonbones/mecha_1002_101d_show_tex.json");
    ASSERT_NE(fromJson.load(std::string(kExport) + ".json"), nullptr) << fromJson.getLastError();
    ASSERT_NE(fromBinary.load(std::string(kExport) + ".dbbin"), nullptr) << fromBinary.getLastError();
    for (dbtest::TestFactory* factory : {&fromJson, &fromBinary}) {
        // The same atlas text is parsed into both factories under the data's name, so any
        // difference in the poses comes from the skeleton data alone.
        ASSERT_NE(factory->parseTextureAtlasData(atlas.c_str(), nullptr, "mecha_1002_101d_show"), nullptr);
    }
    Armature* a = fromJson.buildArmature("mecha_1002_101d", "mecha_1002_101d_show");
    Armature* b = fromBinary.buildArmature("mecha_1002_101d", "mecha_1002_101d_show");
    ASSERT_NE(a, nullptr) << fromJson.getLastError();
    ASSERT_NE(b, nullptr) << fromBinary.getLastError();
    // Both armatures play the same animation and get the same time steps, so their poses can be
    // compared at every step.
    a->getAnimation()->play("idle");
    b->getAnimation()->play("idle");
    // Steps through one loop of 3.2 s and into the next.
    for (const float step : {0.0f, 0.4f, 1.0f, 0.37f, 1.5f, 0.6f}) {
        a->advanceTime(step);
        b->advanceTime(step);
        SCOPED_TRACE(a->getAnimation()->getLastAnimationState()->getCurrentTime());
        ASSERT_EQ(a->getBones().size(), b->getBones().size());
        // Bones are paired by index, which relies on both builds ordering bones the same way.
        for (std::size_t i = 0; i < a->getBones().size(); ++i) {
            const Matrix& x = a->getBones()[i]->globalTransformMatrix;
            const Matrix& y = b->getBones()[i]->globalTransformMatrix;
            SCOPED_TRACE(a->getBones()[i]->getName());
            // All six entries of each global matrix must agree within 1e-3.
            for (const auto& pair : {std::make_pair(x.a, y.a), std::make_pair(x.b, y.b), std::make_pair(x.c, y.c),
                                     std::make_pair(x.d, y.d), std::make_pair(x.tx, y.tx), std::make_pair(x.ty, y.ty)}) {
                EXPECT_NEAR(pair.first, pair.second, 1e-3);
            }
        }
        ASSERT_EQ(a->getSlots().size(), b->getSlots().size());
        for (std::size_t i = 0; i < a->getSlots().size(); ++i) {
            SCOPED_TRACE(a->getSlots()[i]->getName());
            // `worldVertices` gives each slot's displayed corners in world space. The counts must
            // match before the points are compared.
            const std::vector<Point> p = dbtest::worldVertices(a->getSlots()[i]);
            const std::vector<Point> q = dbtest::worldVertices(b->getSlots()[i]);
            ASSERT_EQ(p.size(), q.size());
            for (std::size_t v = 0; v < p.size(); ++v) {
                EXPECT_NEAR(p[v].x, q[v].x, 1e-2);
                EXPECT_NEAR(p[v].y, q[v].y, 1e-2);
            }
        }
    }
    // The setup pose fits the armature's bounding box (y down; the editor's box is a little loose or
    // tight at places, so 2 % of its size either way): every image corner inside it.
    Armature* setup = fromBinary.buildArmature("mecha_1002_101d", "mecha_1002_101d_show");
    ASSERT_NE(setup, nullptr);
    const Rectangle& box = setup->getArmatureData()->aabb;
    const float slack = 0.02f * std::max(box.width, box.height);
    for (Slot* slot : setup->getSlots()) {
        // Slots that hold a child armature are skipped, so only corners from this armature's own
        // displays are checked.
        if (slot->getChildArmature()) continue;
        for (const Point& p : dbtest::worldVertices(slot)) {
            EXPECT_GE(p.x, box.x - slack) << slot->getName();
            EXPECT_LE(p.x, box.x + box.width + slack) << slot->getName();
            EXPECT_GE(p.y, box.y - slack) << slot->getName();
            EXPECT_LE(p.y, box.y + box.height + slack) << slot->getName();
        }
    }
    // All three armatures are disposed explicitly, since the factories do not hold them.
    for (Armature* armature : {a, b, setup}) armature->dispose();
}

// The JSON side reads the unchanged fixture and the binary side reads an edited copy, so this test
// proves that `compareData` reports a single changed rotation.
TEST(Readers, TheComparisonSeesADifferenceInAKeyValue) {
    // Guards the check above: one changed number must show.
    const std::string json = readFixture("pose_ske.json");
    std::string changed = json;
    const std::string from = "\"rotate\": 90}";
    // Only the first occurrence of the key is changed, 90 to 91 degrees.
    changed.replace(changed.find(from), from.size(), "\"rotate\": 91}");
    Parsed a, b;
    parseJson(json, a);
    parseBinary(encodeDbbin(changed), b);
    ASSERT_NE(a.data, nullptr);
    ASSERT_NE(b.data, nullptr) << b.error;
    // The report must name the differing value rather than being merely non-empty.
    EXPECT_NE(dbtest::compareData(*a.data, *b.data).find("value"), std::string::npos);
}

TEST(Readers, JsonSetupDataFollowsTheFormat) {
    Parsed parsed;
    parseJson(readFixture("pose_ske.json"), parsed);
    ASSERT_NE(parsed.data, nullptr) << parsed.error;
    const DragonBonesData& data = *parsed.data;
    EXPECT_EQ(data.name, "pose");
    EXPECT_EQ(data.frameRate, 10u);
    ASSERT_EQ(data.armatureNames, std::vector<std::string>{"chain"});
    const ArmatureData* armature = data.getArmature("chain");
    ASSERT_NE(armature, nullptr);
    // The fixture's armature gives no frame rate, so it takes the data's 10.
    EXPECT_EQ(armature->frameRate, 10u) << "the data's rate when the armature names none";
    EXPECT_FLOAT_EQ(armature->aabb.width, 200.0f);

    ASSERT_NE(armature->userData, nullptr);
    EXPECT_EQ(armature->userData->getString(), "hero");
    const UserData* rootData = armature->getBone("root")->getUserData();
    ASSERT_NE(rootData, nullptr);
    // A bone's user data keeps its integers in order, plus a float and a string.
    EXPECT_EQ(rootData->ints, (std::vector<int>{3, 4}));
    EXPECT_FLOAT_EQ(rootData->getFloat(), 0.5f);
    EXPECT_EQ(rootData->getString(), "top");
    // A bone with no user data gives null rather than an empty record.
    EXPECT_EQ(armature->getBone("arm")->getUserData(), nullptr);

    const BoneData* arm = armature->getBone("arm");
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->parent, armature->getBone("root"));
    EXPECT_FLOAT_EQ(arm->length, 40.0f);
    // With skY at 90 degrees the rotation is PI / 2 radians and the skew is zero.
    EXPECT_NEAR(arm->transform.rotation, PI / 2, 1e-6) << "skY in degrees is the rotation";
    EXPECT_NEAR(arm->transform.skew, 0.0f, 1e-6);
    const BoneData* skewed = armature->getBone("skewed");
    EXPECT_NEAR(skewed->transform.rotation, 0.0f, 1e-6);
    // The skewed bone has skY 0 and skX 30. The rotation is therefore 0 and the skew is 30 - 0 =
    // 30 degrees, stored in radians.
    EXPECT_NEAR(skewed->transform.skew, 30 * RADIANS_PER_DEGREE, 1e-6) << "skew is skX - skY";
    // Bone `loose` turns off rotation inheritance only. Translation is still inherited.
    EXPECT_FALSE(armature->getBone("loose")->inheritRotation);
    EXPECT_TRUE(armature->getBone("loose")->inheritTranslation);

    const SlotData* img = armature->getSlot("img");
    EXPECT_FLOAT_EQ(img->color->alphaMultiplier, 0.5f);
    EXPECT_FLOAT_EQ(img->color->redMultiplier, 0.8f);
    EXPECT_FLOAT_EQ(img->color->greenMultiplier, 1.0f);
    EXPECT_EQ(img->displayIndex, 0);
    const SlotData* mark = armature->getSlot("mark");
    // A slot can start with no display, shown as index -1.
    EXPECT_EQ(mark->displayIndex, -1);
    EXPECT_EQ(mark->getBlendMode(), 1) << "\"add\" is blend mode 1";
    EXPECT_EQ(mark->zOrder, 1);

    ASSERT_NE(armature->defaultSkin, nullptr);
    EXPECT_EQ(armature->defaultSkin->name, "") << "the first skin is the default";
    // The cast assumes the display stored under `img`/`tex` is an image display.
    const auto* image = static_cast<const ImageDisplayData*>(armature->defaultSkin->getDisplay("img", "tex"));
    ASSERT_NE(image, nullptr);
    EXPECT_FLOAT_EQ(image->pivot.x, 0.25f);
    EXPECT_FLOAT_EQ(image->pivot.y, 0.75f);
    const auto* plain = static_cast<const ImageDisplayData*>(armature->defaultSkin->getDisplay("mark", "tex"));
    // A display that gives no pivot gets 0.5, the centre.
    EXPECT_FLOAT_EQ(plain->pivot.x, 0.5f) << "the pivot defaults to the centre";

    // Rotation keys are unrolled by their "clockwise" values.
    const TimelineData* spin = armature->getAnimation("spin")->getBoneTimelines("arm")->front();
    ASSERT_EQ(spin->frames.size(), 3u);
    // Rotations accumulate rather than wrapping to ±180: a "clockwise" of -1 toward 90 degrees
    // gives -270.
    EXPECT_NEAR(spin->floats[2] * DEGREES_PER_RADIAN, -270.0f, 1e-3) << "-1: counter-clockwise to 90 degrees";
    EXPECT_NEAR(spin->floats[4] * DEGREES_PER_RADIAN, 360.0f, 1e-3) << "2: one extra clockwise turn to 0";
    // `move` has a play-times value of 0 and a duration of one second.
    EXPECT_EQ(armature->getAnimation("move")->playTimes, 0u);
    EXPECT_NEAR(armature->getAnimation("move")->duration, 1.0f, 1e-6);
}

// The mesh data lives in the shared `intArray` and `floatArray`. A display keeps only an offset
// into them, and the checks below decode that record by hand.
TEST(Readers, JsonMeshesAreStoredForTheAdapters) {
    Parsed parsed;
    parseJson(readFixture("mesh_ske.json"), parsed);
    ASSERT_NE(parsed.data, nullptr) << parsed.error;
    const DragonBonesData& data = *parsed.data;
    const ArmatureData* rig = data.getArmature("rig");
    const MeshDisplayData* skin = rig->getMesh("", "skin", "skinMesh");
    ASSERT_NE(skin, nullptr);
    const std::vector<int32_t>& ints = data.intArray;
    const std::vector<float>& floats = data.floatArray;
    // The mesh record starts at this offset: vertex count, triangle count, float offset, weight
    // offset, then the triangle indices.
    const unsigned at = skin->vertices.offset;
    EXPECT_EQ(ints[at], 3) << "vertex count";
    EXPECT_EQ(ints[at + 1], 1) << "triangle count";
    const int floatOffset = ints[at + 2];
    // The bind-pose vertices are x,y pairs, so float +2 is vertex 1's x. Three vertices take 6
    // floats, so the uvs start at +6.
    EXPECT_FLOAT_EQ(floats[floatOffset + 2], 90.0f) << "bind-pose vertices, as given";
    EXPECT_FLOAT_EQ(floats[floatOffset + 6 + 2], 0.5f) << "then the uvs";
    // The single triangle's three indices follow the four header ints.
    EXPECT_EQ(std::vector<int32_t>(ints.begin() + at + 4, ints.begin() + at + 7), (std::vector<int32_t>{0, 1, 2}));

    // The weight record: bones b1, b2; per vertex its influences; per influence weight and the
    // vertex in the bone's bind space.
    ASSERT_NE(skin->vertices.weight, nullptr);
    const WeightData& weight = *skin->vertices.weight;
    // The mesh record's fourth int must point at the same weight record the display holds.
    EXPECT_EQ(ints[at + 3], static_cast<int32_t>(weight.offset));
    // There are four influences: one for vertex 0, two for vertex 1 and one for vertex 2.
    EXPECT_EQ(weight.count, 4u);
    ASSERT_EQ(weight.bones.size(), 2u);
    EXPECT_EQ(weight.bones[0]->name, "b1");
    EXPECT_EQ(weight.bones[1]->name, "b2");
    // Eleven ints make up the record: the bone count (2), the float offset, the two bones'
    // armature indices (1, 2), then for each vertex its influence count and record-local bone
    // indices. Vertex 0 is 1,0; vertex 1 is 2,0,1; vertex 2 is 1,1.
    const std::vector<int32_t> record(ints.begin() + weight.offset, ints.begin() + weight.offset + 11);
    EXPECT_EQ(record[0], 2);
    EXPECT_EQ(std::vector<int32_t>(record.begin() + 2, record.end()), (std::vector<int32_t>{1, 2, 1, 0, 2, 0, 1, 1, 1}))
        << "bone indices in the armature's list, then per vertex its bones in the record's list";
    // Each influence has three floats: the weight, then x and y in the bone's bind space. Vertex 1
    // splits 0.5/0.5 between b1 at (100, 0) and b2 at (0, 0).
    const float* w = floats.data() + record[1];
    const float expected[4][3] = {{1, 0, 0}, {0.5f, 100, 0}, {0.5f, 0, 0}, {1, 0, -100}};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(w[i * 3 + j], expected[i][j], 1e-4) << "influence " << i << " value " << j;
    }

    // A skinned deform turns the slot-space offset (0, 10) into bone b2's bind space: (10, 0).
    const std::vector<TimelineData*>* deforms = rig->getAnimation("deform")->getSlotTimelines("skin");
    ASSERT_NE(deforms, nullptr);
    const TimelineData* deform = deforms->front();
    // A skinned deform keeps one x,y pair per influence, not per vertex: 4 influences give 8
    // values.
    EXPECT_EQ(deform->valueCount, 8u) << "one pair per influence";
    const KeyFrame& last = deform->frames.back();
    // Values 6 and 7 belong to influence 3, vertex 2 on b2. That is where the slot-space (0, 10)
    // shows up as (10, 0).
    EXPECT_NEAR(deform->floats[last.valueOffset + 6], 10.0f, 1e-4);
    EXPECT_NEAR(deform->floats[last.valueOffset + 7], 0.0f, 1e-4);

    const MeshDisplayData* copy = rig->getMesh("", "flag", "flagCopy");
    const MeshDisplayData* flag = rig->getMesh("", "flag", "flagMesh");
    // A shared mesh keeps its source's offset, so both displays read the same geometry from the
    // arrays.
    EXPECT_TRUE(copy->vertices.isShared);
    EXPECT_EQ(copy->vertices.offset, flag->vertices.offset) << "a shared mesh reuses the geometry";

    // An armature display resolves to the data's own `sword` armature object, not to a copy.
    const auto* sword = static_cast<const ArmatureDisplayData*>(rig->defaultSkin->getDisplay("weapon", "sword"));
    EXPECT_EQ(sword->armature, data.getArmature("sword"));
    ASSERT_EQ(data.getArmature("sword")->defaultActions.size(), 1u);
    EXPECT_EQ(data.getArmature("sword")->defaultActions[0]->name, "swing");
}

TEST(Readers, TheAtlasReaderKeepsRotatedAndTrimmedRegions) {
    dbtest::TestFactory factory;
    const std::string text = readFixture("pose_tex.json");
    // The second argument is null. `hookCalls` shows that the factory hook runs first on an empty
    // atlas and then on a filled one.
    TextureAtlasData* atlas = factory.parseTextureAtlasData(text.c_str(), nullptr);
    ASSERT_NE(atlas, nullptr) << factory.getLastError();
    EXPECT_EQ(factory.hookCalls, (std::vector<std::string>{"atlas(empty)", "atlas(filled)"}));
    EXPECT_EQ(atlas->name, "pose");
    EXPECT_EQ(atlas->imagePath, "pose_tex.png");
    EXPECT_EQ(atlas->width, 128u);
    ASSERT_EQ(atlas->textures.size(), 3u);
    const TextureData* rot = atlas->getTexture("rot");
    EXPECT_TRUE(rot->rotated);
    // A rotated region still reports its unrotated size.
    EXPECT_FLOAT_EQ(rot->region.width, 40.0f) << "sizes are the unrotated ones";
    // A region with no trim has no frame. The trimmed one gets a frame whose x offset is -5.
    EXPECT_EQ(rot->getFrame(), nullptr);
    const TextureData* trim = atlas->getTexture("trim");
    ASSERT_NE(trim->getFrame(), nullptr);
    EXPECT_FLOAT_EQ(trim->frame->x, -5.0f);
    EXPECT_FLOAT_EQ(trim->frame->height, 20.0f);
    EXPECT_EQ(trim->parent, atlas);
    // Parsing the atlas also caches it under its own name, as a list with one entry.
    EXPECT_EQ(factory.getTextureAtlasData("pose")->size(), 1u);

    // The same object is listed once per name; another page joins the list.
    factory.addTextureAtlasData(atlas, "pose");
    EXPECT_EQ(factory.getTextureAtlasData("pose")->size(), 1u);
    EXPECT_NE(factory.parseTextureAtlasData(text.c_str(), nullptr), nullptr);
    EXPECT_EQ(factory.getTextureAtlasData("pose")->size(), 2u);
}

// One refused atlas: a case label for the trace, the JSON text, and a fragment of the expected
// error.
struct BadAtlas {
    const char* name;
    const char* json;
    const char* error;
};

TEST(Readers, BadAtlasDataGivesNullAndAnError) {
    // "outside the page" puts a region at x 5 with width 6 on a 10-wide page, so it reaches 11.
    const BadAtlas cases[] = {
        {"not json", "{\"name\": ", "texture atlas JSON"},
        {"not an object", "[1]", "not a JSON object"},
        {"negative size", R"({"SubTexture": [{"name": "a", "width": -1}]})", "negative"},
        {"outside the page", R"({"width": 10, "height": 10, "SubTexture": [{"name": "a", "x": 5, "width": 6, "height": 1}]})", "outside the page"},
        {"rotated outside the page", R"({"width": 10, "height": 10, "SubTexture": [{"name": "a", "width": 2, "height": 11, "rotated": true}]})", "outside the page"},
        {"region not an object", R"({"SubTexture": [3]})", "not an object"},
        {"name not a string", R"({"SubTexture": [{"name": 4}]})", "not a string"},
    };
    for (const BadAtlas& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh factory for each case means the empty-cache check sees only this case's effect.
        dbtest::TestFactory factory;
        EXPECT_EQ(factory.parseTextureAtlasData(c.json, nullptr), nullptr);
        EXPECT_NE(factory.getLastError().find(c.error), std::string::npos) << factory.getLastError();
        EXPECT_TRUE(factory.getAtlasCache().empty());
    }
    // A refused atlas must also return every object it made to the pool.
    EXPECT_TRUE(objectsOutsidePool().empty());
}

// A small armature touching every checked part; the bad cases below each break one thing.
const std::string kMinimal = R"({"name":"m","version":"5.5","frameRate":10,"armature":[{"name":"a",
"bone":[{"name":"root"},{"name":"b","parent":"root","transform":{"x":1}}],
"slot":[{"name":"s","parent":"b"},{"name":"t","parent":"root"}],
"ik":[{"name":"k","bone":"b","target":"root"}],
"skin":[{"name":"","slot":[{"name":"s","display":[{"name":"img"},
 {"type":"mesh","name":"m","vertices":[0,0,1,0,0,1],"uvs":[0,0,1,0,0,1],"triangles":[0,1,2],
  "weights":[1,0,1,1,1,1,1,0,1],"bonePose":[0,1,0,0,1,0,0,1,1,0,0,1,1,0]}]}]}],
"animation":[{"name":"go","duration":4,
 "frame":[{"duration":2},{"duration":2,"actions":[{"type":10,"name":"e"}]}],
 "zOrder":{"frame":[{"duration":4,"zOrder":[0,1]}]},
 "bone":[{"name":"b","translateFrame":[{"duration":4},{"duration":0,"x":5}]}],
 "slot":[{"name":"s","displayFrame":[{"duration":4,"value":1}],"colorFrame":[{"duration":4,"color":{"aM":50}}]}],
 "ffd":[{"name":"m","slot":"s","frame":[{"duration":4,"vertices":[1,1]}]}],
 "ik":[{"name":"k","frame":[{"duration":4,"weight":0.5}]}]}]}]})";

// Replaces only the first occurrence. A missing pattern records a test failure and returns the
// text unchanged, so a stale case shows up instead of passing silently.
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "fixture lacks " << from;
        return text;
    }
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// The input is a `std::string` so it can hold built JSON or binary bytes with zeros in them.
// `error` is a fragment searched for in the reader's message.
struct BadJson {
    const char* name;
    std::string input;
    const char* error;
};

// Builds a mesh of 65536 vertices, one more than 65535, with matching uvs. The triangles and
// weights are dropped, so the vertex count is what trips.
std::string hugeMesh() {
    std::string vertices, uvs;
    for (int i = 0; i < 65536; ++i) {
        vertices += (i ? ",0,0" : "0,0");
        uvs += (i ? ",0,0" : "0,0");
    }
    return replaced(kMinimal, R"("vertices":[0,0,1,0,0,1],"uvs":[0,0,1,0,0,1],"triangles":[0,1,2],
  "weights":[1,0,1,1,1,1,1,0,1],)", "\"vertices\":[" + vertices + "],\"uvs\":[" + uvs + "],");
}

// Swaps the display timeline for eleven keys of zero duration.
std::string manyKeys() {
    std::string keys;
    for (int i = 0; i < 11; ++i) keys += std::string(i ? "," : "") + "{\"duration\":0}";
    return replaced(kMinimal, R"("displayFrame":[{"duration":4,"value":1}])", "\"displayFrame\":[" + keys + "]");
}

// The unchanged fixture must read first, so each case below fails only because of its one change.
// The block ends its result before the cases' leak checks.
TEST(Readers, BadJsonGivesNullAndAnErrorAndLeaksNothing) {
    {
        Parsed ok;
        parseJson(kMinimal, ok);
        ASSERT_NE(ok.data, nullptr) << ok.error;
    }
    // The fixture's weights list, per vertex, an influence count and then bone,weight pairs:
    // (1,0,1), (1,1,1), (1,0,1). `bonePose` holds 7 numbers per bone (an index and a matrix), so
    // cutting it to 7 leaves bone 1 with no bind pose. A deform offset of 5 plus two values
    // reaches float 7 of a six-float mesh. A zOrder of 5 names a third slot where there are only
    // two.
    const BadJson cases[] = {
        {"empty", "", "no skeleton data"},
        {"truncated", kMinimal.substr(0, kMinimal.size() / 2), "skeleton JSON"},
        {"not an object", "[1,2]", "not a JSON object"},
        {"old version", replaced(kMinimal, R"("version":"5.5")", R"("version":"4.5")"), "older than 5.5"},
        {"frame rate 0", replaced(kMinimal, R"("frameRate":10)", R"("frameRate":0)"), "frameRate"},
        {"unknown parent", replaced(kMinimal, R"("parent":"root","transform")", R"("parent":"nope","transform")"), "no parent bone"},
        {"parent cycle", replaced(kMinimal, R"({"name":"root"})", R"({"name":"root","parent":"b"})"), "cycle"},
        {"bone twice", replaced(kMinimal, R"({"name":"root"},)", R"({"name":"root"},{"name":"root"},)"), "named twice"},
        {"slot without bone", replaced(kMinimal, R"({"name":"s","parent":"b"})", R"({"name":"s","parent":"x"})"), "no bone"},
        {"display index not a number", replaced(kMinimal, R"("value":1)", R"("value":"x")"), "not a number"},
        {"triangle index", replaced(kMinimal, R"("triangles":[0,1,2])", R"("triangles":[0,1,3])"), "triangle index"},
        {"triangles not in threes", replaced(kMinimal, R"("triangles":[0,1,2])", R"("triangles":[0,1])"), "multiple of 3"},
        {"uvs short", replaced(kMinimal, R"("uvs":[0,0,1,0,0,1])", R"("uvs":[0,0])"), "uvs"},
        {"weight bone index", replaced(kMinimal, R"("weights":[1,0,1,)", R"("weights":[1,7,1,)"), "weights bone index"},
        {"weights end early", replaced(kMinimal, R"("weights":[1,0,1,1,1,1,1,0,1])", R"("weights":[1,0,1,1,1,1])"), "weights ends"},
        {"weights too long", replaced(kMinimal, R"("weights":[1,0,1,1,1,1,1,0,1])", R"("weights":[1,0,1,1,1,1,1,0,1,0])"), "after the last vertex"},
        {"no bind pose", replaced(kMinimal, R"("bonePose":[0,1,0,0,1,0,0,1,1,0,0,1,1,0])", R"("bonePose":[0,1,0,0,1,0,0])"), "no bind pose"},
        {"mesh too big", hugeMesh(), "65535"},
        {"unknown timeline bone", replaced(kMinimal, R"({"name":"b","translateFrame")", R"({"name":"zz","translateFrame")"), "no such bone"},
        {"unknown timeline slot", replaced(kMinimal, R"({"name":"s","displayFrame")", R"({"name":"zz","displayFrame")"), "no such slot"},
        {"unknown constraint", replaced(kMinimal, R"("ik":[{"name":"k","frame")", R"("ik":[{"name":"kk","frame")"), "no such constraint"},
        {"key past the end", replaced(kMinimal, R"("translateFrame":[{"duration":4},)", R"("translateFrame":[{"duration":9},)"), "after the animation's end"},
        {"too many keys", manyKeys(), "too many key frames"},
        {"animation too long", replaced(kMinimal, R"("duration":4,
 "frame")", R"("duration":40000,
 "frame")"), "duration"},
        {"z-order slot", replaced(kMinimal, R"("zOrder":[0,1])", R"("zOrder":[5,1])"), "zOrder names slot"},
        {"z-order odd", replaced(kMinimal, R"("zOrder":[0,1])", R"("zOrder":[0])"), "odd"},
        {"deform past the mesh", replaced(kMinimal, R"({"duration":4,"vertices":[1,1]})", R"({"duration":4,"offset":5,"vertices":[1,1]})"), "past the mesh"},
        {"deform of no mesh", replaced(kMinimal, R"("ffd":[{"name":"m")", R"("ffd":[{"name":"q")"), "no mesh"},
        {"ik target", replaced(kMinimal, R"("target":"root")", R"("target":"q")"), "no target bone"},
        {"action type", replaced(kMinimal, R"("type":10,"name":"e")", R"("type":7,"name":"e")"), "unknown action type"},
        {"action bone", replaced(kMinimal, R"("type":10,"name":"e")", R"("type":10,"name":"e","bone":"q")"), "no bone"},
        {"bad curve", replaced(kMinimal, R"("translateFrame":[{"duration":4},)", R"("translateFrame":[{"duration":4,"curve":[1,2,3]},)"), "curve"},
        {"shared mesh without source", replaced(kMinimal, R"({"name":"img"},)", R"({"name":"img"},{"type":"mesh","name":"c","share":"nope"},)"), "to share"},
        {"unknown display type", replaced(kMinimal, R"({"name":"img"})", R"({"name":"img","type":"sprite"})"), "unknown display type"},
        {"a bone's rotation timed twice", replaced(kMinimal, R"("bone":[{"name":"b","translateFrame")", R"("bone":[{"name":"b","rotateFrame":[{"duration":4}]},{"name":"b","rotateFrame":[{"duration":2},{"duration":2}]},{"name":"b","translateFrame")"), "second timeline"},
        {"number too big", replaced(kMinimal, R"("transform":{"x":1})", R"("transform":{"x":1e300})"), "out of range"},
    };
    // Every case goes through the JSON reader with the shared checks.
    expectRefused(std::begin(cases), std::end(cases), parseJson);
}

TEST(Readers, ChildArmaturesThatContainThemselvesAreRefused) {
    // Builds one armature with bone `r` and slot `s`. When `child` is given, the armature also
    // gets a skin showing that armature as a display.
    auto armature = [](const std::string& name, const std::string& child) {
        std::string text = R"({"name":")" + name + R"(","bone":[{"name":"r"}],"slot":[{"name":"s","parent":"r"}])";
        if (!child.empty()) {
            text += R"(,"skin":[{"slot":[{"name":"s","display":[{"type":"armature","name":")" + child + R"("}]}]}])";
        }
        return text + "}";
    };
    // Wraps armature texts in a data object at version 5.5 with no frame rate.
    auto data = [](const std::vector<std::string>& armatures) {
        std::string text = R"({"name":"c","version":"5.5","armature":[)";
        for (std::size_t i = 0; i < armatures.size(); ++i) text += (i ? "," : "") + armatures[i];
        return text + "]}";
    };
    std::vector<std::string> deep;
    // a0 shows a1, and so on down to a9, which shows nothing: ten levels.
    for (int i = 0; i < 10; ++i) deep.push_back(armature("a" + std::to_string(i), i < 9 ? "a" + std::to_string(i + 1) : ""));
    const BadJson cases[] = {
        {"itself", data({armature("a", "a")}), "contains itself"},
        {"through another", data({armature("a", "b"), armature("b", "a")}), "contains itself"},
        {"too deep", data(deep), "nest deeper"},
    };
    expectRefused(std::begin(cases), std::end(cases), parseJson);
    // Dropping a9 and clearing a8's child leaves a0 to a8, nine levels, which must be accepted.
    deep.pop_back();
    deep.back() = armature("a8", "");
    Parsed ok;
    parseJson(data(deep), ok);
    EXPECT_NE(ok.data, nullptr) << "nine levels are fine: " << ok.error;
    // The pool can hold objects here only because `ok` still owns the accepted data. A null result
    // must leave the pool empty.
    EXPECT_TRUE(objectsOutsidePool().empty() || ok.data);
}

// Binary bad input: the header and the arrays of the minimal armature's twin, changed.
struct Binary {
    // The header JSON, without the 12-byte prefix.
    std::string header;
    // Everything after the header: the arrays named by the header's offset list.
    std::string blocks;

    // Bytes 8 to 11 are the header length, low byte first. For example, bytes 0x34, 0x01, 0, 0
    // give 308.
    explicit Binary(const std::string& bytes) {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[8 + i])) << (8 * i);
        header = bytes.substr(12, length);
        blocks = bytes.substr(12 + length);
    }
    // Rebuilds the file with the header's current length, so edits that grow or shrink the header
    // keep the prefix consistent.
    std::string bytes() const {
        std::string out = "DBDT";
        out += std::string("\x01\0\0\0", 4);
        const auto length = static_cast<uint32_t>(header.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
        return out + header + blocks;
    }
    // The byte offset of array `block` from the header's "offset" list (the root's, written last).
    std::size_t blockStart(int block) const {
        const std::size_t at = header.rfind("\"offset\":[");
        std::size_t pos = header.find('[', at) + 1;
        for (int i = 0; i < block * 2; ++i) pos = header.find(',', pos) + 1;
        return std::stoul(header.substr(pos));
    }
    // Writes a 16-bit value low byte first at element `index` of array `block`. For example, 60000
    // is 0xEA60 and is written as 0x60, 0xEA.
    void setU16(int block, std::size_t index, uint16_t value) {
        const std::size_t at = blockStart(block) + index * 2;
        blocks[at] = static_cast<char>(value & 0xFF);
        blocks[at + 1] = static_cast<char>(value >> 8);
    }
};

TEST(Readers, BadBinaryDataGivesNullAndAnErrorAndLeaksNothing) {
    // The binary twin of the minimal armature, which must read before any edit is judged.
    const std::string good = encodeDbbin(kMinimal);
    {
        Parsed ok;
        parseBinary(good, ok);
        ASSERT_NE(ok.data, nullptr) << ok.error;
    }
    // `cases` owns every damaged input built below.
    std::vector<BadJson> cases;  // here the inputs are binary
    // Each edit starts from a fresh copy of `good`, changes one thing and stores the rebuilt file,
    // so the cases do not build on each other.
    auto edit = [&](const char* name, const char* error, auto change) {
        Binary binary(good);
        change(binary);
        cases.push_back({name, binary.bytes(), error});
    };
    {
        std::string longHeader = good;
        // Byte 10 is the length's third byte. 0x7f there claims a header of at least 0x7f0000
        // bytes, far beyond the file.
        longHeader[10] = '\x7f';
        cases.push_back({"header longer than the data", longHeader, "header runs past"});
    }
    // Six bytes: the tag plus half of the next field.
    cases.push_back({"only the tag", good.substr(0, 6), "ends inside its header"});
    edit("bad header JSON", "binary skeleton header", [](Binary& b) { b.header = "{\"name\":"; });
    edit("no offset list", "\"offset\" is not 12", [](Binary& b) { b.header = "{\"name\":\"x\"}"; });
    // Removing the last 8 bytes leaves the last array shorter than its listed length.
    edit("array past the end", "runs past the end", [](Binary& b) { b.blocks.resize(b.blocks.size() - 8); });
    edit("part of an element", "not a whole number of elements", [](Binary& b) {
        // Replaces the second number in the list, array 0's length, with 3, a byte count that is
        // not a whole number of elements.
        const std::size_t at = b.header.find(',', b.header.rfind("\"offset\":[")) + 1;
        b.header.replace(at, b.header.find(',', at) - at, "3");
    });
    edit("mesh offset past the array", "mesh record", [](Binary& b) {
        // The first `"offset":0` in the header is moved to 60000, past the int array.
        const std::size_t at = b.header.find("\"offset\":0");
        b.header.replace(at, 10, "\"offset\":60000");
    });
    // Int array: the mesh record at 0: [3, 1, float offset, weight offset, 0, 1, 2].
    edit("triangle index", "triangle index", [](Binary& b) { b.setU16(0, 4, 3); });
    edit("vertex count past the floats", "mesh vertices", [](Binary& b) { b.setU16(0, 0, 60000); });
    edit("triangle count past the ints", "mesh triangles", [](Binary& b) { b.setU16(0, 1, 60000); });
    edit("weight record past the ints", "weight record", [](Binary& b) { b.setU16(0, 3, 30000); });
    // Element 9 of the int array gets 40, an index the reader must find names no bone.
    edit("weight bone", "bone that does not exist", [](Binary& b) { b.setU16(0, 9, 40); });
    // Timeline array: the action timeline comes first: [100, 0, keys, 0, 0, offsets...].
    edit("key count past the timeline array", "runs past", [](Binary& b) { b.setU16(5, 2, 60000); });
    edit("timeline scale 0", "scale 0", [](Binary& b) { b.setU16(5, 0, 0); });
    // Element 5 is the first key's offset into the frame array.
    edit("frame offset past the frame array", "key frame", [](Binary& b) { b.setU16(5, 5, 60000); });
    // In the frame array, key 1's action index sits at element 4 and is set to 9.
    edit("action index", "does not exist", [](Binary& b) {
        // Frame array: key 0 [0, 0], key 1 [2, 1, action 0].
        b.setU16(4, 4, 9);
    });
    // Element 2 is key 1's position. Setting it to 30 puts the key after the end of the 4-frame
    // animation.
    edit("key past the end", "after the animation's end", [](Binary& b) { b.setU16(4, 2, 30); });
    // The bone `b` entry in the header starts with tag 11. Replacing it with 19 gives a tag the
    // reader does not know.
    edit("unknown timeline tag", "unknown bone timeline tag", [](Binary& b) {
        const std::size_t at = b.header.find("\"b\":[11,");
        b.header.replace(at, 8, "\"b\":[19,");
    });
    // Finds the deform timeline's offset in the header and sets the timeline's element 3 to 2.
    edit("deform value count", "values per key", [](Binary& b) {
        const std::size_t at = b.header.find("\"ffd\"");
        const std::size_t offset = std::stoul(b.header.substr(b.header.find("\"offset\":", at) + 9));
        b.setU16(5, offset + 3, 2);
    });
    expectRefused(cases.data(), cases.data() + cases.size(), parseBinary);
}

// Each prefix of the file, from 0 bytes to one short of the whole, must be refused with error
// text. The loop stops at the first bad length so one failure does not flood the log.
TEST(Readers, EveryTruncationOfABinaryFileFailsCleanly) {
    const std::string good = encodeDbbin(readFixture("mesh_ske.json"));
    for (std::size_t length = 0; length < good.size(); ++length) {
        Parsed parsed;
        parseBinary(good.substr(0, length), parsed);
        if (parsed.data) {
            ADD_FAILURE() << "a file cut to " << length << " of " << good.size() << " bytes was read";
            break;
        }
        if (parsed.error.empty()) {
            ADD_FAILURE() << "no error text at length " << length;
            break;
        }
    }
    EXPECT_TRUE(objectsOutsidePool().empty());
}

TEST(Readers, RandomDamageNeverCrashesOrLeaks) {
    // A quick deterministic pass; the fuzz targets go further.
    std::mt19937 random(24);
    const std::string json = readFixture("mesh_ske.json");
    const std::string binary = encodeDbbin(json);
    for (int round = 0; round < 400; ++round) {
        for (const std::string* source : {&json, &binary}) {
            std::string damaged = *source;
            // One to four bytes are overwritten, each at a random position with a random value.
            const int edits = 1 + static_cast<int>(random() % 4);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = random() % damaged.size();
                damaged[at] = static_cast<char>(random() & 0xFF);
            }
            // The tag is restored so the damaged binary reaches the reader instead of stopping at
            // the tag check.
            if (source == &binary) damaged.replace(0, 4, "DBDT");
            Parsed parsed;
            JSONDataParser jsonParser;
            BinaryDataParser binaryParser;
            // Both parsers are used through the base class, so one call serves either form.
            DataParser& parser = source == &binary ? static_cast<DataParser&>(binaryParser) : jsonParser;
            // An accepted read is stored in `parsed`, which returns it at the end of the pass. A
            // crash would end the test run.
            parsed.data = parser.parseDragonBonesData(damaged.data(), damaged.size());
            // Damage may still leave valid data. Only a refusal has to carry error text.
            if (!parsed.data) {
                EXPECT_FALSE(parser.getLastError().empty());
            }
        }
    }
    // All 800 reads, accepted or not, must have returned everything to the pool.
    EXPECT_TRUE(objectsOutsidePool().empty());
}

TEST(Readers, TheFactoryCachesByNameAndRefusesBinaryWithoutItsLength) {
    dbtest::TestFactory factory;
    const std::string json = readFixture("pose_ske.json");
    // With no name given, the data is cached under its own name, `pose`.
    DragonBonesData* data = factory.parseDragonBonesData(json.c_str());
    ASSERT_NE(data, nullptr) << factory.getLastError();
    EXPECT_EQ(factory.getDragonBonesData("pose"), data) << "cached under its own name";
    // An explicit name caches a second, separate object.
    DragonBonesData* other = factory.parseDragonBonesData(json.c_str(), "other");
    EXPECT_EQ(other, factory.getDragonBonesData("other"));
    EXPECT_NE(factory.getDragonBonesData("other"), data);
    // Parsing again under a name already cached returns the cached object rather than a new one.
    EXPECT_EQ(factory.parseDragonBonesData(json.c_str()), data) << "a name already cached keeps its data";

    const std::string binary = encodeDbbin(json);
    // A bare C string gives no length, so the binary form is refused. The same bytes with a length
    // are accepted.
    EXPECT_EQ(factory.parseDragonBonesData(binary.c_str(), "bin"), nullptr);
    EXPECT_NE(factory.getLastError().find("needs its length"), std::string::npos);
    EXPECT_NE(factory.parseDragonBonesData(binary.data(), binary.size(), "bin"), nullptr) << factory.getLastError();

    // A failed read leaves its name uncached.
    EXPECT_EQ(factory.parseDragonBonesData("{", "broken"), nullptr);
    EXPECT_FALSE(factory.getLastError().empty());
    EXPECT_EQ(factory.getDragonBonesData("broken"), nullptr);

    factory.removeDragonBonesData("other");
    EXPECT_EQ(factory.getDragonBonesData("other"), nullptr);
    // An empty data name makes `getArmatureData` search every cached data, which still finds
    // `chain` after `other` is removed.
    EXPECT_EQ(factory.getArmatureData("chain")->name, "chain") << "an empty data name searches every data";
}

}  // namespace
