// Shading: the pixel set-up of a draw, texture sampling, the texture stages, alpha test,
// depth write and blending, and the four-pixel span paths.
#include "Pipeline.h"

#include <atomic>

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVANE_WIDE_SPANS 1
#endif

namespace software {

namespace {

// The four texels a bilinear sample weighs, at texel coordinates (fu, fv) of one level, and
// the 8-bit fractions that weigh them.
struct BilinearTexels {
    std::uint32_t c00, c10, c01, c11;
    int wx, wy;
};

inline BilinearTexels GatherBilinear(const TextureLevel& level, float fu, float fv,
                                     const StageSetup& s, std::uint32_t alphaFill) {
    const float x = fu - 0.5f, y = fv - 0.5f;
    const int x0 = FloorToInt(x), y0 = FloorToInt(y);
    BilinearTexels b;
    b.wx = static_cast<int>((x - static_cast<float>(x0)) * 256.0f);
    b.wy = static_cast<int>((y - static_cast<float>(y0)) * 256.0f);
    const UINT w = level.width, h = level.height;
    if (s.address[0] == D3DTADDRESS_WRAP && s.address[1] == D3DTADDRESS_WRAP &&
        (w & (w - 1)) == 0 && (h & (h - 1)) == 0) {
        // The common case: a power-of-two texture that repeats.
        const std::size_t xa = static_cast<unsigned>(x0) & (w - 1);
        const std::size_t xb = static_cast<unsigned>(x0 + 1) & (w - 1);
        const std::size_t ya = (static_cast<unsigned>(y0) & (h - 1)) * std::size_t{w};
        const std::size_t yb = (static_cast<unsigned>(y0 + 1) & (h - 1)) * std::size_t{w};
        const std::uint32_t* t = level.texels.data();
        b.c00 = t[ya + xa] | alphaFill;
        b.c10 = t[ya + xb] | alphaFill;
        b.c01 = t[yb + xa] | alphaFill;
        b.c11 = t[yb + xb] | alphaFill;
    } else {
        b.c00 = TexelWord(level, x0, y0, s, alphaFill);
        b.c10 = TexelWord(level, x0 + 1, y0, s, alphaFill);
        b.c01 = TexelWord(level, x0, y0 + 1, s, alphaFill);
        b.c11 = TexelWord(level, x0 + 1, y0 + 1, s, alphaFill);
    }
    return b;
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
    const BilinearTexels b = GatherBilinear(level, fu, fv, s, alphaFill);
    const std::uint32_t c00 = b.c00, c10 = b.c10, c01 = b.c01, c11 = b.c11;
    const int wx = b.wx, wy = b.wy;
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

} // namespace

#if defined(ORVANE_WIDE_SPANS)
namespace {
bool HasAvx2();
} // namespace
#endif

void DrawJob::PreparePixels() {
    const auto& rs = state_->renderStates;
    PixelSetup& p = pixels_;
    int stages = 0;
    for (; stages < kMaxStages; ++stages) {
        const auto& ts = state_->stageStates[stages];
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
        s.texture = state_->textures[stages];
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
        s.passes =
            s.missingColor && s.missingAlpha && (s.resultArg & D3DTA_SELECTMASK) == D3DTA_CURRENT;
        s.needsLod =
            s.usesTexture && (s.magFilter != s.minFilter ||
                              (s.mipFilter != D3DTEXF_NONE && s.texture->Levels().size() > 1));
        s.topWidth = s.topHeight = 0.0f;
        s.baseLevel = s.lastLevel = 0;
        if (s.usesTexture) {
            const auto& levels = s.texture->Levels();
            s.topWidth = static_cast<float>(levels[0].width);
            s.topHeight = static_cast<float>(levels[0].height);
            s.lastLevel = static_cast<UINT>(levels.size()) - 1;
            s.baseLevel = std::min<UINT>(s.maxMip, s.lastLevel);
        }
        auto linear = [](DWORD f) {
            return f == D3DTEXF_LINEAR || f == D3DTEXF_ANISOTROPIC || f >= D3DTEXF_FLATCUBIC;
        };
        s.magLinear = linear(s.magFilter);
        s.minLinear = linear(s.minFilter);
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
    const D3DVIEWPORT8& vp = state_->viewport;
    p.x0 = static_cast<int>(vp.X);
    p.y0 = static_cast<int>(vp.Y);
    p.x1 = static_cast<int>(std::min(vp.X + vp.Width, target_.width));
    p.y1 = static_cast<int>(std::min(vp.Y + vp.Height, target_.height));
    fill_ = rs[D3DRS_FILLMODE];
    pointMin_ = AsFloat(rs[D3DRS_POINTSIZE_MIN]);
    pointMax_ = AsFloat(rs[D3DRS_POINTSIZE_MAX]);
    cull_ = rs[D3DRS_CULLMODE];
    lastPixel_ = rs[D3DRS_LASTPIXEL] != 0;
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
        SpanTexture& span = spanTexture_;
        span.level = &s0.texture->Levels()[s0.baseLevel];
        span.alphaFill = s0.texture->HasAlpha() ? 0u : 0xFF000000u;
        // Filtering four pixels at once covers the common magnified, repeating texture.
        const bool pow2 = (span.level->width & (span.level->width - 1)) == 0 &&
                          (span.level->height & (span.level->height - 1)) == 0;
        span.wideBilinear = !s0.needsLod && s0.magLinear && pow2 &&
                            s0.address[0] == D3DTADDRESS_WRAP && s0.address[1] == D3DTADDRESS_WRAP;
        span.widthShift = std::countr_zero(span.level->width);
#if defined(ORVANE_WIDE_SPANS)
        span.eightWide = HasAvx2();
#endif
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
        diffuseOnly = s0.passes ||
                      (!s0.usesTexture && selectsDiffuse(s0.colorOp, s0.colorArg) &&
                       (s0.alphaOp == D3DTOP_DISABLE || selectsDiffuse(s0.alphaOp, s0.alphaArg)) &&
                       (s0.resultArg & D3DTA_SELECTMASK) == D3DTA_CURRENT);
    }
    colourSpan_ = spanStates && diffuseOnly;
#if defined(ORVANE_WIDE_SPANS)
    if (colourSpan_ && !fastSpan_) spanTexture_.eightWide = HasAvx2();
#endif
#endif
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
    const BilinearTexels b = GatherBilinear(level, fu, fv, s, alphaFill);
    const std::uint32_t c00 = b.c00, c10 = b.c10, c01 = b.c01, c11 = b.c11;
    const int wx = b.wx, wy = b.wy;
    const __m128 top = _mm_cvtepi32_ps(WeighPair(c00, c10, wx));
    const __m128 bottom = _mm_cvtepi32_ps(WeighPair(c01, c11, wx));
    const __m128 sum = _mm_add_ps(_mm_mul_ps(top, _mm_set1_ps(static_cast<float>(256 - wy))),
                                  _mm_mul_ps(bottom, _mm_set1_ps(static_cast<float>(wy))));
    return _mm_mul_ps(sum, _mm_set1_ps(1.0f / (255.0f * 65536.0f)));
}

// The words of a group of pixels, `lanes` of them meant (the others zero or whatever follows in
// the row). `inRow`: all four lie in the row, which no other thread draws, and may be read.
// Short spans read them word by word: a vector load that overlaps part of a recent store (a
// neighbouring triangle's group) waits until that store is done, where single words are
// forwarded from it; and without tests of `lanes`, whose outcome jumps from span to span.
inline __m128i LoadRow(const std::uint32_t* words, int lanes, bool inRow, bool vector) {
    if (inRow && vector) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    if (inRow)
        return _mm_set_epi32(static_cast<int>(words[3]), static_cast<int>(words[2]),
                             static_cast<int>(words[1]), static_cast<int>(words[0]));
    return _mm_set_epi32(lanes > 3 ? static_cast<int>(words[3]) : 0,
                         lanes > 2 ? static_cast<int>(words[2]) : 0,
                         lanes > 1 ? static_cast<int>(words[1]) : 0, static_cast<int>(words[0]));
}

// Saturate of each lane; NaN becomes 0 as in the scalar version.
inline __m128 SaturateSse(__m128 v) {
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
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
// Inlined into the span loop so that the four results stay in registers.
[[gnu::always_inline]] inline bool BilinearWrapSse(const TextureLevel& level, int widthShift,
                                                   __m128 u, __m128 v, std::uint32_t alphaFill,
                                                   __m128 out[4]) {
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
    // The horizontal weighing in 16-bit lanes, two channels per register (blue and red, then
    // green and alpha): l * (256 - wx) + r * wx is at most 255 * 256, so it fits an unsigned
    // 16-bit lane and equals the 32-bit sums of SampleSse.
    const __m128i weightLeft = _mm_sub_epi32(_mm_set1_epi32(256), wx);
    const __m128i left16 = _mm_or_si128(weightLeft, _mm_slli_epi32(weightLeft, 16));
    const __m128i right16 = _mm_or_si128(wx, _mm_slli_epi32(wx, 16));
    const __m128i evenBytes = _mm_set1_epi32(0x00FF00FF);
    auto weigh = [&](__m128i left, __m128i right) {
        return _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(left, evenBytes), left16),
                             _mm_mullo_epi16(_mm_and_si128(right, evenBytes), right16));
    };
    const __m128i topBR = weigh(w00, w10), bottomBR = weigh(w01, w11);
    const __m128i topGA = weigh(_mm_srli_epi32(w00, 8), _mm_srli_epi32(w10, 8));
    const __m128i bottomGA = weigh(_mm_srli_epi32(w01, 8), _mm_srli_epi32(w11, 8));
    const __m128 weightTop = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_set1_epi32(256), wy));
    const __m128 weightBottom = _mm_cvtepi32_ps(wy);
    const __m128i lowHalf = _mm_set1_epi32(0xFFFF);
    const __m128 norm = _mm_set1_ps(1.0f / (255.0f * 65536.0f));
    auto vertical = [&](__m128i top, __m128i bottom) {
        return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(top), weightTop),
                                     _mm_mul_ps(_mm_cvtepi32_ps(bottom), weightBottom)),
                          norm);
    };
    out[0] = vertical(_mm_and_si128(topBR, lowHalf), _mm_and_si128(bottomBR, lowHalf));
    out[1] = vertical(_mm_and_si128(topGA, lowHalf), _mm_and_si128(bottomGA, lowHalf));
    out[2] = vertical(_mm_srli_epi32(topBR, 16), _mm_srli_epi32(bottomBR, 16));
    out[3] = vertical(_mm_srli_epi32(topGA, 16), _mm_srli_epi32(bottomGA, 16));
    return true;
}

// The levels that Sample takes for a level of detail (bias included) on the first stage.
[[gnu::always_inline]] inline LevelChoice LevelsForLod(const StageSetup& st, float lod) {
    const UINT base = st.baseLevel, last = st.lastLevel;
    if (!(lod > 0.0f)) return {base, base, 0.0f, st.magLinear};
    if (st.mipFilter == D3DTEXF_NONE || base == last) return {base, base, 0.0f, st.minLinear};
    const float position = std::min(lod, 64.0f) + static_cast<float>(base);
    if (st.mipFilter == D3DTEXF_POINT) {
        const UINT l = std::min(last, static_cast<UINT>(position + 0.5f));
        return {l, l, 0.0f, st.minLinear};
    }
    const UINT l0 = std::min(last, static_cast<UINT>(position));
    const UINT l1 = std::min(last, l0 + 1);
    const float t = l0 == l1 ? 0.0f : position - static_cast<float>(l0);
    return {l0, l1, t, st.minLinear};
}

// The levels of a group of four pixels, from its first pixel's coordinates (u, v and 1/q), as
// RasterTriangle's general path chooses them. Inlined: a call from the eight-pixel loop would
// cost it its vector registers.
[[gnu::always_inline]] inline LevelChoice ChooseLevels(const StageSetup& st, const float* planes,
                                                       float u, float v, float inv) {
    if (!st.needsLod) return LevelsForLod(st, 0.0f);
    return LevelsForLod(st, LevelOfDetail(st, planes + 18, u, v, inv) + st.lodBias);
}

} // namespace

#if defined(ORVANE_WIDE_SPANS)
namespace {

// Eight pixels at a time where the processor has AVX2 (chosen once, at run time): the same
// operations as the four-pixel loop in the same order, lane for lane, so that the pictures
// agree to the bit. Repeating power-of-two textures with linear filters and untextured spans
// run eight wide.
#define ORVANE_AVX2 gnu::target("avx2"), gnu::always_inline

std::atomic<bool> gEightWide{true};

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && gEightWide.load(std::memory_order_relaxed);
}

[[ORVANE_AVX2]] inline __m256 Saturate8(__m256 v) {
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

[[ORVANE_AVX2]] inline __m256i Compare8(DWORD func, __m256i value, __m256i reference) {
    const __m256i bias = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i a = _mm256_xor_si256(value, bias), b = _mm256_xor_si256(reference, bias);
    const __m256i all = _mm256_set1_epi32(-1);
    switch (func) {
    case D3DCMP_NEVER:
        return _mm256_setzero_si256();
    case D3DCMP_LESS:
        return _mm256_cmpgt_epi32(b, a);
    case D3DCMP_EQUAL:
        return _mm256_cmpeq_epi32(a, b);
    case D3DCMP_LESSEQUAL:
        return _mm256_xor_si256(_mm256_cmpgt_epi32(a, b), all);
    case D3DCMP_GREATER:
        return _mm256_cmpgt_epi32(a, b);
    case D3DCMP_NOTEQUAL:
        return _mm256_xor_si256(_mm256_cmpeq_epi32(a, b), all);
    case D3DCMP_GREATEREQUAL:
        return _mm256_xor_si256(_mm256_cmpgt_epi32(b, a), all);
    default:
        return all;
    }
}

[[ORVANE_AVX2]] inline __m256i ToByte8(__m256 v) {
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(Saturate8(v), _mm256_set1_ps(255.0f)),
                                             _mm256_set1_ps(0.5f)));
}

[[ORVANE_AVX2]] inline __m256 Channel8(__m256i words, int shift) {
    const __m256i bytes = _mm256_and_si256(_mm256_srl_epi32(words, _mm_cvtsi32_si128(shift)),
                                           _mm256_set1_epi32(0xFF));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(bytes), _mm256_set1_ps(1.0f / 255.0f));
}

[[ORVANE_AVX2]] inline __m256i Floor8(__m256 value) {
    const __m256i i = _mm256_cvttps_epi32(value);
    return _mm256_add_epi32(
        i, _mm256_castps_si256(_mm256_cmp_ps(value, _mm256_cvtepi32_ps(i), _CMP_LT_OQ)));
}

[[ORVANE_AVX2]] inline __m256i Weigh8(__m256i left, __m256i right, __m256i left16,
                                      __m256i right16) {
    const __m256i evenBytes = _mm256_set1_epi32(0x00FF00FF);
    return _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(left, evenBytes), left16),
                            _mm256_mullo_epi16(_mm256_and_si256(right, evenBytes), right16));
}

[[ORVANE_AVX2]] inline __m256 Vertical8(__m256i top, __m256i bottom, __m256 weightTop,
                                        __m256 weightBottom) {
    return _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(top), weightTop),
                                       _mm256_mul_ps(_mm256_cvtepi32_ps(bottom), weightBottom)),
                         _mm256_set1_ps(1.0f / (255.0f * 65536.0f)));
}

// The bilinear filter of eight lanes from their texel rows (`ya`, `yb`, as offsets into
// `texels`), columns (`xa`, `xb`) and 8-bit fractions (`wx`, `wy`): blue, green, red and alpha
// in [0, 1].
[[ORVANE_AVX2]] inline void FilterCorners8(const int* texels, __m256i ya, __m256i yb, __m256i xa,
                                           __m256i xb, __m256i wx, __m256i wy,
                                           std::uint32_t alphaFill, __m256 out[4]) {
    const __m256i fill = _mm256_set1_epi32(static_cast<int>(alphaFill));
    const __m256i w00 = _mm256_or_si256(_mm256_i32gather_epi32(texels, _mm256_add_epi32(ya, xa), 4), fill);
    const __m256i w10 = _mm256_or_si256(_mm256_i32gather_epi32(texels, _mm256_add_epi32(ya, xb), 4), fill);
    const __m256i w01 = _mm256_or_si256(_mm256_i32gather_epi32(texels, _mm256_add_epi32(yb, xa), 4), fill);
    const __m256i w11 = _mm256_or_si256(_mm256_i32gather_epi32(texels, _mm256_add_epi32(yb, xb), 4), fill);
    const __m256i weightLeft = _mm256_sub_epi32(_mm256_set1_epi32(256), wx);
    const __m256i left16 = _mm256_or_si256(weightLeft, _mm256_slli_epi32(weightLeft, 16));
    const __m256i right16 = _mm256_or_si256(wx, _mm256_slli_epi32(wx, 16));
    const __m256i topBR = Weigh8(w00, w10, left16, right16);
    const __m256i bottomBR = Weigh8(w01, w11, left16, right16);
    const __m256i topGA =
        Weigh8(_mm256_srli_epi32(w00, 8), _mm256_srli_epi32(w10, 8), left16, right16);
    const __m256i bottomGA =
        Weigh8(_mm256_srli_epi32(w01, 8), _mm256_srli_epi32(w11, 8), left16, right16);
    const __m256 weightTop = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_set1_epi32(256), wy));
    const __m256 weightBottom = _mm256_cvtepi32_ps(wy);
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
    out[0] = Vertical8(_mm256_and_si256(topBR, lowHalf), _mm256_and_si256(bottomBR, lowHalf),
                       weightTop, weightBottom);
    out[1] = Vertical8(_mm256_and_si256(topGA, lowHalf), _mm256_and_si256(bottomGA, lowHalf),
                       weightTop, weightBottom);
    out[2] = Vertical8(_mm256_srli_epi32(topBR, 16), _mm256_srli_epi32(bottomBR, 16), weightTop,
                       weightBottom);
    out[3] = Vertical8(_mm256_srli_epi32(topGA, 16), _mm256_srli_epi32(bottomGA, 16), weightTop,
                       weightBottom);
}

// BilinearWrapSse for eight coordinates, which the caller has checked to be tame.
[[ORVANE_AVX2]] inline void Bilinear8(const TextureLevel& level, int widthShift, __m256 u,
                                      __m256 v, std::uint32_t alphaFill, __m256 out[4]) {
    const __m256 x = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(static_cast<float>(level.width))),
                                   _mm256_set1_ps(0.5f));
    const __m256 y = _mm256_sub_ps(
        _mm256_mul_ps(v, _mm256_set1_ps(static_cast<float>(level.height))), _mm256_set1_ps(0.5f));
    const __m256i x0 = Floor8(x), y0 = Floor8(y);
    const __m256 scale = _mm256_set1_ps(256.0f);
    const __m256i wx =
        _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(x0)), scale));
    const __m256i wy =
        _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(y, _mm256_cvtepi32_ps(y0)), scale));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i maskX = _mm256_set1_epi32(static_cast<int>(level.width - 1));
    const __m256i maskY = _mm256_set1_epi32(static_cast<int>(level.height - 1));
    const __m128i shift = _mm_cvtsi32_si128(widthShift);
    const __m256i xa = _mm256_and_si256(x0, maskX);
    const __m256i xb = _mm256_and_si256(_mm256_add_epi32(x0, one), maskX);
    const __m256i ya = _mm256_sll_epi32(_mm256_and_si256(y0, maskY), shift);
    const __m256i yb = _mm256_sll_epi32(_mm256_and_si256(_mm256_add_epi32(y0, one), maskY), shift);
    FilterCorners8(reinterpret_cast<const int*>(level.texels.data()), ya, yb, xa, xb, wx, wy,
                   alphaFill, out);
}

// What the eight-pixel loop needs of a draw's span.
struct WideSpan {
    const PixelSetup* pixels;
    const TextureLevel* level;
    int widthShift;
    std::uint32_t alphaFill, targetFill;
    SimpleStage mode;
    bool qIsW;
    std::uint32_t* colors;
    std::uint32_t* depths;
    // Mipmapped with linear filters: the levels come from each group's level of detail.
    bool trilinear;
    const std::vector<TextureLevel>* levels;
    // The triangle's own levels, when it is small enough to take one choice for all its pixels.
    const LevelChoice* fixed;
};

// Whether a level can filter eight coordinates as they are (TameCoordinate would leave them).
[[ORVANE_AVX2]] inline bool Tame8(const TextureLevel& level, __m256 u, __m256 v) {
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 limit = _mm256_set1_ps(1048576.0f);
    const __m256 fu = _mm256_mul_ps(u, _mm256_set1_ps(static_cast<float>(level.width)));
    const __m256 fv = _mm256_mul_ps(v, _mm256_set1_ps(static_cast<float>(level.height)));
    const __m256 tame =
        _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(fu, absMask), limit, _CMP_LE_OQ),
                      _mm256_cmp_ps(_mm256_and_ps(fv, absMask), limit, _CMP_LE_OQ));
    return _mm256_movemask_ps(tame) == 0xFF;
}

// DrawJob::FastTexels for eight pixels, two groups of four with their levels from their first
// pixels: one or two bilinear samples of eight and the blend by each group's fraction. False
// when the two groups take different levels or a coordinate is too far out for the filter.
[[ORVANE_AVX2]] inline bool Trilinear8(const WideSpan& w, const float* planes, __m256 u,
                                       __m256 v, __m256 inv, __m256 out[4]) {
    const StageSetup& st = w.pixels->stage[0];
    const LevelChoice low = w.fixed ? *w.fixed
                                    : ChooseLevels(st, planes, _mm256_cvtss_f32(u),
                                                   _mm256_cvtss_f32(v), _mm256_cvtss_f32(inv));
    const LevelChoice high =
        w.fixed ? *w.fixed
                : ChooseLevels(st, planes, _mm_cvtss_f32(_mm256_extractf128_ps(u, 1)),
                               _mm_cvtss_f32(_mm256_extractf128_ps(v, 1)),
                               _mm_cvtss_f32(_mm256_extractf128_ps(inv, 1)));
    // The next level follows from the first, so the groups agree on both when on the first.
    if (!low.linear || !high.linear || low.l0 != high.l0) return false;
    const TextureLevel& a = (*w.levels)[low.l0];
    if (!Tame8(a, u, v)) return false;
    const bool blend = low.t != 0.0f || high.t != 0.0f;
    const TextureLevel& b = (*w.levels)[low.t != 0.0f ? low.l1 : high.l1];
    if (blend && !Tame8(b, u, v)) return false;
    Bilinear8(a, std::countr_zero(a.width), u, v, w.alphaFill, out);
    if (!blend) return true;
    __m256 next[4];
    Bilinear8(b, std::countr_zero(b.width), u, v, w.alphaFill, next);
    // A group whose fraction is 0 keeps level l0 exactly: its weight of the difference is 0.
    const __m256 t = _mm256_setr_ps(low.t, low.t, low.t, low.t, high.t, high.t, high.t, high.t);
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        out[k] = _mm256_add_ps(out[k], _mm256_mul_ps(_mm256_sub_ps(next[k], out[k]), t));
    return true;
}

// Eight lanes, the first four `low` and the others `high`.
[[ORVANE_AVX2]] inline __m256 Halves(float low, float high) {
    return _mm256_setr_ps(low, low, low, low, high, high, high, high);
}
[[ORVANE_AVX2]] inline __m256i HalvesInt(std::int64_t low, std::int64_t high) {
    const int l = static_cast<int>(low), h = static_cast<int>(high);
    return _mm256_setr_epi32(l, l, l, l, h, h, h, h);
}

// Both levels of a trilinear sample of four pixels in one pass of eight lanes: lanes 0 to 3
// filter level a, lanes 4 to 7 level b, each with Bilinear8's arithmetic for its own level,
// then the blend by t as FastTexels makes it, so that every lane agrees with the four-wide
// filters to the bit. False when a coordinate is too far out for the filter, or the two
// levels lie too far apart in memory for 32-bit gather offsets.
[[gnu::target("avx2")]] bool TrilinearPair(const TextureLevel& a, const TextureLevel& b, __m128 u,
                                           __m128 v, std::uint32_t alphaFill, float t,
                                           __m128 out[4]) {
    const __m256 u8 = _mm256_insertf128_ps(_mm256_castps128_ps256(u), u, 1);
    const __m256 v8 = _mm256_insertf128_ps(_mm256_castps128_ps256(v), v, 1);
    const std::uintptr_t baseA = reinterpret_cast<std::uintptr_t>(a.texels.data());
    const std::uintptr_t baseB = reinterpret_cast<std::uintptr_t>(b.texels.data());
    const std::int64_t apart = baseB >= baseA ? static_cast<std::int64_t>((baseB - baseA) / 4)
                                              : -static_cast<std::int64_t>((baseA - baseB) / 4);
    if ((baseB - baseA) % 4 != 0 || apart > (std::int64_t{1} << 30) ||
        apart < -(std::int64_t{1} << 30))
        return false;
    const __m256 fu = _mm256_mul_ps(u8, Halves(static_cast<float>(a.width), static_cast<float>(b.width)));
    const __m256 fv =
        _mm256_mul_ps(v8, Halves(static_cast<float>(a.height), static_cast<float>(b.height)));
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 limit = _mm256_set1_ps(1048576.0f);
    const __m256 tame =
        _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(fu, absMask), limit, _CMP_LE_OQ),
                      _mm256_cmp_ps(_mm256_and_ps(fv, absMask), limit, _CMP_LE_OQ));
    if (_mm256_movemask_ps(tame) != 0xFF) return false;
    const __m256 x = _mm256_sub_ps(fu, _mm256_set1_ps(0.5f));
    const __m256 y = _mm256_sub_ps(fv, _mm256_set1_ps(0.5f));
    const __m256i x0 = Floor8(x), y0 = Floor8(y);
    const __m256 scale = _mm256_set1_ps(256.0f);
    const __m256i wx =
        _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(x0)), scale));
    const __m256i wy =
        _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(y, _mm256_cvtepi32_ps(y0)), scale));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i maskX = HalvesInt(a.width - 1, b.width - 1);
    const __m256i maskY = HalvesInt(a.height - 1, b.height - 1);
    const __m256i shift = HalvesInt(std::countr_zero(a.width), std::countr_zero(b.width));
    const __m256i base = HalvesInt(0, apart);
    const __m256i xa = _mm256_and_si256(x0, maskX);
    const __m256i xb = _mm256_and_si256(_mm256_add_epi32(x0, one), maskX);
    const __m256i ya = _mm256_add_epi32(base, _mm256_sllv_epi32(_mm256_and_si256(y0, maskY), shift));
    const __m256i yb = _mm256_add_epi32(
        base, _mm256_sllv_epi32(_mm256_and_si256(_mm256_add_epi32(y0, one), maskY), shift));
    __m256 sampled[4];
    FilterCorners8(reinterpret_cast<const int*>(a.texels.data()), ya, yb, xa, xb, wx, wy, alphaFill,
                   sampled);
    const __m128 weight = _mm_set1_ps(t);
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m128 low = _mm256_castps256_ps128(sampled[k]);
        const __m128 high = _mm256_extractf128_ps(sampled[k], 1);
        out[k] = _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(high, low), weight));
    }
    return true;
}

// The depth test of a group of eight pixels: their depths, the stored ones, and which pass
// (all of them when depth is not tested).
struct DepthGroup8 {
    __m256i depth, stored, pass;
};

[[ORVANE_AVX2]] inline DepthGroup8 TestDepth8(const WideSpan& w, std::size_t offset, __m256 z) {
    const PixelSetup& p = *w.pixels;
    if (!p.depthTest)
        return {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_set1_epi32(-1)};
    const __m256i depth = _mm256_cvttps_epi32(_mm256_add_ps(
        _mm256_mul_ps(Saturate8(z), _mm256_set1_ps(p.depthScale)), _mm256_set1_ps(0.5f)));
    const __m256i stored = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.depths + offset));
    return {depth, stored, Compare8(p.depthFunc, depth, stored)};
}

// The rest of a shaded group of eight whose depth test gave `d`: alpha test, depth write,
// blending and the store. `out` holds red, green and blue; its alpha is replaced by `alpha`.
[[ORVANE_AVX2]] inline void WriteGroup8(const WideSpan& w, std::size_t offset, const DepthGroup8& d,
                                        __m256 out[4], __m256 alpha) {
    const PixelSetup& p = *w.pixels;
    __m256i pass = d.pass;
    if (p.alphaTest) {
        const __m256i alphaRef = _mm256_set1_epi32(static_cast<int>(p.alphaRef));
        pass = _mm256_and_si256(pass, Compare8(p.alphaFunc, ToByte8(alpha), alphaRef));
        if (_mm256_movemask_epi8(pass) == 0) return;
    }
    const bool whole = _mm256_movemask_epi8(pass) == -1;
    if (p.depthWrite) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.depths + offset),
                            whole ? d.depth : _mm256_blendv_epi8(d.stored, d.depth, pass));
    }
    __m256i oldWords = _mm256_setzero_si256();
    if (p.blend || !whole)
        oldWords = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.colors + offset));
    if (p.blend) {
        const __m256 keep = _mm256_sub_ps(_mm256_set1_ps(1.0f), alpha);
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const __m256 src = k == 3 ? alpha : Saturate8(out[k]);
            out[k] = _mm256_add_ps(_mm256_mul_ps(src, alpha),
                                   _mm256_mul_ps(Channel8(oldWords, 8 * k), keep));
        }
    } else {
        out[3] = alpha;
    }
    const __m256i packed = _mm256_or_si256(
        _mm256_or_si256(ToByte8(out[0]), _mm256_slli_epi32(ToByte8(out[1]), 8)),
        _mm256_or_si256(_mm256_slli_epi32(ToByte8(out[2]), 16),
                        _mm256_or_si256(_mm256_slli_epi32(ToByte8(out[3]), 24),
                                        _mm256_set1_epi32(static_cast<int>(w.targetFill)))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.colors + offset),
                        whole ? packed : _mm256_blendv_epi8(oldWords, packed, pass));
}

// Whole groups of eight pixels of a textured span, from pixel `first`; returns the index of
// the first group it leaves to the four-pixel loop (one whose texels it cannot filter as
// they are, or fewer than eight pixels at the end).
[[gnu::target("avx2")]] int WideTexturedSpan(const WideSpan& w, const float* planes,
                                             const float* value, std::size_t spanOffset, int count,
                                             int first) {
    __m256 start[9], step[9];
    for (int k = 0; k < 9; ++k) {
        start[k] = _mm256_set1_ps(value[k]);
        step[k] = _mm256_set1_ps(planes[3 * k + 1]);
    }
    const __m256 zero = _mm256_setzero_ps(), oneF = _mm256_set1_ps(1.0f);
    const __m256i laneIndex = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int i = first;
    for (; i + 8 <= count; i += 8) {
        const std::size_t offset = spanOffset + static_cast<std::size_t>(i);
        const __m256 index = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), laneIndex));
#define AT(k) _mm256_add_ps(start[k], _mm256_mul_ps(index, step[k]))
        const DepthGroup8 d = TestDepth8(w, offset, AT(1));
        if (_mm256_movemask_epi8(d.pass) == 0) continue;
        const __m256 rhw = AT(0);
        const __m256 wv =
            _mm256_and_ps(_mm256_div_ps(oneF, rhw), _mm256_cmp_ps(rhw, zero, _CMP_NEQ_UQ));
        const __m256 diffuse[4] = {_mm256_mul_ps(AT(4), wv), _mm256_mul_ps(AT(3), wv),
                                   _mm256_mul_ps(AT(2), wv), _mm256_mul_ps(AT(5), wv)};
        __m256 inv = wv;
        if (!w.qIsW) {
            const __m256 qv = AT(8);
            inv = _mm256_and_ps(_mm256_div_ps(oneF, qv), _mm256_cmp_ps(qv, zero, _CMP_NEQ_UQ));
        }
        __m256 u = _mm256_mul_ps(AT(6), inv), v = _mm256_mul_ps(AT(7), inv);
#undef AT
        // A group whose texels the wide filter cannot take as they are goes to the
        // four-pixel loop.
        __m256 texel[4];
        if (w.trilinear) {
            if (!Trilinear8(w, planes, u, v, inv, texel)) return i;
        } else {
            if (!Tame8(*w.level, u, v)) return i;
            Bilinear8(*w.level, w.widthShift, u, v, w.alphaFill, texel);
        }
        __m256 out[4];
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            out[k] = _mm256_mul_ps(texel[k], diffuse[k]);
        const __m256 alpha = Saturate8(w.mode == SimpleStage::ModulateTextureAlpha   ? texel[3]
                                       : w.mode == SimpleStage::ModulateDiffuseAlpha ? diffuse[3]
                                                                                     : out[3]);
        WriteGroup8(w, offset, d, out, alpha);
    }
    return i;
}

// Whole groups of eight pixels of an untextured span (the colour is the diffuse one), from
// pixel 0; returns the index of the first pixel it leaves to the four-pixel loop (fewer than
// eight at the end). WideTexturedSpan without the texture.
[[gnu::target("avx2")]] int WideColourSpan(const WideSpan& w, const float* planes,
                                           const float* value, std::size_t spanOffset, int count) {
    __m256 start[6], step[6];
    for (int k = 0; k < 6; ++k) {
        start[k] = _mm256_set1_ps(value[k]);
        step[k] = _mm256_set1_ps(planes[3 * k + 1]);
    }
    const __m256 zero = _mm256_setzero_ps(), oneF = _mm256_set1_ps(1.0f);
    const __m256i laneIndex = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const std::size_t offset = spanOffset + static_cast<std::size_t>(i);
        const __m256 index = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), laneIndex));
#define AT(k) _mm256_add_ps(start[k], _mm256_mul_ps(index, step[k]))
        const DepthGroup8 d = TestDepth8(w, offset, AT(1));
        if (_mm256_movemask_epi8(d.pass) == 0) continue;
        const __m256 rhw = AT(0);
        const __m256 wv =
            _mm256_and_ps(_mm256_div_ps(oneF, rhw), _mm256_cmp_ps(rhw, zero, _CMP_NEQ_UQ));
        __m256 out[4] = {_mm256_mul_ps(AT(4), wv), _mm256_mul_ps(AT(3), wv),
                         _mm256_mul_ps(AT(2), wv), _mm256_mul_ps(AT(5), wv)};
#undef AT
        WriteGroup8(w, offset, d, out, Saturate8(out[3]));
    }
    return i;
}

#undef ORVANE_AVX2

} // namespace
#endif

LevelChoice DrawJob::TriangleLevels(const float* planes) const {
    const float q = planes[24];
    const float inv = q != 0.0f ? 1.0f / q : 0.0f;
    return ChooseLevels(pixels_.stage[0], planes, planes[18] * inv, planes[21] * inv, inv);
}

__m128 DrawJob::FastTexel(const LevelChoice& c, float u, float v) const {
    const StageSetup& st = pixels_.stage[0];
    const auto& levels = st.texture->Levels();
    const std::uint32_t alphaFill = st.texture->HasAlpha() ? 0u : 0xFF000000u;
    const __m128 a = SampleSse(st, levels[c.l0], u, v, c.linear, alphaFill);
    if (c.t == 0.0f) return a;
    const __m128 b = SampleSse(st, levels[c.l1], u, v, c.linear, alphaFill);
    return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(c.t)));
}

// Four texels from the levels of their group, one channel per register: four wide where the
// texture allows, else lane by lane for the lanes in `pass` (the others are zero).
inline void DrawJob::SampleGroup(const LevelChoice& c, __m128 u, __m128 v, __m128i pass,
                                 __m128 out[4]) const {
    if (wideTrilinear_ && FastTexels(c, u, v, out)) return;
    alignas(16) float us[4], vs[4];
    _mm_store_ps(us, u);
    _mm_store_ps(vs, v);
    const int live = _mm_movemask_ps(_mm_castsi128_ps(pass));
    for (int l = 0; l < 4; ++l)
        out[l] = (live >> l) & 1 ? FastTexel(c, us[l], vs[l]) : _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(out[0], out[1], out[2], out[3]);
}

// Four texels of a repeating power-of-two texture with linear filters, one channel per
// register, from the levels of their group: one or two four-wide bilinear samples and the
// blend, the same arithmetic as FastTexel lane by lane. False when the coordinates are too far
// out for the four-wide filter; the caller then samples lane by lane.
bool DrawJob::FastTexels(const LevelChoice& c, __m128 u, __m128 v, __m128 out[4]) const {
    const StageSetup& st = pixels_.stage[0];
    const auto& levels = st.texture->Levels();
    const std::uint32_t alphaFill = st.texture->HasAlpha() ? 0u : 0xFF000000u;
    if (!c.linear) return false;
    const TextureLevel& a = levels[c.l0];
    const TextureLevel& b = levels[c.l1];
#if defined(ORVANE_WIDE_SPANS)
    // Both levels in one pass of eight lanes where the processor has AVX2.
    if (c.t != 0.0f && spanTexture_.eightWide && TrilinearPair(a, b, u, v, alphaFill, c.t, out))
        return true;
#endif
    if (!BilinearWrapSse(a, std::countr_zero(a.width), u, v, alphaFill, out)) return false;
    if (c.t == 0.0f) return true;
    __m128 next[4];
    if (!BilinearWrapSse(b, std::countr_zero(b.width), u, v, alphaFill, next)) return false;
    const __m128 t = _mm_set1_ps(c.t);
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
void DrawJob::FastSpan(const float* planes, const float* value, std::size_t spanOffset,
                       int count, std::size_t rowEnd, const LevelChoice* fixedLevels) {
    const PixelSetup& p = pixels_;
    const StageSetup& st = p.stage[0];
    const TextureLevel* level = spanTexture_.level;
    const std::uint32_t alphaFill = spanTexture_.alphaFill;
    const bool wideBilinear = spanTexture_.wideBilinear;
    const int widthShift = spanTexture_.widthShift;
    bool qIsW = true;
    if constexpr (Textured) {
        // Without projective coordinates q is 1 at every vertex, so its plane is that of 1/w
        // and 1/q is the w already at hand.
        qIsW = planes[24] == planes[0] && planes[25] == planes[1] && planes[26] == planes[2];
    }
    const std::uint32_t targetFill = target_.alpha ? 0u : 0xFF000000u;
    const bool vectorLoads = count >= 8;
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
#if defined(ORVANE_WIDE_SPANS)
    bool wideSpan = false;
    WideSpan wide{};
    int i = 0;
    if constexpr (Textured) {
        if (count >= 8 && spanTexture_.eightWide) {
            const bool trilinear = wideTrilinear_;
            wideSpan = wideBilinear || trilinear;
            wide = {&p,     level,  widthShift, alphaFill,             targetFill, mode, qIsW,
                    colors, depths, trilinear,  &st.texture->Levels(), fixedLevels};
        }
    } else if (count >= 8 && spanTexture_.eightWide) {
        // Untextured groups of eight never fall back: the four-pixel loop takes the rest.
        wide = {&p, nullptr, 0, 0, targetFill, mode, true, colors, depths, false, nullptr, nullptr};
        i = WideColourSpan(wide, planes, value, spanOffset, count);
    }
#else
    int i = 0;
#endif
    while (i < count) {
    // Groups of eight go to the wide loop; a group it leaves, and the last pixels, come here.
    int end = count;
#if defined(ORVANE_WIDE_SPANS)
    if (wideSpan) {
        i = WideTexturedSpan(wide, planes, value, spanOffset, count, i);
        end = std::min(count, i + 8);
    }
#endif
    for (; i < end; i += 4) {
        const std::size_t offset = spanOffset + static_cast<std::size_t>(i);
        const int lanes = std::min(4, count - i);
        const __m128 index = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(i), laneIndex));
        __m128i pass = _mm_cmplt_epi32(laneIndex, _mm_set1_epi32(lanes));
        __m128i depth = _mm_setzero_si128();
        __m128i stored = _mm_setzero_si128();
        if (depthTest) {
            depth = _mm_cvttps_epi32(
                _mm_add_ps(_mm_mul_ps(SaturateSse(at(1, index)), depthScale), _mm_set1_ps(0.5f)));
            stored = LoadRow(depths + offset, lanes, offset + 4 <= rowEnd, vectorLoads);
            pass = _mm_and_si128(pass, CompareSse(p.depthFunc, depth, stored));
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
            // The slower samplers fill an array of their own, so that texel, whose address
            // is never taken elsewhere, can stay in registers on the bilinear path.
            if (!wideBilinear || !BilinearWrapSse(*level, widthShift, u, v, alphaFill, texel)) {
                // The group's levels come from its first pixel, drawn or not.
                const LevelChoice group =
                    fixedLevels ? *fixedLevels
                                : ChooseLevels(st, planes, _mm_cvtss_f32(u), _mm_cvtss_f32(v),
                                               _mm_cvtss_f32(inv));
                __m128 sampled[4];
                SampleGroup(group, u, v, pass, sampled);
                #pragma GCC unroll 4
                for (int k = 0; k < 4; ++k)
                    texel[k] = sampled[k];
            }
            #pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                out[k] = _mm_mul_ps(texel[k], diffuse[k]);
            alpha = SaturateSse(mode == SimpleStage::ModulateTextureAlpha   ? texel[3]
                                : mode == SimpleStage::ModulateDiffuseAlpha ? diffuse[3]
                                                                            : out[3]);
        } else {
            #pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                out[k] = diffuse[k];
            alpha = SaturateSse(diffuse[3]);
        }
        if (alphaTest) {
            pass = _mm_and_si128(pass, CompareSse(p.alphaFunc, ToByteSse(alpha), alphaRef));
            if (_mm_movemask_epi8(pass) == 0) continue;
        }
        // Four pixels that all pass are written without reading back what they replace.
        const bool whole = lanes == 4 && _mm_movemask_epi8(pass) == 0xFFFF;
        if (depthWrite && whole) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(depths + offset), depth);
        } else if (depthWrite) {
            const __m128i merged =
                _mm_or_si128(_mm_and_si128(pass, depth), _mm_andnot_si128(pass, stored));
            if (offset + 4 <= rowEnd) {
                // Words past the span go back as they were read.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(depths + offset), merged);
            } else {
                alignas(16) std::uint32_t written[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(written), merged);
                for (int l = 0; l < lanes; ++l)
                    depths[offset + l] = written[l];
            }
        }
        const __m128i oldWords = blend || !whole
                                     ? LoadRow(colors + offset, lanes, offset + 4 <= rowEnd, vectorLoads)
                                     : _mm_setzero_si128();
        if (blend) {
            // Colour channels saturated first, then source alpha over the destination.
            const __m128 keep = _mm_sub_ps(oneF, alpha);
            #pragma GCC unroll 4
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
        if (whole) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(colors + offset), packed);
            continue;
        }
        const __m128i merged =
            _mm_or_si128(_mm_and_si128(pass, packed), _mm_andnot_si128(pass, oldWords));
        if (offset + 4 <= rowEnd) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(colors + offset), merged);
        } else {
            alignas(16) std::uint32_t written[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(written), merged);
            for (int l = 0; l < lanes; ++l)
                colors[offset + l] = written[l];
        }
    }
    }
}
#endif

#if defined(__SSE2__)
void DrawJob::FastPixels(const float* planes, float originX, float originY, const int* xs,
                         const int* ys, const int* froms, int lanes, const LevelChoice& levels) {
    const PixelSetup& p = pixels_;
    const StageSetup& st = p.stage[0];
    const std::uint32_t alphaFill = spanTexture_.alphaFill;
    const bool qIsW = planes[24] == planes[0] && planes[25] == planes[1] && planes[26] == planes[2];
    const std::uint32_t targetFill = target_.alpha ? 0u : 0xFF000000u;
    const SimpleStage mode = st.simple;
    const __m128 zero = _mm_setzero_ps(), oneF = _mm_set1_ps(1.0f);
    // Lanes past `lanes` repeat the first pixel, so that they read where it does and compute
    // what it does; they are masked off and write nothing.
    alignas(16) std::int32_t offsets[4];
    alignas(16) float dxs[4], dys[4], indices[4];
    const std::size_t width = target_.width;
    for (int l = 0; l < 4; ++l) {
        const int from = l < lanes ? l : 0;
        offsets[l] = static_cast<std::int32_t>(static_cast<std::size_t>(ys[from]) * width +
                                               static_cast<std::size_t>(xs[from]));
        dxs[l] = static_cast<float>(froms[from]) - originX;
        dys[l] = static_cast<float>(ys[from]) - originY;
        indices[l] = static_cast<float>(xs[from] - froms[from]);
    }
    // The span's start value as RasterTriangle makes it, then start + index * step.
    const __m128 dx = _mm_load_ps(dxs), dy = _mm_load_ps(dys), index = _mm_load_ps(indices);
    auto at = [&](int k) {
        const __m128 step = _mm_set1_ps(planes[3 * k + 1]);
        const __m128 start = _mm_add_ps(_mm_add_ps(_mm_set1_ps(planes[3 * k]), _mm_mul_ps(step, dx)),
                                        _mm_mul_ps(_mm_set1_ps(planes[3 * k + 2]), dy));
        return _mm_add_ps(start, _mm_mul_ps(index, step));
    };
    auto gather = [&](const std::uint32_t* words) {
        return _mm_set_epi32(static_cast<int>(words[offsets[3]]), static_cast<int>(words[offsets[2]]),
                             static_cast<int>(words[offsets[1]]), static_cast<int>(words[offsets[0]]));
    };
    std::uint32_t* colors = target_.color.data();
    std::uint32_t* depths = p.depthTest ? target_.depth.data() : nullptr;
    __m128i pass = _mm_cmplt_epi32(_mm_set_epi32(3, 2, 1, 0), _mm_set1_epi32(lanes));
    __m128i depth = _mm_setzero_si128();
    if (p.depthTest) {
        depth = _mm_cvttps_epi32(_mm_add_ps(
            _mm_mul_ps(SaturateSse(at(1)), _mm_set1_ps(p.depthScale)), _mm_set1_ps(0.5f)));
        pass = _mm_and_si128(pass, CompareSse(p.depthFunc, depth, gather(depths)));
        if (_mm_movemask_epi8(pass) == 0) return;
    }
    const __m128 rhw = at(0);
    const __m128 w = _mm_and_ps(_mm_div_ps(oneF, rhw), _mm_cmpneq_ps(rhw, zero));
    const __m128 diffuse[4] = {_mm_mul_ps(at(4), w), _mm_mul_ps(at(3), w), _mm_mul_ps(at(2), w),
                               _mm_mul_ps(at(5), w)};
    __m128 inv = w;
    if (!qIsW) {
        const __m128 qv = at(8);
        inv = _mm_and_ps(_mm_div_ps(oneF, qv), _mm_cmpneq_ps(qv, zero));
    }
    const __m128 u = _mm_mul_ps(at(6), inv), v = _mm_mul_ps(at(7), inv);
    __m128 texel[4];
    if (!spanTexture_.wideBilinear ||
        !BilinearWrapSse(*spanTexture_.level, spanTexture_.widthShift, u, v, alphaFill, texel)) {
        __m128 sampled[4];
        SampleGroup(levels, u, v, pass, sampled);
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            texel[k] = sampled[k];
    }
    __m128 out[4];
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        out[k] = _mm_mul_ps(texel[k], diffuse[k]);
    const __m128 alpha = SaturateSse(mode == SimpleStage::ModulateTextureAlpha   ? texel[3]
                                     : mode == SimpleStage::ModulateDiffuseAlpha ? diffuse[3]
                                                                                 : out[3]);
    if (p.alphaTest) {
        pass = _mm_and_si128(pass, CompareSse(p.alphaFunc, ToByteSse(alpha),
                                              _mm_set1_epi32(static_cast<int>(p.alphaRef))));
        if (_mm_movemask_epi8(pass) == 0) return;
    }
    if (p.blend) {
        const __m128i oldWords = gather(colors);
        const __m128 keep = _mm_sub_ps(oneF, alpha);
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const __m128 src = k == 3 ? alpha : SaturateSse(out[k]);
            out[k] = _mm_add_ps(_mm_mul_ps(src, alpha), _mm_mul_ps(ChannelSse(oldWords, 8 * k), keep));
        }
    } else {
        out[3] = alpha;
    }
    const __m128i packed =
        _mm_or_si128(_mm_or_si128(ToByteSse(out[0]), _mm_slli_epi32(ToByteSse(out[1]), 8)),
                     _mm_or_si128(_mm_slli_epi32(ToByteSse(out[2]), 16),
                                  _mm_or_si128(_mm_slli_epi32(ToByteSse(out[3]), 24),
                                               _mm_set1_epi32(static_cast<int>(targetFill)))));
    alignas(16) std::uint32_t colorWords[4], depthWords[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(colorWords), packed);
    _mm_store_si128(reinterpret_cast<__m128i*>(depthWords), depth);
    const int live = _mm_movemask_ps(_mm_castsi128_ps(pass));
    const bool depthWrite = p.depthWrite;
    for (int l = 0; l < lanes; ++l) {
        if (!((live >> l) & 1)) continue;
        colors[offsets[l]] = colorWords[l];
        if (depthWrite) depths[offsets[l]] = depthWords[l];
    }
}

template void DrawJob::FastSpan<true>(const float*, const float*, std::size_t, int, std::size_t,
                                      const LevelChoice*);
template void DrawJob::FastSpan<false>(const float*, const float*, std::size_t, int, std::size_t,
                                       const LevelChoice*);
#endif

} // namespace software

void SetSoftwareEightWide(bool allowed) {
#if defined(ORVANE_WIDE_SPANS)
    software::gEightWide.store(allowed, std::memory_order_relaxed);
#else
    (void)allowed;
#endif
}
