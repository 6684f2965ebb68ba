/*
 * Builds small test scenes on the CPU, draws them through a Direct3D 8 device and measures how far
 * two pictures differ. Matrix and mesh helpers feed AllScenes, which fills each scene with lights,
 * meshes, textures and a list of draws that refer to meshes and textures by index. A
 * DeviceRenderer turns a scene into vertex buffers, index buffers and textures in the same order,
 * so those indices also select the uploaded copies when Frame runs. LastFrame reads the result
 * back from the window, so it belongs after a successful Frame. RenderWithDevice performs that
 * sequence once, and its empty picture on failure counts as a complete mismatch in Compare.
 */
#include "SceneKit.h"

#include "Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace scenekit {

namespace {

constexpr float kPi = 3.14159265358979f;

// Scales v in place to unit length. A zero vector is left as it is, which avoids a division by
// zero but means the result is not always of unit length.
void Normalise(float v[3]) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

// The components of out are written one after another while a and b are still being read, so out
// must not be the same array as either input.
void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

D3DCOLORVALUE Rgba(float r, float g, float b, float a = 1.0f) {
    return {r, g, b, a};
}

// Value-initialising the struct leaves the emissive colour at zero, so a lit surface gets colour
// from the lights and the ambient term alone.
D3DMATERIAL8 Material(D3DCOLORVALUE diffuse, D3DCOLORVALUE ambient, D3DCOLORVALUE specular,
                      float power) {
    D3DMATERIAL8 m{};
    m.Diffuse = diffuse;
    m.Ambient = ambient;
    m.Specular = specular;
    m.Power = power;
    return m;
}

// The vector is the direction in which the light travels, not the direction towards it: (-0.5,
// -0.6, 0.6) shines from the right, from above and from the side of a camera that looks along +z.
// Ambient stays zero.
D3DLIGHT8 Directional(float x, float y, float z, D3DCOLORVALUE diffuse, D3DCOLORVALUE specular) {
    D3DLIGHT8 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = diffuse;
    l.Specular = specular;
    l.Direction = {x, y, z};
    return l;
}

// Brightness falls off as 1 / (a0 + a1 * distance), because the quadratic term stays zero. With a0
// = 0.5 and a1 = 0.1 the factor is 1 at distance 5 and 0.5 at distance 15. At least one of the two
// must be non-zero.
D3DLIGHT8 PointLight(float x, float y, float z, D3DCOLORVALUE diffuse, float a0, float a1) {
    D3DLIGHT8 l{};
    l.Type = D3DLIGHT_POINT;
    l.Diffuse = diffuse;
    l.Ambient = Rgba(0.1f, 0.1f, 0.1f);
    l.Position = {x, y, z};
    l.Range = 1000.0f;
    l.Attenuation0 = a0;
    l.Attenuation1 = a1;
    return l;
}

// Starts a scene with the camera on the z axis looking at the origin. eyeZ must not be 0, or the
// viewing direction would have no length. With a negative eyeZ the camera looks along +z, towards
// the side of a Quad that faces -z.
Scene BaseScene(const char* name, float eyeZ) {
    Scene s;
    s.name = name;
    const float eye[3] = {0.0f, 0.0f, eyeZ}, at[3] = {0.0f, 0.0f, 0.0f}, up[3] = {0, 1, 0};
    s.view = LookAtLH(eye, at, up);
    // The aspect ratio is taken from the scene's size at this moment, so changing width or height
    // afterwards requires a new projection. The cast keeps the division from truncating to an
    // integer.
    s.projection =
        PerspectiveFovLH(kPi / 4.0f, static_cast<float>(s.width) / s.height, 0.5f, 50.0f);
    return s;
}

} // namespace

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Vectors are rows multiplied from the left, so the product applies a first and b second.
// Multiply(Scaling, Translation) therefore scales about the origin and then moves, while the
// reverse order would scale the offset too. The result must start at zero because the loop
// accumulates into it.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// The offset sits in the fourth row, where a row vector with w = 1 picks it up.
D3DMATRIX Translation(float x, float y, float z) {
    D3DMATRIX m = Identity();
    m._41 = x;
    m._42 = y;
    m._43 = z;
    return m;
}

D3DMATRIX Scaling(float x, float y, float z) {
    D3DMATRIX m = Identity();
    m._11 = x;
    m._22 = y;
    m._33 = z;
    return m;
}

// A positive angle turns +y towards +z. At a quarter turn +y becomes +z and -z becomes +y, which
// is how the scenes lay an upright Quad flat with its normal pointing up.
D3DMATRIX RotationX(float angle) {
    D3DMATRIX m = Identity();
    const float c = std::cos(angle), s = std::sin(angle);
    m._22 = c;
    m._23 = s;
    m._32 = -s;
    m._33 = c;
    return m;
}

// A positive angle turns +z towards +x, and +x towards -z.
D3DMATRIX RotationY(float angle) {
    D3DMATRIX m = Identity();
    const float c = std::cos(angle), s = std::sin(angle);
    m._11 = c;
    m._13 = -s;
    m._31 = s;
    m._33 = c;
    return m;
}

// Builds the camera axes from cross products and stores them as columns, so that multiplying a row
// vector takes its dot product with each axis. up must not be parallel to the viewing direction,
// or the x axis collapses to zero.
D3DMATRIX LookAtLH(const float eye[3], const float at[3], const float up[3]) {
    float z[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    Normalise(z);
    float x[3];
    Cross(up, z, x);
    Normalise(x);
    float y[3];
    // No normalising is needed here, since z and x are already perpendicular unit vectors.
    Cross(z, x, y);
    D3DMATRIX m = Identity();
    for (int i = 0; i < 3; ++i) {
        m.m[i][0] = x[i];
        m.m[i][1] = y[i];
        m.m[i][2] = z[i];
    }
    // The last row moves the eye to the origin. For an eye at (0, 0, -4) looking at the origin, z
    // is (0, 0, 1) and _43 becomes 4, so the world origin ends up 4 units in front of the camera.
    m._41 = -Dot(x, eye);
    m._42 = -Dot(y, eye);
    m._43 = -Dot(z, eye);
    return m;
}

// Maps depth zNear to 0 and zFar to 1 after the division by w, and _34 copies the camera depth
// into w. With planes 0.5 and 50, _33 is about 1.0101 and _43 about -0.5051: depth 0.5 gives 0,
// and depth 50 gives 50 / 50 = 1. The planes must differ, and _44 must stay zero.
D3DMATRIX PerspectiveFovLH(float fovY, float aspect, float zNear, float zFar) {
    D3DMATRIX m{};
    const float yScale = 1.0f / std::tan(fovY / 2.0f);
    m._11 = yScale / aspect;
    m._22 = yScale;
    m._33 = zFar / (zFar - zNear);
    m._34 = 1.0f;
    m._43 = -zNear * zFar / (zFar - zNear);
    return m;
}

// Generates a unit sphere as a grid that runs from the +y pole down to the -y pole. The last
// column repeats the positions of the first with u = 1 instead of 0, so the texture does not run
// backwards across the seam. Sphere(32, 16) has 33 * 17 = 561 vertices and 32 * 16 * 6 = 3072
// indices. The vertex count must fit 16-bit indices.
Mesh Sphere(int slices, int stacks, std::uint32_t color) {
    Mesh mesh;
    mesh.colors = true;
    mesh.uvs = true;
    for (int j = 0; j <= stacks; ++j) {
        const float phi = kPi * static_cast<float>(j) / stacks;
        for (int i = 0; i <= slices; ++i) {
            const float theta = 2.0f * kPi * static_cast<float>(i) / slices;
            Vertex v{};
            v.normal[0] = std::sin(phi) * std::cos(theta);
            v.normal[1] = std::cos(phi);
            v.normal[2] = std::sin(phi) * std::sin(theta);
            // On a unit sphere centred at the origin the position equals the normal.
            std::memcpy(v.position, v.normal, sizeof(v.position));
            v.color = color;
            v.uv[0] = static_cast<float>(i) / slices;
            v.uv[1] = static_cast<float>(j) / stacks;
            mesh.vertices.push_back(v);
        }
    }
    for (int j = 0; j < stacks; ++j)
        for (int i = 0; i < slices; ++i) {
            // a is the vertex at row j and column i, and b is the one directly below it in the
            // next row. With 32 slices, row 1 and column 2 give a = 35 and b = 68, hence the
            // triangles 35, 36, 68 and 36, 69, 68. At the poles one triangle of each cell has no
            // area, because a whole row shares one point.
            const auto a = static_cast<std::uint16_t>(j * (slices + 1) + i);
            const auto b = static_cast<std::uint16_t>(a + slices + 1);
            // Clockwise seen from outside, the front winding of Direct3D.
            mesh.indices.insert(mesh.indices.end(), {a, static_cast<std::uint16_t>(a + 1), b});
            mesh.indices.insert(mesh.indices.end(), {static_cast<std::uint16_t>(a + 1),
                                                     static_cast<std::uint16_t>(b + 1), b});
        }
    return mesh;
}

// u goes round the ring in the xz plane and v round the tube; major is the distance from the
// centre to the middle of the tube, minor the tube's radius. Both directions repeat their first
// vertices at the end to close the texture seam. Torus(48, 24, ...) has 49 * 25 = 1225 vertices,
// and the count must stay within 16-bit indices.
Mesh Torus(int rings, int sides, float major, float minor) {
    Mesh mesh;
    mesh.uvs = true;
    for (int i = 0; i <= rings; ++i) {
        const float u = 2.0f * kPi * static_cast<float>(i) / rings;
        for (int j = 0; j <= sides; ++j) {
            const float v = 2.0f * kPi * static_cast<float>(j) / sides;
            Vertex vertex{};
            const float cu = std::cos(u), su = std::sin(u), cv = std::cos(v), sv = std::sin(v);
            vertex.position[0] = (major + minor * cv) * cu;
            vertex.position[1] = minor * sv;
            vertex.position[2] = (major + minor * cv) * su;
            // The normal points from the middle of the tube to the surface. It has unit length
            // whatever the two radii are.
            vertex.normal[0] = cv * cu;
            vertex.normal[1] = sv;
            vertex.normal[2] = cv * su;
            vertex.color = 0xFFFFFFFFu;
            // Running to 4 instead of 1 repeats the texture four times round the ring when
            // addressing wraps, which keeps the squares from being stretched along the longer
            // direction.
            vertex.uv[0] = 4.0f * static_cast<float>(i) / rings;
            vertex.uv[1] = static_cast<float>(j) / sides;
            mesh.vertices.push_back(vertex);
        }
    }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            // The vertices of one ring step are consecutive, so the neighbour at the next step
            // lies sides + 1 further on.
            const auto a = static_cast<std::uint16_t>(i * (sides + 1) + j);
            const auto b = static_cast<std::uint16_t>(a + sides + 1);
            mesh.indices.insert(mesh.indices.end(), {a, static_cast<std::uint16_t>(a + 1), b});
            mesh.indices.insert(mesh.indices.end(), {static_cast<std::uint16_t>(a + 1),
                                                     static_cast<std::uint16_t>(b + 1), b});
        }
    return mesh;
}

Mesh Cube() {
    Mesh mesh;
    mesh.uvs = true;
    mesh.colors = true;
    const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const std::uint32_t colors[6] = {0xFFFF4040, 0xFF40FF40, 0xFF4040FF,
                                     0xFFFFFF40, 0xFF40FFFF, 0xFFFF40FF};
    for (int f = 0; f < 6; ++f) {
        const float* n = faces[f];
        // Two axes spanning the face, chosen so that (s, t, n) is left-handed and the corners
        // run clockwise seen from outside.
        float s[3] = {n[1] != 0 ? 1.0f : 0.0f, n[1] != 0 ? 0.0f : 1.0f, 0.0f};
        float t[3];
        Cross(n, s, t);
        const float corner[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
        // Must be read before the face's vertices are appended: face f starts at index 4 * f, for
        // example 8 for the third face.
        const auto base = static_cast<std::uint16_t>(mesh.vertices.size());
        for (int c = 0; c < 4; ++c) {
            Vertex v{};
            for (int k = 0; k < 3; ++k) {
                // Starts at the face centre and steps along the two spanning axes. For n = (1, 0,
                // 0), s is (0, 1, 0) and t is (0, 0, 1), so the first corner is (0.5, -0.5, -0.5).
                v.position[k] = 0.5f * (n[k] + corner[c][0] * s[k] + corner[c][1] * t[k]);
                v.normal[k] = n[k];
            }
            v.color = colors[f];
            v.uv[0] = corner[c][0] * 0.5f + 0.5f;
            v.uv[1] = corner[c][1] * 0.5f + 0.5f;
            mesh.vertices.push_back(v);
        }
        // Orient both triangles so that they face outwards.
        float e1[3], e2[3], cross[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = mesh.vertices[base + 1].position[k] - mesh.vertices[base].position[k];
            e2[k] = mesh.vertices[base + 2].position[k] - mesh.vertices[base].position[k];
        }
        // The direction of this product decides the index order below. For n = (1, 0, 0), e1 is
        // (0, 0, 1) and e2 is (0, 1, 1), which gives (-1, 0, 0). Its dot product with n is
        // negative, so the swapped order a, c, b is used.
        Cross(e1, e2, cross);
        // In a left-handed frame a clockwise front face has its cross product along n.
        const bool keep = Dot(cross, n) > 0.0f;
        const std::uint16_t a = base, b = static_cast<std::uint16_t>(base + 1),
                            c = static_cast<std::uint16_t>(base + 2),
                            d = static_cast<std::uint16_t>(base + 3);
        if (keep)
            mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
        else
            mesh.indices.insert(mesh.indices.end(), {a, c, b, a, d, c});
    }
    return mesh;
}

// A 2 by 2 square in the z = 0 plane with its normal towards -z. u0 and v0 belong to the top-left
// corner, u1 and v1 to the bottom-right one, so values outside 0 to 1 exercise the addressing
// modes.
Mesh Quad(float u0, float v0, float u1, float v1, std::uint32_t color) {
    Mesh mesh;
    mesh.uvs = true;
    mesh.colors = true;
    const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int c = 0; c < 4; ++c) {
        Vertex v{};
        v.position[0] = corners[c][0];
        v.position[1] = corners[c][1];
        v.normal[2] = -1.0f;
        v.color = color;
        v.uv[0] = corners[c][0] < 0 ? u0 : u1;
        v.uv[1] = corners[c][1] > 0 ? v0 : v1;
        mesh.vertices.push_back(v);
    }
    // Top-left, top-right, bottom-right: clockwise seen from -z.
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

// Draws a coloured pattern of squares and, on request, a chain of mipmaps down to 1 by 1. A size
// of 64 gives the seven levels 64, 32, 16, 8, 4, 2 and 1. size should be a power of two when
// mipmaps are wanted, and at least 2 when alpha is set, since the ramp divides by size - 1.
Texture Checker(int size, int squares, bool alpha, bool mipmaps) {
    Texture t;
    t.width = t.height = size;
    t.alpha = alpha;
    std::vector<std::uint32_t> base(static_cast<std::size_t>(size) * size);
    const std::uint32_t palette[4] = {0xFFE04020, 0xFFF0F0F0, 0xFF2060E0, 0xFF20A040};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Multiplying before dividing keeps the integer arithmetic exact enough to find the
            // square: with size 64 and 8 squares, x = 9 gives 72 / 64 = 1, the second column.
            const int cell = (x * squares / size) + (y * squares / size);
            std::uint32_t c = (cell % 2 == 0) ? palette[(x * squares / size) % 4] : palette[1];
            if (alpha) {
                // Alpha rises from 0 at the left edge to 255 at the right. With size 32, x = 15
                // gives 123 and x = 16 gives 131, so a reference value of 0x80 splits the texture
                // down the middle.
                const std::uint32_t a = static_cast<std::uint32_t>(255 * x / (size - 1));
                c = (c & 0x00FFFFFFu) | (a << 24);
            }
            base[static_cast<std::size_t>(y) * size + x] = c;
        }
    t.levels.push_back(base);
    int s = size;
    while (mipmaps && s > 1) {
        // This reference is valid only until the push_back below, which may move the levels in
        // memory. It is taken afresh on each pass for that reason.
        const std::vector<std::uint32_t>& up = t.levels.back();
        const int n = s / 2;
        std::vector<std::uint32_t> down(static_cast<std::size_t>(n) * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                std::uint32_t sum[4] = {0, 0, 0, 0};
                // k walks the 2 by 2 block above the target texel: k / 2 selects the row and k % 2
                // the column. s is still the width of the larger level here.
                for (int k = 0; k < 4; ++k) {
                    const std::uint32_t p =
                        up[static_cast<std::size_t>(2 * y + k / 2) * s + 2 * x + k % 2];
                    for (int ch = 0; ch < 4; ++ch)
                        sum[ch] += (p >> (8 * ch)) & 0xFF;
                }
                std::uint32_t out = 0;
                // Adding 2 rounds the average to the nearest value instead of down: a sum of 6
                // gives 2, not 1. Four channels of 255 give 1022 / 4 = 255, so no channel spills
                // into its neighbour.
                for (int ch = 0; ch < 4; ++ch)
                    out |= ((sum[ch] + 2) / 4) << (8 * ch);
                down[static_cast<std::size_t>(y) * n + x] = out;
            }
        t.levels.push_back(down);
        s = n;
    }
    return t;
}

// Builds the scenes in a fixed order, each in its own block. Where a Draw variable is reused for a
// second draw, push_back has stored a copy, so earlier draws keep their values, while settings not
// overwritten carry over to the later ones.
std::vector<Scene> AllScenes() {
    std::vector<Scene> scenes;
    const D3DCOLORVALUE white = Rgba(1, 1, 1), none = Rgba(0, 0, 0, 0);

    { // Directional and point light on a sphere, Gouraud shading with specular highlights.
        Scene s = BaseScene("lit_sphere", -4.0f);
        s.ambient = 0xFF202020;
        s.lights.push_back(Directional(-0.5f, -0.6f, 0.6f, Rgba(0.8f, 0.7f, 0.6f), white));
        s.lights.push_back(PointLight(2.0f, -1.0f, -3.0f, Rgba(0.2f, 0.3f, 0.9f), 0.5f, 0.1f));
        s.meshes.push_back(Sphere(32, 16, 0xFFFFFFFF));
        Draw d;
        d.world = RotationY(0.3f);
        d.lighting = true;
        d.specular = true;
        d.material =
            Material(Rgba(0.9f, 0.8f, 0.7f), Rgba(0.5f, 0.5f, 0.5f), Rgba(0.6f, 0.6f, 0.6f), 20.0f);
        s.draws.push_back(d);
        scenes.push_back(s);
    }
    { // Unlit vertex colours; a strip and a fan, neither culled.
        Scene s = BaseScene("vertex_colors", -3.0f);
        Mesh strip;
        strip.type = D3DPT_TRIANGLESTRIP;
        strip.colors = true;
        // Without normals, Upload leaves them out of the vertex format and the buffer.
        strip.normals = false;
        const std::uint32_t colors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                         0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
        for (int i = 0; i < 6; ++i) {
            Vertex v{};
            v.position[0] = -1.4f + 0.5f * i;
            v.position[1] = (i % 2 == 0) ? 0.9f : 0.1f;
            v.color = colors[i];
            strip.vertices.push_back(v);
        }
        Mesh fan;
        fan.type = D3DPT_TRIANGLEFAN;
        fan.colors = true;
        fan.normals = false;
        Vertex centre{};
        centre.position[1] = -0.6f;
        centre.color = 0xFFFFFFFF;
        fan.vertices.push_back(centre);
        // Seven rim points and the centre make eight vertices and thus six triangles, covering the
        // half circle below the centre. The modulo gives the last rim point the first colour
        // again.
        for (int i = 0; i <= 6; ++i) {
            const float a = kPi * static_cast<float>(i) / 6.0f;
            Vertex v{};
            v.position[0] = 0.8f * std::cos(a);
            v.position[1] = -0.6f - 0.5f * std::sin(a);
            v.color = colors[i % 6];
            fan.vertices.push_back(v);
        }
        s.meshes = {strip, fan};
        Draw d;
        d.world = Identity();
        d.colorVertex = true;
        d.cull = D3DCULL_NONE;
        s.draws.push_back(d);
        d.mesh = 1;
        s.draws.push_back(d);
        scenes.push_back(s);
    }
    { // A receding floor: perspective-correct coordinates, bilinear and trilinear filtering.
        Scene s = BaseScene("textured_floor", -3.0f);
        const float eye[3] = {0.0f, 1.0f, -3.0f}, at[3] = {0.0f, 0.0f, 2.0f}, up[3] = {0, 1, 0};
        s.view = LookAtLH(eye, at, up);
        s.meshes.push_back(Quad(0.0f, 0.0f, 6.0f, 6.0f, 0xFFFFFFFF));
        s.textures.push_back(Checker(64, 8, false, true));
        Draw d;
        // The order matters: the quad is stretched to 6 by 12 while still upright, tipped so that
        // +y becomes +z, and only then moved. The floor ends up at y = -0.5, reaching from -3 to 3
        // in x and from -2 to 10 in z.
        d.world = Multiply(Multiply(Scaling(3.0f, 6.0f, 1.0f), RotationX(kPi / 2.0f)),
                           Translation(0.0f, -0.5f, 4.0f));
        d.texture = 0;
        d.textureMode = TextureMode::Replace;
        d.mipFilter = D3DTEXF_LINEAR;
        d.cull = D3DCULL_NONE;
        s.draws.push_back(d);
        scenes.push_back(s);
    }
    { // Point sampling with clamp and mirror addressing, modulated by vertex colour.
        Scene s = BaseScene("texture_addressing", -3.0f);
        // Coordinates from -1 to 2 put the texture itself in the middle third of the quad. The
        // thirds around it show what the addressing mode does outside 0 to 1.
        s.meshes.push_back(Quad(-1.0f, -1.0f, 2.0f, 2.0f, 0xFFFFFFFF));
        s.meshes.push_back(Quad(-1.0f, -1.0f, 2.0f, 2.0f, 0xFFFFC080));
        s.textures.push_back(Checker(16, 4, false, false));
        Draw d;
        d.texture = 0;
        d.textureMode = TextureMode::Modulate;
        d.colorVertex = true;
        d.filter = D3DTEXF_POINT;
        d.address = D3DTADDRESS_CLAMP;
        // Slightly off centre, so that no pixel samples exactly on a texel boundary, where
        // point sampling may round either way.
        d.world = Multiply(Scaling(0.55f, 0.55f, 1.0f), Translation(-0.6f, 0.013f, 0.0f));
        s.draws.push_back(d);
        d.mesh = 1;
        d.address = D3DTADDRESS_MIRROR;
        d.world = Multiply(Scaling(0.55f, 0.55f, 1.0f), Translation(0.6f, 0.013f, 0.0f));
        s.draws.push_back(d);
        scenes.push_back(s);
    }
    { // Alpha blending over an opaque lit cube, and an alpha-tested texture.
        Scene s = BaseScene("blending", -3.5f);
        s.lights.push_back(Directional(0.3f, -0.5f, 0.8f, white, none));
        s.ambient = 0xFF303030;
        s.meshes.push_back(Cube());
        s.meshes.push_back(Quad(0.0f, 0.0f, 1.0f, 1.0f, 0x80FFFFFF));
        s.textures.push_back(Checker(32, 4, true, false));
        Draw cube;
        cube.world = Multiply(RotationY(0.6f), RotationX(0.4f));
        cube.lighting = true;
        cube.colorVertex = true;
        cube.material = Material(white, white, none, 0.0f);
        // The opaque cube comes first, because blending combines the glass with whatever the back
        // buffer already holds.
        s.draws.push_back(cube);
        Draw glass;
        glass.mesh = 1;
        glass.world = Multiply(Scaling(0.9f, 0.6f, 1.0f), Translation(-0.3f, 0.3f, -0.8f));
        glass.blend = true;
        glass.colorVertex = true;
        glass.depthWrite = false;
        s.draws.push_back(glass);
        Draw cutout;
        cutout.mesh = 1;
        cutout.world = Multiply(Scaling(0.6f, 0.6f, 1.0f), Translation(0.7f, -0.4f, -1.0f));
        cutout.texture = 0;
        // Replace takes alpha from the texture rather than the vertex colour. The ramp passes 0x80
        // halfway across, so about the right half of this quad survives the alpha test.
        cutout.textureMode = TextureMode::Replace;
        cutout.alphaTest = true;
        cutout.alphaRef = 0x80;
        s.draws.push_back(cutout);
        scenes.push_back(s);
    }
    { // Culling and the depth test: interpenetrating cubes, back faces culled either way.
        Scene s = BaseScene("cull_depth", -4.0f);
        s.meshes.push_back(Cube());
        Draw a;
        a.world = Multiply(RotationY(0.7f), Translation(-0.3f, 0.0f, 0.0f));
        a.colorVertex = true;
        s.draws.push_back(a);
        Draw b = a;
        b.world =
            Multiply(Multiply(RotationX(0.5f), RotationY(-0.4f)), Translation(0.35f, 0.2f, 0.1f));
        s.draws.push_back(b);
        // Drawn inside out: only its back faces remain, behind the others.
        Draw c = a;
        c.cull = D3DCULL_CW;
        c.world = Multiply(Scaling(0.7f, 0.7f, 0.7f), Translation(0.9f, -0.8f, 0.5f));
        s.draws.push_back(c);
        // A slab behind the cubes that passes a "greater" depth test only where something
        // nearer was drawn before: it repaints the cubes' silhouettes.
        Draw d = a;
        // The depth buffer is cleared to 1.0, the farthest value, so the slab fails this test
        // where nothing has been drawn.
        d.depthFunc = D3DCMP_GREATER;
        d.world = Multiply(Scaling(3.0f, 3.0f, 0.2f), Translation(0.0f, 0.0f, 2.0f));
        s.draws.push_back(d);
        scenes.push_back(s);
    }
    { // A lit, textured torus: lighting modulated by a trilinear-filtered texture.
        Scene s = BaseScene("lit_textured_torus", -4.0f);
        s.lights.push_back(Directional(-0.4f, -0.7f, 0.5f, Rgba(0.9f, 0.9f, 0.9f), none));
        s.ambient = 0xFF404040;
        s.meshes.push_back(Torus(48, 24, 1.0f, 0.4f));
        s.textures.push_back(Checker(64, 8, false, true));
        Draw d;
        d.world = RotationX(-0.9f);
        d.lighting = true;
        d.material = Material(white, white, none, 0.0f);
        d.texture = 0;
        d.textureMode = TextureMode::Modulate;
        d.mipFilter = D3DTEXF_LINEAR;
        s.draws.push_back(d);
        scenes.push_back(s);
    }

    { // Textured, vertex-coloured layers blended over each other, bilinear without mipmaps.
        Scene s = BaseScene("modulate_blend", -3.0f);
        s.meshes.push_back(Quad(0.0f, 0.0f, 2.0f, 2.0f, 0xB0FFFFFF));
        s.meshes.push_back(Quad(0.0f, 0.0f, 1.0f, 3.0f, 0x80FF8040));
        s.textures.push_back(Checker(32, 4, true, false));
        Draw d;
        d.texture = 0;
        d.textureMode = TextureMode::Modulate;
        d.colorVertex = true;
        d.cull = D3DCULL_NONE;
        d.world = Multiply(RotationY(0.5f), Translation(-0.3f, 0.1f, 0.5f));
        s.draws.push_back(d);
        d.mesh = 1;
        // Modulate multiplies the alphas as well, so this layer's opacity rises from 0 at the left
        // of the texture to about 0x80 at the right.
        d.blend = true;
        d.depthWrite = false;
        d.world = Multiply(Multiply(Scaling(0.8f, 0.6f, 1.0f), RotationX(0.6f)),
                           Translation(0.4f, -0.2f, 0.0f));
        s.draws.push_back(d);
        scenes.push_back(s);
    }

    // Goldens only: features whose OpenGL counterpart draws differently.
    { // Wireframe and point fill, flat shading, a spot light.
        Scene s = BaseScene("fill_and_spot", -4.0f);
        s.comparable = false;
        D3DLIGHT8 spot{};
        spot.Type = D3DLIGHT_SPOT;
        spot.Diffuse = Rgba(1.0f, 0.9f, 0.6f);
        spot.Position = {0.0f, 0.0f, -3.0f};
        spot.Direction = {0.0f, 0.0f, 1.0f};
        spot.Range = 100.0f;
        spot.Attenuation0 = 1.0f;
        spot.Falloff = 1.0f;
        // Theta is the full angle of the bright inner cone and Phi that of the outer one, so Theta
        // must not exceed Phi. From z = -3 the outer cone has a radius of 3 * tan(0.35), about
        // 1.1, at z = 0, which just reaches the centres of the two outer spheres.
        spot.Theta = 0.3f;
        spot.Phi = 0.7f;
        s.lights.push_back(spot);
        s.ambient = 0xFF181818;
        s.meshes.push_back(Sphere(16, 8, 0xFFFFFFFF));
        Draw d;
        d.lighting = true;
        d.material = Material(white, white, none, 0.0f);
        d.shade = D3DSHADE_FLAT;
        d.world = Translation(-1.1f, 0.0f, 0.0f);
        s.draws.push_back(d);
        d.shade = D3DSHADE_GOURAUD;
        d.fill = D3DFILL_WIREFRAME;
        d.world = Translation(1.1f, 0.0f, 0.0f);
        s.draws.push_back(d);
        d.fill = D3DFILL_POINT;
        d.world = Multiply(Scaling(0.5f, 0.5f, 0.5f), Translation(0.0f, 1.0f, 0.0f));
        s.draws.push_back(d);
        scenes.push_back(s);
    }
    { // Sphere mapping: camera-space normals through a texture matrix.
        Scene s = BaseScene("texgen_sphere_map", -4.0f);
        s.comparable = false;
        s.meshes.push_back(Torus(32, 16, 1.0f, 0.45f));
        s.textures.push_back(Checker(32, 4, false, false));
        Draw d;
        d.world = RotationX(-0.8f);
        d.texture = 0;
        d.textureMode = TextureMode::Replace;
        d.texCoordIndex = D3DTSS_TCI_CAMERASPACENORMAL;
        d.textureTransformFlags = D3DTTFF_COUNT2;
        // Turns normal components from -1 to 1 into coordinates from 0 to 1: u = 0.5 * x + 0.5 and
        // v = -0.5 * y + 0.5. The sign flip is needed because v runs down the texture while y
        // points up.
        d.textureMatrix = Identity();
        d.textureMatrix._11 = 0.5f;
        d.textureMatrix._22 = -0.5f;
        d.textureMatrix._33 = 0.0f;
        d.textureMatrix._41 = 0.5f;
        d.textureMatrix._42 = 0.5f;
        s.draws.push_back(d);
        scenes.push_back(s);
    }
    { // Projective texturing from the camera (camera-space positions through projection and
      // bias, divided by the third coordinate) on a cube, and a reflection-vector sphere map.
        Scene s = BaseScene("texgen_projected", -4.0f);
        s.comparable = false;
        s.meshes.push_back(Cube());
        s.meshes.push_back(Sphere(24, 12, 0xFFFFFFFF));
        s.textures.push_back(Checker(32, 4, false, false));
        // Applied after the projection, this yields u = 0.5 * x + 0.5 * w, v = -0.5 * y + 0.5 * w
        // and w as the third coordinate. Dividing by the third coordinate then gives 0.5 * x / w +
        // 0.5, so a point at the centre of the view samples at 0.5. Without _43 = 1 there would be
        // no w to divide by.
        D3DMATRIX bias{};
        bias._11 = 0.5f;
        bias._22 = -0.5f;
        bias._41 = 0.5f;
        bias._42 = 0.5f;
        bias._43 = 1.0f;
        bias._44 = 1.0f;
        Draw d;
        d.world =
            Multiply(Multiply(RotationY(0.6f), RotationX(0.4f)), Translation(-0.9f, 0.0f, 0.0f));
        d.texture = 0;
        d.textureMode = TextureMode::Replace;
        d.texCoordIndex = D3DTSS_TCI_CAMERASPACEPOSITION;
        d.textureTransformFlags = D3DTTFF_COUNT3 | D3DTTFF_PROJECTED;
        d.textureMatrix = Multiply(s.projection, bias);
        s.draws.push_back(d);
        d.mesh = 1;
        d.world = Multiply(Scaling(0.8f, 0.8f, 0.8f), Translation(1.0f, 0.0f, 0.0f));
        d.texCoordIndex = D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR;
        d.textureTransformFlags = D3DTTFF_COUNT2;
        d.textureMatrix = Identity();
        d.textureMatrix._11 = 0.5f;
        d.textureMatrix._22 = -0.5f;
        d.textureMatrix._33 = 0.0f;
        d.textureMatrix._41 = 0.5f;
        d.textureMatrix._42 = 0.5f;
        s.draws.push_back(d);
        scenes.push_back(s);
    }
    { // A floor that runs through the near plane and far outside the view on both sides.
        Scene s = BaseScene("near_clip", -1.0f);
        s.comparable = true;
        s.meshes.push_back(Quad(0.0f, 0.0f, 40.0f, 40.0f, 0xFFFFFFFF));
        s.textures.push_back(Checker(32, 4, false, false));
        Draw d;
        // The floor reaches 40 units in each direction at y = -0.4, so part of it lies behind the
        // camera at z = -1 and its triangles must be clipped. Forty repeats over 80 units make
        // each copy of the texture 2 units wide.
        d.world = Multiply(Multiply(Scaling(40.0f, 40.0f, 1.0f), RotationX(kPi / 2.0f)),
                           Translation(0.0f, -0.4f, 0.0f));
        d.texture = 0;
        d.textureMode = TextureMode::Replace;
        d.filter = D3DTEXF_POINT;
        d.cull = D3DCULL_NONE;
        s.draws.push_back(d);
        scenes.push_back(s);
    }
    return scenes;
}

// ------------------------------------------------------------------ drawing with the device

DeviceRenderer::DeviceRenderer(IDirect3D8* direct3d, const Scene& scene) : scene_(scene) {
    window_ = new PlatformWindow(scene.width, scene.height);
    // The zeroed back buffer size makes a windowed device take its dimensions from the window,
    // which was created with the scene's size for that purpose.
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.hDeviceWindow = window_;
    const HRESULT hr = direct3d->CreateDevice(0, D3DDEVTYPE_HAL, window_,
                                              D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_);
    // A null device_ marks the renderer as unusable: Frame returns false on it and the destructor
    // skips the release.
    if (FAILED(hr)) {
        error_ = "CreateDevice failed";
        device_ = nullptr;
        return;
    }
    if (!Upload()) {
        device_->Release();
        device_ = nullptr;
    }
}

// Releases the resources before the device that created them, and deletes the window last because
// the device presents to it. The null checks matter for meshes without an index buffer and after a
// failed construction.
DeviceRenderer::~DeviceRenderer() {
    for (auto& m : meshes_) {
        if (m.vertices) m.vertices->Release();
        if (m.indices) m.indices->Release();
    }
    for (auto* t : textures_)
        if (t) t->Release();
    if (device_) device_->Release();
    delete window_;
}

// Fills meshes_ and textures_ in the order of the scene's lists, which is what lets Frame use one
// index for both. A false result makes the constructor give up the device.
bool DeviceRenderer::Upload() {
    for (const Mesh& mesh : scene_.meshes) {
        MeshBuffers b;
        // The flags and the stride must grow together, and the copy loop below must write the
        // fields in the order Direct3D fixes for these formats: position, normal, diffuse colour,
        // texture coordinates. A mesh with all of them takes 12 + 12 + 4 + 8 = 36 bytes per
        // vertex.
        b.fvf = D3DFVF_XYZ;
        b.stride = 12;
        if (mesh.normals) {
            b.fvf |= D3DFVF_NORMAL;
            b.stride += 12;
        }
        if (mesh.colors) {
            b.fvf |= D3DFVF_DIFFUSE;
            b.stride += 4;
        }
        if (mesh.uvs) {
            b.fvf |= D3DFVF_TEX1;
            b.stride += 8;
        }
        const UINT bytes = static_cast<UINT>(mesh.vertices.size()) * b.stride;
        if (FAILED(device_->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, b.fvf, D3DPOOL_DEFAULT,
                                               &b.vertices))) {
            error_ = "CreateVertexBuffer failed";
            return false;
        }
        BYTE* data = nullptr;
        if (FAILED(b.vertices->Lock(0, 0, &data, 0))) return false;
        // data advances by exactly one stride per vertex, skipping the fields the mesh does not
        // have, so the vertices are packed without gaps.
        for (const Vertex& v : mesh.vertices) {
            std::memcpy(data, v.position, 12);
            data += 12;
            if (mesh.normals) {
                std::memcpy(data, v.normal, 12);
                data += 12;
            }
            if (mesh.colors) {
                std::memcpy(data, &v.color, 4);
                data += 4;
            }
            if (mesh.uvs) {
                std::memcpy(data, v.uv, 8);
                data += 8;
            }
        }
        b.vertices->Unlock();
        // A mesh without indices gets no index buffer, and Frame then draws its vertices in order.
        if (!mesh.indices.empty()) {
            const UINT indexBytes = static_cast<UINT>(mesh.indices.size() * 2);
            if (FAILED(device_->CreateIndexBuffer(indexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                                  D3DPOOL_DEFAULT, &b.indices))) {
                error_ = "CreateIndexBuffer failed";
                // Storing the half-built entry lets the destructor release the vertex buffer that
                // already exists.
                meshes_.push_back(b);
                return false;
            }
            if (FAILED(b.indices->Lock(0, 0, &data, 0))) return false;
            std::memcpy(data, mesh.indices.data(), indexBytes);
            b.indices->Unlock();
        }
        meshes_.push_back(b);
    }
    for (const Texture& t : scene_.textures) {
        IDirect3DTexture8* texture = nullptr;
        if (FAILED(device_->CreateTexture(t.width, t.height, static_cast<UINT>(t.levels.size()), 0,
                                          t.alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8,
                                          D3DPOOL_MANAGED, &texture))) {
            error_ = "CreateTexture failed";
            return false;
        }
        // Stored before the levels are filled, so that the destructor releases the texture even if
        // a lock fails.
        textures_.push_back(texture);
        for (UINT level = 0; level < t.levels.size(); ++level) {
            D3DLOCKED_RECT locked;
            if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) return false;
            // These sizes must match the halving in Checker, as the copy below reads w * h texels
            // from the level: a 64 texel texture has 64 >> 3 = 8 at level 3.
            const int w = std::max(1, t.width >> level), h = std::max(1, t.height >> level);
            // Rows are copied one at a time because the pitch of a locked texture may be larger
            // than the w * 4 bytes of a row.
            for (int y = 0; y < h; ++y)
                std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch,
                            &t.levels[level][static_cast<std::size_t>(y) * w], w * 4u);
            texture->UnlockRect(level);
        }
    }
    return true;
}

// Draws the whole scene once and presents it. Device state persists between draws, so the loop
// sets the full group of states for each draw instead of only the changes; a state added to one
// draw must be set for the others too. The result is false without a device or when BeginScene, a
// draw or Present fails.
bool DeviceRenderer::Frame() {
    if (!device_) return false;
    IDirect3DDevice8* d = device_;
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, scene_.clear, 1.0f, 0);
    if (FAILED(d->BeginScene())) return false;
    d->SetTransform(D3DTS_VIEW, &scene_.view);
    d->SetTransform(D3DTS_PROJECTION, &scene_.projection);
    d->SetRenderState(D3DRS_AMBIENT, scene_.ambient);
    d->SetRenderState(D3DRS_LOCALVIEWER, TRUE);
    // World matrices that scale also change the length of the normals, for example the half-size
    // sphere in fill_and_spot. Without renormalising, the lighting would change with the scale.
    d->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    for (DWORD i = 0; i < scene_.lights.size(); ++i) {
        d->SetLight(i, &scene_.lights[i]);
        d->LightEnable(i, TRUE);
    }
    bool ok = true;
    for (const Draw& draw : scene_.draws) {
        const Mesh& mesh = scene_.meshes[draw.mesh];
        const MeshBuffers& b = meshes_[draw.mesh];
        d->SetTransform(D3DTS_WORLD, &draw.world);
        d->SetRenderState(D3DRS_LIGHTING, draw.lighting);
        d->SetMaterial(&draw.material);
        d->SetRenderState(D3DRS_COLORVERTEX, draw.colorVertex);
        // With colorVertex set, lighting uses the vertex colour as the diffuse material; otherwise
        // the colour from SetMaterial applies.
        d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE,
                          draw.colorVertex ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
        d->SetRenderState(D3DRS_SPECULARENABLE, draw.specular);
        d->SetRenderState(D3DRS_CULLMODE, draw.cull);
        d->SetRenderState(D3DRS_FILLMODE, draw.fill);
        d->SetRenderState(D3DRS_SHADEMODE, draw.shade);
        d->SetRenderState(D3DRS_ZENABLE, draw.depthTest);
        d->SetRenderState(D3DRS_ZWRITEENABLE, draw.depthWrite);
        d->SetRenderState(D3DRS_ZFUNC, draw.depthFunc);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, draw.blend);
        d->SetRenderState(D3DRS_SRCBLEND, draw.srcBlend);
        d->SetRenderState(D3DRS_DESTBLEND, draw.destBlend);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, draw.alphaTest);
        d->SetRenderState(D3DRS_ALPHAREF, draw.alphaRef);
        d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        // A negative texture index means no texture, and it must be ruled out before it is used to
        // index textures_.
        if (draw.texture >= 0 && draw.textureMode != TextureMode::None) {
            d->SetTexture(0, textures_[draw.texture]);
            // Replace passes the texture through alone, while the other mode multiplies it by the
            // diffuse input, which is the lit colour or the plain vertex colour. Alpha follows the
            // same rule as colour.
            const bool replace = draw.textureMode == TextureMode::Replace;
            d->SetTextureStageState(0, D3DTSS_COLOROP,
                                    replace ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE);
            d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            d->SetTextureStageState(0, D3DTSS_ALPHAOP,
                                    replace ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE);
            d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            d->SetTextureStageState(0, D3DTSS_MAGFILTER, draw.filter);
            d->SetTextureStageState(0, D3DTSS_MINFILTER, draw.filter);
            d->SetTextureStageState(0, D3DTSS_MIPFILTER, draw.mipFilter);
            d->SetTextureStageState(0, D3DTSS_ADDRESSU, draw.address);
            d->SetTextureStageState(0, D3DTSS_ADDRESSV, draw.address);
        } else {
            // Unbinding the texture and selecting the diffuse input keeps a previous textured draw
            // from affecting this one.
            d->SetTexture(0, nullptr);
            d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
            d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        }
        // untexturedStage wins if both flags are set. With SELECTARG1 the second stage hands on
        // D3DTA_CURRENT, the result of stage 0, unchanged; with neither flag the stage is switched
        // off.
        const DWORD passOp = scene_.untexturedStage    ? D3DTOP_MODULATE
                             : scene_.passThroughStage ? D3DTOP_SELECTARG1
                                                       : D3DTOP_DISABLE;
        d->SetTexture(1, nullptr);
        d->SetTextureStageState(1, D3DTSS_COLOROP, passOp);
        d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        d->SetTextureStageState(1, D3DTSS_ALPHAOP, passOp);
        d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        d->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, draw.texCoordIndex);
        d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, draw.textureTransformFlags);
        d->SetTransform(D3DTS_TEXTURE0, &draw.textureMatrix);
        // In Direct3D 8 a vertex format code passed here selects the fixed-function pipeline, and
        // it must describe the layout Upload wrote.
        d->SetVertexShader(b.fvf);
        d->SetStreamSource(0, b.vertices, b.stride);
        const UINT vertices = static_cast<UINT>(mesh.vertices.size());
        const UINT points =
            mesh.indices.empty() ? vertices : static_cast<UINT>(mesh.indices.size());
        UINT primitives = 0;
        // Derives the primitive count from the indices, or from the vertices if there are none. A
        // list of 3072 indices gives 1024 triangles, a strip of 6 points gives 4 and a fan of 8
        // gives 6. Strips and fans need at least three points, since the subtraction is unsigned.
        switch (mesh.type) {
        case D3DPT_TRIANGLELIST:
            primitives = points / 3;
            break;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            primitives = points - 2;
            break;
        case D3DPT_LINELIST:
            primitives = points / 2;
            break;
        case D3DPT_LINESTRIP:
            primitives = points - 1;
            break;
        default:
            primitives = points;
            break;
        }
        HRESULT hr;
        if (b.indices) {
            d->SetIndices(b.indices, 0);
            hr = d->DrawIndexedPrimitive(mesh.type, 0, vertices, 0, primitives);
        } else {
            hr = d->DrawPrimitive(mesh.type, 0, primitives);
        }
        // A failed draw is remembered but does not leave the loop, so EndScene still closes the
        // scene opened above.
        if (FAILED(hr)) {
            error_ = "draw failed";
            ok = false;
        }
    }
    d->EndScene();
    if (FAILED(d->Present(nullptr, nullptr, nullptr, nullptr))) return false;
    return ok;
}

// Size and pixels come from the window rather than the device, so there is a picture to fetch only
// once Frame has presented one.
Picture DeviceRenderer::LastFrame() const {
    Picture p;
    p.width = window_->GetLastFrameWidth();
    p.height = window_->GetLastFrameHeight();
    p.pixels = window_->GetLastFrame();
    return p;
}

// Creates a renderer for a single frame and tears it down on return. Some failures, such as a
// failed lock or BeginScene, set no message, which is why an empty one is replaced by "frame
// failed". error may be null.
Picture RenderWithDevice(IDirect3D8* direct3d, const Scene& scene, std::string* error) {
    DeviceRenderer renderer(direct3d, scene);
    if (!renderer.Ok() || !renderer.Frame()) {
        if (error) *error = renderer.Error().empty() ? "frame failed" : renderer.Error();
        return {};
    }
    return renderer.LastFrame();
}

// Counts the pixels whose largest channel difference exceeds levels, and reports their share and
// the largest difference found. Pictures of different size, or empty ones, get the worst result at
// once, which also prevents a division by zero at the end.
Difference Compare(const Picture& a, const Picture& b, int levels) {
    Difference result;
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() ||
        a.pixels.empty()) {
        result.share = 1.0;
        result.worst = 255;
        return result;
    }
    std::size_t over = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        int worst = 0;
        // Visits the three colour channels and ignores the top byte, which carries no colour in
        // the X8R8G8B8 back buffer.
        for (int shift = 0; shift < 24; shift += 8) {
            const int ca = static_cast<int>((a.pixels[i] >> shift) & 0xFF);
            const int cb = static_cast<int>((b.pixels[i] >> shift) & 0xFF);
            worst = std::max(worst, std::abs(ca - cb));
        }
        result.worst = std::max(result.worst, worst);
        // The comparison is strict: 0xFF102030 against 0xFF102433 differs by 4 at most, so the
        // pixel counts with levels = 3 but not with levels = 4.
        if (worst > levels) ++over;
    }
    result.share = static_cast<double>(over) / static_cast<double>(a.pixels.size());
    return result;
}

} // namespace scenekit
