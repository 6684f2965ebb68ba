// Saving and loading a channel group of 10,000 channels, each linked below a parent stored
// before it (so every link is a forward reference when the file is read), through the real
// file-saver and file-loader modules. Reported as channels per second and bytes per second,
// beside copying the same bytes in memory without parsing them.
#include "DebugOutPut.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "KryFileSaver.h"
#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"
#include "MessageBox.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds one temporary installation, engine and linked group, then times saving and loading that
// group. Shared() creates the fixture on first use, and the benchmarks that follow reuse it. The
// saving benchmarks write the fixture's group, while the loading ones read the bytes or the file
// it saved into a group of their own. The save and load benchmarks check ok before touching the
// group, and they share bytes as the size for their byte rate.
constexpr int kChannels = 10000;
// Type GUIDs of the test value modules (tests/modules/testmodules/TestModuleTypes.h).
constexpr GUID kValueType = {0x7E570001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr GUID kOtherType = {0x7E570001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};

// An installation in a temporary folder, an engine on it and the group saved once.
struct Fixture {
    Fixture() {
        // The process id keeps concurrent runs apart. It matters because copy_file below is called
        // without an overwrite option and throws if its target already exists.
        folder =
            (fs::temp_directory_path() / ("orvane-groupfile-bench-" + std::to_string(getpid())))
                .string();
        fs::create_directories(folder + "/channels");
        fs::create_directories(folder + "/registry");
        for (const char* module :
             {ORVANE_STAGE_DIR "/channels/fileloader.dll",
              ORVANE_STAGE_DIR "/channels/Directory.dll",
              ORVANE_STAGE_DIR "/channels/108C5C2D-560A-49D1-8370-DA8DB8E28B1C.dll",
              ORVANE_TEST_MODULE_DIR "/orvtest-value.dll",
              ORVANE_TEST_MODULE_DIR "/orvtest-other.dll"})
            fs::copy_file(module, folder + "/channels/" + fs::path(module).filename().string());
        // Set before the engine is constructed, so anything it reads from the environment while
        // starting sees the temporary folder. The 1 replaces a value inherited from the shell.
        setenv("ORVANE_REGISTRY_ROOT", (folder + "/registry").c_str(), 1);
        debugOutPut = &silent;
        GetHeadlessMessageBoxPresenter().SetQuiet(true);

        engine = std::make_unique<EngineInterface>();
        globalEngine = engine.get();
        engine->interfaceExt->SetInstallDir(folder.c_str());
        engine->interfaceExt->SetOrvaneRegKey("Software\\OrvaneBench");
        engine->interfaceExt->InitEngine(nullptr, "OrvaneBench");

        group = std::make_unique<Kry_ChannelGroup>(engine.get());
        std::vector<Kry_Channel*> channels;
        for (int i = 0; i < kChannels; ++i) {
            // Every third channel, starting with 0, gets kOtherType: 3,334 of one type and 6,666
            // of the other.
            Kry_Channel* channel =
                engine->InitChannelFromType(i % 3 ? kValueType : kOtherType, group.get(), false);
            if (!channel) {
                ok = false;
                return;
            }
            channel->SetChannelName(("channel " + std::to_string(i)).c_str());
            channels.push_back(channel);
        }
        // Forms a tree with four children per parent. Channels 1 to 4 go below 0, 5 to 8 below 1,
        // and 9,999 below 2,499. Since (i - 1) / 4 is less than i, a parent precedes its children,
        // and the tree is only seven links deep.
        for (int i = 1; i < kChannels; ++i)
            channels[(i - 1) / 4]->SetChild(channels[i], -1, 0);
        group->SetPoolName("Bench");
        bytes = SaveToMemory(*group);
        path = folder + "/bench.cgr";
        ok = !bytes.empty() && group->SaveChannelGroup(path.c_str());
    }

    ~Fixture() {
        // The group was built on the engine pointer, so it goes first. globalEngine is cleared
        // only after the engine is gone, so code that runs during teardown still finds it set.
        group.reset();
        engine->interfaceExt->Release();
        engine.reset();
        globalEngine = nullptr;
        // With an error code, remove_all reports a failed deletion instead of throwing, which
        // would end the program inside a destructor.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::string SaveToMemory(Kry_ChannelGroup& g) {
        KryFileSaver saver(engine.get());
        saver.OpenMemory();
        g.SaveChannelGroup(saver);
        // Passing the size keeps zero bytes inside the data. A null buffer becomes "", which
        // relies on the size then being 0. The copy is made before the saver is destroyed.
        return std::string(saver.GetBuffer() ? saver.GetBuffer() : "", saver.GetBufferSize());
    }

    DebugOutPut silent; // drops every message
    std::string folder;
    std::unique_ptr<EngineInterface> engine;
    std::unique_ptr<Kry_ChannelGroup> group;
    std::string bytes;
    std::string path;
    bool ok = true;
};

Fixture& Shared() {
    // Construction happens before the caller enters its timing loop, so the setup is not measured.
    static Fixture fixture;
    return fixture;
}

void Report(benchmark::State& state, std::size_t bytes) {
    // The rate multiplies by the iteration count: 50 iterations in 2 seconds give 250,000 channels
    // per second.
    state.counters["channels/s"] =
        benchmark::Counter(kChannels, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_SaveToMemory(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) return state.SkipWithError("the group could not be built");
    // The time includes copying the saver's buffer into the returned string.
    for (auto _ : state)
        benchmark::DoNotOptimize(f.SaveToMemory(*f.group));
    Report(state, f.bytes.size());
}

void BM_SaveToFile(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) return state.SkipWithError("the group could not be built");
    for (auto _ : state)
        if (!f.group->SaveChannelGroup(f.path.c_str())) state.SkipWithError("save failed");
    Report(state, f.bytes.size());
}

void BM_LoadFromMemory(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) return state.SkipWithError("the group could not be built");
    Kry_ChannelGroup loaded(f.engine.get());
    // A private copy, so nothing the loader does to its input can reach the shared bytes.
    std::string buffer = f.bytes;
    for (auto _ : state)
        if (!loaded.LoadChannelGroupFromBuffer("bench.cgr", static_cast<int>(buffer.size()),
                                               buffer.data(), true))
            state.SkipWithError("load failed");
    Report(state, f.bytes.size());
}

void BM_LoadFromFile(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ok) return state.SkipWithError("the group could not be built");
    // Reads the file written by the fixture, or its replacement if BM_SaveToFile ran earlier; both
    // come from the same group.
    Kry_ChannelGroup loaded(f.engine.get());
    for (auto _ : state)
        if (!loaded.LoadChannelGroupFromFile(f.path.c_str(), true))
            state.SkipWithError("load failed");
    Report(state, f.bytes.size());
}

// The floor: the same bytes copied in memory, not parsed.
void BM_CopyBytesWithoutParsing(benchmark::State& state) {
    Fixture& f = Shared();
    std::vector<char> target(f.bytes.size());
    // The two barriers make the compiler treat the copied bytes as used, otherwise it could drop
    // the memcpy.
    for (auto _ : state) {
        std::memcpy(target.data(), f.bytes.data(), f.bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    Report(state, f.bytes.size());
}

} // namespace

BENCHMARK(BM_SaveToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBytesWithoutParsing)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
