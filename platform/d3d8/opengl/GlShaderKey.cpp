/*
 * Turns the device state and vertex format of a draw into a small key of bytes, and turns such a
 * key into the GLSL 3.30 text of a vertex and a fragment shader. The writers read nothing but the
 * key, so states with equal keys share one program, and whatever is to change the text has to be
 * in the key first. Both texts declare the colours and one vec3 per texture stage from the same
 * fields and must agree on them. The vertex shader does the transform, lighting and texture
 * coordinates; the fragment shader runs the texture stages, adds specular and applies the alpha
 * test.
 */
#include "GlShaderKey.h"

#include <cstring>
#include <sstream>

// The key is cleared, compared and hashed as raw bytes, which needs a trivially copyable type; a
// std::string member, say, would stop the build here. A field wider than a byte would still pass
// but could bring padding, whose bytes would then take part in the comparison.
static_assert(std::is_trivially_copyable_v<GlShaderKey>);

// Equality covers the whole object, so a field that does not matter for a state must hold the same
// value in each such key. MakeGlShaderKey sees to that by leaving those fields at zero.
bool GlShaderKey::operator==(const GlShaderKey& other) const {
    return std::memcmp(this, &other, sizeof(GlShaderKey)) == 0;
}

std::size_t GlShaderKeyHash::operator()(const GlShaderKey& key) const {
    // FNV-1a over the bytes: the key is small and made of bytes only.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&key);
    std::uint64_t hash = 1469598103934665603ull;
    // Each byte is mixed in before the multiplication, which spreads it over the higher bits. The
    // product wraps modulo 2^64, which is well defined for unsigned numbers.
    for (std::size_t i = 0; i < sizeof(GlShaderKey); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return static_cast<std::size_t>(hash);
}

namespace {

// Tells whether an operation takes its value from the stage's texture, with `args` in the key's
// order 1, 2, 0. The mask strips the complement and alpha-replicate bits first, so a complemented
// texture still counts. Arguments that the operation ignores do not count: SELECTARG1 with
// arguments {diffuse, texture} gives false. The alpha-blending pair reads the texture's alpha
// whatever its arguments are.
bool ReadsTexture(DWORD op, const std::array<std::uint8_t, 3>& args) {
    auto is = [](std::uint8_t arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    if (op == D3DTOP_SELECTARG1) return is(args[0]);
    if (op == D3DTOP_SELECTARG2) return is(args[1]);
    if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM) return true;
    if (is(args[0]) || is(args[1])) return true;
    // Argument 0 takes part in these two operations alone; elsewhere a texture left in it must not
    // make the stage look textured.
    return (op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP) && is(args[2]);
}

} // namespace

GlShaderKey MakeGlShaderKey(const DeviceState& state, const FvfLayout& layout) {
    // Keys compare and hash as bytes, so every byte starts at zero.
    GlShaderKey key;
    // The default member initializers make the type non-trivial to construct, hence the cast to
    // void*, which keeps compilers from warning about clearing it this way.
    std::memset(static_cast<void*>(&key), 0, sizeof(key));
    const auto& rs = state.renderStates;
    key.pretransformed = layout.pretransformed;
    // A negative offset marks an element the vertex lacks. Offset 0 is a valid place, so the test
    // is >= 0 and not a test for non-zero.
    key.normal = layout.normal >= 0;
    key.pointSize = layout.pointSize >= 0;
    key.diffuse = layout.diffuse >= 0;
    key.specular = layout.specular >= 0;
    key.texSets = static_cast<std::uint8_t>(layout.texSets);
    // Sizes past the last set stay zero. The loop relies on texSets being at most 8, the length of
    // texSize.
    for (UINT i = 0; i < layout.texSets; ++i)
        key.texSize[i] = static_cast<std::uint8_t>(layout.texSize[i]);
    // Pre-transformed vertices are already on the screen and have no eye-space position to light,
    // so lighting is dropped for them whatever the render state says.
    key.lighting = rs[D3DRS_LIGHTING] != 0 && !layout.pretransformed;
    // These are kept for unlit draws too: generated texture coordinates use the normal and the
    // viewer setting, and the fragment shader adds specular without lighting as well.
    key.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
    key.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
    key.specularEnable = rs[D3DRS_SPECULARENABLE] != 0;
    key.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    if (key.lighting) {
        int n = 0;
        // Enabled lights are packed to the front in the container's order. With light 0
        // directional, light 3 disabled and light 5 a point light, lightTypes becomes {3, 1, 0,
        // ...}. OpenGlDevice::ApplyUniforms walks the same container with the same limit of 8, so
        // slot n there is light n here; change both together.
        for (const auto& [index, slot] : state.lights)
            if (slot.enabled && n < 8) key.lightTypes[n++] = static_cast<std::uint8_t>(slot.light.Type);
        const bool colorVertex = rs[D3DRS_COLORVERTEX] != 0;
        // The order diffuse, ambient, specular, emissive is also the order of uMaterial in the
        // vertex shader and of the colours that ApplyUniforms sends.
        const D3DRENDERSTATETYPE sources[4] = {D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE,
                                               D3DRS_SPECULARMATERIALSOURCE,
                                               D3DRS_EMISSIVEMATERIALSOURCE};
        for (int i = 0; i < 4; ++i) {
            DWORD source = colorVertex ? rs[sources[i]] : D3DMCS_MATERIAL;
            // A source the vertex does not carry falls back to the material.
            if (source == D3DMCS_COLOR1 && !key.diffuse) source = D3DMCS_MATERIAL;
            // Resolving the fallback here rather than in the shader text also saves programs: a
            // state asking for a missing specular colour gets the same key as one asking for the
            // material.
            if (source == D3DMCS_COLOR2 && !key.specular) source = D3DMCS_MATERIAL;
            key.materialSources[i] = static_cast<std::uint8_t>(source);
        }
    }
    // Counts the stages before the first disabled one; a disabled stage ends the chain even if
    // later ones are set up. With stage 0 modulating, stage 1 disabled and stage 2 left over from
    // an earlier draw, the count is 1, and stage 2 stays zero and cannot split the key.
    int stages = 0;
    for (; stages < 8; ++stages) {
        const auto& ts = state.stageStates[stages];
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
        GlShaderKey::Stage& s = key.stage[stages];
        s.colorOp = static_cast<std::uint8_t>(ts[D3DTSS_COLOROP]);
        s.alphaOp = static_cast<std::uint8_t>(ts[D3DTSS_ALPHAOP]);
        // The modifier bits, 0x10 for complement and 0x20 for alpha replicate, fit in the byte
        // beside the selector in the low four bits, so Argument still finds them.
        s.colorArgs = {static_cast<std::uint8_t>(ts[D3DTSS_COLORARG1]),
                       static_cast<std::uint8_t>(ts[D3DTSS_COLORARG2]),
                       static_cast<std::uint8_t>(ts[D3DTSS_COLORARG0])};
        s.alphaArgs = {static_cast<std::uint8_t>(ts[D3DTSS_ALPHAARG1]),
                       static_cast<std::uint8_t>(ts[D3DTSS_ALPHAARG2]),
                       static_cast<std::uint8_t>(ts[D3DTSS_ALPHAARG0])};
        s.resultTemp = (ts[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
        // Zero stays for a stage without a texture, and the fragment shader then declares no
        // sampler for it. Which texture is bound does not matter to the key.
        if (const TextureImpl* texture = state.textures[stages])
            s.texture = texture->HasAlpha() ? 1 : 2;
        const DWORD index = ts[D3DTSS_TEXCOORDINDEX];
        // The high word selects a generated coordinate and the low word a vertex set: 0x00020001
        // gives texGen 2, the eye-space position, and texSet 1.
        s.texGen = static_cast<std::uint8_t>(index >> 16);
        s.texSet = static_cast<std::uint8_t>(index & 0xFFFFu);
        const DWORD flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        // The low bits are the number of transformed components and 0x100 is the projection flag.
        // For example 0x103 gives a count of 3 with projection, so the third component becomes the
        // divisor. Projection without a count is dropped, because there is no last component to
        // divide by.
        s.transformCount = static_cast<std::uint8_t>(flags & 7u);
        s.projected = s.transformCount != 0 && (flags & D3DTTFF_PROJECTED) != 0;
    }
    key.stages = static_cast<std::uint8_t>(stages);
    key.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
    // The function is stored just for an enabled test, so that changing it while the test is off
    // does not ask for another program.
    if (key.alphaTest) key.alphaFunc = static_cast<std::uint8_t>(rs[D3DRS_ALPHAFUNC]);
    return key;
}

// ------------------------------------------------------------------ vertex shader

std::string GlVertexShaderSource(const GlShaderKey& key) {
    // Builds the text front to back: inputs, uniforms, outputs, then main with position, point
    // size, colours and one coordinate per stage. Attributes are declared when the vertex has
    // them, while locals such as diffuse and eyeNormal exist in any case, so later parts need no
    // test for a missing input.
    std::ostringstream o;
    // The fragment shader puts the same prefix on the same colours; GLSL 3.30 programs do not link
    // when the interpolation of an output and its input differ.
    const char* interp = key.flat ? "flat " : "";
    o << "#version 330 core\n";
    // The locations written here and below are those of GlAttribute, to which the device binds its
    // vertex arrays. Texture set i sits at 5 + i.
    o << "layout(location = 0) in vec4 aPosition;\n";
    if (key.normal) o << "layout(location = 1) in vec3 aNormal;\n";
    if (key.pointSize) o << "layout(location = 2) in float aPointSize;\n";
    if (key.diffuse) o << "layout(location = 3) in vec4 aDiffuse;\n";
    if (key.specular) o << "layout(location = 4) in vec4 aSpecular;\n";
    for (int i = 0; i < key.texSets; ++i)
        o << "layout(location = " << 5 + i << ") in vec4 aTex" << i << ";\n";
    o << "uniform mat4 uWorldViewProjection;\n"
         "uniform mat4 uWorldView;\n"
         "uniform mat3 uNormalMatrix;\n"
         // The picture is kept top row first, as OpenGL's first row, so y runs downwards.
         // xy: clip offset per unit w that moves pixel centres onto integer coordinates;
         // zw: 2 / target size for pre-transformed vertices.
         "uniform vec4 uScreen;\n"
         "uniform vec3 uPointSize;\n" // size, minimum, maximum
         "uniform mat4 uTexMatrix[8];\n";
    // The array lengths of 8 match the arrays ApplyUniforms sends in one call each. Uniforms the
    // finished program does not use get location -1, which the device tests for or OpenGL ignores.
    if (key.lighting) {
        o << "uniform vec4 uMaterial[4];\n" // diffuse, ambient, specular, emissive
             "uniform float uPower;\n"
             "uniform vec3 uGlobalAmbient;\n"
             "uniform vec4 uLightDiffuse[8];\n"
             "uniform vec4 uLightSpecular[8];\n"
             "uniform vec4 uLightAmbient[8];\n"
             "uniform vec3 uLightPosition[8];\n"
             "uniform vec3 uLightDirection[8];\n"
             "uniform vec4 uLightAttenuation[8];\n" // range, att0, att1, att2
             "uniform vec3 uLightSpot[8];\n";        // cos theta/2, cos phi/2, falloff
    }
    o << interp << "out vec4 vDiffuse;\n" << interp << "out vec4 vSpecular;\n";
    for (int s = 0; s < key.stages; ++s)
        o << "out vec3 vTex" << s << ";\n";
    o << "void main() {\n";
    // A vertex without colours counts as white with black specular, so that an unlit, untextured
    // draw comes out white.
    o << "  vec4 diffuse = " << (key.diffuse ? "aDiffuse" : "vec4(1.0)") << ";\n";
    o << "  vec4 specular = " << (key.specular ? "aSpecular" : "vec4(0.0)") << ";\n";
    o << "  vec3 eyePosition = vec3(0.0);\n  vec3 eyeNormal = vec3(0.0);\n";
    if (key.pretransformed) {
        // Multiplying by w undoes OpenGL's later division and leaves perspective-correct
        // interpolation in place. On a target 640 wide, x = 0 becomes 0.5 * 2 / 640 - 1 =
        // -0.9984375, the centre of the first pixel. Depth goes from 0..1 to -1..1. An rhw that is
        // zero or not finite falls back to w = 1 to keep the position finite.
        o << "  float rhw = aPosition.w;\n"
             "  float w = (rhw != 0.0 && !isinf(rhw) && !isnan(rhw)) ? 1.0 / rhw : 1.0;\n"
             "  vec2 ndc = (aPosition.xy + 0.5) * uScreen.zw - 1.0;\n"
             "  gl_Position = vec4(ndc * w, (2.0 * aPosition.z - 1.0) * w, w);\n";
    } else {
        o << "  vec4 position = vec4(aPosition.xyz, 1.0);\n"
             "  vec4 clip = uWorldViewProjection * position;\n"
             "  eyePosition = (uWorldView * position).xyz;\n";
        // Without a normal eyeNormal stays zero, so each light's dot product is zero and just
        // ambient and emissive light remain. The length test after this keeps such a normal from
        // being divided by zero.
        if (key.normal) o << "  eyeNormal = uNormalMatrix * aNormal;\n";
        if (key.normalize)
            o << "  { float len = length(eyeNormal); if (len > 0.0) eyeNormal /= len; }\n";
        // The flip comes first, so the offset added after it moves the picture right and down. It
        // is scaled by w to survive the division: with a viewport 640 wide it is 1/640 of a range
        // where one unit is 320 pixels, which is half a pixel. Depth goes from 0..w to -w..w.
        o << "  clip.y = -clip.y;\n"
             "  clip.xy += uScreen.xy * clip.w;\n"
             "  gl_Position = vec4(clip.xy, 2.0 * clip.z - clip.w, clip.w);\n";
    }
    if (key.pointSize)
        o << "  float size = aPointSize;\n";
    else
        o << "  float size = uPointSize.x;\n";
    // A vertex may carry any bit pattern as its size, so values that are not finite become 1
    // before the clamp. The limits come from ApplyUniforms, which keeps the maximum at or above
    // the minimum. The last step draws a size of 0.25 as 1, so that small points do not vanish.
    o << "  if (isnan(size) || isinf(size)) size = 1.0;\n"
         "  gl_PointSize = max(clamp(size, uPointSize.y, uPointSize.z), 1.0);\n";
    if (key.lighting) {
        // Each material colour from the vertex's diffuse or specular colour, or the material.
        auto source = [&](int which) {
            // `which` indexes materialSources and uMaterial alike, both in the order diffuse,
            // ambient, specular, emissive.
            const int s = key.materialSources[which];
            if (s == D3DMCS_COLOR1) return std::string("diffuse");
            if (s == D3DMCS_COLOR2) return std::string("specular");
            return "uMaterial[" + std::to_string(which) + "]";
        };
        o << "  vec4 md = " << source(0) << ";\n";
        o << "  vec4 ma = " << source(1) << ";\n";
        o << "  vec4 ms = " << source(2) << ";\n";
        o << "  vec4 me = " << source(3) << ";\n";
        o << "  vec3 ambient = uGlobalAmbient;\n  vec3 lit = vec3(0.0);\n  vec3 shine = vec3(0.0);\n";
        // The eye is the origin of eye space, so the direction to it is the negated position.
        // Without a local viewer one direction serves all vertices, against the view axis, which
        // points along +z.
        if (key.localViewer) {
            o << "  vec3 toEye = -eyePosition;\n"
                 "  { float len = length(toEye); toEye = len > 0.0 ? toEye / len : vec3(0.0); }\n";
        } else {
            o << "  vec3 toEye = vec3(0.0, 0.0, -1.0);\n";
        }
        for (int i = 0; i < 8; ++i) {
            const int type = key.lightTypes[i];
            // Lights are packed from the front, so the first zero ends the list.
            if (type == 0) break;
            // Each light gets a GLSL block of its own, which lets the same local names be declared
            // again for the next light.
            o << "  {\n    vec3 toLight; float attenuation = 1.0; bool reached = true;\n";
            if (type == D3DLIGHT_DIRECTIONAL) {
                o << "    toLight = -uLightDirection[" << i << "];\n";
            } else {
                // A point or spot light past its range adds nothing, not even ambient. With
                // factors 1, 0 and 0.01 at distance 10 the denominator is 1 + 0 + 1 = 2 and the
                // attenuation 0.5. A denominator of zero counts as no attenuation.
                o << "    vec3 delta = uLightPosition[" << i << "] - eyePosition;\n"
                     "    float distance = length(delta);\n"
                     "    vec4 att = uLightAttenuation["
                  << i
                  << "];\n"
                     "    if (distance > att.x) reached = false;\n"
                     "    toLight = distance > 0.0 ? delta / distance : vec3(0.0);\n"
                     "    float denominator = att.y + att.z * distance + att.w * distance * distance;\n"
                     "    attenuation = denominator > 0.0 ? 1.0 / denominator : 1.0;\n";
                if (type == D3DLIGHT_SPOT) {
                    // Angles are compared by their cosines, so a larger rho is nearer the axis.
                    // With Theta 60 and Phi 120 degrees, spot.x is 0.866 and spot.y 0.5; a rho of
                    // 0.683 gives t = 0.5, half the light at falloff 1. When both cones are equal
                    // the middle branch cannot be reached, so its division never sees zero.
                    o << "    vec3 spot = uLightSpot[" << i
                      << "];\n"
                         "    float rho = dot(-toLight, uLightDirection["
                      << i
                      << "]);\n"
                         "    if (rho <= spot.y) attenuation = 0.0;\n"
                         "    else if (rho <= spot.x) {\n"
                         "      float t = (rho - spot.y) / (spot.x - spot.y);\n"
                         "      attenuation *= spot.z == 1.0 ? t : pow(t, spot.z);\n"
                         "    }\n";
                }
            }
            // Ambient light also reaches surfaces turned away. Diffuse needs a positive dot
            // product, and specular sits inside that test, so a surface turned away gets no
            // highlight either.
            o << "    if (reached && attenuation > 0.0) {\n"
                 "      ambient += uLightAmbient["
              << i
              << "].rgb * attenuation;\n"
                 "      float nDotL = dot(eyeNormal, toLight);\n"
                 "      if (nDotL > 0.0) {\n"
                 "        lit += uLightDiffuse["
              << i << "].rgb * (nDotL * attenuation);\n";
            if (key.specularEnable) {
                // The half vector is zero when the light is exactly opposite the viewer; the guard
                // then leaves nDotH at zero and no highlight.
                o << "        vec3 h = toLight + toEye; float hl = length(h);\n"
                     "        h = hl > 0.0 ? h / hl : vec3(0.0);\n"
                     "        float nDotH = dot(eyeNormal, h);\n"
                     "        if (nDotH > 0.0) {\n"
                     "          float power = uPower > 0.0 ? pow(nDotH, uPower) : 1.0;\n"
                     "          shine += uLightSpecular["
                  << i
                  << "].rgb * (power * attenuation);\n"
                     "        }\n";
            }
            o << "      }\n    }\n  }\n";
        }
        // Alpha comes from the diffuse source alone; lights do not change it.
        o << "  vDiffuse = clamp(vec4(me.rgb + ambient * ma.rgb + lit * md.rgb, md.a), 0.0, 1.0);\n"
             "  vSpecular = vec4(clamp(shine * ms.rgb, 0.0, 1.0), 0.0);\n";
    } else {
        o << "  vDiffuse = diffuse;\n  vSpecular = vec4(specular.rgb, 0.0);\n";
    }
    // Each stage fills t and notes in `count` how many components are meaningful, which the matrix
    // step below needs. The output holds x, y and a divisor that the fragment shader applies.
    for (int s = 0; s < key.stages; ++s) {
        const GlShaderKey::Stage& st = key.stage[s];
        o << "  {\n    vec4 t = vec4(0.0); int count = 2;\n";
        switch (st.texGen) {
        case 1:
            o << "    t.xyz = eyeNormal; count = 3;\n";
            break;
        case 2:
            o << "    t.xyz = eyePosition; count = 3;\n";
            break;
        case 3:
            if (key.localViewer)
                o << "    vec3 v = eyePosition; float vl = length(v); v = vl > 0.0 ? v / vl : vec3(0.0);\n";
            else
                o << "    vec3 v = vec3(0.0, 0.0, 1.0);\n";
            // This mirrors the view direction at the normal. For v = (0, 0, 1) and a normal (0, 0,
            // -1) facing the viewer, the dot product is -1 and the result (0, 0, -1), straight
            // back.
            o << "    t.xyz = v - eyeNormal * (2.0 * dot(eyeNormal, v)); count = 3;\n";
            break;
        default:
            // A stage that names a set the vertex lacks keeps t at zero, so it samples a single
            // point of its texture.
            if (st.texSet < key.texSets) {
                const int size = key.texSize[st.texSet];
                static const char* kSwizzle[5] = {"", "x", "xy", "xyz", "xyzw"};
                o << "    t." << kSwizzle[size] << " = aTex" << int(st.texSet) << "."
                  << kSwizzle[size] << "; count = " << size << ";\n";
            }
            break;
        }
        if (st.transformCount == 0) {
            o << "    vTex" << s << " = vec3(t.xy, 1.0);\n";
        } else {
            // A coordinate with fewer than four components continues with a 1, so that the
            // matrix row after the last component acts as a translation.
            o << "    if (count < 4) t[count] = 1.0;\n"
                 "    vec4 m = uTexMatrix["
              << s << "] * t;\n";
            // With a two-component input (0.5, 0.25), t is (0.5, 0.25, 1, 0) and the matrix's
            // third row translates. The third output is the last counted component when
            // projecting: a count of 3 passes (m.x, m.y, m[2]). Otherwise it is 1, which leaves
            // the coordinate unchanged.
            const int n = st.transformCount;
            o << "    vTex" << s << " = vec3(m.x, " << (n >= 2 ? "m.y" : "0.0") << ", "
              << (st.projected ? std::string("m[") + std::to_string(n - 1) + "]" : "1.0")
              << ");\n";
        }
        o << "  }\n";
    }
    o << "}\n";
    return o.str();
}

// ------------------------------------------------------------------ fragment shader

namespace {

// Gives a vec4 expression for a texture argument; callers append .rgb or .a. The complement is put
// in brackets so that a swizzle after it applies to the whole difference: a complemented,
// alpha-replicated texture becomes (vec4(1.0) - tex).aaaa. The default case covers the temporary
// register.
std::string Argument(std::uint8_t arg) {
    std::string c;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        c = "diffuse";
        break;
    case D3DTA_CURRENT:
        c = "current";
        break;
    case D3DTA_TEXTURE:
        c = "tex";
        break;
    case D3DTA_TFACTOR:
        c = "uFactor";
        break;
    case D3DTA_SPECULAR:
        c = "specular";
        break;
    default:
        c = "temp";
        break;
    }
    if (arg & D3DTA_COMPLEMENT) c = "(vec4(1.0) - " + c + ")";
    if (arg & D3DTA_ALPHAREPLICATE) c = c + ".aaaa";
    return c;
}

// The operation on arguments a1, a2, a0 (GLSL expressions of the component type `T`),
// `alpha1` the alpha of argument 1.
std::string Operate(DWORD op, const std::string& a1, const std::string& a2, const std::string& a0,
                    const std::string& alpha1, const char* one) {
    // `sat` opens a clamp that each user closes with its own limits. `one` is vec3(1.0) or 1.0 to
    // fit the component type. Results may lack outer brackets, since the callers assign them
    // directly; wrap them before using one inside a larger expression.
    const std::string sat = "clamp(";
    const std::string one_s = one;
    switch (op) {
    case D3DTOP_SELECTARG1:
        return a1;
    case D3DTOP_SELECTARG2:
        return a2;
    case D3DTOP_MODULATE:
        // Products and blends of values within 0..1 stay in that range, so they carry no clamp.
        // The doubled form needs one: 0.75 * 0.8 * 2 is 1.2 and becomes 1.
        return a1 + " * " + a2;
    case D3DTOP_MODULATE2X:
        return sat + a1 + " * " + a2 + " * 2.0, 0.0, 1.0)";
    case D3DTOP_MODULATE4X:
        return sat + a1 + " * " + a2 + " * 4.0, 0.0, 1.0)";
    case D3DTOP_ADD:
        return sat + a1 + " + " + a2 + ", 0.0, 1.0)";
    case D3DTOP_ADDSIGNED:
        // Subtracting 0.5 lets an argument darken as well as brighten: 0.75 with 0.25 gives 0.5,
        // and 0.75 with 0.5 leaves 0.75.
        return sat + a1 + " + " + a2 + " - 0.5, 0.0, 1.0)";
    case D3DTOP_ADDSIGNED2X:
        return sat + "(" + a1 + " + " + a2 + " - 0.5) * 2.0, 0.0, 1.0)";
    case D3DTOP_SUBTRACT:
        return sat + a1 + " - " + a2 + ", 0.0, 1.0)";
    case D3DTOP_ADDSMOOTH:
        return sat + a1 + " + " + a2 + " - " + a1 + " * " + a2 + ", 0.0, 1.0)";
    case D3DTOP_BLENDDIFFUSEALPHA:
        // GLSL's mix returns its first operand at factor 0, so argument 2 goes first and an alpha
        // of 1 selects argument 1.
        return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
        return "mix(" + a2 + ", " + a1 + ", tex.a)";
    case D3DTOP_BLENDFACTORALPHA:
        return "mix(" + a2 + ", " + a1 + ", uFactor.a)";
    case D3DTOP_BLENDCURRENTALPHA:
        return "mix(" + a2 + ", " + a1 + ", current.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM:
        // Argument 1 is taken as already multiplied by the texture's alpha, so just argument 2 is
        // weighted.
        return sat + a1 + " + " + a2 + " * (1.0 - tex.a), 0.0, 1.0)";
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        return sat + a1 + " + " + alpha1 + " * " + a2 + ", 0.0, 1.0)";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        return sat + a1 + " + (1.0 - " + alpha1 + ") * " + a2 + ", 0.0, 1.0)";
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        return sat + "(" + one_s + " - " + a1 + ") * " + a2 + " + " + alpha1 + ", 0.0, 1.0)";
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        return sat + a1 + " * " + a2 + " + " + alpha1 + ", 0.0, 1.0)";
    case D3DTOP_MULTIPLYADD:
        return sat + a0 + " + " + a1 + " * " + a2 + ", 0.0, 1.0)";
    case D3DTOP_LERP:
        // Argument 0 is the weight of argument 1: 0.25 with arguments 1 and 0 gives 0.25.
        return a0 + " * " + a1 + " + (" + one_s + " - " + a0 + ") * " + a2;
    default:
        // Premodulate and bump mapping are not rendered: the argument passes on.
        return a1;
    }
}

// There are three kinds of answer: null when no pixel passes, an empty string when no test is
// needed, and otherwise the GLSL operator. The caller must test for null before it looks at the
// first character.
const char* CompareOp(DWORD func) {
    switch (func) {
    case D3DCMP_NEVER:
        return nullptr;
    case D3DCMP_LESS:
        return "<";
    case D3DCMP_EQUAL:
        return "==";
    case D3DCMP_LESSEQUAL:
        return "<=";
    case D3DCMP_GREATER:
        return ">";
    case D3DCMP_NOTEQUAL:
        return "!=";
    case D3DCMP_GREATEREQUAL:
        return ">=";
    default:
        return "";
    }
}

} // namespace

// Writes the texture stages as straight-line code over a few registers. `current` starts as the
// diffuse colour and passes from stage to stage, `temp` starts at zero, and `result` is filled
// completely by each stage before it is stored.
std::string GlFragmentShaderSource(const GlShaderKey& key) {
    std::ostringstream o;
    const char* interp = key.flat ? "flat " : "";
    o << "#version 330 core\n";
    o << interp << "in vec4 vDiffuse;\n" << interp << "in vec4 vSpecular;\n";
    for (int s = 0; s < key.stages; ++s) {
        o << "in vec3 vTex" << s << ";\n";
        // ProgramFor looks these samplers up by the same names and ties uTexN to texture unit N.
        if (key.stage[s].texture) o << "uniform sampler2D uTex" << s << ";\n";
    }
    o << "uniform vec4 uFactor;\n"
         "uniform int uAlphaRef;\n"
         "out vec4 fragColor;\n"
         "void main() {\n"
         "  vec4 diffuse = vDiffuse;\n"
         "  vec4 specular = vSpecular;\n"
         "  vec4 current = diffuse;\n"
         "  vec4 temp = vec4(0.0);\n"
         "  vec4 tex = vec4(0.0);\n"
         "  vec4 result;\n";
    for (int s = 0; s < key.stages; ++s) {
        const GlShaderKey::Stage& st = key.stage[s];
        o << "  // stage " << s << "\n";
        const bool colorReadsTexture = ReadsTexture(st.colorOp, st.colorArgs);
        // A disabled alpha operation has to be excluded first, because ReadsTexture would
        // otherwise judge it by arguments that nothing uses.
        const bool alphaReadsTexture =
            st.alphaOp != D3DTOP_DISABLE && ReadsTexture(st.alphaOp, st.alphaArgs);
        if (st.texture) {
            // The division is done per pixel, after interpolation, because dividing at the
            // vertices would bend projected textures across a triangle. A zero divisor gives
            // coordinate (0, 0) instead of infinity.
            o << "  {\n    vec3 c = vTex" << s << ";\n"
              << "    float q = c.z != 0.0 ? 1.0 / c.z : 0.0;\n"
              << "    tex = texture(uTex" << s << ", c.xy * q);\n"
              << "  }\n";
        }
        // The dot product goes to all four channels and replaces the alpha operation. Arguments
        // are moved from 0..1 to -0.5..0.5 and the factor 4 restores the scale: two colours (1,
        // 0.5, 0.5) give 4 * 0.25 = 1.
        if (st.colorOp == D3DTOP_DOTPRODUCT3) {
            const std::string a1 = Argument(st.colorArgs[0]), a2 = Argument(st.colorArgs[1]);
            o << "  result = vec4(clamp(4.0 * dot(" << a1 << ".rgb - 0.5, " << a2
              << ".rgb - 0.5), 0.0, 1.0));\n";
        } else {
            if (!st.texture && colorReadsTexture) {
                // A stage that reads a texture that is not there passes the colour so far
                // on; in the first stage that is the diffuse colour.
                o << "  result.rgb = current.rgb;\n";
            } else {
                const std::string a1 = Argument(st.colorArgs[0]), a2 = Argument(st.colorArgs[1]),
                                  a0 = Argument(st.colorArgs[2]);
                // The fourth operand is argument 1's alpha, which the operations mixing alpha into
                // colour need beside its rgb part.
                o << "  result.rgb = "
                  << Operate(st.colorOp, "(" + a1 + ").rgb", "(" + a2 + ").rgb",
                             "(" + a0 + ").rgb", "(" + a1 + ").a", "vec3(1.0)")
                  << ";\n";
            }
            if (st.alphaOp == D3DTOP_DISABLE) {
                o << "  result.a = current.a;\n";
            } else if (!st.texture && alphaReadsTexture) {
                o << "  result.a = current.a;\n";
            } else {
                const std::string a1 = "(" + Argument(st.alphaArgs[0]) + ").a",
                                  a2 = "(" + Argument(st.alphaArgs[1]) + ").a",
                                  a0 = "(" + Argument(st.alphaArgs[2]) + ").a";
                o << "  result.a = " << Operate(st.alphaOp, a1, a2, a0, a1, "1.0") << ";\n";
            }
        }
        // Storing to temp leaves `current` as it was, so the next stage still sees the earlier
        // colour. The final colour is taken from `current`.
        o << "  " << (st.resultTemp ? "temp" : "current") << " = result;\n";
    }
    o << "  vec4 outColor = current;\n";
    // Specular is added after the texture stages so that textures do not darken the highlights.
    // Alpha is left alone.
    if (key.specularEnable)
        o << "  outColor.rgb = clamp(outColor.rgb + specular.rgb, 0.0, 1.0);\n";
    o << "  outColor = clamp(outColor, 0.0, 1.0);\n";
    if (key.alphaTest) {
        // Alpha is rounded to 0..255 and compared as an integer, which avoids float equality: 0.5
        // becomes int(127.5 + 0.5) = 128 and equals a reference of 128. The comparison is negated
        // because it states which pixels pass.
        const char* op = CompareOp(key.alphaFunc);
        if (!op)
            o << "  discard;\n";
        else if (*op)
            o << "  if (!(int(outColor.a * 255.0 + 0.5) " << op << " uAlphaRef)) discard;\n";
    }
    o << "  fragColor = outColor;\n}\n";
    return o.str();
}
