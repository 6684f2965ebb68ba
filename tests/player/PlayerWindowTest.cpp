// The player's SDL window on a real display (Xvfb in CI): a project plays in it on the OpenGL
// device, and the direct graphics channel's switches to full screen and back reach the window
// while frames keep coming.
#include "EngineControl.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "SdlHost.h"
#include "TestSupport.h"
#include "UniqueDirectGraphics.h"
#include "d3d8.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

using namespace orvtest;
namespace fs = std::filesystem;

// libdbus, which SDL's video opens, keeps a buffer for the whole process that it never frees.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace {

// Skips the test without a window to play in; where one is required (ORVANE_REQUIRE_DISPLAY is
// set, as CI does when it gives the test a display), fails it instead.
void NoWindow(const std::string& why) {
    if (std::getenv("ORVANE_REQUIRE_DISPLAY"))
        FAIL() << why;
    else
        GTEST_SKIP() << why;
}

class PlayerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            return NoWindow("no display to open a window on (DISPLAY is not set)");
        // SDL's video stays up until the process ends: stopping it unloads libdbus, whose
        // process-wide state (never freed, on purpose) would then read as leaked.
        static const bool videoStarted = StartSdlVideo();
        if (!videoStarted)
            return NoWindow(std::string("no display can be opened: ") + SDL_GetError());
        window_ = std::make_unique<SdlWindow>(kWidth, kHeight, "Orvane window test", true, false);
        if (!window_->IsOpen() || !window_->HasGlContext())
            return NoWindow(std::string("no OpenGL window can be opened here: ") + SDL_GetError());
        // Frames also come back as pixels, as for screenshots, so that the test can see them.
        window_->OfferGlContext(true);
        SetDirect3DFactory([](UINT) { return CreateDirect3D8(D3DBackend::OpenGL, nullptr); });

        fs::copy(StageDir() + "/channels", install_.Path() + "/channels",
                 fs::copy_options::recursive);
        GetHeadlessMessageBoxPresenter().SetQuiet(true);
        control_.reset(GetEngineControlInstance());
        control_->SetInstallDir(install_.Path().c_str());
        control_->SetOrvaneRegKey("Software\\OrvaneWindowTest");
        char className[] = "OrvanePlayer";
        ASSERT_TRUE(control_->InitEngine(nullptr, className, window_.get()));
        std::string project = StageDir() + "/examples/scene/scene.orv";
        control_->SetCommandLine(project.data());
        ASSERT_EQ(control_->LoadProject(), 0);
        graphics_ = GetUniqueDirectGraphics(control_->GetEngineInterface());
        ASSERT_NE(graphics_, nullptr);
    }

    void TearDown() override {
        control_.reset();
        globalEngine = nullptr;
        SetDirect3DFactory({});
        window_.reset();
    }

    // Plays `count` frames as the player does (events first), letting the display catch up.
    void Play(int count) {
        const auto forward = [&](UINT message, WPARAM wParam, LPARAM lParam) {
            control_->ProcessWindowMessage(message, wParam, lParam);
        };
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(PumpSdlEvents(*window_, forward));
            control_->EngineLoop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Checks that frames of `width` x `height` keep arriving and show a scene, not one colour.
    void ExpectFramesOf(int width, int height, const char* when) {
        const std::uint64_t before = window_->GetPresentCount();
        Play(5);
        EXPECT_EQ(window_->GetPresentCount(), before + 5) << when;
        EXPECT_EQ(window_->GetLastFrameWidth(), width) << when;
        EXPECT_EQ(window_->GetLastFrameHeight(), height) << when;
        const std::set<std::uint32_t> colours(window_->GetLastFrame().begin(),
                                              window_->GetLastFrame().end());
        EXPECT_GE(colours.size(), 3u) << when;
    }

    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    ScopedRegistry registry_;
    TempDir install_;
    std::unique_ptr<SdlWindow> window_;
    std::unique_ptr<EngineControl> control_;
    Ixo_DX8_DirectGraphicsChannel* graphics_ = nullptr;
};

TEST_F(PlayerWindowTest, FollowsFullScreenSwitchesOfTheDirectGraphicsChannel) {
    SDL_Window* sdl = window_->Handle();
    ExpectFramesOf(kWidth, kHeight, "windowed");
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdl, &x, &y);

    SDL_Rect display{};
    ASSERT_EQ(SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(sdl), &display), 0) << SDL_GetError();
    graphics_->SetFullScreenDeviceMode(D3DDISPLAYMODE{640, 480, 60, D3DFMT_X8R8G8B8}, 0, true, true);
    ExpectFramesOf(640, 480, "full screen");
    EXPECT_TRUE(window_->IsFullscreen());
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(sdl, &w, &h);
    EXPECT_EQ(w, display.w);
    EXPECT_EQ(h, display.h);

    graphics_->SetFullScreenDeviceMode(D3DDISPLAYMODE{640, 480, 60, D3DFMT_X8R8G8B8}, 0, true, false);
    ExpectFramesOf(kWidth, kHeight, "windowed again");
    EXPECT_FALSE(window_->IsFullscreen());
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    SDL_GL_GetDrawableSize(sdl, &w, &h);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    int xAfter = 0, yAfter = 0;
    SDL_GetWindowPosition(sdl, &xAfter, &yAfter);
    EXPECT_EQ(xAfter, x);
    EXPECT_EQ(yAfter, y);
}

// A window resized by its user tells the engine its new size, and the picture keeps coming
// (scaled to the window); a back buffer the channel makes larger comes through at its size.
TEST_F(PlayerWindowTest, KeepsDrawingThroughSizeChanges) {
    SDL_Window* sdl = window_->Handle();
    SDL_SetWindowSize(sdl, 400, 300);
    for (int i = 0; i < 50 && window_->GetWidth() != 400; ++i)
        Play(1);
    EXPECT_EQ(window_->GetWidth(), 400);
    EXPECT_EQ(window_->GetHeight(), 300);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(sdl, &w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    ExpectFramesOf(kWidth, kHeight, "resized window");

    graphics_->SetBackBufferSize(480, 360);
    ExpectFramesOf(480, 360, "larger back buffer");
}

} // namespace
