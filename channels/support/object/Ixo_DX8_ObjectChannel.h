#pragma once
// A 3D object of a scene: a world matrix taken from its "Motion" child and a
// list of object parts, each of which draws one mesh. Calling the channel sets
// the world transform on the device and draws the visible parts. Collision and
// visibility queries read the object through this header only.
//
// The order of the virtual operations below is part of the interface between
// modules: the world matrix comes first and the visibility test twelfth.
#include "GraphicsTypes.h"
#include "Ixo_DX8_D3DDeviceUse.h"

// {10C20C0A-7A55-4084-8676-95E5699BCEC2} "Object Channel".
constexpr GUID kObjectChannelGuid = {
    0x10C20C0A, 0x7A55, 0x4084, {0x86, 0x76, 0x95, 0xE5, 0x69, 0x9B, 0xCE, 0xC2}};
inline constexpr const char* kObjectChannelName = "Object Channel";

// {3237CF29-DB73-47D8-B4B9-A6CE2E1E60F1} "Object Part": one mesh of an object;
// its first child is the object data channel it draws.
constexpr GUID kObjectPartChannelGuid = {
    0x3237CF29, 0xDB73, 0x47D8, {0xB4, 0xB9, 0xA6, 0xCE, 0x2E, 0x1E, 0x60, 0xF1}};
inline constexpr const char* kObjectPartChannelName = "Object Part";

class ORV_EXPORT Ixo_DX8_ObjectChannel : public Ixo_DX8_D3DDeviceUse {
public:
    Ixo_DX8_ObjectChannel();
    ~Ixo_DX8_ObjectChannel() override;

    // Renders the object (RenderObject).
    void CallChannel() override;
    // The Kry_Channel record, then the visible and culling switches.
    bool SaveChannel(KryFileSaver& saver) override;
    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override;
    void DoDependencyInit(Kry_List* dependencies) override;

    // 1. The world matrix of this frame: the "Motion" child's matrix, or the
    // matrix given with SetWorldMatrix, or the identity.
    virtual D3DXMATRIX GetWorldMatrix();
    // 2. Replaces the motion child's matrix until the next frame.
    virtual void SetWorldMatrix(D3DXMATRIX matrix);
    // 3.-4. The linked object parts (null for a hole in the list).
    virtual int GetPartCount();
    virtual Kry_Channel* GetPart(int index);
    // 5.-6. The user's switch: a hidden object is neither drawn nor visible.
    virtual void SetVisible(bool visible);
    virtual bool GetVisible();
    // 7.-8. Whether drawing skips objects whose box lies outside the view.
    virtual void SetFrustumCulling(bool cull);
    virtual bool GetFrustumCulling();
    // 9. The world-space box around the meshes of all parts (zero box when none).
    virtual BoundingBox GetWorldBoundingBox();
    // 10. Sets the world transform on the device and draws the parts.
    virtual void RenderObject();
    // 11. How many parts the last RenderObject drew.
    virtual int GetDrawnPartCount();
    // 12. Switched on and, when culling, with its box inside the view frustum.
    virtual bool GetIfObjectIsVisible();

protected:
    // The box around the meshes of all parts under world; false when no part
    // has a mesh.
    bool MeshesBox(const D3DXMATRIX& world, BoundingBox* box);

    D3DXMATRIX worldMatrix; // this frame's, or the one given with SetWorldMatrix
    bool visible = true;
    bool frustumCulling = true;
    int drawnPartCount = 0;
};
