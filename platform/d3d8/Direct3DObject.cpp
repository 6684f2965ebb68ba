/*
 * Answers a program's questions about one emulated adapter and builds the device it asks for.
 * Direct3DCreate8 is the public way in: it hands over to a registered factory if there is one and
 * otherwise makes an object with the software backend. The format checks share the same few
 * predicates, so that one query does not offer what another refuses. CreateDevice checks its
 * arguments, picks the device class from the backend and runs Initialise before the caller sees
 * the pointer. An optional fault plan, passed on to the devices, can hide a depth format or make
 * creation fail.
 */
#include "Direct3DObject.h"

#include "NullDevice.h"
#include "SoftwareDevice.h"
#include "opengl/GlContext.h"
#include "opengl/OpenGlDevice.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr D3DDISPLAYMODE kModes[] = {
    {640, 480, 60, D3DFMT_X8R8G8B8},   {800, 600, 60, D3DFMT_X8R8G8B8},
    {1024, 768, 60, D3DFMT_X8R8G8B8},  {1280, 720, 60, D3DFMT_X8R8G8B8},
    {1280, 1024, 60, D3DFMT_X8R8G8B8}, {1920, 1080, 60, D3DFMT_X8R8G8B8},
};
// The desktop the headless adapter pretends to show.
constexpr D3DDISPLAYMODE kDesktop = {1024, 768, 60, D3DFMT_X8R8G8B8};

// A range test, so it relies on the device types being consecutive, as they are in Direct3D: HAL
// is 1, REF is 2 and SW is 3.
bool IsDeviceType(D3DDEVTYPE type) {
    return type >= D3DDEVTYPE_HAL && type <= D3DDEVTYPE_SW;
}

// The mutex and the factory are function-local statics, built on first use, so that static
// initialisers in other files can register a factory whatever order they run in.
std::mutex& FactoryMutex() {
    static std::mutex mutex;
    return mutex;
}
Direct3DFactory& Factory() {
    static Direct3DFactory factory;
    return factory;
}

} // namespace

Direct3DObject::Direct3DObject(D3DBackend backend, std::shared_ptr<D3DFaultPlan> faults)
    : backend_(backend), faults_(std::move(faults)) {}

// The remaining count is kept in a local because refCount_ no longer exists once the object has
// deleted itself. The count is a plain integer, so references taken and dropped on several threads
// need a lock outside.
ULONG Direct3DObject::Release() {
    if (refCount_ == 0) return 0;
    const ULONG left = --refCount_;
    if (left == 0) delete this;
    return left;
}

bool Direct3DObject::IsDepthFormat(D3DFORMAT format) {
    return format == D3DFMT_D16 || format == D3DFMT_D24S8;
}

bool Direct3DObject::IsBackBufferFormat(D3DFORMAT format) {
    return format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8;
}

// Needs an object, unlike the two predicates above, because the answer depends on the fault plan:
// with refuseD24S8 set, D24S8 is refused while D16 is still offered.
bool Direct3DObject::DepthFormatOffered(D3DFORMAT format) const {
    if (format == D3DFMT_D24S8 && faults_ && faults_->refuseD24S8) return false;
    return IsDepthFormat(format);
}

HRESULT Direct3DObject::GetAdapterIdentifier(UINT adapter, DWORD,
                                             D3DADAPTER_IDENTIFIER8* identifier) {
    if (adapter != 0 || !identifier) return D3DERR_INVALIDCALL;
    // Clears the whole record, so that the fields not filled in below read as zero instead of
    // whatever the caller's memory held.
    std::memset(identifier, 0, sizeof(*identifier));
    std::snprintf(identifier->Driver, sizeof(identifier->Driver), "orvane_d3d8");
    const char* description = backend_ == D3DBackend::Null     ? "Orvane null device"
                              : backend_ == D3DBackend::OpenGL ? "Orvane OpenGL device"
                                                               : "Orvane software rasterizer";
    std::snprintf(identifier->Description, sizeof(identifier->Description), "%s", description);
    return D3D_OK;
}

UINT Direct3DObject::GetAdapterModeCount(UINT adapter) {
    return adapter == 0 ? static_cast<UINT>(std::size(kModes)) : 0;
}

HRESULT Direct3DObject::EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* displayMode) {
    // The index is unsigned, so one comparison bounds it: with six modes in the table, 0 to 5 are
    // valid and 6 is refused.
    if (adapter != 0 || !displayMode || mode >= std::size(kModes)) return D3DERR_INVALIDCALL;
    *displayMode = kModes[mode];
    return D3D_OK;
}

HRESULT Direct3DObject::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) {
    if (adapter != 0 || !displayMode) return D3DERR_INVALIDCALL;
    *displayMode = kDesktop;
    return D3D_OK;
}

HRESULT Direct3DObject::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                                        D3DFORMAT backBufferFormat, BOOL) {
    // Here and in the checks below, D3DERR_INVALIDCALL means the question was malformed, and
    // D3DERR_NOTAVAILABLE means it was well formed but the answer is no.
    if (adapter != 0 || !IsDeviceType(type)) return D3DERR_INVALIDCALL;
    if (displayFormat != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
    // D3DFMT_UNKNOWN passes as a back buffer format. The windowed flag plays no part in the
    // answer.
    if (backBufferFormat != D3DFMT_UNKNOWN && !IsBackBufferFormat(backBufferFormat))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT Direct3DObject::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                          DWORD usage, D3DRESOURCETYPE resourceType,
                                          D3DFORMAT checkFormat) {
    if (adapter != 0 || !IsDeviceType(type)) return D3DERR_INVALIDCALL;
    if (adapterFormat != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
    // The depth usage is decided first and on its own. A colour format asked for with it is
    // refused, and so is a depth format asked for without it, since D16 then reaches the back
    // buffer test below and fails.
    if (usage & D3DUSAGE_DEPTHSTENCIL) {
        if (resourceType != D3DRTYPE_SURFACE && resourceType != D3DRTYPE_TEXTURE)
            return D3DERR_NOTAVAILABLE;
        return DepthFormatOffered(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    if (resourceType == D3DRTYPE_TEXTURE || resourceType == D3DRTYPE_SURFACE)
        return IsBackBufferFormat(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (resourceType == D3DRTYPE_VERTEXBUFFER)
        return checkFormat == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (resourceType == D3DRTYPE_INDEXBUFFER)
        return checkFormat == D3DFMT_INDEX16 || checkFormat == D3DFMT_INDEX32 ? D3D_OK
                                                                              : D3DERR_NOTAVAILABLE;
    // Resource types not handled above, such as cube and volume textures, are refused whatever
    // their format.
    return D3DERR_NOTAVAILABLE;
}

HRESULT Direct3DObject::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type,
                                               D3DFORMAT adapterFormat,
                                               D3DFORMAT renderTargetFormat,
                                               D3DFORMAT depthStencilFormat) {
    if (adapter != 0 || !IsDeviceType(type)) return D3DERR_INVALIDCALL;
    // Depth and colour formats are judged separately: each offered depth format goes with each
    // back buffer format, so no table of pairs is needed.
    if (adapterFormat != D3DFMT_X8R8G8B8 || !IsBackBufferFormat(renderTargetFormat) ||
        !DepthFormatOffered(depthStencilFormat))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

D3DCAPS8 Direct3DObject::Capabilities(D3DDEVTYPE type) {
    // Value-initialised, so a capability not set below reads as zero. Only the device type varies;
    // the backend is not consulted, so all backends report the same record.
    D3DCAPS8 caps{};
    caps.DeviceType = type;
    caps.AdapterOrdinal = 0;
    caps.PresentationIntervals = 0x80000001u; // immediate and one
    caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | 0x10u /* execute system memory */;
    caps.PrimitiveMiscCaps = 0x2u | 0x10u | 0x20u | 0x40u | 0x80u; // masks Z, cull modes
    caps.RasterCaps = 0x1u | 0x10u | 0x80u;                        // dither, z test, fog vertex
    caps.ZCmpCaps = caps.AlphaCmpCaps = 0xFFu;
    caps.SrcBlendCaps = caps.DestBlendCaps = 0x1FFFu;
    caps.ShadeCaps = 0x8u | 0x200u | 0x4000u | 0x80000u; // Gouraud colour, specular, alpha
    caps.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA |
                       D3DPTEXTURECAPS_PROJECTED | D3DPTEXTURECAPS_MIPMAP;
    caps.TextureFilterCaps = 0x100u | 0x200u | 0x10000u | 0x20000u | 0x1000000u | 0x2000000u;
    caps.TextureAddressCaps = 0x1u | 0x2u | 0x4u | 0x8u | 0x20u;
    caps.LineCaps = 0x2u | 0x4u | 0x8u | 0x10u; // texture, z test, blend, alpha compare
    caps.MaxTextureWidth = caps.MaxTextureHeight = 4096;
    caps.MaxTextureRepeat = 8192;
    caps.MaxTextureAspectRatio = 4096;
    caps.MaxAnisotropy = 1;
    caps.MaxVertexW = 1e10f;
    caps.GuardBandLeft = caps.GuardBandTop = -8192.0f;
    caps.GuardBandRight = caps.GuardBandBottom = 8192.0f;
    caps.StencilCaps = 0xFFu;
    caps.FVFCaps = 8u | 0x80000u; // eight coordinate sets, point size
    caps.TextureOpCaps = 0x03FFFFFFu;
    caps.MaxTextureBlendStages = 8;
    caps.MaxSimultaneousTextures = 8;
    caps.VertexProcessingCaps = 0x1u | 0x2u | 0x8u | 0x10u | 0x20u; // texgen, material
    caps.MaxActiveLights = 8;
    caps.MaxPointSize = 64.0f;
    caps.MaxPrimitiveCount = 0xFFFFFFu;
    caps.MaxVertexIndex = 0xFFFFFFu;
    caps.MaxStreams = 1;
    caps.MaxStreamStride = 2048;
    return caps;
}

HRESULT Direct3DObject::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) {
    if (adapter != 0 || !IsDeviceType(type) || !caps) return D3DERR_INVALIDCALL;
    *caps = Capabilities(type);
    return D3D_OK;
}

HRESULT Direct3DObject::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow,
                                     DWORD behaviorFlags, D3DPRESENT_PARAMETERS* presentParameters,
                                     IDirect3DDevice8** device) {
    // Counted before any check, so that refused calls show up in the plan's count too.
    if (faults_) ++faults_->counts.createDevice;
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    // The out pointer is already null here, so each failure from this point leaves the caller with
    // null and not a stale device.
    if (adapter != 0 || !IsDeviceType(type) || !presentParameters) return D3DERR_INVALIDCALL;
    const DWORD processing =
        behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                         D3DCREATE_MIXED_VERTEXPROCESSING);
    // Exactly one of the three flags must be set. Comparing the masked value with each flag in
    // turn refuses none as well as several: software (0x20) with hardware (0x40) gives 0x60, which
    // equals neither.
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    if (!focusWindow && !presentParameters->hDeviceWindow) return D3DERR_INVALIDCALL;
    // The planned failure comes after the argument checks, so a malformed call still reports
    // D3DERR_INVALIDCALL.
    if (faults_ && faults_->createDevice != D3D_OK) return faults_->createDevice;
    DeviceCore* created = nullptr;
    // Callers of this interface expect a result code, so a failed allocation is turned into one.
    // Nothing needs freeing by hand: a throwing new gives back its own storage, and the context is
    // held by a unique_ptr.
    try {
        if (backend_ == D3DBackend::OpenGL) {
            // The window's own context when the host gave it one, else an off-screen one.
            HWND window = presentParameters->hDeviceWindow ? presentParameters->hDeviceWindow
                                                           : focusWindow;
            std::unique_ptr<GlContext> context = CreateWindowGlContext(window);
            std::string why;
            if (!context) context = CreateHeadlessGlContext(&why);
            if (!context) {
                // Only the off-screen attempt fills in the reason, so the message does not say why
                // the window's context failed.
                std::fprintf(stderr, "orvane: no OpenGL context: %s\n", why.c_str());
                return D3DERR_NOTAVAILABLE;
            }
            created = new OpenGlDevice(this, faults_, adapter, type, focusWindow, behaviorFlags,
                                       std::move(context));
        } else if (backend_ == D3DBackend::Null)
            created = new NullDevice(this, faults_, adapter, type, focusWindow, behaviorFlags);
        else
            created = new SoftwareDevice(this, faults_, adapter, type, focusWindow, behaviorFlags);
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    // Set-up is a separate step because a constructor cannot return an HRESULT. A device that
    // fails it is given up through Release, and its own error code goes back to the caller.
    const HRESULT hr = created->Initialise(presentParameters);
    if (FAILED(hr)) {
        created->Release();
        return hr;
    }
    *device = created;
    return D3D_OK;
}

IDirect3D8* CreateDirect3D8(D3DBackend backend, std::shared_ptr<D3DFaultPlan> faults) {
    // The caller owns the single reference the new object starts with. A null fault plan is fine,
    // since each use in this class tests it first.
    try {
        return new Direct3DObject(backend, std::move(faults));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void SetDirect3DFactory(Direct3DFactory factory) {
    // Setting an empty factory brings back the software default, because Direct3DCreate8 tests the
    // factory before calling it.
    std::lock_guard<std::mutex> lock(FactoryMutex());
    Factory() = std::move(factory);
}

bool OpenGlDeviceAvailable(std::string* why) {
    return OpenGlAvailable(why);
}

IDirect3D8* Direct3DCreate8(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    Direct3DFactory factory;
    {
        // The factory is copied under the lock but called after it is released. It may therefore
        // call SetDirect3DFactory itself; with this non-recursive mutex still held, that would
        // deadlock.
        std::lock_guard<std::mutex> lock(FactoryMutex());
        factory = Factory();
    }
    if (factory) return factory(sdkVersion);
    return CreateDirect3D8(D3DBackend::Software, nullptr);
}
