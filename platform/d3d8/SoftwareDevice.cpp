#include "SoftwareDevice.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

std::atomic<unsigned> gRenderThreads{0};

// ------------------------------------------------------------------ small math

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline float Dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Normalised(Vec3 v) {
    const float length = std::sqrt(Dot(v, v));
    return length > 0.0f ? v * (1.0f / length) : v;
}

struct Mat4 {
    float m[4][4];
};

Mat4 ToMat(const D3DMATRIX& d) {
    Mat4 r;
    std::memcpy(r.m, d.m, sizeof(r.m));
    return r;
}

Mat4 Mul(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a.m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

// Row vector (x, y, z, 1) times m.
inline void TransformPoint(const Mat4& m, float x, float y, float z, float out[4]) {
    for (int j = 0; j < 4; ++j)
        out[j] = x * m.m[0][j] + y * m.m[1][j] + z * m.m[2][j] + m.m[3][j];
}
inline Vec3 TransformDirection(const Mat4& m, Vec3 v) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// The matrix that carries normals along with m: the transpose of m's inverse, of which the
// 3 x 3 part is used. The inverse is that of the whole 4 x 4 matrix, so that a matrix whose
// last column is not (0, 0, 0, 1) turns normals as the projective inverse does; a matrix
// without an inverse stands in for its own inverse, so that normals still turn with it.
Mat4 NormalMatrix(const Mat4& m) {
    // Inverse by cofactors, in double so that a nearly singular matrix keeps its digits.
    double a[16];
    for (int i = 0; i < 16; ++i)
        a[i] = m.m[i / 4][i % 4];
    double inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] +
             a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] -
             a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] +
             a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] -
              a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] -
             a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] +
             a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] -
             a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] +
              a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] +
             a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] -
             a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] +
              a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] -
              a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] -
             a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] +
             a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] -
              a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] +
              a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    Mat4 r{};
    const bool invertible = det != 0.0 && std::isfinite(det);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // r = transpose(inverse): r[i][j] = inverse[j][i].
            const double value = invertible ? inv[j * 4 + i] / det : a[j * 4 + i];
            r.m[i][j] = std::isfinite(value) ? static_cast<float>(value) : 0.0f;
        }
    r.m[3][3] = 1.0f;
    return r;
}

struct Color {
    float r = 0, g = 0, b = 0, a = 0;
};
inline Color Unpack(std::uint32_t c) {
    constexpr float k = 1.0f / 255.0f;
    return {static_cast<float>((c >> 16) & 0xFF) * k, static_cast<float>((c >> 8) & 0xFF) * k,
            static_cast<float>(c & 0xFF) * k, static_cast<float>(c >> 24) * k};
}
// NaN saturates to 0, so that no later conversion to an integer sees it.
inline float Saturate(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}
inline std::uint32_t ToByte(float v) {
    return static_cast<std::uint32_t>(Saturate(v) * 255.0f + 0.5f);
}
inline std::uint32_t Pack(const Color& c) {
    return (ToByte(c.a) << 24) | (ToByte(c.r) << 16) | (ToByte(c.g) << 8) | ToByte(c.b);
}
inline Color FromValue(const D3DCOLORVALUE& v) {
    return {v.r, v.g, v.b, v.a};
}

float AsFloat(DWORD bits) {
    return std::bit_cast<float>(bits);
}

// ------------------------------------------------------------------ processed vertices

constexpr int kMaxStages = 8;
constexpr int kMaxInterpolants = 2 + 4 + 3 + 3 * kMaxStages;

// A vertex after transform and lighting: clip position, screen position and the attributes
// the pixel stage interpolates.
struct PVertex {
    float clip[4];
    float sx, sy, sz, rhw;
    float color[4];
    float specular[3];
    float tex[kMaxStages][3]; // u, v, q of each active stage
    float pointSize;
};

enum class PrimKind : std::uint8_t { Triangle, Line, Point };

struct Prim {
    PrimKind kind;
    std::uint32_t v[3];
    std::uint32_t flat; // vertex that gives the colour under flat shading
};

// Stage 0 forms that skip the general argument and operation code: colour is texture times
// diffuse, alpha the texture's, the diffuse colour's or their product.
enum class SimpleStage : std::uint8_t {
    None,
    ModulateTextureAlpha,
    ModulateDiffuseAlpha,
    ModulateBothAlpha
};

struct StageSetup {
    SimpleStage simple;
    DWORD colorOp, colorArg[3], alphaOp, alphaArg[3], resultArg;
    const TextureImpl* texture;
    DWORD address[2];
    DWORD magFilter, minFilter, mipFilter;
    float lodBias;
    UINT maxMip;
    std::uint32_t borderWord;
    bool needsLod;
    bool usesTexture;
    // No texture is set, yet the colour or the alpha operation reads the texture argument.
    bool missingColor;
    bool missingAlpha;
    // Both are missing and the result goes to the current colour: the stage changes nothing.
    bool passes;
};

struct PixelSetup {
    int stages = 0;
    StageSetup stage[kMaxStages];
    Color factor;
    bool specularAdd = false;
    bool needsSpecular = false;
    bool flat = false;
    bool alphaTest = false;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    std::uint32_t alphaRef = 0;
    bool depthTest = false;
    bool depthWrite = false;
    DWORD depthFunc = D3DCMP_LESSEQUAL;
    bool blend = false;
    DWORD srcBlend = D3DBLEND_ONE, destBlend = D3DBLEND_ZERO, blendOp = D3DBLENDOP_ADD;
    DWORD writeMask = 0xF;
    float depthScale = 65535.0f;
    // Clip rectangle of the viewport in pixels, [x0, x1) x [y0, y1).
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

inline bool Compare(DWORD func, std::uint32_t value, std::uint32_t reference) {
    switch (func) {
    case D3DCMP_NEVER:
        return false;
    case D3DCMP_LESS:
        return value < reference;
    case D3DCMP_EQUAL:
        return value == reference;
    case D3DCMP_LESSEQUAL:
        return value <= reference;
    case D3DCMP_GREATER:
        return value > reference;
    case D3DCMP_NOTEQUAL:
        return value != reference;
    case D3DCMP_GREATEREQUAL:
        return value >= reference;
    default:
        return true;
    }
}

// ------------------------------------------------------------------ texture sampling

inline int Address(int i, int size, DWORD mode) {
    switch (mode) {
    case D3DTADDRESS_MIRROR: {
        const int period = size * 2;
        int m = i % period;
        if (m < 0) m += period;
        return m < size ? m : period - 1 - m;
    }
    case D3DTADDRESS_CLAMP:
        return i < 0 ? 0 : (i >= size ? size - 1 : i);
    case D3DTADDRESS_BORDER:
        return (i < 0 || i >= size) ? -1 : i;
    case D3DTADDRESS_MIRRORONCE: {
        if (i < 0) i = -i - 1;
        return i >= size ? size - 1 : i;
    }
    default: {
        // Most textures are a power of two wide; a mask spares the division.
        if ((size & (size - 1)) == 0) return i & (size - 1);
        int m = i % size;
        return m < 0 ? m + size : m;
    }
    }
}

// The texel as a packed word, with an opaque alpha for formats without one.
inline std::uint32_t TexelWord(const TextureLevel& level, int x, int y, const StageSetup& s,
                               std::uint32_t alphaFill) {
    x = Address(x, static_cast<int>(level.width), s.address[0]);
    y = Address(y, static_cast<int>(level.height), s.address[1]);
    if (x < 0 || y < 0) return s.borderWord;
    return level.texels[static_cast<std::size_t>(y) * level.width + x] | alphaFill;
}

// Keeps coordinates far outside the texture in a range where the float-to-int conversion is
// defined; wrapping and mirroring do not change with whole periods of 2^20 texels.
inline float TameCoordinate(float t) {
    if (!std::isfinite(t)) return 0.0f;
    if (t < -1048576.0f) return -1048576.0f + std::fmod(t, 2.0f);
    if (t > 1048576.0f) return 1048576.0f + std::fmod(t, 2.0f);
    return t;
}

// floor() for values that TameCoordinate has bounded; without SSE4.1 std::floor is a call.
inline int FloorToInt(float value) {
    const int i = static_cast<int>(value);
    return value < static_cast<float>(i) ? i - 1 : i;
}

// Bilinear filtering weighs the four texels with 8-bit fractions in integer arithmetic, as
// graphics hardware does; the result is exact and cheap.
Color SampleLevel(const TextureLevel& level, float u, float v, DWORD filter, const StageSetup& s,
                  std::uint32_t alphaFill) {
    const float fu = TameCoordinate(u * static_cast<float>(level.width));
    const float fv = TameCoordinate(v * static_cast<float>(level.height));
    if (filter != D3DTEXF_LINEAR && filter != D3DTEXF_ANISOTROPIC && filter < D3DTEXF_FLATCUBIC) {
        return Unpack(TexelWord(level, FloorToInt(fu), FloorToInt(fv), s, alphaFill));
    }
    const float x = fu - 0.5f, y = fv - 0.5f;
    const int x0 = FloorToInt(x), y0 = FloorToInt(y);
    const int wx = static_cast<int>((x - static_cast<float>(x0)) * 256.0f);
    const int wy = static_cast<int>((y - static_cast<float>(y0)) * 256.0f);
    std::uint32_t c00, c10, c01, c11;
    const UINT w = level.width, h = level.height;
    if (s.address[0] == D3DTADDRESS_WRAP && s.address[1] == D3DTADDRESS_WRAP &&
        (w & (w - 1)) == 0 && (h & (h - 1)) == 0) {
        // The common case: a power-of-two texture that repeats.
        const std::size_t xa = static_cast<unsigned>(x0) & (w - 1);
        const std::size_t xb = static_cast<unsigned>(x0 + 1) & (w - 1);
        const std::size_t ya = (static_cast<unsigned>(y0) & (h - 1)) * std::size_t{w};
        const std::size_t yb = (static_cast<unsigned>(y0 + 1) & (h - 1)) * std::size_t{w};
        const std::uint32_t* t = level.texels.data();
        c00 = t[ya + xa] | alphaFill;
        c10 = t[ya + xb] | alphaFill;
        c01 = t[yb + xa] | alphaFill;
        c11 = t[yb + xb] | alphaFill;
    } else {
        c00 = TexelWord(level, x0, y0, s, alphaFill);
        c10 = TexelWord(level, x0 + 1, y0, s, alphaFill);
        c01 = TexelWord(level, x0, y0 + 1, s, alphaFill);
        c11 = TexelWord(level, x0 + 1, y0 + 1, s, alphaFill);
    }
    const int ix = static_cast<int>(wx), iy = static_cast<int>(wy);
    auto channel = [&](int shift) {
        const int top = static_cast<int>((c00 >> shift) & 0xFF) * (256 - ix) +
                        static_cast<int>((c10 >> shift) & 0xFF) * ix;
        const int bottom = static_cast<int>((c01 >> shift) & 0xFF) * (256 - ix) +
                           static_cast<int>((c11 >> shift) & 0xFF) * ix;
        return static_cast<float>(top * (256 - iy) + bottom * iy) * (1.0f / (255.0f * 65536.0f));
    };
    const float out[4] = {channel(16), channel(8), channel(0), channel(24)};
    return {out[0], out[1], out[2], out[3]};
}

// log2 of a positive, finite value to about 2e-5, for the level of detail: the exponent from
// the bits, the mantissa's from the series 2 atanh(s) / ln 2 with s = (m - 1) / (m + 1). The
// same arithmetic on every path, and a quarter of the library call's time.
inline float LodLog2(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
    if (exponent == -127) return std::log2(value); // subnormal
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    const float series = s * (1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f))));
    return static_cast<float>(exponent) + series * 2.8853900817779268f;
}

// `lod` is log2 of the texels per pixel at level 0.
Color Sample(const StageSetup& s, float u, float v, float lod) {
    const auto& levels = s.texture->Levels();
    const std::uint32_t alpha = s.texture->HasAlpha() ? 0u : 0xFF000000u;
    const UINT base = std::min<UINT>(s.maxMip, static_cast<UINT>(levels.size()) - 1);
    lod += s.lodBias;
    if (!(lod > 0.0f)) return SampleLevel(levels[base], u, v, s.magFilter, s, alpha);
    const UINT last = static_cast<UINT>(levels.size()) - 1;
    if (s.mipFilter == D3DTEXF_NONE || base == last)
        return SampleLevel(levels[base], u, v, s.minFilter, s, alpha);
    const float position = std::min(lod, 64.0f) + static_cast<float>(base);
    if (s.mipFilter == D3DTEXF_POINT) {
        const UINT level = std::min(last, static_cast<UINT>(position + 0.5f));
        return SampleLevel(levels[level], u, v, s.minFilter, s, alpha);
    }
    const UINT l0 = std::min(last, static_cast<UINT>(position));
    const UINT l1 = std::min(last, l0 + 1);
    const float t = l0 == l1 ? 0.0f : position - static_cast<float>(l0);
    const Color a = SampleLevel(levels[l0], u, v, s.minFilter, s, alpha);
    if (t == 0.0f) return a;
    const Color b = SampleLevel(levels[l1], u, v, s.minFilter, s, alpha);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

// ------------------------------------------------------------------ texture stages

struct StageInputs {
    Color diffuse, specular, texture, current, temp, factor;
};

inline Color Argument(DWORD arg, const StageInputs& in) {
    Color c;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        c = in.diffuse;
        break;
    case D3DTA_CURRENT:
        c = in.current;
        break;
    case D3DTA_TEXTURE:
        c = in.texture;
        break;
    case D3DTA_TFACTOR:
        c = in.factor;
        break;
    case D3DTA_SPECULAR:
        c = in.specular;
        break;
    default:
        c = in.temp;
        break;
    }
    if (arg & D3DTA_COMPLEMENT) c = {1.0f - c.r, 1.0f - c.g, 1.0f - c.b, 1.0f - c.a};
    if (arg & D3DTA_ALPHAREPLICATE) c = {c.a, c.a, c.a, c.a};
    return c;
}

// A texture operation on three channels (or one, for alpha): `a1`, `a2` and `a0` are arguments
// 1, 2 and 0, `alpha1` the alpha of argument 1. One switch per operation, not per channel.
template <int N>
inline void Operate(DWORD op, const float* a1, const float* a2, const float* a0,
                    const StageInputs& in, float alpha1, float* out) {
    switch (op) {
    case D3DTOP_SELECTARG1:
        for (int c = 0; c < N; ++c)
            out[c] = a1[c];
        return;
    case D3DTOP_SELECTARG2:
        for (int c = 0; c < N; ++c)
            out[c] = a2[c];
        return;
    case D3DTOP_MODULATE:
        for (int c = 0; c < N; ++c)
            out[c] = a1[c] * a2[c];
        return;
    case D3DTOP_MODULATE2X:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate(a1[c] * a2[c] * 2.0f);
        return;
    case D3DTOP_MODULATE4X:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate(a1[c] * a2[c] * 4.0f);
        return;
    case D3DTOP_ADD:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate(a1[c] + a2[c]);
        return;
    case D3DTOP_ADDSIGNED:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate(a1[c] + a2[c] - 0.5f);
        return;
    case D3DTOP_ADDSIGNED2X:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate((a1[c] + a2[c] - 0.5f) * 2.0f);
        return;
    case D3DTOP_SUBTRACT:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate(a1[c] - a2[c]);
        return;
    case D3DTOP_ADDSMOOTH:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate(a1[c] + a2[c] - a1[c] * a2[c]);
        return;
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDFACTORALPHA:
    case D3DTOP_BLENDCURRENTALPHA: {
        const float t = op == D3DTOP_BLENDDIFFUSEALPHA   ? in.diffuse.a
                        : op == D3DTOP_BLENDTEXTUREALPHA ? in.texture.a
                        : op == D3DTOP_BLENDFACTORALPHA  ? in.factor.a
                                                         : in.current.a;
        for (int c = 0; c < N; ++c)
            out[c] = a1[c] * t + a2[c] * (1.0f - t);
        return;
    }
    case D3DTOP_BLENDTEXTUREALPHAPM:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate(a1[c] + a2[c] * (1.0f - in.texture.a));
        return;
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate(a1[c] + alpha1 * a2[c]);
        return;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate(a1[c] + (1.0f - alpha1) * a2[c]);
        return;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate((1.0f - a1[c]) * a2[c] + alpha1);
        return;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate(a1[c] * a2[c] + alpha1);
        return;
    case D3DTOP_MULTIPLYADD:
        for (int c = 0; c < N; ++c)
            out[c] = Saturate(a0[c] + a1[c] * a2[c]);
        return;
    case D3DTOP_LERP:
        for (int c = 0; c < N; ++c)
            out[c] = a0[c] * a1[c] + (1.0f - a0[c]) * a2[c];
        return;
    default:
        // Premodulate and bump mapping are not rendered: the argument passes on.
        for (int c = 0; c < N; ++c)
            out[c] = a1[c];
        return;
    }
}

inline bool UsesArgumentZero(DWORD op) {
    return op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP;
}

// Whether a colour or alpha operation reads the texture argument (args: 1, 2 and 0).
bool ReadsTexture(DWORD op, const DWORD* args) {
    const auto isTexture = [](DWORD arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    if (op == D3DTOP_DISABLE) return false;
    if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM) return true;
    if (isTexture(args[0]) && op != D3DTOP_SELECTARG2) return true;
    if (isTexture(args[1]) && op != D3DTOP_SELECTARG1) return true;
    return isTexture(args[2]) && UsesArgumentZero(op);
}

// ------------------------------------------------------------------ the draw

struct TriangleSetup {
    const PVertex* v[3] = {nullptr, nullptr, nullptr};
    const PVertex* flat = nullptr;
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    // Edge functions in sub-pixel units: E = a * x + b * y + c for pixel (x, y), with a
    // and b already scaled to whole pixels and c holding the top-left bias.
    std::int64_t a[3], b[3], c[3];
    float originX = 0.0f, originY = 0.0f;
};

// Buffers of a draw, kept by the device from one draw to the next so that a frame does not
// allocate and fault in fresh memory for every draw.
struct DrawScratch {
    std::vector<PVertex> processed;
    std::vector<PVertex> extra;
    std::vector<Prim> prims;
    std::vector<TriangleSetup> triangles;
    std::vector<float> planes;
    // Per set-up chunk and band, the primitives that reach the band's rows, in draw order.
    std::vector<std::vector<std::uint32_t>> bins;
};

class DrawJob {
public:
    DrawJob(const DeviceState& state, SoftwareDevice::Target& target, const DrawCall& draw,
            WorkerPool& pool, DrawScratch& scratch)
        : state_(state), target_(target), draw_(draw), pool_(pool), processed_(scratch.processed),
          extra_(scratch.extra), prims_(scratch.prims), triangles_(scratch.triangles),
          planes_(scratch.planes), bins_(scratch.bins) {}

    void Run();

private:
    void PrepareTransforms();
    void PreparePixels();
    void ProcessVertices(UINT begin, UINT end);
    void ProcessVertex(const BYTE* data, PVertex& out) const;
    void Light(Vec3 position, Vec3 normal, const Color& vertexDiffuse, bool hasDiffuse,
               const Color& vertexSpecular, bool hasSpecular, PVertex& out) const;
    void Assemble();
    void EmitTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t flat);
    void EmitClipped(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t flat);
    void EmitLine(std::uint32_t a, std::uint32_t b, std::uint32_t flat);
    void EmitPoint(std::uint32_t a);
    std::uint32_t NewVertex(const PVertex& v);
    void ToScreen(PVertex& v) const;
    const PVertex& Vertex(std::uint32_t id) const {
        return id < processed_.size() ? processed_[id] : extra_[id - processed_.size()];
    }
    std::uint32_t VertexId(std::uint64_t drawIndex) const {
        return static_cast<std::uint32_t>(drawIndex - draw_.firstVertex);
    }
    std::uint64_t IndexAt(UINT i) const {
        if (!draw_.indices) return std::uint64_t{draw_.firstVertex} + i;
        const std::uint64_t raw = draw_.indices32
                                      ? static_cast<const std::uint32_t*>(draw_.indices)[i]
                                      : static_cast<const std::uint16_t*>(draw_.indices)[i];
        return raw + static_cast<std::uint64_t>(draw_.baseVertex);
    }

    void RasterBand(unsigned band, unsigned bands);
    // What a pixel's shading needs, already divided by w.
    struct Fragment {
        Color diffuse, specular;
        float u[kMaxStages], v[kMaxStages], lod[kMaxStages];
    };
    bool SetupTriangle(const Prim& prim, TriangleSetup& setup, float* planes) const;
    void RasterTriangle(std::size_t index, unsigned band, unsigned bands);
    bool DepthPasses(std::size_t offset, float z, std::uint32_t& depth) const;
    void ShadeWeighted(int x, int y, float z, const float weights[3], const PVertex* const v[3],
                       const PVertex& flat);
    void ShadeFragment(std::size_t offset, std::uint32_t depth, const Fragment& fragment);
    void RasterLine(const Prim& prim, unsigned band, unsigned bands);
    void RasterPoint(const Prim& prim, unsigned band, unsigned bands);

    const DeviceState& state_;
    SoftwareDevice::Target& target_;
    const DrawCall& draw_;
    WorkerPool& pool_;

    FvfLayout layout_;
    Mat4 worldView_{}, worldViewProjection_{}, normalMatrix_{};
    bool lighting_ = false;
    bool normalise_ = false;
    bool localViewer_ = true;
    bool specular_ = false;
    int activeStages_ = 0;
    Mat4 textureMatrix_[kMaxStages]{};
    struct LightSetup {
        D3DLIGHTTYPE type;
        Color diffuse, specular, ambient;
        Vec3 position, direction;
        float range, falloff, att0, att1, att2, cosTheta, cosPhi;
    };
    std::vector<LightSetup> lights_;
    Color globalAmbient_;
    D3DMATERIAL8 material_{};
    DWORD diffuseSource_ = 0, ambientSource_ = 0, specularSource_ = 0, emissiveSource_ = 0;
    float guard_ = 1.0f;

    PixelSetup pixels_;
    DWORD fill_ = D3DFILL_SOLID;
    float pointMin_ = 0.0f, pointMax_ = 64.0f;
    DWORD cull_ = D3DCULL_CCW;

    std::vector<PVertex>& processed_;
    std::vector<PVertex>& extra_;
    std::vector<Prim>& prims_;
    std::vector<TriangleSetup>& triangles_;
    // Per triangle, `interpolants_` planes of three floats: 1/w, z, then the colours and the
    // texture coordinates, each multiplied by 1/w.
    int interpolants_ = 0;
    std::vector<float>& planes_;
    std::vector<std::vector<std::uint32_t>>& bins_;
    std::size_t binChunks_ = 0;
    void Bin(std::size_t chunk, std::size_t index, unsigned bands);
#if defined(__SSE2__)
    // One textured stage of the simple kind, Gouraud colour without specular, no write mask
    // and at most the usual transparency: such spans take FastSpan.
    bool fastSpan_ = false;
    // No stage changes the diffuse colour (untextured geometry under the usual stages), with
    // the same limits otherwise: such spans take FastSpan<false>.
    bool colourSpan_ = false;
    template <bool Textured>
    void FastSpan(const float* planes, const float* value, std::size_t offset, int count);
    __m128 FastTexel(const float* planes, float u, float v, float inv) const;
    struct LevelChoice ChooseLevels(const float* planes, float u, float v, float inv) const;
    bool FastTexels(const float* planes, __m128 u, __m128 v, __m128 inv, __m128 out[4]) const;
    // The fast path's texture repeats, is a power of two wide and high, and filters linearly
    // also between levels: whole groups of four pixels may be sampled at once.
    bool wideTrilinear_ = false;
#endif
};

void DrawJob::PrepareTransforms() {
    const auto& rs = state_.renderStates;
    worldView_ = Mul(ToMat(state_.worldMatrices[0]), ToMat(state_.view));
    worldViewProjection_ = Mul(worldView_, ToMat(state_.projection));
    normalMatrix_ = NormalMatrix(worldView_);
    lighting_ = rs[D3DRS_LIGHTING] != 0 && !layout_.pretransformed;
    normalise_ = rs[D3DRS_NORMALIZENORMALS] != 0;
    localViewer_ = rs[D3DRS_LOCALVIEWER] != 0;
    specular_ = rs[D3DRS_SPECULARENABLE] != 0;
    globalAmbient_ = Unpack(rs[D3DRS_AMBIENT]);
    material_ = state_.material;
    const bool colorVertex = rs[D3DRS_COLORVERTEX] != 0;
    diffuseSource_ = colorVertex ? rs[D3DRS_DIFFUSEMATERIALSOURCE] : D3DMCS_MATERIAL;
    ambientSource_ = colorVertex ? rs[D3DRS_AMBIENTMATERIALSOURCE] : D3DMCS_MATERIAL;
    specularSource_ = colorVertex ? rs[D3DRS_SPECULARMATERIALSOURCE] : D3DMCS_MATERIAL;
    emissiveSource_ = colorVertex ? rs[D3DRS_EMISSIVEMATERIALSOURCE] : D3DMCS_MATERIAL;
    const Mat4 view = ToMat(state_.view);
    for (const auto& [index, slot] : state_.lights) {
        if (!slot.enabled) continue;
        const D3DLIGHT8& l = slot.light;
        LightSetup s{};
        s.type = l.Type;
        s.diffuse = FromValue(l.Diffuse);
        s.specular = FromValue(l.Specular);
        s.ambient = FromValue(l.Ambient);
        float p[4];
        TransformPoint(view, l.Position.x, l.Position.y, l.Position.z, p);
        s.position = {p[0], p[1], p[2]};
        s.direction =
            Normalised(TransformDirection(view, {l.Direction.x, l.Direction.y, l.Direction.z}));
        s.range = l.Range;
        s.falloff = l.Falloff;
        s.att0 = l.Attenuation0;
        s.att1 = l.Attenuation1;
        s.att2 = l.Attenuation2;
        s.cosTheta = std::cos(l.Theta * 0.5f);
        s.cosPhi = std::cos(l.Phi * 0.5f);
        lights_.push_back(s);
    }
    for (int s = 0; s < kMaxStages; ++s)
        textureMatrix_[s] = ToMat(state_.textureMatrices[s]);
    // Guard band: geometry is clipped against the view's sides only this far out, which keeps
    // screen coordinates well inside the range of the fixed-point edge functions.
    const float half = static_cast<float>(std::max(state_.viewport.Width, state_.viewport.Height));
    guard_ = std::max(1.0f, 8192.0f / std::max(1.0f, half));
}

void DrawJob::PreparePixels() {
    const auto& rs = state_.renderStates;
    PixelSetup& p = pixels_;
    int stages = 0;
    for (; stages < kMaxStages; ++stages) {
        const auto& ts = state_.stageStates[stages];
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
        StageSetup& s = p.stage[stages];
        s.colorOp = ts[D3DTSS_COLOROP];
        s.colorArg[0] = ts[D3DTSS_COLORARG1];
        s.colorArg[1] = ts[D3DTSS_COLORARG2];
        s.colorArg[2] = ts[D3DTSS_COLORARG0];
        s.alphaOp = ts[D3DTSS_ALPHAOP];
        s.alphaArg[0] = ts[D3DTSS_ALPHAARG1];
        s.alphaArg[1] = ts[D3DTSS_ALPHAARG2];
        s.alphaArg[2] = ts[D3DTSS_ALPHAARG0];
        s.resultArg = ts[D3DTSS_RESULTARG];
        s.texture = state_.textures[stages];
        s.address[0] = ts[D3DTSS_ADDRESSU];
        s.address[1] = ts[D3DTSS_ADDRESSV];
        s.magFilter = ts[D3DTSS_MAGFILTER];
        s.minFilter = ts[D3DTSS_MINFILTER];
        s.mipFilter = ts[D3DTSS_MIPFILTER];
        s.lodBias = AsFloat(ts[D3DTSS_MIPMAPLODBIAS]);
        if (!std::isfinite(s.lodBias)) s.lodBias = 0.0f;
        s.maxMip = ts[D3DTSS_MAXMIPLEVEL];
        s.borderWord = ts[D3DTSS_BORDERCOLOR];
        s.usesTexture = s.texture != nullptr;
        s.missingColor = !s.usesTexture && ReadsTexture(s.colorOp, s.colorArg);
        s.missingAlpha = !s.usesTexture && ReadsTexture(s.alphaOp, s.alphaArg);
        s.passes = s.missingColor && s.missingAlpha &&
                   (s.resultArg & D3DTA_SELECTMASK) == D3DTA_CURRENT;
        s.needsLod =
            s.usesTexture && (s.magFilter != s.minFilter ||
                              (s.mipFilter != D3DTEXF_NONE && s.texture->Levels().size() > 1));
    }
    p.stages = stages;
    activeStages_ = stages;
    if (stages >= 1) {
        // In the first stage "current" is the diffuse colour.
        StageSetup& s0 = p.stage[0];
        auto isTexture = [](DWORD arg) { return arg == D3DTA_TEXTURE; };
        auto isDiffuse = [](DWORD arg) { return arg == D3DTA_DIFFUSE || arg == D3DTA_CURRENT; };
        const bool colorModulate = s0.usesTexture && s0.colorOp == D3DTOP_MODULATE &&
                                   ((isTexture(s0.colorArg[0]) && isDiffuse(s0.colorArg[1])) ||
                                    (isDiffuse(s0.colorArg[0]) && isTexture(s0.colorArg[1]))) &&
                                   (s0.resultArg & D3DTA_SELECTMASK) == D3DTA_CURRENT;
        const DWORD a1 = s0.alphaArg[0], a2 = s0.alphaArg[1];
        SimpleStage simple = SimpleStage::None;
        if (s0.alphaOp == D3DTOP_MODULATE &&
            ((isTexture(a1) && isDiffuse(a2)) || (isDiffuse(a1) && isTexture(a2))))
            simple = SimpleStage::ModulateBothAlpha;
        else if ((s0.alphaOp == D3DTOP_SELECTARG1 && isTexture(a1)) ||
                 (s0.alphaOp == D3DTOP_SELECTARG2 && isTexture(a2)))
            simple = SimpleStage::ModulateTextureAlpha;
        else if ((s0.alphaOp == D3DTOP_SELECTARG1 && isDiffuse(a1)) ||
                 (s0.alphaOp == D3DTOP_SELECTARG2 && isDiffuse(a2)) || s0.alphaOp == D3DTOP_DISABLE)
            simple = SimpleStage::ModulateDiffuseAlpha;
        s0.simple = colorModulate ? simple : SimpleStage::None;
    }
    for (int i = 1; i < stages; ++i)
        p.stage[i].simple = SimpleStage::None;
    p.factor = Unpack(rs[D3DRS_TEXTUREFACTOR]);
    p.specularAdd = rs[D3DRS_SPECULARENABLE] != 0;
    p.needsSpecular = p.specularAdd;
    for (int i = 0; i < stages; ++i)
        for (DWORD arg : {p.stage[i].colorArg[0], p.stage[i].colorArg[1], p.stage[i].colorArg[2],
                          p.stage[i].alphaArg[0], p.stage[i].alphaArg[1], p.stage[i].alphaArg[2]})
            if ((arg & D3DTA_SELECTMASK) == D3DTA_SPECULAR) p.needsSpecular = true;
    p.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    p.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
    p.alphaFunc = rs[D3DRS_ALPHAFUNC];
    p.alphaRef = rs[D3DRS_ALPHAREF] & 0xFFu;
    const bool hasDepth = !target_.depth.empty();
    p.depthTest = hasDepth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    p.depthWrite = p.depthTest && rs[D3DRS_ZWRITEENABLE] != 0;
    p.depthFunc = rs[D3DRS_ZFUNC];
    p.depthScale = target_.depthBits == 24 ? 16777215.0f : 65535.0f;
    p.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    p.srcBlend = rs[D3DRS_SRCBLEND];
    p.destBlend = rs[D3DRS_DESTBLEND];
    p.blendOp = rs[D3DRS_BLENDOP];
    p.writeMask = rs[D3DRS_COLORWRITEENABLE] & 0xFu;
    const D3DVIEWPORT8& vp = state_.viewport;
    p.x0 = static_cast<int>(vp.X);
    p.y0 = static_cast<int>(vp.Y);
    p.x1 = static_cast<int>(std::min(vp.X + vp.Width, target_.width));
    p.y1 = static_cast<int>(std::min(vp.Y + vp.Height, target_.height));
    fill_ = rs[D3DRS_FILLMODE];
    pointMin_ = AsFloat(rs[D3DRS_POINTSIZE_MIN]);
    pointMax_ = AsFloat(rs[D3DRS_POINTSIZE_MAX]);
    cull_ = rs[D3DRS_CULLMODE];
#if defined(__SSE2__)
    // Stages after the first that change nothing do not stand in the way of a span path.
    bool laterPass = true;
    for (int i = 1; i < stages; ++i)
        laterPass = laterPass && p.stage[i].passes;
    const bool spanStates =
        laterPass && !p.flat && !p.needsSpecular && p.writeMask == 0xF &&
        (!p.blend || (p.srcBlend == D3DBLEND_SRCALPHA && p.destBlend == D3DBLEND_INVSRCALPHA &&
                      p.blendOp == D3DBLENDOP_ADD));
    fastSpan_ = spanStates && stages >= 1 && p.stage[0].simple != SimpleStage::None;
    if (fastSpan_) {
        const StageSetup& s0 = p.stage[0];
        const auto& top = s0.texture->Levels()[0];
        auto linear = [](DWORD f) {
            return f == D3DTEXF_LINEAR || f == D3DTEXF_ANISOTROPIC || f >= D3DTEXF_FLATCUBIC;
        };
        wideTrilinear_ = s0.needsLod && (top.width & (top.width - 1)) == 0 &&
                         (top.height & (top.height - 1)) == 0 &&
                         s0.address[0] == D3DTADDRESS_WRAP && s0.address[1] == D3DTADDRESS_WRAP &&
                         linear(s0.minFilter) && linear(s0.magFilter);
    }
    // The first stage gives the diffuse colour and alpha: it passes, selects them, or there
    // is none.
    bool diffuseOnly = stages == 0;
    if (stages >= 1) {
        const StageSetup& s0 = p.stage[0];
        auto selectsDiffuse = [](DWORD op, const DWORD* args) {
            auto diffuse = [](DWORD arg) { return arg == D3DTA_DIFFUSE || arg == D3DTA_CURRENT; };
            return (op == D3DTOP_SELECTARG1 && diffuse(args[0])) ||
                   (op == D3DTOP_SELECTARG2 && diffuse(args[1]));
        };
        diffuseOnly = s0.passes || (!s0.usesTexture && selectsDiffuse(s0.colorOp, s0.colorArg) &&
                                    (s0.alphaOp == D3DTOP_DISABLE ||
                                     selectsDiffuse(s0.alphaOp, s0.alphaArg)) &&
                                    (s0.resultArg & D3DTA_SELECTMASK) == D3DTA_CURRENT);
    }
    colourSpan_ = spanStates && diffuseOnly;
#endif
}

inline Color ReadColor(const BYTE* p) {
    std::uint32_t c;
    std::memcpy(&c, p, 4);
    return Unpack(c);
}

void DrawJob::Light(Vec3 position, Vec3 normal, const Color& vertexDiffuse, bool hasDiffuse,
                    const Color& vertexSpecular, bool hasSpecular, PVertex& out) const {
    auto source = [&](DWORD which, const D3DCOLORVALUE& fallback) {
        if (which == D3DMCS_COLOR1 && hasDiffuse) return vertexDiffuse;
        if (which == D3DMCS_COLOR2 && hasSpecular) return vertexSpecular;
        return FromValue(fallback);
    };
    const Color md = source(diffuseSource_, material_.Diffuse);
    const Color ma = source(ambientSource_, material_.Ambient);
    const Color ms = source(specularSource_, material_.Specular);
    const Color me = source(emissiveSource_, material_.Emissive);
    Vec3 ambient{globalAmbient_.r, globalAmbient_.g, globalAmbient_.b};
    Vec3 diffuse, specular;
    const Vec3 toEye = localViewer_ ? Normalised(position * -1.0f) : Vec3{0.0f, 0.0f, -1.0f};
    for (const LightSetup& l : lights_) {
        Vec3 toLight;
        float attenuation = 1.0f;
        if (l.type == D3DLIGHT_DIRECTIONAL) {
            toLight = l.direction * -1.0f;
        } else {
            const Vec3 delta = l.position - position;
            const float distance = std::sqrt(Dot(delta, delta));
            if (distance > l.range) continue;
            toLight = distance > 0.0f ? delta * (1.0f / distance) : Vec3{0.0f, 0.0f, 0.0f};
            const float denominator = l.att0 + l.att1 * distance + l.att2 * distance * distance;
            attenuation = denominator > 0.0f ? 1.0f / denominator : 1.0f;
            if (l.type == D3DLIGHT_SPOT) {
                const float rho = Dot(toLight * -1.0f, l.direction);
                if (rho <= l.cosPhi) {
                    attenuation = 0.0f;
                } else if (rho <= l.cosTheta) {
                    const float t = (rho - l.cosPhi) / (l.cosTheta - l.cosPhi);
                    attenuation *= l.falloff == 1.0f ? t : std::pow(t, l.falloff);
                }
            }
        }
        if (attenuation <= 0.0f) continue;
        ambient = ambient + Vec3{l.ambient.r, l.ambient.g, l.ambient.b} * attenuation;
        const float nDotL = Dot(normal, toLight);
        if (nDotL <= 0.0f) continue;
        diffuse = diffuse + Vec3{l.diffuse.r, l.diffuse.g, l.diffuse.b} * (nDotL * attenuation);
        if (specular_) {
            const float nDotH = Dot(normal, Normalised(toLight + toEye));
            if (nDotH > 0.0f) {
                const float power =
                    material_.Power > 0.0f ? std::pow(nDotH, material_.Power) : 1.0f;
                specular = specular +
                           Vec3{l.specular.r, l.specular.g, l.specular.b} * (power * attenuation);
            }
        }
    }
    out.color[0] = Saturate(me.r + ambient.x * ma.r + diffuse.x * md.r);
    out.color[1] = Saturate(me.g + ambient.y * ma.g + diffuse.y * md.g);
    out.color[2] = Saturate(me.b + ambient.z * ma.b + diffuse.z * md.b);
    out.color[3] = Saturate(md.a);
    out.specular[0] = Saturate(specular.x * ms.r);
    out.specular[1] = Saturate(specular.y * ms.g);
    out.specular[2] = Saturate(specular.z * ms.b);
}

void DrawJob::ProcessVertex(const BYTE* data, PVertex& out) const {
    float position[4];
    std::memcpy(position, data + layout_.position, layout_.pretransformed ? 16 : 12);
    Vec3 normal;
    if (layout_.normal >= 0) std::memcpy(&normal, data + layout_.normal, 12);
    const bool hasDiffuse = layout_.diffuse >= 0;
    const bool hasSpecular = layout_.specular >= 0;
    const Color diffuse = hasDiffuse ? ReadColor(data + layout_.diffuse) : Color{1, 1, 1, 1};
    const Color specular = hasSpecular ? ReadColor(data + layout_.specular) : Color{0, 0, 0, 0};
    out.pointSize = AsFloat(state_.renderStates[D3DRS_POINTSIZE]);
    if (layout_.pointSize >= 0) std::memcpy(&out.pointSize, data + layout_.pointSize, 4);
    if (!std::isfinite(out.pointSize)) out.pointSize = 1.0f;

    Vec3 eyePosition, eyeNormal;
    if (layout_.pretransformed) {
        const float rhw = position[3];
        const float w = (rhw != 0.0f && std::isfinite(rhw)) ? 1.0f / rhw : 1.0f;
        out.sx = position[0];
        out.sy = position[1];
        out.sz = position[2];
        out.rhw = 1.0f / w;
        // A clip position that the clipper leaves alone and the screen mapping reproduces.
        out.clip[0] = 0.0f;
        out.clip[1] = 0.0f;
        out.clip[2] = 0.5f * w;
        out.clip[3] = w;
    } else {
        TransformPoint(worldViewProjection_, position[0], position[1], position[2], out.clip);
        float eye[4];
        TransformPoint(worldView_, position[0], position[1], position[2], eye);
        eyePosition = {eye[0], eye[1], eye[2]};
        eyeNormal = TransformDirection(normalMatrix_, normal);
        if (normalise_) eyeNormal = Normalised(eyeNormal);
    }
    if (lighting_) {
        Light(eyePosition, eyeNormal, diffuse, hasDiffuse, specular, hasSpecular, out);
    } else {
        out.color[0] = diffuse.r;
        out.color[1] = diffuse.g;
        out.color[2] = diffuse.b;
        out.color[3] = diffuse.a;
        out.specular[0] = specular.r;
        out.specular[1] = specular.g;
        out.specular[2] = specular.b;
    }
    for (int s = 0; s < activeStages_; ++s) {
        const DWORD index = state_.stageStates[s][D3DTSS_TEXCOORDINDEX];
        const DWORD set = index & 0xFFFFu;
        float in[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        UINT count = 2;
        switch (index & 0xFFFF0000u) {
        case D3DTSS_TCI_CAMERASPACENORMAL:
            in[0] = eyeNormal.x;
            in[1] = eyeNormal.y;
            in[2] = eyeNormal.z;
            count = 3;
            break;
        case D3DTSS_TCI_CAMERASPACEPOSITION:
            in[0] = eyePosition.x;
            in[1] = eyePosition.y;
            in[2] = eyePosition.z;
            count = 3;
            break;
        case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR: {
            const Vec3 view = localViewer_ ? Normalised(eyePosition) : Vec3{0.0f, 0.0f, 1.0f};
            const Vec3 r = view - eyeNormal * (2.0f * Dot(eyeNormal, view));
            in[0] = r.x;
            in[1] = r.y;
            in[2] = r.z;
            count = 3;
            break;
        }
        default:
            if (set < layout_.texSets) {
                count = layout_.texSize[set];
                std::memcpy(in, data + layout_.texOffset[set], count * 4);
            }
            break;
        }
        const DWORD flags = state_.stageStates[s][D3DTSS_TEXTURETRANSFORMFLAGS];
        const UINT outCount = flags & 7u;
        float* t = out.tex[s];
        if (outCount == 0) {
            t[0] = in[0];
            t[1] = in[1];
            t[2] = 1.0f;
            continue;
        }
        // A coordinate with fewer than four components continues with a 1, then zeros, so
        // that the matrix row after the last component acts as a translation.
        if (count < 4) in[count] = 1.0f;
        const Mat4& m = textureMatrix_[s];
        float o[4];
        for (int j = 0; j < 4; ++j)
            o[j] = in[0] * m.m[0][j] + in[1] * m.m[1][j] + in[2] * m.m[2][j] + in[3] * m.m[3][j];
        t[0] = o[0];
        t[1] = outCount >= 2 ? o[1] : 0.0f;
        t[2] = (flags & D3DTTFF_PROJECTED) ? o[outCount - 1] : 1.0f;
    }
}

void DrawJob::ProcessVertices(UINT begin, UINT end) {
    for (UINT i = begin; i < end; ++i) {
        const BYTE* data = draw_.vertices + std::size_t{draw_.firstVertex + i} * draw_.stride;
        PVertex& v = processed_[i];
        ProcessVertex(data, v);
        if (!layout_.pretransformed) ToScreen(v);
    }
}

void DrawJob::ToScreen(PVertex& v) const {
    const D3DVIEWPORT8& vp = state_.viewport;
    const float w = v.clip[3];
    const float inv = w != 0.0f ? 1.0f / w : 0.0f;
    v.rhw = inv;
    v.sx =
        static_cast<float>(vp.X) + (v.clip[0] * inv + 1.0f) * 0.5f * static_cast<float>(vp.Width);
    v.sy =
        static_cast<float>(vp.Y) + (1.0f - v.clip[1] * inv) * 0.5f * static_cast<float>(vp.Height);
    v.sz = vp.MinZ + v.clip[2] * inv * (vp.MaxZ - vp.MinZ);
}

std::uint32_t DrawJob::NewVertex(const PVertex& v) {
    extra_.push_back(v);
    return static_cast<std::uint32_t>(processed_.size() + extra_.size() - 1);
}

// Signed distances to the clip planes: positive inside. Planes: near, far, and the guard band
// on both sides of x and y.
inline void PlaneDistances(const float c[4], float g, float d[6]) {
    d[0] = c[2];
    d[1] = c[3] - c[2];
    d[2] = g * c[3] - c[0];
    d[3] = g * c[3] + c[0];
    d[4] = g * c[3] - c[1];
    d[5] = g * c[3] + c[1];
}

PVertex Lerp(const PVertex& a, const PVertex& b, float t) {
    PVertex r;
    const float* pa = reinterpret_cast<const float*>(&a);
    const float* pb = reinterpret_cast<const float*>(&b);
    float* pr = reinterpret_cast<float*>(&r);
    constexpr std::size_t n = sizeof(PVertex) / sizeof(float);
    for (std::size_t i = 0; i < n; ++i)
        pr[i] = pa[i] + (pb[i] - pa[i]) * t;
    return r;
}

void DrawJob::EmitTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t flat) {
    if (!layout_.pretransformed) {
        float d[3][6];
        PlaneDistances(Vertex(a).clip, guard_, d[0]);
        PlaneDistances(Vertex(b).clip, guard_, d[1]);
        PlaneDistances(Vertex(c).clip, guard_, d[2]);
        bool inside = true;
        for (int p = 0; p < 6; ++p) {
            if (d[0][p] < 0.0f && d[1][p] < 0.0f && d[2][p] < 0.0f) return;
            if (!(d[0][p] >= 0.0f && d[1][p] >= 0.0f && d[2][p] >= 0.0f)) inside = false;
        }
        if (!inside) {
            // Sutherland-Hodgman in homogeneous space; new vertices carry every attribute.
            std::uint32_t polygon[12] = {a, b, c};
            std::uint32_t next[12];
            int count = 3;
            for (int p = 0; p < 6 && count >= 3; ++p) {
                int out = 0;
                for (int i = 0; i < count; ++i) {
                    const std::uint32_t u = polygon[i], v = polygon[(i + 1) % count];
                    float du[6], dv[6];
                    PlaneDistances(Vertex(u).clip, guard_, du);
                    PlaneDistances(Vertex(v).clip, guard_, dv);
                    if (du[p] >= 0.0f) next[out++] = u;
                    if ((du[p] >= 0.0f) != (dv[p] >= 0.0f) && out < 12) {
                        const float t = du[p] / (du[p] - dv[p]);
                        PVertex made = Lerp(Vertex(u), Vertex(v), t);
                        ToScreen(made);
                        next[out++] = NewVertex(made);
                    }
                    if (out >= 11) break;
                }
                count = out;
                std::copy(next, next + count, polygon);
            }
            // The pieces lie inside up to rounding; clipping them again could go on forever.
            for (int i = 1; i + 1 < count; ++i)
                EmitClipped(polygon[0], polygon[i], polygon[i + 1], flat);
            return;
        }
    }
    EmitClipped(a, b, c, flat);
}

void DrawJob::EmitClipped(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t flat) {
    if (!layout_.pretransformed &&
        (Vertex(a).clip[3] <= 0.0f || Vertex(b).clip[3] <= 0.0f || Vertex(c).clip[3] <= 0.0f))
        return;
    const PVertex &va = Vertex(a), &vb = Vertex(b), &vc = Vertex(c);
    // Pre-transformed vertices are not clipped; ones this far off the screen are dropped so
    // that the fixed-point edge functions cannot overflow.
    constexpr float kFar = 1048576.0f;
    for (const PVertex* v : {&va, &vb, &vc})
        if (!(std::fabs(v->sx) < kFar && std::fabs(v->sy) < kFar)) return;
    const float area = (vb.sx - va.sx) * (vc.sy - va.sy) - (vc.sx - va.sx) * (vb.sy - va.sy);
    if (!std::isfinite(area)) return;
    // Screen y grows downwards, so a positive area is a clockwise triangle.
    if (cull_ == D3DCULL_CCW && area < 0.0f) return;
    if (cull_ == D3DCULL_CW && area > 0.0f) return;
    if (fill_ == D3DFILL_POINT) {
        EmitPoint(a);
        EmitPoint(b);
        EmitPoint(c);
    } else if (fill_ == D3DFILL_WIREFRAME) {
        prims_.push_back({PrimKind::Line, {a, b, 0}, flat});
        prims_.push_back({PrimKind::Line, {b, c, 0}, flat});
        prims_.push_back({PrimKind::Line, {c, a, 0}, flat});
    } else {
        if (area == 0.0f) return;
        prims_.push_back({PrimKind::Triangle, {a, b, c}, flat});
    }
}

void DrawJob::EmitLine(std::uint32_t a, std::uint32_t b, std::uint32_t flat) {
    if (!layout_.pretransformed) {
        float da[6], db[6];
        PlaneDistances(Vertex(a).clip, guard_, da);
        PlaneDistances(Vertex(b).clip, guard_, db);
        float t0 = 0.0f, t1 = 1.0f;
        for (int p = 0; p < 6; ++p) {
            if (da[p] < 0.0f && db[p] < 0.0f) return;
            if (da[p] < 0.0f) t0 = std::max(t0, da[p] / (da[p] - db[p]));
            if (db[p] < 0.0f) t1 = std::min(t1, da[p] / (da[p] - db[p]));
        }
        if (t0 > t1) return;
        const PVertex va = Vertex(a), vb = Vertex(b);
        if (t0 > 0.0f) {
            PVertex made = Lerp(va, vb, t0);
            ToScreen(made);
            a = NewVertex(made);
        }
        if (t1 < 1.0f) {
            PVertex made = Lerp(va, vb, t1);
            ToScreen(made);
            b = NewVertex(made);
        }
        if (Vertex(a).clip[3] <= 0.0f || Vertex(b).clip[3] <= 0.0f) return;
    }
    prims_.push_back({PrimKind::Line, {a, b, 0}, flat});
}

void DrawJob::EmitPoint(std::uint32_t a) {
    if (!layout_.pretransformed) {
        float d[6];
        PlaneDistances(Vertex(a).clip, 1.0f, d);
        for (float distance : d)
            if (distance < 0.0f) return;
        if (Vertex(a).clip[3] <= 0.0f) return;
    }
    prims_.push_back({PrimKind::Point, {a, 0, 0}, a});
}

void DrawJob::Assemble() {
    const UINT n = draw_.primitiveCount;
    auto id = [&](UINT i) { return VertexId(IndexAt(i)); };
    switch (draw_.type) {
    case D3DPT_POINTLIST:
        for (UINT i = 0; i < n; ++i)
            EmitPoint(id(i));
        break;
    case D3DPT_LINELIST:
        for (UINT i = 0; i < n; ++i)
            EmitLine(id(2 * i), id(2 * i + 1), id(2 * i));
        break;
    case D3DPT_LINESTRIP:
        for (UINT i = 0; i < n; ++i)
            EmitLine(id(i), id(i + 1), id(i));
        break;
    case D3DPT_TRIANGLELIST:
        for (UINT i = 0; i < n; ++i)
            EmitTriangle(id(3 * i), id(3 * i + 1), id(3 * i + 2), id(3 * i));
        break;
    case D3DPT_TRIANGLESTRIP:
        // Every other triangle of a strip is turned round so that all keep one winding.
        for (UINT i = 0; i < n; ++i) {
            if (i % 2 == 0)
                EmitTriangle(id(i), id(i + 1), id(i + 2), id(i));
            else
                EmitTriangle(id(i + 1), id(i), id(i + 2), id(i));
        }
        break;
    case D3DPT_TRIANGLEFAN:
        for (UINT i = 0; i < n; ++i)
            EmitTriangle(id(0), id(i + 1), id(i + 2), id(i + 1));
        break;
    }
}

// ------------------------------------------------------------------ pixels

inline float BlendFactor(DWORD factor, const Color& src, const Color& dst, int channel,
                         bool forSource) {
    auto pick = [&](const Color& c) {
        return channel == 0 ? c.r : channel == 1 ? c.g : channel == 2 ? c.b : c.a;
    };
    switch (factor) {
    case D3DBLEND_ZERO:
        return 0.0f;
    case D3DBLEND_ONE:
        return 1.0f;
    case D3DBLEND_SRCCOLOR:
        return pick(src);
    case D3DBLEND_INVSRCCOLOR:
        return 1.0f - pick(src);
    case D3DBLEND_SRCALPHA:
        return src.a;
    case D3DBLEND_INVSRCALPHA:
        return 1.0f - src.a;
    case D3DBLEND_DESTALPHA:
        return dst.a;
    case D3DBLEND_INVDESTALPHA:
        return 1.0f - dst.a;
    case D3DBLEND_DESTCOLOR:
        return pick(dst);
    case D3DBLEND_INVDESTCOLOR:
        return 1.0f - pick(dst);
    case D3DBLEND_SRCALPHASAT:
        return channel == 3 ? 1.0f : std::min(src.a, 1.0f - dst.a);
    case D3DBLEND_BOTHSRCALPHA:
        return forSource ? src.a : 1.0f - src.a;
    case D3DBLEND_BOTHINVSRCALPHA:
        return forSource ? 1.0f - src.a : src.a;
    default:
        return 1.0f;
    }
}

inline float BlendChannel(DWORD op, float s, float d, float fs, float fd) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT:
        return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT:
        return d * fd - s * fs;
    case D3DBLENDOP_MIN:
        return std::min(s, d);
    case D3DBLENDOP_MAX:
        return std::max(s, d);
    default:
        return s * fs + d * fd;
    }
}

// Depth test of a pixel; on success `depth` holds the quantised depth to write later.
inline bool DrawJob::DepthPasses(std::size_t offset, float z, std::uint32_t& depth) const {
    const PixelSetup& p = pixels_;
    if (!p.depthTest) return true;
    depth = static_cast<std::uint32_t>(Saturate(z) * p.depthScale + 0.5f);
    return Compare(p.depthFunc, depth, target_.depth[offset]);
}

// Fragment of a line or a point: attributes from perspective-correct weights of the vertices.
void DrawJob::ShadeWeighted(int x, int y, float z, const float weights[3],
                            const PVertex* const v[3], const PVertex& flat) {
    const std::size_t offset = static_cast<std::size_t>(y) * target_.width + x;
    std::uint32_t depth = 0;
    if (!DepthPasses(offset, z, depth)) return;
    const float w0 = weights[0], w1 = weights[1], w2 = weights[2];
    Fragment f{};
    const PVertex& a = *v[0];
    const PVertex& b = *v[1];
    const PVertex& c = *v[2];
    const bool flatShade = pixels_.flat;
    float* diffuse = &f.diffuse.r;
    float* specular = &f.specular.r;
    for (int k = 0; k < 4; ++k)
        diffuse[k] =
            flatShade ? flat.color[k] : w0 * a.color[k] + w1 * b.color[k] + w2 * c.color[k];
    for (int k = 0; k < 3; ++k)
        specular[k] = flatShade ? flat.specular[k]
                                : w0 * a.specular[k] + w1 * b.specular[k] + w2 * c.specular[k];
    for (int s = 0; s < pixels_.stages; ++s) {
        const float q = w0 * a.tex[s][2] + w1 * b.tex[s][2] + w2 * c.tex[s][2];
        const float inv = q != 0.0f ? 1.0f / q : 0.0f;
        f.u[s] = (w0 * a.tex[s][0] + w1 * b.tex[s][0] + w2 * c.tex[s][0]) * inv;
        f.v[s] = (w0 * a.tex[s][1] + w1 * b.tex[s][1] + w2 * c.tex[s][1]) * inv;
        f.lod[s] = 0.0f;
    }
    ShadeFragment(offset, depth, f);
}

// The texture stages, alpha test, depth write and blending of one pixel that passed the
// depth test.
void DrawJob::ShadeFragment(std::size_t offset, std::uint32_t depth, const Fragment& f) {
    const PixelSetup& p = pixels_;
    StageInputs in;
    in.diffuse = f.diffuse;
    in.specular = f.specular;
    in.current = in.diffuse;
    in.factor = p.factor;
    for (int s = 0; s < p.stages; ++s) {
        const StageSetup& st = p.stage[s];
        if (st.passes) continue;
        if (st.simple != SimpleStage::None) {
            // Texture times diffuse colour, the stage nearly every textured draw uses.
            const Color t = Sample(st, f.u[s], f.v[s], f.lod[s]);
            in.current = {t.r * in.diffuse.r, t.g * in.diffuse.g, t.b * in.diffuse.b,
                          st.simple == SimpleStage::ModulateTextureAlpha   ? t.a
                          : st.simple == SimpleStage::ModulateDiffuseAlpha ? in.diffuse.a
                                                                           : t.a * in.diffuse.a};
            continue;
        }
        if (st.usesTexture) {
            in.texture = Sample(st, f.u[s], f.v[s], f.lod[s]);
        }
        const Color c1 = Argument(st.colorArg[0], in), c2 = Argument(st.colorArg[1], in);
        const Color c0 = UsesArgumentZero(st.colorOp) ? Argument(st.colorArg[2], in) : Color{};
        Color result;
        if (st.colorOp == D3DTOP_DOTPRODUCT3) {
            const float d =
                Saturate(4.0f * ((c1.r - 0.5f) * (c2.r - 0.5f) + (c1.g - 0.5f) * (c2.g - 0.5f) +
                                 (c1.b - 0.5f) * (c2.b - 0.5f)));
            result = {d, d, d, d};
        } else {
            Operate<3>(st.colorOp, &c1.r, &c2.r, &c0.r, in, c1.a, &result.r);
        }
        if (st.colorOp != D3DTOP_DOTPRODUCT3) {
            if (st.alphaOp == D3DTOP_DISABLE) {
                result.a = in.current.a;
            } else {
                const float a1 = Argument(st.alphaArg[0], in).a;
                const float a2 = Argument(st.alphaArg[1], in).a;
                const float a0 =
                    UsesArgumentZero(st.alphaOp) ? Argument(st.alphaArg[2], in).a : 0.0f;
                Operate<1>(st.alphaOp, &a1, &a2, &a0, in, a1, &result.a);
            }
        }
        // An operation that reads a texture the stage does not have passes the current colour
        // (or alpha) on; in the first stage that is the diffuse colour.
        if (st.missingColor) {
            result.r = in.current.r;
            result.g = in.current.g;
            result.b = in.current.b;
        }
        if (st.missingAlpha) result.a = in.current.a;
        if ((st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP)
            in.temp = result;
        else
            in.current = result;
    }
    Color out = in.current;
    if (p.specularAdd) {
        out.r = Saturate(out.r + in.specular.r);
        out.g = Saturate(out.g + in.specular.g);
        out.b = Saturate(out.b + in.specular.b);
    }
    out.a = Saturate(out.a);
    if (p.alphaTest && !Compare(p.alphaFunc, ToByte(out.a), p.alphaRef)) return;
    if (p.depthWrite) target_.depth[offset] = depth;
    std::uint32_t& pixel = target_.color[offset];
    if (p.blend && p.srcBlend == D3DBLEND_SRCALPHA && p.destBlend == D3DBLEND_INVSRCALPHA &&
        p.blendOp == D3DBLENDOP_ADD) {
        // The usual transparency, without the general factor machinery.
        const Color dst = Unpack(pixel);
        const float a = out.a, b = 1.0f - out.a;
        out = {Saturate(out.r) * a + dst.r * b, Saturate(out.g) * a + dst.g * b,
               Saturate(out.b) * a + dst.b * b, out.a * a + (target_.alpha ? dst.a : 1.0f) * b};
    } else if (p.blend) {
        Color dst = Unpack(pixel);
        if (!target_.alpha) dst.a = 1.0f;
        const Color src = {Saturate(out.r), Saturate(out.g), Saturate(out.b), out.a};
        Color blended;
        float* o = &blended.r;
        const float* s = &src.r;
        const float* d = &dst.r;
        for (int c = 0; c < 4; ++c) {
            const float fs = BlendFactor(p.srcBlend, src, dst, c, true);
            const float fd = BlendFactor(p.destBlend, src, dst, c, false);
            o[c] = BlendChannel(p.blendOp, s[c], d[c], fs, fd);
        }
        out = blended;
    }
    std::uint32_t value = Pack(out);
    if (!target_.alpha) value |= 0xFF000000u;
    if (p.writeMask != 0xF) {
        std::uint32_t keep = 0;
        if (!(p.writeMask & D3DCOLORWRITEENABLE_RED)) keep |= 0x00FF0000u;
        if (!(p.writeMask & D3DCOLORWRITEENABLE_GREEN)) keep |= 0x0000FF00u;
        if (!(p.writeMask & D3DCOLORWRITEENABLE_BLUE)) keep |= 0x000000FFu;
        if (!(p.writeMask & D3DCOLORWRITEENABLE_ALPHA) && target_.alpha) keep |= 0xFF000000u;
        value = (value & ~keep) | (pixel & keep);
    }
    pixel = value;
}

// Rows are dealt to bands in blocks, so that every band gets a share of any screen region.
constexpr int kBandRows = 8;
// Float to int for pixel positions, safe for any input: NaN and far values land outside every
// screen.
inline int PixelIndex(float value) {
    if (!(value > -1.0e7f)) return -10000000;
    if (!(value < 1.0e7f)) return 10000000;
    return static_cast<int>(value);
}

inline bool RowInBand(int y, unsigned band, unsigned bands) {
    return static_cast<unsigned>(y / kBandRows) % bands == band;
}

constexpr int kSubBits = 8;
constexpr float kSubScale = 256.0f;

bool DrawJob::SetupTriangle(const Prim& prim, TriangleSetup& t, float* planes) const {
    const PVertex* v[3] = {&Vertex(prim.v[0]), &Vertex(prim.v[1]), &Vertex(prim.v[2])};
    // Snap to 1/256 pixel. Pixel centres sit on integer coordinates.
    std::int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = std::llround(v[i]->sx * kSubScale);
        Y[i] = std::llround(v[i]->sy * kSubScale);
    }
    std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) return false;
    int order[3] = {0, 1, 2};
    if (area < 0) {
        std::swap(order[1], order[2]);
        area = -area;
    }
    std::int64_t ex[3], ey[3];
    for (int i = 0; i < 3; ++i) {
        t.v[i] = v[order[i]];
        ex[i] = X[order[i]];
        ey[i] = Y[order[i]];
    }
    t.flat = &Vertex(prim.flat);
    const PixelSetup& p = pixels_;
    const std::int64_t minX = std::min({ex[0], ex[1], ex[2]});
    const std::int64_t maxX = std::max({ex[0], ex[1], ex[2]});
    const std::int64_t minY = std::min({ey[0], ey[1], ey[2]});
    const std::int64_t maxY = std::max({ey[0], ey[1], ey[2]});
    // Pixel (px, py) samples at (px, py) exactly.
    t.x0 = static_cast<int>(std::max<std::int64_t>(p.x0, (minX + 255) >> kSubBits));
    t.x1 = static_cast<int>(std::min<std::int64_t>(p.x1 - 1, maxX >> kSubBits));
    t.y0 = static_cast<int>(std::max<std::int64_t>(p.y0, (minY + 255) >> kSubBits));
    t.y1 = static_cast<int>(std::min<std::int64_t>(p.y1 - 1, maxY >> kSubBits));
    if (t.x0 > t.x1 || t.y0 > t.y1) return false;
    // Edge e runs from vertex e to vertex e + 1:
    // E(p) = dx * (p.y - y_e) - dy * (p.x - x_e), positive inside.
    for (int e = 0; e < 3; ++e) {
        const int n = (e + 1) % 3;
        const std::int64_t dx = ex[n] - ex[e], dy = ey[n] - ey[e];
        t.a[e] = -dy << kSubBits;
        t.b[e] = dx << kSubBits;
        t.c[e] = dy * ex[e] - dx * ey[e];
        // Top-left rule: pixels exactly on an edge belong to top and left edges only.
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        t.c[e] += topLeft ? 0 : -1;
    }
    // Planes of the interpolants, A(x, y) = A0 + dA/dx (x - x0) + dA/dy (y - y0), from the
    // snapped positions so that they agree with the edge functions.
    const float fx[3] = {ex[0] / kSubScale, ex[1] / kSubScale, ex[2] / kSubScale};
    const float fy[3] = {ey[0] / kSubScale, ey[1] / kSubScale, ey[2] / kSubScale};
    // The planes are anchored at the first pixel of the bounding box, so that the offsets
    // the rasterizer adds stay small even for triangles that reach far into the guard band.
    t.originX = static_cast<float>(t.x0);
    t.originY = static_cast<float>(t.y0);
    const double anchorX = static_cast<double>(t.x0) - fx[0];
    const double anchorY = static_cast<double>(t.y0) - fy[0];
    const float x10 = fx[1] - fx[0], x20 = fx[2] - fx[0];
    const float y10 = fy[1] - fy[0], y20 = fy[2] - fy[0];
    const float inv = 1.0f / (x10 * y20 - x20 * y10);
    float* plane = planes;
    auto add = [&](float a0, float a1, float a2) {
        plane[1] = ((a1 - a0) * y20 - (a2 - a0) * y10) * inv;
        plane[2] = ((a2 - a0) * x10 - (a1 - a0) * x20) * inv;
        plane[0] = static_cast<float>(a0 + plane[1] * anchorX + plane[2] * anchorY);
        plane += 3;
    };
    const PVertex& v0 = *t.v[0];
    const PVertex& v1 = *t.v[1];
    const PVertex& v2 = *t.v[2];
    add(v0.rhw, v1.rhw, v2.rhw);
    add(v0.sz, v1.sz, v2.sz);
    if (!pixels_.flat) {
        for (int k = 0; k < 4; ++k)
            add(v0.color[k] * v0.rhw, v1.color[k] * v1.rhw, v2.color[k] * v2.rhw);
        if (pixels_.needsSpecular)
            for (int k = 0; k < 3; ++k)
                add(v0.specular[k] * v0.rhw, v1.specular[k] * v1.rhw, v2.specular[k] * v2.rhw);
    }
    for (int s = 0; s < pixels_.stages; ++s) {
        if (!pixels_.stage[s].usesTexture) continue;
        for (int k = 0; k < 3; ++k)
            add(v0.tex[s][k] * v0.rhw, v1.tex[s][k] * v1.rhw, v2.tex[s][k] * v2.rhw);
    }
    return true;
}

namespace {

// a / b rounded down and up, for b > 0.
inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
inline std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
    return -FloorDiv(-a, b);
}

} // namespace

void DrawJob::RasterTriangle(std::size_t index, unsigned band, unsigned bands) {
    const TriangleSetup& t = triangles_[index];
    const int n = interpolants_;
    const float* planes = &planes_[index * static_cast<std::size_t>(n) * 3];
    const PixelSetup& p = pixels_;
    const int stages = p.stages;
    const bool flatShade = p.flat;
    Fragment f{};
    if (flatShade) {
        f.diffuse = {t.flat->color[0], t.flat->color[1], t.flat->color[2], t.flat->color[3]};
        f.specular = {t.flat->specular[0], t.flat->specular[1], t.flat->specular[2], 0.0f};
    }
    float value[kMaxInterpolants];
    // Only the row blocks of this band are visited: one division per triangle finds the
    // first of them, instead of a test of every row of the triangle.
    const int firstBlock = t.y0 / kBandRows;
    const unsigned firstBand = static_cast<unsigned>(firstBlock) % bands;
    const int skip = static_cast<int>(band >= firstBand ? band - firstBand : band + bands - firstBand);
    const int blockStep = kBandRows * static_cast<int>(bands);
    for (int blockStart = (firstBlock + skip) * kBandRows; blockStart <= t.y1;
         blockStart += blockStep)
        for (int y = std::max(t.y0, blockStart); y <= std::min(t.y1, blockStart + kBandRows - 1);
             ++y) {
            // The span of the row where all three edge functions are inside, found per edge
            // from its value at the first column and its step.
            std::int64_t e0[3];
            int from = t.x0, to = t.x1;
            bool empty = false;
            for (int k = 0; k < 3; ++k)
                e0[k] = t.a[k] * t.x0 + t.b[k] * y + t.c[k];
            if (t.x1 - t.x0 < 16) {
                // Narrow triangles: walking the few pixels is cheaper than dividing.
                std::int64_t e[3] = {e0[0], e0[1], e0[2]};
                from = t.x1 + 1;
                to = t.x0 - 1;
                for (int x = t.x0; x <= t.x1; ++x, e[0] += t.a[0], e[1] += t.a[1], e[2] += t.a[2]) {
                    if ((e[0] | e[1] | e[2]) < 0) continue;
                    if (from > x) from = x;
                    to = x;
                }
            } else {
                for (int k = 0; k < 3; ++k) {
                    if (t.a[k] == 0) {
                        if (e0[k] < 0) empty = true;
                    } else if (t.a[k] > 0) {
                        if (e0[k] < 0) {
                            const std::int64_t first = t.x0 + CeilDiv(-e0[k], t.a[k]);
                            from = static_cast<int>(std::max<std::int64_t>(from, first));
                        }
                    } else if (e0[k] < 0) {
                        empty = true;
                    } else {
                        const std::int64_t last = t.x0 + FloorDiv(e0[k], -t.a[k]);
                        to = static_cast<int>(std::min<std::int64_t>(to, last));
                    }
                }
            }
            if (empty || from > to) continue;
            // Attribute planes, evaluated at the span's start and stepped along it.
            const float dx0 = static_cast<float>(from) - t.originX;
            const float dy0 = static_cast<float>(y) - t.originY;
            for (int k = 0; k < n; ++k)
                value[k] = planes[3 * k] + planes[3 * k + 1] * dx0 + planes[3 * k + 2] * dy0;
            std::size_t offset = static_cast<std::size_t>(y) * target_.width + from;
#if defined(__SSE2__)
            if (fastSpan_) {
                FastSpan<true>(planes, value, offset, to - from + 1);
                continue;
            }
            if (colourSpan_) {
                FastSpan<false>(planes, value, offset, to - from + 1);
                continue;
            }
#endif
            // Each pixel's values are start + index * step, as the four-pixel spans have them.
            float at[kMaxInterpolants];
            for (int x = from; x <= to; ++x, ++offset) {
                const float index = static_cast<float>(x - from);
                std::uint32_t depth = 0;
                if (!DepthPasses(offset, value[1] + index * planes[4], depth)) continue;
                for (int k = 0; k < n; ++k)
                    at[k] = value[k] + index * planes[3 * k + 1];
                const float w = at[0] != 0.0f ? 1.0f / at[0] : 0.0f;
                int k = 2;
                if (!flatShade) {
                    f.diffuse = {at[2] * w, at[3] * w, at[4] * w, at[5] * w};
                    k = 6;
                    if (p.needsSpecular) {
                        f.specular = {at[6] * w, at[7] * w, at[8] * w, 0.0f};
                        k = 9;
                    }
                }
                for (int s = 0; s < stages; ++s) {
                    if (!p.stage[s].usesTexture) continue;
                    const float* plane = &planes[3 * k];
                    const float q = at[k + 2];
                    const float inv = q != 0.0f ? 1.0f / q : 0.0f;
                    const float u = at[k] * inv, v = at[k + 1] * inv;
                    f.u[s] = u;
                    f.v[s] = v;
                    f.lod[s] = 0.0f;
                    if (p.stage[s].needsLod) {
                        // Texels per pixel from the exact derivatives of u = U / Q and v = V / Q.
                        const auto& level = p.stage[s].texture->Levels()[0];
                        const float tw = static_cast<float>(level.width) * inv;
                        const float th = static_cast<float>(level.height) * inv;
                        const float dudx = (plane[1] - u * plane[7]) * tw;
                        const float dvdx = (plane[4] - v * plane[7]) * th;
                        const float dudy = (plane[2] - u * plane[8]) * tw;
                        const float dvdy = (plane[5] - v * plane[8]) * th;
                        const float rho2 =
                            std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy);
                        f.lod[s] = rho2 > 0.0f && std::isfinite(rho2) ? 0.5f * LodLog2(rho2) : 0.0f;
                    }
                    k += 3;
                }
                ShadeFragment(offset, depth, f);
            }
        }
}

#if defined(__SSE2__)
namespace {

// A packed word as four floats in memory order (blue, green, red, alpha), scaled to [0, 1].
inline __m128 UnpackWord(std::uint32_t word) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(word));
    const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
    return _mm_mul_ps(_mm_cvtepi32_ps(lanes), _mm_set1_ps(1.0f / 255.0f));
}

// The four channels of a texel pair weighted (256 - w) and w, as 32-bit integers.
inline __m128i WeighPair(std::uint32_t a, std::uint32_t b, int w) {
    const __m128i zero = _mm_setzero_si128();
    // a.b, b.b, a.g, b.g, a.r, b.r, a.a, b.a as 16-bit lanes
    const __m128i pair =
        _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(a)),
                                            _mm_cvtsi32_si128(static_cast<int>(b))),
                          zero);
    const __m128i weights = _mm_set1_epi32(
        static_cast<int>((static_cast<unsigned>(w) << 16) | static_cast<unsigned>(256 - w)));
    return _mm_madd_epi16(pair, weights);
}

// The texel SampleLevel gives for one level, in memory channel order. The integer sums are
// exact in float, so the two agree to the bit.
inline __m128 SampleSse(const StageSetup& s, const TextureLevel& level, float u, float v,
                        bool linear, std::uint32_t alphaFill) {
    const float fu = TameCoordinate(u * static_cast<float>(level.width));
    const float fv = TameCoordinate(v * static_cast<float>(level.height));
    if (!linear) return UnpackWord(TexelWord(level, FloorToInt(fu), FloorToInt(fv), s, alphaFill));
    const float x = fu - 0.5f, y = fv - 0.5f;
    const int x0 = FloorToInt(x), y0 = FloorToInt(y);
    const int wx = static_cast<int>((x - static_cast<float>(x0)) * 256.0f);
    const int wy = static_cast<int>((y - static_cast<float>(y0)) * 256.0f);
    std::uint32_t c00, c10, c01, c11;
    const UINT w = level.width, h = level.height;
    if (s.address[0] == D3DTADDRESS_WRAP && s.address[1] == D3DTADDRESS_WRAP &&
        (w & (w - 1)) == 0 && (h & (h - 1)) == 0) {
        const std::size_t xa = static_cast<unsigned>(x0) & (w - 1);
        const std::size_t xb = static_cast<unsigned>(x0 + 1) & (w - 1);
        const std::size_t ya = (static_cast<unsigned>(y0) & (h - 1)) * std::size_t{w};
        const std::size_t yb = (static_cast<unsigned>(y0 + 1) & (h - 1)) * std::size_t{w};
        const std::uint32_t* t = level.texels.data();
        c00 = t[ya + xa] | alphaFill;
        c10 = t[ya + xb] | alphaFill;
        c01 = t[yb + xa] | alphaFill;
        c11 = t[yb + xb] | alphaFill;
    } else {
        c00 = TexelWord(level, x0, y0, s, alphaFill);
        c10 = TexelWord(level, x0 + 1, y0, s, alphaFill);
        c01 = TexelWord(level, x0, y0 + 1, s, alphaFill);
        c11 = TexelWord(level, x0 + 1, y0 + 1, s, alphaFill);
    }
    const __m128 top = _mm_cvtepi32_ps(WeighPair(c00, c10, wx));
    const __m128 bottom = _mm_cvtepi32_ps(WeighPair(c01, c11, wx));
    const __m128 sum = _mm_add_ps(_mm_mul_ps(top, _mm_set1_ps(static_cast<float>(256 - wy))),
                                  _mm_mul_ps(bottom, _mm_set1_ps(static_cast<float>(wy))));
    return _mm_mul_ps(sum, _mm_set1_ps(1.0f / (255.0f * 65536.0f)));
}

// Saturate of each lane; NaN becomes 0 as in the scalar version.
inline __m128 SaturateSse(__m128 v) {
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

inline std::uint32_t PackSse(__m128 c) {
    const __m128i i = _mm_cvttps_epi32(
        _mm_add_ps(_mm_mul_ps(SaturateSse(c), _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    const __m128i words = _mm_packs_epi32(i, i);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// v with its fourth lane replaced, without a round trip through memory (which would stall
// on store forwarding).
inline __m128 WithAlpha(__m128 v, float alpha) {
    const __m128 mask = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    return _mm_or_ps(_mm_andnot_ps(mask, v), _mm_and_ps(mask, _mm_set1_ps(alpha)));
}

inline float AlphaOf(__m128 v) {
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
}

// Unsigned comparison of four depth or alpha values, as Compare does it for one.
inline __m128i CompareSse(DWORD func, __m128i value, __m128i reference) {
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i a = _mm_xor_si128(value, bias), b = _mm_xor_si128(reference, bias);
    const __m128i all = _mm_set1_epi32(-1);
    switch (func) {
    case D3DCMP_NEVER:
        return _mm_setzero_si128();
    case D3DCMP_LESS:
        return _mm_cmplt_epi32(a, b);
    case D3DCMP_EQUAL:
        return _mm_cmpeq_epi32(a, b);
    case D3DCMP_LESSEQUAL:
        return _mm_xor_si128(_mm_cmpgt_epi32(a, b), all);
    case D3DCMP_GREATER:
        return _mm_cmpgt_epi32(a, b);
    case D3DCMP_NOTEQUAL:
        return _mm_xor_si128(_mm_cmpeq_epi32(a, b), all);
    case D3DCMP_GREATEREQUAL:
        return _mm_xor_si128(_mm_cmplt_epi32(a, b), all);
    default:
        return all;
    }
}

// Saturate, scale to 0..255 and round, as ToByte does for each lane.
inline __m128i ToByteSse(__m128 v) {
    return _mm_cvttps_epi32(
        _mm_add_ps(_mm_mul_ps(SaturateSse(v), _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
}

// One channel of four packed words as floats in [0, 1], as UnpackWord gives it.
inline __m128 ChannelSse(__m128i words, int shift) {
    const __m128i bytes =
        _mm_and_si128(_mm_srl_epi32(words, _mm_cvtsi32_si128(shift)), _mm_set1_epi32(0xFF));
    return _mm_mul_ps(_mm_cvtepi32_ps(bytes), _mm_set1_ps(1.0f / 255.0f));
}

// floor() of four values that TameCoordinate has left alone, as FloorToInt does it.
inline __m128i FloorSse(__m128 value) {
    const __m128i i = _mm_cvttps_epi32(value);
    return _mm_add_epi32(i, _mm_castps_si128(_mm_cmplt_ps(value, _mm_cvtepi32_ps(i))));
}

// Bilinear samples of a repeating power-of-two level at four coordinates, one channel per
// register (blue, green, red, alpha), with the integer weights and sums of SampleSse, so that
// each lane agrees with it to the bit. False when a coordinate is so far out that
// TameCoordinate would change it; the caller then samples lane by lane.
inline bool BilinearWrapSse(const TextureLevel& level, int widthShift, __m128 u, __m128 v,
                            std::uint32_t alphaFill, __m128 out[4]) {
    const __m128 fu = _mm_mul_ps(u, _mm_set1_ps(static_cast<float>(level.width)));
    const __m128 fv = _mm_mul_ps(v, _mm_set1_ps(static_cast<float>(level.height)));
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 limit = _mm_set1_ps(1048576.0f);
    const __m128 tame = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(fu, absMask), limit),
                                   _mm_cmple_ps(_mm_and_ps(fv, absMask), limit));
    if (_mm_movemask_ps(tame) != 0xF) return false;
    const __m128 x = _mm_sub_ps(fu, _mm_set1_ps(0.5f));
    const __m128 y = _mm_sub_ps(fv, _mm_set1_ps(0.5f));
    const __m128i x0 = FloorSse(x), y0 = FloorSse(y);
    const __m128 scale = _mm_set1_ps(256.0f);
    const __m128i wx = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(x0)), scale));
    const __m128i wy = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(y, _mm_cvtepi32_ps(y0)), scale));
    const __m128i one = _mm_set1_epi32(1);
    const __m128i maskX = _mm_set1_epi32(static_cast<int>(level.width - 1));
    const __m128i maskY = _mm_set1_epi32(static_cast<int>(level.height - 1));
    const __m128i shift = _mm_cvtsi32_si128(widthShift);
    alignas(16) std::int32_t xa[4], xb[4], ya[4], yb[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xa), _mm_and_si128(x0, maskX));
    _mm_store_si128(reinterpret_cast<__m128i*>(xb), _mm_and_si128(_mm_add_epi32(x0, one), maskX));
    _mm_store_si128(reinterpret_cast<__m128i*>(ya), _mm_sll_epi32(_mm_and_si128(y0, maskY), shift));
    _mm_store_si128(reinterpret_cast<__m128i*>(yb),
                    _mm_sll_epi32(_mm_and_si128(_mm_add_epi32(y0, one), maskY), shift));
    const std::uint32_t* t = level.texels.data();
    // Built from scalars rather than stored and reloaded, which would stall store forwarding.
    auto fetch = [&](const std::int32_t* row, const std::int32_t* column) {
        return _mm_or_si128(_mm_set_epi32(static_cast<int>(t[row[3] + column[3]]),
                                          static_cast<int>(t[row[2] + column[2]]),
                                          static_cast<int>(t[row[1] + column[1]]),
                                          static_cast<int>(t[row[0] + column[0]])),
                            _mm_set1_epi32(static_cast<int>(alphaFill)));
    };
    const __m128i w00 = fetch(ya, xa), w10 = fetch(ya, xb), w01 = fetch(yb, xa),
                  w11 = fetch(yb, xb);
    // Weights (256 - wx, wx) as 16-bit pairs, for one multiply-add per pair of texels.
    const __m128i weightX =
        _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(256), wx), _mm_slli_epi32(wx, 16));
    const __m128 weightTop = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_set1_epi32(256), wy));
    const __m128 weightBottom = _mm_cvtepi32_ps(wy);
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128 norm = _mm_set1_ps(1.0f / (255.0f * 65536.0f));
    for (int c = 0; c < 4; ++c) {
        const __m128i s = _mm_cvtsi32_si128(8 * c);
        auto pair = [&](__m128i left, __m128i right) {
            const __m128i l = _mm_and_si128(_mm_srl_epi32(left, s), byteMask);
            const __m128i r = _mm_and_si128(_mm_srl_epi32(right, s), byteMask);
            return _mm_cvtepi32_ps(_mm_madd_epi16(_mm_or_si128(l, _mm_slli_epi32(r, 16)), weightX));
        };
        const __m128 top = pair(w00, w10), bottom = pair(w01, w11);
        out[c] = _mm_mul_ps(
            _mm_add_ps(_mm_mul_ps(top, weightTop), _mm_mul_ps(bottom, weightBottom)), norm);
    }
    return true;
}

} // namespace

// The levels one pixel on the fast path samples: level of detail and level choice exactly
// as RasterTriangle and Sample make them. The texel is level l0's, moved towards level l1's
// by t when t is not 0; `linear` tells the filter.
struct LevelChoice {
    UINT l0, l1;
    float t;
    bool linear;
};

LevelChoice DrawJob::ChooseLevels(const float* planes, float u, float v, float inv) const {
    const StageSetup& st = pixels_.stage[0];
    const auto& levels = st.texture->Levels();
    const UINT base = std::min<UINT>(st.maxMip, static_cast<UINT>(levels.size()) - 1);
    const bool linear = st.magFilter == D3DTEXF_LINEAR || st.magFilter == D3DTEXF_ANISOTROPIC ||
                        st.magFilter >= D3DTEXF_FLATCUBIC;
    if (!st.needsLod) return {base, base, 0.0f, linear};
    const auto& top = levels[0];
    const float tw = static_cast<float>(top.width) * inv;
    const float th = static_cast<float>(top.height) * inv;
    const float dudx = (planes[19] - u * planes[25]) * tw;
    const float dvdx = (planes[22] - v * planes[25]) * th;
    const float dudy = (planes[20] - u * planes[26]) * tw;
    const float dvdy = (planes[23] - v * planes[26]) * th;
    const float rho2 = std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy);
    float lod = rho2 > 0.0f && std::isfinite(rho2) ? 0.5f * LodLog2(rho2) : 0.0f;
    lod += st.lodBias;
    const UINT last = static_cast<UINT>(levels.size()) - 1;
    const bool minLinear = st.minFilter == D3DTEXF_LINEAR || st.minFilter == D3DTEXF_ANISOTROPIC ||
                           st.minFilter >= D3DTEXF_FLATCUBIC;
    if (!(lod > 0.0f)) return {base, base, 0.0f, linear};
    if (st.mipFilter == D3DTEXF_NONE || base == last) return {base, base, 0.0f, minLinear};
    const float position = std::min(lod, 64.0f) + static_cast<float>(base);
    if (st.mipFilter == D3DTEXF_POINT) {
        const UINT l = std::min(last, static_cast<UINT>(position + 0.5f));
        return {l, l, 0.0f, minLinear};
    }
    const UINT l0 = std::min(last, static_cast<UINT>(position));
    const UINT l1 = std::min(last, l0 + 1);
    const float t = l0 == l1 ? 0.0f : position - static_cast<float>(l0);
    return {l0, l1, t, minLinear};
}

__m128 DrawJob::FastTexel(const float* planes, float u, float v, float inv) const {
    const StageSetup& st = pixels_.stage[0];
    const auto& levels = st.texture->Levels();
    const std::uint32_t alphaFill = st.texture->HasAlpha() ? 0u : 0xFF000000u;
    const LevelChoice c = ChooseLevels(planes, u, v, inv);
    const __m128 a = SampleSse(st, levels[c.l0], u, v, c.linear, alphaFill);
    if (c.t == 0.0f) return a;
    const __m128 b = SampleSse(st, levels[c.l1], u, v, c.linear, alphaFill);
    return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(c.t)));
}

// Four texels of a repeating power-of-two texture with linear filters, one channel per
// register, when all four pixels take the same levels: two four-wide bilinear samples and
// a blend by each lane's own fraction, the same arithmetic as FastTexel lane by lane. False
// when the pixels part ways; the caller then samples lane by lane.
bool DrawJob::FastTexels(const float* planes, __m128 u, __m128 v, __m128 inv,
                         __m128 out[4]) const {
    const StageSetup& st = pixels_.stage[0];
    const auto& levels = st.texture->Levels();
    const std::uint32_t alphaFill = st.texture->HasAlpha() ? 0u : 0xFF000000u;
    alignas(16) float us[4], vs[4], invs[4], ts[4];
    _mm_store_ps(us, u);
    _mm_store_ps(vs, v);
    _mm_store_ps(invs, inv);
    LevelChoice first{};
    bool blend = false;
    for (int l = 0; l < 4; ++l) {
        const LevelChoice c = ChooseLevels(planes, us[l], vs[l], invs[l]);
        if (l == 0) first = c;
        if (!c.linear || c.l0 != first.l0 || (c.t != 0.0f && c.l1 != first.l1)) return false;
        if (c.t != 0.0f) {
            if (blend && c.l1 != first.l1) return false;
            first.l1 = c.l1;
            blend = true;
        }
        ts[l] = c.t;
    }
    const TextureLevel& a = levels[first.l0];
    if (!BilinearWrapSse(a, std::countr_zero(a.width), u, v, alphaFill, out)) return false;
    if (!blend) return true;
    const TextureLevel& b = levels[first.l1];
    __m128 next[4];
    if (!BilinearWrapSse(b, std::countr_zero(b.width), u, v, alphaFill, next)) return false;
    // A lane whose fraction is 0 keeps level l0 exactly: its weight of the difference is 0.
    const __m128 t = _mm_load_ps(ts);
    for (int k = 0; k < 4; ++k)
        out[k] = _mm_add_ps(out[k], _mm_mul_ps(_mm_sub_ps(next[k], out[k]), t));
    return true;
}

// The pixels of a span in one of the configurations the span kind describes, four at a time:
// the arithmetic of ShadeFragment in the same order, so that every pixel comes out as the
// general path makes it. Interpolants: 1/w, z, r, g, b, a, then (textured) u, v, q, colours
// and coordinates times 1/w; each lane evaluates its pixel's plane values as RasterTriangle
// does, start + index * step.
template <bool Textured>
void DrawJob::FastSpan(const float* planes, const float* value, std::size_t offset, int count) {
    const PixelSetup& p = pixels_;
    const StageSetup& st = p.stage[0];
    const TextureLevel* level = nullptr;
    std::uint32_t alphaFill = 0;
    bool wideBilinear = false;
    int widthShift = 0;
    bool qIsW = true;
    if constexpr (Textured) {
        const auto& levels = st.texture->Levels();
        const UINT base = std::min<UINT>(st.maxMip, static_cast<UINT>(levels.size()) - 1);
        level = &levels[base];
        alphaFill = st.texture->HasAlpha() ? 0u : 0xFF000000u;
        const bool linear = st.magFilter == D3DTEXF_LINEAR ||
                            st.magFilter == D3DTEXF_ANISOTROPIC || st.magFilter >= D3DTEXF_FLATCUBIC;
        const bool pow2 = (level->width & (level->width - 1)) == 0 &&
                          (level->height & (level->height - 1)) == 0;
        // Filtering four pixels at once covers the common magnified, repeating texture.
        wideBilinear = !st.needsLod && linear && pow2 && st.address[0] == D3DTADDRESS_WRAP &&
                       st.address[1] == D3DTADDRESS_WRAP;
        widthShift = std::countr_zero(level->width);
        // Without projective coordinates q is 1 at every vertex, so its plane is that of 1/w
        // and 1/q is the w already at hand.
        qIsW = planes[24] == planes[0] && planes[25] == planes[1] && planes[26] == planes[2];
    }
    const std::uint32_t targetFill = target_.alpha ? 0u : 0xFF000000u;
    const SimpleStage mode = Textured ? st.simple : SimpleStage::ModulateDiffuseAlpha;
    const bool depthTest = p.depthTest, depthWrite = p.depthWrite, alphaTest = p.alphaTest;
    const bool blend = p.blend;
    const __m128 depthScale = _mm_set1_ps(p.depthScale);
    const __m128i alphaRef = _mm_set1_epi32(static_cast<int>(p.alphaRef));
    constexpr int kCount = Textured ? 9 : 6;
    __m128 start[kCount], step[kCount];
    for (int k = 0; k < kCount; ++k) {
        start[k] = _mm_set1_ps(value[k]);
        step[k] = _mm_set1_ps(planes[3 * k + 1]);
    }
    std::uint32_t* colors = target_.color.data();
    std::uint32_t* depths = depthTest ? target_.depth.data() : nullptr;
    const __m128 zero = _mm_setzero_ps(), oneF = _mm_set1_ps(1.0f);
    const __m128i laneIndex = _mm_set_epi32(3, 2, 1, 0);
    auto at = [&](int k, __m128 index) { return _mm_add_ps(start[k], _mm_mul_ps(index, step[k])); };
    for (int i = 0; i < count; i += 4, offset += 4) {
        const int lanes = std::min(4, count - i);
        const __m128 index = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(i), laneIndex));
        __m128i pass = _mm_cmplt_epi32(laneIndex, _mm_set1_epi32(lanes));
        __m128i depth = _mm_setzero_si128();
        alignas(16) std::uint32_t stored[4] = {0, 0, 0, 0};
        if (depthTest) {
            depth = _mm_cvttps_epi32(
                _mm_add_ps(_mm_mul_ps(SaturateSse(at(1, index)), depthScale), _mm_set1_ps(0.5f)));
            if (lanes == 4) {
                _mm_store_si128(reinterpret_cast<__m128i*>(stored),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(depths + offset)));
            } else {
                for (int l = 0; l < lanes; ++l)
                    stored[l] = depths[offset + l];
            }
            pass = _mm_and_si128(
                pass, CompareSse(p.depthFunc, depth,
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(stored))));
            if (_mm_movemask_epi8(pass) == 0) continue;
        }
        const __m128 rhw = at(0, index);
        const __m128 w = _mm_and_ps(_mm_div_ps(oneF, rhw), _mm_cmpneq_ps(rhw, zero));
        // Channels in memory order: blue, green, red, alpha.
        const __m128 diffuse[4] = {_mm_mul_ps(at(4, index), w), _mm_mul_ps(at(3, index), w),
                                   _mm_mul_ps(at(2, index), w), _mm_mul_ps(at(5, index), w)};
        __m128 out[4];
        __m128 alpha;
        if constexpr (Textured) {
            __m128 inv = w;
            if (!qIsW) {
                const __m128 qv = at(8, index);
                inv = _mm_and_ps(_mm_div_ps(oneF, qv), _mm_cmpneq_ps(qv, zero));
            }
            __m128 u = _mm_mul_ps(at(6, index), inv), v = _mm_mul_ps(at(7, index), inv);
            __m128 texel[4];
            const int liveLanes = _mm_movemask_ps(_mm_castsi128_ps(pass));
            if (liveLanes != 0xF && (wideBilinear || wideTrilinear_)) {
                // Pixels that are not drawn sample where the first drawn one does, so that
                // they cannot keep the others from being sampled together.
                alignas(16) float us[4], vs[4], invs[4];
                _mm_store_ps(us, u);
                _mm_store_ps(vs, v);
                _mm_store_ps(invs, inv);
                const int first = std::countr_zero(static_cast<unsigned>(liveLanes));
                const __m128 keep = _mm_castsi128_ps(pass);
                auto fill = [&](__m128 x, float lane) {
                    return _mm_or_ps(_mm_and_ps(keep, x), _mm_andnot_ps(keep, _mm_set1_ps(lane)));
                };
                u = fill(u, us[first]);
                v = fill(v, vs[first]);
                inv = fill(inv, invs[first]);
            }
            const bool wide = wideBilinear
                                  ? BilinearWrapSse(*level, widthShift, u, v, alphaFill, texel)
                                  : wideTrilinear_ && FastTexels(planes, u, v, inv, texel);
            if (!wide) {
                alignas(16) float us[4], vs[4], invs[4];
                _mm_store_ps(us, u);
                _mm_store_ps(vs, v);
                _mm_store_ps(invs, inv);
                const int live = _mm_movemask_ps(_mm_castsi128_ps(pass));
                for (int l = 0; l < 4; ++l)
                    texel[l] = (live >> l) & 1 ? FastTexel(planes, us[l], vs[l], invs[l]) : zero;
                _MM_TRANSPOSE4_PS(texel[0], texel[1], texel[2], texel[3]);
            }
            for (int k = 0; k < 4; ++k)
                out[k] = _mm_mul_ps(texel[k], diffuse[k]);
            alpha = SaturateSse(mode == SimpleStage::ModulateTextureAlpha   ? texel[3]
                                : mode == SimpleStage::ModulateDiffuseAlpha ? diffuse[3]
                                                                            : out[3]);
        } else {
            for (int k = 0; k < 4; ++k)
                out[k] = diffuse[k];
            alpha = SaturateSse(diffuse[3]);
        }
        if (alphaTest) {
            pass = _mm_and_si128(pass, CompareSse(p.alphaFunc, ToByteSse(alpha), alphaRef));
            if (_mm_movemask_epi8(pass) == 0) continue;
        }
        if (depthWrite) {
            const __m128i kept = _mm_load_si128(reinterpret_cast<const __m128i*>(stored));
            alignas(16) std::uint32_t written[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(written),
                            _mm_or_si128(_mm_and_si128(pass, depth), _mm_andnot_si128(pass, kept)));
            if (lanes == 4) {
                std::memcpy(depths + offset, written, sizeof(written));
            } else {
                for (int l = 0; l < lanes; ++l)
                    depths[offset + l] = written[l];
            }
        }
        alignas(16) std::uint32_t old[4] = {0, 0, 0, 0};
        if (lanes == 4) {
            std::memcpy(old, colors + offset, sizeof(old));
        } else {
            for (int l = 0; l < lanes; ++l)
                old[l] = colors[offset + l];
        }
        const __m128i oldWords = _mm_load_si128(reinterpret_cast<const __m128i*>(old));
        if (blend) {
            // Colour channels saturated first, then source alpha over the destination.
            const __m128 keep = _mm_sub_ps(oneF, alpha);
            for (int k = 0; k < 4; ++k) {
                const __m128 src = k == 3 ? alpha : SaturateSse(out[k]);
                out[k] = _mm_add_ps(_mm_mul_ps(src, alpha),
                                    _mm_mul_ps(ChannelSse(oldWords, 8 * k), keep));
            }
        } else {
            out[3] = alpha;
        }
        const __m128i packed =
            _mm_or_si128(_mm_or_si128(ToByteSse(out[0]), _mm_slli_epi32(ToByteSse(out[1]), 8)),
                         _mm_or_si128(_mm_slli_epi32(ToByteSse(out[2]), 16),
                                      _mm_or_si128(_mm_slli_epi32(ToByteSse(out[3]), 24),
                                                   _mm_set1_epi32(static_cast<int>(targetFill)))));
        alignas(16) std::uint32_t written[4];
        _mm_store_si128(
            reinterpret_cast<__m128i*>(written),
            _mm_or_si128(_mm_and_si128(pass, packed), _mm_andnot_si128(pass, oldWords)));
        if (lanes == 4) {
            std::memcpy(colors + offset, written, sizeof(written));
        } else {
            for (int l = 0; l < lanes; ++l)
                colors[offset + l] = written[l];
        }
    }
}
#endif

void DrawJob::RasterLine(const Prim& prim, unsigned band, unsigned bands) {
    const PVertex& a = Vertex(prim.v[0]);
    const PVertex& b = Vertex(prim.v[1]);
    const PixelSetup& p = pixels_;
    const float dx = b.sx - a.sx, dy = b.sy - a.sy;
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const float length = xMajor ? std::fabs(dx) : std::fabs(dy);
    if (!std::isfinite(length)) return;
    const float startMajor = xMajor ? a.sx : a.sy;
    const float endMajor = xMajor ? b.sx : b.sy;
    // One pixel per step along the major axis; the last pixel is drawn when LASTPIXEL asks.
    const bool last = state_.renderStates[D3DRS_LASTPIXEL] != 0;
    const float lo = std::min(startMajor, endMajor), hi = std::max(startMajor, endMajor);
    int first = PixelIndex(std::ceil(lo - 0.5f));
    int stop = PixelIndex(std::ceil(hi - 0.5f)) - 1;
    if (last) ++stop;
    const int limitLow = xMajor ? p.x0 : p.y0, limitHigh = (xMajor ? p.x1 : p.y1) - 1;
    first = std::max(first, limitLow);
    stop = std::min(stop, limitHigh);
    const PVertex* v[3] = {&a, &b, &b};
    for (int m = first; m <= stop; ++m) {
        const float t =
            length > 0.0f ? Saturate((static_cast<float>(m) - startMajor) / (endMajor - startMajor))
                          : 0.0f;
        const float minor = xMajor ? a.sy + dy * t : a.sx + dx * t;
        const int n = PixelIndex(std::floor(minor + 0.5f));
        const int x = xMajor ? m : n, y = xMajor ? n : m;
        if (x < p.x0 || x >= p.x1 || y < p.y0 || y >= p.y1) continue;
        if (bands > 1 && !RowInBand(y, band, bands)) continue;
        const float pa = (1.0f - t) * a.rhw, pb = t * b.rhw;
        const float sum = pa + pb;
        const float w[3] = {sum != 0.0f ? pa / sum : 0.0f, sum != 0.0f ? pb / sum : 0.0f, 0.0f};
        const float depth = a.sz + (b.sz - a.sz) * t;
        ShadeWeighted(x, y, depth, w, v, Vertex(prim.flat));
    }
}

void DrawJob::RasterPoint(const Prim& prim, unsigned band, unsigned bands) {
    const PVertex& a = Vertex(prim.v[0]);
    const PixelSetup& p = pixels_;
    // The size is held between POINTSIZE_MIN and POINTSIZE_MAX also without point scaling,
    // then to what the capabilities report.
    float size = a.pointSize;
    if (pointMin_ > size) size = pointMin_;
    if (pointMax_ < size) size = pointMax_;
    size = std::clamp(size, 1.0f, 64.0f);
    if (!std::isfinite(a.sx) || !std::isfinite(a.sy)) return;
    // The square is centred on the point; pixel centres lie on integer coordinates, so a
    // point of size 1 at (x, y) lights pixel (x, y).
    const float half = size * 0.5f;
    const int x0 = PixelIndex(std::ceil(a.sx - half));
    const int y0 = PixelIndex(std::ceil(a.sy - half));
    const int n = std::max(1, static_cast<int>(size + 0.5f));
    const PVertex* v[3] = {&a, &a, &a};
    const float w[3] = {1.0f, 0.0f, 0.0f};
    for (int y = std::max(y0, p.y0); y < std::min(y0 + n, p.y1); ++y) {
        if (bands > 1 && !RowInBand(y, band, bands)) continue;
        for (int x = std::max(x0, p.x0); x < std::min(x0 + n, p.x1); ++x)
            ShadeWeighted(x, y, a.sz, w, v, a);
    }
}

// Bounding-box pixels from which a draw of a few primitives is shared among the threads.
constexpr std::size_t kParallelArea = 16384;

// Files a primitive under the bands whose rows it may cover, so that a band does not look at
// every triangle of a large draw.
void DrawJob::Bin(std::size_t chunk, std::size_t index, unsigned bands) {
    std::vector<std::uint32_t>* bins = &bins_[chunk * bands];
    const auto id = static_cast<std::uint32_t>(index);
    if (prims_[index].kind == PrimKind::Triangle) {
        const TriangleSetup& t = triangles_[index];
        if (!t.v[0]) return;
        const unsigned firstBlock = static_cast<unsigned>(t.y0 / kBandRows);
        const unsigned lastBlock = static_cast<unsigned>(t.y1 / kBandRows);
        if (lastBlock - firstBlock + 1 < bands) {
            for (unsigned block = firstBlock; block <= lastBlock; ++block)
                bins[block % bands].push_back(id);
            return;
        }
    }
    for (unsigned band = 0; band < bands; ++band)
        bins[band].push_back(id);
}

void DrawJob::RasterBand(unsigned band, unsigned bands) {
    for (std::size_t chunk = 0; chunk < binChunks_; ++chunk)
        for (const std::uint32_t i : bins_[chunk * bands + band]) {
            const Prim& prim = prims_[i];
            switch (prim.kind) {
            case PrimKind::Triangle:
                RasterTriangle(i, band, bands);
                break;
            case PrimKind::Line:
                RasterLine(prim, band, bands);
                break;
            case PrimKind::Point:
                RasterPoint(prim, band, bands);
                break;
            }
        }
}

void DrawJob::Run() {
    layout_ = DecodeFvf(state_.fvf);
    PreparePixels();
    PrepareTransforms();
    processed_.resize(draw_.vertexCount);
    extra_.clear();
    prims_.clear();
    const UINT chunk = 1024;
    const unsigned chunks = (draw_.vertexCount + chunk - 1) / chunk;
    pool_.Run(chunks, [&](unsigned c) {
        ProcessVertices(c * chunk, std::min<UINT>(draw_.vertexCount, (c + 1) * chunk));
    });
    prims_.reserve(draw_.primitiveCount);
    Assemble();
    if (prims_.empty()) return;
    // Triangle set-up once for all bands; a slot without vertices is a triangle that covers
    // no pixel.
    triangles_.resize(prims_.size());
    interpolants_ = 2;
    if (!pixels_.flat) interpolants_ += pixels_.needsSpecular ? 7 : 4;
    for (int s = 0; s < pixels_.stages; ++s)
        if (pixels_.stage[s].usesTexture) interpolants_ += 3;
    planes_.resize(prims_.size() * static_cast<std::size_t>(interpolants_) * 3);
    const auto setup = [&](std::size_t i) {
        if (prims_[i].kind == PrimKind::Triangle &&
            !SetupTriangle(prims_[i], triangles_[i],
                           &planes_[i * static_cast<std::size_t>(interpolants_) * 3]))
            triangles_[i].v[0] = nullptr;
    };
    // More bands than threads, so that a thread that the machine holds up leaves its share
    // to the others.
    const unsigned manyBands = pool_.Threads() == 1 ? 1 : pool_.Threads() * 4;
    unsigned bands = manyBands;
    const std::size_t setupChunk = 4096;
    binChunks_ = (prims_.size() + setupChunk - 1) / setupChunk;
    const auto clearBins = [&] {
        if (bins_.size() < binChunks_ * bands) bins_.resize(binChunks_ * bands);
        for (std::size_t b = 0; b < binChunks_ * bands; ++b)
            bins_[b].clear();
    };
    if (prims_.size() < 4) {
        // A few primitives are set up here; they are worth waking the other threads for
        // only when they cover many pixels, as a screen-filling quad does.
        std::size_t area = 0;
        for (std::size_t i = 0; i < prims_.size(); ++i) {
            setup(i);
            const TriangleSetup& t = triangles_[i];
            if (prims_[i].kind == PrimKind::Triangle && t.v[0])
                area += static_cast<std::size_t>(t.x1 - t.x0 + 1) *
                        static_cast<std::size_t>(t.y1 - t.y0 + 1);
        }
        if (area < kParallelArea) bands = 1;
        clearBins();
        for (std::size_t i = 0; i < prims_.size(); ++i)
            Bin(0, i, bands);
    } else {
        clearBins();
        pool_.Run(static_cast<unsigned>(binChunks_), [&](unsigned c) {
            const std::size_t end = std::min(prims_.size(), (c + 1) * setupChunk);
            for (std::size_t i = c * setupChunk; i < end; ++i) {
                setup(i);
                Bin(c, i, bands);
            }
        });
    }
    if (bands == 1) {
        RasterBand(0, 1);
        return;
    }
    pool_.Run(bands, [&](unsigned band) { RasterBand(band, bands); });
}

} // namespace

struct SoftwareDevice::Scratch : DrawScratch {};

unsigned SoftwareRenderThreads() {
    const unsigned chosen = gRenderThreads.load();
    if (chosen != 0) return chosen;
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, 16u);
}

void SetSoftwareRenderThreads(unsigned threads) {
    gRenderThreads.store(std::min(threads, 64u));
}

SoftwareDevice::SoftwareDevice(Direct3DObject* direct3d, std::shared_ptr<D3DFaultPlan> faults,
                               UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags)
    : DeviceCore(direct3d, std::move(faults), adapter, type, focusWindow, behaviorFlags),
      pool_(std::make_unique<WorkerPool>(SoftwareRenderThreads())),
      scratch_(std::make_unique<Scratch>()) {}

SoftwareDevice::~SoftwareDevice() = default;

void SoftwareDevice::OnSwapChain(const SwapChainSetup& setup) {
    Target next;
    next.width = setup.width;
    next.height = setup.height;
    next.alpha = setup.format == D3DFMT_A8R8G8B8;
    const std::size_t pixels = static_cast<std::size_t>(setup.width) * setup.height;
    next.color.assign(pixels, 0xFF000000u);
    if (setup.depth) {
        next.depthBits = setup.depthFormat == D3DFMT_D24S8 ? 24 : 16;
        next.depth.assign(pixels, next.depthBits == 24 ? 0xFFFFFFu : 0xFFFFu);
        if (setup.depthFormat == D3DFMT_D24S8) next.stencil.assign(pixels, 0);
    }
    target_ = std::move(next);
}

void SoftwareDevice::OnClear(const RECT& area, DWORD flags, D3DCOLOR color, float z,
                             DWORD stencil) {
    const std::uint32_t fill = target_.alpha ? color : (color | 0xFF000000u);
    const std::uint32_t depth =
        static_cast<std::uint32_t>(z * (target_.depthBits == 24 ? 16777215.0f : 65535.0f) + 0.5f);
    const std::size_t width = static_cast<std::size_t>(area.right - area.left);
    for (LONG y = area.top; y < area.bottom; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * target_.width + area.left;
        if (flags & D3DCLEAR_TARGET) std::fill_n(target_.color.begin() + row, width, fill);
        if ((flags & D3DCLEAR_ZBUFFER) && !target_.depth.empty())
            std::fill_n(target_.depth.begin() + row, width, depth);
        if ((flags & D3DCLEAR_STENCIL) && !target_.stencil.empty())
            std::fill_n(target_.stencil.begin() + row, width, static_cast<std::uint8_t>(stencil));
    }
}

void SoftwareDevice::OnDraw(const DrawCall& draw) {
    DrawJob job(State(), target_, draw, *pool_, *scratch_);
    job.Run();
}

void SoftwareDevice::OnReadBack(std::uint32_t* pixels) {
    std::copy(target_.color.begin(), target_.color.end(), pixels);
}
