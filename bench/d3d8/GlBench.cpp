// Milliseconds per frame of the OpenGL device against plain OpenGL calls drawing the same
// scenes on the same driver (Mesa's llvmpipe: the OpenGL device through EGL, the plain calls
// through OSMesa's fixed-function pipeline), with the software device beside them. Scenes at
// 640 x 480: a lit, textured mesh of 50,000 triangles; sixteen blended screen-filling quads;
// and the small scenes of the rendering tests' corpus drawn one after another. Each renderer
// draws a few frames before timing starts, so programs are compiled and resources uploaded.
// Every renderer gets ORVANE_BENCH_THREADS threads (default 2), llvmpipe through LP_NUM_THREADS.
#include "BenchScenes.h"
#include "OsmesaRenderer.h"
#include "SceneKit.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace scenekit;
using namespace benchscenes;

// Scene sets by benchmark argument: 0 the mesh, 1 the overdraw, 2 the corpus scenes that plain
// fixed-function OpenGL can draw.
const std::vector<Scene>& Scenes(int id) {
    static const std::vector<Scene> mesh{MeshScene()};
    static const std::vector<Scene> overdraw{OverdrawScene()};
    static const std::vector<Scene> corpus = [] {
        std::vector<Scene> all;
        for (const Scene& s : AllScenes())
            if (s.comparable) all.push_back(s);
        return all;
    }();
    return id == 0 ? mesh : id == 1 ? overdraw : corpus;
}
const char* SceneLabel(int id) {
    return id == 0 ? "mesh50k" : id == 1 ? "overdraw" : "corpus";
}

constexpr int kWarmUpFrames = 3;

template <typename Renderer>
void Run(benchmark::State& state, std::vector<std::unique_ptr<Renderer>>& renderers) {
    for (auto& r : renderers)
        if (!r->Ok()) {
            state.SkipWithError(r->Error().c_str());
            return;
        }
    for (int i = 0; i < kWarmUpFrames; ++i)
        for (auto& r : renderers)
            r->Frame();
    for (auto _ : state)
        for (auto& r : renderers)
            if (!r->Frame()) state.SkipWithError("frame failed");
    state.SetLabel(SceneLabel(static_cast<int>(state.range(0))));
}

void Device(benchmark::State& state, D3DBackend backend) {
    std::string why;
    if (backend == D3DBackend::OpenGL && !OpenGlDeviceAvailable(&why)) {
        state.SkipWithError(("no OpenGL: " + why).c_str());
        return;
    }
    IDirect3D8* direct3d = CreateDirect3D8(backend, nullptr);
    {
        std::vector<std::unique_ptr<DeviceRenderer>> renderers;
        for (const Scene& scene : Scenes(static_cast<int>(state.range(0))))
            renderers.push_back(std::make_unique<DeviceRenderer>(direct3d, scene));
        Run(state, renderers);
    }
    direct3d->Release();
}

void BM_OpenGlDevice(benchmark::State& state) {
    Device(state, D3DBackend::OpenGL);
}
void BM_PlainOpenGl(benchmark::State& state) {
    std::vector<std::unique_ptr<OsmesaRenderer>> renderers;
    for (const Scene& scene : Scenes(static_cast<int>(state.range(0))))
        renderers.push_back(std::make_unique<OsmesaRenderer>(scene));
    Run(state, renderers);
}
void BM_SoftwareDevice(benchmark::State& state) {
    Device(state, D3DBackend::Software);
}

// Wall-clock time per frame, and the CPU time of all threads of the process, which compares
// the renderers more fairly on a busy machine.
#define ORVANE_GL_BENCH(name)                                                                  \
    BENCHMARK(name)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()      \
        ->MeasureProcessCPUTime()
ORVANE_GL_BENCH(BM_OpenGlDevice);
ORVANE_GL_BENCH(BM_PlainOpenGl);
ORVANE_GL_BENCH(BM_SoftwareDevice);

} // namespace

int main(int argc, char** argv) {
    UseBenchThreads();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
