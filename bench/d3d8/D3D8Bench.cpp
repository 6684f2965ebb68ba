// Time per frame of the software device and of Mesa's llvmpipe on the same scenes: a lit,
// textured mesh of 50,000 triangles, a fill-bound stack of blended full-screen quads, the frame
// of the scene example (a lit cube over a floor), a textured fill of a 1920 x 1080 screen, a
// thousand small draws with state changes between them, and alpha-tested foliage quads. Both
// renderers get the same number of threads (ORVANE_BENCH_THREADS, default 2), set before
// either starts, and draw a few frames before the timing starts (llvmpipe compiles its
// shaders in its first frames). Times are milliseconds per frame.
#include "BenchScenes.h"
#include "OsmesaRenderer.h"
#include "PngImage.h"
#include "SceneKit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using namespace scenekit;
using namespace benchscenes;

const Scene& SceneById(int id) {
    static const Scene scenes[] = {MeshScene(), OverdrawScene(),  ExampleScene(),
                                   FillScene(), ManyDrawsScene(), FoliageScene()};
    return scenes[id];
}
constexpr int kScenes = 6;
// Frames drawn before the timing starts.
constexpr int kWarmFrames = 3;

// With ORVANE_BENCH_DUMP set to a folder, the last frame of each run is saved there, so that
// one can see that both renderers drew the same picture.
void Dump(const Picture& picture, const Scene& scene, const char* renderer) {
    const char* folder = std::getenv("ORVANE_BENCH_DUMP");
    if (!folder || picture.pixels.empty()) return;
    SavePng(std::string(folder) + "/" + scene.name + "-" + renderer + ".png", picture.pixels.data(),
            picture.width, picture.height, false);
}

void BM_Device(benchmark::State& state) {
    const Scene& scene = SceneById(static_cast<int>(state.range(0)));
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    {
        DeviceRenderer renderer(direct3d, scene);
        if (!renderer.Ok()) state.SkipWithError(renderer.Error().c_str());
        for (int i = 0; i < kWarmFrames && renderer.Ok(); ++i)
            renderer.Frame();
        for (auto _ : state)
            if (!renderer.Frame()) state.SkipWithError("frame failed");
        Dump(renderer.LastFrame(), scene, "software");
    }
    direct3d->Release();
    state.SetLabel(scene.name);
}

void BM_Llvmpipe(benchmark::State& state) {
    const Scene& scene = SceneById(static_cast<int>(state.range(0)));
    OsmesaRenderer renderer(scene);
    if (!renderer.Ok()) state.SkipWithError(renderer.Error().c_str());
    for (int i = 0; i < kWarmFrames && renderer.Ok(); ++i)
        renderer.Frame();
    for (auto _ : state)
        if (!renderer.Frame()) state.SkipWithError("frame failed");
    Dump(renderer.LastFrame(), scene, "llvmpipe");
    state.SetLabel(scene.name);
}

// Wall-clock time per frame, and the CPU time of all threads of the process: on a busy machine
// the second compares the two renderers more fairly.
BENCHMARK(BM_Device)
    ->DenseRange(0, kScenes - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_Llvmpipe)
    ->DenseRange(0, kScenes - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv) {
    UseBenchThreads();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
