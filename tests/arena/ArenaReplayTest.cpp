// The arena example played as the demo plays it: headless on the software device, with a fixed
// clock and the example's input script (examples/arena/tour.txt). Selected frames must match
// the committed pictures in golden/, the ball must end where golden/final-position.txt says,
// and a second run must give the same pictures bit for bit.
//
// When a change moves the pictures or the ball on purpose (a faster rasterizer that rounds
// differently, a mended collision rule), look at the new pictures, then write them and the
// position again with
//     ORVANE_UPDATE_GOLDENS=1 ctest --test-dir build -R ArenaReplay
// and commit tests/arena/golden/. ORVANE_ARENA_TRACK=1 prints the ball's position every ten
// frames, which helps when the tour is changed.
#include "BaseTypes.h"
#include "DebugMessage.h"
#include "EngineControl.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "InputScript.h"
#include "InputState.h"
#include "Ixo_VectorChannel.h"
#include "Kry_ChannelGroup.h"
#include "MessageBox.h"
#include "PngImage.h"
#include "TestSupport.h"
#include "Time.h"
#include "Window.h"
#include "d3d8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

using namespace orvtest;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr DWORD kStepMs = 16;
// The frames compared with pictures: settled at the start, sliding along the north wall, on
// the ramp, on the ledge, and after the fall. The run ends after the last one.
const long kCapturedFrames[] = {40, 330, 640, 775, 900};
// Levels a channel may move and the share of pixels that may move further; a rasterizer that
// rounds a little differently moves edges, not whole surfaces.
constexpr int kLevels = 8;
constexpr double kShare = 0.01;
// How far the final position may lie from the committed one, in world units.
constexpr float kPositionSlack = 0.01f;

bool UpdatingGoldens() {
    const char* value = std::getenv("ORVANE_UPDATE_GOLDENS");
    return value && std::string(value) == "1";
}

std::string GoldenPicture(long frame) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04ld.png", frame);
    return std::string(ORVANE_ARENA_GOLDEN_DIR) + name;
}

std::string GoldenPosition() {
    return std::string(ORVANE_ARENA_GOLDEN_DIR) + "/final-position.txt";
}

struct Replay {
    std::map<long, std::vector<std::uint32_t>> pictures;
    D3DXVECTOR3 ball{0, 0, 0};
    std::vector<std::string> errors;
};

// The channel of the given name in the group of the given pool.
Kry_Channel* FindChannel(EngineInterface* engine, const char* pool, const char* name) {
    for (int i = 0; i < engine->GetChannelGroupCount(); ++i) {
        Kry_ChannelGroup* group = engine->GetChannelGroup(i);
        if (group && std::string(group->GetPoolName()) == pool) return group->GetChannel(name);
    }
    return nullptr;
}

// Plays the arena the way orvane-play --headless --fixed-step 16 --input tour.txt does.
Replay Play() {
    Replay replay;
    InputScript script;
    std::string error;
    if (!LoadInputScript(ORVANE_ARENA_SCRIPT, &script, &error)) {
        ADD_FAILURE() << error;
        return replay;
    }
    InputScriptPlayer input(std::move(script));
    const char* trackSetting = std::getenv("ORVANE_ARENA_TRACK");
    const bool track = trackSetting && std::string(trackSetting) == "1";
    GetHeadlessMessageBoxPresenter().SetQuiet(true);
    InputState::Get().Reset();

    // An installation of its own: the engine writes its catalogue there.
    TempDir install;
    fs::copy(StageDir() + "/channels", install.Path() + "/channels", fs::copy_options::recursive);
    std::string project = StageDir() + "/examples/arena/arena.orv";

    // The pictures are the software device's, whatever the platform would choose.
    SetDirect3DFactory([](UINT sdkVersion) -> IDirect3D8* {
        return sdkVersion == D3D_SDK_VERSION ? CreateDirect3D8(D3DBackend::Software, nullptr)
                                             : nullptr;
    });
    UseFixedTickCount(0);
    struct Restore {
        ~Restore() {
            UseSystemTickCount();
            SetDirect3DFactory({});
            InputState::Get().Reset();
        }
    } restore;
    PlatformWindow window(kWidth, kHeight, "ArenaReplay");
    {
        std::unique_ptr<EngineControl> control{GetEngineControlInstance()};
        control->SetInstallDir(install.Path().c_str());
        control->SetOrvaneRegKey("Software\\OrvaneArenaReplay");
        control->SetCommandLine(project.data());
        char className[] = "ArenaReplay";
        if (!control->InitEngine(nullptr, className, &window)) {
            ADD_FAILURE() << "the engine did not start";
            return replay;
        }
        // Installed after the engine's own, and gone before the engine.
        auto sink = std::make_unique<RecordingSink>();
        if (control->LoadProject() != 0) {
            ADD_FAILURE() << "the arena project did not load";
        } else {
            const long last = kCapturedFrames[std::size(kCapturedFrames) - 1];
            for (long frame = 0; frame <= last; ++frame) {
                input.ApplyUpTo(frame, InputState::Get(), &window);
                control->EngineLoop();
                AdvanceTickCount(kStepMs);
                if (track && frame % 10 == 0) {
                    if (Kry_Channel* ball = FindChannel(control->GetEngineInterface(), "Arena",
                                                       "Ball Collision")) {
                        const D3DXVECTOR3 at = static_cast<Ixo_VectorChannel*>(ball)->GetVector();
                        std::printf("frame %4ld: %8.3f %8.3f %8.3f\n", frame, at.x, at.y, at.z);
                    }
                }
                for (long captured : kCapturedFrames)
                    if (captured == frame) replay.pictures[frame] = window.GetLastFrame();
            }
            EngineInterface* engine = control->GetEngineInterface();
            Kry_Channel* ball = FindChannel(engine, "Arena", "Ball Collision");
            if (!ball)
                ADD_FAILURE() << "the arena has no channel \"Ball Collision\"";
            else
                replay.ball = static_cast<Ixo_VectorChannel*>(ball)->GetVector();
        }
        for (const Message& message : sink->messages)
            if (message.type == DEBUGMESSAGE_ERROR || message.type == DEBUGMESSAGE_USERERROR)
                replay.errors.push_back(message.text);
    }
    return replay;
}

// The share of pixels where some channel differs by more than `levels`.
double DifferingShare(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                      int levels) {
    if (a.size() != b.size() || a.empty()) return 1.0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = std::abs(static_cast<int>(a[i] >> shift & 0xFF) -
                                   static_cast<int>(b[i] >> shift & 0xFF));
            if (d > levels) {
                ++differing;
                break;
            }
        }
    return static_cast<double>(differing) / static_cast<double>(a.size());
}

// One test plays the tour twice (each run costs a second or more): the first run against the
// committed pictures and position, the second against the first.
TEST(ArenaReplay, PlaysTheTourAsRecordedAndTheSameEveryTime) {
    const Replay replay = Play();
    ASSERT_EQ(replay.pictures.size(), std::size(kCapturedFrames));
    EXPECT_TRUE(replay.errors.empty()) << replay.errors.front();

    if (UpdatingGoldens()) {
        for (const auto& [frame, pixels] : replay.pictures) {
            std::string error;
            ASSERT_TRUE(SavePng(GoldenPicture(frame), pixels.data(), kWidth, kHeight, false, &error))
                << error;
        }
        std::ofstream out(GoldenPosition());
        char line[96];
        std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", replay.ball.x, replay.ball.y,
                      replay.ball.z);
        out << "# The ball's position after the last captured frame (x y z)\n" << line;
        ASSERT_TRUE(out.good());
        return;
    }

    for (const auto& [frame, pixels] : replay.pictures) {
        PngPicture golden;
        std::string error;
        ASSERT_TRUE(LoadPng(GoldenPicture(frame), &golden, &error)) << error;
        ASSERT_EQ(golden.width, kWidth);
        ASSERT_EQ(golden.height, kHeight);
        EXPECT_LE(DifferingShare(pixels, golden.pixels, kLevels), kShare) << "frame " << frame;
    }

    std::ifstream in(GoldenPosition());
    std::string line;
    D3DXVECTOR3 expected(0, 0, 0);
    bool read = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        read = static_cast<bool>(fields >> expected.x >> expected.y >> expected.z);
        break;
    }
    ASSERT_TRUE(read) << GoldenPosition();
    EXPECT_NEAR(replay.ball.x, expected.x, kPositionSlack);
    EXPECT_NEAR(replay.ball.y, expected.y, kPositionSlack);
    EXPECT_NEAR(replay.ball.z, expected.z, kPositionSlack);

    const Replay again = Play();
    ASSERT_EQ(again.pictures.size(), replay.pictures.size());
    for (const auto& [frame, pixels] : replay.pictures)
        EXPECT_TRUE(again.pictures.at(frame) == pixels) << "frame " << frame << " differs";
    EXPECT_EQ(again.ball, replay.ball);
}

} // namespace
