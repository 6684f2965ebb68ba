#pragma once
// The matrix that turns vertex normals into eye space, shared by every backend that lights
// vertices so that they all light alike.
#include <cmath>
#include <limits>

// Fills `out` with the matrix that carries normals along with the world-view matrix `m` (row
// vectors, as Direct3D's: a normal n becomes n * out): the transpose of the inverse of m's
// upper 3 x 3, worked out from the cofactors of the whole 4 x 4 matrix in double precision.
//
// Two kinds of matrix have no such inverse:
// - One that is not affine (its last column is not (0, 0, 0, 1)) maps points projectively, and
//   the inverse of the whole matrix then belongs to no direction of the normal; the normal
//   matrix is zero, so that such a draw gets no diffuse or specular light, only ambient and
//   emissive.
// - An affine one whose 3 x 3 part is singular (it flattens space onto a plane, a line or a
//   point, as planar shadows do) has no inverse at all; normals then pass unchanged, so that
//   the flattened geometry is lit as it was before flattening.
// A single entry of the inverse that does not fit in a float (a nearly singular matrix) is
// taken as zero rather than infinity.
inline void NormalMatrixOf(const float (&m)[4][4], float (&out)[3][3]) {
    for (auto& row : out)
        for (float& value : row)
            value = 0.0f;
    if (m[0][3] != 0.0f || m[1][3] != 0.0f || m[2][3] != 0.0f || m[3][3] != 1.0f) return;
    // Inverse by cofactors, in double so that a nearly singular matrix keeps its digits.
    double a[16];
    for (int i = 0; i < 16; ++i)
        a[i] = m[i / 4][i % 4];
    double inv[11];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] +
             a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] -
             a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] +
             a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] -
             a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] +
             a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] -
             a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] -
             a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] +
              a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    // The last column is (0, 0, 0, 1), so the determinant needs no cofactor of it.
    const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8];
    if (det == 0.0 || !std::isfinite(det)) {
        out[0][0] = out[1][1] = out[2][2] = 1.0f;
        return;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // out = transpose(inverse): out[i][j] = inverse[j][i].
            const double value = inv[j * 4 + i] / det;
            const bool fits = std::fabs(value) <= std::numeric_limits<float>::max();
            out[i][j] = fits ? static_cast<float>(value) : 0.0f;
        }
}
