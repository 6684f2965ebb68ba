#pragma once
// The stages of the software rasterizer's pipeline and what they share: processed vertices,
// primitives, the per-draw set-up of the pixel stage, triangle set-up records and the draw job
// that runs vertex processing (VertexProcessing.cpp), primitive assembly, clipping, triangle
// set-up and binning (SetupAndBinning.cpp), rasterizing (Rasterizer.cpp) and shading
// (Shading.cpp) for one draw.
#include "../SoftwareDevice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace software {

// ------------------------------------------------------------------ buffers shared by threads

// Whether the processor has PREFETCHW (asked once).
inline const bool kHasPrefetchWrite = [] {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & bit_PRFCHW) != 0;
#else
    return false;
#endif
}();

// Asks for the cache line at `address`, which is about to be written. With several threads a
// draw's buffers are written by one core and read by another, frame after frame, so a line is
// usually held by the other core when it is written again; taken ahead like this, it is taken
// while the work goes on, instead of at the store, where every store behind it would wait (at
// two threads that wait was a sixth of the CPU time of a large mesh). A prefetch never faults,
// so an address past the end of a buffer is harmless.
inline void PrefetchForWrite(std::uintptr_t address) {
#if defined(__x86_64__) || defined(__i386__)
    if (kHasPrefetchWrite) {
        asm volatile("prefetchw (%0)" : : "r"(address));
        return;
    }
#endif
    __builtin_prefetch(reinterpret_cast<const void*>(address), 1);
}
// The lines of `bytes` bytes from `address` on.
inline void PrefetchForWrite(std::uintptr_t address, std::size_t bytes) {
    for (std::uintptr_t line = address & ~std::uintptr_t{63}; line < address + bytes; line += 64)
        PrefetchForWrite(line);
}
// Where element `index` of `buffer` is or would be (at or past its end).
template <typename T>
inline std::uintptr_t AddressOf(const std::vector<T>& buffer, std::size_t index) {
    return reinterpret_cast<std::uintptr_t>(buffer.data()) + index * sizeof(T);
}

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

inline Mat4 ToMat(const D3DMATRIX& d) {
    Mat4 r;
    std::memcpy(r.m, d.m, sizeof(r.m));
    return r;
}

inline Mat4 Mul(const Mat4& a, const Mat4& b) {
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

inline float AsFloat(DWORD bits) {
    return std::bit_cast<float>(bits);
}

// ------------------------------------------------------------------ processed vertices

constexpr int kMaxStages = 8;
constexpr int kMaxInterpolants = 2 + 4 + 3 + 3 * kMaxStages;

// A vertex after transform and lighting: clip position, screen position and the attributes
// the pixel stage interpolates. What culling and the set-up of a textured triangle read
// comes first, in 60 bytes: clip position, screen position, diffuse colour and the first
// stage's coordinates (specular colour and point size, rarely needed, come last).
struct PVertex {
    float clip[4];
    float sx, sy, sz, rhw;
    float color[4];
    float tex[kMaxStages][3]; // u, v, q of each active stage
    float specular[3];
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
    // Of the texture, when there is one: the size of level 0, the first level (maxMip, at most
    // the last) and the last, and whether the magnifying and minifying filters are linear.
    float topWidth, topHeight;
    UINT baseLevel, lastLevel;
    bool magLinear, minLinear;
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

// log2 of a positive, finite value to about 2e-5, for the level of detail: the exponent from
// the bits, the mantissa's from a polynomial in m - 1 fitted to log2(m) on [1, 2) (exact at
// m = 1, so powers of two give whole numbers). No division: the level choice waits for it.
[[gnu::always_inline]] inline float LodLog2(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
    if (exponent == -127) return std::log2(value); // subnormal
    const float x = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u) - 1.0f;
    const float x2 = x * x;
    const float low = 1.44187989586771f + x * -0.7088652182654334f;
    const float high = 0.4152455618753934f + x * -0.19351652627683638f + x2 * 0.04526829326040247f;
    return static_cast<float>(exponent) + x * (low + x2 * high);
}

// Log2 of the texels per pixel at level 0 (bias not included), from the exact derivatives of
// u = U / Q and v = V / Q at one pixel; `plane` points at the stage's planes of U, V and Q.
// A span takes it once per group of four pixels, at the group's first pixel: the pixels of a
// group then share their levels, and the level choice is made once per group.
[[gnu::always_inline]] inline float LevelOfDetail(const StageSetup& s, const float* plane, float u,
                                                 float v, float inv) {
    const float tw = s.topWidth * inv;
    const float th = s.topHeight * inv;
    const float dudx = (plane[1] - u * plane[7]) * tw;
    const float dvdx = (plane[4] - v * plane[7]) * th;
    const float dudy = (plane[2] - u * plane[8]) * tw;
    const float dvdy = (plane[5] - v * plane[8]) * th;
    const float rho2 = std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy);
    return rho2 > 0.0f && std::isfinite(rho2) ? 0.5f * LodLog2(rho2) : 0.0f;
}

// ------------------------------------------------------------------ the draw

// The levels a group of four pixels on the fast path samples: level of detail and level
// choice exactly as RasterTriangle and Sample make them. The texel is level l0's, moved
// towards level l1's by t when t is not 0; `linear` tells the filter.
struct LevelChoice {
    UINT l0, l1;
    float t;
    bool linear;
};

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
    // Per processed vertex, the clip planes it is not inside of (bits 0 to 5) and those it is
    // outside of (bits 6 to 11; a NaN distance is neither inside nor outside).
    std::vector<std::uint16_t> outcodes;
    std::vector<Prim> prims;
    // Per assembly chunk of a large draw, its primitives and the vertices its clipping made.
    std::vector<std::vector<Prim>> chunkPrims;
    std::vector<std::vector<PVertex>> chunkExtra;
    std::vector<TriangleSetup> triangles;
    std::vector<float> planes;
    // Per set-up chunk and band, the primitives that reach the band's rows, in draw order.
    std::vector<std::vector<std::uint32_t>> bins;
    // The vertices and indices of a draw processed after its call returned (DrawJob::KeepData).
    std::vector<BYTE> vertexCopy;
    std::vector<BYTE> indexCopy;
};

class DrawJob {
public:
    DrawJob(const DeviceState& state, SoftwareDevice::Target& target, const DrawCall& draw,
            WorkerPool& pool, DrawScratch& scratch)
        : state_(&state), target_(target), draw_(draw), pool_(pool), scratch_(scratch),
          processed_(scratch.processed), extra_(scratch.extra), outcodes_(scratch.outcodes),
          prims_(scratch.prims), chunkPrims_(scratch.chunkPrims), chunkExtra_(scratch.chunkExtra),
          triangles_(scratch.triangles), planes_(scratch.planes), bins_(scratch.bins) {}

    // Vertex processing, assembly, triangle set-up and rasterizing, all before it returns.
    void Run();
    // Takes what the draw needs of the device state; the job never reads that state again.
    void Capture();
    // Whether the draw is small enough for one thread to process (see KeepData).
    bool Small() const;
    // Copies the draw's vertices and indices into the job's buffers, so that Process may run
    // after the draw call has returned and the program has changed or freed its buffers, and
    // sizes the buffers Process fills. After Capture.
    void KeepData();
    // Vertex processing, assembly, set-up and binning of a captured draw: the primitives end
    // up set up and binned into `bands` bands (0: as suits the draw alone). Returns the number
    // of bands, or 0 when nothing reaches the screen. What the job keeps afterwards is its
    // own or the device's (the target, the textures it names). With `rasterizeInChunks` (one
    // thread) each chunk of primitives is rasterized right after its set-up instead, and 0 is
    // returned: nothing is left to rasterize. With `onWorker` the job is itself a task of the
    // pool and does all its work on the calling thread.
    unsigned Process(unsigned bands, bool rasterizeInChunks = false, bool onWorker = false);
    // What Process will leave in the job's buffers, about, for bounding what queued draws hold.
    std::size_t FootprintEstimate() const;
    // Leaves the job with nothing to rasterize.
    void Discard() { binChunks_ = 0; }
    // Rasterizes the primitives of one band of those Process binned, in draw order.
    void RasterBand(unsigned band, unsigned bands);
    // The textures the draw's stages sample.
    template <typename Visit> void ForEachTexture(Visit visit) const {
        for (int s = 0; s < pixels_.stages; ++s)
            if (pixels_.stage[s].texture) visit(pixels_.stage[s].texture);
    }
    // Bytes the job holds in its buffers, for bounding what queued draws hold.
    std::size_t Footprint() const;

private:
    void PrepareTransforms();
    void PreparePixels();
    void ProcessVertices(UINT begin, UINT end);
    void ProcessVertex(const BYTE* data, PVertex& out) const;
    void Light(Vec3 position, Vec3 normal, const Color& vertexDiffuse, bool hasDiffuse,
               const Color& vertexSpecular, bool hasSpecular, PVertex& out) const;
    // Where assembly puts what it makes: primitives, and the vertices that clipping makes,
    // numbered from processed_.size() on. Chunks of a large draw each have their own.
    struct Assembly {
        const std::vector<PVertex>& processed;
        std::vector<Prim>& prims;
        std::vector<PVertex>& extra;
        const PVertex& Vertex(std::uint32_t id) const {
            return id < processed.size() ? processed[id] : extra[id - processed.size()];
        }
    };
    void Assemble(Assembly& out, UINT begin, UINT end);
    // Assembles in chunks on all threads, then joins the chunks' output in draw order.
    void AssembleInChunks();
    void EmitTriangle(Assembly& out, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                      std::uint32_t flat);
    void EmitClipped(Assembly& out, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                     std::uint32_t flat);
    void EmitLine(Assembly& out, std::uint32_t a, std::uint32_t b, std::uint32_t flat);
    void EmitPoint(Assembly& out, std::uint32_t a);
    std::uint32_t NewVertex(Assembly& out, const PVertex& v);
    void ToScreen(PVertex& v) const;
    const PVertex& Vertex(std::uint32_t id) const {
        return Assembly{processed_, prims_, extra_}.Vertex(id);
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

    void Prefetch(std::size_t index) const;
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

    // Runs task(0) ... task(count - 1) on the pool's threads, or on this one when the job is
    // itself a task of the pool.
    void Spread(unsigned count, const std::function<void(unsigned)>& task);

    // The device state, until Capture has taken what the job needs of it.
    const DeviceState* state_;
    SoftwareDevice::Target& target_;
    DrawCall draw_;
    WorkerPool& pool_;
    DrawScratch& scratch_;
    bool onWorker_ = false;
    // What vertex processing reads of the device state.
    D3DVIEWPORT8 viewport_{};
    float pointSize_ = 1.0f;
    DWORD texCoordIndex_[kMaxStages] = {};
    DWORD textureTransformFlags_[kMaxStages] = {};

    FvfLayout layout_;
    Mat4 worldView_{}, worldViewProjection_{}, normalMatrix_{};
    bool lighting_ = false;
    bool normalise_ = false;
    bool localViewer_ = true;
    bool specular_ = false;
    bool pointSizes_ = true;
    // Whether other threads read what this job writes (see PrefetchForWrite).
    bool shared_ = false;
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
    bool lastPixel_ = true;

    std::vector<PVertex>& processed_;
    std::vector<PVertex>& extra_;
    std::vector<std::uint16_t>& outcodes_;
    std::vector<Prim>& prims_;
    std::vector<std::vector<Prim>>& chunkPrims_;
    std::vector<std::vector<PVertex>>& chunkExtra_;
    std::vector<TriangleSetup>& triangles_;
    // Per triangle, `interpolants_` planes of three floats: 1/w, z, then the colours and the
    // texture coordinates, each multiplied by 1/w.
    int interpolants_ = 0;
    std::vector<float>& planes_;
    std::vector<std::vector<std::uint32_t>>& bins_;
    std::size_t binChunks_ = 0;
    void Bin(std::size_t chunk, std::size_t index, unsigned bands);
    // Index of the primitive whose set-up is in the first slot of triangles_ and planes_
    // (interleaved: the chunk's first; otherwise 0, every primitive in its own slot).
    std::size_t slotBase_ = 0;
    // Rasterizes primitives [begin, end) on one thread, all rows in one band.
    void RasterRange(std::size_t begin, std::size_t end);
    // Rasterizes primitive i's rows in `band` of `bands`.
    void RasterPrim(std::size_t i, unsigned band, unsigned bands);
#if defined(__SSE2__)
    // A first textured stage of the simple kind (later stages changing nothing), Gouraud
    // colour without specular, no write mask and at most the usual transparency: such spans
    // take FastSpan<true>.
    bool fastSpan_ = false;
    // No stage changes the diffuse colour (untextured geometry under the usual stages), with
    // the same limits otherwise: such spans take FastSpan<false>.
    bool colourSpan_ = false;
    // `rowEnd` is where the span's row ends: a group of four may read past the span up to
    // there (its own row, which no other thread draws) and ignore what it read.
    // `fixedLevels`: the levels of the whole triangle (see kFixedLevelsSize), else null.
    template <bool Textured>
    void FastSpan(const float* planes, const float* value, std::size_t offset, int count,
                  std::size_t rowEnd, const LevelChoice* fixedLevels);
    // Up to four pixels of a small triangle (one level choice for all its pixels), anywhere in
    // it, one per lane: the arithmetic of FastSpan<true>, each lane's plane values stepped from
    // the first pixel of its row's span (`froms`) as there. A triangle of a few pixels spread
    // over several rows then costs one or two groups instead of one per row.
    void FastPixels(const float* planes, float originX, float originY, const int* xs,
                    const int* ys, const int* froms, int lanes, const LevelChoice& levels);
    // The first stage's levels at the first pixel of a triangle's bounding box, where its
    // planes are anchored.
    LevelChoice TriangleLevels(const float* planes) const;
    // What the textured spans of a draw need of its first stage's texture, worked out once.
    struct SpanTexture {
        const TextureLevel* level = nullptr; // the first level sampled
        std::uint32_t alphaFill = 0;
        // Magnified only, repeating and a power of two in size: four-wide bilinear filtering.
        bool wideBilinear = false;
        int widthShift = 0;
        // The processor runs the eight-pixel loop.
        bool eightWide = false;
    };
    SpanTexture spanTexture_;
    __m128 FastTexel(const LevelChoice& c, float u, float v) const;
    bool FastTexels(const LevelChoice& c, __m128 u, __m128 v, __m128 out[4]) const;
    void SampleGroup(const LevelChoice& c, __m128 u, __m128 v, __m128i pass, __m128 out[4]) const;
    // The fast path's texture repeats, is a power of two wide and high, and filters linearly
    // also between levels: whole groups of four pixels may be sampled at once.
    bool wideTrilinear_ = false;
#endif
};

// Depth test of a pixel; on success `depth` holds the quantised depth to write later.
inline bool DrawJob::DepthPasses(std::size_t offset, float z, std::uint32_t& depth) const {
    const PixelSetup& p = pixels_;
    if (!p.depthTest) return true;
    depth = static_cast<std::uint32_t>(Saturate(z) * p.depthScale + 0.5f);
    return Compare(p.depthFunc, depth, target_.depth[offset]);
}

// A triangle whose bounding box is at most this many pixels wide and high takes one level
// choice for all its pixels, from the level of detail at the first pixel of its bounding box
// (where its planes are anchored): across so few pixels the level of detail hardly moves,
// and a mesh of small triangles then chooses its levels once per triangle, not once per row.
constexpr int kFixedLevelsSize = 4;

// Rows are dealt to bands in blocks, so that every band gets a share of any screen region.
// Blocks of 16 rows rather than 8: a small triangle that straddles two bands is visited by
// both, and with 8 rows over a third of a dense mesh's triangles did.
constexpr int kBandRows = 16;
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

} // namespace software
