// Frames per second of the software device and of Mesa's llvmpipe on two scenes at 640 x 480:
// a lit, textured mesh of 50,000 triangles, and a fill-bound stack of blended full-screen
// quads. Both renderers get the same number of threads (ORVANE_BENCH_THREADS, default 2), set
// before either starts. Times are milliseconds per frame of wall-clock time.
#include "OsmesaRenderer.h"
#include "SceneKit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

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
        const float z = 8.0f - 0.25f * static_cast<float>(i);
        d.world = Multiply(Scaling(5.0f, 4.0f, 1.0f), Translation(0.0f, 0.0f, z));
        d.colorVertex = true;
        d.texture = 0;
        d.textureMode = TextureMode::Modulate;
        d.blend = true;
        d.depthWrite = false;
        s.draws.push_back(d);
    }
    return s;
}

const Scene& SceneById(int id) {
    static const Scene mesh = MeshScene();
    static const Scene overdraw = OverdrawScene();
    return id == 0 ? mesh : overdraw;
}

void BM_Device(benchmark::State& state) {
    const Scene& scene = SceneById(static_cast<int>(state.range(0)));
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    {
        DeviceRenderer renderer(direct3d, scene);
        if (!renderer.Ok()) state.SkipWithError(renderer.Error().c_str());
        for (auto _ : state)
            if (!renderer.Frame()) state.SkipWithError("frame failed");
    }
    direct3d->Release();
    state.SetLabel(scene.name);
}

void BM_Llvmpipe(benchmark::State& state) {
    const Scene& scene = SceneById(static_cast<int>(state.range(0)));
    OsmesaRenderer renderer(scene);
    if (!renderer.Ok()) state.SkipWithError(renderer.Error().c_str());
    for (auto _ : state)
        if (!renderer.Frame()) state.SkipWithError("frame failed");
    state.SetLabel(scene.name);
}

// Wall-clock time per frame, and the CPU time of all threads of the process: on a busy machine
// the second compares the two renderers more fairly.
BENCHMARK(BM_Device)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_Llvmpipe)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv) {
    const char* chosen = std::getenv("ORVANE_BENCH_THREADS");
    const int threads = chosen ? std::max(1, std::atoi(chosen)) : 2;
    // llvmpipe reads its thread count when its first context is made.
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    SetSoftwareRenderThreads(static_cast<unsigned>(threads));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
