// Geometry of the runtime: transforms decomposed from matrices and composed back, inverses,
// bones that inherit only some parts of their parent's transform, and the outward normals of
// polygon hit tests whatever the outline's winding (y down throughout).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/skeletal/dragonbones-runtime/support/TestRuntime.h"

using namespace dragonBones;
using dbtest::objectsOutsidePool;

namespace {

constexpr float kGeometryTolerance = 1e-4f;

void expectMatrix(const Matrix& actual, const Matrix& expected) {
    EXPECT_NEAR(actual.a, expected.a, kGeometryTolerance);
    EXPECT_NEAR(actual.b, expected.b, kGeometryTolerance);
    EXPECT_NEAR(actual.c, expected.c, kGeometryTolerance);
    EXPECT_NEAR(actual.d, expected.d, kGeometryTolerance);
    EXPECT_NEAR(actual.tx, expected.tx, kGeometryTolerance);
    EXPECT_NEAR(actual.ty, expected.ty, kGeometryTolerance);
}

struct MatrixCase {
    const char* name;
    Matrix matrix;
};

const MatrixCase kMatrices[] = {
    {"identity", Matrix(1, 0, 0, 1, 0, 0)},
    {"turned and scaled", Matrix(0, 2, -3, 0, 5, -7)},
    {"skewed", Matrix(1.7320508f, 1, -2.5980762f, 1.5f, 10, 20)},
    {"mirrored in y", Matrix(1, 0, 0, -1, 3, 4)},
    {"mirrored in x", Matrix(-2, 0, 0, 0.5f, -1, 0)},
    {"mirrored and skewed", Matrix(-1.7320508f, 1, 2.5980762f, 1.5f, -10, 20)},
    {"sheared", Matrix(1, 0.25f, 0.5f, 1, 0, 0)},
};

TEST(Geometry, ATransformDecomposedFromAMatrixComposesTheSameMatrix) {
    for (const MatrixCase& entry : kMatrices) {
        SCOPED_TRACE(entry.name);
        Transform transform;
        transform.fromMatrix(entry.matrix);
        Matrix composed;
        transform.toMatrix(composed);
        expectMatrix(composed, entry.matrix);
        // The x axis gives rotation and a positive x scale; a reflection shows as a negative y scale.
        const float determinant = entry.matrix.a * entry.matrix.d - entry.matrix.b * entry.matrix.c;
        EXPECT_GT(transform.scaleX, 0.0f);
        EXPECT_EQ(transform.scaleY < 0.0f, determinant < 0.0f);
        EXPECT_GE(transform.skew, -PI);
        EXPECT_LT(transform.skew, PI);
    }
}

TEST(Geometry, AnInverseTakesPointsBack) {
    for (const MatrixCase& entry : kMatrices) {
        SCOPED_TRACE(entry.name);
        Matrix inverse = entry.matrix;
        inverse.invert();
        Matrix product = entry.matrix;
        product.premultiply(inverse);
        expectMatrix(product, Matrix());
        Point moved, back;
        entry.matrix.transformPoint(7, -3, moved);
        inverse.transformPoint(moved.x, moved.y, back);
        EXPECT_NEAR(back.x, 7, kGeometryTolerance);
        EXPECT_NEAR(back.y, -3, kGeometryTolerance);
    }
    // A collapsed matrix has no inverse: only its translation is undone.
    Matrix collapsed(1, 2, 2, 4, 5, 6);
    collapsed.invert();
    expectMatrix(collapsed, Matrix(1, 0, 0, 1, -5, -6));
}

// A rotated (30 degrees), skewed (y axis at 60 degrees) and scaled (2, 3) root bone at (10, 20),
// with children at (5, 4) that each leave out one part of it.
const char* const kPartlyInherited = R"({
  "name": "inherit", "version": "5.5", "compatibleVersion": "5.5", "frameRate": 10,
  "armature": [{
    "name": "rig",
    "bone": [
      {"name": "parent", "transform": {"x": 10, "y": 20, "skX": 60, "skY": 30, "scX": 2, "scY": 3}},
      {"name": "noRotation", "parent": "parent", "inheritRotation": false, "transform": {"x": 5, "y": 4}},
      {"name": "noScale", "parent": "parent", "inheritScale": false, "transform": {"x": 5, "y": 4}},
      {"name": "noTranslation", "parent": "parent", "inheritTranslation": false, "transform": {"x": 5, "y": 4}}
    ],
    "slot": [], "skin": [{"name": "", "slot": []}], "animation": []
  }]
})";

TEST(Geometry, BonesInheritOnlyThePartsTheirFlagsKeep) {
    const float cos30 = std::cos(30 * RADIANS_PER_DEGREE), sin30 = 0.5f;
    const float cos60 = 0.5f, sin60 = cos30;
    // (5, 4) through the parent's whole matrix: where the bones that keep the parent's
    // translation sit, whatever else they leave out.
    const float placeX = 10 + 2 * cos30 * 5 - 3 * sin60 * 4, placeY = 20 + 2 * sin30 * 5 + 3 * cos60 * 4;
    struct Case {
        const char* bone;
        bool flipX;
        Matrix expected;
    } const cases[] = {
        // The parent's scales without its turn: x doubled, y tripled.
        {"noRotation", false, Matrix(2, 0, 0, 3, placeX, placeY)},
        // The parent's turn alone: neither its scales nor its skew.
        {"noScale", false, Matrix(cos30, sin30, -sin30, cos30, placeX, placeY)},
        // The parent's axes, at the bone's own place in the armature.
        {"noTranslation", false, Matrix(2 * cos30, 2 * sin30, -3 * sin60, 3 * cos60, 5, 4)},
        // Mirrored in x with the armature: the mirrored parent's axes and the mirrored place.
        {"noTranslation", true, Matrix(-2 * cos30, 2 * sin30, 3 * sin60, 3 * cos60, -5, 4)},
    };
    dbtest::TestFactory factory;
    ASSERT_NE(factory.parseDragonBonesData(kPartlyInherited, std::strlen(kPartlyInherited)), nullptr)
        << factory.getLastError();
    for (const Case& entry : cases) {
        SCOPED_TRACE(std::string(entry.bone) + (entry.flipX ? " flipped" : ""));
        Armature* armature = factory.buildArmature("rig", "inherit");
        ASSERT_NE(armature, nullptr) << factory.getLastError();
        armature->setFlipX(entry.flipX);
        armature->advanceTime(0);
        expectMatrix(armature->getBone(entry.bone)->globalTransformMatrix, entry.expected);
        armature->dispose();
    }
    factory.dragonBones()->advanceTime(0);
}

TEST(Geometry, PolygonNormalsFaceOutwardForEitherWinding) {
    // A segment along y = 2 from x = -5 to x = 20 enters each outline through its left side
    // (normal facing -x) and leaves through the side it meets next.
    struct Case {
        const char* name;
        std::vector<float> vertices;
        Point exit;
        float exitNormal;
    } const cases[] = {
        {"square, one way", {0, 0, 10, 0, 10, 10, 0, 10}, {10, 2}, 0},
        {"square, the other way", {0, 10, 10, 10, 10, 0, 0, 0}, {10, 2}, 0},
        {"triangle, one way", {0, 0, 10, 0, 0, 10}, {8, 2}, PI / 4},
        {"triangle, the other way", {0, 10, 10, 0, 0, 0}, {8, 2}, PI / 4},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto* polygon = BaseObject::takeFromPool<PolygonBoundingBoxData>();
        ASSERT_NE(polygon, nullptr);
        polygon->vertices = entry.vertices;
        polygon->updateBounds();
        Point entryPoint, exitPoint, normals;
        EXPECT_EQ(polygon->intersectsSegment(-5, 2, 20, 2, &entryPoint, &exitPoint, &normals), 2);
        EXPECT_NEAR(entryPoint.x, 0, kGeometryTolerance);
        EXPECT_NEAR(entryPoint.y, 2, kGeometryTolerance);
        EXPECT_NEAR(exitPoint.x, entry.exit.x, kGeometryTolerance);
        EXPECT_NEAR(exitPoint.y, entry.exit.y, kGeometryTolerance);
        EXPECT_NEAR(std::fabs(normals.x), PI, kGeometryTolerance) << "the left side faces -x";
        EXPECT_NEAR(normals.y, entry.exitNormal, kGeometryTolerance);
        EXPECT_TRUE(polygon->containsPoint(2, 2));
        EXPECT_EQ(polygon->containsPoint(9, 9), entry.vertices.size() == 8) << "(9, 9) lies in the square only";
        polygon->returnToPool();
    }
    EXPECT_TRUE(objectsOutsidePool().empty());
}

}  // namespace
