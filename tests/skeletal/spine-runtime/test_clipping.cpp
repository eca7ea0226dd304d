// Clipping against convex and concave polygons (checked by the area that is left), vertex
// effects, and hit tests against bounding boxes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/skeletal/spine-runtime/TestSupport.h"

using namespace spine;

namespace {

const char* const kSkeleton = R"({
"bones": [ { "name": "root" } ],
"slots": [
	{ "name": "clip", "bone": "root" },
	{ "name": "content", "bone": "root" },
	{ "name": "after", "bone": "root" },
	{ "name": "boxes", "bone": "root", "attachment": "square" },
	{ "name": "more", "bone": "root", "attachment": "triangle" }
],
"skins": [ { "name": "default", "attachments": {
	"clip": {
		"triangle": { "type": "clipping", "end": "content", "vertexCount": 3, "vertices": [ 0, 0, 10, 0, 0, 10 ] },
		"clockwise": { "type": "clipping", "end": "content", "vertexCount": 3, "vertices": [ 0, 0, 0, 10, 10, 0 ] },
		"ell": { "type": "clipping", "end": "content", "vertexCount": 6, "vertices": [ 0, 0, 10, 0, 10, 4, 4, 4, 4, 10, 0, 10 ] },
		"line": { "type": "clipping", "end": "content", "vertexCount": 2, "vertices": [ 0, 0, 10, 10 ] },
		"hexagon": { "type": "clipping", "end": "content", "vertexCount": 6, "vertices": [ 10, 0, 5, 8, -5, 8, -10, 0, -5, -8, 5, -8 ] },
		"star": { "type": "clipping", "end": "content", "vertexCount": 8, "vertices": [ 0, 0, 4, 3, 8, 0, 6, 5, 8, 10, 4, 7, 0, 10, 2, 5 ] }
	},
	"boxes": { "square": { "type": "boundingbox", "vertexCount": 4, "vertices": [ 0, 0, 10, 0, 10, 10, 0, 10 ] } },
	"more": { "triangle": { "type": "boundingbox", "vertexCount": 3, "vertices": [ 20, 0, 30, 0, 20, 10 ] } }
} } ]
})";

class SpineClippingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cast picks the SkeletonJson constructor that takes an attachment loader. The JSON
        // declares only clipping and bounding-box attachments, none of which names a region.
        SkeletonJson json(static_cast<AttachmentLoader*>(&loader));
        data.reset(json.readSkeletonData(kSkeleton));
        // Failing here stops the test before the skeleton is built and prints the reader's error.
        ASSERT_TRUE(data) << json.getError().buffer();
        skeleton = std::make_unique<Skeleton>(data.get());
        // The clip and bounding polygons are taken in world space, so the bones need a world
        // transform first.
        skeleton->updateWorldTransform();
    }

    ClippingAttachment* clip(const char* name) {
        // The cast holds because every attachment under the "clip" slot is a clipping attachment.
        return static_cast<ClippingAttachment*>(skeleton->getAttachment("clip", name));
    }

    // A square of `size` from (x, y), two triangles, stride 5 (x, y, u, v, colour) with
    // u, v = position / 10.
    void square(float x, float y, float size) {
        // Counter clockwise with y up, so the two triangles have positive area.
        const float corners[4][2] = {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
        vertices.clear();
        for (const auto& c : corners) {
            // The fifth float, colour, only pads each vertex to stride 5.
            vertices.insert(vertices.end(), {c[0], c[1], c[0] / 10, c[1] / 10, 0});
        }
        triangles = {0, 1, 2, 2, 3, 0};
    }

    void clipSquare(SkeletonClipping& clipper) {
        // Positions and UVs are read from the same interleaved array: UVs start two floats in,
        // with the same stride 5.
        clipper.clipTriangles(vertices.data(), triangles.data(), triangles.size(), vertices.data() + 2, 5);
    }

    // The summed signed area of the clipped triangles (positive: counter clockwise).
    static double area(SkeletonClipping& clipper) {
        Vector<float>& v = clipper.getClippedVertices();
        Vector<unsigned short>& t = clipper.getClippedTriangles();
        double total = 0;
        // Clipped vertices are x, y pairs, so a triangle index t points at float t * 2. The i + 2
        // bound skips a trailing partial triangle.
        for (size_t i = 0; i + 2 < t.size(); i += 3) {
            const float* a = &v[t[i] * 2];
            const float* b = &v[t[i + 1] * 2];
            const float* c = &v[t[i + 2] * 2];
            // Half the cross product. For (0,0), (10,0), (0,10) it is (10 * 10 - 0 * 0) / 2 = 50.
            total += ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2.0;
        }
        return total;
    }

    AtlasAttachmentLoader loader{nullptr};
    std::unique_ptr<SkeletonData> data;
    std::unique_ptr<Skeleton> skeleton;
    std::vector<float> vertices;
    std::vector<unsigned short> triangles;
};

TEST_F(SpineClippingTest, SquareClippedByConvexAndConcavePolygons) {
    const struct {
        const char* clip;
        size_t pieces;
        float x, y, size;
        double area;
    } cases[] = {
        {"triangle", 1, 0, 0, 10, 50},    // half the square
        {"clockwise", 1, 0, 0, 10, 50},   // the same polygon wound the other way
        {"triangle", 1, 5, 5, 10, 0},     // touching the triangle's edge only
        {"triangle", 1, -5, -5, 30, 50},  // the whole triangle
        {"ell", 2, 0, 0, 10, 64},         // the L (two convex pieces): 10 x 4 + 4 x 6
        {"ell", 2, 2, 2, 10, 28},         // 8 x 2 + 2 x 6
        {"ell", 2, 5, 5, 2, 0},           // in the L's notch
        {"hexagon", 1, 0, 0, 10, 60},     // a convex polygon stays one piece: 5 x 8 + the slope's 20
        {"star", 4, 0, 0, 10, 36},        // the whole star (by its corners' shoelace sum)
        {"star", 4, 0, 0, 4, 6.8},        // its lower left corner: 4.2 below y = 3, 2.6 above
    };
    // A new clipper for each case, so nothing carries over from the last polygon.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " at " + std::to_string(c.x));
        SkeletonClipping clipper;
        Slot* slot = skeleton->findSlot("clip");
        // clipStart gives the number of convex pieces the clip polygon was split into. In the
        // touching case the square's corner (5, 5) lies on the triangle's edge x + y = 10, so only
        // zero area is left.
        EXPECT_EQ(clipper.clipStart(*slot, clip(c.clip)), c.pieces);
        square(c.x, c.y, c.size);
        clipSquare(clipper);
        EXPECT_NEAR(area(clipper), c.area, 1e-3);
        // Texture coordinates follow the positions (u, v = position / 10 over the square).
        Vector<float>& v = clipper.getClippedVertices();
        Vector<float>& uv = clipper.getClippedUVs();
        ASSERT_EQ(v.size(), uv.size());
        // New vertices take UVs interpolated along the cut edges, so u, v = position / 10 must
        // still hold after clipping.
        for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(uv[i], v[i] / 10, 1e-5);
        // Every clipped index must name one of the size / 2 clipped vertices.
        for (unsigned short index : clipper.getClippedTriangles()) EXPECT_LT(index, v.size() / 2);
        clipper.clipEnd();
    }
}

TEST_F(SpineClippingTest, ClippingEndsAtTheEndSlotAndADegeneratePolygonLeavesNothing) {
    SkeletonClipping clipper;
    Slot* clipSlot = skeleton->findSlot("clip");
    clipper.clipStart(*clipSlot, clip("triangle"));
    EXPECT_TRUE(clipper.isClipping());
    // A second start while clipping changes nothing.
    EXPECT_EQ(clipper.clipStart(*clipSlot, clip("ell")), 0u);
    // Clipping stops only at the attachment's end slot, "content". Any other slot leaves it
    // running.
    clipper.clipEnd(*skeleton->findSlot("after"));
    EXPECT_TRUE(clipper.isClipping());
    clipper.clipEnd(*skeleton->findSlot("content"));
    EXPECT_FALSE(clipper.isClipping());

    // Two corners have no area: everything is clipped away.
    EXPECT_EQ(clipper.clipStart(*clipSlot, clip("line")), 0u);
    // Clipping is on with zero pieces, so the square is clipped against nothing and vanishes.
    EXPECT_TRUE(clipper.isClipping());
    square(0, 0, 10);
    clipSquare(clipper);
    EXPECT_TRUE(clipper.getClippedVertices().isEmpty());
    EXPECT_TRUE(clipper.getClippedTriangles().isEmpty());
    // clipEnd with no slot ends clipping whatever the slot.
    clipper.clipEnd();
    EXPECT_FALSE(clipper.isClipping());
}

// The clip polygon follows the slot's bone.
TEST_F(SpineClippingTest, ClipPolygonInWorldSpace) {
    Bone* root = skeleton->getRootBone();
    // With the root at x 100 the triangle spans x 100..110, so only the square placed at 100
    // overlaps it.
    root->setX(100);
    skeleton->updateWorldTransform();
    SkeletonClipping clipper;
    clipper.clipStart(*skeleton->findSlot("clip"), clip("triangle"));
    square(100, 0, 10);
    clipSquare(clipper);
    EXPECT_NEAR(area(clipper), 50, 1e-3);
    square(0, 0, 10);
    // This call is made without a new clipStart, against the same polygon. Its area of 0 shows
    // that each call replaces the previous output.
    clipSquare(clipper);
    EXPECT_NEAR(area(clipper), 0, 1e-6);
}

TEST(SpineVertexEffectTest, PowCurvesRunFromZeroToOne) {
    // The powers include 0 and a negative one. The end points must still map 0 to 0 and 1 to 1.
    for (int power : {-3, 0, 1, 2, 3, 7}) {
        PowInterpolation in(power);
        PowOutInterpolation out(power);
        SCOPED_TRACE(power);
        EXPECT_FLOAT_EQ(in.apply(0), 0);
        EXPECT_FLOAT_EQ(in.apply(1), 1);
        EXPECT_FLOAT_EQ(out.apply(0), 0);
        EXPECT_FLOAT_EQ(out.apply(1), 1);
        EXPECT_FLOAT_EQ(in.apply(-1), 0);  // outside 0..1: clamped
        EXPECT_FLOAT_EQ(out.apply(2), 1);
    }
    // Worked numbers: 0.125 = (2 * 0.25)^2 / 2 and 0.875 = 1 - 0.125. The out curve gives 0.75 at
    // 0.5, and the curve's 0.5 at the midpoint makes 10..20 give 15.
    EXPECT_FLOAT_EQ(PowInterpolation(2).apply(0.25f), 0.125f);
    EXPECT_FLOAT_EQ(PowInterpolation(2).apply(0.75f), 0.875f);
    EXPECT_FLOAT_EQ(PowOutInterpolation(2).apply(0.5f), 0.75f);
    EXPECT_FLOAT_EQ(PowInterpolation(2).apply(10, 20, 0.5f), 15);
}

TEST(SpineVertexEffectTest, SwirlTurnsAroundTheCentreWithinTheRadius) {
    SkeletonData data;
    // Here the effect uses the skeleton only for its position.
    Skeleton skeleton(&data);
    skeleton.setPosition(100, 50);
    PowInterpolation curve(2);
    SwirlVertexEffect swirl(10, curve);
    swirl.setCenterX(1);
    swirl.setCenterY(2);
    swirl.setAngle(90);
    // begin adds the skeleton's position (100, 50) to the centre (1, 2), giving the world centre
    // (101, 52).
    swirl.begin(skeleton);
    EXPECT_FLOAT_EQ(swirl.getWorldX(), 101);
    EXPECT_FLOAT_EQ(swirl.getWorldY(), 52);

    Color light(1, 0.5f, 0.25f, 1), dark(0, 0, 0, 1);
    // Halfway out: the curve gives half the angle, 45 degrees.
    float x = 106, y = 52, u = 0.5f, v = 0.5f;
    swirl.transform(x, y, u, v, light, dark);
    // The vertex (106, 52) is 5 from the centre. Turned 45 degrees it lands at about (104.54,
    // 55.54). u, v and the colours are left as they were.
    EXPECT_NEAR(x, 101 + 5 * std::sqrt(0.5f), 1e-4);
    EXPECT_NEAR(y, 52 + 5 * std::sqrt(0.5f), 1e-4);
    EXPECT_FLOAT_EQ(u, 0.5f);
    EXPECT_EQ(light, Color(1, 0.5f, 0.25f, 1));
    // Every vertex keeps its distance; beyond the radius nothing moves.
    for (float px = 90; px <= 112; px += 1.5f) {
        x = px;
        y = 55;
        const float before = std::hypot(x - 101, y - 52);
        swirl.transform(x, y, u, v, light, dark);
        EXPECT_NEAR(std::hypot(x - 101, y - 52), before, 1e-3);
        // On the line y = 55 both ends, x 90 and 112, are about 11.4 from the centre, so points
        // past the radius are checked too.
        if (before >= 10) {
            EXPECT_FLOAT_EQ(x, px);
            EXPECT_FLOAT_EQ(y, 55);
        }
    }
    swirl.end();
}

TEST(SpineVertexEffectTest, JitterStaysWithinItsBoundsAndRepeatsWithItsSeed) {
    SkeletonData data;
    Skeleton skeleton(&data);
    // x may move by up to 3 and y by up to 0.5.
    JitterVertexEffect jitter(3, 0.5f);
    Color light, dark;
    auto run = [&](std::vector<float>& out) {
        jitter.begin(skeleton);
        for (int i = 0; i < 1000; ++i) {
            float x = 10, y = 20, u = 0, v = 0;
            jitter.transform(x, y, u, v, light, dark);
            EXPECT_LE(std::fabs(x - 10), 3);
            EXPECT_LE(std::fabs(y - 20), 0.5f);
            out.push_back(x);
            out.push_back(y);
        }
        jitter.end();
    };
    std::vector<float> first, again, other;
    run(first);
    run(again);
    // The same seed gives the same 1000 offsets on each run between begin and end.
    EXPECT_EQ(first, again);
    jitter.setSeed(12345);
    run(other);
    EXPECT_NE(first, other);
    // The whole range is used, not a corner of it.
    const auto [lo, hi] = std::minmax_element(first.begin(), first.end());
    // first holds x values in 7..13 and y values in 19.5..20.5. Its minimum below 7.2 and maximum
    // above 20.4 lie near the outer bounds.
    EXPECT_LT(*lo, 7.2f);
    EXPECT_GT(*hi, 20.4f);
}

// A world vertices length past the vertex data (a host may set any) sizes nothing: the bounds, the
// clipping and the world vertices take the values the data holds.
TEST_F(SpineClippingTest, ALengthPastTheVertexDataSizesNothing) {
    auto* square = static_cast<BoundingBoxAttachment*>(skeleton->getAttachment("boxes", "square"));
    // Lengths far past the 8 and 6 floats the two polygons hold.
    square->setWorldVerticesLength(size_t(1) << 50);
    ClippingAttachment* triangle = clip("triangle");
    triangle->setWorldVerticesLength(SIZE_MAX);
    SkeletonBounds bounds;
    bounds.update(*skeleton, true);
    ASSERT_NE(bounds.getPolygon(square), nullptr);
    EXPECT_EQ(bounds.getPolygon(square)->getVertices().size(), 8u);
    // Width 30, from x 0 to 30 over both boxes, as without the huge length.
    EXPECT_NEAR(bounds.getWidth(), 30, 1e-5);
    Slot& clipSlot = *skeleton->findSlot("clip");
    SkeletonClipping clipper;
    EXPECT_EQ(clipper.clipStart(clipSlot, triangle), 1u);
    clipper.clipEnd();
    Vector<float> world;
    // Read from float 0, a SIZE_MAX count still gives only the triangle's 6 floats.
    triangle->computeWorldVertices(clipSlot, 0, SIZE_MAX, world, 0, 2);
    EXPECT_EQ(world.size(), 6u);
    // Starting at float 4, the third corner, one x, y pair is left. Written at offset 6 it makes
    // the output 8 long.
    triangle->computeWorldVertices(clipSlot, 4, SIZE_MAX, world, 6, 2);
    EXPECT_EQ(world.size(), 8u) << "from the third vertex on, one vertex";
}

TEST_F(SpineClippingTest, BoundsHitTests) {
    SkeletonBounds bounds;
    bounds.update(*skeleton, true);
    // One polygon for each bounding box, "square" and "triangle". Their box spans 0..30 by 0..10.
    ASSERT_EQ(bounds.getPolygons().size(), 2u);
    EXPECT_NEAR(bounds.getMinX(), 0, 1e-5);
    EXPECT_NEAR(bounds.getMaxX(), 30, 1e-5);
    EXPECT_NEAR(bounds.getWidth(), 30, 1e-5);
    EXPECT_NEAR(bounds.getHeight(), 10, 1e-5);
    EXPECT_TRUE(bounds.aabbcontainsPoint(15, 5));
    EXPECT_FALSE(bounds.aabbcontainsPoint(15, 11));
    // A horizontal segment at y 5 crosses the box. One at y 20 passes above it.
    EXPECT_TRUE(bounds.aabbintersectsSegment(-5, 5, 35, 5));
    EXPECT_FALSE(bounds.aabbintersectsSegment(-5, 20, 35, 20));

    auto* square = static_cast<BoundingBoxAttachment*>(skeleton->getAttachment("boxes", "square"));
    auto* triangle = static_cast<BoundingBoxAttachment*>(skeleton->getAttachment("more", "triangle"));
    EXPECT_EQ(bounds.containsPoint(5, 5), square);
    // The triangle's slope is x + y = 30. At (21, 1) the sum is 22, inside; at (29, 9) it is 38,
    // outside.
    EXPECT_EQ(bounds.containsPoint(21, 1), triangle);
    EXPECT_EQ(bounds.containsPoint(15, 5), nullptr);  // between the two
    EXPECT_EQ(bounds.containsPoint(29, 9), nullptr);  // outside the triangle's slope
    // The segment meets the triangle at its corner (20, 0) and runs inside it to (25, 5) on the
    // slope.
    EXPECT_EQ(bounds.intersectsSegment(15, -5, 25, 5), triangle);
    // x = 12 passes between the square, which ends at 10, and the triangle, which starts at 20.
    EXPECT_EQ(bounds.intersectsSegment(12, -5, 12, 15), nullptr);
    EXPECT_NE(bounds.getPolygon(square), nullptr);
    EXPECT_EQ(bounds.getPolygon(nullptr), nullptr);

    // Moving the skeleton moves the polygons.
    skeleton->setPosition(0, 100);
    skeleton->updateWorldTransform();
    // The polygons are taken at update time, so they move only after another update. The square
    // now spans y 100..110.
    bounds.update(*skeleton, true);
    EXPECT_EQ(bounds.containsPoint(5, 5), nullptr);
    EXPECT_EQ(bounds.containsPoint(5, 105), square);
}

}  // namespace
