/*
 * Owns the Direct3D 8 object and its device, rebuilds them when they are missing or their settings
 * change, and offers render state, projection, culling and viewport services on top. Creation,
 * reset and the switch to or from full screen each choose a depth format, fill presentParameters
 * and finish in SetDeviceStates, which sets the defaults and reads them into the state caches.
 * Before a live device is reset or replaced, the children are told to drop what they made on it.
 * GetDirect3dDevice retries a missing device at intervals, so callers must expect null. The
 * transform helpers read their matrices back from the device.
 */
#include "Ixo_DX8_DirectGraphicsChannel.h"

#include "BaseTypes.h"
#include "ChannelInternal.h"
#include "ChannelModule.h"
#include "DirectXVersion.h"
#include "EngineInterface.h"
#include "Ixo_DX8_D3DDeviceUse.h"
#include "Time.h"
#include "Window.h"

#include <bit>

namespace {
constexpr UINT kSdkVersion = 220;
// A visible window without a frame: 0x80000000 for the popup, 0x10000000 for visible and
// 0x00080000 for the system menu add up to the value checked below.
constexpr DWORD kFullScreenStyle = WS_POPUP | WS_VISIBLE | WS_SYSMENU;
static_assert(kFullScreenStyle == 0x90080000u);
// Between two automatic attempts to get a lost device back.
constexpr DWORD kRestoreIntervalMs = 1000;

// The frustum's half extents at unit distance are k1 across and k2 up (for a
// zoom of 1); kept as their exact single-precision patterns.
const float kFrustumHalfWidth = std::bit_cast<float>(0x3E5C9A8Eu);
const float kFrustumHalfHeight = std::bit_cast<float>(0x3E24F766u);

// The render states whose values are read back into the cache after every
// creation and reset.
constexpr unsigned char kCachedRenderStates[] = {
    7,   8,   9,   10,  14,  15,  16,  19,  20,  22,  23,  24,  25,  26,  27,  28,  29,  30,  34,
    35,  36,  37,  38,  40,  47,  48,  52,  53,  54,  55,  56,  57,  58,  59,  60,  128, 129, 130,
    131, 132, 133, 134, 135, 136, 137, 139, 140, 141, 142, 143, 145, 146, 147, 148, 151, 152, 153,
    154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 170, 171, 172};
// A state added to or dropped from the list stops the build until this count is changed with it.
static_assert(sizeof kCachedRenderStates == 75);

// SetRenderState ignores state numbers outside 7 to 173, and SetTextureStageState ignores types
// above 28, before either uses the number as an index into its cache.
constexpr unsigned long kFirstRenderState = 7;
constexpr unsigned long kLastRenderState = 173;
constexpr unsigned long kLastTextureStageStateType = 28;

// Some texture stage states are floats but travel through a DWORD parameter, so the bit pattern is
// passed and not the converted number: 1.0f becomes 0x3F800000, not 1.
DWORD FloatBits(float value) {
    return std::bit_cast<DWORD>(value);
}

D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// Vectors are rows here, so the dot product of a point with one column gives one clip-space
// component: column 0 gives x, 1 gives y, 2 gives z and 3 gives w. CalcFrustumPlanes builds its
// planes from these.
D3DXPLANE Column(const D3DXMATRIX& m, int column) {
    return D3DXPLANE(m.m[0][column], m.m[1][column], m.m[2][column], m.m[3][column]);
}

D3DXPLANE Sum(const D3DXPLANE& p, const D3DXPLANE& q) {
    return D3DXPLANE(p.a + q.a, p.b + q.b, p.c + q.c, p.d + q.d);
}

// The inverse of m, or the identity when m has none (a viewport of zero size),
// so that a degenerate transform leaves positions where they are instead of
// reading an unset matrix.
D3DXMATRIX InverseOrIdentity(const D3DXMATRIX& m) {
    // The outcome of the inversion is not tested; when it fails, this preset identity is what gets
    // returned.
    D3DXMATRIX inverse = Identity();
    D3DXMatrixInverse(&inverse, nullptr, &m);
    return inverse;
}

// Children at the "Textures" position are meant to own device resources; a
// channel of another family linked there must not receive their calls, which
// its class does not have. The device users are the device-use type, the types
// based on it, and the mesh, whose class derives from it but which offers its
// own type to its parents.
Ixo_DX8_D3DDeviceUse* AsDeviceUser(Kry_Channel* channel) {
    if (!channel) return nullptr;
    const ChannelType type = channel->GetChannelType();
    if (type.typeGuid != kDeviceUseChannelGuid && type.baseTypeGuid != kDeviceUseChannelGuid &&
        type.typeGuid != kObjectDataChannelGuid)
        return nullptr;
    // static_cast makes no check at run time, so the GUID test above is what keeps a foreign
    // channel from being used as a device user. A new family with its own base type has to be
    // added to that test.
    return static_cast<Ixo_DX8_D3DDeviceUse*>(channel);
}

HWND EngineWindow(EngineInterface* engine) {
    return engine ? engine->GetWindowHandle() : nullptr;
}

// Takes the pointer by reference so that the member itself becomes null. That makes a second call
// harmless and lets the rest of the class use null as the sign that there is no device.
template <typename Object> void ReleaseAndClear(Object*& object) {
    if (object) object->Release();
    object = nullptr;
}

// D24S8 when the adapter offers it as a depth buffer for the display format and
// it goes with a render target of that format, else D16.
D3DFORMAT ChooseDepthFormat(IDirect3D8* direct3d, D3DDEVTYPE deviceType, UINT adapter,
                            D3DFORMAT displayFormat, bool* useStencilBuffer) {
    *useStencilBuffer = false;
    // Both answers are needed: the first says that the format exists as a depth buffer in this
    // display mode, the second that it can be paired with the render target. A null direct3d goes
    // straight to D16.
    if (direct3d &&
        SUCCEEDED(direct3d->CheckDeviceFormat(adapter, deviceType, displayFormat,
                                              D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                              D3DFMT_D24S8)) &&
        SUCCEEDED(direct3d->CheckDepthStencilMatch(adapter, deviceType, displayFormat,
                                                   displayFormat, D3DFMT_D24S8))) {
        *useStencilBuffer = true;
        return D3DFMT_D24S8;
    }
    // D16 has no stencil bits, which is why *useStencilBuffer stays false on this path.
    return D3DFMT_D16;
}

DWORD VertexProcessingFlags(IDirect3D8* direct3d, D3DDEVTYPE deviceType, bool hardwareAllowed) {
    D3DCAPS8 caps{};
    // A failed query clears the caps, so the hardware bit tests as absent and the device falls
    // back to software vertex processing.
    if (!direct3d || FAILED(direct3d->GetDeviceCaps(0, deviceType, &caps))) caps = D3DCAPS8{};
    return hardwareAllowed && (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
               ? D3DCREATE_MIXED_VERTEXPROCESSING
               : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
}

// One back buffer, discarded after presenting, with an automatic depth buffer;
// a size of 0 takes the window's client size.
D3DPRESENT_PARAMETERS MakePresentParameters(int width, int height, D3DFORMAT backBufferFormat,
                                            D3DFORMAT depthFormat, HWND window, int windowMode) {
    // Fields not set below stay zero. That includes the refresh rate, which must be 0 for a
    // windowed device and which the full-screen paths fill in afterwards.
    D3DPRESENT_PARAMETERS parameters{};
    parameters.BackBufferWidth = static_cast<UINT>(width);
    parameters.BackBufferHeight = static_cast<UINT>(height);
    parameters.BackBufferFormat = backBufferFormat;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window;
    // windowMode is 1 for a window and 0 for full screen, so it serves directly as the Windowed
    // flag.
    parameters.Windowed = windowMode;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = depthFormat;
    return parameters;
}
} // namespace

// Declares the one child position, "Textures", and then tries to create the device. A failure does
// not stop construction: device stays null and GetDirect3dDevice tries again later.
Ixo_DX8_DirectGraphicsChannel::Ixo_DX8_DirectGraphicsChannel() {
    projectionInfo = ProjectionInfo{0.4f, 4000.0f, 2.0f, 1.0f};
    SetChannelName(kDirectGraphicsChannelName);
    deviceWindow = engine ? engine->GetWindowHandle() : nullptr;
    SetChildCreationCount(1);
    ChildCreation textures;
    textures.SetLinkName("Textures");
    SetChildCreateType(textures, 0);
    // Must be set before CreateD3D, which passes it to the format and capability queries as well
    // as to CreateDevice.
    deviceType = D3DDEVTYPE_HAL;
    CreateD3D();
    presentWindow = engine ? engine->GetWindowHandle() : nullptr;
}

// The children go first because resources they still hold would keep references to the device. The
// device is released before direct3d, the object that created it.
Ixo_DX8_DirectGraphicsChannel::~Ixo_DX8_DirectGraphicsChannel() {
    for (int i = 0; i < GetChildCount(); ++i) {
        if (Ixo_DX8_D3DDeviceUse* user = AsDeviceUser(GetChild(i))) {
            user->InvalidateDeviceObjects();
            user->InvalidateDirectGraphics();
        }
    }
    if (device) {
        // Release returns the number of references left. Anything above 0 means that some other
        // holder still keeps the device alive, and that number is shown to the user.
        const ULONG left = device->Release();
        if (left > 0 && engine)
            engine->showErrorMessage("Error d3ddevice still has references!!! : ",
                                     static_cast<int>(left));
    }
    if (direct3d) {
        const ULONG left = direct3d->Release();
        if (left > 0 && engine)
            engine->showErrorMessage("Error D3D_ still has references!!! : ",
                                     static_cast<int>(left));
    }
    device = nullptr;
    direct3d = nullptr;
}

// ---------------------------------------------------------------- device creation

bool Ixo_DX8_DirectGraphicsChannel::CreateD3D() {
    deviceWindow = EngineWindow(engine);
    // Nothing has been released at this point, so a refused version leaves an existing device as
    // it was.
    if (!ReportDirectXVersion(engine, ProbeDirectXVersion())) return false;

    // Called again (by a restore after a failed creation, say), it starts
    // afresh: the objects it held would otherwise be lost, and the children
    // drop what they made on the old device first.
    if (device) InvalidateDeviceObjects();
    ReleaseAndClear(device);
    ReleaseAndClear(direct3d);

    direct3d = Direct3DCreate8(kSdkVersion);
    if (!direct3d) {
        if (engine) engine->showErrorMessage("KRY_INIT_ERROR_DDRAWINITERROR!");
        return false;
    }
    D3DDISPLAYMODE display{};
    direct3d->GetAdapterDisplayMode(0, &display);
    const D3DFORMAT depthFormat =
        ChooseDepthFormat(direct3d, deviceType, 0, display.Format, &useStencilBuffer);
    presentParameters = MakePresentParameters(backBufferWidth, backBufferHeight, display.Format,
                                              depthFormat, EngineWindow(engine), windowMode);
    const DWORD flags = VertexProcessingFlags(direct3d, deviceType, true);

    const HRESULT hr = direct3d->CreateDevice(0, deviceType, EngineWindow(engine), flags,
                                              &presentParameters, &device);
    // The return value is that of SetDeviceStates, so true means that the device exists and its
    // defaults and caches have been filled.
    if (SUCCEEDED(hr) && device) return SetDeviceStates();

    // The specific reason, where it is one of the three known codes, comes before the general
    // messages with the raw result and the size that was tried.
    if (engine) {
        if (hr == D3DERR_INVALIDCALL)
            engine->showErrorMessage("D3DERR_INVALIDCALL ");
        else if (hr == D3DERR_NOTAVAILABLE)
            engine->showErrorMessage("D3DERR_NOTAVAILABLE");
        else if (hr == D3DERR_OUTOFVIDEOMEMORY)
            engine->showErrorMessage("No video memory");
        engine->showErrorMessage("KRY_INIT_ERROR_DDRAWINITERROR");
        engine->showErrorMessage("hr : ", static_cast<int>(hr));
        engine->showErrorMessage("Tried to create a 3d device and failed");
        engine->showErrorMessage("Resolution width that was tried : ", backBufferWidth);
        engine->showErrorMessage("Resolution height that was tried : ", backBufferHeight);
    }
    // direct3d is kept when only the device failed; the next CreateD3D releases it before it makes
    // another.
    device = nullptr;
    return false;
}

// Applies the current size, mode and window to the device, creating it first if it is missing.
// When Reset fails, both objects are released, CreateD3D makes them again and Reset is tried once
// more. A second failed Reset leaves both pointers null, the state from which CheckDeviceRestore
// starts over.
bool Ixo_DX8_DirectGraphicsChannel::ResetDevice() {
    if (!device || !direct3d) {
        // The pointers are tested afterwards instead of the return value, because they are what
        // the code below dereferences.
        CreateD3D();
        if (!device || !direct3d) return false;
    }
    D3DDISPLAYMODE display{};
    direct3d->GetAdapterDisplayMode(0, &display);
    D3DFORMAT depthFormat;
    D3DFORMAT backBufferFormat;
    // A windowed back buffer has to use the format of the current desktop, while a full-screen one
    // uses the format of the mode stored by SetFullScreenDeviceMode.
    if (windowMode == 1) {
        depthFormat = ChooseDepthFormat(direct3d, deviceType, 0, display.Format, &useStencilBuffer);
        backBufferFormat = display.Format;
    } else {
        // SetFullScreenDeviceMode accepts an adapter, so the device may not be on adapter 0. The
        // depth format is checked on the adapter that the device was created on.
        D3DDEVICE_CREATION_PARAMETERS creation{};
        device->GetCreationParameters(&creation);
        depthFormat = ChooseDepthFormat(direct3d, deviceType, creation.AdapterOrdinal,
                                        fullScreenMode.Format, &useStencilBuffer);
        backBufferFormat = fullScreenMode.Format;
    }
    presentParameters = MakePresentParameters(backBufferWidth, backBufferHeight, backBufferFormat,
                                              depthFormat, deviceWindow, windowMode);
    if (windowMode != 1) presentParameters.FullScreen_RefreshRateInHz = fullScreenMode.RefreshRate;

    // Reset fails while resources in the default memory pool are still alive, so the children have
    // to let go of theirs before the call.
    InvalidateDeviceObjects();
    if (SUCCEEDED(device->Reset(&presentParameters))) return SetDeviceStates();

    ReleaseAndClear(device);
    ReleaseAndClear(direct3d);
    CreateD3D();
    if (!device) return false;
    if (SUCCEEDED(device->Reset(&presentParameters))) return SetDeviceStates();
    if (engine) engine->showErrorMessage("Failed to reset device");
    ReleaseAndClear(device);
    ReleaseAndClear(direct3d);
    return false;
}

// Switches to full screen or, with `fullScreen` false, back to a window. The device is created
// anew and not reset, because its adapter and vertex processing are fixed at creation. If creation
// fails, one more attempt is made at 640 by 400. There is no return value: a caller learns the
// outcome from GetDirect3dDevice.
void Ixo_DX8_DirectGraphicsChannel::SetFullScreenDeviceMode(D3DDISPLAYMODE mode, int adapter,
                                                            bool hardwareVertexProcessing,
                                                            bool fullScreen) {
    if (!direct3d) CreateD3D();
    if (!direct3d) return;
    HWND window = EngineWindow(engine);
    // Saved only when leaving windowed mode. A change from one full-screen mode to another would
    // otherwise overwrite the remembered window with the full-screen rectangle and style.
    if (windowMode == 1 && window) {
        const ScreenRect rect = window->GetScreenRect();
        savedWindowRect = RECT{rect.left, rect.top, rect.right, rect.bottom};
        savedWindowStyle = window->GetStyle();
    }
    // The children let go of their resources before the device that made them.
    InvalidateDeviceObjects();
    ReleaseAndClear(device);

    // Set before the parameters are built, since MakePresentParameters takes the mode from it, and
    // before the placement step at the end, which runs only for a window.
    windowMode = fullScreen ? 0 : 1;
    if (window) {
        window->SetStyle(fullScreen ? kFullScreenStyle : savedWindowStyle);
        // A full-screen device takes the whole display; here the window does.
        window->SetFullscreen(fullScreen);
    }
    fullScreenMode = mode;
    backBufferWidth = static_cast<int>(mode.Width);
    backBufferHeight = static_cast<int>(mode.Height);
    const DWORD flags = VertexProcessingFlags(direct3d, deviceType, hardwareVertexProcessing);
    InvalidateDeviceObjects();

    D3DDISPLAYMODE display{};
    direct3d->GetAdapterDisplayMode(0, &display);
    const UINT adapterOrdinal = static_cast<UINT>(adapter);
    if (fullScreen) {
        const D3DFORMAT depthFormat =
            ChooseDepthFormat(direct3d, deviceType, adapterOrdinal, mode.Format, &useStencilBuffer);
        presentParameters = MakePresentParameters(backBufferWidth, backBufferHeight, mode.Format,
                                                  depthFormat, window, windowMode);
        presentParameters.FullScreen_RefreshRateInHz = mode.RefreshRate;
    } else {
        const D3DFORMAT depthFormat =
            ChooseDepthFormat(direct3d, deviceType, 0, display.Format, &useStencilBuffer);
        // A window ignores the size in `mode`: 0 lets Direct3D take the client area.
        // GetBackBufferWidth and GetBackBufferHeight then return 0 until another size is set.
        backBufferWidth = 0;
        backBufferHeight = 0;
        presentParameters = MakePresentParameters(backBufferWidth, backBufferHeight, display.Format,
                                                  depthFormat, window, windowMode);
    }

    HRESULT hr = direct3d->CreateDevice(adapterOrdinal, deviceType, window, flags,
                                        &presentParameters, &device);
    if (FAILED(hr) || !device) {
        device = nullptr;
        if (engine)
            engine->showErrorMessage("Ixo_DX8_DirectGraphicsChannel::SetFullScreenDeviceMode: "
                                     "Failed to create new device");
        // The fallback size goes into the members as well as into presentParameters, so that a
        // later ResetDevice builds on the size that was last tried.
        backBufferWidth = 640;
        backBufferHeight = 400;
        presentParameters.BackBufferWidth = 640;
        presentParameters.BackBufferHeight = 400;
        hr = direct3d->CreateDevice(adapterOrdinal, deviceType, window, flags, &presentParameters,
                                    &device);
        if (FAILED(hr)) device = nullptr;
        if (engine)
            engine->showErrorMessage("Ixo_DX8_DirectGraphicsChannel::SetFullScreenDeviceMode: "
                                     "Out of video memory");
    }

    if (windowMode == 1 && window) {
        ScreenRect placement;
        // A right or bottom edge of 0 counts as no saved position. The window then gets half the
        // desktop's width and height at the corner of the work area: with a 1920 by 1080 desktop
        // and a work area starting at 0,0 that is 0,0 to 960,540.
        if (savedWindowRect.right != 0 && savedWindowRect.bottom != 0) {
            placement = {savedWindowRect.left, savedWindowRect.top, savedWindowRect.right,
                         savedWindowRect.bottom};
        } else {
            const ScreenRect work = GetDesktopWorkArea();
            const ScreenRect desktop = GetDesktopRect();
            placement = {work.left, work.top, work.left + (desktop.right - desktop.left) / 2,
                         work.top + (desktop.bottom - desktop.top) / 2};
        }
        window->Place(placement, false, true);
    }
    // Needed because a new device starts with Direct3D's own defaults and the caches still
    // describe the previous one. With no device it returns at once.
    SetDeviceStates();
}

// Runs from GetDirect3dDevice whenever the device is missing, which can be many times a frame.
// Attempts are therefore limited to times when the window has the focus and more than a second has
// passed since the last one.
void Ixo_DX8_DirectGraphicsChannel::CheckDeviceRestore() {
    if (device) return;
    HWND window = EngineWindow(engine);
    if (!window || !window->HasFocus()) return;
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick counter wraps: from 4294967000 to 500 it
    // gives 796 ms, which still waits.
    if (now - lastRestoreTick <= kRestoreIntervalMs) return;
    ResetDevice();
    // Read again and not taken from `now`, so that the time a slow attempt takes does not count
    // towards the pause after it.
    lastRestoreTick = GetTickCount();
}

// AsDeviceUser returns null for empty positions and for channels of other families, so those are
// skipped.
void Ixo_DX8_DirectGraphicsChannel::InvalidateDeviceObjects() {
    for (int i = 0; i < GetChildCount(); ++i)
        if (Ixo_DX8_D3DDeviceUse* user = AsDeviceUser(channelInternal.GetInternalChild(this, i)))
            user->InvalidateDeviceObjects();
}

// Runs after each successful creation or reset, since both return the device to Direct3D's
// defaults. It writes to the device directly and not through SetRenderState or
// SetTextureStageState: their caches may still hold values from before, and a matching value would
// be skipped. The caches are read back at the end, once the writes are done.
bool Ixo_DX8_DirectGraphicsChannel::SetDeviceStates() {
    if (!device) return false;
    SetProjectionMatrix(0.4f, 4000.0f, 2.0f, 1.0f);

    const DWORD firstStates[][2] = {
        {D3DRS_DITHERENABLE, 1},
        {D3DRS_DIFFUSEMATERIALSOURCE, 0},
        {D3DRS_SPECULARMATERIALSOURCE, 0},
        {D3DRS_AMBIENTMATERIALSOURCE, 0},
        {D3DRS_EMISSIVEMATERIALSOURCE, 0},
        {D3DRS_NORMALIZENORMALS, 1},
        {D3DRS_COLORVERTEX, 0},
        {D3DRS_LOCALVIEWER, 1},
        {D3DRS_CULLMODE, 3},
        {D3DRS_ALPHABLENDENABLE, 0},
        {D3DRS_SRCBLEND, 2},
        {D3DRS_DESTBLEND, 2},
    };
    for (const auto& [state, value] : firstStates)
        device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
    device->SetTexture(0, nullptr);
    const DWORD secondStates[][2] = {
        {D3DRS_SPECULARENABLE, 0}, {D3DRS_ZENABLE, 1},   {D3DRS_DITHERENABLE, 1},
        {D3DRS_ALPHAREF, 8},       {D3DRS_ALPHAFUNC, 7},
    };
    for (const auto& [state, value] : secondStates)
        device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);

    constexpr DWORD kLinear = 2;
    // Filtering is set on every stage, while the blending and bump settings below cover the first
    // three.
    for (DWORD stage = 0; stage < kTextureStageCount; ++stage) {
        device->SetTextureStageState(stage, D3DTSS_MINFILTER, kLinear);
        device->SetTextureStageState(stage, D3DTSS_MAGFILTER, kLinear);
        device->SetTextureStageState(stage, D3DTSS_MIPFILTER, kLinear);
    }
    for (DWORD stage = 0; stage < 3; ++stage) {
        // Stage 0 starts from the diffuse colour, the later ones from the
        // result so far; each modulates with its texture.
        device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
        device->SetTextureStageState(stage, D3DTSS_COLORARG1, stage == 0 ? 0 : 1);
        device->SetTextureStageState(stage, D3DTSS_COLOROP, 4);
        device->SetTextureStageState(stage, D3DTSS_COLORARG2, 2);
        device->SetTextureStageState(stage, D3DTSS_ALPHAOP, 2);
        device->SetTextureStageState(stage, D3DTSS_ALPHAARG1, 2);
        device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, 2);
    }
    for (DWORD stage = 0; stage < 3; ++stage)
        device->SetTexture(stage, nullptr);
    for (DWORD stage = 0; stage < 3; ++stage) {
        // The bump matrix starts as the identity, with a luminance scale of 0.5 and an offset of
        // 0.
        device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT00, FloatBits(1.0f));
        device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT01, FloatBits(0.0f));
        device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT10, FloatBits(0.0f));
        device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT11, FloatBits(1.0f));
        device->SetTextureStageState(stage, D3DTSS_BUMPENVLSCALE, FloatBits(0.5f));
        device->SetTextureStageState(stage, D3DTSS_BUMPENVLOFFSET, FloatBits(0.0f));
    }

    HWND window = EngineWindow(engine);
    // In full screen both cursors are hidden, the window's own and the one that the device draws.
    if (windowMode == 1) {
        if (window) window->SetCursorShape(CursorShape::Arrow);
    } else {
        if (window) window->SetCursorShape(CursorShape::None);
        device->ShowCursor(FALSE);
    }

    // Cleared on failure so that GetDeviceCaps does not go on reporting the abilities of an
    // earlier device.
    if (FAILED(device->GetDeviceCaps(&deviceCaps))) deviceCaps = D3DCAPS8{};

    // The values are read from the device and not copied from the tables above, because most of
    // the listed states are not set there. SetRenderState skips a write that matches the cache, so
    // an entry that differs from the device would lose a needed change.
    for (unsigned char state : kCachedRenderStates) {
        DWORD value = 0;
        if (SUCCEEDED(device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &value)))
            renderStateCache[state] = value;
    }
    for (DWORD type = 1; type <= kLastTextureStageStateType; ++type) {
        if (type == 12) continue; // no such state
        for (DWORD stage = 0; stage < kTextureStageCount; ++stage) {
            DWORD value = 0;
            if (SUCCEEDED(device->GetTextureStageState(
                    stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), &value)))
                textureStageStateCache[stage][type] = value;
        }
    }
    return true;
}

// ---------------------------------------------------------------- plain accessors

IDirect3D8* Ixo_DX8_DirectGraphicsChannel::GetDirect3d() {
    return direct3d;
}

IDirect3DDevice8* Ixo_DX8_DirectGraphicsChannel::GetDirect3dDevice() {
    // This getter can rebuild the device, so a pointer kept from an earlier call may no longer be
    // valid; fetch it for each use and test it for null. It is returned without AddRef, so the
    // caller has no reference to release.
    if (!device) CheckDeviceRestore();
    return device;
}

// This is 1 / zoom and not the zoom itself: after a projection with zoom 2 it returns 0.5, while
// projectionInfo.zoom holds 2.
float Ixo_DX8_DirectGraphicsChannel::GetCurrentZoomFactor() {
    return currentZoomFactor;
}

// The size only grows here, each side on its own. With 800 by 600 in place, a request for 1024 by
// 500 gives 1024 by 600 and one reset, and a request that already fits costs nothing.
void Ixo_DX8_DirectGraphicsChannel::SetBackBufferSize(int width, int height) {
    if (backBufferWidth >= width && backBufferHeight >= height) return;
    if (backBufferWidth < width) backBufferWidth = width;
    if (backBufferHeight < height) backBufferHeight = height;
    ResetDevice();
}

int Ixo_DX8_DirectGraphicsChannel::GetBackBufferWidth() {
    return backBufferWidth;
}

int Ixo_DX8_DirectGraphicsChannel::GetBackBufferHeight() {
    return backBufferHeight;
}

// Resets the device even when the mode stays the same. Full screen uses the format and refresh
// rate last stored in fullScreenMode; the window's style and placement are changed only by
// SetFullScreenDeviceMode.
void Ixo_DX8_DirectGraphicsChannel::SetWindowMode(bool windowed) {
    windowMode = windowed ? 1 : 0;
    ResetDevice();
}

bool Ixo_DX8_DirectGraphicsChannel::GetWindowMode() {
    return windowMode == 1;
}

bool Ixo_DX8_DirectGraphicsChannel::GetUseStencilBuffer() {
    return useStencilBuffer;
}

// ResetDevice hands deviceWindow to the present parameters, so a live device is moved to the new
// window at once. presentWindow is a separate setting and is not touched.
void Ixo_DX8_DirectGraphicsChannel::SetWindowHandle(HWND window) {
    deviceWindow = window;
    ResetDevice();
}

// Passes a state on only when it differs from the cached value, so repeated settings cost no
// device call. Code that changes a state directly on the device leaves the cache behind, and a
// later call here with the cached value would then be skipped.
void Ixo_DX8_DirectGraphicsChannel::SetRenderState(unsigned long state, unsigned long value) {
    if (!device || state < kFirstRenderState || state > kLastRenderState) return;
    // unsigned long can be wider than the 32-bit DWORD. Narrowing first makes the comparison use
    // the same value that is stored and sent.
    const DWORD wanted = static_cast<DWORD>(value);
    if (renderStateCache[state] == wanted) return;
    renderStateCache[state] = wanted;
    if (FAILED(device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), wanted)) && engine)
        engine->showMessageBox(static_cast<DWORD>(state));
}

// Filters repeats in the same way as SetRenderState, with one cache entry for each pair of stage
// and type. The result of the device call is not reported.
void Ixo_DX8_DirectGraphicsChannel::SetTextureStageState(unsigned long stage,
                                                         D3DTEXTURESTAGESTATETYPE type,
                                                         unsigned long value) {
    if (!device || stage >= static_cast<unsigned long>(kTextureStageCount) ||
        static_cast<DWORD>(type) > kLastTextureStageStateType)
        return;
    const DWORD wanted = static_cast<DWORD>(value);
    DWORD& cached = textureStageStateCache[stage][type];
    if (cached == wanted) return;
    cached = wanted;
    device->SetTextureStageState(static_cast<DWORD>(stage), type, wanted);
}

// The offset is added by GetScreenPresentCoordsFromVector and taken off again by
// TransformPositionTo3DSpace; the viewport itself does not use it.
void Ixo_DX8_DirectGraphicsChannel::SetDestinationCoords(int x, int y) {
    destinationX = x;
    destinationY = y;
}

POINT Ixo_DX8_DirectGraphicsChannel::GetDestinationCoords() {
    return POINT{destinationX, destinationY};
}

// Only stored: a live device keeps its type, and the new one applies when a device is next
// created.
void Ixo_DX8_DirectGraphicsChannel::SetDeviceType(D3DDEVTYPE type) {
    deviceType = type;
}

D3DDEVTYPE Ixo_DX8_DirectGraphicsChannel::GetDeviceType() {
    return deviceType;
}

D3DCAPS8 Ixo_DX8_DirectGraphicsChannel::GetDeviceCaps() {
    return deviceCaps;
}

HWND Ixo_DX8_DirectGraphicsChannel::GetPresentWindow() {
    return presentWindow;
}

void Ixo_DX8_DirectGraphicsChannel::SetPresentWindow(HWND window) {
    presentWindow = window;
}

ProjectionInfo Ixo_DX8_DirectGraphicsChannel::GetProjectionInformation() {
    return projectionInfo;
}

// ---------------------------------------------------------------- projection and frustum

void Ixo_DX8_DirectGraphicsChannel::SetProjectionMatrix(const D3DXMATRIX& projection) {
    // This overload changes only the device's matrix. projectionInfo, the zoom factor and the
    // frustum planes keep their values, so CalcFrustumPlanes has to be called before culling
    // against the new projection.
    if (!device) return;
    if (FAILED(device->SetTransform(D3DTS_PROJECTION, &projection)) && engine)
        engine->showErrorMessage("Cound't set projection2");
}

// Builds a left-handed perspective matrix, sends it to the device and brings the frustum planes
// and projectionInfo into line with it. Without a device nothing is stored.
void Ixo_DX8_DirectGraphicsChannel::SetProjectionMatrix(float nearPlane, float farPlane,
                                                        float lensScale, float zoom) {
    if (!device) return;
    projectionInfo.zoom = zoom;
    const float inverseZoom = zoom == 0.0f ? 0.0f : 1.0f / zoom;

    D3DXMATRIX projection{};
    // Doubling the zoom halves inverseZoom and so doubles both scales. nearPlane is a factor too:
    // with 0.4 and a lens scale of 2 the numerator is 0.8, and a smaller near plane alone widens
    // the view.
    projection.m[0][0] = nearPlane * lensScale / (2.0f * kFrustumHalfWidth * inverseZoom);
    projection.m[1][1] = nearPlane * lensScale / (2.0f * kFrustumHalfHeight * inverseZoom);
    // Together with m[3][2] this maps depth to the range 0 to 1 after the division by w. With
    // planes at 0.4 and 4000, a view-space z of 0.4 gives 0 and a z of 4000 gives 1.
    projection.m[2][2] = farPlane / (farPlane - nearPlane);
    // Copies the view-space z into w, which makes the later division shrink distant points.
    projection.m[2][3] = 1.0f;
    projection.m[3][2] = -nearPlane * farPlane / (farPlane - nearPlane);
    if (FAILED(device->SetTransform(D3DTS_PROJECTION, &projection)) && engine)
        engine->showErrorMessage("Cound't set projection");
    // Has to follow SetTransform, because it reads the projection back from the device.
    CalcFrustumPlanes();

    currentZoomFactor = inverseZoom;
    projectionInfo.nearPlane = nearPlane;
    projectionInfo.farPlane = farPlane;
    projectionInfo.lensScale = lensScale;
}

void Ixo_DX8_DirectGraphicsChannel::CalcFrustumPlanes() {
    // The world matrix is left out, so the planes are in world space and boxes tested against them
    // must be too. They describe the camera at the time of this call, so it has to be repeated
    // after the view changes.
    const D3DXMATRIX m = GetCameraMatrix() * GetProjectionMatrix();
    const D3DXPLANE c1 = Column(m, 0), c2 = Column(m, 1), c3 = Column(m, 2), c4 = Column(m, 3);
    // Each plane is positive outside. Plane 0 is x - w, above 0 where x exceeds w, and plane 1 is
    // -(w + x), above 0 where x is below -w. Planes 2 and 3 do the same for y, 4 and 5 for z. They
    // are not normalised, so only the sign of a result counts, not its size as a distance.
    frustumPlanes[0] = Sum(c1, -c4);
    frustumPlanes[1] = -Sum(c4, c1);
    frustumPlanes[2] = Sum(c2, -c4);
    frustumPlanes[3] = -Sum(c4, c2);
    frustumPlanes[4] = Sum(c3, -c4);
    frustumPlanes[5] = -Sum(c4, c3);
}

// Returns false only when the whole box lies outside a single plane; a box beyond a corner of the
// frustum can cross two planes and still count as visible. For the plane x - 10, a box from 12 to
// 15 gives 2 and is rejected, while one from 8 to 15 gives -2 and passes. Touching a plane counts
// as visible.
bool Ixo_DX8_DirectGraphicsChannel::CheckAABBVisible(D3DXVECTOR3& min, D3DXVECTOR3& max) {
    for (const D3DXPLANE& plane : frustumPlanes) {
        // The corner deepest inside this plane: if even it is outside, the
        // whole box is.
        const float x = plane.a >= 0.0f ? min.x : max.x;
        const float y = plane.b >= 0.0f ? min.y : max.y;
        const float z = plane.c >= 0.0f ? min.z : max.z;
        if (plane.a * x + plane.b * y + plane.c * z + plane.d > 0.0f) return false;
    }
    return true;
}

D3DXPLANE Ixo_DX8_DirectGraphicsChannel::GetViewFrustumPlane(int index) {
    // An index outside 0 to 5 gets plane 0, so the array is not read out of bounds.
    if (index < 0 || index > 5) index = 0;
    return frustumPlanes[index];
}

// ---------------------------------------------------------------- transforms and viewport

D3DXMATRIX Ixo_DX8_DirectGraphicsChannel::GetProjectionMatrix() {
    // The identity is the answer without a device and after a failed read, so callers can multiply
    // by the result without a test. The camera and world getters follow the same rule.
    D3DXMATRIX m = Identity();
    if (device && FAILED(device->GetTransform(D3DTS_PROJECTION, &m))) m = Identity();
    return m;
}

D3DXMATRIX Ixo_DX8_DirectGraphicsChannel::GetCameraMatrix() {
    D3DXMATRIX m = Identity();
    if (device && FAILED(device->GetTransform(D3DTS_VIEW, &m))) m = Identity();
    return m;
}

D3DXMATRIX Ixo_DX8_DirectGraphicsChannel::GetWorldMatrix() {
    D3DXMATRIX m = Identity();
    if (device && FAILED(device->GetTransform(D3DTS_WORLD, &m))) m = Identity();
    return m;
}

D3DVIEWPORT8 Ixo_DX8_DirectGraphicsChannel::GetViewPort() {
    // Without a device, or when the read fails, the viewport has zero size and zero depth range.
    D3DVIEWPORT8 viewport{};
    if (device && FAILED(device->GetViewport(&viewport))) viewport = D3DVIEWPORT8{};
    return viewport;
}

void Ixo_DX8_DirectGraphicsChannel::SetViewPort(D3DVIEWPORT8 viewport) {
    if (device) device->SetViewport(&viewport);
}

RECT Ixo_DX8_DirectGraphicsChannel::GetViewPortRect() {
    if (!device) return RECT{0, 0, 0, 0};
    const D3DVIEWPORT8 v = GetViewPort();
    // Right and bottom are edges and not sizes: X 10 with a width of 640 gives a right edge of
    // 650.
    return RECT{static_cast<LONG>(v.X), static_cast<LONG>(v.Y), static_cast<LONG>(v.X + v.Width),
                static_cast<LONG>(v.Y + v.Height)};
}

void Ixo_DX8_DirectGraphicsChannel::GetViewPortScalingMatrix(D3DXMATRIX& out) {
    // `out` is left untouched without a device, which is why the callers here pass in an identity
    // matrix.
    if (!device) return;
    const D3DVIEWPORT8 v = GetViewPort();
    const float x = static_cast<float>(v.X), y = static_cast<float>(v.Y);
    const float width = static_cast<float>(v.Width), height = static_cast<float>(v.Height);
    out = D3DXMATRIX{};
    out.m[0][0] = width / 2.0f;
    // Negative because clip-space y points up and screen y points down. For a 640 by 480 viewport
    // at 0,0, clip point (-1, 1) lands on (0, 0) and (1, -1) on (640, 480).
    out.m[1][1] = -height / 2.0f;
    out.m[2][2] = v.MaxZ - v.MinZ;
    out.m[3][0] = x + width / 2.0f;
    out.m[3][1] = y + height / 2.0f;
    out.m[3][2] = v.MinZ;
    out.m[3][3] = 1.0f;
}

// Takes a point in model space through world, view, projection and viewport, in that order. The
// result holds pixels in x and y and a depth between the viewport's MinZ and MaxZ in z for points
// between the near and far planes.
D3DXVECTOR3 Ixo_DX8_DirectGraphicsChannel::GetScreenCoordsFromVector(D3DXVECTOR3 position) {
    if (!device) return position;
    const D3DXMATRIX world = GetWorldMatrix();
    const D3DXMATRIX view = GetCameraMatrix();
    const D3DXMATRIX projection = GetProjectionMatrix();
    D3DXMATRIX viewport = Identity();
    GetViewPortScalingMatrix(viewport);
    D3DXVECTOR3 v = position;
    D3DXVec3TransformCoord(&v, &v, &world);
    D3DXVec3TransformCoord(&v, &v, &view);
    // D3DXVec3TransformCoord divides by w, so the perspective division happens in this step and
    // the viewport matrix receives finished clip coordinates.
    D3DXVec3TransformCoord(&v, &v, &projection);
    D3DXVec3TransformCoord(&v, &v, &viewport);
    return v;
}

D3DXVECTOR3 Ixo_DX8_DirectGraphicsChannel::GetScreenPresentCoordsFromVector(D3DXVECTOR3 position) {
    D3DXVECTOR3 v = GetScreenCoordsFromVector(position);
    v.x += static_cast<float>(destinationX);
    v.y += static_cast<float>(destinationY);
    return v;
}

// Reverses GetScreenPresentCoordsFromVector. The z that comes in is a depth: with a viewport range
// of 0 to 1 and a projection from the four-number overload, 0 gives a point on the near plane and
// 1 one on the far plane.
D3DXVECTOR3 Ixo_DX8_DirectGraphicsChannel::TransformPositionTo3DSpace(D3DXVECTOR3 position) {
    if (!device) return position;
    D3DXMATRIX viewport = Identity();
    GetViewPortScalingMatrix(viewport);
    // The inverses stand in the reverse of the forward order, viewport first and world last. Each
    // is inverted on its own, so one that has no inverse drops out as the identity and the others
    // still apply.
    const D3DXMATRIX steps[] = {
        InverseOrIdentity(viewport), InverseOrIdentity(GetProjectionMatrix()),
        InverseOrIdentity(GetCameraMatrix()), InverseOrIdentity(GetWorldMatrix())};
    D3DXVECTOR3 v = position;
    // The destination offset was added last on the way out, so it is removed before the first
    // matrix.
    v.x -= static_cast<float>(destinationX);
    v.y -= static_cast<float>(destinationY);
    for (const D3DXMATRIX& step : steps)
        D3DXVec3TransformCoord(&v, &v, &step);
    return v;
}

// The reserved integer 1 marks the direct graphics type in its type record.
ORV_CHANNEL_MODULE(Ixo_DX8_DirectGraphicsChannel, kDirectGraphicsChannelName,
                   kDirectGraphicsChannelGuid, kDirectGraphicsChannelGuid, 1)
