// A stand-in for the direct graphics module, installed by the object tests
// only while the real module is not part of the build: it owns a null-backend
// device on a small headless window (the device keeps every state it is given
// and draws nothing) and sees the boxes in front of the camera, within a
// quarter turn of its +z axis. Everything else answers neutral values.
#include "ChannelModule.h"
#include "Ixo_DX8_DirectGraphicsChannel.h"
#include "Window.h"

#include <algorithm>

// The device is made at once and the result is not looked at here; if creation fails,
// GetDirect3dDevice can return null, which callers have to check.
Ixo_DX8_DirectGraphicsChannel::Ixo_DX8_DirectGraphicsChannel() {
    SetChannelName(kDirectGraphicsChannelName);
    CreateD3D();
}

// Released in the reverse order of creation: the device goes before the Direct3D object that made
// it, and the window it was created on goes last.
Ixo_DX8_DirectGraphicsChannel::~Ixo_DX8_DirectGraphicsChannel() {
    if (device) device->Release();
    if (direct3d) direct3d->Release();
    delete deviceWindow;
}

// A second call with a device in place keeps that device and returns true, so pointers handed out
// earlier stay valid.
bool Ixo_DX8_DirectGraphicsChannel::CreateD3D() {
    if (device) return true;
    direct3d = CreateDirect3D8(D3DBackend::Null, nullptr);
    if (!direct3d) return false;
    auto* window = new PlatformWindow(32, 24);
    // Stored before the device is created, so the destructor frees the window even when
    // CreateDevice fails.
    deviceWindow = window;
    presentParameters = {};
    presentParameters.Windowed = TRUE;
    presentParameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    return direct3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                  &presentParameters, &device) == D3D_OK;
}

// The view starts at the origin and looks along +z. A box from (-1, 0, 9) to (1, 1, 11) has a
// reach of 11 and is seen, while one whose far side is at z = -98 fails the first test.
bool Ixo_DX8_DirectGraphicsChannel::CheckAABBVisible(D3DXVECTOR3& min, D3DXVECTOR3& max) {
    // Some point of the box lies in front, with |x| and |y| not beyond z.
    if (max.z < 0.4f) return false;
    // The view is widest at the far side of the box, so that depth decides. A box with x 5..6 and
    // z 1..10 is seen because 5 is within 10, although its near side lies outside. The comparisons
    // are strict, so a box that just touches the border counts as seen.
    const float reach = max.z;
    return !(min.x > reach || max.x < -reach || min.y > reach || max.y < -reach);
}

void Ixo_DX8_DirectGraphicsChannel::SetFullScreenDeviceMode(D3DDISPLAYMODE, int, bool, bool) {}
IDirect3D8* Ixo_DX8_DirectGraphicsChannel::GetDirect3d() {
    return direct3d;
}
IDirect3DDevice8* Ixo_DX8_DirectGraphicsChannel::GetDirect3dDevice() {
    return device;
}
void Ixo_DX8_DirectGraphicsChannel::SetProjectionMatrix(const D3DXMATRIX&) {}
void Ixo_DX8_DirectGraphicsChannel::SetProjectionMatrix(float, float, float, float) {}
float Ixo_DX8_DirectGraphicsChannel::GetCurrentZoomFactor() {
    return 1;
}
void Ixo_DX8_DirectGraphicsChannel::SetBackBufferSize(int, int) {}
// Width and height repeat the 32 by 24 of the window made in CreateD3D and have to change together
// with it.
int Ixo_DX8_DirectGraphicsChannel::GetBackBufferWidth() {
    return 32;
}
int Ixo_DX8_DirectGraphicsChannel::GetBackBufferHeight() {
    return 24;
}
void Ixo_DX8_DirectGraphicsChannel::SetWindowMode(bool) {}
// Agrees with the Windowed flag used to create the device; SetWindowMode does not change it.
bool Ixo_DX8_DirectGraphicsChannel::GetWindowMode() {
    return true;
}
bool Ixo_DX8_DirectGraphicsChannel::GetUseStencilBuffer() {
    return false;
}
void Ixo_DX8_DirectGraphicsChannel::SetWindowHandle(HWND) {}
// Reports failure without touching the device, so the states set on it stay in place.
bool Ixo_DX8_DirectGraphicsChannel::ResetDevice() {
    return false;
}
void Ixo_DX8_DirectGraphicsChannel::InvalidateDeviceObjects() {}
bool Ixo_DX8_DirectGraphicsChannel::SetDeviceStates() {
    return false;
}
void Ixo_DX8_DirectGraphicsChannel::SetRenderState(unsigned long, unsigned long) {}
// The position comes back unchanged, with no projection applied, so the result is not in pixels.
D3DXVECTOR3 Ixo_DX8_DirectGraphicsChannel::GetScreenCoordsFromVector(D3DXVECTOR3 position) {
    return position;
}
D3DXVECTOR3 Ixo_DX8_DirectGraphicsChannel::GetScreenPresentCoordsFromVector(D3DXVECTOR3 position) {
    return position;
}
void Ixo_DX8_DirectGraphicsChannel::GetViewPortScalingMatrix(D3DXMATRIX& out) {
    D3DXMatrixIdentity(&out);
}
RECT Ixo_DX8_DirectGraphicsChannel::GetViewPortRect() {
    return RECT{};
}
D3DXVECTOR3 Ixo_DX8_DirectGraphicsChannel::TransformPositionTo3DSpace(D3DXVECTOR3 position) {
    return position;
}
D3DVIEWPORT8 Ixo_DX8_DirectGraphicsChannel::GetViewPort() {
    return D3DVIEWPORT8{};
}
void Ixo_DX8_DirectGraphicsChannel::SetViewPort(D3DVIEWPORT8) {}
// D3DXMatrixIdentity returns the pointer it was given, so the dereference copies the local matrix
// out before it goes away.
D3DXMATRIX Ixo_DX8_DirectGraphicsChannel::GetProjectionMatrix() {
    D3DXMATRIX m;
    return *D3DXMatrixIdentity(&m);
}
// The identity puts the camera at the origin looking along +z, which is the view CheckAABBVisible
// assumes.
D3DXMATRIX Ixo_DX8_DirectGraphicsChannel::GetCameraMatrix() {
    D3DXMATRIX m;
    return *D3DXMatrixIdentity(&m);
}
// Unlike the two matrices above, this one is read back from the device, so it follows whatever was
// last set with SetTransform. The identity is written first and remains the answer when there is
// no device.
D3DXMATRIX Ixo_DX8_DirectGraphicsChannel::GetWorldMatrix() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    if (device) device->GetTransform(D3DTS_WORLD, &m);
    return m;
}
void Ixo_DX8_DirectGraphicsChannel::SetDestinationCoords(int, int) {}
POINT Ixo_DX8_DirectGraphicsChannel::GetDestinationCoords() {
    return POINT{};
}
void Ixo_DX8_DirectGraphicsChannel::SetDeviceType(D3DDEVTYPE) {}
D3DDEVTYPE Ixo_DX8_DirectGraphicsChannel::GetDeviceType() {
    return D3DDEVTYPE_HAL;
}
D3DCAPS8 Ixo_DX8_DirectGraphicsChannel::GetDeviceCaps() {
    return D3DCAPS8{};
}
void Ixo_DX8_DirectGraphicsChannel::CheckDeviceRestore() {}
void Ixo_DX8_DirectGraphicsChannel::CalcFrustumPlanes() {}
ProjectionInfo Ixo_DX8_DirectGraphicsChannel::GetProjectionInformation() {
    return projectionInfo;
}
HWND Ixo_DX8_DirectGraphicsChannel::GetPresentWindow() {
    return presentWindow;
}
// The handle is only kept for GetPresentWindow; the device stays on the window it was created
// with.
void Ixo_DX8_DirectGraphicsChannel::SetPresentWindow(HWND window) {
    presentWindow = window;
}
void Ixo_DX8_DirectGraphicsChannel::SetTextureStageState(unsigned long, D3DTEXTURESTAGESTATETYPE,
                                                         unsigned long) {}
// Every index gives the zero plane, whose product with any point is 0, so it cannot tell inside
// from outside. Culling has to go through CheckAABBVisible.
D3DXPLANE Ixo_DX8_DirectGraphicsChannel::GetViewFrustumPlane(int) {
    return D3DXPLANE{};
}

// The name passed here is the same constant the constructor gives to SetChannelName, so the two
// agree.
ORV_CHANNEL_MODULE(Ixo_DX8_DirectGraphicsChannel, kDirectGraphicsChannelName,
                   kDirectGraphicsChannelGuid, kDirectGraphicsChannelGuid, 0)
