#pragma once
// A window of the platform layer, the thing an HWND points to. The headless
// window has a size, flags and a focus state, and keeps the last presented
// picture in memory; the player's SDL window derives from it.
#include "WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

class ORV_EXPORT PlatformWindow {
public:
    PlatformWindow(int width, int height, std::string className = "OrvaneWindow");
    virtual ~PlatformWindow();

    PlatformWindow(const PlatformWindow&) = delete;
    PlatformWindow& operator=(const PlatformWindow&) = delete;

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    virtual void SetSize(int width, int height);

    const std::string& GetClassName() const { return className_; }

    bool HasFocus() const { return focused_; }
    void SetFocus(bool focused) { focused_ = focused; }

    bool IsFullscreen() const { return fullscreen_; }
    virtual void SetFullscreen(bool fullscreen) { fullscreen_ = fullscreen; }

    bool IsCursorVisible() const { return cursorVisible_; }
    virtual void ShowCursor(bool visible) { cursorVisible_ = visible; }

    // Receives a finished frame: 32-bit X8R8G8B8 pixels, rows of `pitch` bytes.
    // The headless window copies it; a real window also puts it on screen.
    virtual void PresentFrame(const std::uint32_t* pixels, int width, int height, int pitch);

    // The last presented frame, tightly packed (width * height pixels).
    const std::vector<std::uint32_t>& GetLastFrame() const { return frame_; }
    int GetLastFrameWidth() const { return frameWidth_; }
    int GetLastFrameHeight() const { return frameHeight_; }
    std::uint64_t GetPresentCount() const { return presentCount_; }

private:
    int width_;
    int height_;
    std::string className_;
    bool focused_ = true;
    bool fullscreen_ = false;
    bool cursorVisible_ = true;
    std::vector<std::uint32_t> frame_;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    std::uint64_t presentCount_ = 0;
};
