#pragma once
// A window of the platform layer, the thing an HWND points to. The headless
// window has a size, flags and a focus state, and keeps the last presented
// picture in memory; the player's SDL window derives from it.
#include "WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// A rectangle in desktop pixels: left and top inclusive, right and bottom exclusive.
struct ScreenRect {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};

// Window styles the graphics device switches between.
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000u;

// What the window shows where the mouse is.
enum class CursorShape { None, Arrow };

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

    // Where the window lies on the desktop; a new window sits at the desktop's
    // top-left corner.
    ScreenRect GetScreenRect() const;
    // Moves and sizes the window, sets whether it stays above other windows,
    // and shows or hides it.
    virtual void Place(const ScreenRect& rect, bool topmost, bool show);
    bool IsTopmost() const { return topmost_; }
    bool IsVisible() const { return visible_; }

    // The window's style bits (WS_*); a new window is an overlapped, visible one.
    DWORD GetStyle() const { return style_; }
    virtual void SetStyle(DWORD style) { style_ = style; }

    // The cursor the window shows while the mouse is over it.
    CursorShape GetCursorShape() const { return cursorShape_; }
    virtual void SetCursorShape(CursorShape shape) { cursorShape_ = shape; }

    // Receives a finished frame: 32-bit X8R8G8B8 pixels, rows of `pitch` bytes.
    // The window keeps a copy and shows it (ShowStoredFrame).
    void PresentFrame(const std::uint32_t* pixels, int width, int height, int pitch);

    // The window's own storage for the next frame, width * height pixels tightly packed, for
    // a device that can write its frame there directly (saving a copy); the device then calls
    // ShowStoredFrame. Throws std::bad_alloc when the storage cannot grow.
    std::uint32_t* FrameStorage(int width, int height);
    // Puts the stored frame on screen; the headless window only keeps it.
    virtual void ShowStoredFrame() {}

    // The last presented frame, tightly packed (width * height pixels).
    const std::vector<std::uint32_t>& GetLastFrame() const { return frame_; }
    int GetLastFrameWidth() const { return frameWidth_; }
    int GetLastFrameHeight() const { return frameHeight_; }
    std::uint64_t GetPresentCount() const { return presentCount_; }

private:
    int x_ = 0;
    int y_ = 0;
    int width_;
    int height_;
    DWORD style_ = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    bool topmost_ = false;
    bool visible_ = true;
    CursorShape cursorShape_ = CursorShape::Arrow;
    std::string className_;
    bool focused_ = true;
    bool fullscreen_ = false;
    bool cursorVisible_ = true;
    std::vector<std::uint32_t> frame_;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    std::uint64_t presentCount_ = 0;
};

// The desktop: its whole area and the part that windows may use (without task
// bars). Both are 1024 x 768 at the origin until a host tells the real ones.
ORV_EXPORT ScreenRect GetDesktopRect();
ORV_EXPORT ScreenRect GetDesktopWorkArea();
ORV_EXPORT void SetDesktopRects(const ScreenRect& desktop, const ScreenRect& workArea);
