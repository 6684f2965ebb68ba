#pragma once
// The viewer of a scene: sets the device's view transform from the camera's
// world matrix (a "Camera Matrix" child, such as a motion channel) and brings
// the view frustum up to date; an optional "Zoom" child narrows or widens the
// view. Called as an action, before the objects it should show.
#include "Kry_Channel.h"

// {A5EBB1F3-5160-4F54-89D8-820E24FBCA4C} "DX8 Camera".
constexpr GUID kCameraChannelGuid = {
    0xA5EBB1F3, 0x5160, 0x4F54, {0x89, 0xD8, 0x82, 0x0E, 0x24, 0xFB, 0xCA, 0x4C}};
inline constexpr const char* kCameraChannelName = "DX8 Camera";

class ORV_EXPORT Ixo_DX8_CameraChannel : public Kry_Channel {
public:
    enum LinkPosition : int {
        kCameraMatrixLink = 0, // the camera's world matrix; the identity without one
        kZoomLink = 1,         // the projection's zoom; the current one without a child
    };

    Ixo_DX8_CameraChannel();
    ~Ixo_DX8_CameraChannel() override;

    void CallChannel() override;
};
