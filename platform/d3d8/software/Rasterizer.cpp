// Rasterizing: the spans of triangles, lines and points of one band.
#include "Pipeline.h"

namespace software {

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
    const std::size_t slot = index - slotBase_;
    const TriangleSetup& t = triangles_[slot];
    const int n = interpolants_;
    const float* planes = &planes_[slot * static_cast<std::size_t>(n) * 3];
    const PixelSetup& p = pixels_;
    const int stages = p.stages;
    const bool flatShade = p.flat;
    // Only the general path's pixels need a fragment; it is made when the first one does (the
    // span paths draw most triangles, and clearing it costs a small triangle a tenth of its
    // rasterizing).
    Fragment f;
    bool fragmentReady = false;
    auto prepareFragment = [&] {
        f = Fragment{};
        if (flatShade) {
            f.diffuse = {t.flat->color[0], t.flat->color[1], t.flat->color[2], t.flat->color[3]};
            f.specular = {t.flat->specular[0], t.flat->specular[1], t.flat->specular[2], 0.0f};
        }
        fragmentReady = true;
    };
    float value[kMaxInterpolants];
    const bool fixedLevels =
        t.x1 - t.x0 < kFixedLevelsSize && t.y1 - t.y0 < kFixedLevelsSize;
#if defined(__SSE2__)
    LevelChoice triangleLevels{};
    if (fixedLevels && fastSpan_) triangleLevels = TriangleLevels(planes);
    const LevelChoice* spanLevels = fixedLevels && fastSpan_ ? &triangleLevels : nullptr;
#endif
    // Only the row blocks of this band are visited: one division per triangle finds the
    // first of them, instead of a test of every row of the triangle.
    const int firstBlock = t.y0 / kBandRows;
    const unsigned firstBand = static_cast<unsigned>(firstBlock) % bands;
    const int skip =
        static_cast<int>(band >= firstBand ? band - firstBand : band + bands - firstBand);
    const int blockStep = kBandRows * static_cast<int>(bands);
#if defined(__SSE2__)
    if (spanLevels) {
        // A small triangle's pixels are gathered row after row into groups of four, whatever
        // row they lie in: its few pixels would otherwise take a mostly empty group per row.
        int xs[4], ys[4], froms[4];
        int lanes = 0;
        for (int blockStart = (firstBlock + skip) * kBandRows; blockStart <= t.y1;
             blockStart += blockStep)
            for (int y = std::max(t.y0, blockStart);
                 y <= std::min(t.y1, blockStart + kBandRows - 1); ++y) {
                std::int64_t e[3];
                for (int k = 0; k < 3; ++k)
                    e[k] = t.a[k] * t.x0 + t.b[k] * y + t.c[k];
                int from = t.x1 + 1; // the row's first inside pixel, once found
                for (int x = t.x0; x <= t.x1; ++x, e[0] += t.a[0], e[1] += t.a[1], e[2] += t.a[2]) {
                    const bool inside = (e[0] | e[1] | e[2]) >= 0;
                    from = inside && from > x ? x : from;
                    xs[lanes] = x;
                    ys[lanes] = y;
                    froms[lanes] = from;
                    lanes += inside ? 1 : 0;
                    if (lanes == 4) {
                        FastPixels(planes, t.originX, t.originY, xs, ys, froms, 4, triangleLevels);
                        lanes = 0;
                    }
                }
            }
        if (lanes > 0)
            FastPixels(planes, t.originX, t.originY, xs, ys, froms, lanes, triangleLevels);
        return;
    }
#endif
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
                // Without branches: whether a pixel is inside changes from row to row and
                // triangle to triangle, past what a branch predictor could learn.
                for (int x = t.x0; x <= t.x1; ++x, e[0] += t.a[0], e[1] += t.a[1], e[2] += t.a[2]) {
                    const bool inside = (e[0] | e[1] | e[2]) >= 0;
                    from = inside && from > x ? x : from;
                    to = inside ? x : to;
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
            const std::size_t rowEnd = static_cast<std::size_t>(y + 1) * target_.width;
            if (fastSpan_) {
                FastSpan<true>(planes, value, offset, to - from + 1, rowEnd, spanLevels);
                continue;
            }
            if (colourSpan_) {
                FastSpan<false>(planes, value, offset, to - from + 1, rowEnd, nullptr);
                continue;
            }
#endif
            // Each pixel's values are start + index * step, as the four-pixel spans have them.
            // The level of detail is taken once per group of four pixels from the span's start,
            // at the group's first pixel, as the span loops take it.
            if (!fragmentReady) prepareFragment();
            float at[kMaxInterpolants];
            int lodGroup = -1;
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
                const int group = (x - from) & ~3;
                const bool newGroup = group != lodGroup;
                lodGroup = group;
                const float groupIndex = static_cast<float>(group);
                for (int s = 0; s < stages; ++s) {
                    if (!p.stage[s].usesTexture) continue;
                    const float* plane = &planes[3 * k];
                    const float q = at[k + 2];
                    const float inv = q != 0.0f ? 1.0f / q : 0.0f;
                    f.u[s] = at[k] * inv;
                    f.v[s] = at[k + 1] * inv;
                    if (!p.stage[s].needsLod) {
                        f.lod[s] = 0.0f;
                    } else if (fixedLevels) {
                        // The whole triangle's, from its planes' anchor, as TriangleLevels.
                        const float aq = plane[6];
                        const float aInv = aq != 0.0f ? 1.0f / aq : 0.0f;
                        f.lod[s] = LevelOfDetail(p.stage[s], plane, plane[0] * aInv,
                                                 plane[3] * aInv, aInv);
                    } else if (newGroup) {
                        const float gq = value[k + 2] + groupIndex * plane[7];
                        const float gInv = gq != 0.0f ? 1.0f / gq : 0.0f;
                        f.lod[s] = LevelOfDetail(p.stage[s], plane,
                                                 (value[k] + groupIndex * plane[1]) * gInv,
                                                 (value[k + 1] + groupIndex * plane[4]) * gInv, gInv);
                    }
                    k += 3;
                }
                ShadeFragment(offset, depth, f);
            }
        }
}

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
    const bool last = lastPixel_;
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

// Asks for the depth and colour words of a small triangle's rows ahead of time (a few
// triangles ahead: the rows of a mesh's successive triangles lie apart in memory, and their
// first depth test would otherwise wait for them).
void DrawJob::Prefetch(std::size_t index) const {
    if (prims_[index].kind != PrimKind::Triangle) return;
    const TriangleSetup& t = triangles_[index - slotBase_];
    if (!t.v[0] || t.y1 - t.y0 >= 8 || t.x1 - t.x0 >= 16) return;
    const std::uint32_t* depth = target_.depth.empty() ? nullptr : target_.depth.data();
    const std::uint32_t* color = target_.color.data();
    for (int y = t.y0; y <= t.y1; ++y) {
        const std::size_t first = static_cast<std::size_t>(y) * target_.width + t.x0;
        __builtin_prefetch(color + first, 1);
        if (depth) __builtin_prefetch(depth + first, 1);
    }
}

// Inlined into both loops, so that a primitive costs no extra call.
[[gnu::always_inline]] inline void DrawJob::RasterPrim(std::size_t i, unsigned band,
                                                       unsigned bands) {
    const Prim& prim = prims_[i];
    switch (prim.kind) {
    case PrimKind::Triangle:
        // A set-up without vertices covers no pixel (binning leaves such triangles out).
        if (triangles_[i - slotBase_].v[0]) RasterTriangle(i, band, bands);
        break;
    case PrimKind::Line:
        RasterLine(prim, band, bands);
        break;
    case PrimKind::Point:
        RasterPoint(prim, band, bands);
        break;
    }
}

void DrawJob::RasterRange(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if (i + 6 < end) Prefetch(i + 6);
        RasterPrim(i, 0, 1);
    }
}

void DrawJob::RasterBand(unsigned band, unsigned bands) {
    for (std::size_t chunk = 0; chunk < binChunks_; ++chunk) {
        const std::vector<std::uint32_t>& bin = bins_[chunk * bands + band];
        for (std::size_t n = 0; n < bin.size(); ++n) {
            if (n + 6 < bin.size()) Prefetch(bin[n + 6]);
            RasterPrim(bin[n], band, bands);
        }
    }
}

} // namespace software
