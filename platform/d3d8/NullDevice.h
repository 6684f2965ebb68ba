#pragma once
// The null backend: a device that checks and keeps every state like the software device but
// draws nothing, so that tests and benchmarks of the channel graph run without pixel cost.
// Its back buffer reads back as black.
#include "DeviceCore.h"

#include <algorithm>

class NullDevice final : public DeviceCore {
public:
    using DeviceCore::DeviceCore;

protected:
    void OnSwapChain(const SwapChainSetup&) override {}
    void OnClear(const RECT&, DWORD, D3DCOLOR, float, DWORD) override {}
    void OnDraw(const DrawCall&) override {}
    void OnReadBack(std::uint32_t* pixels) override {
        std::fill_n(pixels, static_cast<std::size_t>(Setup().width) * Setup().height, 0u);
    }
};
