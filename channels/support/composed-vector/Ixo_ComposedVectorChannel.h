#pragma once
// A vector whose components follow float channels linked at its "X", "Y" and "Z" positions,
// so that values computed in a graph (a clock, an input axis, a value operator) can drive
// positions and rotations. A component without a link keeps its stored value, which is
// saved like a constant vector's.
#include "Ixo_VectorChannel.h"

// {564319B4-F9BC-49B2-8C75-916E10259F98} "Composed Vector".
constexpr GUID kComposedVectorChannelGuid = {
    0x564319B4, 0xF9BC, 0x49B2, {0x8C, 0x75, 0x91, 0x6E, 0x10, 0x25, 0x9F, 0x98}};
inline constexpr const char* kComposedVectorChannelName = "Composed Vector";

class ORV_EXPORT Ixo_ComposedVectorChannel : public Ixo_VectorChannel {
public:
    Ixo_ComposedVectorChannel();
    ~Ixo_ComposedVectorChannel() override;

    bool SaveChannel(KryFileSaver& saver) override;
    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override;
    // Reads the linked components once per frame.
    D3DXVECTOR3 GetVector() override;
};
