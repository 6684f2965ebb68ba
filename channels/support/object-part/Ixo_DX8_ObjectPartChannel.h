#pragma once
// One mesh of an object with its material: the first child is the object data channel it
// draws, an optional "Colour" vector gives a plain material colour (red, green, blue, each 0
// to 1), and an optional "Texture" channel is set on texture stage 0 while the mesh draws.
// A part may also carry a whole material (diffuse, ambient, specular and emissive colours,
// specular power and alpha) in its record; a part whose alpha is below 1 is blended over
// what lies behind it. A linked colour replaces the material's diffuse and ambient colours.
//
// The order of the virtual operations below is part of the interface between modules.
#include "Ixo_DX8_D3DDeviceUse.h"
#include "Ixo_DX8_ObjectChannel.h"
#include "d3d8.h"

class ORV_EXPORT Ixo_DX8_ObjectPartChannel : public Ixo_DX8_D3DDeviceUse {
public:
    enum LinkPosition : int {
        kMeshLink = 0,
        kColourLink = 1,
        kTextureLink = 2,
    };

    Ixo_DX8_ObjectPartChannel();
    ~Ixo_DX8_ObjectPartChannel() override;

    // Sets the material and the texture, calls the mesh, and puts back what it changed.
    void CallChannel() override;
    void DoDependencyInit(Kry_List* dependencies) override;
    // The Kry_Channel record, then, for a part with a material, its blocks ("OPDF" diffuse,
    // "OPAM" ambient, "OPSP" specular, "OPEM" emissive colours, "OPPW" power, "OPAL" alpha).
    // Records without them load as parts without a material, as before materials existed.
    bool SaveChannel(KryFileSaver& saver) override;
    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override;

    // 1. Gives the part a material; its alpha is the diffuse colour's alpha.
    virtual void SetMaterial(const D3DMATERIAL8& material);
    // 2. The part's material (white diffuse and ambient, opaque, when none was given).
    virtual D3DMATERIAL8 GetMaterial();
    // 3. Whether the part has a material of its own. A part without one and without a colour
    // leaves the device's material as it finds it.
    virtual bool GetIfMaterialSet();
    // 4. Takes the part's material away.
    virtual void ClearMaterial();

private:
    D3DMATERIAL8 material;
    bool materialSet = false;
};
