/*
 * Builds the benchmark scenes as plain data and sets the thread count for the renderers that draw
 * them. Each builder fills a fresh Scene with a camera, meshes, textures and a list of draws, and
 * shares no state with the others. Draws refer to meshes and textures by their index in the order
 * they were pushed, so reordering the pushes changes what a draw uses. The thread setting is
 * separate from the scenes and goes out both through the environment and through a direct call.
 */
#include "BenchScenes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace benchscenes {

using namespace scenekit;

Scene MeshScene() {
    Scene s;
    s.name = "mesh50k";
    s.width = 640;
    s.height = 480;
    const float eye[3] = {0.0f, 0.0f, -3.2f}, at[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    s.view = LookAtLH(eye, at, up);
    s.projection = PerspectiveFovLH(0.785f, 640.0f / 480.0f, 0.5f, 50.0f);
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.9f, 0.9f, 0.9f, 1.0f};
    light.Direction = {-0.4f, -0.7f, 0.5f};
    s.lights.push_back(light);
    s.ambient = 0xFF404040;
    // 250 rings of 100 sides: 50,000 triangles.
    s.meshes.push_back(Torus(250, 100, 1.0f, 0.4f));
    s.textures.push_back(Checker(256, 16, false, true));
    Draw d;
    d.world = RotationX(-0.9f);
    d.lighting = true;
    d.material.Diffuse = {1, 1, 1, 1};
    d.material.Ambient = {1, 1, 1, 1};
    d.texture = 0;
    d.textureMode = TextureMode::Modulate;
    d.mipFilter = D3DTEXF_LINEAR;
    s.draws.push_back(d);
    return s;
}

// The work is in the pixels, not the geometry: one quad is drawn sixteen times, and its vertex
// alpha of 0x40, about a quarter, lets the layers beneath show through.
Scene OverdrawScene() {
    Scene s;
    s.name = "overdraw";
    s.width = 640;
    s.height = 480;
    s.view = Identity();
    s.projection = PerspectiveFovLH(0.785f, 640.0f / 480.0f, 0.5f, 50.0f);
    s.meshes.push_back(Quad(0.0f, 0.0f, 4.0f, 3.0f, 0x40FFFFFF));
    s.textures.push_back(Checker(256, 16, false, false));
    // Sixteen screen-filling layers, back to front, each blended over the last.
    for (int i = 0; i < 16; ++i) {
        Draw d;
        // Depth runs from 8.0 for the first layer to 4.25 for the last. At z = 8 the view is about
        // 8.8 by 6.6 units, and the quad's 4 by 3 becomes 20 by 12, so even the farthest layer
        // covers the screen.
        const float z = 8.0f - 0.25f * static_cast<float>(i);
        d.world = Multiply(Scaling(5.0f, 4.0f, 1.0f), Translation(0.0f, 0.0f, z));
        d.colorVertex = true;
        d.texture = 0;
        d.textureMode = TextureMode::Modulate;
        d.blend = true;
        // With depth writes off no layer can hide a later one, so all sixteen are blended.
        d.depthWrite = false;
        s.draws.push_back(d);
    }
    return s;
}

// The scene example's frame: a lit cube seen from above one corner, over a floor.
Scene ExampleScene() {
    Scene s;
    s.name = "example";
    s.width = 640;
    s.height = 480;
    s.clear = 0xFF141C30;
    const float eye[3] = {3.0f, 2.6f, -4.2f}, at[3] = {0, 0.3f, 0}, up[3] = {0, 1, 0};
    s.view = LookAtLH(eye, at, up);
    s.projection = PerspectiveFovLH(0.9f, 640.0f / 480.0f, 0.4f, 4000.0f);
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 0.95f, 0.9f, 1.0f};
    light.Direction = {0.3f, -1.0f, 0.4f};
    s.lights.push_back(light);
    s.ambient = 0xFF303030;
    s.meshes.push_back(Cube());
    s.meshes.push_back(Quad(0, 0, 1, 1, 0xFFFFFFFF));
    Draw cube;
    cube.mesh = 0;
    cube.world = Multiply(Scaling(1.2f, 1.2f, 1.2f), RotationY(0.6f));
    cube.lighting = true;
    cube.material.Diffuse = {0.95f, 0.5f, 0.15f, 1.0f};
    cube.material.Ambient = {0.95f, 0.5f, 0.15f, 1.0f};
    s.draws.push_back(cube);
    // The copy keeps the cube's lighting and other states; only the mesh, transform and material
    // are replaced. Scaling comes before the turn, so the y factor of 40 ends up stretching the
    // floor along z.
    Draw floor = cube;
    floor.mesh = 1;
    // The quad lies in the xy plane facing -z; turned to face up and spread wide.
    floor.world = Multiply(Multiply(Scaling(40.0f, 40.0f, 1.0f), RotationX(1.5708f)),
                           Translation(0.0f, -1.2f, 0.0f));
    floor.material.Diffuse = {0.3f, 0.45f, 0.25f, 1.0f};
    floor.material.Ambient = {0.3f, 0.45f, 0.25f, 1.0f};
    s.draws.push_back(floor);
    return s;
}

// A screen-filling quad with a bilinear-filtered texture at 1920 x 1080.
Scene FillScene() {
    Scene s;
    s.name = "fill1080p";
    s.width = 1920;
    s.height = 1080;
    s.view = Identity();
    s.projection = PerspectiveFovLH(0.785f, 1920.0f / 1080.0f, 0.5f, 50.0f);
    s.meshes.push_back(Quad(0.0f, 0.0f, 6.0f, 4.0f, 0xFFFFFFFF));
    s.textures.push_back(Checker(256, 16, false, false));
    Draw d;
    // At z = 5 the view is about 7.4 by 4.1 units, far inside the scaled quad of 48 by 18, so the
    // single draw reaches every pixel.
    d.world = Multiply(Scaling(8.0f, 4.5f, 1.0f), Translation(0.0f, 0.0f, 5.0f));
    d.colorVertex = true;
    d.texture = 0;
    d.textureMode = TextureMode::Modulate;
    s.draws.push_back(d);
    return s;
}

// A thousand draws of a 100-triangle sphere in a grid, the states changing from one draw to
// the next (texture or not, lighting, culling, blending): the cost of a draw.
Scene ManyDrawsScene() {
    Scene s;
    s.name = "draws1000";
    s.width = 640;
    s.height = 480;
    const float eye[3] = {0.0f, 0.0f, -30.0f}, at[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    s.view = LookAtLH(eye, at, up);
    s.projection = PerspectiveFovLH(0.785f, 640.0f / 480.0f, 0.5f, 100.0f);
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.9f, 0.9f, 0.9f, 1.0f};
    light.Direction = {-0.4f, -0.7f, 0.5f};
    s.lights.push_back(light);
    s.ambient = 0xFF404040;
    Mesh sphere = Sphere(10, 5, 0xFFC08040); // 10 x 5 quads: 100 triangles
    sphere.uvs = true;
    s.meshes.push_back(sphere);
    s.textures.push_back(Checker(64, 8, false, true));
    for (int i = 0; i < 1000; ++i) {
        Draw d;
        // Forty columns by 25 rows, centred on the origin: i = 41 is column 1, row 1, giving x =
        // -18.5 and y = -11, placed at (-14.8, -8.8). The centres stay within 15.6 and 9.6 units
        // of the middle, inside the view's half extents of about 16.6 and 12.4 at distance 30.
        const float x = static_cast<float>(i % 40) - 19.5f, y = static_cast<float>(i / 40) - 12.0f;
        d.world = Multiply(Scaling(0.45f, 0.45f, 0.45f), Translation(x * 0.8f, y * 0.8f, 0.0f));
        // The periods 2, 3, 5 and 7 share no factor, so the states run through every combination
        // before repeating after 210 draws. Draw 0 is lit, untextured, unculled and blended; draw
        // 1 is unlit, textured, culled and opaque. Lighting flips on every draw, so no two
        // neighbours have the same states.
        d.lighting = i % 2 == 0;
        d.material.Diffuse = {0.8f, 0.7f, 0.6f, 1.0f};
        d.material.Ambient = {0.8f, 0.7f, 0.6f, 1.0f};
        // Unlit draws take their colour from the sphere's vertices, lit ones from the material.
        d.colorVertex = !d.lighting;
        if (i % 3 != 0) {
            d.texture = 0;
            d.textureMode = TextureMode::Modulate;
            d.mipFilter = D3DTEXF_POINT;
        }
        d.cull = i % 5 == 0 ? D3DCULL_NONE : D3DCULL_CCW;
        d.blend = i % 7 == 0;
        s.draws.push_back(d);
    }
    return s;
}

// Foliage: 300 alpha-tested textured quads (alpha ramps across each) at many depths.
Scene FoliageScene() {
    Scene s;
    s.name = "foliage";
    s.width = 640;
    s.height = 480;
    s.view = Identity();
    s.projection = PerspectiveFovLH(0.785f, 640.0f / 480.0f, 0.5f, 50.0f);
    s.meshes.push_back(Quad(0.0f, 0.0f, 1.0f, 1.0f, 0xFFFFFFFF));
    s.textures.push_back(Checker(128, 8, true, true));
    // The constant seed keeps the layout the same for each renderer that builds this scene in a
    // run.
    SceneRandom random{12345};
    auto next = [&] { return random.Unit(); };
    for (int i = 0; i < 300; ++i) {
        Draw d;
        const float z = 3.0f + 12.0f * next();
        // The offsets grow with z as the view does, which keeps the quads spread over the whole
        // picture at each depth. For random values from 0 to 1, a centre lies within 0.5 z
        // sideways and 0.375 z up or down, inside the view's half extents of about 0.55 z and 0.41
        // z.
        d.world = Multiply(Multiply(Scaling(0.8f, 0.8f, 1.0f), RotationY(next() - 0.5f)),
                           Translation((next() - 0.5f) * z, (next() - 0.5f) * z * 0.75f, z));
        d.colorVertex = true;
        d.texture = 0;
        d.textureMode = TextureMode::Modulate;
        d.mipFilter = D3DTEXF_LINEAR;
        // The test keeps or drops whole pixels instead of blending them, so the quads need no
        // sorting by depth. The reference 128 is about the middle of the 0 to 255 alpha range, so
        // the ramp crosses it and each quad is partly cut away.
        d.alphaTest = true;
        d.alphaRef = 128;
        d.cull = D3DCULL_NONE;
        s.draws.push_back(d);
    }
    return s;
}

void UseBenchThreads() {
    const char* chosen = std::getenv("ORVANE_BENCH_THREADS");
    // Unset gives 2. atoi yields 0 for text that is not a number, so "abc", "0" and "-3" all
    // become 1, and the cast to unsigned below never sees a negative count.
    const int threads = chosen ? std::max(1, std::atoi(chosen)) : 2;
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    SetSoftwareRenderThreads(static_cast<unsigned>(threads));
}

} // namespace benchscenes
