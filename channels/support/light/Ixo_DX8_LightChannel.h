#pragma once
// A directional light for the scene: when called, it makes light 0 of the
// device shine along its "Direction" child in the colour of its "Colour" child
// (components 0 to 1) and turns lighting on. It can also set the scene's
// ambient light, which lights every face, so that faces turned away from the
// light are not black.
#include "D3DXMath.h"
#include "Kry_Channel.h"

// {E009F372-9A54-4AE1-A544-B4E46FF2D17A} "DX8 Light".
constexpr GUID kLightChannelGuid = {
    0xE009F372, 0x9A54, 0x4AE1, {0xA5, 0x44, 0xB4, 0xE4, 0x6F, 0xF2, 0xD1, 0x7A}};
inline constexpr const char* kLightChannelName = "DX8 Light";

class ORV_EXPORT Ixo_DX8_LightChannel : public Kry_Channel {
public:
    enum LinkPosition : int {
        kDirectionLink = 0, // where the light shines to; (0, -1, 1) without a child
        kColourLink = 1,    // white without a child
    };

    Ixo_DX8_LightChannel();
    ~Ixo_DX8_LightChannel() override;

    void CallChannel() override;
    // The light's record, then the ambient colour when one is set. A record
    // without it loads as a light that leaves the ambient light alone.
    bool SaveChannel(KryFileSaver& saver) override;
    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override;

    // The ambient colour (components 0 to 1) that calling the light sets on
    // the device; ClearAmbient leaves the device's ambient state as it is.
    virtual void SetAmbient(const D3DXVECTOR3& colour);
    virtual void ClearAmbient();
    virtual bool HasAmbient();
    virtual D3DXVECTOR3 GetAmbient();

protected:
    bool hasAmbient = false;
    D3DXVECTOR3 ambient{0.0f, 0.0f, 0.0f};
};
