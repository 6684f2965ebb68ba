#include "SoftwareDevice.h"

#include "Window.h"
#include "software/Pipeline.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

std::atomic<unsigned> gRenderThreads{0};

} // namespace

struct SoftwareDevice::Scratch : software::DrawScratch {};

unsigned SoftwareRenderThreads() {
    const unsigned chosen = gRenderThreads.load();
    if (chosen != 0) return chosen;
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, 16u);
}

void SetSoftwareRenderThreads(unsigned threads) {
    gRenderThreads.store(std::min(threads, 64u));
}

SoftwareDevice::SoftwareDevice(Direct3DObject* direct3d, std::shared_ptr<D3DFaultPlan> faults,
                               UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags)
    : DeviceCore(direct3d, std::move(faults), adapter, type, focusWindow, behaviorFlags),
      pool_(std::make_unique<WorkerPool>(SoftwareRenderThreads())),
      scratch_(std::make_unique<Scratch>()) {}

SoftwareDevice::~SoftwareDevice() = default;

void SoftwareDevice::OnSwapChain(const SwapChainSetup& setup) {
    Target next;
    next.width = setup.width;
    next.height = setup.height;
    next.alpha = setup.format == D3DFMT_A8R8G8B8;
    const std::size_t pixels = static_cast<std::size_t>(setup.width) * setup.height;
    next.color.assign(pixels, 0xFF000000u);
    if (setup.depth) {
        next.depthBits = setup.depthFormat == D3DFMT_D24S8 ? 24 : 16;
        next.depth.assign(pixels, next.depthBits == 24 ? 0xFFFFFFu : 0xFFFFu);
        if (setup.depthFormat == D3DFMT_D24S8) next.stencil.assign(pixels, 0);
    }
    target_ = std::move(next);
}

void SoftwareDevice::OnClear(const RECT& area, DWORD flags, D3DCOLOR color, float z,
                             DWORD stencil) {
    const std::uint32_t fill = target_.alpha ? color : (color | 0xFF000000u);
    const std::uint32_t depth =
        static_cast<std::uint32_t>(z * (target_.depthBits == 24 ? 16777215.0f : 65535.0f) + 0.5f);
    const std::size_t width = static_cast<std::size_t>(area.right - area.left);
    for (LONG y = area.top; y < area.bottom; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * target_.width + area.left;
        if (flags & D3DCLEAR_TARGET) std::fill_n(target_.color.begin() + row, width, fill);
        if ((flags & D3DCLEAR_ZBUFFER) && !target_.depth.empty())
            std::fill_n(target_.depth.begin() + row, width, depth);
        if ((flags & D3DCLEAR_STENCIL) && !target_.stencil.empty())
            std::fill_n(target_.stencil.begin() + row, width, static_cast<std::uint8_t>(stencil));
    }
}

void SoftwareDevice::OnDraw(const DrawCall& draw) {
    software::DrawJob job(State(), target_, draw, *pool_, *scratch_);
    job.Run();
}

void SoftwareDevice::OnReadBack(std::uint32_t* pixels) {
    std::copy(target_.color.begin(), target_.color.end(), pixels);
}

bool SoftwareDevice::OnPresent(HWND window) {
    window->PresentFrame(target_.color.data(), static_cast<int>(target_.width),
                         static_cast<int>(target_.height), static_cast<int>(target_.width * 4));
    return true;
}
