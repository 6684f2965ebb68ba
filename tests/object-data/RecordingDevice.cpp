/*
 * Wraps the software backend's Direct3D object and device so that a test can read back what was
 * asked of them. The guard installs a factory, the factory makes the outer object, and that
 * object's CreateDevice makes the outer device; all of them share one DeviceRecord. Calls that are
 * noted are appended to the record before they go on to the inner device, so an entry exists even
 * when the inner call then fails. Each wrapper counts its own references and gives up its inner
 * object only when that count reaches zero.
 */
#include "RecordingDevice.h"

#include <utility>

namespace orvtest {

namespace {

// Takes over the one reference to `inner` that it is given, without an AddRef, and adds a
// reference of its own to `owner`.
class RecordingDevice final : public IDirect3DDevice8 {
public:
    RecordingDevice(IDirect3DDevice8* inner, IDirect3D8* owner,
                    std::shared_ptr<DeviceRecord> record)
        : inner_(inner), owner_(owner), record_(std::move(record)) {
        // Keeps the outer Direct3D object alive as long as the device, so a caller may release
        // that object first. Release gives this reference back.
        owner_->AddRef();
    }
    // Counts only on the wrapper; the inner device keeps its single reference however many the
    // callers hold. After creation, one AddRef and two Releases, the count goes 1, 2, 1, 0 and the
    // inner device is released once.
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        // Kept in a local because count_ is gone once the object has deleted itself.
        const ULONG left = --count_;
        if (left == 0) {
            // A newer device may have taken this place already: with A made first and B second,
            // releasing A must leave lastDevice at B.
            if (record_->lastDevice == this) record_->lastDevice = nullptr;
            // The device goes before the Direct3D object that made it, since releasing owner_ may
            // drop the last reference to the outer object and with it the inner one. No member may
            // be touched after the delete.
            inner_->Release();
            owner_->Release();
            delete this;
        }
        return left;
    }
    HRESULT TestCooperativeLevel() override { return inner_->TestCooperativeLevel(); }
    UINT GetAvailableTextureMem() override { return inner_->GetAvailableTextureMem(); }
    HRESULT GetDeviceCaps(D3DCAPS8* caps) override { return inner_->GetDeviceCaps(caps); }
    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override { return inner_->GetDisplayMode(mode); }
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override {
        return inner_->GetCreationParameters(parameters);
    }
    BOOL ShowCursor(BOOL show) override { return inner_->ShowCursor(show); }
    // The record is not cleared here, so entries from before and after a reset stand in one
    // sequence.
    HRESULT Reset(D3DPRESENT_PARAMETERS* presentParameters) override {
        return inner_->Reset(presentParameters);
    }
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                    const RGNDATA* dirtyRegion) override {
        return inner_->Present(sourceRect, destRect, destWindowOverride, dirtyRegion);
    }
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture8** texture) override {
        return inner_->CreateTexture(width, height, levels, usage, format, pool, texture);
    }
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override {
        return inner_->CreateVertexBuffer(length, usage, fvf, pool, buffer);
    }
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** buffer) override {
        return inner_->CreateIndexBuffer(length, usage, format, pool, buffer);
    }
    HRESULT BeginScene() override { return inner_->BeginScene(); }
    HRESULT EndScene() override { return inner_->EndScene(); }
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override {
        return inner_->Clear(count, rects, flags, color, z, stencil);
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override {
        return inner_->GetTransform(state, matrix);
    }
    // Adds nothing to the record: transforms holds matrices passed to SetTransform, so its last
    // entry need not be the matrix in force after a multiply.
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
        return inner_->MultiplyTransform(state, matrix);
    }
    HRESULT SetViewport(const D3DVIEWPORT8* viewport) override {
        return inner_->SetViewport(viewport);
    }
    HRESULT GetViewport(D3DVIEWPORT8* viewport) override { return inner_->GetViewport(viewport); }
    HRESULT SetMaterial(const D3DMATERIAL8* material) override {
        return inner_->SetMaterial(material);
    }
    HRESULT GetMaterial(D3DMATERIAL8* material) override { return inner_->GetMaterial(material); }
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override {
        return inner_->SetLight(index, light);
    }
    HRESULT GetLight(DWORD index, D3DLIGHT8* light) override {
        return inner_->GetLight(index, light);
    }
    HRESULT LightEnable(DWORD index, BOOL enable) override {
        return inner_->LightEnable(index, enable);
    }
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override {
        return inner_->GetLightEnable(index, enable);
    }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        return inner_->SetRenderState(state, value);
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
        return inner_->GetRenderState(state, value);
    }
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) override {
        return inner_->GetTexture(stage, texture);
    }
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override {
        return inner_->SetTexture(stage, texture);
    }
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                 DWORD* value) override {
        return inner_->GetTextureStageState(stage, type, value);
    }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
        // Notes each request, even one that repeats the value already set, so the count is of
        // calls and not of changes.
        record_->stageStates.push_back({stage, type, value});
        return inner_->SetTextureStageState(stage, type, value);
    }
    HRESULT ValidateDevice(DWORD* passes) override { return inner_->ValidateDevice(passes); }
    // Draws from caller memory, here and in the indexed form below, leave no entry in draws; a
    // count taken from the record covers DrawPrimitive and DrawIndexedPrimitive.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                            UINT stride) override {
        return inner_->DrawPrimitiveUP(type, primitiveCount, vertexData, stride);
    }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex,
                                   UINT numVertexIndices, UINT primitiveCount,
                                   const void* indexData, D3DFORMAT indexFormat,
                                   const void* vertexData, UINT stride) override {
        return inner_->DrawIndexedPrimitiveUP(type, minVertexIndex, numVertexIndices,
                                              primitiveCount, indexData, indexFormat, vertexData,
                                              stride);
    }
    HRESULT SetVertexShader(DWORD fvf) override { return inner_->SetVertexShader(fvf); }
    HRESULT GetVertexShader(DWORD* fvf) override { return inner_->GetVertexShader(fvf); }
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override {
        return inner_->SetStreamSource(stream, buffer, stride);
    }
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) override {
        return inner_->GetStreamSource(stream, buffer, stride);
    }
    HRESULT SetIndices(IDirect3DIndexBuffer8* indices, UINT baseVertexIndex) override {
        return inner_->SetIndices(indices, baseVertexIndex);
    }
    HRESULT GetIndices(IDirect3DIndexBuffer8** indices, UINT* baseVertexIndex) override {
        return inner_->GetIndices(indices, baseVertexIndex);
    }
    HRESULT GetBackBufferPixels(std::uint32_t* pixels, UINT width, UINT height) override {
        return inner_->GetBackBufferPixels(pixels, width, height);
    }
    // Answered here and not by the inner device, which knows nothing of the wrapper: a device
    // created through the unwrapped object would record nothing.
    HRESULT GetDirect3D(IDirect3D8** direct3d) override {
        if (!direct3d) return D3DERR_INVALIDCALL;
        // The reference belongs to the caller, who must release it.
        owner_->AddRef();
        *direct3d = owner_;
        return D3D_OK;
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
        // A null matrix has nothing to copy and gets no entry, but the call still goes on so that
        // the backend decides the result. The matrix is copied, so the caller may reuse its own
        // afterwards.
        if (matrix) record_->transforms.push_back({state, *matrix});
        return inner_->SetTransform(state, matrix);
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override {
        // The vertex count stays 0 for a draw without indices, and the start vertex is not kept.
        // Two triangles are noted as primitiveCount 2, indexed false, vertexCount 0.
        record_->draws.push_back({type, primitiveCount, false, 0});
        return inner_->DrawPrimitive(type, startVertex, primitiveCount);
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                 UINT startIndex, UINT primitiveCount) override {
        // numVertices is the size of the vertex range, not the number of indices: a quad drawn as
        // a list of two triangles over four vertices gives primitiveCount 2 and vertexCount 4,
        // though it reads six indices.
        record_->draws.push_back({type, primitiveCount, true, numVertices});
        return inner_->DrawIndexedPrimitive(type, minIndex, numVertices, startIndex,
                                            primitiveCount);
    }

private:
    // Private, so that the object can end only through Release and must live on the heap.
    ~RecordingDevice() override = default;
    IDirect3DDevice8* inner_;
    IDirect3D8* owner_;
    // Shared, so the record is still there for Release to write to if the test lets go of its own
    // pointer first.
    std::shared_ptr<DeviceRecord> record_;
    // Starts at one for the reference that CreateDevice hands to its caller.
    ULONG count_ = 1;
};

// Takes over the caller's reference to `inner`. Each device it makes holds a reference to it, so
// it lives until both its users and those devices have let go.
class RecordingDirect3D final : public IDirect3D8 {
public:
    RecordingDirect3D(IDirect3D8* inner, std::shared_ptr<DeviceRecord> record)
        : inner_(inner), record_(std::move(record)) {}
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        const ULONG left = --count_;
        if (left == 0) {
            inner_->Release();
            delete this;
        }
        return left;
    }
    UINT GetAdapterCount() override { return inner_->GetAdapterCount(); }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags,
                                 D3DADAPTER_IDENTIFIER8* identifier) override {
        return inner_->GetAdapterIdentifier(adapter, flags, identifier);
    }
    UINT GetAdapterModeCount(UINT adapter) override { return inner_->GetAdapterModeCount(adapter); }
    HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* displayMode) override {
        return inner_->EnumAdapterModes(adapter, mode, displayMode);
    }
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) override {
        return inner_->GetAdapterDisplayMode(adapter, displayMode);
    }
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                            D3DFORMAT backBufferFormat, BOOL windowed) override {
        return inner_->CheckDeviceType(adapter, type, displayFormat, backBufferFormat, windowed);
    }
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override {
        return inner_->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType,
                                         checkFormat);
    }
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat,
                                   D3DFORMAT depthStencilFormat) override {
        return inner_->CheckDepthStencilMatch(adapter, type, adapterFormat, renderTargetFormat,
                                              depthStencilFormat);
    }
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) override {
        return inner_->GetDeviceCaps(adapter, type, caps);
    }
    // Creates the device in the backend first and returns a wrapper around it, which shares this
    // object's record.
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* presentParameters,
                         IDirect3DDevice8** device) override {
        // The backend writes to a local pointer, so the caller does not get hold of an unwrapped
        // device.
        IDirect3DDevice8* inner = nullptr;
        const HRESULT result = inner_->CreateDevice(adapter, type, focusWindow, behaviorFlags,
                                                    presentParameters, &inner);
        // Cleared before the result is looked at, so a failed creation leaves null and not
        // whatever the pointer held before.
        if (device) *device = nullptr;
        // The backend's own result is passed back unchanged, which lets a test see the exact
        // failure code.
        if (FAILED(result) || !inner || !device) return result;
        *device = new RecordingDevice(inner, this, record_);
        // No reference is taken: the pointer is valid until the device's last Release, which
        // resets it. With several devices the latest one created wins.
        record_->lastDevice = *device;
        return result;
    }

private:
    ~RecordingDirect3D() override = default;
    IDirect3D8* inner_;
    std::shared_ptr<DeviceRecord> record_;
    ULONG count_ = 1;
};

} // namespace

// The factory holds its own copies of both pointers, so they stay valid while it is installed.
// Each call makes a new outer object, and all of these write to the same record.
RecordingFactoryGuard::RecordingFactoryGuard(std::shared_ptr<DeviceRecord> record,
                                             std::shared_ptr<D3DFaultPlan> faults) {
    SetDirect3DFactory([record, faults](UINT sdkVersion) -> IDirect3D8* {
        // A caller built for another SDK version gets null, as with a creation that failed.
        if (sdkVersion != D3D_SDK_VERSION) return nullptr;
        IDirect3D8* inner = CreateDirect3D8(D3DBackend::Software, faults);
        // A backend that yields no object is reported as null too; the wrapper's methods use
        // inner_ unchecked and rely on this.
        return inner ? new RecordingDirect3D(inner, record) : nullptr;
    });
}

// Installs an empty factory and does not bring back an earlier one, so guards do not nest: when an
// inner guard ends, the outer guard's factory is gone as well. Objects already made go on
// recording, because they hold the record themselves.
RecordingFactoryGuard::~RecordingFactoryGuard() {
    SetDirect3DFactory({});
}

} // namespace orvtest
