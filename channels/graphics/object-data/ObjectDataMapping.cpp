// Texture coordinate generators, offsets and scale, and the bounding boxes of
// the object data channel.
#include "Ixo_DX8_DirectGraphicsChannel.h"
#include "Ixo_DX8_ObjectDataChannel.h"

#include <cmath>
#include <cstring>

namespace {

// These reciprocals turn radians into texture units: AroundY's angles end at 2 pi and so at a u of
// 1, and the acos in MakeSphereTexture ends at pi and so at a v of 1.
constexpr float kInverseTwoPi = 0.15915494f;
constexpr float kInversePi = 0.31830987f;
constexpr float kPi = 3.14159265358979f;

// The generators place a vertex by its distance along an axis divided by the
// object's extent on it. A flat object has no extent across its plane, and
// every vertex lies where the box is, so that distance counts as 0 there
// instead of giving a coordinate that is not finite.
float Along(float distance, float extent) {
    // Only an extent of exactly 0 takes the second value. PlanarCoordinate then gives 0.5 for that
    // direction at every vertex, the middle of the texture.
    return extent != 0.0f ? distance / extent : 0.0f;
}

bool ValidSet(int set) {
    return set >= 0 && set < Ixo_DX8_ObjectDataChannel::kTextureSetCount;
}

// The angle of a normal around the y axis as a u coordinate: +z 0.25, -x 0.5,
// -z 0.75, +x 1.0.
float AroundY(const D3DXVECTOR3& normal) {
    // Dropping y keeps the tilt of the normal out of u. The remainder has to be unit length again,
    // because acos needs a cosine.
    D3DXVECTOR3 h(normal.x, 0, normal.z);
    // A normal pointing straight up or down has nothing to normalise and stays zero; the line
    // below then gives acos(0) + pi, which is a u of 0.75.
    if (h.x != 0 || h.z != 0) D3DXVec3Normalize(&h, &h);
    // acos covers only half a turn, so the sign of z chooses the half: with z above 0 the angle
    // lies between 0 and pi, otherwise pi is added.
    const float angle = h.z > 0 ? std::acos(h.x) : std::acos(-h.x) + kPi;
    return angle * kInverseTwoPi;
}

// Grows a box to take in `p`: each bound takes a component that lies beyond it
// (a component that is not a number never does).
void Widen(D3DXVECTOR3& min, D3DXVECTOR3& max, const D3DXVECTOR3& p) {
    if (p.x < min.x) min.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.z < min.z) min.z = p.z;
    if (p.x > max.x) max.x = p.x;
    if (p.y > max.y) max.y = p.y;
    if (p.z > max.z) max.z = p.z;
}

} // namespace

// With no positions or no vertices both bounds keep the values the caller put in them, so the
// result means something only for a mesh with vertices.
void Ixo_DX8_ObjectDataChannel::MakeObjectSizeBoundrys(D3DXVECTOR3& min, D3DXVECTOR3& max) {
    if (!positions || vertexCount == 0) return;
    min = max = positions[0];
    for (DWORD i = 1; i < vertexCount; ++i)
        Widen(min, max, positions[i]);
}

// Every generator passes this test before it indexes its arrays. Normals are demanded only by the
// mappings that read them, so a planar mapping works on a mesh without any.
bool Ixo_DX8_ObjectDataChannel::CanGenerate(int set, bool needsNormals) const {
    return positions && ValidSet(set) && textureCoords[set] && (!needsNormals || normals);
}

// Callers check CanGenerate first, which proves positions exist. With a vertex count of 0 the box
// is not filled in, but then the loops that would use it do not run.
Ixo_DX8_ObjectDataChannel::ObjectBox Ixo_DX8_ObjectDataChannel::GetObjectBox() {
    ObjectBox box;
    MakeObjectSizeBoundrys(box.min, box.max);
    box.size = box.max - box.min;
    box.centre = box.min + box.size * 0.5f;
    return box;
}

// Projects along the given axis and centres the result on the box. For x from 2 to 6 the centre is
// 4 and the size 4, so x = 2 gives -2 / 4 + 0.5 = 0 and x = 6 gives 1. The second coordinate is
// subtracted from 0.5, so it runs the other way: the highest y gets v = 0.
D3DXVECTOR2 Ixo_DX8_ObjectDataChannel::PlanarCoordinate(const ObjectBox& box, const D3DXVECTOR3& p,
                                                        int axis) {
    switch (axis) {
    case 0:
        return D3DXVECTOR2(Along(p.z - box.centre.z, box.size.z) + 0.5f,
                           0.5f - Along(p.y - box.centre.y, box.size.y));
    case 1:
        return D3DXVECTOR2(Along(p.x - box.centre.x, box.size.x) + 0.5f,
                           0.5f - Along(p.z - box.centre.z, box.size.z));
    default:
        return D3DXVECTOR2(Along(p.x - box.centre.x, box.size.x) + 0.5f,
                           0.5f - Along(p.y - box.centre.y, box.size.y));
    }
}

void Ixo_DX8_ObjectDataChannel::PlanarTexture(int set, int axis) {
    if (!CanGenerate(set, false) || axis < 0 || axis > 2) return;
    const ObjectBox box = GetObjectBox();
    for (DWORD i = 0; i < vertexCount; ++i)
        textureCoords[set][i] = PlanarCoordinate(box, positions[i], axis);
}

// Two ways to pick the projection: one axis for the whole mesh, taken from its first triangle, or
// one for each vertex, taken from its normal. Both need normals to be present, although the first
// reads only positions.
void Ixo_DX8_ObjectDataChannel::CubicTexture(int set, bool wholeObject) {
    if (!CanGenerate(set, true)) return;
    const ObjectBox box = GetObjectBox();
    D3DXVECTOR2* uv = textureCoords[set];
    if (wholeObject) {
        // The plane is built from the first three vertices; with fewer, the coordinates stay as
        // they are.
        if (vertexCount < 3) return;
        const D3DXVECTOR3 a = positions[1] - positions[0];
        const D3DXVECTOR3 b = positions[2] - positions[0];
        D3DXVECTOR3 n;
        // The cross product is perpendicular to the triangle, and its largest component names the
        // axis to project along. Vertices (0,0,0), (1,0,0) and (0,0,1) give (0,-1,0), hence axis
        // 1. Only the comparison matters, so the vector is not normalised.
        D3DXVec3Cross(&n, &a, &b);
        const float nx = std::fabs(n.x), ny = std::fabs(n.y), nz = std::fabs(n.z);
        // On equal components x wins over both others and z wins over y, the same order as in the
        // loop for single vertices. Three vertices on one line give a zero vector and so axis 0.
        const int axis = nx >= ny && nx >= nz ? 0 : nz < ny ? 1 : 2;
        for (DWORD i = 0; i < vertexCount; ++i)
            uv[i] = PlanarCoordinate(box, positions[i], axis);
        return;
    }
    // Here distances start at the box minimum instead of its centre, and v is negated: it goes
    // from 0 at the minimum to -1 at the maximum. A normal with components that are not numbers
    // can fail all three tests, and that vertex keeps its old coordinate.
    for (DWORD i = 0; i < vertexCount; ++i) {
        const D3DXVECTOR3& p = positions[i];
        const float nx = std::fabs(normals[i].x), ny = std::fabs(normals[i].y),
                    nz = std::fabs(normals[i].z);
        if (nx >= ny && nx >= nz)
            uv[i] = D3DXVECTOR2(Along(p.z - box.min.z, box.size.z),
                                -Along(p.y - box.min.y, box.size.y));
        else if (nz >= ny && nz >= nx)
            uv[i] = D3DXVECTOR2(Along(p.x - box.min.x, box.size.x),
                                -Along(p.y - box.min.y, box.size.y));
        else if (ny >= nz && ny >= nx)
            uv[i] = D3DXVECTOR2(Along(p.x - box.min.x, box.size.x),
                                -Along(p.z - box.min.z, box.size.z));
    }
}

// The u comes from the direction of the normal and the v from the height in the box, 0 at the top
// and 1 at the bottom. Vertices sharing a position but not a normal can therefore get different u
// values.
void Ixo_DX8_ObjectDataChannel::MakeCylinderTexture(int set) {
    if (!CanGenerate(set, true)) return;
    const ObjectBox box = GetObjectBox();
    for (DWORD i = 0; i < vertexCount; ++i)
        textureCoords[set][i] = D3DXVECTOR2(
            AroundY(normals[i]), 0.5f - Along(positions[i].y - box.centre.y, box.size.y));
}

// Both coordinates come from the normal: a y of 1 gives v = 0, a y of 0 gives 0.5 and a y of -1
// gives 1. The normals must be unit length, since acos has no result for a y beyond 1.
void Ixo_DX8_ObjectDataChannel::MakeSphereTexture(int set) {
    if (!CanGenerate(set, true)) return;
    for (DWORD i = 0; i < vertexCount; ++i)
        textureCoords[set][i] =
            D3DXVECTOR2(AroundY(normals[i]), std::acos(normals[i].y) * kInversePi);
}

// The mapping number is stored even when no generator knows it or the set has no coordinates, so
// GetTextureMapping reports what was asked for. Numbers outside 0 to 6 leave the coordinates and
// the vertex buffer alone.
void Ixo_DX8_ObjectDataChannel::MapTexture(int set, int mapping, bool resetOffsets) {
    if (!ValidSet(set)) return;
    textureMapping[set] = mapping;
    if (resetOffsets) tuvOffsets[set] = VertTUVOffset{};
    switch (mapping) {
    case 0:
    case 1:
    case 2:
        PlanarTexture(set, mapping);
        break;
    case 3:
        CubicTexture(set, false);
        break;
    case 4:
        MakeSphereTexture(set);
        break;
    case 5:
        MakeCylinderTexture(set);
        break;
    case 6:
        CubicTexture(set, true);
        break;
    default:
        return;
    }
    InvalidateDeviceObjects();
    CreateVertexBuffer();
}

int Ixo_DX8_ObjectDataChannel::GetTextureMapping(int set) {
    return ValidSet(set) ? textureMapping[set] : -1;
}

// Applies the offset and scale on top of freshly generated coordinates. With a scale of 2 and an
// offset of 0.25 on both axes, (0.5, 0.5) becomes (0.75, 1.25): the u offset is subtracted and the
// v offset is added.
void Ixo_DX8_ObjectDataChannel::CalculateTextureCoords(int set) {
    if (!positions || !ValidSet(set) || !textureCoords[set]) return;
    VertTUVOffset& offset = tuvOffsets[set];
    if (offset.appliedOffsetU != offset.offsetU) offset.appliedOffsetU = offset.offsetU;
    if (offset.appliedOffsetV != offset.offsetV) offset.appliedOffsetV = offset.offsetV;
    // Mappings 0 to 6 rebuild the coordinates from the mesh here, so scale and offset do not pile
    // up over repeated calls. Passing false keeps the offsets that the loop below needs.
    MapTexture(set, textureMapping[set], false);
    D3DXVECTOR2* uv = textureCoords[set];
    for (DWORD i = 0; i < vertexCount; ++i) {
        uv[i].x = uv[i].x * offset.scaleU - offset.appliedOffsetU;
        uv[i].y = uv[i].y * offset.scaleV + offset.appliedOffsetV;
    }
    // The buffer work inside MapTexture came before the loop above, so it is repeated for the
    // final coordinates.
    InvalidateDeviceObjects();
    CreateVertexBuffer();
}

void Ixo_DX8_ObjectDataChannel::RemapTexture() {
    for (int set = 0; set < kTextureSetCount; ++set)
        MapTexture(set, textureMapping[set], false);
    for (int set = 0; set < kTextureSetCount; ++set)
        CalculateTextureCoords(set);
}

// Stretches u and v separately to the range 0 to 1: u values of 2, 3 and 6 become 0, 0.25 and 1. A
// direction in which all values are equal is left unchanged, which avoids a division by 0.
void Ixo_DX8_ObjectDataChannel::NormalizeTexture(int set) {
    if (vertexCount == 0 || !ValidSet(set) || !textureCoords[set]) return;
    D3DXVECTOR2* uv = textureCoords[set];
    float minU = uv[0].x, maxU = uv[0].x, minV = uv[0].y, maxV = uv[0].y;
    for (DWORD i = 1; i < vertexCount; ++i) {
        if (uv[i].x < minU) minU = uv[i].x;
        if (uv[i].x > maxU) maxU = uv[i].x;
        if (uv[i].y < minV) minV = uv[i].y;
        if (uv[i].y > maxV) maxV = uv[i].y;
    }
    if (maxU - minU != 0) {
        const float scale = 1.0f / (maxU - minU);
        for (DWORD i = 0; i < vertexCount; ++i)
            uv[i].x = (uv[i].x - minU) * scale;
    }
    if (maxV - minV != 0) {
        const float scale = 1.0f / (maxV - minV);
        for (DWORD i = 0; i < vertexCount; ++i)
            uv[i].y = (uv[i].y - minV) * scale;
    }
    InvalidateDeviceObjects();
    CreateVertexBuffer();
}

VertTUVOffset Ixo_DX8_ObjectDataChannel::GetTUVOffSet(int set) {
    return ValidSet(set) ? tuvOffsets[set] : VertTUVOffset{};
}

void Ixo_DX8_ObjectDataChannel::SetTUVOffSet(int set, VertTUVOffset offset) {
    if (!ValidSet(set)) return;
    tuvOffsets[set] = offset;
    CalculateTextureCoords(set);
}

void Ixo_DX8_ObjectDataChannel::CalculateBoundingBox() {
    const int n = GetVertexCount();
    if (n <= 0) return;
    D3DXVECTOR3 min = GetVertexPosition(0);
    D3DXVECTOR3 max = min;
    for (int i = 1; i < n; ++i)
        Widen(min, max, GetVertexPosition(static_cast<unsigned long>(i)));
    boundingBoxMin = min;
    boundingBoxMax = max;
    boundingBoxValid = true;
    // The transformed box was made from the previous box: keyed on the matrix
    // alone it would outlive a change of the geometry, and the draw would be
    // culled (or kept) by where the mesh used to be. The object box is computed
    // again only after the vertices or buffers changed, so a world matrix that
    // stays the same still finds the cache valid from frame to frame.
    transformedBoxValid = false;
}

D3DXVECTOR3 Ixo_DX8_ObjectDataChannel::GetBoundingBoxMin() {
    if (!boundingBoxValid) CalculateBoundingBox();
    return boundingBoxMin;
}

D3DXVECTOR3 Ixo_DX8_ObjectDataChannel::GetBoundingBoxMax() {
    if (!boundingBoxValid) CalculateBoundingBox();
    return boundingBoxMax;
}

BoundingBox Ixo_DX8_ObjectDataChannel::GetObjectTransformedMinMaxBox(D3DXMATRIX matrix) {
    // This must come before the cache test, because CalculateBoundingBox clears
    // transformedBoxValid when the geometry has a new box.
    if (!boundingBoxValid) CalculateBoundingBox();
    if (transformedBoxValid && std::memcmp(&matrix, &transformedBoxMatrix, sizeof matrix) == 0)
        return BoundingBox{transformedBoxMin, transformedBoxMax};
    transformedBoxMatrix = matrix;
    transformedBoxValid = true;
    // Each bit of the counter picks the minimum or maximum of one axis, so corner 5 is max x, min
    // y, max z. All eight are needed, since a rotation can make any of them the outermost.
    for (int corner = 0; corner < 8; ++corner) {
        const D3DXVECTOR3 p(corner & 1 ? boundingBoxMax.x : boundingBoxMin.x,
                            corner & 2 ? boundingBoxMax.y : boundingBoxMin.y,
                            corner & 4 ? boundingBoxMax.z : boundingBoxMin.z);
        D3DXVECTOR3 t;
        D3DXVec3TransformCoord(&t, &p, &matrix);
        if (corner == 0)
            transformedBoxMin = transformedBoxMax = t;
        else
            Widen(transformedBoxMin, transformedBoxMax, t);
    }
    return BoundingBox{transformedBoxMin, transformedBoxMax};
}

BoundingBox Ixo_DX8_ObjectDataChannel::GetObjectTransformedMinMaxBox() {
    return GetObjectTransformedMinMaxBox(worldMatrix);
}

// Errs on the side of drawing: a mesh with fewer than four vertices, without a box or without a
// graphics channel counts as visible.
bool Ixo_DX8_ObjectDataChannel::GetIfObjectIsVisible() {
    if (vertexCount < 4) return true;
    if (!boundingBoxValid) CalculateBoundingBox();
    if (!boundingBoxValid) return true;
    BoundingBox box = GetObjectTransformedMinMaxBox();
    // Without the direct graphics channel there is no frustum to be outside of.
    if (!directGraphics) return true;
    return directGraphics->CheckAABBVisible(box.min, box.max);
}
