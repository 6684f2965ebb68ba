// Render states through the direct graphics channel's cache, set to the value
// they already have (the common case: channels set their states every frame),
// beside the same call made on the device directly, and beside changes that
// pass the cache. Also the frustum test of one box. The channel comes from its
// real module, on the software device of a headless window. Reports items
// (calls or boxes) per second of CPU time.
#include "BenchInstallation.h"
#include "ChannelList.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "UniqueDirectGraphics.h"
#include "Window.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The installation with its direct graphics channel, whose device every case needs.
struct GraphicsInstallation : BenchInstallation {
    GraphicsInstallation() : directGraphics(GetUniqueDirectGraphics(&engine)) {
        if (!directGraphics || !directGraphics->GetDirect3dDevice()) {
            std::fprintf(stderr, "no direct graphics channel or device\n");
            std::abort();
        }
    }
    Ixo_DX8_DirectGraphicsChannel* directGraphics;
};

// Eight states a drawing channel typically sets, with the values that
// SetDeviceStates left in place.
constexpr unsigned long kStates[8][2] = {
    {D3DRS_ZENABLE, 1},          {D3DRS_CULLMODE, 3},    {D3DRS_ALPHABLENDENABLE, 0},
    {D3DRS_SRCBLEND, 2},         {D3DRS_DESTBLEND, 2},   {D3DRS_SPECULARENABLE, 0},
    {D3DRS_NORMALIZENORMALS, 1}, {D3DRS_LOCALVIEWER, 1},
};

void BM_SetRenderState_SameValueThroughCache(benchmark::State& state) {
    GraphicsInstallation installed;
    Ixo_DX8_DirectGraphicsChannel* channel = installed.directGraphics;
    for (auto _ : state)
        for (const auto& [renderState, value] : kStates)
            channel->SetRenderState(renderState, value);
    state.SetItemsProcessed(state.iterations() * 8);
}

void BM_SetRenderState_SameValueOnDevice(benchmark::State& state) {
    GraphicsInstallation installed;
    IDirect3DDevice8* device = installed.directGraphics->GetDirect3dDevice();
    for (auto _ : state)
        for (const auto& [renderState, value] : kStates)
            device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(renderState),
                                   static_cast<DWORD>(value));
    state.SetItemsProcessed(state.iterations() * 8);
}

// Every call changes the state: the cache is updated and the device called.
void BM_SetRenderState_ChangedThroughCache(benchmark::State& state) {
    GraphicsInstallation installed;
    Ixo_DX8_DirectGraphicsChannel* channel = installed.directGraphics;
    unsigned long cull = 1;
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) {
            cull = cull == 1 ? 3 : 1;
            channel->SetRenderState(D3DRS_CULLMODE, cull);
        }
    }
    state.SetItemsProcessed(state.iterations() * 8);
}

void BM_CheckAABBVisible(benchmark::State& state) {
    GraphicsInstallation installed;
    Ixo_DX8_DirectGraphicsChannel* channel = installed.directGraphics;
    // Boxes in a row across the view at distance 50: some in view, some not.
    D3DXVECTOR3 mins[16], maxs[16];
    for (int i = 0; i < 16; ++i) {
        mins[i] = D3DXVECTOR3(-80.0f + 10.0f * i, -1, 49);
        maxs[i] = D3DXVECTOR3(-78.0f + 10.0f * i, 1, 51);
    }
    int visible = 0;
    for (auto _ : state)
        for (int i = 0; i < 16; ++i)
            visible += channel->CheckAABBVisible(mins[i], maxs[i]);
    benchmark::DoNotOptimize(visible);
    state.SetItemsProcessed(state.iterations() * 16);
}

BENCHMARK(BM_SetRenderState_SameValueThroughCache);
BENCHMARK(BM_SetRenderState_SameValueOnDevice);
BENCHMARK(BM_SetRenderState_ChangedThroughCache);
BENCHMARK(BM_CheckAABBVisible);

} // namespace

BENCHMARK_MAIN();
