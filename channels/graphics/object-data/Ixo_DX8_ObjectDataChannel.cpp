/*
 * Turns in-memory vertex and index arrays into Direct3D 8 buffers and draws them, together with
 * the texture transforms the stages need. The setters create their arrays on first use, sized by
 * the count set beforehand; CreateVertexBuffer packs them into one interleaved buffer and checks
 * the indices. CallChannel settles the world matrix, then StreamVertexData binds, draws and puts
 * the texture transforms back. The flag buffersValid ties the parts together: whatever drops the
 * arrays or the buffers clears it, and the next draw rebuilds when it is clear. The device is
 * reached through the direct graphics channel and may be null, so the paths that use it check
 * first.
 */
#include "Ixo_DX8_ObjectDataChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "Ixo_DX8_DirectGraphicsChannel.h"
#include "Ixo_MatrixChannel.h"
#include "Kry_ChannelGroup.h"
#include "ObjectDataArrays.h"

#include <cstring>

namespace {

D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// Turns camera-space normals and reflection vectors (-1..1) into sphere map
// coordinates (0..1, v downwards).
const D3DXMATRIX kSphereMapMatrix(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, 0.5f, -0.5f, 0, 1);
// Takes projected positions from clip space to texture space for projective texturing.
const D3DXMATRIX kProjectionBias(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 1, 1);

// Copies the raw bytes and moves the caller's pointer past them, so consecutive calls pack values
// without padding, as the vertex format expects.
template <typename T> void WriteValue(BYTE*& out, const T& value) {
    std::memcpy(out, &value, sizeof value);
    out += sizeof value;
}

} // namespace

Ixo_DX8_ObjectDataChannel::Ixo_DX8_ObjectDataChannel() {
    tuvOffsets = new VertTUVOffset[kTextureSetCount];
    // D3DXMATRIX leaves its elements unset on construction, so both matrices get a defined value
    // here.
    D3DXMatrixIdentity(&transformedBoxMatrix);
    D3DXMatrixIdentity(&worldMatrix);
    SetChannelName(kObjectDataChannelName);
    // Link positions 0 and 1 are the ones StreamTextureMatrices asks for a matrix. The third
    // texture stage has no link and can only get a transform from its mode.
    SetChildCreationCount(2);
    SetChildCreateType(
        ChildCreation("Texture Matrix Set 0", kMatrixChannelGuid, kMatrixChannelName, 0), 0);
    SetChildCreateType(
        ChildCreation("Texture Matrix Set 1", kMatrixChannelGuid, kMatrixChannelName, 1), 1);
}

Ixo_DX8_ObjectDataChannel::~Ixo_DX8_ObjectDataChannel() {
    ReleaseVertexData();
    delete[] tuvOffsets;
    tuvOffsets = nullptr;
    const char* name = GetChannelName() ? GetChannelName() : "";
    // Release returns the references still held. Anything but 0 means another holder keeps the
    // buffer alive, which is reported with the channel's name; the pointer is dropped either way.
    if (vertexBuffer && vertexBuffer->Release() != 0 && engine)
        engine->showErrorMessage("Error vertex buffer not released : ", name);
    vertexBuffer = nullptr;
    if (indexBuffer && indexBuffer->Release() != 0 && engine)
        engine->showErrorMessage("Error vertex buffer not released : ", name);
    indexBuffer = nullptr;
    delete[] indices;
    indices = nullptr;
}

IDirect3DDevice8* Ixo_DX8_ObjectDataChannel::Device() {
    return directGraphics ? directGraphics->GetDirect3dDevice() : nullptr;
}

// Gives up this channel's reference to each buffer. It does not touch buffersValid, so a caller
// must clear the flag itself, or a later draw would bind null buffers.
void Ixo_DX8_ObjectDataChannel::ReleaseBuffers() {
    if (vertexBuffer) vertexBuffer->Release();
    vertexBuffer = nullptr;
    if (indexBuffer) indexBuffer->Release();
    indexBuffer = nullptr;
}

void Ixo_DX8_ObjectDataChannel::CallChannel() {
    TraceCall();
    // A matrix given through SetWorldMatrix wins over the device's current one, but for one call
    // only: the flag is cleared after drawing, so the following call reads the device again.
    if (!worldMatrixSet && directGraphics) worldMatrix = directGraphics->GetWorldMatrix();
    StreamVertexData();
    worldMatrixSet = false;
}

void Ixo_DX8_ObjectDataChannel::DoDependencyInit(Kry_List* dependencies) {
    AddChannelGuidDepend(kFloatChannelGuid, dependencies);
    AddChannelGuidDepend(kDeviceUseChannelGuid, dependencies);
}

// Default-pool buffers must be gone before a device can be reset. The arrays in memory stay, so
// the next draw can rebuild the buffers from them.
void Ixo_DX8_ObjectDataChannel::InvalidateDeviceObjects() {
    Ixo_DX8_D3DDeviceUse::InvalidateDeviceObjects();
    buffersValid = false;
    ReleaseBuffers();
}

// Empties the mesh, indices included, and returns it to a triangle list. ReleaseVertexData alone
// keeps the indices and the device buffers.
void Ixo_DX8_ObjectDataChannel::Release() {
    ReleaseVertexData();
    ReleaseBuffers();
    delete[] indices;
    indices = nullptr;
    vertexCount = 0;
    indexCount = 0;
    fvFlags = 0;
    polygonType = D3DPT_TRIANGLELIST;
    buffersValid = false;
    boundingBoxValid = false;
    transformedBoxValid = false;
}

// The count goes to 0 with the arrays because it is their length. Existing device buffers live on
// until the next build or release, but the cleared flag keeps them from being bound.
void Ixo_DX8_ObjectDataChannel::ReleaseVertexData() {
    delete[] positions;
    positions = nullptr;
    delete[] normals;
    normals = nullptr;
    for (auto*& set : textureCoords) {
        delete[] set;
        set = nullptr;
    }
    delete[] colors;
    colors = nullptr;
    boundingBoxValid = false;
    buffersValid = false;
    vertexCount = 0;
}

void Ixo_DX8_ObjectDataChannel::UpdateData() {
    if (!buffersValid) CreateVertexBuffer();
}

// Format flags and size must describe the same layout that InterleaveVertices writes. Positions,
// normals and one texture set give 12 + 12 + 8 = 32 bytes; a colour adds 4.
void Ixo_DX8_ObjectDataChannel::ComputeVertexFormat() {
    fvFlags = VertexFormatOfArrays();
    vertexSize = (positions ? 12 : 0) + (normals ? 12 : 0) + (colors ? 4 : 0) +
                 static_cast<DWORD>(TextureSetsInLayout()) * 8;
}

DWORD Ixo_DX8_ObjectDataChannel::VertexFormatOfArrays() const {
    DWORD flags = 0;
    if (positions) flags |= D3DFVF_XYZ;
    if (normals) flags |= D3DFVF_NORMAL;
    if (colors) flags |= D3DFVF_DIFFUSE;
    // The vertex format keeps the number of texture sets from bit 8 upwards, so two sets become
    // 0x200, which is D3DFVF_TEX2. Each set is two floats by default, matching the 8 bytes counted
    // in vertexSize.
    return flags | static_cast<DWORD>(TextureSetsInLayout()) << 8;
}

// Searches from the top, so gaps below the highest set count too: with only set 2 present the
// result is 3, not 1.
int Ixo_DX8_ObjectDataChannel::TextureSetsInLayout() const {
    for (int set = kTextureSetCount - 1; set >= 0; --set)
        if (textureCoords[set]) return set + 1;
    return 0;
}

// Builds both device buffers from the arrays. The flag is cleared first and set only at the very
// end, so each early return leaves the mesh marked as not drawable and a later draw tries again.
// Without a device or vertices it returns before touching the previous buffers.
bool Ixo_DX8_ObjectDataChannel::CreateVertexBuffer() {
    buffersValid = false;
    IDirect3DDevice8* device = Device();
    if (!device || vertexCount == 0) return false;
    boundingBoxValid = false;
    ComputeVertexFormat();
    // A rebuild without a preceding InvalidateDeviceObjects would otherwise
    // lose the previous buffers, and a default-pool buffer that is never
    // released keeps the device from being reset.
    ReleaseBuffers();

    // The product is taken in 64 bits because a wrapped 32-bit size would create a buffer too
    // small for what InterleaveVertices writes. At 52 bytes a vertex, 100,000,000 vertices need
    // 5,200,000,000 bytes, above the 4,294,967,295 limit; creation is then skipped and the preset
    // error code leads into the failure branch.
    const std::uint64_t length = std::uint64_t{vertexSize} * vertexCount;
    HRESULT result = D3DERR_OUTOFVIDEOMEMORY;
    if (length <= 0xFFFFFFFFu)
        result = device->CreateVertexBuffer(static_cast<UINT>(length), vertexBufferUsage, fvFlags,
                                            D3DPOOL_DEFAULT, &vertexBuffer);
    if (FAILED(result) || !vertexBuffer) {
        vertexBuffer = nullptr;
        if (engine) {
            engine->showErrorMessage("Failed to create vertex buffer");
            engine->showErrorMessage(GetChannelName() ? GetChannelName() : "");
            if (Kry_ChannelGroup* group = GetChannelGroup()) {
                const char* file = group->GetChannelGroupFileName();
                engine->showErrorMessage(file ? file : "");
            }
            engine->showErrorMessage(vertexCount);
            engine->showErrorMessage(vertexSize);
        }
        return false;
    }

    BYTE* data = nullptr;
    if (FAILED(vertexBuffer->Lock(0, 0, &data, 0)) || !data) {
        if (engine) engine->showErrorMessage("Couldn't lock buffer");
        ReleaseBuffers();
        return false;
    }
    // Writes exactly vertexSize * vertexCount bytes, the length requested above. Adding an
    // attribute means changing the format flags, the size and this routine together.
    InterleaveVertices(data);
    vertexBuffer->Unlock();

    // Without indices there is nothing an index buffer could hold (and a device
    // refuses a buffer of 0 bytes); such a mesh still draws as a point list.
    if (indexCount > 0) {
        if (FAILED(device->CreateIndexBuffer(indexCount * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                             D3DPOOL_DEFAULT, &indexBuffer)) ||
            !indexBuffer) {
            indexBuffer = nullptr;
            if (engine) engine->showErrorMessage("Couldn't CreateIndexBuffer");
            // The finished vertex buffer is dropped as well, so a failure never leaves half a mesh
            // on the device.
            ReleaseBuffers();
            return false;
        }
        BYTE* indexData = nullptr;
        if (FAILED(indexBuffer->Lock(0, 0, &indexData, 0)) || !indexData) {
            if (engine) engine->showErrorMessage("Couldn't lock INDEX buffer");
            ReleaseBuffers();
            return false;
        }
        if (indices) {
            for (DWORD i = 0; i < indexCount; ++i) {
                // SetIndex accepts any 16-bit value, so the range is enforced here, before
                // anything is copied. With 4 vertices the indices 0 to 3 pass; a 4 abandons the
                // whole build. The buffer is unlocked before it is released.
                if (indices[i] >= vertexCount) {
                    indexBuffer->Unlock();
                    if (engine)
                        engine->showMessageBox(
                            "Ixo_DX8_ObjectDataChannel::CreateVertexBuffer Invalid index data");
                    ReleaseBuffers();
                    return false;
                }
            }
            std::memcpy(indexData, indices, std::size_t{indexCount} * 2);
        } else {
            if (engine) engine->showErrorMessage("Index buffer == NULL!!!");
            // An index count without an array still yields defined buffer contents: every index
            // names vertex 0, so triangles collapse to a point and cover nothing.
            std::memset(indexData, 0, std::size_t{indexCount} * 2);
        }
        indexBuffer->Unlock();
    }

    // Reached only when the vertices, and the indices if there are some, have been copied
    // completely.
    buffersValid = true;
    deviceObjectsValid = true;
    SetTimeStamp();
    return true;
}

void Ixo_DX8_ObjectDataChannel::InterleaveVertices(BYTE* out) const {
    // Every set up to the highest one present has its place in the vertex, as
    // the format flags count them; a set that is missing below it is written
    // as (0, 0) so that the sets above it stay where the format puts them.
    const int sets = TextureSetsInLayout();
    const D3DXVECTOR2 none(0, 0);
    // The order position, normal, colour, texture sets is fixed by the vertex format, whatever
    // order the attributes were set in.
    for (DWORD v = 0; v < vertexCount; ++v) {
        if (positions) WriteValue(out, positions[v]);
        if (normals) WriteValue(out, normals[v]);
        if (colors) WriteValue(out, colors[v]);
        for (int set = 0; set < sets; ++set)
            WriteValue(out, textureCoords[set] ? textureCoords[set][v] : none);
    }
}

// Must come before the vertex setters: it discards all attributes, and the arrays they create
// afterwards take this length.
void Ixo_DX8_ObjectDataChannel::SetVertexCount(int count) {
    ReleaseVertexData();
    vertexCount = static_cast<DWORD>(count);
}

int Ixo_DX8_ObjectDataChannel::GetVertexCount() {
    return static_cast<int>(vertexCount);
}

// Discards the old indices. The new array is created by the first SetIndex call with this length.
void Ixo_DX8_ObjectDataChannel::SetIndexCount(int count) {
    delete[] indices;
    indices = nullptr;
    indexCount = static_cast<DWORD>(count);
}

int Ixo_DX8_ObjectDataChannel::GetIndexCount() {
    return static_cast<int>(indexCount);
}

bool Ixo_DX8_ObjectDataChannel::SetIndex(unsigned short value, int position) {
    if (!indices && indexCount > 0)
        indices = orv::object_data::NewArray<unsigned short>(indexCount);
    if (!indices) return true;
    if (position >= 0 && static_cast<DWORD>(position) < indexCount) {
        indices[position] = value;
        return true;
    }
    if (engine) engine->showErrorMessage("SetIndex index our of range!! : ", position);
    return false;
}

// Gives 0 for a position out of range or a mesh without indices, which a caller cannot tell from a
// real index 0.
unsigned short Ixo_DX8_ObjectDataChannel::GetIndexes(unsigned long position) {
    return indices && position < indexCount ? indices[position] : 0;
}

// The first store creates the array for the whole mesh, so setting one normal gives every vertex a
// normal in the layout at the next build. A vertex outside 0 to count - 1 is ignored; the sign is
// tested before the cast, which would turn -1 into a huge number.
template <typename T>
static void StoreVertexValue(T*& array, DWORD count, int vertex, const T& value) {
    if (!array) array = orv::object_data::NewArray<T>(count);
    if (array && vertex >= 0 && static_cast<DWORD>(vertex) < count) array[vertex] = value;
}

// Returns the caller's fallback when the attribute is absent or the vertex is out of range. The
// unsigned parameter makes one comparison enough.
template <typename T>
static T LoadVertexValue(const T* array, DWORD count, unsigned long vertex, const T& none) {
    return array && vertex < count ? array[vertex] : none;
}

bool Ixo_DX8_ObjectDataChannel::SetVertexPosition(D3DXVECTOR3 position, int vertex) {
    StoreVertexValue(positions, vertexCount, vertex, position);
    return true;
}

D3DXVECTOR3 Ixo_DX8_ObjectDataChannel::GetVertexPosition(unsigned long vertex) {
    return LoadVertexValue(positions, vertexCount, vertex, D3DXVECTOR3(0, 0, 0));
}

bool Ixo_DX8_ObjectDataChannel::SetVertexNormal(D3DXVECTOR3 normal, int vertex) {
    StoreVertexValue(normals, vertexCount, vertex, normal);
    return true;
}

D3DXVECTOR3 Ixo_DX8_ObjectDataChannel::GetVertexNormals(unsigned long vertex) {
    return LoadVertexValue(normals, vertexCount, vertex, D3DXVECTOR3(0, 0, 0));
}

// False reports a bad set number only. A vertex out of range is dropped by StoreVertexValue and
// still gives true.
bool Ixo_DX8_ObjectDataChannel::SetVertexTUCoord(int set, D3DXVECTOR2 uv, int vertex) {
    if (set < 0 || set >= kTextureSetCount) return false;
    StoreVertexValue(textureCoords[set], vertexCount, vertex, uv);
    return true;
}

D3DXVECTOR2 Ixo_DX8_ObjectDataChannel::GetVertexTUV(int set, unsigned long vertex) {
    if (set < 0 || set >= kTextureSetCount) return D3DXVECTOR2(0, 0);
    return LoadVertexValue(textureCoords[set], vertexCount, vertex, D3DXVECTOR2(0, 0));
}

bool Ixo_DX8_ObjectDataChannel::SetVertexColor(unsigned long colour, int vertex) {
    StoreVertexValue(colors, vertexCount, vertex, static_cast<DWORD>(colour));
    return true;
}

unsigned long Ixo_DX8_ObjectDataChannel::GetVertexColor(unsigned long vertex) {
    return LoadVertexValue(colors, vertexCount, vertex, DWORD{0});
}

// Takes the numeric values of D3DPRIMITIVETYPE. Types that DrawPrimitives has no case for, such as
// triangle strips and fans, draw nothing.
void Ixo_DX8_ObjectDataChannel::SetPolygonType(int type) {
    polygonType = type;
}

int Ixo_DX8_ObjectDataChannel::GetPolygonType() {
    return polygonType;
}

bool Ixo_DX8_ObjectDataChannel::GetVertexPositionUse() {
    return positions != nullptr;
}

bool Ixo_DX8_ObjectDataChannel::GetVertexNormalUse() {
    return normals != nullptr;
}

bool Ixo_DX8_ObjectDataChannel::GetVertexTUUse(int set) {
    return set >= 0 && set < kTextureSetCount && textureCoords[set] != nullptr;
}

bool Ixo_DX8_ObjectDataChannel::GetVertexColorUse() {
    return colors != nullptr;
}

// Reflects the last ComputeVertexFormat call; setting an attribute does not change it until the
// buffers are rebuilt.
unsigned long Ixo_DX8_ObjectDataChannel::GetFVFlags() {
    return fvFlags;
}

unsigned long Ixo_DX8_ObjectDataChannel::GetVertexSize() {
    return vertexSize;
}

// Mode 1 gives the stage the camera's inverse rotation and mode 2 the biased projection; 0 leaves
// it alone except for sphere mapping. Where a matrix child is linked, the mode only selects the
// stage's transform flags. An invalid set is ignored.
void Ixo_DX8_ObjectDataChannel::SetTextureTransform(int set, int mode) {
    if (set >= 0 && set < kTextureSetCount) textureTransform[set] = mode;
}

int Ixo_DX8_ObjectDataChannel::GetTextureTransform(int set) {
    return set >= 0 && set < kTextureSetCount ? textureTransform[set] : 0;
}

void Ixo_DX8_ObjectDataChannel::SetWorldMatrix(D3DXMATRIX matrix) {
    worldMatrix = matrix;
    worldMatrixSet = true;
}

D3DXMATRIX Ixo_DX8_ObjectDataChannel::GetWorldMatrix() {
    return worldMatrix;
}

void Ixo_DX8_ObjectDataChannel::DoCustomPreRenderStates() {}

// Callers check buffersValid first. In Direct3D 8 SetVertexShader also accepts a vertex format
// code, which selects fixed-function processing. The index buffer is null for a mesh without
// indices.
void Ixo_DX8_ObjectDataChannel::BindBuffers(IDirect3DDevice8* device, int stream) {
    device->SetVertexShader(fvFlags);
    device->SetStreamSource(static_cast<UINT>(stream), vertexBuffer, vertexSize);
    device->SetIndices(indexBuffer, 0);
}

// Texture transforms are set before the checks that can fail, so a false result may still leave
// them on the device; StreamVertexData undoes them in that case too. A failed build is attempted
// again on the next call.
bool Ixo_DX8_ObjectDataChannel::SetDataToStream(int stream) {
    IDirect3DDevice8* device = Device();
    if (!device) return false;
    StreamTextureMatrices();
    if (!buffersValid) CreateVertexBuffer();
    if (!buffersValid) return false;
    if (!GetIfObjectIsVisible()) return false;
    BindBuffers(device, stream);
    return true;
}

void Ixo_DX8_ObjectDataChannel::StreamVertexData() {
    IDirect3DDevice8* device = Device();
    if (!device) return;
    // False when the mesh is skipped: invisible, or its buffers cannot be made.
    bool drawing = false;
    // When CheckRenderCount says yes, everything is prepared anew, including texture matrices and
    // missing buffers. Otherwise a visible mesh just has its existing buffers bound again.
    if (CheckRenderCount()) {
        drawing = SetDataToStream(0);
    } else if (GetIfObjectIsVisible()) {
        if (buffersValid) BindBuffers(device, 0);
        drawing = true;
    }

    // The shorter path above marks a visible mesh as drawing even if it has no buffers, hence the
    // second test of buffersValid.
    if (drawing && buffersValid) DrawPrimitives(device);
    if (!textureMatricesSet) return;
    // Transforms are device state and would carry over to whatever is drawn next, so all three
    // stages return to identity, including those this mesh did not change.
    const D3DXMATRIX identity = Identity();
    for (int stage = 0; stage < kTextureSetCount; ++stage) {
        device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), &identity);
        // A skipped mesh leaves the stages' flags as the next mesh may expect them.
        if (drawing)
            directGraphics->SetTextureStageState(static_cast<unsigned long>(stage),
                                                 D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    }
    textureMatricesSet = false;
}

// Derives the primitive count from the index count: 12 indices make 6 separate lines, 11 strip
// segments or 4 triangles. Integer division drops an incomplete last primitive, so 7 indices give
// 2 triangles. Point lists ignore the indices and draw each vertex once.
void Ixo_DX8_ObjectDataChannel::DrawPrimitives(IDirect3DDevice8* device) {
    // A count that comes out at 0 or below (a line strip of one index or none)
    // is no draw at all rather than a wrapped-around primitive count.
    long long primitives = 0;
    switch (polygonType) {
    case D3DPT_POINTLIST:
        device->DrawPrimitive(D3DPT_POINTLIST, 0, vertexCount);
        return;
    case D3DPT_LINELIST:
        primitives = indexCount / 2;
        break;
    case D3DPT_LINESTRIP:
        // Widened to a signed type before subtracting, so an empty strip gives -1 and is caught
        // below instead of becoming 4,294,967,295.
        primitives = static_cast<long long>(indexCount) - 1;
        break;
    case D3DPT_TRIANGLELIST:
        primitives = indexCount / 3;
        break;
    default:
        return;
    }
    if (primitives <= 0 || !indexBuffer) return;
    device->DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(polygonType), 0, vertexCount, 0,
                                 static_cast<UINT>(primitives));
}

// Chooses a transform for each stage: a linked matrix first, then the stage's mode. Once Device
// has returned a pointer, directGraphics is known to be non-null, so it is used below without
// another check. Setting textureMatricesSet makes StreamVertexData restore the stages afterwards.
void Ixo_DX8_ObjectDataChannel::StreamTextureMatrices() {
    IDirect3DDevice8* device = Device();
    if (!device) return;
    for (int stage = 0; stage < kTextureSetCount; ++stage) {
        const auto transformSlot = static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage);
        const auto stageNumber = static_cast<unsigned long>(stage);
        if (stage < 2) {
            Kry_Channel* child = GetChildFromLinkPosition(stage, 0);
            // The type GUID is compared before the cast, so a child of another type is passed over
            // and the stage falls back to its mode.
            if (child && child->GetChannelType().typeGuid == kMatrixChannelGuid) {
                const D3DXMATRIX m = static_cast<Ixo_MatrixChannel*>(child)->GetMatrix();
                device->SetTransform(transformSlot, &m);
                textureMatricesSet = true;
                if (textureTransform[stage] == 1)
                    directGraphics->SetTextureStageState(stageNumber, D3DTSS_TEXTURETRANSFORMFLAGS,
                                                         D3DTTFF_COUNT3);
                else if (textureTransform[stage] == 2)
                    directGraphics->SetTextureStageState(stageNumber, D3DTSS_TEXTURETRANSFORMFLAGS,
                                                         D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
                // A linked matrix replaces the generated transform entirely.
                continue;
            }
        }
        // The preset 0 matches neither sphere map case, so a failed query simply leaves the stage
        // without a transform.
        DWORD coordinateIndex = 0;
        device->GetTextureStageState(stageNumber, D3DTSS_TEXCOORDINDEX, &coordinateIndex);
        switch (textureTransform[stage]) {
        case 0:
            // The upper half of this state selects how coordinates are generated and the lower
            // half holds a set number. The whole value is compared, so only generation combined
            // with set number 1 counts as sphere mapping.
            if (coordinateIndex == (D3DTSS_TCI_CAMERASPACENORMAL | 1) ||
                coordinateIndex == (D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR | 1)) {
                device->SetTransform(transformSlot, &kSphereMapMatrix);
                textureMatricesSet = true;
            }
            break;
        case 1: {
            const D3DXMATRIX camera = directGraphics->GetCameraMatrix();
            // A camera matrix without an inverse leaves the rotation as it is.
            D3DXMATRIX inverse = Identity();
            D3DXMatrixInverse(&inverse, nullptr, &camera);
            D3DXMATRIX rotation = Identity();
            // The inverse camera matrix turns camera-space directions back into world space. Only
            // its three axes are kept: translation must not shift a direction, and scale is
            // removed, so a row (0, 2, 0) becomes (0, 1, 0).
            for (int row = 0; row < 3; ++row) {
                D3DXVECTOR3 axis(inverse.m[row][0], inverse.m[row][1], inverse.m[row][2]);
                if (axis.x != 0 || axis.y != 0 || axis.z != 0) D3DXVec3Normalize(&axis, &axis);
                rotation.m[row][0] = axis.x;
                rotation.m[row][1] = axis.y;
                rotation.m[row][2] = axis.z;
                rotation.m[row][3] = 0;
            }
            device->SetTransform(transformSlot, &rotation);
            directGraphics->SetTextureStageState(stageNumber, D3DTSS_TEXTURETRANSFORMFLAGS,
                                                 D3DTTFF_COUNT3);
            textureMatricesSet = true;
            break;
        }
        case 2: {
            const D3DXMATRIX projection = directGraphics->GetProjectionMatrix();
            D3DXMATRIX product;
            // Row vectors pass through the left matrix first, so the bias works on clip
            // coordinates and copies w into the third component. The PROJECTED flag then divides
            // by that component. Clip x = 2, y = 0, w = 4 becomes (3, 2, 4) and samples at (0.75,
            // 0.5).
            D3DXMatrixMultiply(&product, &projection, &kProjectionBias);
            device->SetTransform(transformSlot, &product);
            directGraphics->SetTextureStageState(stageNumber, D3DTSS_TEXTURETRANSFORMFLAGS,
                                                 D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
            textureMatricesSet = true;
            break;
        }
        default:
            break;
        }
    }
}

// A mesh offers its own type to its parents, although its class derives from
// the device user.
ORV_CHANNEL_MODULE(Ixo_DX8_ObjectDataChannel, kObjectDataChannelName, kObjectDataChannelGuid,
                   kObjectDataChannelGuid, 0)
