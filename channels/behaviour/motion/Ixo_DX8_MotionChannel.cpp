#include "Ixo_DX8_MotionChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {
// Every computation starts from this matrix.
D3DXMATRIX identityMatrix;

// Below these squared lengths the look-at direction, or its part across the up
// vector, is too short to give a stable orientation.
constexpr float kMinDirectionSq = 1e-12f;
constexpr float kMinAcrossUpSq = 1e-12f;

// The rows x, y, z of an object at `eye` whose +Z axis points at `target` and
// whose +Y axis is as close to world up as possible: the inverse of the
// left-handed look-at view matrix, without building and inverting it.
// A target on the eye leaves the object unturned; a target straight above or
// below turns +Z up or down and keeps +X on world +X, which is what a target
// just in front of the vertical gives.
void LookAtRows(const D3DXVECTOR3& eye, const D3DXVECTOR3& target, D3DXVECTOR3* x, D3DXVECTOR3* y,
                D3DXVECTOR3* z) {
    const D3DXVECTOR3 direction = target - eye;
    const float lengthSq = D3DXVec3LengthSq(&direction);
    // Also unturned when the squared distance overflows or a coordinate is NaN,
    // so that finite inputs always give a proper rotation.
    if (!(lengthSq > kMinDirectionSq) || !std::isfinite(lengthSq)) {
        *x = D3DXVECTOR3(1, 0, 0);
        *y = D3DXVECTOR3(0, 1, 0);
        *z = D3DXVECTOR3(0, 0, 1);
        return;
    }
    *z = direction / std::sqrt(lengthSq);
    // up x z with up = (0, 1, 0).
    const float acrossSq = z->z * z->z + z->x * z->x;
    if (!(acrossSq > kMinAcrossUpSq)) {
        *x = D3DXVECTOR3(1, 0, 0);
    } else {
        const float inverse = 1.0f / std::sqrt(acrossSq);
        *x = D3DXVECTOR3(z->z * inverse, 0, -z->x * inverse);
    }
    D3DXVec3Cross(y, z, x);
}

// The matrix whose first three rows are a, b and c (fourth column 0) and whose
// fourth row is the point d, each row written as one 16-byte store. Rows
// written one float at a time were then copied out (to the channel's storage,
// to the caller) with 16-byte loads, each of which waits until the four
// smaller stores under it have reached the cache.
D3DXMATRIX FromRows(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                    const D3DXVECTOR3& d) {
    using Row = float __attribute__((vector_size(16)));
    const Row rows[4] = {{a.x, a.y, a.z, 0}, {b.x, b.y, b.z, 0}, {c.x, c.y, c.z, 0},
                         {d.x, d.y, d.z, 1}};
    static_assert(sizeof rows == sizeof(D3DXMATRIX));
    D3DXMATRIX m;
    std::memcpy(&m, rows, sizeof m);
    return m;
}
} // namespace

Ixo_DX8_MotionChannel::Ixo_DX8_MotionChannel() {
    SetChannelName("DX8 Motion");
    // One more than declared: the count only clears the lists, it is not kept.
    SetChildCreationCount(6);
    SetChildCreateType(ChildCreation("Position Vector", kVectorChannelGuid, kVectorChannelName,
                                     kPositionLink, true),
                       kPositionLink);
    SetChildCreateType(ChildCreation("Rotation Vector", kVectorChannelGuid, kVectorChannelName,
                                     kRotationLink, true),
                       kRotationLink);
    SetChildCreateType(
        ChildCreation("Size Vector", kVectorChannelGuid, kVectorChannelName, kSizeLink, true),
        kSizeLink);
    SetChildCreateType(
        ChildCreation("Look At Matrix", kMatrixChannelGuid, kMatrixChannelName, kLookAtLink, false),
        kLookAtLink);
    SetChildCreateType(
        ChildCreation("Parent Matrix", kMatrixChannelGuid, kMatrixChannelName, kParentLink, false),
        kParentLink);
    D3DXMatrixIdentity(&identityMatrix);
}

Ixo_DX8_MotionChannel::~Ixo_DX8_MotionChannel() {
    delete beginMatrix;
}

Ixo_VectorChannel* Ixo_DX8_MotionChannel::GetPosition() {
    return static_cast<Ixo_VectorChannel*>(GetChild(kPositionLink));
}
Ixo_VectorChannel* Ixo_DX8_MotionChannel::GetRotation() {
    return static_cast<Ixo_VectorChannel*>(GetChild(kRotationLink));
}
Ixo_VectorChannel* Ixo_DX8_MotionChannel::GetScale() {
    return static_cast<Ixo_VectorChannel*>(GetChild(kSizeLink));
}
Ixo_MatrixChannel* Ixo_DX8_MotionChannel::GetParent() {
    return static_cast<Ixo_MatrixChannel*>(GetChild(kParentLink));
}
Ixo_MatrixChannel* Ixo_DX8_MotionChannel::GetLookAt() {
    return static_cast<Ixo_MatrixChannel*>(GetChild(kLookAtLink));
}

void Ixo_DX8_MotionChannel::SetBeginMatrix(const D3DXMATRIX& begin) {
    if (!beginMatrix) beginMatrix = new (std::nothrow) D3DXMATRIX;
    if (beginMatrix) *beginMatrix = begin;
}

void Ixo_DX8_MotionChannel::OneTimeInitialize() {
    if (Ixo_VectorChannel* size = GetScale()) size->SetVector(D3DXVECTOR3(1, 1, 1));
    if (Ixo_VectorChannel* position = GetPosition()) position->SetVector(D3DXVECTOR3(0, 0, 0));
    if (Ixo_VectorChannel* rotation = GetRotation()) rotation->SetVector(D3DXVECTOR3(0, 0, 0));
}

void Ixo_DX8_MotionChannel::DoDependencyInit(Kry_List* dependencies) {
    AddChannelGuidDepend(kMatrixChannelGuid, dependencies);
}

// The local matrix Sc x Zc x Xb x Ya x T(P) is written out in closed form
// rather than multiplied: the product of the three rotations is the
// yaw-pitch-roll rotation with the angles negated, scaling multiplies its rows,
// and the translation only fills the fourth row. So only the parent and the
// begin matrix cost a general product, and only when they are present.
D3DXMATRIX Ixo_DX8_MotionChannel::GetMatrix() {
    if (!CheckRenderCount()) return *matrix;
    if (GetChildCount() < 3) {
        *matrix = identityMatrix;
        return *matrix;
    }

    D3DXVECTOR3 position(0, 0, 0), rotation(0, 0, 0), size(1, 1, 1);
    if (Ixo_VectorChannel* child = GetPosition()) position = child->GetVector();
    if (Ixo_VectorChannel* child = GetRotation()) rotation = child->GetVector();
    if (Ixo_VectorChannel* child = GetScale()) size = child->GetVector();
    Ixo_MatrixChannel* lookAtChild = GetLookAt();
    Ixo_MatrixChannel* parentChild = GetParent();
    D3DXMATRIX lookAt, parent;
    if (lookAtChild) lookAt = lookAtChild->GetMatrix();
    if (parentChild) parent = parentChild->GetMatrix();

    // Computed into a local and stored at the end, so that a child that reaches
    // this channel again within the frame sees last frame's complete matrix.
    D3DXMATRIX result;
    float sinC, cosC;
    ::sincosf(rotation.z, &sinC, &cosC);
    if (!lookAtChild) {
        float sinA, cosA, sinB, cosB;
        ::sincosf(rotation.x, &sinA, &cosA);
        ::sincosf(rotation.y, &sinB, &cosB);
        result = FromRows(D3DXVECTOR3(cosC * cosA - sinC * sinB * sinA, -sinC * cosB,
                                      cosC * sinA + sinC * sinB * cosA) *
                              size.x,
                          D3DXVECTOR3(sinC * cosA + cosC * sinB * sinA, cosC * cosB,
                                      sinC * sinA - cosC * sinB * cosA) *
                              size.y,
                          D3DXVECTOR3(-cosB * sinA, sinB, cosB * cosA) * size.z, position);
        if (parentChild) D3DXMatrixMultiply(&result, &result, &parent);
    } else {
        D3DXVECTOR3 eye = position;
        if (parentChild) D3DXVec3TransformCoord(&eye, &position, &parent);
        const D3DXVECTOR3 target(lookAt._41, lookAt._42, lookAt._43);
        D3DXVECTOR3 x, y, z;
        LookAtRows(eye, target, &x, &y, &z);
        // Zc then Sc on the look-at rows: the bank turns the object about its
        // own viewing axis, the size scales along its own axes.
        result = FromRows((x * cosC - y * sinC) * size.x, (x * sinC + y * cosC) * size.y,
                          z * size.z, eye);
    }
    if (beginMatrix) D3DXMatrixMultiply(&result, beginMatrix, &result);

    *matrix = result;
    return result;
}

ORV_CHANNEL_MODULE(Ixo_DX8_MotionChannel, "DX8 Motion", kMotionChannelGuid, kMatrixChannelGuid, 0)
