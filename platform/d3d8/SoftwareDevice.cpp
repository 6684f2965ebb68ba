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
std::atomic<bool> gDeferred{true};

// What the queued draws may hold in processed vertices, set-up triangles and bins before the
// queue is drawn regardless. Small enough that what set-up wrote is still in the shared cache
// when the threads read it back (a thousand draws of 100 triangles hold about 37 MB), large
// enough that such a frame still costs the threads only a few meetings.
constexpr std::size_t kQueueBytes = std::size_t{8} << 20;
// And how many draws and clears it may hold.
constexpr std::size_t kQueueItems = 16384;

} // namespace

struct SoftwareDevice::Scratch : software::DrawScratch {};

struct SoftwareDevice::ClearCall {
    RECT area;
    DWORD flags;
    D3DCOLOR color;
    float z;
    DWORD stencil;
};

// A queued draw, or a queued clear when `job` is null.
struct SoftwareDevice::Queued {
    ClearCall clear{};
    std::unique_ptr<Scratch> scratch;
    std::unique_ptr<software::DrawJob> job;
    // The textures the draw samples, bound so that they outlive the queue.
    std::vector<TextureImpl*> textures;
    // A small draw whose vertices are processed, and primitives set up, only when the queue is
    // drawn, together with the other small draws, a draw to a thread.
    bool unprocessed = false;
};

bool SoftwareDeferredRasterizing() {
    return gDeferred.load();
}

void SetSoftwareDeferredRasterizing(bool allowed) {
    gDeferred.store(allowed);
}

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
      scratch_(std::make_unique<Scratch>()), queuedBands_(pool_->Threads() * 4),
      deferred_(pool_->Threads() > 1 && SoftwareDeferredRasterizing()) {}

SoftwareDevice::~SoftwareDevice() {
    // Nobody can see what the queue would draw any more.
    DropQueue();
}

void SoftwareDevice::Flush() {
    if (queue_.empty()) return;
    const unsigned bands = queuedBands_;
    unprocessed_.clear();
    for (Queued& queued : queue_)
        if (queued.unprocessed) unprocessed_.push_back(queued.job.get());
    pool_->Run(static_cast<unsigned>(unprocessed_.size()), [&](unsigned k) {
        // The draw's call has returned long ago, so there is nobody to tell that memory ran
        // out; its buffers were sized when it was queued, and only clipping can grow them.
        try {
            unprocessed_[k]->Process(bands, false, true);
        } catch (const std::bad_alloc&) {
            unprocessed_[k]->Discard();
        } catch (const std::length_error&) {
            unprocessed_[k]->Discard();
        }
    });
    pool_->Run(bands, [&](unsigned band) {
        for (Queued& queued : queue_)
            if (queued.job)
                queued.job->RasterBand(band, bands);
            else
                ClearRows(queued.clear, band, bands);
    });
    DropQueue();
}

void SoftwareDevice::DropQueue() {
    for (Queued& queued : queue_) {
        queued.job.reset();
        if (queued.scratch) spare_.push_back(std::move(queued.scratch));
        for (TextureImpl* texture : queued.textures)
            texture->Unbind();
    }
    queue_.clear();
    queuedBytes_ = 0;
}

void SoftwareDevice::OnEndScene() {
    Flush();
}

void SoftwareDevice::OnTextureWrite(const TextureImpl* texture) {
    for (const Queued& queued : queue_)
        if (std::find(queued.textures.begin(), queued.textures.end(), texture) !=
            queued.textures.end()) {
            Flush();
            return;
        }
}

void SoftwareDevice::OnSwapChain(const SwapChainSetup& setup) {
    // The queued draws were meant for buffers that go now.
    DropQueue();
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
    const ClearCall clear{area, flags, color, z, stencil};
    if (!deferred_) {
        ClearRows(clear, 0, 1);
        return;
    }
    // Queued like a draw, so that the threads share its rows too.
    Queued queued;
    queued.clear = clear;
    queue_.push_back(std::move(queued));
    if (queue_.size() >= kQueueItems) Flush();
}

void SoftwareDevice::ClearRows(const ClearCall& clear, unsigned band, unsigned bands) {
    const std::uint32_t fill = target_.alpha ? clear.color : (clear.color | 0xFF000000u);
    const std::uint32_t depth = static_cast<std::uint32_t>(
        clear.z * (target_.depthBits == 24 ? 16777215.0f : 65535.0f) + 0.5f);
    const RECT& area = clear.area;
    const std::size_t width = static_cast<std::size_t>(area.right - area.left);
    for (LONG y = area.top; y < area.bottom; ++y) {
        if (!software::RowInBand(static_cast<int>(y), band, bands)) continue;
        const std::size_t row = static_cast<std::size_t>(y) * target_.width + area.left;
        if (clear.flags & D3DCLEAR_TARGET) std::fill_n(target_.color.begin() + row, width, fill);
        if ((clear.flags & D3DCLEAR_ZBUFFER) && !target_.depth.empty())
            std::fill_n(target_.depth.begin() + row, width, depth);
        if ((clear.flags & D3DCLEAR_STENCIL) && !target_.stencil.empty())
            std::fill_n(target_.stencil.begin() + row, width,
                        static_cast<std::uint8_t>(clear.stencil));
    }
}

void SoftwareDevice::OnDraw(const DrawCall& draw) {
    if (!deferred_) {
        software::DrawJob job(State(), target_, draw, *pool_, *scratch_);
        job.Run();
        return;
    }
    std::unique_ptr<Scratch> scratch;
    if (spare_.empty()) {
        scratch = std::make_unique<Scratch>();
    } else {
        scratch = std::move(spare_.back());
        spare_.pop_back();
    }
    auto job = std::make_unique<software::DrawJob>(State(), target_, draw, *pool_, *scratch);
    job->Capture();
    // A small draw would be processed on this thread alone; kept for the queue, it is processed
    // beside the other small draws instead, each thread taking draws.
    const bool small = job->Small();
    if (small) {
        job->KeepData();
    } else if (job->Process(queuedBands_) == 0) {
        spare_.push_back(std::move(scratch));
        return;
    }
    queue_.push_back(Queued{{}, std::move(scratch), std::move(job), {}, small});
    Queued& queued = queue_.back();
    queued.job->ForEachTexture([&](const TextureImpl* sampled) {
        for (TextureImpl* bound : State().textures)
            if (bound == sampled && std::find(queued.textures.begin(), queued.textures.end(),
                                              bound) == queued.textures.end()) {
                // Recorded before it is bound, so that DropQueue unbinds whatever was bound.
                queued.textures.push_back(bound);
                bound->Bind();
            }
    });
    queuedBytes_ += small ? queued.job->FootprintEstimate() : queued.job->Footprint();
    if (queuedBytes_ > kQueueBytes || queue_.size() >= kQueueItems) Flush();
}

void SoftwareDevice::OnReadBack(std::uint32_t* pixels) {
    Flush();
    std::copy(target_.color.begin(), target_.color.end(), pixels);
}

bool SoftwareDevice::OnPresent(HWND window) {
    Flush();
    window->PresentFrame(target_.color.data(), static_cast<int>(target_.width),
                         static_cast<int>(target_.height), static_cast<int>(target_.width * 4));
    return true;
}
