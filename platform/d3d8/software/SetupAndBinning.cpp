// Primitive assembly, clipping and culling, triangle set-up, binning into bands, and the
// order of a draw's passes.
#include "Pipeline.h"

namespace software {

std::uint32_t DrawJob::NewVertex(Assembly& out, const PVertex& v) {
    out.extra.push_back(v);
    return static_cast<std::uint32_t>(processed_.size() + out.extra.size() - 1);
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
    constexpr std::size_t n = offsetof(PVertex, pointSize) / sizeof(float) + 1;
    for (std::size_t i = 0; i < n; ++i)
        pr[i] = pa[i] + (pb[i] - pa[i]) * t;
    return r;
}

// The planes a clip position is not inside of, and (shifted by 6) those it is outside of.
inline std::uint16_t Outcode(const float clip[4], float guard) {
    float d[6];
    PlaneDistances(clip, guard, d);
    unsigned code = 0;
    for (int p = 0; p < 6; ++p) {
        if (!(d[p] >= 0.0f)) code |= 1u << p;
        if (d[p] < 0.0f) code |= 1u << (p + 6);
    }
    return static_cast<std::uint16_t>(code);
}

void DrawJob::EmitTriangle(Assembly& out, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                           std::uint32_t flat) {
    if (!layout_.pretransformed) {
        // Triangles are assembled from the draw's own vertices, whose outcodes are at hand.
        const unsigned ca = outcodes_[a], cb = outcodes_[b], cc = outcodes_[c];
        if ((ca & cb & cc) >> 6) return;
        if ((ca | cb | cc) & 0x3F) {
            // Sutherland-Hodgman in homogeneous space; new vertices carry every attribute.
            std::uint32_t polygon[12] = {a, b, c};
            std::uint32_t next[12];
            int count = 3;
            for (int p = 0; p < 6 && count >= 3; ++p) {
                int kept = 0;
                for (int i = 0; i < count; ++i) {
                    const std::uint32_t u = polygon[i], v = polygon[(i + 1) % count];
                    float du[6], dv[6];
                    PlaneDistances(out.Vertex(u).clip, guard_, du);
                    PlaneDistances(out.Vertex(v).clip, guard_, dv);
                    if (du[p] >= 0.0f) next[kept++] = u;
                    if ((du[p] >= 0.0f) != (dv[p] >= 0.0f) && kept < 12) {
                        const float t = du[p] / (du[p] - dv[p]);
                        PVertex made = Lerp(out.Vertex(u), out.Vertex(v), t);
                        ToScreen(made);
                        next[kept++] = NewVertex(out, made);
                    }
                    if (kept >= 11) break;
                }
                count = kept;
                std::copy(next, next + count, polygon);
            }
            // The pieces lie inside up to rounding; clipping them again could go on forever.
            for (int i = 1; i + 1 < count; ++i)
                EmitClipped(out, polygon[0], polygon[i], polygon[i + 1], flat);
            return;
        }
    }
    EmitClipped(out, a, b, c, flat);
}

void DrawJob::EmitClipped(Assembly& out, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                          std::uint32_t flat) {
    if (!layout_.pretransformed && (out.Vertex(a).clip[3] <= 0.0f ||
                                    out.Vertex(b).clip[3] <= 0.0f || out.Vertex(c).clip[3] <= 0.0f))
        return;
    const PVertex &va = out.Vertex(a), &vb = out.Vertex(b), &vc = out.Vertex(c);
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
        EmitPoint(out, a);
        EmitPoint(out, b);
        EmitPoint(out, c);
    } else if (fill_ == D3DFILL_WIREFRAME) {
        out.prims.push_back({PrimKind::Line, {a, b, 0}, flat});
        out.prims.push_back({PrimKind::Line, {b, c, 0}, flat});
        out.prims.push_back({PrimKind::Line, {c, a, 0}, flat});
    } else {
        if (area == 0.0f) return;
        if (shared_) PrefetchForWrite(AddressOf(out.prims, out.prims.size() + 16));
        out.prims.push_back({PrimKind::Triangle, {a, b, c}, flat});
    }
}

void DrawJob::EmitLine(Assembly& out, std::uint32_t a, std::uint32_t b, std::uint32_t flat) {
    if (!layout_.pretransformed) {
        float da[6], db[6];
        PlaneDistances(out.Vertex(a).clip, guard_, da);
        PlaneDistances(out.Vertex(b).clip, guard_, db);
        float t0 = 0.0f, t1 = 1.0f;
        for (int p = 0; p < 6; ++p) {
            if (da[p] < 0.0f && db[p] < 0.0f) return;
            if (da[p] < 0.0f) t0 = std::max(t0, da[p] / (da[p] - db[p]));
            if (db[p] < 0.0f) t1 = std::min(t1, da[p] / (da[p] - db[p]));
        }
        if (t0 > t1) return;
        const PVertex va = out.Vertex(a), vb = out.Vertex(b);
        if (t0 > 0.0f) {
            PVertex made = Lerp(va, vb, t0);
            ToScreen(made);
            a = NewVertex(out, made);
        }
        if (t1 < 1.0f) {
            PVertex made = Lerp(va, vb, t1);
            ToScreen(made);
            b = NewVertex(out, made);
        }
        if (out.Vertex(a).clip[3] <= 0.0f || out.Vertex(b).clip[3] <= 0.0f) return;
    }
    out.prims.push_back({PrimKind::Line, {a, b, 0}, flat});
}

void DrawJob::EmitPoint(Assembly& out, std::uint32_t a) {
    if (!layout_.pretransformed) {
        float d[6];
        PlaneDistances(out.Vertex(a).clip, 1.0f, d);
        for (float distance : d)
            if (distance < 0.0f) return;
        if (out.Vertex(a).clip[3] <= 0.0f) return;
    }
    out.prims.push_back({PrimKind::Point, {a, 0, 0}, a});
}

void DrawJob::Assemble(Assembly& out, UINT begin, UINT end) {
    auto id = [&](UINT i) { return VertexId(IndexAt(i)); };
    switch (draw_.type) {
    case D3DPT_POINTLIST:
        for (UINT i = begin; i < end; ++i)
            EmitPoint(out, id(i));
        break;
    case D3DPT_LINELIST:
        for (UINT i = begin; i < end; ++i)
            EmitLine(out, id(2 * i), id(2 * i + 1), id(2 * i));
        break;
    case D3DPT_LINESTRIP:
        for (UINT i = begin; i < end; ++i)
            EmitLine(out, id(i), id(i + 1), id(i));
        break;
    case D3DPT_TRIANGLELIST:
        for (UINT i = begin; i < end; ++i)
            EmitTriangle(out, id(3 * i), id(3 * i + 1), id(3 * i + 2), id(3 * i));
        break;
    case D3DPT_TRIANGLESTRIP:
        // Every other triangle of a strip is turned round so that all keep one winding.
        for (UINT i = begin; i < end; ++i) {
            if (i % 2 == 0)
                EmitTriangle(out, id(i), id(i + 1), id(i + 2), id(i));
            else
                EmitTriangle(out, id(i + 1), id(i), id(i + 2), id(i));
        }
        break;
    case D3DPT_TRIANGLEFAN:
        for (UINT i = begin; i < end; ++i)
            EmitTriangle(out, id(0), id(i + 1), id(i + 2), id(i + 1));
        break;
    }
}

// Primitives per assembly chunk of a draw assembled on all threads.
constexpr UINT kAssemblyChunk = 4096;

void DrawJob::AssembleInChunks() {
    const UINT n = draw_.primitiveCount;
    const unsigned chunks = (n + kAssemblyChunk - 1) / kAssemblyChunk;
    if (chunkPrims_.size() < chunks) chunkPrims_.resize(chunks);
    if (chunkExtra_.size() < chunks) chunkExtra_.resize(chunks);
    pool_.Run(chunks, [&](unsigned c) {
        chunkPrims_[c].clear();
        chunkExtra_[c].clear();
        Assembly out{processed_, chunkPrims_[c], chunkExtra_[c]};
        Assemble(out, c * kAssemblyChunk, std::min(n, (c + 1) * kAssemblyChunk));
    });
    // The chunks' output in order is what one pass would have made: each chunk's new vertices
    // move up by those of the chunks before it.
    std::size_t primCount = 0, extraCount = 0;
    for (unsigned c = 0; c < chunks; ++c) {
        primCount += chunkPrims_[c].size();
        extraCount += chunkExtra_[c].size();
    }
    prims_.resize(primCount);
    extra_.resize(extraCount);
    const auto firstNew = static_cast<std::uint32_t>(processed_.size());
    std::size_t primAt = 0, extraAt = 0;
    for (unsigned c = 0; c < chunks; ++c) {
        const auto shift = static_cast<std::uint32_t>(extraAt);
        std::copy(chunkExtra_[c].begin(), chunkExtra_[c].end(), extra_.begin() + extraAt);
        extraAt += chunkExtra_[c].size();
        if (shift == 0 || chunkExtra_[c].empty()) {
            std::copy(chunkPrims_[c].begin(), chunkPrims_[c].end(), prims_.begin() + primAt);
            primAt += chunkPrims_[c].size();
            continue;
        }
        for (Prim prim : chunkPrims_[c]) {
            for (std::uint32_t& v : prim.v)
                if (v >= firstNew) v += shift;
            if (prim.flat >= firstNew) prim.flat += shift;
            prims_[primAt++] = prim;
        }
    }
}

// std::llround for the finite values EmitClipped lets through, inline: in double, x + 0.5 is
// exact, so halves round away from zero as there.
inline std::int64_t RoundToSub(float x) {
    const double d = x;
    return d >= 0.0 ? static_cast<std::int64_t>(d + 0.5) : -static_cast<std::int64_t>(-d + 0.5);
}

bool DrawJob::SetupTriangle(const Prim& prim, TriangleSetup& t, float* planes) const {
    const PVertex* v[3] = {&Vertex(prim.v[0]), &Vertex(prim.v[1]), &Vertex(prim.v[2])};
    // Snap to 1/256 pixel. Pixel centres sit on integer coordinates.
    std::int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = RoundToSub(v[i]->sx * kSubScale);
        Y[i] = RoundToSub(v[i]->sy * kSubScale);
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
            for (unsigned block = firstBlock; block <= lastBlock; ++block) {
                std::vector<std::uint32_t>& bin = bins[block % bands];
                PrefetchForWrite(AddressOf(bin, bin.size() + 16));
                bin.push_back(id);
            }
            return;
        }
    }
    for (unsigned band = 0; band < bands; ++band)
        bins[band].push_back(id);
}

// Primitives set up and then rasterized together on one thread: their set-up records and
// planes (about 60 KB) are still in the cache when the rasterizer reads them back.
constexpr std::size_t kInterleaveChunk = 256;

void DrawJob::Run() {
    Capture();
    const unsigned bands = Process(0, pool_.Threads() == 1);
    if (bands == 0) return;
    if (bands == 1) {
        RasterBand(0, 1);
        return;
    }
    pool_.Run(bands, [&](unsigned band) { RasterBand(band, bands); });
}

void DrawJob::Spread(unsigned count, const std::function<void(unsigned)>& task) {
    if (!onWorker_) {
        pool_.Run(count, task);
        return;
    }
    for (unsigned i = 0; i < count; ++i)
        task(i);
}

void DrawJob::Capture() {
    layout_ = DecodeFvf(state_->fvf);
    shared_ = pool_.Threads() > 1;
    PreparePixels();
    PrepareTransforms();
    interpolants_ = 2;
    if (!pixels_.flat) interpolants_ += pixels_.needsSpecular ? 7 : 4;
    for (int s = 0; s < pixels_.stages; ++s)
        if (pixels_.stage[s].usesTexture) interpolants_ += 3;
    state_ = nullptr;
}

// Vertices per chunk of vertex processing.
constexpr UINT kVertexChunk = 1024;

bool DrawJob::Small() const {
    return draw_.vertexCount <= kVertexChunk && draw_.primitiveCount <= kVertexChunk;
}

void DrawJob::KeepData() {
    // The last vertex may end where its format ends, before a whole stride.
    const std::size_t vertexBytes =
        std::size_t{draw_.vertexCount - 1} * draw_.stride + layout_.size;
    scratch_.vertexCopy.assign(draw_.vertices + std::size_t{draw_.firstVertex} * draw_.stride,
                               draw_.vertices + std::size_t{draw_.firstVertex} * draw_.stride +
                                   vertexBytes);
    draw_.vertices = scratch_.vertexCopy.data();
    // Indices keep their values: vertex i of the range moves to 0 + i, so that the base
    // moves down by where the range began.
    draw_.baseVertex -= draw_.firstVertex;
    draw_.firstVertex = 0;
    if (draw_.indices) {
        const std::size_t indexBytes =
            std::size_t{DeviceCore::VerticesForPrimitives(draw_.type, draw_.primitiveCount)} *
            (draw_.indices32 ? 4 : 2);
        const auto* first = static_cast<const BYTE*>(draw_.indices);
        scratch_.indexCopy.assign(first, first + indexBytes);
        draw_.indices = scratch_.indexCopy.data();
    }
    // Process then allocates only where clipping makes more primitives than the draw had.
    processed_.reserve(draw_.vertexCount);
    outcodes_.reserve(draw_.vertexCount);
    prims_.reserve(draw_.primitiveCount);
    triangles_.reserve(draw_.primitiveCount);
    planes_.reserve(std::size_t{draw_.primitiveCount} * static_cast<std::size_t>(interpolants_) *
                    3);
}

std::size_t DrawJob::FootprintEstimate() const {
    const std::size_t perPrimitive = sizeof(Prim) + sizeof(TriangleSetup) +
                                     static_cast<std::size_t>(interpolants_) * 3 * sizeof(float) +
                                     sizeof(std::uint32_t);
    return std::size_t{draw_.vertexCount} * (sizeof(PVertex) + sizeof(std::uint16_t)) +
           std::size_t{draw_.primitiveCount} * perPrimitive + scratch_.vertexCopy.size() +
           scratch_.indexCopy.size();
}

unsigned DrawJob::Process(unsigned chosenBands, bool rasterizeInChunks, bool onWorker) {
    onWorker_ = onWorker;
    processed_.resize(draw_.vertexCount);
    extra_.clear();
    prims_.clear();
    const UINT chunk = kVertexChunk;
    const unsigned chunks = (draw_.vertexCount + chunk - 1) / chunk;
    if (!layout_.pretransformed) outcodes_.resize(draw_.vertexCount);
    // A draw of up to one chunk of vertices stays on this thread: WorkerPool::Run runs a
    // single task on its caller.
    Spread(chunks, [&](unsigned c) {
        const UINT end = std::min<UINT>(draw_.vertexCount, (c + 1) * chunk);
        ProcessVertices(c * chunk, end);
        if (!layout_.pretransformed)
            for (UINT i = c * chunk; i < end; ++i)
                outcodes_[i] = Outcode(processed_[i].clip, guard_);
    });
    if (draw_.primitiveCount >= 2 * kAssemblyChunk && pool_.Threads() > 1 && !onWorker_) {
        AssembleInChunks();
    } else {
        prims_.reserve(draw_.primitiveCount);
        Assembly out{processed_, prims_, extra_};
        Assemble(out, 0, draw_.primitiveCount);
    }
    if (prims_.empty()) return 0;
    // Triangle set-up once for all bands; a slot without vertices is a triangle that covers
    // no pixel.
    // One thread sets up and rasterizes chunk by chunk, and needs room for one chunk only:
    // set-up records and planes then stay in the cache instead of going out to memory.
    const bool interleave = rasterizeInChunks && prims_.size() >= 4;
    const std::size_t slots = interleave ? std::min(prims_.size(), kInterleaveChunk)
                                          : prims_.size();
    slotBase_ = 0;
    triangles_.resize(slots);
    planes_.resize(slots * static_cast<std::size_t>(interpolants_) * 3);
    const std::size_t planeFloats = static_cast<std::size_t>(interpolants_) * 3;
    const auto setup = [&](std::size_t i) {
        const std::size_t slot = i - slotBase_;
        if (prims_[i].kind == PrimKind::Triangle &&
            !SetupTriangle(prims_[i], triangles_[slot],
                           &planes_[slot * static_cast<std::size_t>(interpolants_) * 3]))
            triangles_[slot].v[0] = nullptr;
    };
    // More bands than threads, so that a thread that the machine holds up leaves its share
    // to the others.
    const unsigned manyBands = pool_.Threads() == 1 ? 1 : pool_.Threads() * 4;
    unsigned bands = chosenBands != 0 ? chosenBands : manyBands;
    const std::size_t setupChunk = 4096;
    binChunks_ = (prims_.size() + setupChunk - 1) / setupChunk;
    const auto clearBins = [&] {
        if (bins_.size() < binChunks_ * bands) bins_.resize(binChunks_ * bands);
        for (std::size_t b = 0; b < binChunks_ * bands; ++b)
            bins_[b].clear();
    };
    if (interleave) {
        // One thread: each chunk is set up right before it is rasterized, in draw order.
        binChunks_ = 0;
        for (std::size_t begin = 0; begin < prims_.size(); begin += kInterleaveChunk) {
            const std::size_t end = std::min(prims_.size(), begin + kInterleaveChunk);
            slotBase_ = begin;
            for (std::size_t i = begin; i < end; ++i)
                setup(i);
            RasterRange(begin, end);
        }
        slotBase_ = 0;
        return 0;
    }
    if (prims_.size() < 4) {
        // A few primitives are set up here. A draw rasterized on its own is worth waking the
        // other threads for only when it covers many pixels, as a screen-filling quad does.
        std::size_t area = 0;
        for (std::size_t i = 0; i < prims_.size(); ++i) {
            setup(i);
            const TriangleSetup& t = triangles_[i];
            if (prims_[i].kind == PrimKind::Triangle && t.v[0])
                area += static_cast<std::size_t>(t.x1 - t.x0 + 1) *
                        static_cast<std::size_t>(t.y1 - t.y0 + 1);
        }
        if (chosenBands == 0 && area < kParallelArea) bands = 1;
        clearBins();
        for (std::size_t i = 0; i < prims_.size(); ++i)
            Bin(0, i, bands);
    } else {
        clearBins();
        Spread(static_cast<unsigned>(binChunks_), [&](unsigned c) {
            const std::size_t end = std::min(prims_.size(), (c + 1) * setupChunk);
            for (std::size_t i = c * setupChunk; i < end; ++i) {
                if (i + 8 < end) {
                    PrefetchForWrite(AddressOf(triangles_, i + 8), sizeof(TriangleSetup));
                    PrefetchForWrite(AddressOf(planes_, (i + 8) * planeFloats),
                                     planeFloats * sizeof(float));
                }
                setup(i);
                Bin(c, i, bands);
            }
        });
    }
    return bands;
}

std::size_t DrawJob::Footprint() const {
    std::size_t bytes = (processed_.size() + extra_.size()) * sizeof(PVertex) +
                        outcodes_.size() * sizeof(std::uint16_t) + prims_.size() * sizeof(Prim) +
                        triangles_.size() * sizeof(TriangleSetup) + planes_.size() * sizeof(float);
    for (const auto& bin : bins_)
        bytes += bin.size() * sizeof(std::uint32_t);
    return bytes;
}

} // namespace software
