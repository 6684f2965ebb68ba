#pragma once
// The windowed side of the player: an SDL window that shows the frames the
// engine presents, a message box presenter that uses SDL's dialogs, and the
// translation of SDL events into the window messages the engine receives.
#include "MessageBox.h"
#include "Window.h"

#include <functional>
#include <memory>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

// With `opengl`, the window gets an OpenGL context that the OpenGL graphics device draws in and
// shows (waiting for the display's refresh with `vsync`); without one, or when no context can be
// made, frames arrive as pixels and SDL's renderer shows them.
class SdlWindow : public PlatformWindow {
public:
    SdlWindow(int width, int height, const char* title, bool opengl = false, bool vsync = true);
    ~SdlWindow() override;
    bool IsOpen() const { return window_ != nullptr; }
    bool HasGlContext() const { return glContext_ != nullptr; }
    // Hands the window's OpenGL context to OpenGL devices made for this window. With
    // `keepFrames` the device also copies every shown frame into the window (for screenshots).
    void OfferGlContext(bool keepFrames);
    void ShowStoredFrame() override;
    void SetFullscreen(bool fullscreen) override;
    void ShowCursor(bool visible) override;
    void Place(const ScreenRect& rect, bool topmost, bool show) override;
    void SetStyle(DWORD style) override;
    void SetCursorShape(CursorShape shape) override;
    SDL_Window* Handle() const { return window_; }
    // Takes the place the display gave the window (where it was put or moved to) and the
    // display's size as the desktop, so that the graphics device puts it back there after
    // full screen.
    void TakePlacementFromDisplay();

private:
    SDL_Window* window_ = nullptr;
    void* glContext_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    // The window's size before it went full screen, which it gets back after.
    int windowedWidth_ = 0;
    int windowedHeight_ = 0;
};

class SdlMessageBoxPresenter : public MessageBoxPresenter {
public:
    explicit SdlMessageBoxPresenter(SdlWindow* window) : window_(window) {}
    int Present(HWND owner, const char* text, const char* caption, UINT type) override;

private:
    SdlWindow* window_;
};

// Opens SDL's video; false when there is no display.
bool StartSdlVideo();
void StopSdlVideo();

// Handles pending events: forwards them as window messages; false once the
// user closed the window.
bool PumpSdlEvents(SdlWindow& window, const std::function<void(UINT, WPARAM, LPARAM)>& forward);
