#pragma once
// The channel that owns the graphics device of the engine's window. Every other
// graphics channel reaches the device through it: render and texture stage
// states go through its caches, and it holds the projection, the view frustum
// and the mappings between world positions and screen pixels. It computes
// nothing per frame and stores nothing in group files.
//
// The order of the virtual operations below is part of the interface between
// modules: other modules call them through this header only.
#include "GraphicsTypes.h"
#include "Kry_Channel.h"
#include "d3d8.h"

class ORV_EXPORT Ixo_DX8_DirectGraphicsChannel : public Kry_Channel {
public:
    // Render states 0-173 and texture stage state types 0-29 of 8 stages are cached.
    static constexpr int kRenderStateCount = 174;
    static constexpr int kTextureStageCount = 8;
    static constexpr int kTextureStageStateCount = 30;

    Ixo_DX8_DirectGraphicsChannel();
    ~Ixo_DX8_DirectGraphicsChannel() override;

    virtual void SetFullScreenDeviceMode(D3DDISPLAYMODE mode, int adapter,
                                         bool hardwareVertexProcessing, bool fullScreen);
    virtual bool CreateD3D();
    virtual IDirect3D8* GetDirect3d();
    virtual IDirect3DDevice8* GetDirect3dDevice();
    virtual void SetProjectionMatrix(const D3DXMATRIX& projection);
    virtual void SetProjectionMatrix(float nearPlane, float farPlane, float lensScale,
                                     float zoom);
    virtual float GetCurrentZoomFactor();
    virtual void SetBackBufferSize(int width, int height);
    virtual int GetBackBufferWidth();
    virtual int GetBackBufferHeight();
    virtual void SetWindowMode(bool windowed);
    virtual bool GetWindowMode();
    virtual bool GetUseStencilBuffer();
    virtual void SetWindowHandle(HWND window);
    virtual bool ResetDevice();
    virtual void InvalidateDeviceObjects();
    virtual bool SetDeviceStates();
    virtual void SetRenderState(unsigned long state, unsigned long value);
    virtual D3DXVECTOR3 GetScreenCoordsFromVector(D3DXVECTOR3 position);
    virtual D3DXVECTOR3 GetScreenPresentCoordsFromVector(D3DXVECTOR3 position);
    virtual void GetViewPortScalingMatrix(D3DXMATRIX& out);
    virtual RECT GetViewPortRect();
    virtual D3DXVECTOR3 TransformPositionTo3DSpace(D3DXVECTOR3 position);
    virtual D3DVIEWPORT8 GetViewPort();
    virtual void SetViewPort(D3DVIEWPORT8 viewport);
    virtual D3DXMATRIX GetProjectionMatrix();
    virtual D3DXMATRIX GetCameraMatrix();
    virtual D3DXMATRIX GetWorldMatrix();
    virtual void SetDestinationCoords(int x, int y);
    virtual POINT GetDestinationCoords();
    virtual void SetDeviceType(D3DDEVTYPE type);
    virtual D3DDEVTYPE GetDeviceType();
    virtual D3DCAPS8 GetDeviceCaps();
    virtual void CheckDeviceRestore();
    virtual void CalcFrustumPlanes();
    virtual bool CheckAABBVisible(D3DXVECTOR3& min, D3DXVECTOR3& max);
    virtual ProjectionInfo GetProjectionInformation();
    virtual HWND GetPresentWindow();
    virtual void SetPresentWindow(HWND window);
    virtual void SetTextureStageState(unsigned long stage, D3DTEXTURESTAGESTATETYPE type,
                                      unsigned long value);
    virtual D3DXPLANE GetViewFrustumPlane(int index);

protected:
    IDirect3D8* direct3d = nullptr;      // one reference owned
    IDirect3DDevice8* device = nullptr;  // one reference owned
    float currentZoomFactor = 0.0f;      // 1 / the last zoom, 0 after a zoom of 0
    int windowMode = 1;                  // 1 windowed, 0 full screen
    int backBufferWidth = 0;             // 0: the window's client size
    int backBufferHeight = 0;
    D3DPRESENT_PARAMETERS presentParameters{};
    HWND deviceWindow = nullptr;
    int destinationX = 0; // offset of the picture inside the presenting window
    int destinationY = 0;
    D3DDISPLAYMODE fullScreenMode{};
    D3DDEVTYPE deviceType = D3DDEVTYPE_HAL;
    D3DCAPS8 deviceCaps{};
    DWORD lastRestoreTick = 0;
    RECT savedWindowRect{};
    DWORD savedWindowStyle = 0;
    D3DXPLANE frustumPlanes[6]{};
    ProjectionInfo projectionInfo{};
    HWND presentWindow = nullptr;
    bool useStencilBuffer = false;
    DWORD renderStateCache[kRenderStateCount]{};
    DWORD textureStageStateCache[kTextureStageCount][kTextureStageStateCount]{};
};
