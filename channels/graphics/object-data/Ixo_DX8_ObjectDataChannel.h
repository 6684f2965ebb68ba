#pragma once
// One mesh: vertex attributes (positions, normals, up to three texture
// coordinate sets, colours) and 16-bit indices kept in memory, copied into a
// vertex and an index buffer of the device, drawn when the channel is called
// (skipped when its box lies outside the view frustum), and saved in the
// channel's own record of the group file. It also generates texture
// coordinates and answers bounding boxes.
//
// The order of the virtual operations below is part of the interface between
// modules: other modules call them through this header only.
#include "GraphicsTypes.h"
#include "Ixo_DX8_D3DDeviceUse.h"
#include "d3d8.h"

class ORV_EXPORT Ixo_DX8_ObjectDataChannel : public Ixo_DX8_D3DDeviceUse {
public:
    static constexpr int kTextureSetCount = 3;
    // A record announcing more vertices is refused: every array block must hold
    // exactly this many elements, and a count that no block backs would still
    // be walked by the bounding box and the buffer build.
    static constexpr DWORD kMaxLoadedVertexCount = 1u << 24;

    Ixo_DX8_ObjectDataChannel();
    ~Ixo_DX8_ObjectDataChannel() override;

    void CallChannel() override;
    bool SaveChannel(KryFileSaver& saver) override;
    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override;
    void DoDependencyInit(Kry_List* dependencies) override;
    void InvalidateDeviceObjects() override;

    virtual void Release();
    virtual void ReleaseVertexData();
    virtual void UpdateData();
    virtual void StreamVertexData();
    virtual void StreamTextureMatrices();
    virtual bool CreateVertexBuffer();
    virtual void SetVertexCount(int count);
    virtual int GetVertexCount();
    virtual void SetIndexCount(int count);
    virtual int GetIndexCount();
    virtual bool SetIndex(unsigned short value, int position);
    virtual unsigned short GetIndexes(unsigned long position);
    virtual bool SetVertexPosition(D3DXVECTOR3 position, int vertex);
    virtual D3DXVECTOR3 GetVertexPosition(unsigned long vertex);
    virtual bool SetVertexNormal(D3DXVECTOR3 normal, int vertex);
    virtual D3DXVECTOR3 GetVertexNormals(unsigned long vertex);
    virtual bool SetVertexTUCoord(int set, D3DXVECTOR2 uv, int vertex);
    virtual D3DXVECTOR2 GetVertexTUV(int set, unsigned long vertex);
    virtual bool SetVertexColor(unsigned long colour, int vertex);
    virtual unsigned long GetVertexColor(unsigned long vertex);
    virtual void SetPolygonType(int type);
    virtual int GetPolygonType();
    virtual void MapTexture(int set, int mapping, bool resetOffsets);
    virtual int GetTextureMapping(int set);
    virtual void MakeSphereTexture(int set);
    virtual void MakeCylinderTexture(int set);
    virtual void CubicTexture(int set, bool wholeObject);
    virtual void PlanarTexture(int set, int axis);
    virtual void MakeObjectSizeBoundrys(D3DXVECTOR3& min, D3DXVECTOR3& max);
    virtual bool GetVertexPositionUse();
    virtual bool GetVertexNormalUse();
    virtual bool GetVertexTUUse(int set);
    virtual bool GetVertexColorUse();
    virtual unsigned long GetFVFlags();
    virtual unsigned long GetVertexSize();
    virtual void NormalizeTexture(int set);
    virtual void RemapTexture();
    virtual void CalculateTextureCoords(int set);
    virtual VertTUVOffset GetTUVOffSet(int set);
    virtual void SetTUVOffSet(int set, VertTUVOffset offset);
    virtual D3DXVECTOR3 GetBoundingBoxMin();
    virtual D3DXVECTOR3 GetBoundingBoxMax();
    virtual void CalculateBoundingBox();
    virtual bool GetIfObjectIsVisible();
    virtual BoundingBox GetObjectTransformedMinMaxBox(D3DXMATRIX matrix);
    virtual BoundingBox GetObjectTransformedMinMaxBox();
    virtual bool SetDataToStream(int stream);
    virtual void DoCustomPreRenderStates();
    virtual void SetWorldMatrix(D3DXMATRIX matrix);
    virtual D3DXMATRIX GetWorldMatrix();
    virtual void SetTextureTransform(int set, int mode);
    virtual int GetTextureTransform(int set);

protected:
    // The extent of the positions, as the texture generators use it.
    struct ObjectBox {
        D3DXVECTOR3 min{0, 0, 0};
        D3DXVECTOR3 max{0, 0, 0};
        D3DXVECTOR3 size{0, 0, 0};
        D3DXVECTOR3 centre{0, 0, 0};
    };

    IDirect3DDevice8* Device();
    void ReleaseBuffers();
    // Sets fvFlags and vertexSize from the arrays present.
    void ComputeVertexFormat();
    DWORD VertexFormatOfArrays() const;
    // Number of texture sets in a vertex: up to the highest set present.
    int TextureSetsInLayout() const;
    void InterleaveVertices(BYTE* out) const;
    void BindBuffers(IDirect3DDevice8* device, int stream);
    void DrawPrimitives(IDirect3DDevice8* device);
    bool LoadGeometry(KryFileLoader& loader);
    bool CanGenerate(int set, bool needsNormals) const;
    ObjectBox GetObjectBox();
    static D3DXVECTOR2 PlanarCoordinate(const ObjectBox& box, const D3DXVECTOR3& p, int axis);

    IDirect3DVertexBuffer8* vertexBuffer = nullptr;
    IDirect3DIndexBuffer8* indexBuffer = nullptr;
    unsigned short* indices = nullptr; // owned, indexCount entries
    DWORD indexCount = 0;
    DWORD vertexCount = 0;
    D3DXVECTOR3* positions = nullptr; // each vertex array owned, vertexCount entries
    D3DXVECTOR3* normals = nullptr;
    D3DXVECTOR2* textureCoords[kTextureSetCount] = {};
    DWORD* colors = nullptr;
    DWORD vertexSize = 0;
    DWORD fvFlags = 0;
    bool buffersValid = false;
    int polygonType = 4;                 // triangle list
    VertTUVOffset* tuvOffsets = nullptr; // owned, kTextureSetCount records
    int textureMapping[kTextureSetCount] = {7, 7, 7};
    D3DXVECTOR3 boundingBoxMin{};
    D3DXVECTOR3 boundingBoxMax{};
    bool boundingBoxValid = false;
    D3DXMATRIX transformedBoxMatrix;
    bool transformedBoxValid = false;
    D3DXVECTOR3 transformedBoxMin{};
    D3DXVECTOR3 transformedBoxMax{};
    D3DXMATRIX worldMatrix;
    DWORD vertexBufferUsage = 8; // write-only
    bool textureMatricesSet = false;
    bool worldMatrixSet = false;
    int textureTransform[kTextureSetCount] = {0, 0, 0};
};
