/*
 * Sets the view and zoom for drawing from two child channels, a camera matrix and a float. Each
 * call writes the view transform first, then the projection if the zoom changed, and last
 * recalculates the frustum planes. Without a device, or with a matrix that has no inverse, it
 * returns early and changes nothing.
 */
#include "Ixo_DX8_CameraChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "Ixo_FloatChannel.h"
#include "Ixo_MatrixChannel.h"
#include "UniqueDirectGraphics.h"

#include <cmath>

Ixo_DX8_CameraChannel::Ixo_DX8_CameraChannel() {
    SetChannelName(kCameraChannelName);
    SetChildCreationCount(2);
    SetChildCreateType(
        ChildCreation("Camera Matrix", kMatrixChannelGuid, kMatrixChannelName, kCameraMatrixLink),
        kCameraMatrixLink);
    SetChildCreateType(ChildCreation("Zoom", kFloatChannelGuid, kFloatChannelName, kZoomLink),
                       kZoomLink);
}

Ixo_DX8_CameraChannel::~Ixo_DX8_CameraChannel() = default;

void Ixo_DX8_CameraChannel::CallChannel() {
    TraceCall();
    Ixo_DX8_DirectGraphicsChannel* directGraphics = GetUniqueDirectGraphics(engine);
    IDirect3DDevice8* device = directGraphics ? directGraphics->GetDirect3dDevice() : nullptr;
    if (!device) return;

    D3DXMATRIX view;
    D3DXMatrixIdentity(&view);
    if (auto* camera =
            GetChildOfFamily<Ixo_MatrixChannel>(this, kCameraMatrixLink, kMatrixChannelGuid)) {
        // The child holds the camera's place in the world, and the view is its inverse: a camera
        // moved to z = -5 shifts the world by +5.
        const D3DXMATRIX world = camera->GetMatrix();
        // A camera squashed flat has no inverse; it keeps last frame's view.
        if (!D3DXMatrixInverse(&view, nullptr, &world)) return;
    }
    device->SetTransform(D3DTS_VIEW, &view);

    if (auto* zoomChild = GetChildOfFamily<Ixo_FloatChannel>(this, kZoomLink, kFloatChannelGuid)) {
        const float zoom = zoomChild->GetFloat();
        // The planes and lens scale are read back and passed on unchanged, so only the zoom
        // differs.
        const ProjectionInfo projection = directGraphics->GetProjectionInformation();
        // A zoom of 0 (or not a number) has no projection; the last one stays.
        if (zoom != 0.0f && std::isfinite(zoom) && zoom != projection.zoom)
            directGraphics->SetProjectionMatrix(projection.nearPlane, projection.farPlane,
                                                projection.lensScale, zoom);
    }
    // The planes depend on view and projection, so this has to follow both.
    directGraphics->CalcFrustumPlanes();
}

ORV_CHANNEL_MODULE(Ixo_DX8_CameraChannel, kCameraChannelName, kCameraChannelGuid,
                   kCameraChannelGuid, 0)
