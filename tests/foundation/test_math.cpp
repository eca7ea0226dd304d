/*
 * Tests the engine's matrix, vector, quaternion, geometry and math helpers against worked values
 * and against naiveProduct, a reference multiply done in double precision. Matrices are
 * column-major in m[16], so element (row, col) is m[col * 4 + row], and makeMat fills m in the
 * order given. general and general2 supply full matrices with no special structure. Many tests
 * prefill destinations with sentinel so the bits show whether a call wrote them. Tolerances are
 * kEps for single operations and 1e-4 where products of general matrices add up rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/foundation/Geometry.h"
#include "engine/foundation/Mat4.h"
#include "engine/foundation/MathUtil.h"
#include "engine/foundation/Quaternion.h"
#include "engine/foundation/Vec2.h"
#include "engine/foundation/Vec3.h"
#include "engine/foundation/Vec4.h"

using engine::Mat4;
using engine::Quaternion;
using engine::Rect;
using engine::Size;
using engine::Vec2;
using engine::Vec3;
using engine::Vec4;

namespace {

constexpr float kEps = 1e-5f;

// The values are stored in the order given, which is column-major, so positions 12 to 14 are the
// translation.
Mat4 makeMat(std::initializer_list<float> columnMajor) {
    Mat4 r;
    int i = 0;
    for (float v : columnMajor) r.m[i++] = v;
    return r;
}

// A matrix with no special structure.
Mat4 general() {
    // The last column (7, -3, 5, 2) is what getTranslation reports as (7, -3, 5).
    return makeMat({2, 1, 0.5f, 0.25f, -1, 3, 2, 0.5f, 0.5f, -2, 4, 1, 7, -3, 5, 2});
}

Mat4 general2() {
    return makeMat({1, -2, 3, 0.5f, 4, 0.25f, -1, 2, -3, 1, 2, -0.5f, 0.5f, 6, -2, 1});
}

// Straightforward product for reference: element (r, c) = sum over k of a(r, k) b(k, c).
Mat4 naiveProduct(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            double s = 0;
            // a(row, k) is a.m[k * 4 + row] and b(k, col) is b.m[col * 4 + k]. Summing in double
            // keeps the reference more precise than the float code under test.
            for (int k = 0; k < 4; ++k) s += double(a.m[k * 4 + row]) * double(b.m[col * 4 + k]);
            r.m[col * 4 + row] = float(s);
        }
    }
    return r;
}

void expectMatNear(const Mat4& a, const Mat4& b, float eps = kEps) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], eps) << "element " << i;
}

void expectMatBitwise(const Mat4& a, const Mat4& b) {
    // Compares raw bytes, so -0.0 and 0.0 differ and a NaN equals an identical NaN.
    EXPECT_EQ(0, std::memcmp(a.m, b.m, sizeof a.m));
}

void expectVecNear(const Vec3& v, float x, float y, float z, float eps = kEps) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

// The axis may have any length because sin of the half angle is divided by it. Example: 90° about
// z gives (0, 0, 0.7071, 0.7071).
Quaternion axisAngle(float ax, float ay, float az, float degrees) {
    const float len = std::sqrt(ax * ax + ay * ay + az * az);
    const float half = degrees * engine::kDegreesToRadians * 0.5f;
    const float s = std::sin(half) / len;
    return Quaternion(ax * s, ay * s, az * s, std::cos(half));
}

Mat4 sentinel() {
    Mat4 r;
    // Each element gets a different value from 100 to 115, so afterwards the bits show whether a
    // call wrote the destination at all.
    for (int i = 0; i < 16; ++i) r.m[i] = 100.0f + float(i);
    return r;
}

}  // namespace

TEST(Mat4, DefaultIsIdentityAndSetIdentityRestoresIt) {
    Mat4 m;
    expectMatBitwise(m, Mat4::IDENTITY);
    // The ones sit at indices 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], (i % 5 == 0) ? 1.0f : 0.0f);
    Mat4 g = general();
    g.setIdentity();
    expectMatBitwise(g, Mat4::IDENTITY);
}

TEST(Mat4, PerspectiveFormulaAndDegenerateFieldsOfView) {
    Mat4 p;
    // For a 90° field of view, tan 45° = 1, so m[0] = 1 / 2 = 0.5. With near 1 and far 101, m[10]
    // = -(101 + 1) / 100 = -1.02 and m[14] = -2 · 101 · 1 / 100 = -2.02.
    Mat4::createPerspective(90.0f, 2.0f, 1.0f, 101.0f, &p);
    Mat4 expected = makeMat({0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.02f, -1, 0, 0, -2.02f, 0});
    expectMatNear(p, expected);

    // The near plane maps to depth -1 and the far plane to +1.
    Vec3 nearPoint, farPoint;
    // At z = -1, clip z = 1.02 - 2.02 = -1 and w = 1. At z = -101, clip z = 103.02 - 2.02 = 101
    // and w = 101. Both results therefore depend on the division by w.
    Vec3::transformByMat4(&nearPoint, Vec3(0, 0, -1), p);
    Vec3::transformByMat4(&farPoint, Vec3(0, 0, -101), p);
    EXPECT_NEAR(nearPoint.z, -1.0f, kEps);
    EXPECT_NEAR(farPoint.z, 1.0f, kEps);

    // Half angles that are multiples of 90 degrees have no projection.
    for (float fov : {180.0f, 0.0f, 360.0f, -180.0f}) {
        // For these angles tan of the half angle is 0 or unbounded. Every sentinel element must
        // survive, and none may become an infinity.
        Mat4 dst = sentinel();
        Mat4::createPerspective(fov, 1.5f, 0.1f, 100.0f, &dst);
        expectMatBitwise(dst, sentinel());
        for (float e : dst.m) EXPECT_TRUE(std::isfinite(e)) << "fov " << fov;
    }
    // Just off the guard still yields a projection.
    Mat4 dst = sentinel();
    // The half angle is 89.5°, just inside the guard. m[11] = -1 and m[15] = 0 give the bottom of
    // a perspective matrix.
    Mat4::createPerspective(179.0f, 1.0f, 1.0f, 10.0f, &dst);
    EXPECT_EQ(dst.m[11], -1.0f);
    EXPECT_EQ(dst.m[15], 0.0f);
}

TEST(Mat4, OrthographicMapsTheBoxOntoClipSpace) {
    Mat4 a = sentinel(), b = sentinel();
    // The box is x -10..30, y 5..25, near 1 and far 11. Both functions take the same arguments and
    // must give identical bits.
    Mat4::createOrthographic(-10, 30, 5, 25, 1, 11, &a);
    Mat4::createOrthographicOffCenter(-10, 30, 5, 25, 1, 11, &b);
    expectMatBitwise(a, b);
    EXPECT_EQ(a.m[15], 1.0f);
    // The zero entries are the off-diagonal part of the 3×3 block (1, 2, 4, 6, 8, 9) and the
    // bottom row except m[15] (3, 7, 11).
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 11}) EXPECT_EQ(a.m[i], 0.0f) << i;

    struct Case {
        Vec3 in;
        Vec3 out;
    } cases[] = {
        {{-10, 5, -1}, {-1, -1, -1}},
        {{30, 25, -11}, {1, 1, 1}},
        {{10, 15, -6}, {0, 0, 0}},
    };
    // z = -1 is the near plane and z = -11 the far one, so depth runs along -z. The box centre
    // (10, 15, -6) maps to the origin.
    for (const auto& c : cases) {
        Vec3 r;
        Vec3::transformByMat4(&r, c.in, a);
        expectVecNear(r, c.out.x, c.out.y, c.out.z);
    }
}

TEST(Mat4, CreateScaleTranslationRotation) {
    Mat4 s = sentinel();
    // Each create function must overwrite all 16 sentinel values.
    Mat4::createScale(2, 3, 4, &s);
    expectMatBitwise(s, makeMat({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}));

    Mat4 t = sentinel();
    Mat4::createTranslation(Vec3(5, 6, 7), &t);
    expectMatBitwise(t, makeMat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}));

    // 90 degrees about z turns x into y and y into -x.
    Mat4 r = sentinel();
    Mat4::createRotation(axisAngle(0, 0, 1, 90), &r);
    // Column 0 is the image of x, (0, 1, 0), and column 1 the image of y, (-1, 0, 0).
    expectMatNear(r, makeMat({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

    // Any unit quaternion gives the same rotation as rotating the vector directly.
    const Quaternion qs[] = {axisAngle(1, 2, 3, 37), axisAngle(-1, 0.5f, 0, 200),
                             axisAngle(0, 1, 0, -75)};
    // The axes are arbitrary and not unit length, and the angles include one past 180° and one
    // negative.
    for (const Quaternion& q : qs) {
        Mat4::createRotation(q, &r);
        Vec3 viaMatrix;
        // A Vec3 passed to transformVector is a direction, so the translation column plays no
        // part.
        r.transformVector(Vec3(0.3f, -2, 5), &viaMatrix);
        Vec3 viaQuat(0.3f, -2, 5);
        viaQuat.rotateByQuaternion(q);
        expectVecNear(viaMatrix, viaQuat.x, viaQuat.y, viaQuat.z);
    }
}

TEST(Mat4, MultiplyMatchesReferenceAndAllowsAliasing) {
    const Mat4 a = general(), b = general2();
    const Mat4 expected = naiveProduct(a, b);

    Mat4 dst;
    Mat4::multiply(a, b, &dst);
    expectMatNear(dst, expected, 1e-4f);

    // In each aliased call the destination is also an operand. The result must still be the
    // product of the original values.
    Mat4 left = a;
    Mat4::multiply(left, b, &left);
    expectMatNear(left, expected, 1e-4f);

    Mat4 right = b;
    Mat4::multiply(a, right, &right);
    expectMatNear(right, expected, 1e-4f);

    Mat4 both = a;
    Mat4::multiply(both, both, &both);
    expectMatNear(both, naiveProduct(a, a), 1e-4f);

    Mat4 self = a;
    // multiply(b) post-multiplies, so self becomes self · b, the same product as multiply(a, b).
    self.multiply(b);
    expectMatNear(self, expected, 1e-4f);

    Mat4 scaled = a;
    scaled.multiply(-2.5f);
    // Each element involves one float multiplication, so the exact comparison holds.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(scaled.m[i], a.m[i] * -2.5f);
}

// rotate, scale and translate all post-multiply, so M becomes M · R, M · S or M · T and the new
// transform acts on vectors before M does. The const overloads write into a separate destination
// and leave base unchanged.
TEST(Mat4, RotateScaleTranslatePostMultiply) {
    const Mat4 base = general();
    const Quaternion q = axisAngle(1, 1, 0, 60);

    Mat4 rotation, scaling, translation;
    Mat4::createRotation(q, &rotation);
    Mat4::createScale(2, -3, 0.5f, &scaling);
    Mat4::createTranslation(Vec3(4, -5, 6), &translation);

    Mat4 r = base;
    r.rotate(q);
    expectMatNear(r, naiveProduct(base, rotation), 1e-4f);
    Mat4 rd = sentinel();
    base.rotate(q, &rd);
    expectMatNear(rd, r);

    Mat4 s = base;
    s.scale(2, -3, 0.5f);
    expectMatNear(s, naiveProduct(base, scaling), 1e-4f);
    Mat4 sd = sentinel();
    base.scale(2, -3, 0.5f, &sd);
    expectMatNear(sd, s);

    Mat4 t = base;
    t.translate(4, -5, 6);
    expectMatNear(t, naiveProduct(base, translation), 1e-4f);
    Mat4 tv = base;
    tv.translate(Vec3(4, -5, 6));
    expectMatNear(tv, t);
    Mat4 td = sentinel();
    base.translate(4, -5, 6, &td);
    expectMatNear(td, t);
}

TEST(Mat4, TransposeAndDeterminant) {
    Mat4 m = general();
    m.transpose();
    // After transposing, m.m[c * 4 + r] must equal the original m[r * 4 + c], for every pair.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[c * 4 + r], general().m[r * 4 + c]);

    Mat4 s;
    Mat4::createScale(2, 3, 4, &s);
    // A scale matrix has determinant 2 · 3 · 4 = 24.
    EXPECT_FLOAT_EQ(s.determinant(), 24.0f);
    EXPECT_FLOAT_EQ(Mat4::IDENTITY.determinant(), 1.0f);
    // det(A B) = det(A) det(B), and transposing keeps the determinant.
    Mat4 ab;
    Mat4::multiply(general(), general2(), &ab);
    // The tolerance is relative: 0.1% of det(AB).
    EXPECT_NEAR(ab.determinant(), general().determinant() * general2().determinant(),
                1e-3f * std::fabs(ab.determinant()));
    EXPECT_NEAR(m.determinant(), general().determinant(), 1e-3f);
}

TEST(Mat4, InverseOfRegularMatrices) {
    Mat4 affine;
    Mat4::createTranslation(Vec3(3, -4, 5), &affine);
    // affine is T · R · S built by post-multiplying. perspective adds a matrix whose bottom row is
    // not (0, 0, 0, 1).
    affine.rotate(axisAngle(0.2f, 1, -0.4f, 33));
    affine.scale(2, 0.5f, 3);
    Mat4 perspective;
    Mat4::createPerspective(60, 1.3f, 0.5f, 200, &perspective);

    for (const Mat4& m : {general(), general2(), affine, perspective}) {
        Mat4 inv = m;
        // inverse replaces the matrix in place and returns true. getInversed on the const original
        // must give the same bits.
        EXPECT_TRUE(inv.inverse());
        Mat4 product;
        Mat4::multiply(m, inv, &product);
        expectMatNear(product, Mat4::IDENTITY, 1e-4f);
        Mat4::multiply(inv, m, &product);
        expectMatNear(product, Mat4::IDENTITY, 1e-4f);
        expectMatBitwise(m.getInversed(), inv);
    }
}

TEST(Mat4, InverseOfSingularMatricesLeavesThemUnchanged) {
    Mat4 zeroColumn = general();
    // Zeroing column 1 (indices 4 to 7) makes the determinant 0.
    zeroColumn.m[4] = zeroColumn.m[5] = zeroColumn.m[6] = zeroColumn.m[7] = 0;
    Mat4 equalColumns = general();
    // Column 2 becomes a copy of column 0, which also makes the determinant 0.
    for (int i = 0; i < 4; ++i) equalColumns.m[8 + i] = equalColumns.m[i];
    Mat4 zero = makeMat({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Mat4 tiny;  // determinant 1e-40, below the threshold
    Mat4::createScale(1e-10f, 1e-10f, 1e-20f, &tiny);
    Mat4 flat;  // projects onto the xy plane
    // A zero z scale keeps the matrix singular whatever translation follows.
    Mat4::createScale(1, 1, 0, &flat);
    flat.translate(1, 2, 3);

    for (const Mat4& m : {zeroColumn, equalColumns, zero, tiny, flat}) {
        Mat4 copy = m;
        // On failure inverse returns false and leaves every bit unchanged, and getInversed returns
        // the matrix unchanged.
        EXPECT_FALSE(copy.inverse());
        expectMatBitwise(copy, m);
        expectMatBitwise(m.getInversed(), m);
    }
}

TEST(Mat4, TranslationAndTransformVector) {
    Mat4 m = general();
    Vec3 t;
    m.getTranslation(&t);
    expectVecNear(t, 7, -3, 5, 0);

    // Points (w = 1) get the translation, directions (w = 0) do not.
    Vec3 p;
    m.transformVector(1, 2, 3, 1, &p);
    // Worked: the point is 1 · column 0 + 2 · column 1 + 3 · column 2 + 1 · column 3, which is (2,
    // 1, 0.5) + (-2, 6, 4) + (1.5, -6, 12) + (7, -3, 5).
    expectVecNear(p, 2 - 2 + 1.5f + 7, 1 + 6 - 6 - 3, 0.5f + 4 + 12 + 5);
    Vec3 d;
    m.transformVector(Vec3(1, 2, 3), &d);
    expectVecNear(d, 2 - 2 + 1.5f, 1 + 6 - 6, 0.5f + 4 + 12);

    // The destination may be the source.
    Vec3 v(1, 2, 3);
    // Source and destination are the same object here.
    m.transformVector(v, &v);
    expectVecNear(v, d.x, d.y, d.z, 0);
}

TEST(Mat4, DecomposeRecoversScaleRotationTranslation) {
    struct Case {
        Vec3 scale;
        Quaternion rotation;
    } cases[] = {
        {{2, 3, 4}, axisAngle(1, 2, 3, 40)},       // trace form
        {{1, 1, 1}, axisAngle(1, 0, 0, 180)},      // x is the largest diagonal
        {{0.5f, 2, 1}, axisAngle(0, 1, 0, 180)},   // y
        {{3, 3, 3}, axisAngle(0, 0, 1, 180)},      // z
        {{1, 2, 0.25f}, axisAngle(1, 1, 0.1f, 170)},
    };
    // The matrix is T · R · S, the order that decompose takes apart. The rotation output is preset
    // to (9, 9, 9, 9), so it must be fully written.
    for (const auto& c : cases) {
        Mat4 m;
        Mat4::createTranslation(Vec3(-1, 2, 9), &m);
        m.rotate(c.rotation);
        m.scale(c.scale.x, c.scale.y, c.scale.z);

        Vec3 scale, translation;
        Quaternion rotation(9, 9, 9, 9);
        ASSERT_TRUE(m.decompose(&scale, &rotation, &translation));
        expectVecNear(scale, c.scale.x, c.scale.y, c.scale.z, 1e-4f);
        expectVecNear(translation, -1, 2, 9, 0);
        // q and -q are the same rotation.
        const float sign = (rotation.x * c.rotation.x + rotation.y * c.rotation.y +
                            rotation.z * c.rotation.z + rotation.w * c.rotation.w) < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(sign * rotation.x, c.rotation.x, 1e-4f);
        EXPECT_NEAR(sign * rotation.y, c.rotation.y, 1e-4f);
        EXPECT_NEAR(sign * rotation.z, c.rotation.z, 1e-4f);
        EXPECT_NEAR(sign * rotation.w, c.rotation.w, 1e-4f);
    }
}

TEST(Mat4, DecomposeEdgeCases) {
    // A zero scale on one axis: no rotation, but scale and translation are written.
    Mat4 flat;
    Mat4::createTranslation(Vec3(1, 2, 3), &flat);
    flat.scale(2, 0, 5);
    Vec3 scale(-1, -1, -1), translation;
    Quaternion rotation(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FALSE(flat.decompose(&scale, &rotation, &translation));
    expectVecNear(scale, 2, 0, 5, 0);
    expectVecNear(translation, 1, 2, 3, 0);
    // On failure the rotation keeps its preset values.
    EXPECT_EQ(rotation.x, 0.1f);
    EXPECT_EQ(rotation.w, 0.4f);
    // Without the rotation asked for there is nothing to fail.
    EXPECT_TRUE(flat.decompose(&scale, nullptr, nullptr));

    // A mirror reports a negative z scale and a proper rotation.
    Mat4 mirror;
    Mat4::createScale(2, 3, -4, &mirror);
    ASSERT_TRUE(mirror.decompose(&scale, &rotation, nullptr));
    // The negative determinant is reported as a negative z scale. What remains is the identity
    // rotation, so |w| = 1.
    expectVecNear(scale, 2, 3, -4);
    EXPECT_NEAR(std::fabs(rotation.w), 1.0f, kEps);
    Mat4 mirrorX;
    Mat4::createScale(-1, 1, 1, &mirrorX);
    ASSERT_TRUE(mirrorX.decompose(&scale, nullptr, nullptr));
    // A mirror in x is also reported on z: diag(-1, 1, 1) equals diag(-1, 1, -1), a 180° turn
    // about y, times diag(1, 1, -1).
    expectVecNear(scale, 1, 1, -1);

    // Every output is optional.
    EXPECT_TRUE(general().decompose(nullptr, nullptr, nullptr));
    EXPECT_TRUE(general().decompose(nullptr, nullptr, &translation));
    expectVecNear(translation, 7, -3, 5, 0);
}

TEST(Vec3, BasicOperations) {
    Vec3 a(1, 2, 3), b(4, -5, 6);
    // 4 - 10 + 18 = 12.
    EXPECT_EQ(a.dot(b), 4 - 10 + 18);

    Vec3 c = a;
    c.multiply(b);
    expectVecNear(c, 4, -10, 18, 0);

    Vec3 d;
    Vec3::subtract(a, b, &d);
    expectVecNear(d, -3, 7, -3, 0);
    // subtract may write into either operand.
    Vec3::subtract(a, b, &a);  // into the first operand
    expectVecNear(a, -3, 7, -3, 0);
    a = Vec3(1, 2, 3);
    Vec3::subtract(a, b, &b);  // into the second
    expectVecNear(b, -3, 7, -3, 0);

    const Vec3 zero;
    expectVecNear(zero, 0, 0, 0, 0);
}

TEST(Vec3, Normalize) {
    // (-2, 2, 1) has length 3. For 1e-38f the squared length is about 1e-76, which underflows to 0
    // in float, so there is no length to divide by and the vector stays as it is.
    struct Case {
        Vec3 in;
        Vec3 out;
    } cases[] = {
        {{3, 4, 0}, {0.6f, 0.8f, 0}},
        {{0, 0, -7}, {0, 0, -1}},
        {{0, 1, 0}, {0, 1, 0}},              // already unit
        {{0, 0, 0}, {0, 0, 0}},              // no direction: unchanged
        {{1e-38f, 0, 0}, {1e-38f, 0, 0}},    // too short: unchanged
        {{-2, 2, 1}, {-2 / 3.0f, 2 / 3.0f, 1 / 3.0f}},
    };
    for (const auto& c : cases) {
        Vec3 v = c.in;
        v.normalize();
        expectVecNear(v, c.out.x, c.out.y, c.out.z);
        EXPECT_FALSE(std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z));
    }
    // A squared length of exactly 1 is not touched at all.
    Vec3 exact(0.6f, 0.8f, 0);
    // 0.6f and 0.8f are not exact in binary, so their squared length may or may not round to 1.
    // The exact check runs only when it does.
    if (exact.dot(exact) == 1.0f) {
        exact.normalize();
        EXPECT_EQ(exact.x, 0.6f);
        EXPECT_EQ(exact.y, 0.8f);
    }
}

TEST(Vec3, TransformByMat4DividesByW) {
    Mat4 affine;
    Mat4::createTranslation(Vec3(10, 20, 30), &affine);
    // The translation matrix is then scaled, giving T · S: (1, 2, 3) is doubled to (2, 4, 6) and
    // then moved by (10, 20, 30) to (12, 24, 36).
    affine.scale(2, 2, 2);
    Vec3 out;
    Vec3::transformByMat4(&out, Vec3(1, 2, 3), affine);
    expectVecNear(out, 12, 24, 36, 0);

    // w = 2: every component halved.
    Mat4 projective = makeMat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2});
    Vec3::transformByMat4(&out, Vec3(4, 6, 8), projective);
    expectVecNear(out, 2, 3, 4, 0);

    // A resulting w of 0 is taken as 1.
    Mat4 zeroW = makeMat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 5, 0, 0, 0});
    // m[11] = 1 copies z into w and m[15] = 0, so z = 0 gives w = 0, which is treated as 1. x gets
    // 1 + 5 · 1 = 6 from m[12].
    Vec3::transformByMat4(&out, Vec3(1, 2, 0), zeroW);
    expectVecNear(out, 6, 2, 0, 0);

    // In place.
    Vec3 v(1, 2, 3);
    Vec3::transformByMat4(&v, v, affine);
    expectVecNear(v, 12, 24, 36, 0);
}

TEST(Vec3, RotateByQuaternion) {
    struct Case {
        Quaternion q;
        Vec3 in;
        Vec3 out;
    } cases[] = {
        {axisAngle(0, 0, 1, 90), {1, 0, 0}, {0, 1, 0}},
        {axisAngle(1, 0, 0, 90), {0, 1, 0}, {0, 0, 1}},
        {axisAngle(0, 1, 0, 90), {0, 0, 1}, {1, 0, 0}},
        {axisAngle(1, 1, 1, 120), {1, 0, 0}, {0, 1, 0}},
        {Quaternion(), {3, -4, 5}, {3, -4, 5}},
    };
    // A 120° turn about (1, 1, 1) cycles the axes, so x goes to y. The default quaternion, with w
    // = 1, leaves the vector unchanged.
    for (const auto& c : cases) {
        Vec3 v = c.in;
        v.rotateByQuaternion(c.q);
        expectVecNear(v, c.out.x, c.out.y, c.out.z);
    }
}

TEST(Quaternion, HamiltonProductAndAliasing) {
    EXPECT_EQ(Quaternion().w, 1.0f);
    const Quaternion i(1, 0, 0, 0), j(0, 1, 0, 0), k(0, 0, 1, 0);
    Quaternion r;
    Quaternion::multiply(i, j, &r);  // ij = k
    EXPECT_EQ(r.z, 1.0f);
    EXPECT_EQ(r.x + r.y + r.w, 0.0f);
    Quaternion::multiply(j, i, &r);  // ji = -k
    EXPECT_EQ(r.z, -1.0f);
    Quaternion::multiply(k, k, &r);  // kk = -1
    EXPECT_EQ(r.w, -1.0f);

    // Composition: rotating by q1 * q2 is rotating by q2, then by q1.
    const Quaternion q1 = axisAngle(0, 0, 1, 90), q2 = axisAngle(1, 0, 0, 90);
    // The q1 · q2 product is compared with rotating by q2 and then by q1.
    Quaternion q12;
    Quaternion::multiply(q1, q2, &q12);
    Vec3 once(0, 1, 0), twice(0, 1, 0);
    once.rotateByQuaternion(q12);
    twice.rotateByQuaternion(q2);
    twice.rotateByQuaternion(q1);
    expectVecNear(once, twice.x, twice.y, twice.z);

    Quaternion a = q1;
    // The destination is also an operand, in one call the left and in the other the right. Both
    // must give the q12 product.
    Quaternion::multiply(a, q2, &a);
    Quaternion b = q2;
    Quaternion::multiply(q1, b, &b);
    for (const Quaternion& q : {a, b}) {
        EXPECT_FLOAT_EQ(q.x, q12.x);
        EXPECT_FLOAT_EQ(q.y, q12.y);
        EXPECT_FLOAT_EQ(q.z, q12.z);
        EXPECT_FLOAT_EQ(q.w, q12.w);
    }
}

TEST(Quaternion, ToEuler) {
    struct Case {
        Quaternion q;
        Vec3 degrees;
    } cases[] = {
        {Quaternion(), {0, 0, 0}},
        {axisAngle(0, 0, 1, 90), {0, 0, 90}},
        {axisAngle(0, 0, 1, -90), {0, 0, -90}},
        {axisAngle(0, 0, 1, 30), {0, 0, 30}},
        {axisAngle(1, 0, 0, 40), {40, 0, 0}},
        {axisAngle(0, 1, 0, -65), {0, -65, 0}},
        {Quaternion(0.5f, 0.5f, 0.5f, 0.5f), {0, 90, 90}},  // at the pole
    };
    // Results are degrees as (x, y, z). The output is preset to 7s, so every component must be
    // written. (0.5, 0.5, 0.5, 0.5) is 120° about (1, 1, 1), which puts y at 90°; there the
    // expected angles put the remaining turn in z, with x = 0.
    for (const auto& c : cases) {
        Vec3 e(7, 7, 7);
        c.q.toEuler(&e);
        expectVecNear(e, c.degrees.x, c.degrees.y, c.degrees.z, 1e-3f);
    }
}

TEST(Geometry, SizeAndVectors) {
    Size s;
    EXPECT_EQ(s.width, 0.0f);
    EXPECT_EQ(s.height, 0.0f);
    s.setSize(3, 4);
    // Multiplying by a scalar scales both sides: 3 · 2.5 and 4 · 2.5.
    const Size d = s * 2.5f;
    EXPECT_EQ(d.width, 7.5f);
    EXPECT_EQ(d.height, 10.0f);

    const Vec2 v;
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);

    Vec4 q;
    EXPECT_EQ(q.x + q.y + q.z + q.w, 0.0f);
    q.set(1, 2, 3, 4);
    EXPECT_EQ(q.x, 1.0f);
    EXPECT_EQ(q.y, 2.0f);
    EXPECT_EQ(q.z, 3.0f);
    EXPECT_EQ(q.w, 4.0f);
}

TEST(Geometry, RectEdgesAreInclusive) {
    // The arguments are origin x, origin y, width and height, so max x is 10 + 30 and max y is 20
    // + 40.
    Rect r(10, 20, 30, 40);
    EXPECT_EQ(r.getMinX(), 10.0f);
    EXPECT_EQ(r.getMaxX(), 40.0f);
    EXPECT_EQ(r.getMinY(), 20.0f);
    EXPECT_EQ(r.getMaxY(), 60.0f);

    struct PointCase {
        Vec2 p;
        bool inside;
    } points[] = {
        {{40, 30}, true},   // right edge
        {{10, 20}, true},   // corner
        {{40, 60}, true},   // opposite corner
        {{25, 40}, true},
        {{40.01f, 30}, false},
        {{9.99f, 30}, false},
        {{20, 60.01f}, false},
    };
    for (const auto& c : points) EXPECT_EQ(r.containsPoint(c.p), c.inside) << c.p.x << "," << c.p.y;

    struct RectCase {
        Rect other;
        bool intersects;
    } rects[] = {
        {{40, 20, 10, 10}, true},     // shares the right edge
        {{0, 0, 10, 20}, true},       // touches a corner
        {{15, 25, 5, 5}, true},       // inside
        {{0, 0, 100, 100}, true},     // around
        {{40.5f, 20, 10, 10}, false}, // gap on the right
        {{0, 20, 9.5f, 10}, false},   // gap on the left
        {{10, 61, 5, 5}, false},      // above
        {{10, 0, 5, 19}, false},      // below
    };
    // Both call orders must agree. Sharing only an edge or a corner counts as intersecting.
    for (const auto& c : rects) {
        EXPECT_EQ(r.intersectsRect(c.other), c.intersects) << c.other.origin.x;
        EXPECT_EQ(c.other.intersectsRect(r), c.intersects) << c.other.origin.x;
    }
}

TEST(Geometry, RectSetAndMerge) {
    Rect r;
    EXPECT_EQ(r.origin.x + r.origin.y + r.size.width + r.size.height, 0.0f);
    r.setRect(0, 0, 10, 10);
    // The merged rectangle is the bounding box: x runs from min(0, -5) to max(10, 25) and y from
    // min(0, 5) to max(10, 7).
    r.merge(Rect(-5, 5, 30, 2));
    EXPECT_EQ(r.origin.x, -5.0f);
    EXPECT_EQ(r.origin.y, 0.0f);
    EXPECT_EQ(r.size.width, 30.0f);
    EXPECT_EQ(r.size.height, 10.0f);
    // Merging a rectangle already inside changes nothing.
    r.merge(Rect(0, 1, 1, 1));
    EXPECT_EQ(r.getMaxX(), 25.0f);
    EXPECT_EQ(r.getMaxY(), 10.0f);
}

TEST(MathUtil, LerpAndHashCombine) {
    EXPECT_EQ(engine::lerp(2, 10, 0), 2.0f);
    EXPECT_EQ(engine::lerp(2, 10, 1), 10.0f);
    EXPECT_EQ(engine::lerp(2, 10, 0.25f), 4.0f);
    // The expected values are 2 + 8 · t, and t outside 0..1 extrapolates: 2 + 8 · 2 = 18.
    EXPECT_EQ(engine::lerp(2, 10, 2), 18.0f);

    std::size_t seed = 0;
    engine::hashCombine(seed, 0);
    // Seed 0 and value 0 leave just the constant 0x9E3779B9.
    EXPECT_EQ(seed, std::size_t(0x9E3779B9));
    seed = 1;
    engine::hashCombine(seed, 2);
    // 0x9E3779FA is 1 XOR 0x9E3779FB, and 0x9E3779FB is the constant + 2 + 64.
    EXPECT_EQ(seed, std::size_t(0x9E3779FA));
    // The whole 64-bit seed takes part.
    seed = std::size_t(1) << 60;
    engine::hashCombine(seed, 0);
    // The expected value XORs the seed with the constant plus seed >> 2, which is 1 << 58, so bits
    // above 32 of the seed affect the result.
    EXPECT_EQ(seed, (std::size_t(1) << 60) ^ (std::size_t(0x9E3779B9) + (std::size_t(1) << 58)));
    // Order matters.
    std::size_t ab = 0, ba = 0;
    engine::hashCombine(ab, 1);
    engine::hashCombine(ab, 2);
    engine::hashCombine(ba, 2);
    engine::hashCombine(ba, 1);
    EXPECT_NE(ab, ba);
}
