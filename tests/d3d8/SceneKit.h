#pragma once
// Small scenes for the rendering tests and benchmarks of the graphics device: meshes, textures,
// lights and per-draw states described once, then drawn through the device interface (here)
// or through legacy OpenGL (OsmesaRenderer.h) so that the two pictures can be compared.
#include "d3d8.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace scenekit {

struct Vertex {
    float position[3];
    float normal[3];
    std::uint32_t color;
    float uv[2];
};

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<std::uint16_t> indices; // empty: a non-indexed draw
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    bool normals = true;
    bool colors = false;
    bool uvs = false;
};

struct Texture {
    int width = 0;
    int height = 0;
    bool alpha = false;
    // Level 0 first; further levels halve the size down to 1 x 1 when mipmapped.
    std::vector<std::vector<std::uint32_t>> levels;
};

enum class TextureMode { None, Modulate, Replace };

struct Draw {
    int mesh = 0;
    D3DMATRIX world{};
    bool lighting = false;
    D3DMATERIAL8 material{};
    bool colorVertex = false; // diffuse material from the vertex colour
    bool specular = false;
    int texture = -1;
    TextureMode textureMode = TextureMode::None;
    DWORD filter = D3DTEXF_LINEAR;
    DWORD mipFilter = D3DTEXF_NONE;
    DWORD address = D3DTADDRESS_WRAP;
    bool blend = false;
    DWORD srcBlend = D3DBLEND_SRCALPHA;
    DWORD destBlend = D3DBLEND_INVSRCALPHA;
    bool alphaTest = false;
    DWORD alphaRef = 0;
    DWORD cull = D3DCULL_CCW;
    DWORD fill = D3DFILL_SOLID;
    DWORD shade = D3DSHADE_GOURAUD;
    bool depthTest = true;
    bool depthWrite = true;
    DWORD depthFunc = D3DCMP_LESSEQUAL;
    // Texture coordinate generation and texture matrix of stage 0 (golden scenes only).
    DWORD texCoordIndex = 0;
    DWORD textureTransformFlags = D3DTTFF_DISABLE;
    D3DMATRIX textureMatrix{};
};

struct Scene {
    std::string name;
    int width = 160;
    int height = 120;
    D3DCOLOR clear = 0xFF203040;
    D3DMATRIX view{};
    D3DMATRIX projection{};
    D3DCOLOR ambient = 0;
    std::vector<D3DLIGHT8> lights;
    std::vector<Mesh> meshes;
    std::vector<Texture> textures;
    std::vector<Draw> draws;
    // Whether legacy OpenGL can draw the same picture (no spot lights, no wireframe...).
    bool comparable = true;
    // Adds a second texture stage that passes the first one's result on unchanged: the same
    // picture, drawn through the device's general pixel path instead of a specialised one.
    bool passThroughStage = false;
    // Adds a second stage that modulates the result so far by a texture it does not have, as
    // the engine's default stage set-up leaves the later stages: the same picture again.
    bool untexturedStage = false;
};

// Test names show the scene's name rather than its bytes.
inline void PrintTo(const Scene& scene, std::ostream* out) {
    *out << scene.name;
}

// Row-vector matrices as Direct3D uses them.
D3DMATRIX Identity();
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b);
D3DMATRIX Translation(float x, float y, float z);
D3DMATRIX Scaling(float x, float y, float z);
D3DMATRIX RotationX(float angle);
D3DMATRIX RotationY(float angle);
D3DMATRIX LookAtLH(const float eye[3], const float at[3], const float up[3]);
D3DMATRIX PerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);

// Meshes: a UV sphere, a torus, a unit cube with face normals, a quad in the xy plane.
Mesh Sphere(int slices, int stacks, std::uint32_t color);
Mesh Torus(int rings, int sides, float major, float minor);
Mesh Cube();
Mesh Quad(float u0, float v0, float u1, float v1, std::uint32_t color);

// A checkerboard with coloured squares, optionally with an alpha ramp and a mip chain.
Texture Checker(int size, int squares, bool alpha, bool mipmaps);

// A small generator for scenes laid out at random: a seed gives the same scene on every
// machine and in every build.
struct SceneRandom {
    std::uint32_t seed;
    std::uint32_t Next() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
    // In [0, 1).
    float Unit() { return static_cast<float>(Next()) / 16777216.0f; }
};

// The scenes that the device must draw like OpenGL does, and the scenes kept as goldens.
std::vector<Scene> AllScenes();

// A picture: X8R8G8B8 words, rows packed, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Draws the scene through a fresh device made by `direct3d` into a headless window and returns
// the presented picture; an empty picture and a message in `error` on failure.
Picture RenderWithDevice(IDirect3D8* direct3d, const Scene& scene, std::string* error);

// A device and its window kept across frames, for benchmarks.
class DeviceRenderer {
public:
    DeviceRenderer(IDirect3D8* direct3d, const Scene& scene);
    ~DeviceRenderer();
    DeviceRenderer(const DeviceRenderer&) = delete;
    DeviceRenderer& operator=(const DeviceRenderer&) = delete;

    bool Ok() const { return device_ != nullptr; }
    const std::string& Error() const { return error_; }
    // Clears, draws every draw of the scene and presents.
    bool Frame();
    Picture LastFrame() const;

private:
    struct MeshBuffers {
        IDirect3DVertexBuffer8* vertices = nullptr;
        IDirect3DIndexBuffer8* indices = nullptr;
        DWORD fvf = 0;
        UINT stride = 0;
    };
    bool Upload();

    const Scene& scene_;
    class PlatformWindow* window_ = nullptr;
    IDirect3DDevice8* device_ = nullptr;
    std::vector<MeshBuffers> meshes_;
    std::vector<IDirect3DTexture8*> textures_;
    std::string error_;
};

// Share of pixels whose largest channel difference exceeds `levels`, and the largest
// difference seen.
struct Difference {
    double share = 0.0;
    int worst = 0;
};
Difference Compare(const Picture& a, const Picture& b, int levels);

} // namespace scenekit
