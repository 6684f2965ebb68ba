#include "Ixo_DX8_LightChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "Ixo_VectorChannel.h"
#include "UniqueDirectGraphics.h"

#include <cmath>

namespace {
// Down and forwards, as a light over the viewer's shoulder.
const D3DXVECTOR3 kDefaultDirection(0.0f, -1.0f, 1.0f);
} // namespace

Ixo_DX8_LightChannel::Ixo_DX8_LightChannel() {
    SetChannelName(kLightChannelName);
    SetChildCreationCount(2);
    SetChildCreateType(
        ChildCreation("Direction", kVectorChannelGuid, kVectorChannelName, kDirectionLink),
        kDirectionLink);
    SetChildCreateType(ChildCreation("Colour", kVectorChannelGuid, kVectorChannelName, kColourLink),
                       kColourLink);
}

Ixo_DX8_LightChannel::~Ixo_DX8_LightChannel() = default;

void Ixo_DX8_LightChannel::CallChannel() {
    Ixo_DX8_DirectGraphicsChannel* directGraphics = GetUniqueDirectGraphics(engine);
    IDirect3DDevice8* device = directGraphics ? directGraphics->GetDirect3dDevice() : nullptr;
    if (!device) return;

    D3DXVECTOR3 direction = kDefaultDirection;
    if (auto* child = GetChildOfFamily<Ixo_VectorChannel>(this, kDirectionLink, kVectorChannelGuid))
        direction = child->GetVector();
    // A direction of no length (or not a number) points nowhere; the default
    // keeps the scene lit.
    const float length = D3DXVec3Length(&direction);
    if (!(length > 0.0f) || !std::isfinite(length)) direction = kDefaultDirection;
    D3DXVec3Normalize(&direction, &direction);

    D3DXVECTOR3 colour(1.0f, 1.0f, 1.0f);
    if (auto* child = GetChildOfFamily<Ixo_VectorChannel>(this, kColourLink, kVectorChannelGuid))
        colour = child->GetVector();

    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {colour.x, colour.y, colour.z, 1.0f};
    light.Specular = {colour.x, colour.y, colour.z, 1.0f};
    light.Direction = direction;
    light.Range = 1000.0f;
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    directGraphics->SetRenderState(D3DRS_LIGHTING, TRUE);
}

ORV_CHANNEL_MODULE(Ixo_DX8_LightChannel, kLightChannelName, kLightChannelGuid, kLightChannelGuid, 0)
