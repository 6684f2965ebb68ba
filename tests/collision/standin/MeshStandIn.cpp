// A stand-in for the object data module, installed by the collision tests only
// while the real module is not part of the build: it keeps vertex positions,
// indices, the polygon type and the bounding box, which is all the collision
// response and object channels read of a mesh, and keeps positions and indices
// in its file record. Everything that would touch a device does nothing.
#include "BaseTypes.h"
#include "ChannelModule.h"
#include "Ixo_DX8_ObjectDataChannel.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"

#include <algorithm>
#include <cstring>
#include <new>

// Keeps a mesh as two heap arrays, positions and indices, each paired with a count, and answers
// size questions from a bounding box worked out on demand. Setting a count throws the old array
// away, so a caller sets counts first and elements after. Writing positions only clears
// boundingBoxValid; the next box query goes through CalculateBoundingBox, which rescans the
// vertices. Loading takes the same path, working the counts out from the block sizes before it
// fills the arrays. Calls about normals, texture coordinates and colours return false, zero or an
// empty value.
Ixo_DX8_ObjectDataChannel::Ixo_DX8_ObjectDataChannel() {
    SetChannelName(kObjectDataChannelName);
    D3DXMatrixIdentity(&worldMatrix);
    D3DXMatrixIdentity(&transformedBoxMatrix);
}

Ixo_DX8_ObjectDataChannel::~Ixo_DX8_ObjectDataChannel() {
    // Release nulls what it deletes, so destruction after an explicit Release deletes nothing
    // twice.
    Release();
}

void Ixo_DX8_ObjectDataChannel::CallChannel() {}
// Positions and indices as they lie in memory: the stand-in's files are read
// only by the machine that wrote them, within one test.
bool Ixo_DX8_ObjectDataChannel::SaveChannel(KryFileSaver& saver) {
    // The base part goes first because LoadChannel reads it first; if it fails, no mesh block is
    // written.
    if (!Kry_Channel::SaveChannel(saver)) return false;
    // No count is stored beside the data: four vertices of 12 bytes make a 48-byte block, and
    // LoadChannel divides the size back into four.
    saver.SaveBlock("SPOS", positions, vertexCount * sizeof(D3DXVECTOR3));
    saver.SaveBlock("SIDX", indices, indexCount * sizeof(unsigned short));
    return true;
}
bool Ixo_DX8_ObjectDataChannel::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    // A missing block is not an error: the channel keeps the positions it has and loading goes on
    // to the indices.
    if (loader.GetInfoIfTag("SPOS")) {
        const DWORD size = loader.GetSizeDataBlock(false);
        // The division drops an incomplete last vertex, so 50 bytes give four vertices.
        SetVertexCount(static_cast<int>(size / sizeof(D3DXVECTOR3)));
        // Copies vertexCount whole vertices rather than the block's own size, so the copy matches
        // the new array. SetVertexCount has already invalidated the box, which therefore follows
        // the loaded positions.
        if (positions) loader.CopyTagDataToField(positions, vertexCount * sizeof(D3DXVECTOR3));
    }
    if (loader.GetInfoIfTag("SIDX")) {
        const DWORD size = loader.GetSizeDataBlock(false);
        SetIndexCount(static_cast<int>(size / sizeof(unsigned short)));
        // The array is null when the block holds less than one index, and then nothing is copied.
        if (indices) loader.CopyTagDataToField(indices, indexCount * sizeof(unsigned short));
    }
    return true;
}
void Ixo_DX8_ObjectDataChannel::DoDependencyInit(Kry_List*) {}
void Ixo_DX8_ObjectDataChannel::InvalidateDeviceObjects() {}

void Ixo_DX8_ObjectDataChannel::Release() {
    delete[] positions;
    delete[] indices;
    positions = nullptr;
    indices = nullptr;
    // The counts must fall together with the arrays: the element accessors test only the counts
    // before they use the pointers.
    vertexCount = indexCount = 0;
    boundingBoxValid = false;
}
void Ixo_DX8_ObjectDataChannel::ReleaseVertexData() {}
void Ixo_DX8_ObjectDataChannel::UpdateData() {}
void Ixo_DX8_ObjectDataChannel::StreamVertexData() {}
void Ixo_DX8_ObjectDataChannel::StreamTextureMatrices() {}
bool Ixo_DX8_ObjectDataChannel::CreateVertexBuffer() {
    return false;
}

// Replaces the array instead of resizing it, so earlier positions are lost even when the count
// stays the same.
void Ixo_DX8_ObjectDataChannel::SetVertexCount(int count) {
    delete[] positions;
    // Negative counts are caught before the cast, which would turn -1 into 4294967295.
    vertexCount = count > 0 ? static_cast<DWORD>(count) : 0;
    positions = vertexCount ? new D3DXVECTOR3[vertexCount]() : nullptr;
    boundingBoxValid = false;
}
int Ixo_DX8_ObjectDataChannel::GetVertexCount() {
    return static_cast<int>(vertexCount);
}
void Ixo_DX8_ObjectDataChannel::SetIndexCount(int count) {
    delete[] indices;
    indexCount = count > 0 ? static_cast<DWORD>(count) : 0;
    // The empty parentheses zero the new indices, so entries not yet set refer to vertex 0.
    indices = indexCount ? new unsigned short[indexCount]() : nullptr;
}
int Ixo_DX8_ObjectDataChannel::GetIndexCount() {
    return static_cast<int>(indexCount);
}
bool Ixo_DX8_ObjectDataChannel::SetIndex(unsigned short value, int position) {
    // With no indices this refuses every position, so the null array is not touched. The value
    // itself is stored unchecked, which lets indices be written before the vertices exist.
    if (position < 0 || static_cast<DWORD>(position) >= indexCount) return false;
    indices[position] = value;
    return true;
}
unsigned short Ixo_DX8_ObjectDataChannel::GetIndexes(unsigned long position) {
    // Out of range gives 0, which is also a valid index; only GetIndexCount tells the two apart.
    return position < indexCount ? indices[position] : 0;
}
bool Ixo_DX8_ObjectDataChannel::SetVertexPosition(D3DXVECTOR3 position, int vertex) {
    if (vertex < 0 || static_cast<DWORD>(vertex) >= vertexCount) return false;
    positions[vertex] = position;
    // Even one moved vertex can shrink the box, so it is rescanned later rather than widened here.
    boundingBoxValid = false;
    return true;
}
D3DXVECTOR3 Ixo_DX8_ObjectDataChannel::GetVertexPosition(unsigned long vertex) {
    return vertex < vertexCount ? positions[vertex] : D3DXVECTOR3(0, 0, 0);
}
bool Ixo_DX8_ObjectDataChannel::SetVertexNormal(D3DXVECTOR3, int) {
    return false;
}
D3DXVECTOR3 Ixo_DX8_ObjectDataChannel::GetVertexNormals(unsigned long) {
    return D3DXVECTOR3(0, 0, 0);
}
bool Ixo_DX8_ObjectDataChannel::SetVertexTUCoord(int, D3DXVECTOR2, int) {
    return false;
}
D3DXVECTOR2 Ixo_DX8_ObjectDataChannel::GetVertexTUV(int, unsigned long) {
    return D3DXVECTOR2(0, 0);
}
bool Ixo_DX8_ObjectDataChannel::SetVertexColor(unsigned long, int) {
    return false;
}
unsigned long Ixo_DX8_ObjectDataChannel::GetVertexColor(unsigned long) {
    return 0;
}
void Ixo_DX8_ObjectDataChannel::SetPolygonType(int type) {
    polygonType = type;
}
int Ixo_DX8_ObjectDataChannel::GetPolygonType() {
    return polygonType;
}
void Ixo_DX8_ObjectDataChannel::MapTexture(int, int, bool) {}
int Ixo_DX8_ObjectDataChannel::GetTextureMapping(int) {
    return 7;
}
void Ixo_DX8_ObjectDataChannel::MakeSphereTexture(int) {}
void Ixo_DX8_ObjectDataChannel::MakeCylinderTexture(int) {}
void Ixo_DX8_ObjectDataChannel::CubicTexture(int, bool) {}
void Ixo_DX8_ObjectDataChannel::PlanarTexture(int, int) {}
void Ixo_DX8_ObjectDataChannel::MakeObjectSizeBoundrys(D3DXVECTOR3& min, D3DXVECTOR3& max) {
    CalculateBoundingBox();
    min = boundingBoxMin;
    max = boundingBoxMax;
}
bool Ixo_DX8_ObjectDataChannel::GetVertexPositionUse() {
    // True exactly when there is at least one vertex, since a count of zero leaves the pointer
    // null.
    return positions != nullptr;
}
bool Ixo_DX8_ObjectDataChannel::GetVertexNormalUse() {
    return false;
}
bool Ixo_DX8_ObjectDataChannel::GetVertexTUUse(int) {
    return false;
}
bool Ixo_DX8_ObjectDataChannel::GetVertexColorUse() {
    return false;
}
unsigned long Ixo_DX8_ObjectDataChannel::GetFVFlags() {
    return 0;
}
unsigned long Ixo_DX8_ObjectDataChannel::GetVertexSize() {
    return 0;
}
void Ixo_DX8_ObjectDataChannel::NormalizeTexture(int) {}
void Ixo_DX8_ObjectDataChannel::RemapTexture() {}
void Ixo_DX8_ObjectDataChannel::CalculateTextureCoords(int) {}
VertTUVOffset Ixo_DX8_ObjectDataChannel::GetTUVOffSet(int) {
    return VertTUVOffset{};
}
void Ixo_DX8_ObjectDataChannel::SetTUVOffSet(int, VertTUVOffset) {}
D3DXVECTOR3 Ixo_DX8_ObjectDataChannel::GetBoundingBoxMin() {
    CalculateBoundingBox();
    return boundingBoxMin;
}
D3DXVECTOR3 Ixo_DX8_ObjectDataChannel::GetBoundingBoxMax() {
    CalculateBoundingBox();
    return boundingBoxMax;
}
void Ixo_DX8_ObjectDataChannel::CalculateBoundingBox() {
    if (boundingBoxValid) return;
    // Starting from the first vertex keeps the origin out of the box: vertices at x 5 and 7 give 5
    // to 7, not 0 to 7. An empty mesh gives a box of no size at the origin.
    boundingBoxMin = boundingBoxMax = vertexCount ? positions[0] : D3DXVECTOR3(0, 0, 0);
    for (DWORD i = 1; i < vertexCount; ++i) {
        D3DXVec3Minimize(&boundingBoxMin, &boundingBoxMin, &positions[i]);
        D3DXVec3Maximize(&boundingBoxMax, &boundingBoxMax, &positions[i]);
    }
    boundingBoxValid = true;
}
bool Ixo_DX8_ObjectDataChannel::GetIfObjectIsVisible() {
    return true;
}
// Transforms the eight corners of the object's box and encloses them again. After a rotation the
// result can be larger than the box of the transformed vertices, but still contains them.
BoundingBox Ixo_DX8_ObjectDataChannel::GetObjectTransformedMinMaxBox(D3DXMATRIX matrix) {
    CalculateBoundingBox();
    BoundingBox box{};
    for (int corner = 0; corner < 8; ++corner) {
        // The three bits of corner choose the maximum or minimum per axis: corner 5, binary 101,
        // takes the largest x, the smallest y and the largest z.
        const D3DXVECTOR3 p(corner & 1 ? boundingBoxMax.x : boundingBoxMin.x,
                            corner & 2 ? boundingBoxMax.y : boundingBoxMin.y,
                            corner & 4 ? boundingBoxMax.z : boundingBoxMin.z);
        D3DXVECTOR3 q;
        D3DXVec3TransformCoord(&q, &p, &matrix);
        if (corner == 0) {
            // The first corner sets both ends, for otherwise the zeroed box would pull the origin
            // in.
            box.min = box.max = q;
        } else {
            D3DXVec3Minimize(&box.min, &box.min, &q);
            D3DXVec3Maximize(&box.max, &box.max, &q);
        }
    }
    return box;
}
BoundingBox Ixo_DX8_ObjectDataChannel::GetObjectTransformedMinMaxBox() {
    // Until SetWorldMatrix is called this is the identity, and the result equals the object's own
    // box.
    return GetObjectTransformedMinMaxBox(worldMatrix);
}
bool Ixo_DX8_ObjectDataChannel::SetDataToStream(int) {
    return false;
}
void Ixo_DX8_ObjectDataChannel::DoCustomPreRenderStates() {}
void Ixo_DX8_ObjectDataChannel::SetWorldMatrix(D3DXMATRIX matrix) {
    worldMatrix = matrix;
    worldMatrixSet = true;
}
D3DXMATRIX Ixo_DX8_ObjectDataChannel::GetWorldMatrix() {
    return worldMatrix;
}
void Ixo_DX8_ObjectDataChannel::SetTextureTransform(int, int) {}
int Ixo_DX8_ObjectDataChannel::GetTextureTransform(int) {
    return 0;
}

ORV_CHANNEL_MODULE(Ixo_DX8_ObjectDataChannel, kObjectDataChannelName, kObjectDataChannelGuid,
                   kDeviceUseChannelGuid, 0)
