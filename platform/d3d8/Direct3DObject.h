/*
 * Declares a reference-counted IDirect3D8 whose backend and fault plan are set at construction;
 * the identifier, the depth checks and CreateDevice consult them. The capability record and the
 * plain format tests are static, so other code can use them without an object.
 */
#pragma once
// The Direct3D object of both backends: one adapter with a fixed desktop mode, the format and
// capability checks, and device creation. It also builds the capability record the device
// reports.
#include "d3d8.h"

#include <memory>

class Direct3DObject final : public IDirect3D8 {
public:
    Direct3DObject(D3DBackend backend, std::shared_ptr<D3DFaultPlan> faults);

    ULONG AddRef() override { return ++refCount_; }
    ULONG Release() override;

    // The one adapter has ordinal 0. The methods that take an ordinal refuse any other, and
    // GetAdapterModeCount answers 0 for it.
    UINT GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags,
                                 D3DADAPTER_IDENTIFIER8* identifier) override;
    UINT GetAdapterModeCount(UINT adapter) override;
    HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* displayMode) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                            D3DFORMAT backBufferFormat, BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat,
                                   D3DFORMAT depthStencilFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) override;
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* presentParameters,
                         IDirect3DDevice8** device) override;

    static D3DCAPS8 Capabilities(D3DDEVTYPE type);
    static bool IsDepthFormat(D3DFORMAT format);
    static bool IsBackBufferFormat(D3DFORMAT format);
    bool DepthFormatOffered(D3DFORMAT format) const;

private:
    // Private, so that the object cannot live on the stack or be deleted through this class from
    // outside; Release destroys it.
    ~Direct3DObject() override = default;

    D3DBackend backend_;
    // May be null. Shared ownership lets the devices that receive it keep the plan after this
    // object is gone.
    std::shared_ptr<D3DFaultPlan> faults_;
    // Starts at one for the creator, who must not call AddRef for that first reference.
    ULONG refCount_ = 1;
};
