// Per-frame evaluation of a channel graph of 10,000 channels, beside a
// hand-written function that computes the same values from the same inputs.
// Two shapes: a tree, and a layered "diamond" graph where many parents share
// their children. Prints nanoseconds per channel and the ratio graph/baseline.
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 10000;

// A value channel: its own number plus the values of its children.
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

// The shape of a graph: children of each node, node 0 the root.
struct Shape {
    std::vector<std::vector<int>> children;
};

Shape Tree() {
    Shape s;
    s.children.resize(kChannels);
    for (int i = 1; i < kChannels; ++i) s.children[(i - 1) / 4].push_back(i);
    return s;
}

// Layers of 100 nodes; every node links 4 nodes of the next layer, so each
// node below the first layer has about 4 parents.
Shape Diamond() {
    Shape s;
    s.children.resize(kChannels);
    constexpr int width = 100;
    for (int i = 1; i <= width && i < kChannels; ++i) s.children[0].push_back(i);
    for (int i = 1; i + width < kChannels; ++i) {
        int layerStart = ((i - 1) / width + 1) * width + 1;
        for (int k = 0; k < 4; ++k) {
            int child = layerStart + ((i - 1) % width + k * 7) % width;
            if (child < kChannels) s.children[i].push_back(child);
        }
    }
    return s;
}

float Own(int i) { return static_cast<float>(i % 7); }

struct EngineGraph {
    explicit EngineGraph(const Shape& shape) {
        globalEngine = &engine;
        group = engine.CreateNewGroup("Bench", false, 0);
        std::vector<SumChannel*> nodes;
        for (int i = 0; i < kChannels; ++i) {
            nodes.push_back(new SumChannel(Own(i)));
            group->AddChannel(nodes.back());
        }
        for (int i = 0; i < kChannels; ++i)
            for (int child : shape.children[i]) nodes[i]->SetChild(nodes[child], -1, 0);
        root = nodes[0];
    }
    ~EngineGraph() {
        engine.interfaceExt->Release();
        globalEngine = nullptr;
    }
    float Frame() {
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
    explicit Baseline(const Shape& shape) : children(shape.children), own(kChannels), value(kChannels), stamp(kChannels, -1) {
        for (int i = 0; i < kChannels; ++i) own[i] = Own(i);
    }
    float Get(int i) {
        if (stamp[i] != frame) {
            stamp[i] = frame;
            float sum = own[i];
            for (int child : children[i]) sum += Get(child);
            value[i] = sum;
        }
        return value[i];
    }
    float Frame() {
        ++frame;
        return Get(0);
    }
    std::vector<std::vector<int>> children;
    std::vector<float> own, value;
    std::vector<int> stamp;
    int frame = 0;
};

template <typename Graph> void Run(benchmark::State& state, const Shape& shape) {
    Graph graph(shape);
    for (auto _ : state) benchmark::DoNotOptimize(graph.Frame());
    state.SetItemsProcessed(state.iterations() * kChannels);
    state.counters["ns_per_channel"] =
        benchmark::Counter(static_cast<double>(kChannels), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

void BM_Tree_Graph(benchmark::State& s) { Run<EngineGraph>(s, Tree()); }
void BM_Tree_Baseline(benchmark::State& s) { Run<Baseline>(s, Tree()); }
void BM_Diamond_Graph(benchmark::State& s) { Run<EngineGraph>(s, Diamond()); }
void BM_Diamond_Baseline(benchmark::State& s) { Run<Baseline>(s, Diamond()); }
BENCHMARK(BM_Tree_Graph);
BENCHMARK(BM_Tree_Baseline);
BENCHMARK(BM_Diamond_Graph);
BENCHMARK(BM_Diamond_Baseline);

// Collects the time per iteration of each benchmark to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* shape : {"Tree", "Diamond"}) {
        std::string graph = std::string("BM_") + shape + "_Graph";
        std::string base = std::string("BM_") + shape + "_Baseline";
        if (reporter.times.count(graph) && reporter.times.count(base) && reporter.times[base] > 0)
            std::printf("%s: %.2f ns per channel through the graph, %.2f by hand, ratio %.2f\n", shape,
                        reporter.times[graph] / kChannels, reporter.times[base] / kChannels,
                        reporter.times[graph] / reporter.times[base]);
    }
    benchmark::Shutdown();
    return 0;
}
