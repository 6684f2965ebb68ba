#include "Ixo_DX8_D3DDeviceUse.h"

#include "BaseTypes.h"
#include "ChannelModule.h"

Ixo_DX8_D3DDeviceUse::Ixo_DX8_D3DDeviceUse() {
    SetChannelName(kDeviceUseChannelName);
}

// Out of line: the class's key function (see Ixo_FloatChannel).
Ixo_DX8_D3DDeviceUse::~Ixo_DX8_D3DDeviceUse() = default;

void Ixo_DX8_D3DDeviceUse::InvalidateDeviceObjects() {
    deviceObjectsValid = false;
}

void Ixo_DX8_D3DDeviceUse::InvalidateDirectGraphics() {
    directGraphics = nullptr;
}

ORV_CHANNEL_MODULE(Ixo_DX8_D3DDeviceUse, kDeviceUseChannelName, kDeviceUseChannelGuid,
                   kDeviceUseChannelGuid, 0)
