// The device's pictures: each scene against its golden PNG, and the scenes that legacy OpenGL
// can draw against Mesa's software renderer.
#include "OsmesaRenderer.h"
#include "PngImage.h"
#include "SceneKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Mesa keeps a few blocks of its context set-up until the process ends; the leak checker of the
// sanitizer build is told that they are Mesa's, so that leaks of ours still fail the test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libOSMesa.so\nleak:libgallium\nleak:libLLVM\n";
}

namespace {

using scenekit::Picture;
using scenekit::Scene;

// Set ORVANE_UPDATE_GOLDENS=1 to rewrite the goldens from the current output instead of
// checking against them.
bool UpdatingGoldens() {
    const char* value = std::getenv("ORVANE_UPDATE_GOLDENS");
    return value && std::string(value) == "1";
}

std::string GoldenPath(const Scene& scene) {
    return std::string(ORVANE_D3D8_GOLDEN_DIR) + "/" + scene.name + ".png";
}

Picture RenderOn(IDirect3D8* direct3d, const Scene& scene) {
    std::string error;
    Picture picture = scenekit::RenderWithDevice(direct3d, scene, &error);
    direct3d->Release();
    EXPECT_FALSE(picture.pixels.empty()) << scene.name << ": " << error;
    return picture;
}

// Writes both pictures and their difference side by side under ORVANE_D3D8_DUMP_DIR, if set.
void Dump(const std::string& name, const Picture& ours, const Picture& theirs) {
    const char* dir = std::getenv("ORVANE_D3D8_DUMP_DIR");
    if (!dir) return;
    const int w = ours.width, h = ours.height;
    std::vector<std::uint32_t> strip(static_cast<std::size_t>(w) * 3 * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t a = ours.pixels[y * w + x], b = theirs.pixels[y * w + x];
            std::uint32_t d = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const int diff = std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                          static_cast<int>((b >> shift) & 0xFF));
                d |= static_cast<std::uint32_t>(std::min(255, diff * 8)) << shift;
            }
            strip[y * w * 3 + x] = a;
            strip[y * w * 3 + w + x] = b;
            strip[y * w * 3 + 2 * w + x] = d;
        }
    SavePng(std::string(dir) + "/" + name + ".png", strip.data(), w * 3, h, false);
}

Picture Render(const Scene& scene) {
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    std::string error;
    Picture picture = scenekit::RenderWithDevice(direct3d, scene, &error);
    direct3d->Release();
    EXPECT_FALSE(picture.pixels.empty()) << scene.name << ": " << error;
    return picture;
}

class SceneTest : public ::testing::TestWithParam<Scene> {};

TEST_P(SceneTest, MatchesGolden) {
    const Scene& scene = GetParam();
    const Picture picture = Render(scene);
    ASSERT_FALSE(picture.pixels.empty());
    if (UpdatingGoldens()) {
        std::string error;
        ASSERT_TRUE(SavePng(GoldenPath(scene), picture.pixels.data(), picture.width, picture.height,
                            false, &error))
            << error;
        return;
    }
    PngPicture golden;
    std::string error;
    ASSERT_TRUE(LoadPng(GoldenPath(scene), &golden, &error)) << error;
    const Picture expected{golden.width, golden.height, golden.pixels};
    // The rasterizer is deterministic; the slack only covers float rounding that a different
    // compiler setting might move by a level.
    const scenekit::Difference difference = scenekit::Compare(picture, expected, 2);
    EXPECT_EQ(difference.share, 0.0) << scene.name << ": worst " << difference.worst;
}

// Share of pixels allowed to differ from OpenGL by more than kLevels in some channel. Edges
// (rasterization rules differ by a pixel along some edges) and the level of detail of mipmapped
// textures (Mesa chooses it per 2 x 2 quad, we per four pixels of a row) are where the pictures
// part.
constexpr int kLevels = 8;
constexpr double kShare = 0.01;

TEST_P(SceneTest, MatchesOpenGL) {
    const Scene& scene = GetParam();
    if (!scene.comparable) GTEST_SKIP() << "OpenGL draws this scene differently by design";
    const Picture ours = Render(scene);
    std::string error;
    const Picture theirs = scenekit::RenderWithOsmesa(scene, &error);
    ASSERT_FALSE(theirs.pixels.empty()) << error;
    const scenekit::Difference difference = scenekit::Compare(ours, theirs, kLevels);
    Dump(scene.name, ours, theirs);
    EXPECT_LE(difference.share, kShare)
        << scene.name << ": " << difference.share * 100.0 << "% of pixels differ by more than "
        << kLevels << " levels (worst " << difference.worst << ")";
    RecordProperty("share", std::to_string(difference.share));
}

// The OpenGL device draws every scene like the software device, within a few levels on all but
// a small share of pixels: edges where the two rasterizers' sub-pixel precision differs, texel
// boundaries under point sampling, and the level of detail of mipmaps (per 2 x 2 quad on
// OpenGL). Wireframe and point fill part more: OpenGL ends lines by the diamond rule and the
// two place some points of the point fill a pixel apart.
constexpr int kGlLevels = 8;
double GlShareAllowed(const std::string& scene) {
    return scene == "fill_and_spot" ? 0.02 : 0.01;
}

TEST_P(SceneTest, OpenGlDeviceMatchesTheSoftwareDevice) {
    const Scene& scene = GetParam();
    std::string why;
    if (!OpenGlDeviceAvailable(&why)) GTEST_SKIP() << "no OpenGL here: " << why;
    const Picture gl = RenderOn(CreateDirect3D8(D3DBackend::OpenGL, nullptr), scene);
    const Picture software = Render(scene);
    ASSERT_FALSE(gl.pixels.empty());
    ASSERT_FALSE(software.pixels.empty());
    const scenekit::Difference difference = scenekit::Compare(gl, software, kGlLevels);
    Dump("opengl-" + scene.name, gl, software);
    EXPECT_LE(difference.share, GlShareAllowed(scene.name))
        << scene.name << ": " << difference.share * 100.0 << "% of pixels differ by more than "
        << kGlLevels << " levels (worst " << difference.worst << ")";
    RecordProperty("opengl_share", std::to_string(difference.share));
}

// A later stage that reads a texture it does not have passes the colour so far on, so a textured
// scene keeps its texture on both devices.
TEST_P(SceneTest, AStageWithoutItsTexturePassesTheColourOn) {
    const Scene& scene = GetParam();
    if (scene.textures.empty()) GTEST_SKIP() << "no texture in this scene";
    Scene extended = scene;
    extended.untexturedStage = true;
    const Picture reference = Render(scene);
    const Picture software = Render(extended);
    ASSERT_FALSE(reference.pixels.empty());
    EXPECT_EQ(software.pixels, reference.pixels) << scene.name;
    std::string why;
    if (!OpenGlDeviceAvailable(&why)) GTEST_SKIP() << "no OpenGL here: " << why;
    const Picture gl = RenderOn(CreateDirect3D8(D3DBackend::OpenGL, nullptr), extended);
    ASSERT_FALSE(gl.pixels.empty());
    const scenekit::Difference difference = scenekit::Compare(gl, reference, kGlLevels);
    EXPECT_LE(difference.share, GlShareAllowed(scene.name))
        << scene.name << ": " << difference.share * 100.0 << "% of pixels differ by more than "
        << kGlLevels << " levels (worst " << difference.worst << ")";
}

// Programs come from a cache keyed by the device state: once every scene has drawn two frames
// (the second starts with the states the first one ended with), drawing them again compiles
// nothing.
TEST(OpenGlDevice, AWarmSceneCompilesNoProgram) {
    std::string why;
    if (!OpenGlDeviceAvailable(&why)) GTEST_SKIP() << "no OpenGL here: " << why;
    auto plan = std::make_shared<D3DFaultPlan>();
    IDirect3D8* direct3d = CreateDirect3D8(D3DBackend::OpenGL, plan);
    {
        const std::vector<Scene> scenes = scenekit::AllScenes();
        std::vector<std::unique_ptr<scenekit::DeviceRenderer>> renderers;
        for (const Scene& scene : scenes) {
            renderers.push_back(std::make_unique<scenekit::DeviceRenderer>(direct3d, scene));
            ASSERT_TRUE(renderers.back()->Ok()) << renderers.back()->Error();
            ASSERT_TRUE(renderers.back()->Frame()) << scene.name;
            ASSERT_TRUE(renderers.back()->Frame()) << scene.name;
        }
        const unsigned compiled = plan->counts.programs;
        EXPECT_GT(compiled, 0u);
        for (auto& renderer : renderers)
            ASSERT_TRUE(renderer->Frame());
        EXPECT_EQ(plan->counts.programs, compiled);
    }
    direct3d->Release();
}

// Bands of rows go to different threads; the picture must not depend on how many.
TEST_P(SceneTest, SameWithAnyNumberOfThreads) {
    const Scene& scene = GetParam();
    SetSoftwareRenderThreads(1);
    const Picture one = Render(scene);
    SetSoftwareRenderThreads(3);
    const Picture three = Render(scene);
    SetSoftwareRenderThreads(0);
    ASSERT_FALSE(one.pixels.empty());
    EXPECT_EQ(one.pixels, three.pixels) << scene.name;
}

// Common configurations take a specialised pixel path; the general one must agree to the bit.
TEST_P(SceneTest, SpecialisedPathsAgreeWithTheGeneralOne) {
    Scene general = GetParam();
    general.passThroughStage = true;
    const Picture usual = Render(GetParam());
    const Picture reference = Render(general);
    ASSERT_FALSE(usual.pixels.empty());
    EXPECT_EQ(usual.pixels, reference.pixels) << general.name;
}

// Where the processor allows, spans are shaded eight pixels at a time; four at a time must
// give the same picture.
TEST_P(SceneTest, SameWithFourAndEightPixelLoops) {
    const Picture eight = Render(GetParam());
    SetSoftwareEightWide(false);
    const Picture four = Render(GetParam());
    SetSoftwareEightWide(true);
    ASSERT_FALSE(eight.pixels.empty());
    EXPECT_EQ(eight.pixels, four.pixels) << GetParam().name;
}

// Many small draws whose states change from one to the next: with more than one thread they
// are queued and rasterized together, and must give the picture of drawing each at once on
// one thread, to the bit.
TEST(BatchedDraws, GiveThePictureOfImmediateDrawing) {
    using namespace scenekit;
    Scene scene;
    scene.name = "batched_draws";
    scene.width = 200;
    scene.height = 150;
    scene.view = Identity();
    scene.projection = PerspectiveFovLH(0.785f, 200.0f / 150.0f, 0.5f, 50.0f);
    scene.ambient = 0xFF202020;
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 0.9f, 0.8f, 1.0f};
    light.Direction = {0.3f, -0.5f, 1.0f};
    scene.lights.push_back(light);
    scene.meshes.push_back(Quad(0.0f, 0.0f, 2.0f, 2.0f, 0xC0FF8040));
    scene.meshes.push_back(Sphere(8, 6, 0xFF40C0FF));
    scene.meshes.push_back(Cube());
    // Ten draws of this torus hold more than the queue takes before it is drawn mid-scene;
    // with more than one thread each is assembled in chunks on all threads.
    scene.meshes.push_back(Torus(128, 40, 1.0f, 0.3f));
    scene.textures.push_back(Checker(32, 4, true, true));
    scene.textures.push_back(Checker(16, 2, false, false));
    SceneRandom random{777};
    auto next = [&] { return random.Unit(); };
    for (int i = 0; i < 160; ++i) {
        Draw d;
        const float z = 2.0f + 8.0f * next();
        d.mesh = i % 16 == 15 ? 3 : i % 3;
        d.world = Multiply(Multiply(Scaling(0.5f, 0.5f, 0.5f), RotationY(next() * 3.0f)),
                           Translation((next() - 0.5f) * z, (next() - 0.5f) * z * 0.75f, z));
        d.lighting = d.mesh != 0;
        d.material.Diffuse = {next(), next(), next(), 1.0f};
        d.material.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
        d.colorVertex = d.mesh == 0;
        d.texture = (i / 3) % 3 - 1;
        d.textureMode = d.texture < 0 ? TextureMode::None
                                      : (i % 2 ? TextureMode::Modulate : TextureMode::Replace);
        d.mipFilter = i % 4 == 0 ? D3DTEXF_LINEAR : D3DTEXF_NONE;
        d.filter = i % 5 == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
        d.blend = i % 7 < 2;
        d.alphaTest = i % 6 == 1;
        d.alphaRef = 100;
        d.cull = i % 4 == 3 ? D3DCULL_NONE : D3DCULL_CCW;
        d.fill = i % 23 == 5 ? D3DFILL_WIREFRAME : (i % 29 == 7 ? D3DFILL_POINT : D3DFILL_SOLID);
        d.shade = i % 11 == 0 ? D3DSHADE_FLAT : D3DSHADE_GOURAUD;
        d.depthWrite = i % 9 != 0;
        d.depthFunc = i % 13 == 0 ? D3DCMP_GREATER : D3DCMP_LESSEQUAL;
        scene.draws.push_back(d);
    }
    // A torus around the camera, cut by the near plane in two of its assembly chunks: the
    // vertices that clipping makes in each must keep their numbers when the chunks are joined.
    Draw near;
    near.mesh = 3;
    near.world = Translation(0.0f, -0.2f, 1.0f);
    near.lighting = true;
    near.material.Diffuse = {0.8f, 0.7f, 0.6f, 1.0f};
    near.texture = 0;
    near.textureMode = TextureMode::Modulate;
    scene.draws.insert(scene.draws.begin() + 80, near);
    SetSoftwareDeferredRasterizing(false);
    SetSoftwareRenderThreads(1);
    const Picture immediate = Render(scene);
    SetSoftwareDeferredRasterizing(true);
    for (unsigned threads : {1u, 2u, 3u}) {
        SetSoftwareRenderThreads(threads);
        const Picture batched = Render(scene);
        ASSERT_FALSE(batched.pixels.empty());
        EXPECT_EQ(immediate.pixels, batched.pixels) << threads << " threads";
    }
    SetSoftwareRenderThreads(0);
    // The scene must show something, not a cleared screen.
    std::size_t drawn = 0;
    for (std::uint32_t pixel : immediate.pixels)
        drawn += (pixel & 0xFFFFFF) != (scene.clear & 0xFFFFFF);
    EXPECT_GT(drawn, immediate.pixels.size() / 4);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneTest, ::testing::ValuesIn(scenekit::AllScenes()),
                         [](const auto& info) { return info.param.name; });

} // namespace
