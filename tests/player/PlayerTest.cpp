// orvane-play run as a program: its exit status for each outcome of loading a
// project, and the trace it writes.
#include "Files.h"
#include "PngImage.h"
#include "d3d8.h"
#include "TagBlockWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace orvtest;

namespace {

// Runs the player quietly with standard input from /dev/null and no display, so that a
// missing project is a cancelled choice; returns its exit status.
int Play(const std::vector<std::string>& arguments, const std::string& registryRoot) {
    std::vector<std::string> quiet = {"--quiet"};
    quiet.insert(quiet.end(), arguments.begin(), arguments.end());
    return RunProgram(StageDir() + "/orvane-play", quiet, registryRoot);
}

void WriteProject(const std::string& path, bool withStart, std::int32_t neededVersion) {
    TagBlockWriter writer;
    writer.OpenMemory();
    std::int32_t version = 1;
    writer.SaveTag("ZSPT");
    writer.SaveBlockSize(4);
    writer.SaveDataToFile(&version, 4);
    if (withStart) {
        writer.SaveTag("ZSGR");
        writer.SaveBlockSize(10);
        writer.SaveDataToFile("none.cgr", 9);
        writer.SaveDataToFile("", 1);
    }
    if (neededVersion) {
        writer.SaveTag("ZHPV");
        writer.SaveBlockSize(4);
        writer.SaveDataToFile(&neededVersion, 4);
    }
    ASSERT_TRUE(writer.Close());
    ASSERT_TRUE(WriteFileAtomically(path.c_str(), writer.GetBuffer(), writer.GetBufferSize()));
}

TEST(PlayerTest, ExitStatusTellsTheOutcome) {
    TempDir dir;
    WriteProject(dir.File("newer.orv"), true, 100006);
    WriteProject(dir.File("nostart.orv"), false, 0);
    std::string example = StageDir() + "/examples/orbit/orbit.orv";
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{"--help"}, 0},
        {{"--frames"}, 64},
        {{"--frames", "many"}, 64},
        {{"--bogus"}, 64},
        {{"a.orv", "b.orv"}, 64},
        {{"--headless", dir.File("missing.orv")}, 1},
        {{"--headless", dir.File("newer.orv")}, 2},
        {{"--headless"}, 3},
        {{"--headless", dir.File("nostart.orv")}, 4},
        {{"--headless", "--frames", "20", "--fixed-step", "16", example}, 0},
        {{"--screenshot"}, 64},
        {{"--device", "vulkan", example}, 64},
        {{"--vsync", "sometimes", example}, 64},
        {{"--headless", "--frames", "3", "--device", "null", example}, 0},
        // The example draws nothing: a screenshot asked for is a failure, not an empty file.
        {{"--headless", "--frames", "2", "--screenshot", dir.File("none.png"), example}, 5},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments)
            shown += a + " ";
        TempDir registry;
        EXPECT_EQ(Play(c.arguments, registry.Path()), c.status) << shown;
    }
    EXPECT_FALSE(FileExists(dir.File("none.png").c_str()));
}

// The spans of a trace: complete events, each within the one that contains it.
struct Span {
    double start, end;
    std::string name, category;
    nlohmann::json args;
};

// Checks that the spans nest: any two are disjoint or one holds the other.
void ExpectNested(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::vector<const Span*> open;
    for (const Span& span : spans) {
        while (!open.empty() && open.back()->end <= span.start)
            open.pop_back();
        if (!open.empty()) {
            EXPECT_LE(span.end, open.back()->end + 1e-6)
                << span.name << " overlaps the end of " << open.back()->name;
        }
        open.push_back(&span);
    }
}

std::vector<Span> SpansOf(const nlohmann::json& events) {
    std::vector<Span> spans;
    for (const auto& event : events) {
        EXPECT_NE(event.at("ph"), "B"); // spans are complete events only
        if (event.at("ph") != "X") continue;
        double start = event.at("ts").get<double>();
        double duration = event.at("dur").get<double>();
        EXPECT_GE(duration, 0.0);
        spans.push_back({start, start + duration, event.value("name", ""), event.value("cat", ""),
                         event.value("args", nlohmann::json::object())});
    }
    return spans;
}

TEST(PlayerTest, TraceListsEachChannelAtMostOncePerFrameAndGroupEvaluation) {
    TempDir dir;
    TempDir registry;
    std::string trace = dir.File("trace.json");
    std::string example = StageDir() + "/examples/orbit/orbit.orv";
    ASSERT_EQ(Play({"--headless", "--frames", "5", "--fixed-step", "16", "--trace", trace, example},
                   registry.Path()),
              0);
    nlohmann::json document = nlohmann::json::parse(ReadFile(trace));
    const auto& events = document.at("traceEvents");
    std::set<std::tuple<long, int, int, int>> computed; // frame, group, channel, tree count
    std::set<long> framesWithWork;
    for (const auto& event : events) {
        if (event.value("cat", "") != "compute") continue;
        const auto& args = event.at("args");
        auto key = std::make_tuple(args.at("frame").get<long>(), args.at("group").get<int>(),
                                   args.at("channel").get<int>(), args.at("treeCount").get<int>());
        EXPECT_TRUE(computed.insert(key).second) << "computed twice: " << event.dump();
        framesWithWork.insert(args.at("frame").get<long>());
        EXPECT_FALSE(args.at("parent").get<std::string>().empty());
    }
    EXPECT_EQ(framesWithWork.size(), 5u);
    ExpectNested(SpansOf(events));
}

// Every channel of the scene that does work has its spans, nested like the calls: the render
// channel holds everything else of its frame, and the two motion channels end inside it,
// long before the frame does; a channel that is only fetched (a stored vector) has none.
// The profile names the costliest channels.
TEST(PlayerTest, SceneTraceHasNestedSpansForEveryWorkingChannelAndAProfile) {
    TempDir dir;
    TempDir registry;
    const std::string trace = dir.File("scene.json");
    const std::string profile = dir.File("profile.txt");
    const std::string scene = StageDir() + "/examples/scene/scene.orv";
    // Run through the shell, to keep the profile the player prints.
    std::string command;
    command = "cd '" + dir.Path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY ORVANE_REGISTRY_ROOT='" +
              registry.Path() + "' '" +
              StageDir() + "/orvane-play' --headless --frames 3 --fixed-step 16 --trace '" + trace +
              "' --profile '" + scene + "' > '" + profile + "' 2>/dev/null < /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const auto events = nlohmann::json::parse(ReadFile(trace)).at("traceEvents");
    std::vector<Span> spans = SpansOf(events);
    ExpectNested(spans);
    std::map<std::string, int> spansOfType;
    const Span* render = nullptr;
    std::vector<const Span*> motions;
    for (const Span& span : spans) {
        auto open = span.name.rfind('[');
        if (open == std::string::npos) continue;
        std::string type = span.name.substr(open + 1, span.name.size() - open - 2);
        ++spansOfType[type];
        if (type == "DX8 Render" && !render) render = &span;
        if (type == "DX8 Motion" && span.category == "compute") motions.push_back(&span);
    }
    for (const char* type : {"DX8 Render", "DX8 Camera", "DX8 Light", "Object Channel",
                             "Object Part", "DX8 Motion", "ValueOperator"})
        EXPECT_GE(spansOfType[type], 3) << type;
    EXPECT_EQ(spansOfType["Value Vector"], 0) << "a stored vector computes nothing";
    ASSERT_NE(render, nullptr);
    ASSERT_GE(motions.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_GE(motions[i]->start, render->start);
        EXPECT_LE(motions[i]->end, render->end);
        EXPECT_LT(motions[i]->end - motions[i]->start, render->end - render->start);
    }

    // Each channel of the scene works once a frame, so it has one span a frame, and that span
    // lies within its parent's when the parent has one: a fetch (the object fetches its parts
    // once for the culling box, once to draw them) is no evaluation of its own.
    std::map<std::tuple<long, int, int>, int> spansOfChannel;
    std::set<std::pair<long, std::string>> withSpans; // frame, channel
    for (const Span& span : spans)
        if (span.args.contains("channel"))
            withSpans.insert({span.args.at("frame").get<long>(), span.name});
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::vector<const Span*> open;
    for (const Span& span : spans) {
        while (!open.empty() && open.back()->end <= span.start)
            open.pop_back();
        if (span.args.contains("channel")) {
            const long frame = span.args.at("frame").get<long>();
            const auto key = std::make_tuple(frame, span.args.at("group").get<int>(),
                                             span.args.at("channel").get<int>());
            EXPECT_EQ(++spansOfChannel[key], 1) << span.name << " has two spans in frame " << frame;
            const std::string parent = span.args.at("parent").get<std::string>();
            if (withSpans.count({frame, parent})) {
                ASSERT_FALSE(open.empty()) << span.name;
                EXPECT_EQ(open.back()->name, parent) << span.name << " lies outside its parent";
            }
#if defined(__x86_64__)
            EXPECT_FALSE(span.args.contains("endEstimated")) << span.name;
#endif
        }
        open.push_back(&span);
    }

    const std::string table = ReadFile(profile);
    EXPECT_NE(table.find("the channels that cost the most"), std::string::npos) << table;
    EXPECT_NE(table.find("DX8 Render"), std::string::npos) << table;
}

// Counting evaluations needs an observer, which sends every child fetch and frame check down
// their slow paths: a plain run must not pay for it, so only a profiled run reports the count.
TEST(PlayerTest, CountsEvaluationsOnlyWhenProfiling) {
    TempDir dir;
    TempDir registry;
    const std::string scene = StageDir() + "/examples/scene/scene.orv";
    auto summary = [&](const std::string& options) {
        const std::string out = dir.File("summary.txt");
        const std::string command =
            "cd '" + dir.Path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY ORVANE_REGISTRY_ROOT='" +
            registry.Path() + "' '" + StageDir() + "/orvane-play' --headless --frames 2 " +
            options + " '" + scene + "' > '" + out + "' 2>/dev/null < /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << options;
        return ReadFile(out);
    };
    const std::string plain = summary(""), profiled = summary("--profile");
    EXPECT_NE(plain.find("frames: 2"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("channel evaluations"), std::string::npos) << plain;
    EXPECT_NE(profiled.find("channel evaluations: 16 computed"), std::string::npos) << profiled;
}

// Tracing has value getters and calls return through a stub of the tracer's: what they return
// must come through untouched, so the arena (floats, vectors and matrices from expressions,
// collision, motion and a label over the picture) draws the same frame traced or not.
TEST(PlayerTest, TracingChangesNothingTheProjectComputes) {
    TempDir dir;
    TempDir registry;
    const std::string arena = StageDir() + "/examples/arena/arena.orv";
    auto shoot = [&](const std::string& name, std::vector<std::string> extra) {
        const std::string file = dir.File(name + ".png");
        std::vector<std::string> arguments = {"--headless", "--frames", "60", "--fixed-step",
                                              "16", "--device", "software", "--screenshot", file};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(arena);
        EXPECT_EQ(Play(arguments, registry.Path()), 0) << name;
        return ReadFile(file);
    };
    const std::string plain = shoot("plain", {});
    const std::string traced = shoot("traced", {"--trace", dir.File("arena.json"), "--profile"});
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(plain == traced) << "the traced run drew another frame";
}

// The scene example renders headless: the sky above, the floor below, the orange cube in the
// middle, and the cube turns between frames.
TEST(PlayerTest, SceneExampleDrawsTheSpinningCubeOverTheFloor) {
    TempDir dir;
    TempDir registry;
    const std::string scene = StageDir() + "/examples/scene/scene.orv";
    auto shoot = [&](const char* frames, const std::string& file) {
        EXPECT_EQ(Play({"--headless", "--frames", frames, "--fixed-step", "16", "--screenshot",
                        file, scene},
                       registry.Path()),
                  0);
        PngPicture picture;
        std::string error;
        EXPECT_TRUE(LoadPng(file, &picture, &error)) << error;
        return picture;
    };
    const PngPicture first = shoot("10", dir.File("first.png"));
    const PngPicture later = shoot("40", dir.File("later.png"));
    ASSERT_EQ(first.width, 640);
    ASSERT_EQ(first.height, 480);
    auto at = [](const PngPicture& picture, int x, int y) {
        const std::uint32_t pixel = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
        return std::array<int, 3>{int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF),
                                  int(pixel & 0xFF)};
    };
    const auto sky = at(first, 10, 10);
    EXPECT_LT(sky[0], sky[2]) << "the sky is the blue-black clear colour";
    const auto floor = at(first, 10, 470);
    EXPECT_GT(floor[1], floor[0]);
    EXPECT_GT(floor[1], floor[2]) << "the floor is green";
    const auto cube = at(first, 320, 260);
    EXPECT_GT(cube[0], cube[1]);
    EXPECT_GT(cube[1], cube[2]) << "the cube is orange";
    EXPECT_NE(first.pixels, later.pixels) << "the cube turns";
}

// The OpenGL device draws the example as the software device does, but for a few pixels along
// edges.
TEST(PlayerTest, SceneExampleLooksTheSameOnOpenGlAndTheSoftwareDevice) {
    std::string why;
    if (!OpenGlDeviceAvailable(&why)) GTEST_SKIP() << "no OpenGL here: " << why;
    TempDir dir;
    TempDir registry;
    const std::string scene = StageDir() + "/examples/scene/scene.orv";
    auto shoot = [&](const char* device) {
        const std::string file = dir.File(std::string(device) + ".png");
        EXPECT_EQ(Play({"--headless", "--frames", "40", "--fixed-step", "16", "--device", device,
                        "--screenshot", file, scene},
                       registry.Path()),
                  0);
        PngPicture picture;
        std::string error;
        EXPECT_TRUE(LoadPng(file, &picture, &error)) << error;
        return picture;
    };
    const PngPicture gl = shoot("opengl");
    const PngPicture software = shoot("software");
    ASSERT_EQ(gl.pixels.size(), software.pixels.size());
    ASSERT_FALSE(gl.pixels.empty());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < gl.pixels.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = static_cast<int>(gl.pixels[i] >> shift & 0xFF);
            const int b = static_cast<int>(software.pixels[i] >> shift & 0xFF);
            if (std::abs(a - b) > 8) {
                ++differing;
                break;
            }
        }
    EXPECT_LE(static_cast<double>(differing) / static_cast<double>(gl.pixels.size()), 0.01)
        << differing << " pixels differ by more than 8 levels";
}

} // namespace
