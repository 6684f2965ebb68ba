#pragma once
// One mesh of an object: its first child is the object data channel it draws,
// and an optional "Colour" vector gives the material colour (red, green, blue,
// each 0 to 1) set on the device before the mesh is called. It keeps only the
// channel record in files.
#include "Ixo_DX8_D3DDeviceUse.h"
#include "Ixo_DX8_ObjectChannel.h"

class ORV_EXPORT Ixo_DX8_ObjectPartChannel : public Ixo_DX8_D3DDeviceUse {
public:
    enum LinkPosition : int {
        kMeshLink = 0,
        kColourLink = 1,
    };

    Ixo_DX8_ObjectPartChannel();
    ~Ixo_DX8_ObjectPartChannel() override;

    // Sets the material colour when a colour is linked, then calls the mesh.
    void CallChannel() override;
    void DoDependencyInit(Kry_List* dependencies) override;
};
