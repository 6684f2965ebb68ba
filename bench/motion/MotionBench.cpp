// Per-frame evaluation of 4,000 motion channels, each with its own position,
// rotation and size vector channels, created through the real modules. Three
// scenes: vectors only, every object carried by a parent matrix, and every
// object looking at a target. A hand-written loop that computes the same
// matrices from plain arrays gives the floor. Prints CPU ns per motion channel.
#include "BaseTypes.h"
#include "BenchInstallation.h"
#include "ChannelList.h"
#include "CpuTimeReporter.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Ixo_DX8_MotionChannel.h"
#include "Kry_ChannelGroup.h"
#include "MotionInputs.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Times one frame of motion channels in the engine against the same arithmetic on arrays. Run
// constructs either EngineScene or Baseline outside the timed loop and then calls its Frame() once
// per iteration. Both take their inputs from PositionOf, RotationOf and SizeOf, and both return
// the sum of the x translations, so each matrix contributes to a result that is used. The reporter
// collects the times, and main divides them by the number of motions.
constexpr int kMotions = 4000;

enum class Scene { Vectors, Parent, LookAt };

struct EngineScene {
    explicit EngineScene(Scene scene) {
        group = installed.engine.CreateNewGroup("Bench", false, 0);
        D3DXMATRIX carrier, target;
        D3DXMatrixRotationYawPitchRoll(&carrier, 0.3f, 0.2f, 0.1f);
        D3DXMatrixTranslation(&target, 5, 50, 500);
        // Both matrix channels exist in all three scenes, so the scenes differ only in the links
        // made below. A missing channel aborts, since there would be nothing meaningful to time.
        auto* parent = static_cast<Ixo_MatrixChannel*>(
            installed.engine.InitChannelFromType(kMatrixChannelGuid, group, true));
        auto* lookAt = static_cast<Ixo_MatrixChannel*>(
            installed.engine.InitChannelFromType(kMatrixChannelGuid, group, true));
        if (!parent || !lookAt) std::abort();
        parent->SetMatrix(carrier);
        lookAt->SetMatrix(target);
        for (int i = 0; i < kMotions; ++i) {
            auto* motion = static_cast<Ixo_DX8_MotionChannel*>(
                installed.engine.InitChannelFromType(kMotionChannelGuid, group, true));
            if (!motion || !motion->GetPosition()) std::abort();
            motion->GetPosition()->SetVector(PositionOf(i));
            motion->GetRotation()->SetVector(RotationOf(i));
            motion->GetScale()->SetVector(SizeOf(i));
            // All 4,000 motions link to the same parent or target channel; the Vectors scene makes
            // neither link.
            if (scene == Scene::Parent)
                motion->SetChild(parent, -1, Ixo_DX8_MotionChannel::kParentLink);
            if (scene == Scene::LookAt)
                motion->SetChild(lookAt, -1, Ixo_DX8_MotionChannel::kLookAtLink);
            motions.push_back(motion);
        }
    }
    float Frame() {
        // Raised once per frame, before any matrix is read, so all motions are evaluated under the
        // same count.
        installed.ext->IncreaseTreeCount();
        float sum = 0;
        for (Ixo_DX8_MotionChannel* motion : motions)
            sum += motion->GetMatrix()._41;
        return sum;
    }
    // Declared first, so it is constructed before the scene is built and destroyed after the
    // vector of raw motion pointers. Those pointers are not deleted here.
    BenchInstallation installed;
    Kry_ChannelGroup* group = nullptr;
    std::vector<Ixo_DX8_MotionChannel*> motions;
};

// The vectors-only matrices from plain arrays: the same closed form, no graph.
struct Baseline {
    // The scene is ignored: only the vectors-only form is computed, so this is no direct floor for
    // the parent and look-at scenes.
    explicit Baseline(Scene) {
        for (int i = 0; i < kMotions; ++i) {
            position.push_back(PositionOf(i));
            rotation.push_back(RotationOf(i));
            size.push_back(SizeOf(i));
        }
        // Sized once here, so Frame() does no allocation while being timed.
        matrices.resize(kMotions);
    }
    float Frame() {
        float sum = 0;
        for (int i = 0; i < kMotions; ++i) {
            const D3DXVECTOR3 &r = rotation[i], &s = size[i], &p = position[i];
            // r.x turns about the y axis, r.y about the x axis and r.z about the z axis. The sizes
            // multiply whole rows, so scaling applies before rotation for row vectors. With all
            // angles zero the matrix has the sizes on its diagonal and the position in its last
            // row.
            const float sa = std::sin(r.x), ca = std::cos(r.x), sb = std::sin(r.y),
                        cb = std::cos(r.y), sc = std::sin(r.z), cc = std::cos(r.z);
            D3DXMATRIX& m = matrices[i];
            m = D3DXMATRIX(s.x * (cc * ca - sc * sb * sa), -s.x * sc * cb,
                           s.x * (cc * sa + sc * sb * ca), 0, s.y * (sc * ca + cc * sb * sa),
                           s.y * cc * cb, s.y * (sc * sa - cc * sb * ca), 0, -s.z * cb * sa,
                           s.z * sb, s.z * cb * ca, 0, p.x, p.y, p.z, 1);
            sum += m._41;
        }
        // The returned sum depends only on the positions. Without this line the compiler could
        // discard the sines, cosines and the other matrix elements.
        benchmark::DoNotOptimize(matrices.data());
        return sum;
    }
    std::vector<D3DXVECTOR3> position, rotation, size;
    std::vector<D3DXMATRIX> matrices;
};

template <typename Implementation> void Run(benchmark::State& state, Scene scene) {
    Implementation implementation(scene);
    for (auto _ : state)
        benchmark::DoNotOptimize(implementation.Frame());
    state.SetItemsProcessed(state.iterations() * kMotions);
    // kInvert turns motions per second into seconds per motion. A frame of 1 ms gives 0.001 /
    // 4,000 = 2.5e-7 s, which is 250 ns.
    state.counters["ns_per_motion"] = benchmark::Counter(
        kMotions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Motion_Vectors(benchmark::State& s) {
    Run<EngineScene>(s, Scene::Vectors);
}
void BM_Motion_Parent(benchmark::State& s) {
    Run<EngineScene>(s, Scene::Parent);
}
void BM_Motion_LookAt(benchmark::State& s) {
    Run<EngineScene>(s, Scene::LookAt);
}
void BM_Motion_Baseline(benchmark::State& s) {
    Run<Baseline>(s, Scene::Vectors);
}
BENCHMARK(BM_Motion_Vectors)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Motion_Parent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Motion_LookAt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Motion_Baseline)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CpuTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The times cover a whole frame, hence the division: 1,000,000 ns per frame prints as 250.0.
    // The reporter must outlive the run because its map is read here.
    for (const auto& [name, ns] : reporter.times)
        std::printf("%s: %.1f ns per motion channel\n", name.c_str(), ns / kMotions);
    benchmark::Shutdown();
    return 0;
}
