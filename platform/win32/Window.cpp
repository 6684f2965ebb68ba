/*
 * Holds a window's geometry and last picture in memory, and the desktop rectangles shared by the
 * whole process. PresentFrame copies into FrameStorage and then calls the virtual ShowStoredFrame;
 * a device that fills FrameStorage itself must make that last call. The mutex covers only the
 * desktop rectangles.
 */
#include "Window.h"

#include <cstring>
#include <mutex>

PlatformWindow::PlatformWindow(int width, int height, std::string className)
    : width_(width), height_(height), className_(std::move(className)) {}

PlatformWindow::~PlatformWindow() = default;

void PlatformWindow::SetSize(int width, int height) {
    width_ = width;
    height_ = height;
}

void PlatformWindow::PresentFrame(const std::uint32_t* pixels, int width, int height, int pitch) {
    // An unusable frame still counts as presented, but the previous picture stays and nothing is
    // shown.
    if (!pixels || width <= 0 || height <= 0 || pitch < width * 4) {
        ++presentCount_;
        return;
    }
    std::uint32_t* storage = FrameStorage(width, height);
    for (int y = 0; y < height; ++y) {
        // `pitch` is in bytes, so the row is found through a byte pointer. At width 160 and pitch
        // 768, row 2 is read from byte 1536 and stored at pixel 320, dropping the padding.
        const auto* row =
            reinterpret_cast<const unsigned char*>(pixels) + static_cast<std::size_t>(y) * pitch;
        std::memcpy(storage + static_cast<std::size_t>(y) * width, row,
                    static_cast<std::size_t>(width) * 4);
    }
    ShowStoredFrame();
}

std::uint32_t* PlatformWindow::FrameStorage(int width, int height) {
    // Counted here, so PresentFrame must not count a good frame again.
    ++presentCount_;
    if (width <= 0 || height <= 0) width = height = 0;
    // May move the pixels, so a pointer from an earlier call must not be used afterwards.
    frame_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    frameWidth_ = width;
    frameHeight_ = height;
    return frame_.data();
}

ScreenRect PlatformWindow::GetScreenRect() const {
    return {x_, y_, x_ + width_, y_ + height_};
}

void PlatformWindow::Place(const ScreenRect& rect, bool topmost, bool show) {
    x_ = rect.left;
    y_ = rect.top;
    // Through SetSize, so that a derived window resizes what it shows.
    const LONG width = rect.right > rect.left ? rect.right - rect.left : 0;
    // An inverted rectangle gives 0, not a negative size: top 50 and bottom 20 make height 0.
    const LONG height = rect.bottom > rect.top ? rect.bottom - rect.top : 0;
    SetSize(static_cast<int>(width), static_cast<int>(height));
    topmost_ = topmost;
    visible_ = show;
}

namespace {
std::mutex desktopMutex;
ScreenRect desktopRect{0, 0, 1024, 768};
ScreenRect desktopWorkArea{0, 0, 1024, 768};
} // namespace

ScreenRect GetDesktopRect() {
    std::lock_guard<std::mutex> lock(desktopMutex);
    return desktopRect;
}

ScreenRect GetDesktopWorkArea() {
    std::lock_guard<std::mutex> lock(desktopMutex);
    return desktopWorkArea;
}

void SetDesktopRects(const ScreenRect& desktop, const ScreenRect& workArea) {
    std::lock_guard<std::mutex> lock(desktopMutex);
    desktopRect = desktop;
    desktopWorkArea = workArea;
}
