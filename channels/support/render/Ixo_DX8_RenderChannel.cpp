/*
 * Runs one frame on the shared device: clear, draw the scene children, present, and reset a lost
 * device once that is possible. The device pointer is fetched twice, before clearing and again
 * before presenting, because the children run in between. Without a clear colour vector the
 * background is black.
 */
#include "Ixo_DX8_RenderChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "Ixo_VectorChannel.h"
#include "UniqueDirectGraphics.h"

#include <cmath>

namespace {
// A colour component of 0 to 1 as a byte; out-of-range and NaN components are
// clamped rather than wrapped.
unsigned ColourByte(float component) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up as 0.
    if (!(component > 0.0f)) return 0;
    if (component >= 1.0f) return 255;
    // Adding 0.5 rounds to the nearest byte: 0.5 becomes 127.5 + 0.5 = 128. Components below 1
    // cannot exceed 255 here.
    return static_cast<unsigned>(component * 255.0f + 0.5f);
}
} // namespace

Ixo_DX8_RenderChannel::Ixo_DX8_RenderChannel() {
    SetChannelName(kRenderChannelName);
    SetChildCreationCount(2);
    SetChildCreateType(
        ChildCreation("Clear Colour", kVectorChannelGuid, kVectorChannelName, kClearColourLink),
        kClearColourLink);
    ChildCreation scene;
    scene.SetLinkName("Scene");
    SetChildCreateType(scene, kSceneLink);
}

Ixo_DX8_RenderChannel::~Ixo_DX8_RenderChannel() = default;

void Ixo_DX8_RenderChannel::CallChannel() {
    TraceCall();
    Ixo_DX8_DirectGraphicsChannel* directGraphics = GetUniqueDirectGraphics(engine);
    IDirect3DDevice8* device = directGraphics ? directGraphics->GetDirect3dDevice() : nullptr;
    if (!device) return;

    D3DCOLOR colour = D3DCOLOR_XRGB(0, 0, 0);
    if (auto* clear =
            GetChildOfFamily<Ixo_VectorChannel>(this, kClearColourLink, kVectorChannelGuid)) {
        const D3DXVECTOR3 c = clear->GetVector();
        colour = D3DCOLOR_XRGB(ColourByte(c.x), ColourByte(c.y), ColourByte(c.z));
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0);
    // EndScene is called only after a successful BeginScene. If that fails, the children are
    // skipped but the cleared picture is still presented.
    if (SUCCEEDED(device->BeginScene())) {
        const int count = GetChildLinkPositionCount(kSceneLink);
        for (int n = 0; n < count; ++n)
            if (Kry_Channel* child = GetChildFromLinkPosition(kSceneLink, n)) child->CallChannel();
        device->EndScene();
    }
    // A child may have reset or replaced the device while drawing.
    device = directGraphics->GetDirect3dDevice();
    if (!device) return;
    // D3DERR_DEVICENOTRESET means the lost device can be reset now. While TestCooperativeLevel
    // still answers D3DERR_DEVICELOST, no reset is tried.
    if (device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST &&
        device->TestCooperativeLevel() == D3DERR_DEVICENOTRESET)
        directGraphics->ResetDevice();
}

ORV_CHANNEL_MODULE(Ixo_DX8_RenderChannel, kRenderChannelName, kRenderChannelGuid,
                   kRenderChannelGuid, 0)
