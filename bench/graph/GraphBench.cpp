// Per-frame evaluation of channel graphs of 1,000, 10,000 and 100,000
// channels, beside a hand-written function that computes the same values from
// the same shape. Two shapes: a tree, and a layered "diamond" graph where many
// parents share their children. A third pair of benchmarks measures building
// (and tearing down) such a graph, which must stay linear in the channel
// count. Last, a scene of real module channels (motion channels over vectors,
// carried by parent motions, and a value operator chain) beside the same
// arithmetic written by hand.
//
// The machine may be shared, so the summary compares CPU time, and with
// --benchmark_repetitions=N it uses the median of the N runs.
#include "BaseTypes.h"
#include "BenchInstallation.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Kry_Channel.h"
#include "Ixo_DX8_MotionChannel.h"
#include "Ixo_FloatChannel.h"
#include "Ixo_ValueOperator.h"
#include "Kry_ChannelGroup.h"
#include "MotionInputs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSizes[] = {1000, 10000, 100000};

// A value channel: its own number plus the values of its children, computed
// at most once per frame.
class SumChannel : public Kry_Channel {
public:
    explicit SumChannel(float own) : own_(own) {
        SetChildCreationCount(1);
        ChildCreation inputs;
        SetChildCreateType(inputs, 0);
    }
    float GetFloat() {
        if (CheckRenderCount()) {
            float sum = own_;
            int count = GetChildCount();
            for (int i = 0; i < count; ++i)
                if (auto* child = static_cast<SumChannel*>(GetChild(i))) sum += child->GetFloat();
            value_ = sum;
        }
        return value_;
    }
    void CallChannel() override { GetFloat(); }

private:
    float own_;
    float value_ = 0;
};

// The shape of a graph: the children of each node, node 0 the root.
struct Shape {
    std::vector<std::vector<int>> children;
};

Shape Tree(int size) {
    Shape s;
    s.children.resize(size);
    for (int i = 1; i < size; ++i)
        s.children[(i - 1) / 4].push_back(i);
    return s;
}

// Layers of 100 nodes; every node links 4 nodes of the next layer, so each
// node below the first layer has about 4 parents.
Shape Diamond(int size) {
    Shape s;
    s.children.resize(size);
    constexpr int width = 100;
    for (int i = 1; i <= width && i < size; ++i)
        s.children[0].push_back(i);
    for (int i = 1; i + width < size; ++i) {
        int layerStart = ((i - 1) / width + 1) * width + 1;
        for (int k = 0; k < 4; ++k) {
            int child = layerStart + ((i - 1) % width + k * 7) % width;
            if (child < size) s.children[i].push_back(child);
        }
    }
    return s;
}

const Shape& ShapeNamed(bool diamond, int size) {
    static std::map<std::pair<bool, int>, Shape> made;
    auto found = made.find({diamond, size});
    if (found == made.end())
        found = made.emplace(std::make_pair(diamond, size), diamond ? Diamond(size) : Tree(size))
                    .first;
    return found->second;
}

float Own(int i) {
    return static_cast<float>(i % 7);
}

// The graph as a channel module and a host would build it: channels created
// one after another and added to a group, then linked in node order.
struct EngineGraph {
    explicit EngineGraph(const Shape& shape) {
        globalEngine = &engine;
        group = engine.CreateNewGroup("Bench", false, 0);
        const int size = static_cast<int>(shape.children.size());
        std::vector<SumChannel*> nodes;
        nodes.reserve(size);
        for (int i = 0; i < size; ++i) {
            nodes.push_back(new SumChannel(Own(i)));
            group->AddChannel(nodes.back());
        }
        for (int i = 0; i < size; ++i)
            for (int child : shape.children[i])
                nodes[i]->SetChild(nodes[child], -1, 0);
        root = nodes[0];
    }
    ~EngineGraph() {
        engine.interfaceExt->Release();
        globalEngine = nullptr;
    }
    EngineGraph(const EngineGraph&) = delete;
    EngineGraph& operator=(const EngineGraph&) = delete;

    // Not inlined, so that a profiler can count one frame (both sides alike).
    [[gnu::noinline]] float Frame() {
        engine.interfaceExt->IncreaseTreeCount();
        group->IncreaseTreeCount();
        return root->GetFloat();
    }
    EngineInterface engine;
    Kry_ChannelGroup* group = nullptr;
    SumChannel* root = nullptr;
};

// The same computation written by hand: flat arrays, a frame stamp per node.
struct Baseline {
    explicit Baseline(const Shape& shape)
        : children(shape.children), own(shape.children.size()), value(shape.children.size()),
          stamp(shape.children.size(), -1) {
        for (std::size_t i = 0; i < own.size(); ++i)
            own[i] = Own(static_cast<int>(i));
    }
    float Get(int i) {
        if (stamp[i] != frame) {
            stamp[i] = frame;
            float sum = own[i];
            for (int child : children[i])
                sum += Get(child);
            value[i] = sum;
        }
        return value[i];
    }
    [[gnu::noinline]] float Frame() {
        ++frame;
        return Get(0);
    }
    std::vector<std::vector<int>> children;
    std::vector<float> own, value;
    std::vector<int> stamp;
    int frame = 0;
};

template <typename Graph> void RunFrames(benchmark::State& state, bool diamond) {
    const int size = static_cast<int>(state.range(0));
    const Shape& shape = ShapeNamed(diamond, size);
    Graph graph(shape);
    // Both sides must compute the same value, or the comparison means nothing.
    float expected = Baseline(shape).Frame();
    if (graph.Frame() != expected) {
        state.SkipWithError("the graph and the baseline disagree");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(graph.Frame());
    state.SetItemsProcessed(state.iterations() * size);
    state.counters["ns_per_channel"] = benchmark::Counter(
        static_cast<double>(size),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RunSetup(benchmark::State& state, bool diamond) {
    const int size = static_cast<int>(state.range(0));
    const Shape& shape = ShapeNamed(diamond, size);
    for (auto _ : state) {
        EngineGraph graph(shape);
        benchmark::DoNotOptimize(graph.root);
    }
    state.SetItemsProcessed(state.iterations() * size);
}

// A scene of real module channels: n motion channels, each over its own
// position, rotation and size vectors and carried by the motion of its parent
// object ((i - 1) / 4, so parents are shared), and a chain of n value
// operators, each adding the one before it to its own value, clamped between
// two shared bounds. A root channel, as a render channel would, evaluates
// every motion and the end of the chain.
constexpr int kSceneObjects = 1000;
constexpr float kLower = -1000.0f, kUpper = 1000.0f, kFirstStep = 0.25f;

class SceneRoot : public Kry_Channel {
public:
    SceneRoot() {
        SetChildCreationCount(2);
        SetChildCreateType(ChildCreation("Objects", kMatrixChannelGuid, kMatrixChannelName, -1), 0);
        SetChildCreateType(ChildCreation("Chain", kFloatChannelGuid, kFloatChannelName, 1), 1);
    }
    void CallChannel() override {
        float sum = 0;
        for (int i = 0, n = GetChildLinkPositionCount(0); i < n; ++i)
            if (auto* m = static_cast<Ixo_MatrixChannel*>(GetChildFromLinkPosition(0, i)))
                sum += m->GetMatrix()._41;
        if (auto* chain = static_cast<Ixo_FloatChannel*>(GetChildFromLinkPosition(1, 0)))
            sum += chain->GetFloat();
        result = sum;
    }
    float result = 0;
};

struct ModuleScene {
    ModuleScene() {
        installed = std::make_unique<BenchInstallation>();
        EngineInterface& engine = installed->engine;
        group = engine.CreateNewGroup("Scene", false, 0);
        root = new SceneRoot();
        group->AddChannel(root);
        std::vector<Ixo_DX8_MotionChannel*> motions;
        for (int i = 0; i < kSceneObjects; ++i) {
            auto* motion = static_cast<Ixo_DX8_MotionChannel*>(
                engine.InitChannelFromType(kMotionChannelGuid, group, true));
            if (!motion || !motion->GetPosition()) std::abort();
            motion->GetPosition()->SetVector(PositionOf(i));
            motion->GetRotation()->SetVector(RotationOf(i));
            motion->GetScale()->SetVector(SizeOf(i));
            if (i > 0) motion->SetChild(motions[(i - 1) / 4], -1, Ixo_DX8_MotionChannel::kParentLink);
            motions.push_back(motion);
            if (root->SetChild(motion, -1, 0) < 0) std::abort();
        }
        auto newFloat = [&](float value) {
            auto* f = static_cast<Ixo_FloatChannel*>(
                engine.InitChannelFromType(kFloatChannelGuid, group, true));
            if (!f) std::abort();
            f->SetFloat(value);
            return f;
        };
        Ixo_FloatChannel* lower = newFloat(kLower);
        Ixo_FloatChannel* upper = newFloat(kUpper);
        Kry_Channel* previous = newFloat(kFirstStep);
        for (int i = 0; i < kSceneObjects; ++i) {
            auto* op = static_cast<Ixo_ValueOperator*>(
                engine.InitChannelFromType(kValueOperatorGuid, group, true));
            if (!op) std::abort();
            op->SetOperationType(Ixo_ValueOperator::kClampedAdd);
            for (Kry_Channel* child : {static_cast<Kry_Channel*>(lower),
                                       static_cast<Kry_Channel*>(upper), previous})
                if (op->SetChild(child, -1, Ixo_ValueOperator::kDifferentTypesLink) < 0)
                    std::abort();
            previous = op;
        }
        if (root->SetChild(previous, -1, 1) < 0) std::abort();
        channels = group->GetChannelCount();
    }
    [[gnu::noinline]] float Frame() {
        installed->ext->IncreaseTreeCount();
        root->CallChannel();
        return root->result;
    }
    std::unique_ptr<BenchInstallation> installed;
    Kry_ChannelGroup* group = nullptr;
    SceneRoot* root = nullptr;
    int channels = 0;
};

// The same scene by hand: the closed form of the motion matrix, the parent's
// matrix multiplied in (parents come first), the chain as a loop.
struct SceneBaseline {
    SceneBaseline() : matrices(kSceneObjects), chain(kSceneObjects, 0.0f) {
        for (int i = 0; i < kSceneObjects; ++i) {
            position.push_back(PositionOf(i));
            rotation.push_back(RotationOf(i));
            size.push_back(SizeOf(i));
        }
    }
    [[gnu::noinline]] float Frame() {
        float sum = 0;
        for (int i = 0; i < kSceneObjects; ++i) {
            const D3DXVECTOR3 &r = rotation[i], &s = size[i], &p = position[i];
            float sa, ca, sb, cb, sc, cc;
            ::sincosf(r.x, &sa, &ca);
            ::sincosf(r.y, &sb, &cb);
            ::sincosf(r.z, &sc, &cc);
            D3DXMATRIX& m = matrices[i];
            m = D3DXMATRIX(s.x * (cc * ca - sc * sb * sa), -s.x * sc * cb,
                           s.x * (cc * sa + sc * sb * ca), 0, s.y * (sc * ca + cc * sb * sa),
                           s.y * cc * cb, s.y * (sc * sa - cc * sb * ca), 0, -s.z * cb * sa,
                           s.z * sb, s.z * cb * ca, 0, p.x, p.y, p.z, 1);
            if (i > 0) D3DXMatrixMultiply(&m, &m, &matrices[(i - 1) / 4]);
            sum += m._41;
        }
        float previous = kFirstStep;
        for (float& value : chain) {
            value += previous;
            if (value > kUpper) value = kUpper;
            if (value < kLower) value = kLower;
            previous = value;
        }
        return sum + previous;
    }
    std::vector<D3DXVECTOR3> position, rotation, size;
    std::vector<D3DXMATRIX> matrices;
    std::vector<float> chain;
};

template <typename Scene> void RunScene(benchmark::State& state) {
    Scene scene;
    // Both sides must compute the same values (up to rounding of the products).
    float expected = SceneBaseline().Frame(), got = scene.Frame();
    if (std::fabs(got - expected) > 1e-3f * std::fabs(expected) + 1e-3f) {
        state.SkipWithError("the scene and the baseline disagree");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.Frame());
}

void BM_Tree_Graph(benchmark::State& s) {
    RunFrames<EngineGraph>(s, false);
}
void BM_Tree_Baseline(benchmark::State& s) {
    RunFrames<Baseline>(s, false);
}
void BM_Diamond_Graph(benchmark::State& s) {
    RunFrames<EngineGraph>(s, true);
}
void BM_Diamond_Baseline(benchmark::State& s) {
    RunFrames<Baseline>(s, true);
}
void BM_Tree_Setup(benchmark::State& s) {
    RunSetup(s, false);
}
void BM_Diamond_Setup(benchmark::State& s) {
    RunSetup(s, true);
}
void BM_Scene_Graph(benchmark::State& s) {
    RunScene<ModuleScene>(s);
}
void BM_Scene_Baseline(benchmark::State& s) {
    RunScene<SceneBaseline>(s);
}
// Other programs on a shared machine only ever add time, so beside the
// median the fastest repetition is reported as well.
double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
void Sizes(benchmark::internal::Benchmark* b) {
    for (int size : kSizes)
        b->Arg(size);
}
BENCHMARK(BM_Tree_Graph)->Apply(Sizes)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Tree_Baseline)->Apply(Sizes)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Diamond_Graph)->Apply(Sizes)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Diamond_Baseline)->Apply(Sizes)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Scene_Graph)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Scene_Baseline)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Tree_Setup)->Apply(Sizes)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Diamond_Setup)->Apply(Sizes)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// Collects the CPU time per iteration of every run, to print medians and
// ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            double ns = run.GetAdjustedCPUTime() * ToNanoseconds(run.time_unit);
            // With --benchmark_report_aggregates_only only the aggregates arrive.
            if (run.run_type == Run::RT_Iteration)
                times[Key(run)].push_back(ns);
            else if (run.aggregate_name == "median" || run.aggregate_name == "min")
                given[run.aggregate_name][Key(run)] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Median or fastest CPU nanoseconds per iteration; negative when absent.
    double Statistic(const std::string& which, const std::string& name) const {
        if (auto kind = given.find(which); kind != given.end())
            if (auto value = kind->second.find(name); value != kind->second.end())
                return value->second;
        auto found = times.find(name);
        if (found == times.end() || found->second.empty()) return -1;
        std::vector<double> sorted = found->second;
        std::sort(sorted.begin(), sorted.end());
        std::size_t n = sorted.size();
        if (which == "min") return sorted.front();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

private:
    static std::string Key(const Run& run) {
        return run.run_name.args.empty() ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
    }
    static double ToNanoseconds(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kSecond:
            return 1e9;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kMicrosecond:
            return 1e3;
        default:
            return 1;
        }
    }
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::map<std::string, double>> given;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nCPU time per channel, median (fastest run):\n");
    for (const char* shape : {"Tree", "Diamond"})
        for (int size : kSizes) {
            const std::string suffix = "/" + std::to_string(size);
            auto stat = [&](const char* which, const char* kind) {
                return reporter.Statistic(which, std::string("BM_") + shape + "_" + kind + suffix);
            };
            double graph = stat("median", "Graph"), base = stat("median", "Baseline");
            double graphMin = stat("min", "Graph"), baseMin = stat("min", "Baseline");
            double setup = stat("median", "Setup");
            if (graph > 0 && base > 0)
                std::printf("%-8s %6d frame: %7.2f (%7.2f) ns through the graph, %6.2f (%6.2f) ns "
                            "by hand, ratio %5.2f (%5.2f)\n",
                            shape, size, graph / size, graphMin / size, base / size,
                            baseMin / size, graph / base, graphMin / baseMin);
            if (setup > 0)
                std::printf("%-8s %6d set-up and tear-down: %.1f ms, %.0f ns per channel\n", shape,
                            size, setup / 1e6, setup / size);
        }
    {
        double graph = reporter.Statistic("median", "BM_Scene_Graph");
        double base = reporter.Statistic("median", "BM_Scene_Baseline");
        double graphMin = reporter.Statistic("min", "BM_Scene_Graph");
        double baseMin = reporter.Statistic("min", "BM_Scene_Baseline");
        // 1 root, 4 channels per object, 3 floats and the chain's operators.
        const int channels = 1 + 4 * kSceneObjects + 3 + kSceneObjects;
        if (graph > 0 && base > 0)
            std::printf("Scene    %6d frame: %7.2f (%7.2f) ns through the graph, %6.2f (%6.2f) ns "
                        "by hand, ratio %5.2f (%5.2f)\n",
                        channels, graph / channels, graphMin / channels, base / channels,
                        baseMin / channels, graph / base, graphMin / baseMin);
    }
    benchmark::Shutdown();
    return 0;
}
