#include "Ixo_DX8_D3DDeviceUse.h"

#include "BaseTypes.h"
#include "ChannelInternal.h"
#include "ChannelModule.h"
#include "UniqueDirectGraphics.h"

namespace {
// The direct graphics channel's list of device users.
constexpr int kTexturesLink = 0;
} // namespace

Ixo_DX8_D3DDeviceUse::Ixo_DX8_D3DDeviceUse() {
    SetChannelName(kDeviceUseChannelName);
}

// The direct graphics channel outlives its users only by chance (they live in
// any group, it in the engine's unique channels), so a user that goes first
// takes itself out of its list: a later device reset would otherwise call
// into a destroyed channel.
Ixo_DX8_D3DDeviceUse::~Ixo_DX8_D3DDeviceUse() {
    SetDirectGraphics(nullptr);
}

void Ixo_DX8_D3DDeviceUse::SetDirectGraphics(Ixo_DX8_DirectGraphicsChannel* channel) {
    if (channel == directGraphics) return;
    if (directGraphics) {
        for (int i = directGraphics->GetChildCount() - 1; i >= 0; --i)
            if (channelInternal.GetInternalChild(directGraphics, i) == this)
                channelInternal.RemoveChildPosition(directGraphics, i);
    }
    directGraphics = nullptr;
    if (channel && channel->SetChild(this, -1, kTexturesLink) >= 0) directGraphics = channel;
}

void Ixo_DX8_D3DDeviceUse::OneTimeInitialize() {
    if (!directGraphics) SetDirectGraphics(GetUniqueDirectGraphics(engine));
}

void Ixo_DX8_D3DDeviceUse::InvalidateDeviceObjects() {
    deviceObjectsValid = false;
}

void Ixo_DX8_D3DDeviceUse::InvalidateDirectGraphics() {
    directGraphics = nullptr;
}

ORV_CHANNEL_MODULE(Ixo_DX8_D3DDeviceUse, kDeviceUseChannelName, kDeviceUseChannelGuid,
                   kDeviceUseChannelGuid, 0)
