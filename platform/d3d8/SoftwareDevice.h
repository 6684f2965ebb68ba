#pragma once
// The software backend: a fixed-function rasterizer behind the device interface. It lights and
// transforms vertices, clips them, fills triangles with half-space edge functions and
// perspective-correct attributes, runs the texture stages, the alpha test, the depth test and
// the blender, and spreads the work over a pool of threads. Its output depends only on its
// input, never on the number of threads.
//
// With more than one thread, draws are rasterized in batches: each draw takes what it needs of
// the device state at once, a large draw also processes its vertices and sets up and bins its
// primitives on all threads, a small one keeps a copy of its vertices and indices; then it waits
// in a queue. When something needs the pixels or may change what a queued draw reads (a
// present or read-back, a new swap chain, the end of a scene, a lock of a texture that a queued
// draw samples, or a queue grown past its memory bound) the threads process the small draws,
// a draw to a thread, and then fill the queue's bands together. Clears wait in the same queue.
// A frame of many small draws then has the threads meet twice, not once per draw.
// Within a band the primitives keep their submission order, so the picture is the one that
// drawing each at once would give.
#include "DeviceCore.h"
#include "WorkerPool.h"

#include <memory>
#include <vector>

namespace software {
class DrawJob;
}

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
    void OnEndScene() override;
    void OnTextureWrite(const TextureImpl* texture) override;

private:
    struct Scratch;
    struct ClearCall;
    struct Queued;
    // Clears the rows of one band of `bands` (see software::RowInBand).
    void ClearRows(const ClearCall& clear, unsigned band, unsigned bands);
    // Rasterizes the queued draws and empties the queue.
    void Flush();
    // Empties the queue without drawing, giving back the textures it holds.
    void DropQueue();

    Target target_;
    std::unique_ptr<WorkerPool> pool_;
    std::unique_ptr<Scratch> scratch_;
    // Queued draws in submission order; each owns its buffers and holds its textures bound.
    std::vector<Queued> queue_;
    // The queued draws that Flush processes before it draws the queue.
    std::vector<software::DrawJob*> unprocessed_;
    // Buffers of flushed draws, for the next ones to reuse.
    std::vector<std::unique_ptr<Scratch>> spare_;
    std::size_t queuedBytes_ = 0;
    unsigned queuedBands_ = 0;
    bool deferred_ = false;
};

// Whether SetSoftwareDeferredRasterizing allows batches (the default).
bool SoftwareDeferredRasterizing();

// The thread count SetSoftwareRenderThreads chose (0: one per core).
unsigned SoftwareRenderThreads();
