#pragma once
// The Direct3D-8-shaped device interface of the platform layer: the Direct3D object, the
// device and its resources as abstract, reference-counted classes. Direct3DCreate8 hands out
// the software backend unless a test or a program has installed another factory.
#include "d3d8types.h"

#include <functional>
#include <memory>
#include <string>

class IDirect3DDevice8;

// The reference count every object of this interface carries. An object is destroyed when
// Release brings its count to zero; both calls return the count after the change.
class ORV_EXPORT IUnknown {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class ORV_EXPORT IDirect3DResource8 : public IUnknown {
public:
    virtual HRESULT GetDevice(IDirect3DDevice8** device) = 0;
    virtual D3DRESOURCETYPE GetType() = 0;
};

// Vertex data in device memory; Lock hands out a window into it.
class ORV_EXPORT IDirect3DVertexBuffer8 : public IDirect3DResource8 {
public:
    virtual HRESULT Lock(UINT offsetToLock, UINT sizeToLock, BYTE** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;
};

// 16- or 32-bit vertex indices in device memory.
class ORV_EXPORT IDirect3DIndexBuffer8 : public IDirect3DResource8 {
public:
    virtual HRESULT Lock(UINT offsetToLock, UINT sizeToLock, BYTE** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;
};

class ORV_EXPORT IDirect3DBaseTexture8 : public IDirect3DResource8 {
public:
    virtual DWORD GetLevelCount() = 0;
};

// A 2D texture with its chain of smaller levels.
class ORV_EXPORT IDirect3DTexture8 : public IDirect3DBaseTexture8 {
public:
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect,
                             DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;
};

class ORV_EXPORT IDirect3DDevice8 : public IUnknown {
public:
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual UINT GetAvailableTextureMem() = 0;
    virtual HRESULT GetDirect3D(class IDirect3D8** direct3d) = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS8* caps) = 0;
    virtual HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) = 0;
    virtual BOOL ShowCursor(BOOL show) = 0;
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* presentParameters) = 0;
    virtual HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                            const RGNDATA* dirtyRegion) = 0;

    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                  D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture) = 0;
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** buffer) = 0;
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer8** buffer) = 0;

    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) = 0;

    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
    virtual HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT8* viewport) = 0;
    virtual HRESULT GetViewport(D3DVIEWPORT8* viewport) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL8* material) = 0;
    virtual HRESULT GetMaterial(D3DMATERIAL8* material) = 0;
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT8* light) = 0;
    virtual HRESULT GetLight(DWORD index, D3DLIGHT8* light) = 0;
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;

    virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) = 0;
    virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) = 0;
    virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                         DWORD* value) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                         DWORD value) = 0;
    virtual HRESULT ValidateDevice(DWORD* passes) = 0;

    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                         UINT startIndex, UINT primitiveCount) = 0;
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount,
                                    const void* vertexData, UINT stride) = 0;
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex,
                                           UINT numVertexIndices, UINT primitiveCount,
                                           const void* indexData, D3DFORMAT indexFormat,
                                           const void* vertexData, UINT stride) = 0;

    // The fixed-function vertex "shader" of Direct3D 8 is an FVF code.
    virtual HRESULT SetVertexShader(DWORD fvf) = 0;
    virtual HRESULT GetVertexShader(DWORD* fvf) = 0;
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) = 0;
    virtual HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer8* indices, UINT baseVertexIndex) = 0;
    virtual HRESULT GetIndices(IDirect3DIndexBuffer8** indices, UINT* baseVertexIndex) = 0;

    // Orvane's own addition: a copy of the back buffer as packed X8R8G8B8 rows, for
    // screenshots and tests.
    virtual HRESULT GetBackBufferPixels(std::uint32_t* pixels, UINT width, UINT height) = 0;
};

class ORV_EXPORT IDirect3D8 : public IUnknown {
public:
    virtual UINT GetAdapterCount() = 0;
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags,
                                         D3DADAPTER_IDENTIFIER8* identifier) = 0;
    virtual UINT GetAdapterModeCount(UINT adapter) = 0;
    virtual HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* displayMode) = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) = 0;
    virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                                    D3DFORMAT backBufferFormat, BOOL windowed) = 0;
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                      DWORD usage, D3DRESOURCETYPE resourceType,
                                      D3DFORMAT checkFormat) = 0;
    virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT renderTargetFormat,
                                           D3DFORMAT depthStencilFormat) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) = 0;
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow,
                                 DWORD behaviorFlags, D3DPRESENT_PARAMETERS* presentParameters,
                                 IDirect3DDevice8** device) = 0;
};

// Failures a test can ask a backend for, and counts of the calls it received. Tests keep the
// shared plan and may change it while the objects live. A zero result means "do not fail".
struct D3DFaultPlan {
    HRESULT createDevice = D3D_OK;
    HRESULT reset = D3D_OK;
    HRESULT createVertexBuffer = D3D_OK;
    HRESULT createIndexBuffer = D3D_OK;
    HRESULT createTexture = D3D_OK;
    HRESULT lock = D3D_OK;
    // TestCooperativeLevel answers this while it is not D3D_OK (a lost device).
    HRESULT cooperativeLevel = D3D_OK;
    // Refuses D24S8 in the format checks, as on an adapter that only offers D16.
    bool refuseD24S8 = false;

    struct Counts {
        unsigned createDevice = 0;
        unsigned reset = 0;
        unsigned setRenderState = 0;
        unsigned setTextureStageState = 0;
        unsigned draw = 0;
        unsigned present = 0;
        // Programs the OpenGL device compiled.
        unsigned programs = 0;
    } counts;
};

enum class D3DBackend { Software, Null, OpenGL };

// A Direct3D object of the chosen backend; `faults` may be null. The object starts with one
// reference.
ORV_EXPORT IDirect3D8* CreateDirect3D8(D3DBackend backend, std::shared_ptr<D3DFaultPlan> faults);

// The factory behind Direct3DCreate8. An empty function restores the software backend.
using Direct3DFactory = std::function<IDirect3D8*(UINT sdkVersion)>;
ORV_EXPORT void SetDirect3DFactory(Direct3DFactory factory);

// Whether OpenGL devices can be made here (an OpenGL context can be created); when not, `why`
// says what failed. Worked out once per process.
ORV_EXPORT bool OpenGlDeviceAvailable(std::string* why);

// Returns a new Direct3D object for SDK version 220, or null for any other version.
ORV_EXPORT IDirect3D8* Direct3DCreate8(UINT sdkVersion);

// Rendering threads of the software backend: 0 picks the number of cores. Takes effect for
// devices created afterwards.
ORV_EXPORT void SetSoftwareRenderThreads(unsigned threads);

// Whether the software backend may shade eight pixels at a time where the processor has AVX2
// (the default); off keeps it to four. The pictures are the same either way: this is for
// measuring and for checking that they are.
ORV_EXPORT void SetSoftwareEightWide(bool allowed);

// Whether the software backend may queue draws and rasterize them in batches when it has more
// than one thread (the default); off draws each at once. The pictures are the same either way:
// this is for measuring and for checking that they are. Takes effect for devices created
// afterwards.
ORV_EXPORT void SetSoftwareDeferredRasterizing(bool allowed);
