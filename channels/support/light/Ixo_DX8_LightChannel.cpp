/*
 * Turns the two vector children into a directional light in slot 0 of the device, falling back to
 * a default direction and to white. The ambient colour is separate: it is held in the channel
 * itself, guarded by hasAmbient, and is both sent to the device and written to the record only
 * while that flag is set. Calling the channel changes device state that stays in force afterwards,
 * so it has to run before the meshes it should light.
 */
#include "Ixo_DX8_LightChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "Ixo_VectorChannel.h"
#include "UniqueDirectGraphics.h"
#include "ValueRecord.h"

#include <algorithm>
#include <cmath>

namespace record = orv::value_record;

namespace {
// Down and forwards, as a light over the viewer's shoulder.
const D3DXVECTOR3 kDefaultDirection(0.0f, -1.0f, 1.0f);

// The ambient colour block: red, green, blue.
constexpr const char* kAmbientTag = "LAMB";

// One colour component as a byte; outside 0 to 1 (or not a number) it is
// clamped rather than wrapped.
DWORD ColourByte(float value) {
    // The negated test also catches a value that is not a number, which would pass a plain "value
    // <= 0" check.
    if (!(value > 0.0f)) return 0;
    return static_cast<DWORD>(std::lround(std::min(value, 1.0f) * 255.0f));
}

// The ambient render state takes a packed colour, not floats. A grey of 0.2 gives 51 for each
// component, so 0xFF333333.
DWORD PackColour(const D3DXVECTOR3& colour) {
    return 0xFF000000u | ColourByte(colour.x) << 16 | ColourByte(colour.y) << 8 |
           ColourByte(colour.z);
}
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
    TraceCall();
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
    // Done after the length check, as a zero vector cannot be normalized. The default becomes
    // about (0, -0.71, 0.71).
    D3DXVec3Normalize(&direction, &direction);

    D3DXVECTOR3 colour(1.0f, 1.0f, 1.0f);
    if (auto* child = GetChildOfFamily<Ixo_VectorChannel>(this, kColourLink, kVectorChannelGuid))
        colour = child->GetVector();

    // Fields not set below stay zero, including the light's own ambient colour, so ambient light
    // comes only from the render state.
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {colour.x, colour.y, colour.z, 1.0f};
    light.Specular = {colour.x, colour.y, colour.z, 1.0f};
    light.Direction = direction;
    light.Range = 1000.0f;
    // The slot is fixed, so a second light channel called later replaces this light instead of
    // adding to it.
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    directGraphics->SetRenderState(D3DRS_LIGHTING, TRUE);
    if (hasAmbient) directGraphics->SetRenderState(D3DRS_AMBIENT, PackColour(ambient));
}

bool Ixo_DX8_LightChannel::SaveChannel(KryFileSaver& saver) {
    if (!Kry_Channel::SaveChannel(saver)) return false;
    // Passes the address of x as an array of three floats, which relies on x, y and z lying next
    // to each other.
    if (hasAmbient) record::SaveFloats(saver, kAmbientTag, &ambient.x, 3);
    return true;
}

bool Ixo_DX8_LightChannel::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    // Cleared first, so that loading a record without the block over a light that had an ambient
    // colour drops the old one.
    hasAmbient = false;
    if (loader.GetInfoIfTag(kAmbientTag)) {
        float values[3];
        if (record::LoadFloats(loader, values, 3)) {
            ambient = D3DXVECTOR3(values[0], values[1], values[2]);
            hasAmbient = true;
        } else if (engine) {
            // A damaged block is reported but does not fail the load; the light then works without
            // an ambient colour.
            engine->showErrorMessage(
                "Ixo_DX8_LightChannel::LoadChannel: the ambient colour block has the wrong size",
                GetChannelName());
        }
    }
    return true;
}

// The colour is stored as given and clamped only when packed for the device, so GetAmbient and the
// saved record keep values outside 0 to 1.
void Ixo_DX8_LightChannel::SetAmbient(const D3DXVECTOR3& colour) {
    ambient = colour;
    hasAmbient = true;
}

// Only the flag is cleared. GetAmbient still returns the last colour, so HasAmbient has to be
// asked first.
void Ixo_DX8_LightChannel::ClearAmbient() {
    hasAmbient = false;
}

bool Ixo_DX8_LightChannel::HasAmbient() {
    return hasAmbient;
}

D3DXVECTOR3 Ixo_DX8_LightChannel::GetAmbient() {
    return ambient;
}

ORV_CHANNEL_MODULE(Ixo_DX8_LightChannel, kLightChannelName, kLightChannelGuid, kLightChannelGuid, 0)
