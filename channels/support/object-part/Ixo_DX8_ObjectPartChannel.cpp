#include "Ixo_DX8_ObjectPartChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "Ixo_DX8_DirectGraphicsChannel.h"
#include "Ixo_DX8_ObjectDataChannel.h"
#include "Ixo_VectorChannel.h"

#include <algorithm>
#include <cmath>

namespace {

bool IsOfType(Kry_Channel* channel, const GUID& type) {
    const ChannelType channelType = channel->GetChannelType();
    return channelType.typeGuid == type || channelType.baseTypeGuid == type;
}

// Colours outside 0 to 1 (or not numbers at all) would light the mesh with
// negative or unbounded light.
float ColourComponent(float value) {
    if (!(value > 0)) return 0;
    return std::min(value, 1.0f);
}

} // namespace

Ixo_DX8_ObjectPartChannel::Ixo_DX8_ObjectPartChannel() {
    SetChannelName(kObjectPartChannelName);
    SetChildCreationCount(2);
    SetChildCreateType(
        ChildCreation("Object Data", kObjectDataChannelGuid, kObjectDataChannelName, kMeshLink),
        kMeshLink);
    SetChildCreateType(ChildCreation("Colour", kVectorChannelGuid, kVectorChannelName, kColourLink),
                       kColourLink);
}

Ixo_DX8_ObjectPartChannel::~Ixo_DX8_ObjectPartChannel() = default;

void Ixo_DX8_ObjectPartChannel::DoDependencyInit(Kry_List* dependencies) {
    AddChannelGuidDepend(kDeviceUseChannelGuid, dependencies);
    AddChannelGuidDepend(kObjectDataChannelGuid, dependencies);
}

void Ixo_DX8_ObjectPartChannel::CallChannel() {
    Kry_Channel* meshChannel = GetChild(kMeshLink);
    if (!meshChannel || !IsOfType(meshChannel, kObjectDataChannelGuid)) return;
    auto* mesh = static_cast<Ixo_DX8_ObjectDataChannel*>(meshChannel);

    Kry_Channel* colourChannel = GetChild(kColourLink);
    IDirect3DDevice8* device = directGraphics ? directGraphics->GetDirect3dDevice() : nullptr;
    if (colourChannel && device && IsOfType(colourChannel, kVectorChannelGuid)) {
        const D3DXVECTOR3 colour = static_cast<Ixo_VectorChannel*>(colourChannel)->GetVector();
        const D3DCOLORVALUE value{ColourComponent(colour.x), ColourComponent(colour.y),
                                  ColourComponent(colour.z), 1.0f};
        D3DMATERIAL8 material{};
        material.Diffuse = value;
        material.Ambient = value;
        material.Specular = D3DCOLORVALUE{0, 0, 0, 1};
        material.Emissive = D3DCOLORVALUE{0, 0, 0, 1};
        material.Power = 0;
        device->SetMaterial(&material);
    }
    mesh->CallChannel();
}

ORV_CHANNEL_MODULE(Ixo_DX8_ObjectPartChannel, kObjectPartChannelName, kObjectPartChannelGuid,
                   kDeviceUseChannelGuid, 0)
