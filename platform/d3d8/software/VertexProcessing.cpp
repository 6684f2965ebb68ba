// Vertex processing: transforms, the normal matrix, lighting and texture coordinates.
#include "Pipeline.h"

#include "NormalMatrix.h"

namespace software {

// The matrix that carries normals along with m, in the 3 x 3 corner of a Mat4.
Mat4 NormalMatrix(const Mat4& m) {
    float normal[3][3];
    NormalMatrixOf(m.m, normal);
    // The zero fill matters: the copy below touches only the 3 x 3 corner, so the last row and
    // column hold no translation or stray values.
    Mat4 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = normal[i][j];
    r.m[3][3] = 1.0f;
    return r;
}

// Reads the device state once per draw and leaves it in members that ProcessVertex, Light and
// ToScreen only read. It must run before ProcessVertices, and layout_ and draw_ must be set before
// it.
void DrawJob::PrepareTransforms() {
    const DeviceState& state = *state_;
    const auto& rs = state.renderStates;
    // Row vector order: the world matrix applies first, then the view, then the projection.
    worldView_ = Mul(ToMat(state.worldMatrices[0]), ToMat(state.view));
    worldViewProjection_ = Mul(worldView_, ToMat(state.projection));
    // Built from world times view, so normals arrive in eye space, where Light works.
    normalMatrix_ = NormalMatrix(worldView_);
    // Pretransformed vertices carry screen coordinates and get no eye position or normal, so they
    // can't be lit whatever the render state says.
    lighting_ = rs[D3DRS_LIGHTING] != 0 && !layout_.pretransformed;
    normalise_ = rs[D3DRS_NORMALIZENORMALS] != 0;
    localViewer_ = rs[D3DRS_LOCALVIEWER] != 0;
    specular_ = rs[D3DRS_SPECULARENABLE] != 0;
    // Point sizes are read only by points, specular colours only where the pixels use them;
    // leaving them unwritten keeps the rest of a processed vertex out of the cache.
    pointSizes_ = draw_.type == D3DPT_POINTLIST || rs[D3DRS_FILLMODE] == D3DFILL_POINT;
    globalAmbient_ = Unpack(rs[D3DRS_AMBIENT]);
    material_ = state.material;
    const bool colorVertex = rs[D3DRS_COLORVERTEX] != 0;
    // With vertex colours off, the four source states are ignored and each term comes from the
    // material.
    diffuseSource_ = colorVertex ? rs[D3DRS_DIFFUSEMATERIALSOURCE] : D3DMCS_MATERIAL;
    ambientSource_ = colorVertex ? rs[D3DRS_AMBIENTMATERIALSOURCE] : D3DMCS_MATERIAL;
    specularSource_ = colorVertex ? rs[D3DRS_SPECULARMATERIALSOURCE] : D3DMCS_MATERIAL;
    emissiveSource_ = colorVertex ? rs[D3DRS_EMISSIVEMATERIALSOURCE] : D3DMCS_MATERIAL;
    const Mat4 view = ToMat(state.view);
    // Lights are given in world space. Moving them by the view matrix alone puts them in the same
    // space as the eye positions, so the vertex loop needs no matrix per light. The loop appends
    // to lights_ without clearing it, so it expects an empty list.
    for (const auto& [index, slot] : state.lights) {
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
        // Theta and Phi are full cone angles, while Light measures from the cone's axis, hence the
        // halves. Storing cosines lets it compare dot products without an inverse cosine per
        // vertex.
        s.cosTheta = std::cos(l.Theta * 0.5f);
        s.cosPhi = std::cos(l.Phi * 0.5f);
        lights_.push_back(s);
    }
    for (int s = 0; s < kMaxStages; ++s) {
        textureMatrix_[s] = ToMat(state.textureMatrices[s]);
        texCoordIndex_[s] = state.stageStates[s][D3DTSS_TEXCOORDINDEX];
        textureTransformFlags_[s] = state.stageStates[s][D3DTSS_TEXTURETRANSFORMFLAGS];
    }
    viewport_ = state.viewport;
    // Render states are DWORDs; this one holds the bits of a float, so it is reinterpreted, not
    // converted.
    pointSize_ = AsFloat(rs[D3DRS_POINTSIZE]);
    // Guard band: geometry is clipped against the view's sides only this far out, which keeps
    // screen coordinates well inside the range of the fixed-point edge functions.
    const float half = static_cast<float>(std::max(viewport_.Width, viewport_.Height));
    // A 640 x 480 viewport gives 8192 / 640 = 12.8, so x may reach 320 +- 4096 pixels from the
    // viewport's left edge. The outer max keeps the guard from falling inside the view when a side
    // exceeds 8192; the inner one avoids dividing by zero.
    guard_ = std::max(1.0f, 8192.0f / std::max(1.0f, half));
}

inline Color ReadColor(const BYTE* p) {
    std::uint32_t c;
    // Copied bytewise because a colour may lie at an unaligned offset in the vertex.
    std::memcpy(&c, p, 4);
    return Unpack(c);
}

// Works in eye space: position, normal and the lights must all be there already. Sums ambient,
// diffuse and specular light over lights_, then scales each sum by its material colour once at the
// end.
void DrawJob::Light(Vec3 position, Vec3 normal, const Color& vertexDiffuse, bool hasDiffuse,
                    const Color& vertexSpecular, bool hasSpecular, PVertex& out) const {
    // A vertex colour counts only if the vertex has one; otherwise the material colour stands in.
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
    // Without a local viewer the eye is taken as infinitely far away, so one direction towards it,
    // -z, serves all vertices.
    const Vec3 toEye = localViewer_ ? Normalised(position * -1.0f) : Vec3{0.0f, 0.0f, -1.0f};
    for (const LightSetup& l : lights_) {
        Vec3 toLight;
        float attenuation = 1.0f;
        if (l.type == D3DLIGHT_DIRECTIONAL) {
            toLight = l.direction * -1.0f;
        } else {
            const Vec3 delta = l.position - position;
            const float distance = std::sqrt(Dot(delta, delta));
            // Beyond its range a light adds nothing, not even ambient. Directional lights skip
            // this test.
            if (distance > l.range) continue;
            // A vertex exactly at the light has no direction to it. The zero vector makes nDotL 0
            // below, so at most the ambient part is added.
            toLight = distance > 0.0f ? delta * (1.0f / distance) : Vec3{0.0f, 0.0f, 0.0f};
            const float denominator = l.att0 + l.att1 * distance + l.att2 * distance * distance;
            // With factors 0, 0.5, 0 and distance 4 this is 1 / 2 = 0.5. All factors zero means no
            // attenuation instead of a division by zero.
            attenuation = denominator > 0.0f ? 1.0f / denominator : 1.0f;
            if (l.type == D3DLIGHT_SPOT) {
                // The cosine of the angle between the spot's axis and the ray to the vertex;
                // larger means nearer the axis.
                const float rho = Dot(toLight * -1.0f, l.direction);
                if (rho <= l.cosPhi) {
                    attenuation = 0.0f;
                } else if (rho <= l.cosTheta) {
                    // Between the cones the light fades. With cosPhi 0.5, cosTheta 0.9 and rho
                    // 0.7, t is 0.5, and a falloff of 2 gives 0.25. Reaching this branch implies
                    // cosPhi < cosTheta, so the divisor is positive.
                    const float t = (rho - l.cosPhi) / (l.cosTheta - l.cosPhi);
                    attenuation *= l.falloff == 1.0f ? t : std::pow(t, l.falloff);
                }
            }
        }
        if (attenuation <= 0.0f) continue;
        ambient = ambient + Vec3{l.ambient.r, l.ambient.g, l.ambient.b} * attenuation;
        const float nDotL = Dot(normal, toLight);
        // Comes after the ambient sum: a surface facing away still gets ambient light, but no
        // diffuse or specular.
        if (nDotL <= 0.0f) continue;
        diffuse = diffuse + Vec3{l.diffuse.r, l.diffuse.g, l.diffuse.b} * (nDotL * attenuation);
        if (specular_) {
            // The highlight uses the half vector between the directions to light and eye, not a
            // reflected ray.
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
    // Alpha is the diffuse colour's alone; lights don't change it.
    out.color[3] = Saturate(md.a);
    if (!pixels_.needsSpecular) return;
    out.specular[0] = Saturate(specular.x * ms.r);
    out.specular[1] = Saturate(specular.y * ms.g);
    out.specular[2] = Saturate(specular.z * ms.b);
}

void DrawJob::ProcessVertex(const BYTE* data, PVertex& out) const {
    float position[4];
    // A pretransformed position has a fourth float, rhw. Otherwise position[3] stays unset and
    // must not be read.
    std::memcpy(position, data + layout_.position, layout_.pretransformed ? 16 : 12);
    Vec3 normal;
    // A negative offset in layout_ means that the vertex lacks the element.
    if (layout_.normal >= 0) std::memcpy(&normal, data + layout_.normal, 12);
    const bool hasDiffuse = layout_.diffuse >= 0;
    const bool hasSpecular = layout_.specular >= 0;
    const Color diffuse = hasDiffuse ? ReadColor(data + layout_.diffuse) : Color{1, 1, 1, 1};
    const Color specular = hasSpecular ? ReadColor(data + layout_.specular) : Color{0, 0, 0, 0};
    if (pointSizes_) {
        out.pointSize = pointSize_;
        if (layout_.pointSize >= 0) std::memcpy(&out.pointSize, data + layout_.pointSize, 4);
        if (!std::isfinite(out.pointSize)) out.pointSize = 1.0f;
    }

    Vec3 eyePosition, eyeNormal;
    if (layout_.pretransformed) {
        const float rhw = position[3];
        // An rhw of 0.25 gives w = 4 and a clip z of 2, so z / w is 0.5, inside the depth range. A
        // zero or non-finite rhw falls back to w = 1.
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
        if (pixels_.needsSpecular) {
            out.specular[0] = specular.r;
            out.specular[1] = specular.g;
            out.specular[2] = specular.b;
        }
    }
    for (int s = 0; s < activeStages_; ++s) {
        // The low 16 bits name a texture coordinate set and the high bits a generator: 0x00020001
        // selects the camera space position, and the set number 1 then goes unused.
        const DWORD index = texCoordIndex_[s];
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
            // Mirrors the view ray at the surface: a view of (0, 0, 1) on a normal of (0, 0, -1)
            // returns (0, 0, -1).
            const Vec3 r = view - eyeNormal * (2.0f * Dot(eyeNormal, view));
            in[0] = r.x;
            in[1] = r.y;
            in[2] = r.z;
            count = 3;
            break;
        }
        default:
            // A set that the vertex lacks leaves the coordinates at zero.
            if (set < layout_.texSets) {
                count = layout_.texSize[set];
                std::memcpy(in, data + layout_.texOffset[set], count * 4);
            }
            break;
        }
        const DWORD flags = textureTransformFlags_[s];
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
        // The third value is the divisor for projected coordinates, taken from the last component
        // the flags ask for: o[2] for a count of 3. Unprojected coordinates get 1.
        t[2] = (flags & D3DTTFF_PROJECTED) ? o[outCount - 1] : 1.0f;
    }
}

// Handles the half-open range [begin, end), counted from firstVertex for input but from 0 in
// processed_. Each pass writes only its own element, so disjoint ranges don't depend on each
// other.
void DrawJob::ProcessVertices(UINT begin, UINT end) {
    for (UINT i = begin; i < end; ++i) {
        const BYTE* data = draw_.vertices + std::size_t{draw_.firstVertex + i} * draw_.stride;
        PVertex& v = processed_[i];
        // What vertex processing writes of a vertex, for the usual single stage, lies in
        // its first 60 bytes.
        if (shared_ && i + 8 < end) PrefetchForWrite(AddressOf(processed_, i + 8), 60);
        ProcessVertex(data, v);
        // Pretransformed vertices already have their screen position from ProcessVertex; mapping
        // their placeholder clip position would overwrite it.
        if (!layout_.pretransformed) ToScreen(v);
    }
}

void DrawJob::ToScreen(PVertex& v) const {
    const D3DVIEWPORT8& vp = viewport_;
    const float w = v.clip[3];
    // A w of 0 puts the vertex at the viewport's centre with depth MinZ instead of producing
    // infinities.
    const float inv = w != 0.0f ? 1.0f / w : 0.0f;
    v.rhw = inv;
    v.sx =
        static_cast<float>(vp.X) + (v.clip[0] * inv + 1.0f) * 0.5f * static_cast<float>(vp.Width);
    // Clip space y points up and screen y down, hence the subtraction. In a 480 high viewport at Y
    // = 0, y / w = 0.5 lands at 0.5 * 0.5 * 480 = 120.
    v.sy =
        static_cast<float>(vp.Y) + (1.0f - v.clip[1] * inv) * 0.5f * static_cast<float>(vp.Height);
    v.sz = vp.MinZ + v.clip[2] * inv * (vp.MaxZ - vp.MinZ);
}

} // namespace software
