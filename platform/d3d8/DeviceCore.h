#pragma once
// The part of a device that every backend shares: argument checks, the render, texture stage
// and transform states with their Direct3D 8 defaults, lights, material, bindings and scene
// bookkeeping. A backend derives from it and supplies the pixels (or none).
#include "Resources.h"
#include "d3d8.h"

#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class Direct3DObject;

struct LightSlot {
    D3DLIGHT8 light{};
    bool enabled = false;
};

// Everything that decides what a draw produces. Backends read it; only DeviceCore writes it.
struct DeviceState {
    std::array<DWORD, D3DRS_COUNT> renderStates{};
    std::array<std::array<DWORD, D3DTSS_COUNT>, D3D8_MAX_TEXTURE_STAGES> stageStates{};
    D3DMATRIX view{};
    D3DMATRIX projection{};
    std::array<D3DMATRIX, D3D8_MAX_TEXTURE_STAGES> textureMatrices{};
    std::array<D3DMATRIX, 256> worldMatrices{};
    D3DVIEWPORT8 viewport{};
    D3DMATERIAL8 material{};
    std::map<DWORD, LightSlot> lights;
    std::array<TextureImpl*, D3D8_MAX_TEXTURE_STAGES> textures{};
    DWORD fvf = 0;
};

// A checked draw: vertex `i` of the draw lies at `vertices + i * stride`, and every vertex
// a primitive refers to lies in [firstVertex, firstVertex + vertexCount).
struct DrawCall {
    D3DPRIMITIVETYPE type;
    UINT primitiveCount;
    const BYTE* vertices;
    UINT stride;
    UINT firstVertex;
    UINT vertexCount;
    // null for a non-indexed draw, which uses vertices firstVertex, firstVertex + 1, ...
    const void* indices;
    bool indices32;
    std::int64_t baseVertex;
};

// Layout of one vertex of a flexible vertex format.
struct FvfLayout {
    bool valid = false;
    bool pretransformed = false;
    UINT position = 0;
    int normal = -1;
    int pointSize = -1;
    int diffuse = -1;
    int specular = -1;
    UINT texSets = 0;
    std::array<UINT, 8> texOffset{};
    std::array<UINT, 8> texSize{};
    UINT size = 0;
};
ORV_EXPORT FvfLayout DecodeFvf(DWORD fvf);

// Sizes of the buffers that belong to the device, as present parameters settle them.
struct SwapChainSetup {
    UINT width = 0;
    UINT height = 0;
    D3DFORMAT format = D3DFMT_X8R8G8B8;
    bool depth = false;
    D3DFORMAT depthFormat = D3DFMT_UNKNOWN;
    HWND window = nullptr;
};

class DeviceCore : public IDirect3DDevice8 {
public:
    DeviceCore(Direct3DObject* direct3d, std::shared_ptr<D3DFaultPlan> faults, UINT adapter,
               D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags);

    // Settles the back buffer from the parameters (filling in what they leave to the
    // window) and starts the device. Returns D3DERR_INVALIDCALL for parameters that cannot
    // make a device.
    HRESULT Initialise(D3DPRESENT_PARAMETERS* parameters);

    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT GetDirect3D(IDirect3D8** direct3d) override;
    HRESULT GetDeviceCaps(D3DCAPS8* caps) override;
    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
    BOOL ShowCursor(BOOL show) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* presentParameters) override;
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                    const RGNDATA* dirtyRegion) override;

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture8** texture) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** buffer) override;

    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT SetViewport(const D3DVIEWPORT8* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT8* viewport) override;
    HRESULT SetMaterial(const D3DMATERIAL8* material) override;
    HRESULT GetMaterial(D3DMATERIAL8* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT8* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;

    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT ValidateDevice(DWORD* passes) override;

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                 UINT startIndex, UINT primitiveCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                            UINT stride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex,
                                   UINT numVertexIndices, UINT primitiveCount,
                                   const void* indexData, D3DFORMAT indexFormat,
                                   const void* vertexData, UINT stride) override;

    HRESULT SetVertexShader(DWORD fvf) override;
    HRESULT GetVertexShader(DWORD* fvf) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer8* indices, UINT baseVertexIndex) override;
    HRESULT GetIndices(IDirect3DIndexBuffer8** indices, UINT* baseVertexIndex) override;

    HRESULT GetBackBufferPixels(std::uint32_t* pixels, UINT width, UINT height) override;

    // Called by resources: a default-pool resource held by the program blocks Reset.
    void ResourceHeld(D3DPOOL pool, int delta);
    D3DFaultPlan* Faults() const { return faults_.get(); }
    // Called by a resource as it goes; backends that keep copies of resources learn of it
    // through TakeDestroyedResources.
    void ResourceDestroyed(std::uint64_t serial) {
        if (trackDestroyed_) destroyed_.push_back(serial);
    }

    // Called by a texture as the program locks it, before it may write the texels: a backend
    // that has not yet drawn what reads them draws it now.
    void TextureWriting(const TextureImpl* texture) { OnTextureWrite(texture); }

    // Number of vertices a primitive count needs, or 0 for an unknown type.
    static UINT VerticesForPrimitives(D3DPRIMITIVETYPE type, UINT primitiveCount);

protected:
    ~DeviceCore() override;

    const DeviceState& State() const { return state_; }
    const SwapChainSetup& Setup() const { return setup_; }

    // Backend hooks, called with checked arguments.
    virtual void OnSwapChain(const SwapChainSetup& setup) = 0;
    virtual void OnClear(const RECT& area, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
    virtual void OnDraw(const DrawCall& draw) = 0;
    // Copies the back buffer into `pixels` (width * height, rows packed).
    virtual void OnReadBack(std::uint32_t* pixels) = 0;
    // Shows the back buffer in `window` itself; false leaves it to a read back into the
    // window's frame storage.
    virtual bool OnPresent(HWND) { return false; }
    virtual void OnEndScene() {}
    virtual void OnTextureWrite(const TextureImpl*) {}

    // The bound vertex and index buffers (null after a draw from user memory).
    VertexBufferImpl* BoundStream() const { return stream_; }
    IndexBufferImpl* BoundIndices() const { return indices_; }
    // Serials of resources destroyed since the last call, once tracking is on.
    void TrackDestroyedResources() { trackDestroyed_ = true; }
    std::vector<std::uint64_t> TakeDestroyedResources() { return std::exchange(destroyed_, {}); }

private:
    HRESULT SettleSwapChain(D3DPRESENT_PARAMETERS* parameters, SwapChainSetup* setup) const;
    void ResetStates();
    HRESULT CheckDrawState(D3DPRIMITIVETYPE type, UINT primitiveCount) const;
    HRESULT DrawChecked(const DrawCall& draw);
    void BindTexture(DWORD stage, TextureImpl* texture);
    void BindStream(VertexBufferImpl* buffer, UINT stride);
    void BindIndices(IndexBufferImpl* buffer, UINT baseVertex);
    D3DMATRIX* TransformSlot(D3DTRANSFORMSTATETYPE state);

    Direct3DObject* direct3d_;
    std::shared_ptr<D3DFaultPlan> faults_;
    D3DDEVICE_CREATION_PARAMETERS creation_{};
    ULONG refCount_ = 1;
    DeviceState state_;
    SwapChainSetup setup_;
    D3DPRESENT_PARAMETERS parameters_{};
    VertexBufferImpl* stream_ = nullptr;
    UINT streamStride_ = 0;
    IndexBufferImpl* indices_ = nullptr;
    UINT baseVertex_ = 0;
    bool inScene_ = false;
    bool cursorShown_ = false;
    int heldDefaultResources_ = 0;
    bool trackDestroyed_ = false;
    std::vector<std::uint64_t> destroyed_;
};
