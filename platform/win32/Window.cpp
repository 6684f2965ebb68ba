#include "Window.h"

#include <cstring>

PlatformWindow::PlatformWindow(int width, int height, std::string className)
    : width_(width), height_(height), className_(std::move(className)) {}

PlatformWindow::~PlatformWindow() = default;

void PlatformWindow::SetSize(int width, int height) {
    width_ = width;
    height_ = height;
}

void PlatformWindow::PresentFrame(const std::uint32_t* pixels, int width, int height, int pitch) {
    ++presentCount_;
    if (!pixels || width <= 0 || height <= 0 || pitch < width * 4) return;
    frame_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const unsigned char*>(pixels) + static_cast<std::size_t>(y) * pitch;
        std::memcpy(&frame_[static_cast<std::size_t>(y) * width], row,
                    static_cast<std::size_t>(width) * 4);
    }
    frameWidth_ = width;
    frameHeight_ = height;
}
