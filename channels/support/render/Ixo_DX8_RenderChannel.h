#pragma once
// The root action of a frame: clears the picture and the depth buffer, draws
// the channels linked at its "Scene" position in their order between the
// beginning and the end of the scene, and presents the result. Without a
// device (lost, or never created) the frame is skipped.
#include "Kry_Channel.h"

// {FD1D5E57-EDD8-490B-AE12-490DCF327DE2} "DX8 Render".
constexpr GUID kRenderChannelGuid = {
    0xFD1D5E57, 0xEDD8, 0x490B, {0xAE, 0x12, 0x49, 0x0D, 0xCF, 0x32, 0x7D, 0xE2}};
inline constexpr const char* kRenderChannelName = "DX8 Render";

class ORV_EXPORT Ixo_DX8_RenderChannel : public Kry_Channel {
public:
    enum LinkPosition : int {
        kClearColourLink = 0, // a vector, each component 0 to 1; black without one
        kSceneLink = 1,       // the channels called each frame, in order
    };

    Ixo_DX8_RenderChannel();
    ~Ixo_DX8_RenderChannel() override;

    void CallChannel() override;
};
