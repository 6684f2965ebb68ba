/*
 * Draws one mesh with its own material, colour and texture. CallChannel works out the material
 * from the stored one and the linked colour, sets it and the texture on the device, turns on alpha
 * blending if the result is not opaque, calls the mesh channel to do the drawing, and then puts
 * the blend states back and removes the texture. The materialSet flag separates a material that
 * was given from the default one: it decides whether the stored material is sent without a linked
 * colour and whether it is saved.
 */
#include "Ixo_DX8_ObjectPartChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "Ixo_DX8_DirectGraphicsChannel.h"
#include "Ixo_DX8_ObjectDataChannel.h"
#include "Ixo_DX8_TextureChannel.h"
#include "Ixo_VectorChannel.h"
#include "ValueRecord.h"

#include <algorithm>
#include <cmath>

namespace record = orv::value_record;

namespace {

// A channel that only has the wanted type as its base type passes too. The callers check for null
// first.
bool IsOfType(Kry_Channel* channel, const GUID& type) {
    const ChannelType channelType = channel->GetChannelType();
    return channelType.typeGuid == type || channelType.baseTypeGuid == type;
}

// Colours outside 0 to 1 (or not numbers at all) would light the mesh with
// negative or unbounded light.
float ColourComponent(float value) {
    // Not a number fails the comparison as well and becomes 0.
    if (!(value > 0)) return 0;
    return std::min(value, 1.0f);
}

// Alpha is bounded along with the colours, so the later test for less than 1 works on a value
// between 0 and 1.
D3DCOLORVALUE Clamped(const D3DCOLORVALUE& colour) {
    return {ColourComponent(colour.r), ColourComponent(colour.g), ColourComponent(colour.b),
            ColourComponent(colour.a)};
}

// Plain white without highlight or glow, and opaque. It is also what LoadChannel starts from, so
// these values stand in for any block a record lacks.
D3DMATERIAL8 DefaultMaterial() {
    D3DMATERIAL8 material{};
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    material.Specular = {0, 0, 0, 1};
    material.Emissive = {0, 0, 0, 1};
    material.Power = 0;
    return material;
}

// Alpha is not written here; SaveChannel stores the one of the diffuse colour in a block of its
// own.
void SaveColour(KryFileSaver& saver, const char* tag, const D3DCOLORVALUE& colour) {
    const float rgb[3] = {colour.r, colour.g, colour.b};
    record::SaveFloats(saver, tag, rgb, 3);
}

// Reads a colour block when present; false when it is there but damaged.
bool LoadColour(KryFileLoader& loader, const char* tag, D3DCOLORVALUE* colour, bool* found) {
    // An absent block counts as success and leaves both the colour and the found flag untouched,
    // so the caller's default stays.
    if (!loader.GetInfoIfTag(tag)) return true;
    float rgb[3];
    if (!record::LoadFloats(loader, rgb, 3)) return false;
    colour->r = rgb[0];
    colour->g = rgb[1];
    colour->b = rgb[2];
    *found = true;
    return true;
}

// Follows the same contract as LoadColour for a single number: true when absent, false when the
// block cannot be read.
bool LoadFloat(KryFileLoader& loader, const char* tag, float* value, bool* found) {
    if (!loader.GetInfoIfTag(tag)) return true;
    if (!record::LoadFloats(loader, value, 1)) return false;
    *found = true;
    return true;
}

// A render state or stage state that the part changes for its draw and puts back after it.
struct SavedRenderState {
    D3DRENDERSTATETYPE state;
    // Holds the value to set before the draw and, once CallChannel has swapped it, the previous
    // value to put back.
    DWORD value;
};
struct SavedStageState {
    D3DTEXTURESTAGESTATETYPE type;
    DWORD value;
};

} // namespace

Ixo_DX8_ObjectPartChannel::Ixo_DX8_ObjectPartChannel() : material(DefaultMaterial()) {
    SetChannelName(kObjectPartChannelName);
    SetChildCreationCount(3);
    SetChildCreateType(
        ChildCreation("Object Data", kObjectDataChannelGuid, kObjectDataChannelName, kMeshLink),
        kMeshLink);
    SetChildCreateType(ChildCreation("Colour", kVectorChannelGuid, kVectorChannelName, kColourLink),
                       kColourLink);
    SetChildCreateType(
        ChildCreation("Texture", kTextureChannelGuid, kTextureChannelName, kTextureLink),
        kTextureLink);
}

Ixo_DX8_ObjectPartChannel::~Ixo_DX8_ObjectPartChannel() = default;

void Ixo_DX8_ObjectPartChannel::DoDependencyInit(Kry_List* dependencies) {
    AddChannelGuidDepend(kDeviceUseChannelGuid, dependencies);
    AddChannelGuidDepend(kObjectDataChannelGuid, dependencies);
}

// The values are kept as given; CallChannel bounds a copy, so GetMaterial and the saved record
// return what was set here.
void Ixo_DX8_ObjectPartChannel::SetMaterial(const D3DMATERIAL8& value) {
    material = value;
    materialSet = true;
    SetTimeStamp();
}

D3DMATERIAL8 Ixo_DX8_ObjectPartChannel::GetMaterial() {
    return material;
}

bool Ixo_DX8_ObjectPartChannel::GetIfMaterialSet() {
    return materialSet;
}

// Besides restoring the default, this stops the material from being sent to the device and from
// being saved.
void Ixo_DX8_ObjectPartChannel::ClearMaterial() {
    material = DefaultMaterial();
    materialSet = false;
    SetTimeStamp();
}

void Ixo_DX8_ObjectPartChannel::CallChannel() {
    TraceCall();
    Kry_Channel* meshChannel = GetChild(kMeshLink);
    if (!meshChannel || !IsOfType(meshChannel, kObjectDataChannelGuid)) return;
    auto* mesh = static_cast<Ixo_DX8_ObjectDataChannel*>(meshChannel);
    IDirect3DDevice8* device = directGraphics ? directGraphics->GetDirect3dDevice() : nullptr;
    // Without a device the mesh is still called, but no material, texture or blending is applied.
    if (!device) {
        mesh->CallChannel();
        return;
    }

    Kry_Channel* colourChannel = GetChild(kColourLink);
    const bool colourLinked = colourChannel && IsOfType(colourChannel, kVectorChannelGuid);
    // Worked on as a copy, so that clamping and the linked colour never reach the stored material.
    D3DMATERIAL8 drawn = material;
    drawn.Diffuse = Clamped(material.Diffuse);
    drawn.Ambient = Clamped(material.Ambient);
    drawn.Specular = Clamped(material.Specular);
    drawn.Emissive = Clamped(material.Emissive);
    // A negative, infinite or non-numeric power is replaced by 0.
    if (!(drawn.Power >= 0) || !std::isfinite(drawn.Power)) drawn.Power = 0;
    // The linked colour replaces diffuse and ambient but keeps the material's diffuse alpha, so a
    // half-transparent part stays half transparent when it is recoloured.
    if (colourLinked) {
        const D3DXVECTOR3 colour = static_cast<Ixo_VectorChannel*>(colourChannel)->GetVector();
        const D3DCOLORVALUE value{ColourComponent(colour.x), ColourComponent(colour.y),
                                  ColourComponent(colour.z), drawn.Diffuse.a};
        drawn.Diffuse = value;
        drawn.Ambient = value;
        // A colour on its own gives a matt surface; a material that was set keeps its highlight
        // and glow.
        if (!materialSet) {
            drawn.Specular = D3DCOLORVALUE{0, 0, 0, 1};
            drawn.Emissive = D3DCOLORVALUE{0, 0, 0, 1};
            drawn.Power = 0;
        }
    }
    // With neither a colour nor a material, nothing is sent and the device's current material is
    // left alone.
    if (colourLinked || materialSet) device->SetMaterial(&drawn);

    IDirect3DTexture8* texture = nullptr;
    Kry_Channel* textureChannel = GetChild(kTextureLink);
    // Unlike the mesh and colour links, this one wants the exact type; a channel that merely has
    // it as its base type is ignored.
    if (textureChannel && textureChannel->GetChannelType().typeGuid == kTextureChannelGuid)
        texture = static_cast<Ixo_DX8_TextureChannel*>(textureChannel)->GetTexture();
    if (texture) device->SetTexture(0, texture);

    // A part that is not opaque is blended over what lies behind it by its alpha: the
    // texture's alpha times the material's, or the material's alone without a texture.
    const bool blend = (colourLinked || materialSet) && drawn.Diffuse.a < 1.0f;
    SavedRenderState renderStates[] = {{D3DRS_ALPHABLENDENABLE, TRUE},
                                       {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                                       {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}};
    // With a texture alpha of 0.5 and a material alpha of 0.5 the product is 0.25, so the result
    // is a quarter of the part and three quarters of what lies behind it.
    SavedStageState stageStates[] = {{D3DTSS_ALPHAOP, texture ? DWORD(D3DTOP_MODULATE)
                                                              : DWORD(D3DTOP_SELECTARG1)},
                                     {D3DTSS_ALPHAARG1, texture ? D3DTA_TEXTURE : D3DTA_DIFFUSE},
                                     {D3DTSS_ALPHAARG2, D3DTA_DIFFUSE}};
    if (blend) {
        // Iterates by reference because each entry is swapped in place: the old value is read, the
        // new one set, and the old one kept in the entry for after the draw.
        for (SavedRenderState& saved : renderStates) {
            DWORD previous = 0;
            device->GetRenderState(saved.state, &previous);
            directGraphics->SetRenderState(saved.state, saved.value);
            saved.value = previous;
        }
        for (SavedStageState& saved : stageStates) {
            DWORD previous = 0;
            device->GetTextureStageState(0, saved.type, &previous);
            directGraphics->SetTextureStageState(0, saved.type, saved.value);
            saved.value = previous;
        }
    }

    mesh->CallChannel();

    // Tests the same constant as the swap above, so the entries hold previous values whenever they
    // are written back.
    if (blend) {
        for (const SavedRenderState& saved : renderStates)
            directGraphics->SetRenderState(saved.state, saved.value);
        for (const SavedStageState& saved : stageStates)
            directGraphics->SetTextureStageState(0, saved.type, saved.value);
    }
    // The next part draws untextured unless it sets a texture of its own.
    if (texture && directGraphics && directGraphics->GetDirect3dDevice() == device)
        device->SetTexture(0, nullptr);
}

bool Ixo_DX8_ObjectPartChannel::SaveChannel(KryFileSaver& saver) {
    if (!Kry_Channel::SaveChannel(saver)) return false;
    // Without a set material no block is written, and such a record loads again with materialSet
    // false.
    if (!materialSet) return true;
    SaveColour(saver, "OPDF", material.Diffuse);
    SaveColour(saver, "OPAM", material.Ambient);
    SaveColour(saver, "OPSP", material.Specular);
    SaveColour(saver, "OPEM", material.Emissive);
    record::SaveFloats(saver, "OPPW", &material.Power, 1);
    // SaveColour leaves alpha out, so a diffuse colour of (1, 0, 0) with alpha 0.5 is stored as 1,
    // 0, 0 in "OPDF" and 0.5 here.
    record::SaveFloats(saver, "OPAL", &material.Diffuse.a, 1);
    return true;
}

bool Ixo_DX8_ObjectPartChannel::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    // Starts from the default rather than the current material, so nothing of an earlier material
    // survives a reload.
    D3DMATERIAL8 loaded = DefaultMaterial();
    bool found = false;
    bool intact = LoadColour(loader, "OPDF", &loaded.Diffuse, &found);
    // The load call stands before "&& intact" on purpose: the other way round, one damaged block
    // would short-circuit the reading of those after it.
    intact = LoadColour(loader, "OPAM", &loaded.Ambient, &found) && intact;
    intact = LoadColour(loader, "OPSP", &loaded.Specular, &found) && intact;
    intact = LoadColour(loader, "OPEM", &loaded.Emissive, &found) && intact;
    intact = LoadFloat(loader, "OPPW", &loaded.Power, &found) && intact;
    intact = LoadFloat(loader, "OPAL", &loaded.Diffuse.a, &found) && intact;
    material = loaded;
    // One readable block is enough to count as a set material; the blocks that are absent keep
    // their defaults.
    materialSet = found;
    if (!intact && engine)
        engine->showErrorMessage("Ixo_DX8_ObjectPartChannel::LoadChannel: a material block has "
                                 "the wrong size",
                                 GetChannelName() ? GetChannelName() : "");
    // Damaged blocks are reported above but do not fail the load, so the channel and its links
    // remain usable.
    return true;
}

ORV_CHANNEL_MODULE(Ixo_DX8_ObjectPartChannel, kObjectPartChannelName, kObjectPartChannelGuid,
                   kDeviceUseChannelGuid, 0)
