// The JSON and binary skeleton readers: both give the same data for every fixture, the values
// land where they belong, the loader scale, and bad input of every kind gives null with an error.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/skeletal/spine-runtime/SkelEncoder.h"
#include "tests/skeletal/spine-runtime/TestSupport.h"

using namespace spine;
using spinetest::Encoding;

namespace {

// Each name is read from fixtures/<name>.json and from its binary form. "bent" is checked on its
// own below, against a .skel file written by the editor.
const char* const kFixtures[] = {"pose", "modes", "ik", "transform", "path", "state", "full"};

TEST(SpineReaderTest, EveryFixtureReadsTheSameFromJsonAndBinary) {
    spinetest::FixtureAtlas atlas;
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        auto json = spinetest::readFixture(name, Encoding::Json, atlas);
        auto binary = spinetest::readFixture(name, Encoding::Binary, atlas);
        ASSERT_TRUE(json && binary);
        // Equal descriptions mean the two readers built the same data. The size floor stops a
        // near-empty description, equal for both, from passing trivially.
        const std::string described = spinetest::describe(*json);
        EXPECT_EQ(described, spinetest::describe(*binary));
        EXPECT_GT(described.size(), 100u);

        // Without the nonessential data the essential data is the same.
        std::string error;
        // The JSON is encoded to binary here without nonessential data. `error` is not checked: an
        // empty or bad encoding fails in the read and ASSERT below.
        const std::vector<unsigned char> bytes =
            spinetest::encodeSkeleton(spinetest::readText(spinetest::dataPath(std::string("fixtures/") + name + ".json")),
                                      false, &error);
        SkeletonBinary reader(atlas.atlas.get());
        // readSkeletonData takes an int length, hence the cast.
        std::unique_ptr<SkeletonData> essential(reader.readSkeletonData(bytes.data(), static_cast<int>(bytes.size())));
        ASSERT_TRUE(essential) << reader.getError().buffer();
        EXPECT_EQ(described, spinetest::describe(*essential));
    }
}

// An IK key that leaves "bendPositive" out bends positively, as the editor means it: its binary
// twin (written as the editor writes it, the direction stored in every key) poses the same.
TEST(SpineReaderTest, AnIkKeyWithoutBendPositiveBendsPositivelyInBothEncodings) {
    spinetest::FixtureAtlas atlas;
    auto json = spinetest::readFixture("bent", Encoding::Json, atlas);
    // The binary side is the stored bent.skel, not an encoding made in the test, so the reader is
    // checked against bytes laid out as the editor writes them.
    const std::string skel = spinetest::readText(spinetest::dataPath("fixtures/bent.skel"));
    SkeletonBinary reader(atlas.atlas.get());
    std::unique_ptr<SkeletonData> binary(
        reader.readSkeletonData(reinterpret_cast<const unsigned char*>(skel.data()), static_cast<int>(skel.size())));
    ASSERT_TRUE(json);
    ASSERT_TRUE(binary) << reader.getError().buffer();
    EXPECT_EQ(spinetest::describe(*json), spinetest::describe(*binary));

    // The constraint bends negatively (knee at (0, 10)); the animation's keys bend the limb of two
    // 10 long bones the other way: the knee goes to (10, 0).
    for (SkeletonData* data : {json.get(), binary.get()}) {
        // Labels the failures with the encoding under test.
        SCOPED_TRACE(data == json.get() ? "json" : "skel");
        Skeleton skeleton(data);
        skeleton.updateWorldTransform();
        Bone* shin = skeleton.findBone("shin");
        // Setup pose with the constraint alone: the knee lands at (0, 10).
        EXPECT_NEAR(shin->getWorldX(), 0.0f, 1e-3);
        EXPECT_NEAR(shin->getWorldY(), 10.0f, 1e-3);
        // Time 0, alpha 1 and MixBlend_Setup, so the first key's bend direction replaces the
        // constraint's before the next world update.
        data->findAnimation("bend")->apply(skeleton, 0, 0, false, nullptr, 1, MixBlend_Setup, MixRole_Entering);
        skeleton.updateWorldTransform();
        EXPECT_NEAR(shin->getWorldX(), 10.0f, 1e-3);
        EXPECT_NEAR(shin->getWorldY(), 0.0f, 1e-3);
    }
}

// The atlas is a member and outlives each test body's SkeletonData, whose region attachments hold
// atlas regions as renderer objects.
class SpineFullFixtureTest : public ::testing::TestWithParam<Encoding> {
protected:
    spinetest::FixtureAtlas atlas;
};

TEST_P(SpineFullFixtureTest, ValuesLandWhereTheyBelong) {
    auto data = spinetest::readFixture("full", GetParam(), atlas);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->getHash(), "full-hash");
    EXPECT_EQ(data->getVersion(), "3.8.99");
    EXPECT_FLOAT_EQ(data->getFps(), 24);
    EXPECT_EQ(data->getImagesPath(), "./images/");
    EXPECT_EQ(data->getAudioPath(), "./audio/");

    BoneData* hip = data->findBone("hip");
    ASSERT_NE(hip, nullptr);
    // Index 1: hip is the second bone listed, after the root.
    EXPECT_EQ(hip->getIndex(), 1);
    EXPECT_FLOAT_EQ(hip->getShearY(), 5);
    EXPECT_EQ(data->findBone("hand")->getTransformMode(), TransformMode_NoRotationOrReflection);
    EXPECT_TRUE(data->findBone("gun")->isSkinRequired());

    SlotData* body = data->findSlot("body");
    EXPECT_FLOAT_EQ(body->getColor().a, 1);  // six digits: opaque
    EXPECT_TRUE(body->hasDarkColor());
    // Channels are compared as floats in 0..1: the hex byte 0x60 divided by 255.
    EXPECT_NEAR(body->getDarkColor().b, 0x60 / 255.0f, 1e-6);
    EXPECT_EQ(data->findSlot("arm")->getBlendMode(), BlendMode_Multiply);
    EXPECT_EQ(data->findSlot("bbox")->getBlendMode(), BlendMode_Screen);
    EXPECT_FALSE(data->findSlot("arm")->hasDarkColor());

    IkConstraintData* ik = data->findIkConstraint("armIk");
    EXPECT_EQ(ik->getBendDirection(), -1);
    EXPECT_TRUE(ik->getStretch());
    EXPECT_TRUE(ik->isSkinRequired());
    TransformConstraintData* follow = data->findTransformConstraint("follow");
    ASSERT_EQ(follow->getBones().size(), 1u);  // given as a single "bone"
    // The fixture's explicit "order" value survives both encodings.
    EXPECT_EQ(follow->getOrder(), 2u);
    PathConstraintData* rope = data->findPathConstraint("ropePath");
    EXPECT_FLOAT_EQ(rope->getPosition(), 5);  // written as a string in the JSON
    EXPECT_EQ(rope->getRotateMode(), RotateMode_ChainScale);
    // A path constraint's target is a slot, not a bone.
    EXPECT_EQ(rope->getTarget(), data->findSlot("rope"));

    // Skins: the red skin lists a bone and every kind of constraint; linked meshes share their
    // parent's vertices and take deform keys from it only when they inherit deform.
    Skin* red = data->findSkin("red");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->getBones().size(), 1u);
    EXPECT_EQ(red->getConstraints().size(), 3u);
    // findSlotIndex returns an int; getAttachment takes a size_t slot index.
    const size_t armSlot = static_cast<size_t>(data->findSlotIndex("arm"));
    // The parent mesh sits in the default skin. The red and blue linked meshes sit under the same
    // key "armMesh" in their skins, so they replace it when that skin is set.
    auto* parent = dynamic_cast<MeshAttachment*>(data->getDefaultSkin()->getAttachment(armSlot, "armMesh"));
    auto* redArm = dynamic_cast<MeshAttachment*>(red->getAttachment(armSlot, "armMesh"));
    auto* blueArm = dynamic_cast<MeshAttachment*>(data->findSkin("blue")->getAttachment(armSlot, "armMesh"));
    ASSERT_TRUE(parent && redArm && blueArm);
    EXPECT_EQ(redArm->getName(), "redArm");
    EXPECT_EQ(redArm->getParentMesh(), parent);
    // red inherits deform, so deform keys for the parent apply to it. blue does not, so it is its
    // own deform attachment.
    EXPECT_EQ(redArm->getDeformAttachment(), parent);
    EXPECT_EQ(blueArm->getDeformAttachment(), blueArm);
    EXPECT_EQ(redArm->getVertices(), parent->getVertices());
    EXPECT_EQ(redArm->getTriangles(), parent->getTriangles());
    EXPECT_EQ(redArm->getHullLength(), 8);
    // UVs come from each mesh's own region, so a linked mesh sharing the parent's geometry can
    // still differ here.
    EXPECT_NE(redArm->getUVs(), parent->getUVs());  // its own region ("head")

    auto* clip = dynamic_cast<ClippingAttachment*>(
        data->getDefaultSkin()->getAttachment(static_cast<size_t>(data->findSlotIndex("clip")), "clip"));
    ASSERT_NE(clip, nullptr);
    // The end slot is stored as the slot itself.
    EXPECT_EQ(clip->getEndSlot(), data->findSlot("point"));

    EventData* sound = data->findEvent("sound");
    EXPECT_EQ(sound->getAudioPath(), "a.ogg");
    EXPECT_FLOAT_EQ(sound->getBalance(), -0.5f);
    EXPECT_EQ(data->findEvent("hit")->getStringValue(), "ouch");

    Animation* all = data->findAnimation("all");
    ASSERT_NE(all, nullptr);
    EXPECT_FLOAT_EQ(all->getDuration(), 2);
    EXPECT_FLOAT_EQ(data->findAnimation("empty")->getDuration(), 0);
    // Each dynamic_cast selects one timeline kind. If the animation lacked a kind, its block would
    // simply not run and nothing would fail here.
    for (Timeline* timeline : all->getTimelines()) {
        if (auto* deform = dynamic_cast<DeformTimeline*>(timeline)) {
            // Plain vertices: keys are the setup vertices plus the offsets from `offset` on; a key
            // without vertices is the setup shape.
            const std::vector<float> key0(deform->getVertices()[0].begin(), deform->getVertices()[0].end());
            // Worked example: index 2 holds setup x 10 plus offset 1, giving 11. The scale test
            // below doubles both values to 22.
            EXPECT_EQ(key0, (std::vector<float>{0, -5, 11, -3, 13, 5, 0, 5}));
            EXPECT_EQ(deform->getVertices()[1], parent->getVertices());
            EXPECT_EQ(deform->getCurveType(0), CurveTimeline::Stepped);
        }
        if (auto* drawOrder = dynamic_cast<DrawOrderTimeline*>(timeline)) {
            // The first key holds a slot index for each of the seven slots, in draw order. The
            // second key holds an empty order.
            const std::vector<int> order(drawOrder->getDrawOrders()[0].begin(), drawOrder->getDrawOrders()[0].end());
            EXPECT_EQ(order, (std::vector<int>{5, 1, 0, 2, 3, 4, 6}));
            EXPECT_TRUE(drawOrder->getDrawOrders()[1].isEmpty());
        }
        if (auto* events = dynamic_cast<EventTimeline*>(timeline)) {
            ASSERT_EQ(events->getEvents().size(), 3u);
            Event* first = events->getEvents()[0];
            EXPECT_EQ(first->getIntValue(), 3);  // from the event's setup values
            EXPECT_EQ(first->getStringValue(), "ouch");
            Event* second = events->getEvents()[1];
            EXPECT_EQ(second->getIntValue(), -7);
            EXPECT_EQ(second->getStringValue(), "again");
            // The third event keys its own volume.
            EXPECT_FLOAT_EQ(events->getEvents()[2]->getVolume(), 0.3f);
        }
        if (auto* ikKeys = dynamic_cast<IkConstraintTimeline*>(timeline)) {
            Vector<float>& frames = ikKeys->getFrames();
            // Frames are flat, IkConstraintTimeline::Entries values per key, so the second key's
            // fields start at Entries.
            EXPECT_FLOAT_EQ(frames[IkConstraintTimeline::BendDirection], 1);
            // The second key leaves "bendPositive" out: it bends positively, as the editor means.
            EXPECT_FLOAT_EQ(frames[IkConstraintTimeline::Entries + IkConstraintTimeline::BendDirection], 1);
            EXPECT_FLOAT_EQ(frames[IkConstraintTimeline::Entries + IkConstraintTimeline::Mix], 1);
        }
    }
}

// Lengths and positions follow the loader scale; angles, scales and mixes do not.
TEST_P(SpineFullFixtureTest, ScaleMultipliesLengthsAndPositions) {
    // The trailing argument is the loader scale. Both reads share the fixture's atlas.
    auto one = spinetest::readFixture("full", GetParam(), atlas, 1);
    auto two = spinetest::readFixture("full", GetParam(), atlas, 2);
    ASSERT_TRUE(one && two);
    BoneData* hip1 = one->findBone("hip");
    BoneData* hip2 = two->findBone("hip");
    EXPECT_FLOAT_EQ(hip2->getX(), 2 * hip1->getX());
    EXPECT_FLOAT_EQ(hip2->getLength(), 2 * hip1->getLength());
    EXPECT_FLOAT_EQ(hip2->getRotation(), hip1->getRotation());
    EXPECT_FLOAT_EQ(hip2->getScaleX(), hip1->getScaleX());
    // The expectations are absolute values at scale 2. Softness and offsetX are lengths, so they
    // are twice the fixture's numbers. Offset rotation and rotate mix are not scaled.
    EXPECT_FLOAT_EQ(two->findIkConstraint("armIk")->getSoftness(), 6);
    EXPECT_FLOAT_EQ(two->findTransformConstraint("follow")->getOffsetX(), 4);
    EXPECT_FLOAT_EQ(two->findTransformConstraint("follow")->getOffsetRotation(), 11);
    // The position read as 5 in the previous test becomes 10 here, because the fixed position mode
    // makes it a length.
    EXPECT_FLOAT_EQ(two->findPathConstraint("ropePath")->getPosition(), 10);  // fixed: a length
    EXPECT_FLOAT_EQ(two->findPathConstraint("ropePath")->getSpacing(), 20);
    EXPECT_FLOAT_EQ(two->findPathConstraint("ropePath")->getRotateMix(), 0.5f);

    // Finds an attachment in the default skin by slot name and attachment name.
    auto attachment = [](SkeletonData& data, const char* slot, const char* name) {
        return data.getDefaultSkin()->getAttachment(static_cast<size_t>(data.findSlotIndex(slot)), name);
    };
    auto* body1 = static_cast<RegionAttachment*>(attachment(*one, "body", "body"));
    auto* body2 = static_cast<RegionAttachment*>(attachment(*two, "body", "body"));
    EXPECT_FLOAT_EQ(body2->getWidth(), 2 * body1->getWidth());
    EXPECT_FLOAT_EQ(body2->getY(), 2 * body1->getY());
    EXPECT_FLOAT_EQ(body2->getScaleY(), body1->getScaleY());
    auto* mesh1 = static_cast<MeshAttachment*>(attachment(*one, "arm", "armMesh"));
    auto* mesh2 = static_cast<MeshAttachment*>(attachment(*two, "arm", "armMesh"));
    // A plain mesh stores x, y pairs, so index 2 is the second vertex's x, a position that is
    // scaled.
    EXPECT_FLOAT_EQ(mesh2->getVertices()[2], 2 * mesh1->getVertices()[2]);
    // Region UVs are fractions of the page and do not change with scale.
    EXPECT_EQ(mesh2->getRegionUVs(), mesh1->getRegionUVs());
    auto* box1 = static_cast<VertexAttachment*>(attachment(*one, "bbox", "hitbox"));
    auto* box2 = static_cast<VertexAttachment*>(attachment(*two, "bbox", "hitbox"));
    EXPECT_FLOAT_EQ(box2->getVertices()[0], 2 * box1->getVertices()[0]);  // weighted bind x
    EXPECT_FLOAT_EQ(box2->getVertices()[2], box1->getVertices()[2]);      // its weight
    auto* rope1 = static_cast<PathAttachment*>(attachment(*one, "rope", "rope"));
    auto* rope2 = static_cast<PathAttachment*>(attachment(*two, "rope", "rope"));
    EXPECT_FLOAT_EQ(rope2->getLengths()[1], 2 * rope1->getLengths()[1]);
    // An absolute expectation: the muzzle x at scale 2.
    EXPECT_FLOAT_EQ(static_cast<PointAttachment*>(attachment(*two, "point", "muzzle"))->getX(), 8);

    Vector<Timeline*>& timelines1 = one->findAnimation("all")->getTimelines();
    Vector<Timeline*>& timelines2 = two->findAnimation("all")->getTimelines();
    // Timelines are paired by index. Both reads build the same animation, so counts and kinds line
    // up.
    for (size_t i = 0; i < timelines1.size(); ++i) {
        Timeline* t1 = timelines1[i];
        Timeline* t2 = timelines2[i];
        if (t1->getType() == TimelineType_Translate) {
            // Index 1 is a value of the first key (index 0 is its time). A translation is a length
            // and doubles.
            EXPECT_FLOAT_EQ(static_cast<TranslateTimeline*>(t2)->getFrames()[1],
                            2 * static_cast<TranslateTimeline*>(t1)->getFrames()[1]);
        } else if (t1->getType() == TimelineType_Scale) {
            // Scale keys are ratios and must come through unchanged.
            EXPECT_EQ(static_cast<ScaleTimeline*>(t2)->getFrames(), static_cast<ScaleTimeline*>(t1)->getFrames());
        } else if (t1->getType() == TimelineType_Deform) {
            // The offset 1 on the setup x of 10 becomes 2 on 20.
            EXPECT_FLOAT_EQ(static_cast<DeformTimeline*>(t2)->getVertices()[0][2], 22);
        } else if (t1->getType() == TimelineType_PathConstraintPosition) {
            // The path position is fixed, so it is a length. The value is absolute at scale 2.
            EXPECT_FLOAT_EQ(static_cast<PathConstraintPositionTimeline*>(t2)->getFrames()[1], 6);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothEncodings, SpineFullFixtureTest, ::testing::Values(Encoding::Json, Encoding::Binary),
                         [](const auto& info) { return std::string(spinetest::encodingName(info.param)); });

// ---------------------------------------------------------------------------------------------
// Bad input

SkeletonData* readJson(spinetest::FixtureAtlas& atlas, const std::string& json, std::string& error) {
    SkeletonJson reader(atlas.atlas.get());
    SkeletonData* data = reader.readSkeletonData(json.c_str());
    error = reader.getError().str();
    return data;
}

TEST(SpineReaderErrorTest, BadJsonGivesNullAndAnError) {
    spinetest::FixtureAtlas atlas;
    // A chain root -> a -> b, with slot "s" on bone a. The IK, transform and path cases reuse it.
    const std::string bones = R"("bones": [ { "name": "root" }, { "name": "a", "parent": "root" }, { "name": "b", "parent": "a" } ],)";
    const std::string slot = R"("slots": [ { "name": "s", "bone": "a" } ],)";
    // Wraps an attachment "m" for slot "s" in the default skin, so each mesh case changes only the
    // attachment's JSON.
    auto withMesh = [&](const std::string& mesh) {
        return "{" + bones + slot + R"("skins": [ { "name": "default", "attachments": { "s": { "m": )" + mesh + "}}}]}";
    };
    // A plain mesh with three vertices and one triangle, used twice in the duplicate-key case.
    const std::string mesh = R"({ "type": "mesh", "path": "skin", "uvs": [0,0, 1,0, 1,1], "triangles": [0,1,2], "vertices": [0,0, 1,0, 1,1] })";
    // Wraps one animation "x". Event "e" is declared, so the event case fails only on its unknown
    // name.
    auto withKeys = [&](const std::string& animation) {
        return "{" + bones + slot + R"("events": { "e": {} }, "animations": { "x": )" + animation + "}}";
    };
    const struct {
        std::string json;
        const char* error;
    } cases[] = {
        {"not json", "not valid JSON"},
        {"[1, 2]", "not a JSON object"},
        {std::string(100000, '['), "not valid JSON"},
        {std::string(100000, '[') + std::string(100000, ']'), "not a JSON object"},
        {R"({ "skeleton": { "spine": "4.0.31" } })", "4.0.31 is not supported"},
        {R"({ "bones": [ { "name": "a", "parent": "nope" } ] })", "parent bone not found"},
        {R"({ "bones": [ { "name": "a" }, { "name": "a" } ] })", "exists already"},
        {R"({ "bones": [ { "name": "a", "x": true } ] })", "\"x\" is not a number"},
        {R"({ "bones": [ { "name": "a", "transform": "wobbly" } ] })", "unknown transform mode"},
        {R"({ "bones": [ { "name": "a" } ], "slots": [ { "name": "s", "bone": "b" } ] })", "bone not found"},
        {R"({ "bones": [ { "name": "a" } ], "slots": [ { "name": "s", "bone": "a", "color": "ff00zz00" } ] })", "not a colour"},
        {"{" + bones + R"("ik": [ { "name": "k", "bones": [ "root", "a", "b" ], "target": "b" } ] })", "one or two bones"},
        {"{" + bones + R"("ik": [ { "name": "k", "bones": [ "root", "b" ], "target": "a" } ] })", "child of the first"},
        {"{" + bones + R"("ik": [ { "name": "k", "bones": [ "a" ], "target": "zz" } ] })", "target bone not found"},
        {"{" + bones + R"("transform": [ { "name": "t", "bones": [ "a" ], "target": "b", "order": -1 } ] })", "negative order"},
        {"{" + bones + R"("path": [ { "name": "p", "bones": [ "a" ], "target": "no slot" } ] })", "target slot not found"},
        {withMesh(R"({ "type": "mesh", "path": "skin", "uvs": [0,0, 1,0, 1,1], "triangles": [0,1,3], "vertices": [0,0, 1,0, 1,1] })"),
         "below the vertex count"},
        {withMesh(R"({ "type": "mesh", "path": "skin", "uvs": [0,0, 1,0, 1,1], "triangles": [0,1,2], "vertices": [1, 1, 0,0,1, 1, 1, 1,0,1] })"),
         "does not hold the vertex count"},
        {withMesh(R"({ "type": "mesh", "path": "skin", "uvs": [0,0, 1,0], "triangles": [], "vertices": [1, 7,0,0,1, 1, 1,1,0,1] })"),
         "names a bone that does not exist"},
        {withMesh(R"({ "type": "mesh", "path": "nothing here", "uvs": [], "triangles": [], "vertices": [] })"),
         "region not found in atlas: nothing here"},
        {withMesh(R"({ "type": "linkedmesh", "path": "skin", "parent": "ghost" })"), "parent mesh not found: ghost"},
        {withMesh(R"({ "type": "path", "vertexCount": 4, "vertices": [0,0, 1,1, 2,2, 3,3], "lengths": [1] })"), "whole points"},
        {withMesh(R"({ "type": "boundingbox", "vertexCount": 70000, "vertices": [] })"), "bad vertex count"},
        {withMesh(R"({ "type": "clipping", "vertexCount": 3000, "vertices": [] })"), "bad vertex count"},
        {withMesh(R"({ "type": "sprite" })"), "unknown attachment type"},
        {"{" + bones + slot + R"("skins": [ { "name": "default", "attachments": { "s": { "m": )" + mesh + R"(, "m": )" + mesh + "}}}]}",
         "listed twice"},
        {withKeys(R"({ "bones": { "a": { "rotate": [ { "time": 1 }, { "time": 0.5 } ] } } })"), "key times go backwards"},
        {withKeys(R"({ "bones": { "a": { "wiggle": [ { "time": 1 } ] } } })"), "unknown bone timeline"},
        {withKeys(R"({ "bones": { "nobody": { "rotate": [ { "time": 1 } ] } } })"), "bone not found: nobody"},
        {withKeys(R"({ "slots": { "s": { "rgba": [ { "time": 1 } ] } } })"), "unknown slot timeline"},
        {withKeys(R"({ "events": [ { "time": 0, "name": "nope" } ] })"), "event not found"},
        {withKeys(R"({ "drawOrder": [ { "time": 0, "offsets": [ { "slot": "s", "offset": 1 } ] } ] })"), "draw order"},
        {withKeys(R"({ "bones": { "a": { "rotate": [ { "time": 0, "curve": [1, 2] } ] } } })"), "bad curve"},
    };
    // The expected text must appear both in the reader's error and on stderr, so a reader that
    // sets the error without logging fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.size() > 300 ? c.json.substr(0, 300) + "..." : c.json);
        std::string error;
        ::testing::internal::CaptureStderr();
        SkeletonData* data = readJson(atlas, c.json, error);
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(data, nullptr);
        // Frees the data if a case wrongly succeeds, so the run stays leak-free; deleting null
        // does nothing.
        delete data;
        EXPECT_NE(error.find(c.error), std::string::npos) << "error: " << error;
        EXPECT_NE(logged.find(c.error), std::string::npos) << "log: " << logged;
    }
}

TEST(SpineReaderErrorTest, DeformKeysLongerThanTheAttachmentAreRefused) {
    spinetest::FixtureAtlas atlas;
    std::string json = spinetest::readText(spinetest::dataPath("fixtures/full.json"));
    // Moving the same three values from offset 2 to offset 6 makes the key reach index 9 instead
    // of 5. The ASSERT catches a fixture that no longer holds the key.
    const std::string key = R"("offset": 2, "vertices": [ 1, 2, 3 ])";
    ASSERT_NE(json.find(key), std::string::npos);
    json.replace(json.find(key), key.size(), R"("offset": 6, "vertices": [ 1, 2, 3 ])");
    std::string error;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(readJson(atlas, json, error), nullptr);
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("more values than the attachment"), std::string::npos) << error;
}

// Every shorter prefix of a binary file fails cleanly.
TEST(SpineReaderErrorTest, EveryTruncationOfABinaryFileFails) {
    spinetest::FixtureAtlas atlas;
    // The fixture "full" encoded to binary, as bytes in memory.
    const std::vector<unsigned char> bytes = spinetest::binaryTwin("full");
    ASSERT_FALSE(bytes.empty());
    // One reader serves every prefix, so each failure must set its error afresh, and an earlier
    // failure must not poison later reads.
    SkeletonBinary reader(atlas.atlas.get());
    ::testing::internal::CaptureStderr();
    // Lengths 0 to size - 1: every strict prefix, the empty one included.
    for (size_t length = 0; length < bytes.size(); ++length) {
        std::vector<unsigned char> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        SkeletonData* data = reader.readSkeletonData(prefix.data(), static_cast<int>(length));
        EXPECT_EQ(data, nullptr) << "length " << length;
        delete data;
        EXPECT_FALSE(reader.getError().isEmpty());
    }
    ::testing::internal::GetCapturedStderr();
    // The full length succeeds with the same reader, which shows the failures come from truncation
    // and not from the bytes or the reader's state.
    std::unique_ptr<SkeletonData> whole(reader.readSkeletonData(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_TRUE(whole) << reader.getError().buffer();
}

// A small writer for hand-made binary files.
class Bytes {
public:
    // Keeps only the low 8 bits of v.
    Bytes& byte(int v) {
        data.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    // Writes 7 bits per byte, low group first, with the high bit set on all but the last. Example:
    // 300 gives 0xAC, 0x02. 0xFFFFFFFF takes five bytes.
    Bytes& varint(uint32_t v) {
        while (v >= 0x80) {
            byte(static_cast<int>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        return byte(static_cast<int>(v));
    }
    Bytes& string(const std::string& s) {
        // The length written is size + 1 and no terminator follows. For example, "root" is written
        // as 5 followed by its four bytes.
        varint(static_cast<uint32_t>(s.size() + 1));
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& floatBits(uint32_t bits) {
        // Big-endian: the most significant byte comes first.
        for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<int>((bits >> shift) & 0xFF));
        return *this;
    }
    Bytes& number(float f) {
        uint32_t bits;
        // memcpy copies the float's bit pattern without breaking aliasing rules.
        std::memcpy(&bits, &f, 4);
        return floatBits(bits);
    }
    // Hash, version, bounds, nonessential off, then the string table.
    Bytes& header(const std::string& version, const std::vector<std::string>& strings = {}) {
        // "h" is the hash, then the version, four bound numbers and a zero byte.
        string("h").string(version).number(0).number(0).number(0).number(0).byte(0);
        varint(static_cast<uint32_t>(strings.size()));
        for (const std::string& s : strings) string(s);
        return *this;
    }
    // One bone, "root", setup values, normal, not skin-required.
    Bytes& rootBone() {
        varint(1).string("root");
        // Eight setup floats: the fourth and fifth are 1, the rest 0.
        for (int i = 0; i < 8; ++i) number(i == 3 || i == 4 ? 1.0f : 0.0f);
        return varint(0).byte(0);
    }
    // No constraints, no skins, no events, no animations.
    Bytes& rest() { return varint(0).varint(0).varint(0).varint(0).varint(0).varint(0).varint(0); }
    std::vector<unsigned char> data;
};

TEST(SpineReaderErrorTest, BadBinaryGivesNullAndAnError) {
    spinetest::FixtureAtlas atlas;
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* error;
    } cases[] = {
        {"the smallest valid file", Bytes().header("3.8.99").rootBone().varint(0).rest().data, nullptr},
        {"another version", Bytes().header("4.0.64").rootBone().varint(0).rest().data, "not supported"},
        {"a huge bone count", Bytes().header("3.8.99").varint(0x0FFFFFFF).data, "bad bone count"},
        {"a negative count", Bytes().header("3.8.99").varint(0xFFFFFFFF).data, "bad bone count"},
        {"a slot on a missing bone",
         Bytes().header("3.8.99").rootBone().varint(1).string("s").varint(3).floatBits(0xFFFFFFFF).floatBits(0xFFFFFFFF)
             .varint(0).varint(0).rest().data,
         "bone index out of range"},
        {"a string reference past the table",
         Bytes().header("3.8.99", {"a"}).rootBone().varint(1).string("s").varint(0).floatBits(0xFFFFFFFF)
             .floatBits(0xFFFFFFFF).varint(5).varint(0).rest().data,
         "string reference out of range"},
        {"a blend mode that does not exist",
         Bytes().header("3.8.99").rootBone().varint(1).string("s").varint(0).floatBits(0xFFFFFFFF)
             .floatBits(0xFFFFFFFF).varint(0).varint(9).rest().data,
         "unknown blend mode"},
        {"a parent bone index cut off inside its varint",
         [] {
             Bytes b;
             b.header("3.8.99").varint(2).string("root");
             for (int i = 0; i < 8; ++i) b.number(1);
             // The second bone's name is followed by 0x85, whose continuation bit asks for another
             // byte that the file does not have.
             b.varint(0).byte(0).string(std::string(40, 'x')).byte(0x85);
             return b.data;
         }(),
         "ends too early"},
        {"a number that is not finite",
         Bytes().header("3.8.99").varint(1).string("root").floatBits(0x7FC00000).number(0).number(0).number(0)
             .number(0).number(0).number(0).number(0).number(0).data,
         "not finite"},
        {"bytes after the end", Bytes().header("3.8.99").rootBone().varint(0).rest().byte(7).data, "bytes left"},
        {"an IK constraint without bones",
         Bytes().header("3.8.99").rootBone().varint(0).varint(1).string("k").varint(0).byte(0).varint(0)
             .number(0).number(0).number(0).number(0).number(0).data,
         "one or two bones"},
        {"a mesh with too many vertices",
         Bytes().header("3.8.99", {"skin"}).rootBone().varint(1).string("s").varint(0).floatBits(0xFFFFFFFF)
             .floatBits(0xFFFFFFFF).varint(0).varint(0).varint(0).varint(0).varint(0)
             .varint(1).varint(0).varint(1).varint(1).varint(0).byte(2).varint(1).floatBits(0xFFFFFFFF).varint(70000)
             .data,
         "bad vertex count"},
        {"an unknown attachment type",
         Bytes().header("3.8.99", {"m"}).rootBone().varint(1).string("s").varint(0).floatBits(0xFFFFFFFF)
             .floatBits(0xFFFFFFFF).varint(0).varint(0).varint(0).varint(0).varint(0)
             .varint(1).varint(0).varint(1).varint(1).varint(0).byte(9).data,
         "unknown attachment type"},
    };
    // A fresh reader per case, so one case's error cannot carry into the next. A null expected
    // error means the read must succeed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SkeletonBinary reader(atlas.atlas.get());
        ::testing::internal::CaptureStderr();
        std::unique_ptr<SkeletonData> data(reader.readSkeletonData(c.bytes.data(), static_cast<int>(c.bytes.size())));
        ::testing::internal::GetCapturedStderr();
        if (!c.error) {
            EXPECT_TRUE(data) << reader.getError().buffer();
            continue;
        }
        EXPECT_FALSE(data);
        EXPECT_NE(reader.getError().str().find(c.error), std::string::npos) << reader.getError().buffer();
    }
}

TEST(SpineReaderErrorTest, SizeCapAndMissingFiles) {
    spinetest::FixtureAtlas atlas;
    ::testing::internal::CaptureStderr();
    SkeletonJson json(atlas.atlas.get());
    const char tiny[] = "{}";
    // The length given is 100 MiB for a three-byte buffer. The expected "too large" error shows
    // the size is checked before any byte past the buffer is read.
    EXPECT_EQ(json.readSkeletonData(tiny, static_cast<size_t>(100) * 1024 * 1024), nullptr);
    EXPECT_NE(json.getError().str().find("too large"), std::string::npos);
    EXPECT_EQ(json.readSkeletonDataFile(spinetest::dataPath("fixtures/no-such-file.json").c_str()), nullptr);
    EXPECT_NE(json.getError().str().find("cannot read"), std::string::npos);
    SkeletonBinary binary(atlas.atlas.get());
    EXPECT_EQ(binary.readSkeletonDataFile(spinetest::dataPath("fixtures/no-such-file.skel").c_str()), nullptr);
    EXPECT_NE(binary.getError().str().find("cannot read"), std::string::npos);
    ::testing::internal::GetCapturedStderr();
}

// Files are read through the extension's readFile.
TEST(SpineReaderTest, FilesAreReadThroughTheExtension) {
    // Records each path handed to readFile, then delegates to the default behaviour.
    class CountingExtension : public DefaultSpineExtension {
    public:
        char* readFile(const String& path, int* length) override {
            paths.push_back(path.str());
            return DefaultSpineExtension::readFile(path, length);
        }
        std::vector<std::string> paths;
    } extension;
    SpineExtension* previous = SpineExtension::getInstance();
    // Installed globally. The atlas and reader live in the inner scope, so they are destroyed
    // before the previous instance is restored.
    SpineExtension::setInstance(&extension);
    spinetest::RecordingTextureLoader loader;
    {
        Atlas atlas(spinetest::dataPath("fixtures/fixture.atlas").c_str(), &loader);
        EXPECT_EQ(atlas.getPages().size(), 2u);
        SkeletonJson json(&atlas);
        std::unique_ptr<SkeletonData> data(json.readSkeletonDataFile(spinetest::dataPath("fixtures/pose.json").c_str()));
        EXPECT_TRUE(data);
    }
    SpineExtension::setInstance(previous);
    // Two reads: the atlas file and the skeleton file. The texture path reaches the texture loader
    // instead, so it is not counted.
    ASSERT_EQ(extension.paths.size(), 2u);
    EXPECT_EQ(extension.paths[0], spinetest::dataPath("fixtures/fixture.atlas"));
    EXPECT_EQ(loader.loaded[0], spinetest::dataPath("fixtures/fixture.png"));
}

// The pre-3.8 layout of skins (an object keyed by skin name) is still read.
TEST(SpineReaderTest, SkinsAsAnObjectOfSkins) {
    spinetest::FixtureAtlas atlas;
    std::string error;
    // "skins" is an object keyed by skin name, not an array of skins. Both skins give slot "s" a
    // point attachment "p".
    std::unique_ptr<SkeletonData> data(readJson(
        atlas,
        R"({ "bones": [ { "name": "root" } ], "slots": [ { "name": "s", "bone": "root", "attachment": "p" } ],
            "skins": { "default": { "s": { "p": { "type": "point" } } }, "other": { "s": { "p": { "type": "point", "x": 3 } } } } })",
        error));
    ASSERT_TRUE(data) << error;
    EXPECT_NE(data->getDefaultSkin(), nullptr);
    ASSERT_NE(data->findSkin("other"), nullptr);
    Skeleton skeleton(data.get());
    skeleton.setSkin("other");
    // After setSkin("other"), the slot shows the other skin's "p", so x is 3.
    EXPECT_FLOAT_EQ(static_cast<PointAttachment*>(skeleton.findSlot("s")->getAttachment())->getX(), 3);
}

}  // namespace
