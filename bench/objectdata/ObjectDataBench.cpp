// Building the vertex and index buffers of a 50,000-vertex mesh (positions, normals, a
// colour and two texture sets: 44 bytes a vertex) through the real object data module and
// the software device, beside a loop that interleaves the same arrays into plain memory.
// Prints vertices per second of CPU time.
#include "BenchInstallation.h"
#include "ChannelList.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "GraphicsTypes.h"
#include "Ixo_DX8_D3DDeviceUse.h"
#include "Ixo_DX8_ObjectDataChannel.h"
#include "Kry_ChannelGroup.h"
#include "Window.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Compares building a mesh's buffers through the object data channel with interleaving equal data
// by hand. Both benchmarks draw their vertices and indices from the same generator functions, so
// they process identical input. Filling the mesh or the arrays happens before the timed loop.
// RateReporter then keeps the CPU seconds of each build, from which main prints a rate.
constexpr int kVertices = 50000;

D3DXVECTOR3 PositionOf(int i) {
    return D3DXVECTOR3(std::sin(0.01f * i), std::cos(0.013f * i), 0.001f * i);
}
D3DXVECTOR3 NormalOf(int i) {
    return D3DXVECTOR3(0, std::sin(0.02f * i), std::cos(0.02f * i));
}
D3DXVECTOR2 CoordinateOf(int i, int set) {
    return D3DXVECTOR2(0.0001f * i, 0.5f * set);
}
DWORD ColourOf(int i) {
    // The index stays below the top byte, so that byte remains 0xFF and each vertex has its own
    // colour: vertex 49,999 gives 0xFF00C34F.
    return 0xFF000000u | static_cast<DWORD>(i);
}
unsigned short IndexOf(int i) {
    // For the present count both remainders leave i unchanged. The first keeps the value within 16
    // bits, so with more than 65,536 vertices the indices would start again at 0.
    return static_cast<unsigned short>(i % 65536 % kVertices);
}

void BM_CreateVertexBuffer(benchmark::State& state) {
    BenchInstallation installed;
    Kry_ChannelGroup* group = installed.engine.CreateNewGroup("Bench", false, 0);
    auto* mesh = static_cast<Ixo_DX8_ObjectDataChannel*>(
        installed.engine.InitChannelFromType(kObjectDataChannelGuid, group, false));
    if (!mesh) {
        state.SkipWithError("the object data module is not installed");
        return;
    }
    // The count is set before any vertex is written by position; the indices below follow the same
    // order.
    mesh->SetVertexCount(kVertices);
    for (int i = 0; i < kVertices; ++i) {
        mesh->SetVertexPosition(PositionOf(i), i);
        mesh->SetVertexNormal(NormalOf(i), i);
        mesh->SetVertexColor(ColourOf(i), i);
        mesh->SetVertexTUCoord(0, CoordinateOf(i, 0), i);
        mesh->SetVertexTUCoord(1, CoordinateOf(i, 1), i);
    }
    mesh->SetIndexCount(kVertices);
    for (int i = 0; i < kVertices; ++i)
        mesh->SetIndex(IndexOf(i), i);
    if (!mesh->GetDirectGraphics()) {
        state.SkipWithError("the direct graphics module is not installed");
        return;
    }
    // This first build is not timed. It shows whether a device is there and keeps one-time costs
    // out of the loop, which then measures repeated builds.
    if (!mesh->CreateVertexBuffer()) {
        state.SkipWithError("the direct graphics channel has no device");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(mesh->CreateVertexBuffer());
    state.SetItemsProcessed(state.iterations() * kVertices);
}

// The same arrays interleaved into plain memory, and the indices copied: the floor.
void BM_InterleaveBaseline(benchmark::State& state) {
    std::vector<D3DXVECTOR3> positions(kVertices), normals(kVertices);
    std::vector<DWORD> colours(kVertices);
    std::vector<D3DXVECTOR2> set0(kVertices), set1(kVertices);
    std::vector<unsigned short> indices(kVertices), indexCopy(kVertices);
    for (int i = 0; i < kVertices; ++i) {
        positions[i] = PositionOf(i), normals[i] = NormalOf(i), colours[i] = ColourOf(i);
        set0[i] = CoordinateOf(i, 0), set1[i] = CoordinateOf(i, 1), indices[i] = IndexOf(i);
    }
    // 50,000 vertices of 44 bytes make 2,200,000 bytes, allocated once outside the timing.
    std::vector<BYTE> buffer(std::size_t{kVertices} * 44);
    for (auto _ : state) {
        BYTE* out = buffer.data();
        for (int i = 0; i < kVertices; ++i) {
            // The offsets are running sums of the field sizes: 0, 12, 24, 28 and 36, ending at 44.
            // A changed field must also change the later offsets, the step of out and the buffer
            // size.
            std::memcpy(out, &positions[i], 12);
            std::memcpy(out + 12, &normals[i], 12);
            std::memcpy(out + 24, &colours[i], 4);
            std::memcpy(out + 28, &set0[i], 8);
            std::memcpy(out + 36, &set1[i], 8);
            out += 44;
        }
        std::memcpy(indexCopy.data(), indices.data(), indices.size() * 2);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::DoNotOptimize(indexCopy.data());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

BENCHMARK(BM_CreateVertexBuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InterleaveBaseline)->Unit(benchmark::kMicrosecond);

// Keeps the CPU time of each successful run by name and still prints the usual table. Aggregates
// such as means and runs that ended in an error are left out. A repeated run replaces the earlier
// entry of the same name.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                // CPU time: the machine may be shared, and waiting is not our cost.
                seconds[run.benchmark_name()] = run.GetAdjustedCPUTime() * 1e-6; // us to s
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A build of 0.002 s gives 50,000 / 0.002 / 1e6 = 25.0 million. The map is sorted by name, and
    // a skipped benchmark has no line here.
    for (const auto& [name, s] : reporter.seconds)
        std::printf("%s: %.1f million vertices per second\n", name.c_str(), kVertices / s / 1e6);
    benchmark::Shutdown();
    return 0;
}
