// Per-frame evaluation of a channel graph of 10,000 channels, beside a
// hand-written function that computes the same values from the same shape.
// Two shapes: a tree, and a layered "diamond" graph where many parents share
// their children. A third pair of benchmarks measures building (and tearing
// down) such a graph, which must stay roughly linear in the channel count.
//
// The machine may be shared, so the summary compares CPU time, and with
// --benchmark_repetitions=N it uses the median of the N runs.
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 10000;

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

Shape Tree() {
    Shape s;
    s.children.resize(kChannels);
    for (int i = 1; i < kChannels; ++i)
        s.children[(i - 1) / 4].push_back(i);
    return s;
}

// Layers of 100 nodes; every node links 4 nodes of the next layer, so each
// node below the first layer has about 4 parents.
Shape Diamond() {
    Shape s;
    s.children.resize(kChannels);
    constexpr int width = 100;
    for (int i = 1; i <= width && i < kChannels; ++i)
        s.children[0].push_back(i);
    for (int i = 1; i + width < kChannels; ++i) {
        int layerStart = ((i - 1) / width + 1) * width + 1;
        for (int k = 0; k < 4; ++k) {
            int child = layerStart + ((i - 1) % width + k * 7) % width;
            if (child < kChannels) s.children[i].push_back(child);
        }
    }
    return s;
}

const Shape& ShapeNamed(bool diamond) {
    static const Shape tree = Tree();
    static const Shape layered = Diamond();
    return diamond ? layered : tree;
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
        std::vector<SumChannel*> nodes;
        nodes.reserve(kChannels);
        for (int i = 0; i < kChannels; ++i) {
            nodes.push_back(new SumChannel(Own(i)));
            group->AddChannel(nodes.back());
        }
        for (int i = 0; i < kChannels; ++i)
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
        : children(shape.children), own(kChannels), value(kChannels), stamp(kChannels, -1) {
        for (int i = 0; i < kChannels; ++i)
            own[i] = Own(i);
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
    const Shape& shape = ShapeNamed(diamond);
    Graph graph(shape);
    // Both sides must compute the same value, or the comparison means nothing.
    float expected = Baseline(shape).Frame();
    if (graph.Frame() != expected) {
        state.SkipWithError("the graph and the baseline disagree");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(graph.Frame());
    state.SetItemsProcessed(state.iterations() * kChannels);
    state.counters["ns_per_channel"] = benchmark::Counter(
        static_cast<double>(kChannels),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RunSetup(benchmark::State& state, bool diamond) {
    const Shape& shape = ShapeNamed(diamond);
    for (auto _ : state) {
        EngineGraph graph(shape);
        benchmark::DoNotOptimize(graph.root);
    }
    state.SetItemsProcessed(state.iterations() * kChannels);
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
// Other programs on a shared machine only ever add time, so beside the
// median the fastest repetition is reported as well.
double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
BENCHMARK(BM_Tree_Graph)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Tree_Baseline)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Diamond_Graph)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Diamond_Baseline)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Tree_Setup)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Diamond_Setup)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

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
                times[run.run_name.function_name].push_back(ns);
            else if (run.aggregate_name == "median" || run.aggregate_name == "min")
                given[run.aggregate_name][run.run_name.function_name] = ns;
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
    for (const char* shape : {"Tree", "Diamond"}) {
        auto stat = [&](const char* which, const char* kind) {
            return reporter.Statistic(which, std::string("BM_") + shape + "_" + kind);
        };
        double graph = stat("median", "Graph"), base = stat("median", "Baseline");
        double graphMin = stat("min", "Graph"), baseMin = stat("min", "Baseline");
        double setup = stat("median", "Setup");
        if (graph > 0 && base > 0)
            std::printf("%-8s frame: %7.2f (%7.2f) ns through the graph, %6.2f (%6.2f) ns by hand, "
                        "ratio %5.2f (%5.2f)\n",
                        shape, graph / kChannels, graphMin / kChannels, base / kChannels,
                        baseMin / kChannels, graph / base, graphMin / baseMin);
        if (setup > 0)
            std::printf("%-8s set-up and tear-down: %.1f ms for %d channels\n", shape, setup / 1e6,
                        kChannels);
    }
    benchmark::Shutdown();
    return 0;
}
