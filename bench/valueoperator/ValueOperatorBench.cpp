// Per-frame evaluation of chains of 1,000 value operators created through the
// real modules. In the accumulating chain each operator adds the value of the
// one before it to its own and clamps the sum between two bounds shared by
// all (clamped add); in the vector chain each operator takes the distance
// between two vectors of its own and clamps the previous operator's value by
// it, so a link is two operators there. Each frame evaluates the last
// operator, which pulls the whole chain. A hand-written loop over plain arrays
// computing the same values gives the floor. Prints CPU ns per link.
#include "BaseTypes.h"
#include "BenchInstallation.h"
#include "ChannelList.h"
#include "CpuTimeReporter.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Ixo_FloatChannel.h"
#include "Ixo_ValueOperator.h"
#include "Ixo_VectorChannel.h"
#include "Kry_ChannelGroup.h"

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

// Times a chain of operators in the engine against a loop that does the same arithmetic. Run
// builds either EngineChain or Baseline for the chosen chain and times its Frame(), which returns
// the value at the end of the chain. In the engine each operator has the previous one as a child,
// so calling the last one reaches back to the first value. Both sides use the same bounds, first
// value and vectors.
constexpr int kOperators = 1000;
constexpr float kLower = -1000.0f;
constexpr float kUpper = 1000.0f;

enum class Chain { Accumulating, Vectors };

float FirstStep() {
    return 0.25f;
}
// The components repeat with periods 7, 5 and 3, so neighbours always differ in all three. Vectors
// 0 and 1 are (0, 0, 0) and (1, 1, 0.5), a distance of 1.5. No neighbouring pair is closer, so the
// first value of 0.25 passes through the vector chain unclamped.
D3DXVECTOR3 VectorOf(int i) {
    return D3DXVECTOR3(float(i % 7), float(i % 5), 0.5f * float(i % 3));
}

struct EngineChain {
    explicit EngineChain(Chain chain) {
        group = installed.engine.CreateNewGroup("Bench", false, 0);
        // One pair of bounds serves the whole chain. The vector chain links only the lower one,
        // because a distance takes the place of the upper.
        Ixo_FloatChannel* lower = NewFloat(kLower);
        Ixo_FloatChannel* upper = NewFloat(kUpper);
        Kry_Channel* previous = NewFloat(FirstStep());
        for (int i = 0; i < kOperators; ++i) {
            auto* op = static_cast<Ixo_ValueOperator*>(
                installed.engine.InitChannelFromType(kValueOperatorGuid, group, true));
            if (!op) std::abort();
            if (chain == Chain::Accumulating) {
                op->SetOperationType(Ixo_ValueOperator::kClampedAdd);
                // Children are linked in the order lower bound, upper bound, previous value, in
                // both chains. All of them go through the same Link call, so this order is all
                // that distinguishes their roles here.
                Link(op, lower);
                Link(op, upper);
            } else {
                op->SetOperationType(Ixo_ValueOperator::kClamp);
                auto* distance = static_cast<Ixo_ValueOperator*>(
                    installed.engine.InitChannelFromType(kValueOperatorGuid, group, true));
                if (!distance) std::abort();
                distance->SetOperationType(Ixo_ValueOperator::kVectorDistance);
                // Each distance operator gets two vector channels of its own, even though its
                // second vector equals the first one of the next link.
                Link(distance, NewVector(VectorOf(i)));
                Link(distance, NewVector(VectorOf(i + 1)));
                Link(op, lower);
                Link(op, distance);
            }
            Link(op, previous);
            previous = op;
        }
        // The cast is valid only because kOperators is above zero; with no operators previous
        // would still be the float channel.
        last = static_cast<Ixo_ValueOperator*>(previous);
        group->SetStartChannel(last->GetChannelIDIndexNr());
    }
    float Frame() {
        // The count is raised before the start channel is called, and the value is read only
        // afterwards, so the whole chain runs under one new count.
        installed.ext->IncreaseTreeCount();
        group->CallStartChannel();
        return last->GetFloat();
    }
    Ixo_FloatChannel* NewFloat(float value) {
        auto* channel = static_cast<Ixo_FloatChannel*>(
            installed.engine.InitChannelFromType(kFloatChannelGuid, group, true));
        if (!channel) std::abort();
        channel->SetFloat(value);
        return channel;
    }
    Ixo_VectorChannel* NewVector(const D3DXVECTOR3& value) {
        auto* channel = static_cast<Ixo_VectorChannel*>(
            installed.engine.InitChannelFromType(kVectorChannelGuid, group, true));
        if (!channel) std::abort();
        channel->SetVector(value);
        return channel;
    }
    static void Link(Kry_Channel* parent, Kry_Channel* child) {
        // A negative result from SetChild means the link was refused. Aborting prevents timing a
        // chain that is broken somewhere.
        if (parent->SetChild(child, -1, Ixo_ValueOperator::kDifferentTypesLink) < 0) std::abort();
    }
    BenchInstallation installed;
    Kry_ChannelGroup* group = nullptr;
    Ixo_ValueOperator* last = nullptr;
};

// The same values from plain arrays, no graph.
struct Baseline {
    explicit Baseline(Chain chain) : chain(chain), values(kOperators, 0.0f) {
        // One vector more than there are operators, because Frame() reads vectors[i + 1]: the last
        // link, 999, needs vector 1,000.
        for (int i = 0; i <= kOperators; ++i)
            vectors.push_back(VectorOf(i));
    }
    float Frame() {
        float previous = FirstStep();
        for (int i = 0; i < kOperators; ++i) {
            float value;
            if (chain == Chain::Accumulating) {
                // values persists between frames, so the sums grow. The first frame leaves 0.25
                // everywhere. In the second, the first three become 0.5, 0.75 and 1.0, and the
                // last reaches 250.25. Later frames run into the upper bound.
                value = values[i] + previous;
                if (value > kUpper) value = kUpper;
                if (value < kLower) value = kLower;
            } else {
                const D3DXVECTOR3 difference = vectors[i] - vectors[i + 1];
                const float upper = D3DXVec3Length(&difference);
                value = previous;
                // The upper bound is applied first, so the lower one would win if they crossed.
                // They cannot here, as a distance is never negative and kLower is -1,000.
                if (value > upper) value = upper;
                if (value < kLower) value = kLower;
            }
            values[i] = value;
            previous = value;
        }
        benchmark::DoNotOptimize(values.data());
        return previous;
    }
    Chain chain;
    std::vector<float> values;
    std::vector<D3DXVECTOR3> vectors;
};

template <typename Implementation> void Run(benchmark::State& state, Chain chain) {
    Implementation implementation(chain);
    for (auto _ : state)
        benchmark::DoNotOptimize(implementation.Frame());
    // Counts links, so in the engine's vector chain one item covers two operators.
    state.SetItemsProcessed(state.iterations() * kOperators);
}

void BM_ValueOperator_Accumulating(benchmark::State& s) {
    Run<EngineChain>(s, Chain::Accumulating);
}
void BM_ValueOperator_Vectors(benchmark::State& s) {
    Run<EngineChain>(s, Chain::Vectors);
}
void BM_ValueOperator_AccumulatingBaseline(benchmark::State& s) {
    Run<Baseline>(s, Chain::Accumulating);
}
void BM_ValueOperator_VectorsBaseline(benchmark::State& s) {
    Run<Baseline>(s, Chain::Vectors);
}
BENCHMARK(BM_ValueOperator_Accumulating)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValueOperator_Vectors)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValueOperator_AccumulatingBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValueOperator_VectorsBaseline)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CpuTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // ns is the time of one whole chain: 50,000 ns prints as 50.0 ns per link and 20,000 chains
    // per second.
    for (const auto& [name, ns] : reporter.times)
        std::printf("%s: %.1f ns per link (%.0f chains of %d links per second)\n", name.c_str(),
                    ns / kOperators, 1e9 / ns, kOperators);
    benchmark::Shutdown();
    return 0;
}
