/*
 * Checks the D3DX matrix, vector and plane functions in two ways: against results worked out by
 * hand, then against the same operations in GLM. The Near family of helpers compares floats within
 * a tolerance and returns a GoogleTest result that prints the differing values, so a failing table
 * row can be traced from its message. Most tests build a table of named cases first and compare
 * afterwards. Others pin down the calling rules: outputs that alias inputs, null returned on
 * failure, and outputs left untouched in that case. The tests share only constants and helpers, so
 * they can run in any order.
 */
#include "D3DXMath.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/euler_angles.hpp>

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kHalfPi = kPi / 2.0f;

// The tolerance is absolute up to a magnitude of 1 and relative above it: an expected 0 allows
// 0.00001, an expected 72 allows 0.00072. A NaN on either side makes the comparison false, so it
// counts as a mismatch.
bool Near(float actual, float expected) {
    return std::fabs(actual - expected) <= 1e-5f * std::fmax(1.0f, std::fabs(expected));
}

// Compares element by element and names the first element that differs.
::testing::AssertionResult MatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected) {
    // Indices count from 0 but the message adds 1 to each, so a mismatch at m[3][0] is reported as
    // _41, the member name used by D3DXMATRIX.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!Near(actual.m[r][c], expected.m[r][c]))
                return ::testing::AssertionFailure()
                       << "_" << r + 1 << c + 1 << " is " << actual.m[r][c] << ", expected "
                       << expected.m[r][c];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult VectorNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected) {
    if (Near(actual.x, expected.x) && Near(actual.y, expected.y) && Near(actual.z, expected.z))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << actual.x << ", " << actual.y << ", " << actual.z << "), expected ("
           << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

::testing::AssertionResult PlaneNear(const D3DXPLANE& actual, const D3DXPLANE& expected) {
    if (Near(actual.a, expected.a) && Near(actual.b, expected.b) && Near(actual.c, expected.c) &&
        Near(actual.d, expected.d))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << actual.a << ", " << actual.b << ", " << actual.c << ", " << actual.d
           << "), expected (" << expected.a << ", " << expected.b << ", " << expected.c << ", "
           << expected.d << ")";
}

// Same transform, same sixteen floats in the same order (see the header).
D3DXMATRIX FromGlm(const glm::mat4& g) {
    // GLM stores column after column, so the address of g[0][0] leads to sixteen consecutive
    // floats. Its translation column, g[3], lands in the fourth row here, which is where
    // row-vector matrices keep it.
    return D3DXMATRIX(&g[0][0]);
}

// Element m[r][c] holds 4r + c + 1, so all sixteen values differ and a swapped, shifted or
// transposed element shows up in a comparison.
D3DXMATRIX Sequence() {
    return D3DXMATRIX(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
}

// Returns the matrix by value, so a table row can hold two built matrices without both writing to
// one shared variable. It accepts only builders that take a single angle, such as the three axis
// rotations.
D3DXMATRIX Build(D3DXMATRIX* (*make)(D3DXMATRIX*, float), float angle) {
    D3DXMATRIX m;
    make(&m, angle);
    return m;
}

// The named members, the m array, the call operator and the float pointer must all view the same
// storage. For example, m[2][3] is 4*2 + 3 + 1 = 12 in the sequence.
TEST(D3DXLayout, MatrixElementsAliasRowByRow) {
    D3DXMATRIX m = Sequence();
    EXPECT_EQ(m._12, 2.0f);
    EXPECT_EQ(m._21, 5.0f);
    EXPECT_EQ(m._43, 15.0f);
    EXPECT_EQ(m.m[2][3], 12.0f);
    EXPECT_EQ(m(3, 0), 13.0f);
    const float* flat = m;
    EXPECT_EQ(flat[4], 5.0f);
    // Writing through the array and reading through the named member shows that the two share
    // memory rather than hold equal copies.
    m.m[1][2] = 42.0f;
    EXPECT_EQ(m._23, 42.0f);
    // Twelve floats of four bytes come before the fourth row, hence 48. This also rules out
    // padding or a hidden member ahead of the elements.
    EXPECT_EQ(reinterpret_cast<const std::byte*>(&m._41) - reinterpret_cast<const std::byte*>(&m),
              48);

    // Planes and vectors must convert to a pointer to their packed components too, with the last
    // component at index 3 and 2 respectively.
    D3DXPLANE p(1, 2, 3, 4);
    EXPECT_EQ(static_cast<const float*>(p)[3], 4.0f);
    D3DXVECTOR3 v(1, 2, 3);
    EXPECT_EQ(static_cast<const float*>(v)[2], 3.0f);
}

TEST(D3DXMatrix, BuildersGiveTheHandWorkedMatrices) {
    D3DXMATRIX m;
    const D3DXVECTOR3 origin(0, 0, 0), up(0, 1, 0), yAxisLong(0, 2, 0);
    const D3DXVECTOR3 eyeBehind(0, 0, -5), eyeRight(5, 0, 0);
    struct Case {
        std::string name;
        D3DXMATRIX actual;
        D3DXMATRIX expected;
    };
    // The calls share m as output, which works because braced initialisers run in order and each
    // result is copied into its row before the next call overwrites m. The transpose row assigns
    // the sequence to m and then uses m as both input and output, so it covers the in-place case
    // as well. A zero axis leaves only the cosine on the diagonal: cos(pi/3) = 0.5. For the
    // perspective, cot(45 degrees) = 1 gives the y scale, 1/2 the x scale, 101/(101 - 1) = 1.01
    // the depth scale and -1 * 1.01 the offset.
    const std::vector<Case> cases = {
        {"identity", *D3DXMatrixIdentity(&m),
         D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
        {"translation", *D3DXMatrixTranslation(&m, 1, 2, 3),
         D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1)},
        {"scaling", *D3DXMatrixScaling(&m, 2, 3, 4),
         D3DXMATRIX(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1)},
        {"rotation x", Build(D3DXMatrixRotationX, kHalfPi),
         D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1)},
        {"rotation y", Build(D3DXMatrixRotationY, kHalfPi),
         D3DXMATRIX(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1)},
        {"rotation z", Build(D3DXMatrixRotationZ, kHalfPi),
         D3DXMATRIX(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
        {"axis is normalised", *D3DXMatrixRotationAxis(&m, &yAxisLong, kHalfPi),
         Build(D3DXMatrixRotationY, kHalfPi)},
        {"zero axis", *D3DXMatrixRotationAxis(&m, &origin, kPi / 3.0f),
         D3DXMATRIX(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1)},
        {"yaw alone", *D3DXMatrixRotationYawPitchRoll(&m, kHalfPi, 0, 0),
         Build(D3DXMatrixRotationY, kHalfPi)},
        {"pitch alone", *D3DXMatrixRotationYawPitchRoll(&m, 0, kHalfPi, 0),
         Build(D3DXMatrixRotationX, kHalfPi)},
        {"roll alone", *D3DXMatrixRotationYawPitchRoll(&m, 0, 0, kHalfPi),
         Build(D3DXMatrixRotationZ, kHalfPi)},
        // Roll, pitch, yaw carry x to y, z, x; y to -x, -x, z; z to z, -y, -y.
        {"roll, then pitch, then yaw",
         *D3DXMatrixRotationYawPitchRoll(&m, kHalfPi, kHalfPi, kHalfPi),
         D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1)},
        {"look at from behind", *D3DXMatrixLookAtLH(&m, &eyeBehind, &origin, &up),
         D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1)},
        {"look at from the right", *D3DXMatrixLookAtLH(&m, &eyeRight, &origin, &up),
         D3DXMATRIX(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 5, 1)},
        {"perspective", *D3DXMatrixPerspectiveFovLH(&m, kHalfPi, 2.0f, 1.0f, 101.0f),
         D3DXMATRIX(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0)},
        {"transpose", *D3DXMatrixTranspose(&m, &(m = Sequence())),
         D3DXMATRIX(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(MatrixNear(c.actual, c.expected)) << c.name;
}

TEST(D3DXMatrix, MultiplyAppliesTheLeftOperandFirst) {
    D3DXMATRIX t, s, a = Sequence(), out;
    D3DXMatrixTranslation(&t, 1, 2, 3);
    D3DXMatrixScaling(&s, 2, 2, 2);

    // Scaling first leaves the translation at (1, 2, 3); in the opposite order, checked next, the
    // scale also doubles it to (2, 4, 6).
    EXPECT_TRUE(MatrixNear(*D3DXMatrixMultiply(&out, &s, &t),
                           D3DXMATRIX(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1)));
    EXPECT_TRUE(MatrixNear(*D3DXMatrixMultiply(&out, &t, &s),
                           D3DXMATRIX(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 4, 6, 1)));
    // Each row (a, b, c, d) of the sequence becomes (a + d, b + 2d, c + 3d, d).
    const D3DXMATRIX aTimesT(5, 10, 15, 4, 13, 22, 31, 8, 21, 34, 47, 12, 29, 46, 63, 16);
    EXPECT_TRUE(MatrixNear(*D3DXMatrixMultiply(&out, &a, &t), aTimesT));
    // With the translation on the left, only the last row changes: it becomes row 1 + 2 * row 2 +
    // 3 * row 3 + row 4, so its first element is 1 + 10 + 27 + 13 = 51.
    EXPECT_TRUE(MatrixNear(*D3DXMatrixMultiply(&out, &t, &a),
                           D3DXMATRIX(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 51, 58, 65, 72)));
    EXPECT_TRUE(MatrixNear(a * t, aTimesT));

    // The output may be either input.
    D3DXMATRIX alias = a;
    // The output is tried as the left operand and then as the right one, because writing elements
    // too early would spoil different later sums in each case.
    D3DXMatrixMultiply(&alias, &alias, &t);
    EXPECT_TRUE(MatrixNear(alias, aTimesT));
    alias = t;
    D3DXMatrixMultiply(&alias, &a, &alias);
    EXPECT_TRUE(MatrixNear(alias, aTimesT));
    alias = a;
    alias *= t;
    EXPECT_TRUE(MatrixNear(alias, aTimesT));
}

TEST(D3DXMatrix, InverseReportsDeterminantAndRefusesSingularMatrices) {
    D3DXMATRIX m, inverse, product, identity;
    D3DXMatrixIdentity(&identity);
    float det = 0;

    D3DXMatrixTranslation(&m, 1, 2, 3);
    // Success is signalled by returning the output pointer. The assertion ends the test on
    // failure, since there would be no inverse to compare afterwards.
    ASSERT_EQ(D3DXMatrixInverse(&inverse, &det, &m), &inverse);
    EXPECT_FLOAT_EQ(det, 1.0f);
    // From here on, product serves only as scratch space for building expected or intermediate
    // matrices.
    EXPECT_TRUE(MatrixNear(inverse, *D3DXMatrixTranslation(&product, -1, -2, -3)));

    D3DXMatrixScaling(&m, 2, 4, 8);
    ASSERT_NE(D3DXMatrixInverse(&inverse, &det, &m), nullptr);
    // The determinant of a pure scaling is the product of its factors: 2 * 4 * 8 = 64.
    EXPECT_FLOAT_EQ(det, 64.0f);
    EXPECT_TRUE(MatrixNear(inverse, *D3DXMatrixScaling(&product, 0.5f, 0.25f, 0.125f)));

    // A general affine matrix: M * inverse(M) is the identity; determinant may be skipped.
    D3DXMATRIX r, t;
    D3DXMatrixRotationYawPitchRoll(&r, 0.3f, -1.1f, 2.0f);
    D3DXMatrixTranslation(&t, 4, -5, 6);
    // Points are scaled first, then rotated, then translated. Unequal factors and a rotation about
    // all three axes fill the upper 3 x 3 block, so the general inverse is exercised and not just
    // a diagonal one.
    m = D3DXMATRIX(*D3DXMatrixScaling(&product, 1, 2, 3)) * r * t;
    ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, &m), nullptr);
    EXPECT_TRUE(MatrixNear(m * inverse, identity));
    // In place.
    D3DXMATRIX inPlace = m;
    // Input and output are the same matrix, so the source elements must be read before they are
    // replaced.
    ASSERT_NE(D3DXMatrixInverse(&inPlace, nullptr, &inPlace), nullptr);
    EXPECT_TRUE(MatrixNear(inPlace, inverse));

    // Singular: null, determinant 0, output untouched.
    D3DXMatrixScaling(&m, 1, 0, 1);
    D3DXMATRIX untouched = Sequence();
    // A value other than 0 beforehand proves that the determinant is written even when the inverse
    // is refused.
    det = 7;
    EXPECT_EQ(D3DXMatrixInverse(&untouched, &det, &m), nullptr);
    EXPECT_EQ(det, 0.0f);
    // An exact comparison, as no element may have been written at all.
    EXPECT_EQ(untouched, Sequence());
}

// At z = 1 the view is 1 high and 2 wide on each side of the centre, so (2, 1, 1) is its top right
// corner and maps to (1, 1, 0). At z = 101 the depth is (101 * 1.01 - 1.01) / 101 = 1.
TEST(D3DXMatrix, PerspectiveMapsNearAndFarToDepthZeroAndOne) {
    D3DXMATRIX proj;
    D3DXMatrixPerspectiveFovLH(&proj, kHalfPi, 2.0f, 1.0f, 101.0f);
    D3DXVECTOR3 out;
    const D3DXVECTOR3 nearCorner(2, 1, 1), farCentre(0, 0, 101);
    EXPECT_TRUE(VectorNear(*D3DXVec3TransformCoord(&out, &nearCorner, &proj), {1, 1, 0}));
    EXPECT_TRUE(VectorNear(*D3DXVec3TransformCoord(&out, &farCentre, &proj), {0, 0, 1}));
}

TEST(D3DXVector, OperationsGiveTheHandWorkedValues) {
    D3DXVECTOR3 out;
    const D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0), zero(0, 0, 0), a(1, 2, 3), b(4, -5, 6);
    D3DXMATRIX translate, scaleW, rotY;
    D3DXMatrixTranslation(&translate, 10, 20, 30);
    // An identity apart from the last element, so a transformed point keeps x, y and z but gets w
    // = 2. That separates functions that divide by w from those that don't.
    scaleW = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2);
    D3DXMatrixRotationY(&rotY, kHalfPi);
    struct Case {
        std::string name;
        D3DXVECTOR3 actual;
        D3DXVECTOR3 expected;
    };
    const D3DXVECTOR3 v34(3, 0, 4);
    // As in the matrix table, each result is copied out of the shared output before the next call.
    // The cross product of a and b is (2*6 + 3*5, 3*4 - 1*6, -1*5 - 2*4) = (27, 6, -13).
    // Normalising a zero vector must give zero rather than NaN, and lerp must not clamp its
    // factor: 2 doubles the vector. The operators row works out as (10, -6, 18) - (2, 4, 6).
    const std::vector<Case> cases = {
        {"cross x y", *D3DXVec3Cross(&out, &x, &y), {0, 0, 1}},
        {"cross a b", *D3DXVec3Cross(&out, &a, &b), {27, 6, -13}},
        {"normalize", *D3DXVec3Normalize(&out, &v34), {0.6f, 0, 0.8f}},
        {"normalize zero", *D3DXVec3Normalize(&out, &zero), {0, 0, 0}},
        {"add", *D3DXVec3Add(&out, &a, &b), {5, -3, 9}},
        {"subtract", *D3DXVec3Subtract(&out, &a, &b), {-3, 7, -3}},
        {"scale", *D3DXVec3Scale(&out, &a, -2), {-2, -4, -6}},
        {"lerp", *D3DXVec3Lerp(&out, &a, &b, 0.5f), {2.5f, -1.5f, 4.5f}},
        {"lerp extrapolates", *D3DXVec3Lerp(&out, &zero, &a, 2.0f), {2, 4, 6}},
        {"minimize", *D3DXVec3Minimize(&out, &a, &b), {1, -5, 3}},
        {"maximize", *D3DXVec3Maximize(&out, &a, &b), {4, 2, 6}},
        {"point translates", *D3DXVec3TransformCoord(&out, &a, &translate), {11, 22, 33}},
        {"point divides by w", *D3DXVec3TransformCoord(&out, &a, &scaleW), {0.5f, 1, 1.5f}},
        {"normal ignores translation", *D3DXVec3TransformNormal(&out, &a, &translate), a},
        {"normal rotates", *D3DXVec3TransformNormal(&out, &a, &rotY), {3, 2, -1}},
        {"operators", (a + b) * 2.0f - a / 0.5f, {8, -10, 12}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(VectorNear(c.actual, c.expected)) << c.name;

    EXPECT_FLOAT_EQ(D3DXVec3Dot(&a, &b), 12.0f);
    const D3DXVECTOR3 v(3, 4, 12);
    EXPECT_FLOAT_EQ(D3DXVec3Length(&v), 13.0f);
    EXPECT_FLOAT_EQ(D3DXVec3LengthSq(&v), 169.0f);

    D3DXVECTOR4 w;
    // The full transform leaves w = 2 undivided, whereas the coordinate version in the table
    // halves the same point to (0.5, 1, 1.5).
    D3DXVec3Transform(&w, &a, &scaleW);
    EXPECT_EQ(w, D3DXVECTOR4(1, 2, 3, 2));

    // Outputs may alias inputs.
    D3DXVECTOR3 alias = a;
    // If x were overwritten with 27 too early, y would come out as 3*4 - 27*6 = -150 instead of 6.
    EXPECT_TRUE(VectorNear(*D3DXVec3Cross(&alias, &alias, &b), {27, 6, -13}));
    alias = a;
    // The quarter turn swaps x and z, so an early write of x = 3 would make z -3 instead of -1.
    EXPECT_TRUE(VectorNear(*D3DXVec3TransformNormal(&alias, &alias, &rotY), {3, 2, -1}));
}

TEST(D3DXPlane, OperationsGiveTheHandWorkedValues) {
    D3DXPLANE out;
    const D3DXVECTOR3 origin(0, 0, 0), x(1, 0, 0), z(0, 0, 1), up(0, 1, 0), at2(0, 2, 0);
    const D3DXVECTOR3 p0(0, 3, 0), p1(0, 3, 1), p2(1, 3, 0), far(2, 0, 0);
    D3DXMATRIX translate, inverse, inverseTranspose;
    D3DXMatrixTranslation(&translate, 0, 3, 0);
    // Planes transform by the inverse transpose of the point matrix. Here that puts -3 in the
    // fourth column, so the plane y = 2 gets d = 1 * -3 - 2 = -5, which is y = 5.
    D3DXMatrixInverse(&inverse, nullptr, &translate);
    D3DXMatrixTranspose(&inverseTranspose, &inverse);
    const D3DXPLANE plane34(0, 3, 4, 10), y2(0, 1, 0, -2);
    struct Case {
        std::string name;
        D3DXPLANE actual;
        D3DXPLANE expected;
    };
    // A plane holds the points where ax + by + cz + d = 0, so the height y = 2 appears as d = -2.
    // The order of the three points sets the side the normal faces: x cross z points down.
    // Normalising divides d as well, 10 / 5 = 2, and a zero normal clears all four numbers,
    // including the d of 5. Collinear points give the same all-zero plane.
    const std::vector<Case> cases = {
        {"from point and normal", *D3DXPlaneFromPointNormal(&out, &at2, &up), {0, 1, 0, -2}},
        {"from points", *D3DXPlaneFromPoints(&out, &origin, &x, &z), {0, -1, 0, 0}},
        {"from points, offset", *D3DXPlaneFromPoints(&out, &p0, &p1, &p2), {0, 1, 0, -3}},
        {"from collinear points", *D3DXPlaneFromPoints(&out, &origin, &x, &far), {0, 0, 0, 0}},
        {"normalize", *D3DXPlaneNormalize(&out, &plane34), {0, 0.6f, 0.8f, 2}},
        {"normalize zero normal", *D3DXPlaneNormalize(&out, &(out = {0, 0, 0, 5})), {0, 0, 0, 0}},
        {"transform by inverse transpose",
         *D3DXPlaneTransform(&out, &y2, &inverseTranspose),
         {0, 1, 0, -5}},
        {"negation", -y2, {0, -1, 0, 2}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(PlaneNear(c.actual, c.expected)) << c.name;

    const D3DXPLANE p(1, 2, 3, 4);
    const D3DXVECTOR3 ones(1, 1, 1);
    // A coordinate counts d, 1 + 2 + 3 + 4 = 10, while a normal leaves it out and gives 6.
    EXPECT_FLOAT_EQ(D3DXPlaneDotCoord(&p, &ones), 10.0f);
    EXPECT_FLOAT_EQ(D3DXPlaneDotNormal(&p, &ones), 6.0f);
}

TEST(D3DXPlane, TransformKeepsTransformedPointsOnThePlane) {
    D3DXMATRIX s, r, t, m, inverse, inverseTranspose;
    // Unequal scale factors matter: with a rotation alone the normal would transform like any
    // direction, and using the wrong matrix for it could go unnoticed.
    D3DXMatrixScaling(&s, 1, 3, 0.5f);
    D3DXMatrixRotationYawPitchRoll(&r, 0.7f, 0.2f, -0.4f);
    D3DXMatrixTranslation(&t, -2, 5, 1);
    m = s * r * t;
    D3DXMatrixInverse(&inverse, nullptr, &m);
    D3DXMatrixTranspose(&inverseTranspose, &inverse);

    const D3DXVECTOR3 a(1, 0, 2), b(-3, 1, 0), c(0.5f, 4, -1);
    D3DXPLANE plane, moved;
    D3DXPlaneFromPoints(&plane, &a, &b, &c);
    D3DXPlaneTransform(&moved, &plane, &inverseTranspose);
    // The centroid joins the three defining points as a point that did not build the plane. The
    // dot product is zero on the plane whatever the length of the normal, so the moved plane needs
    // no normalising.
    for (const D3DXVECTOR3& point : {a, b, c, D3DXVECTOR3((a + b + c) / 3.0f)}) {
        D3DXVECTOR3 q;
        D3DXVec3TransformCoord(&q, &point, &m);
        EXPECT_NEAR(D3DXPlaneDotCoord(&moved, &q), 0.0f, 1e-4f);
    }
}

TEST(D3DXPlane, IntersectLineUsesTheWholeLineAndRefusesParallels) {
    const D3DXPLANE y2(0, 1, 0, -2);
    struct Case {
        D3DXVECTOR3 from, to;
        bool hits;
        D3DXVECTOR3 expected;
    };
    // The first line runs down by 2 from y = 5, so it meets y = 2 at 1.5 times its length; the
    // second does so at 2 and the third at 0.5. The rows that miss leave the expected point empty,
    // as it is not read.
    const Case cases[] = {
        {{1, 5, 1}, {1, 3, 1}, true, {1, 2, 1}}, // meets it beyond the segment's end
        {{0, 0, 0}, {0, 1, 0}, true, {0, 2, 0}}, // and beyond the second point
        {{0, 0, 0}, {2, 4, 0}, true, {1, 2, 0}}, // at a slant
        {{0, 0, 0}, {1, 0, 1}, false, {}},       // parallel
        {{0, 2, 0}, {5, 2, 5}, false, {}},       // lying in the plane
        {{3, 3, 3}, {3, 3, 3}, false, {}},       // no direction
    };
    for (const Case& c : cases) {
        // No row expects the value 9, so it shows whether a refused intersection has written to
        // the output.
        D3DXVECTOR3 out(9, 9, 9);
        D3DXVECTOR3* result = D3DXPlaneIntersectLine(&out, &y2, &c.from, &c.to);
        if (c.hits) {
            ASSERT_EQ(result, &out);
            EXPECT_TRUE(VectorNear(out, c.expected));
        } else {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(out, D3DXVECTOR3(9, 9, 9));
        }
    }
}

// The same operations from GLM, which uses column vectors and column-major storage; a copy
// of the bytes converts between the two.
TEST(D3DXAgreesWithGlm, MatrixBuilders) {
    // The angles cover zero, both signs, one just short of pi and one beyond a full turn, 7.0
    // being more than 2 pi.
    const std::array<float, 5> angles = {0.0f, 0.4f, -1.3f, 2.9f, 7.0f};
    const std::array<glm::vec3, 4> axes = {glm::vec3(1, 0, 0), glm::vec3(0, -2, 0),
                                           glm::vec3(1, 2, 3), glm::vec3(-0.3f, 0.1f, 5)};
    D3DXMATRIX m;
    for (float a : angles) {
        // Adds the angle to the message of a failure inside this pass of the loop.
        SCOPED_TRACE(a);
        EXPECT_TRUE(MatrixNear(Build(D3DXMatrixRotationX, a),
                               FromGlm(glm::rotate(glm::mat4(1), a, glm::vec3(1, 0, 0)))));
        EXPECT_TRUE(MatrixNear(Build(D3DXMatrixRotationY, a),
                               FromGlm(glm::rotate(glm::mat4(1), a, glm::vec3(0, 1, 0)))));
        EXPECT_TRUE(MatrixNear(Build(D3DXMatrixRotationZ, a),
                               FromGlm(glm::rotate(glm::mat4(1), a, glm::vec3(0, 0, 1)))));
        for (const glm::vec3& axis : axes) {
            const D3DXVECTOR3 v(axis.x, axis.y, axis.z);
            // D3DX gets the axis at its original length while GLM gets it normalised, so the two
            // agree only if D3DX normalises it itself.
            EXPECT_TRUE(MatrixNear(*D3DXMatrixRotationAxis(&m, &v, a),
                                   FromGlm(glm::rotate(glm::mat4(1), a, glm::normalize(axis)))));
        }
        // Three different angles from one value, for example 0.4, -0.8 and 0.6, so mixed-up
        // arguments or a wrong rotation order would show.
        EXPECT_TRUE(MatrixNear(*D3DXMatrixRotationYawPitchRoll(&m, a, 0.5f * a - 1, 1 - a),
                               FromGlm(glm::yawPitchRoll(a, 0.5f * a - 1, 1 - a))));
        // The field of view runs from 0.5 to 0.5 + 7/3, about 2.83, and so stays between 0 and pi,
        // where the projection is defined. The GLM variant is the left-handed one with depth from
        // 0 to 1, the same convention as D3DX.
        EXPECT_TRUE(MatrixNear(
            *D3DXMatrixPerspectiveFovLH(&m, 0.5f + std::fabs(a) / 3, 1.5f, 0.25f, 300.0f),
            FromGlm(glm::perspectiveLH_ZO(0.5f + std::fabs(a) / 3, 1.5f, 0.25f, 300.0f))));
    }

    // No pair looks straight along the up vector, which would leave the sideways axis undefined.
    const std::array<std::array<glm::vec3, 2>, 3> views = {{
        {glm::vec3(0, 0, -5), glm::vec3(0, 0, 0)},
        {glm::vec3(3, 4, -2), glm::vec3(-1, 0.5f, 7)},
        {glm::vec3(-10, 2, 10), glm::vec3(0, 0, 0)},
    }};
    const D3DXVECTOR3 up(0, 1, 0);
    for (const auto& [eye, at] : views) {
        const D3DXVECTOR3 e(eye.x, eye.y, eye.z), t(at.x, at.y, at.z);
        EXPECT_TRUE(MatrixNear(*D3DXMatrixLookAtLH(&m, &e, &t, &up),
                               FromGlm(glm::lookAtLH(eye, at, glm::vec3(0, 1, 0)))));
    }
    EXPECT_TRUE(MatrixNear(*D3DXMatrixTranslation(&m, 1, -2, 3),
                           FromGlm(glm::translate(glm::mat4(1), glm::vec3(1, -2, 3)))));
    // The negative factor mirrors the y axis, so the sign has to survive.
    EXPECT_TRUE(MatrixNear(*D3DXMatrixScaling(&m, 1, -2, 3),
                           FromGlm(glm::scale(glm::mat4(1), glm::vec3(1, -2, 3)))));
}

TEST(D3DXAgreesWithGlm, VectorTransforms) {
    D3DXMATRIX m, r, p;
    D3DXMatrixRotationYawPitchRoll(&r, 0.3f, 1.2f, -0.8f);
    D3DXMatrixPerspectiveFovLH(&p, 1.0f, 1.3f, 0.5f, 50.0f);
    m = r * p;
    // The bytes are copied unchanged, so GLM's matrix times column vector equals the D3DX row
    // vector times matrix.
    const glm::mat4 g = glm::make_mat4(static_cast<const float*>(m));
    for (const glm::vec3& v : {glm::vec3(1, 2, 3), glm::vec3(-4, 0.5f, 9), glm::vec3(0, 0, 1)}) {
        const D3DXVECTOR3 d(v.x, v.y, v.z);
        D3DXVECTOR3 out;
        // GLM keeps w, so the expected point is divided by hand below to match what the coordinate
        // transform does. The projection in m makes w differ from 1.
        const glm::vec4 point = g * glm::vec4(v, 1);
        EXPECT_TRUE(VectorNear(*D3DXVec3TransformCoord(&out, &d, &m),
                               {point.x / point.w, point.y / point.w, point.z / point.w}));
        // With w = 0 the translation row contributes nothing, and the comparison drops the
        // resulting w without dividing by it.
        const glm::vec4 normal = g * glm::vec4(v, 0);
        EXPECT_TRUE(
            VectorNear(*D3DXVec3TransformNormal(&out, &d, &m), {normal.x, normal.y, normal.z}));
        const glm::vec3 n = glm::normalize(v);
        EXPECT_TRUE(VectorNear(*D3DXVec3Normalize(&out, &d), {n.x, n.y, n.z}));
        const glm::vec3 c = glm::cross(v, glm::vec3(0.5f, -1, 2));
        const D3DXVECTOR3 other(0.5f, -1, 2);
        EXPECT_TRUE(VectorNear(*D3DXVec3Cross(&out, &d, &other), {c.x, c.y, c.z}));
    }
}

} // namespace
