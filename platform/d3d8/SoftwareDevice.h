#pragma once
// The software backend: a fixed-function rasterizer behind the device interface. It lights and
// transforms vertices, clips them, fills triangles with half-space edge functions and
// perspective-correct attributes, runs the texture stages, the alpha test, the depth test and
// the blender, and spreads the work over a pool of threads. Its output depends only on its
// input, never on the number of threads.
#include "DeviceCore.h"
#include "WorkerPool.h"

#include <memory>
#include <vector>

class SoftwareDevice final : public DeviceCore {
public:
    SoftwareDevice(Direct3DObject* direct3d, std::shared_ptr<D3DFaultPlan> faults, UINT adapter,
                   D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags);

    // The buffers the rasterizer draws into.
    struct Target {
        UINT width = 0;
        UINT height = 0;
        bool alpha = false;
        std::vector<std::uint32_t> color;
        // Depth as an integer of `depthBits` bits; empty without a depth buffer.
        std::vector<std::uint32_t> depth;
        unsigned depthBits = 0;
        std::vector<std::uint8_t> stencil;
    };

protected:
    ~SoftwareDevice() override;

    void OnSwapChain(const SwapChainSetup& setup) override;
    void OnClear(const RECT& area, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    void OnDraw(const DrawCall& draw) override;
    void OnReadBack(std::uint32_t* pixels) override;
    // Hands the back buffer to the window as it is, without a copy of its own.
    bool OnPresent(HWND window) override;

private:
    struct Scratch;
    Target target_;
    std::unique_ptr<WorkerPool> pool_;
    std::unique_ptr<Scratch> scratch_;
};

// The thread count SetSoftwareRenderThreads chose (0: one per core).
unsigned SoftwareRenderThreads();
