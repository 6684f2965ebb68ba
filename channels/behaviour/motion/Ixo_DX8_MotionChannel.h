#pragma once
// A matrix channel that composes an object's world matrix from its position,
// rotation and size vectors, optionally carried by a parent matrix and turned
// towards a look-at target. The matrix is computed at most once per frame and
// kept in the matrix base's storage, which is also what the file record holds.
#include "Ixo_MatrixChannel.h"
#include "Ixo_VectorChannel.h"

// {3CF24E5B-2C2B-452F-A378-1EEED3A7D733} "DX8 Motion".
constexpr GUID kMotionChannelGuid = {
    0x3CF24E5B, 0x2C2B, 0x452F, {0xA3, 0x78, 0x1E, 0xEE, 0xD3, 0xA7, 0xD7, 0x33}};

class ORV_EXPORT Ixo_DX8_MotionChannel : public Ixo_MatrixChannel {
public:
    enum LinkPosition : int {
        kPositionLink = 0,
        kRotationLink = 1,
        kSizeLink = 2,
        kLookAtLink = 3,
        kParentLink = 4,
    };

    Ixo_DX8_MotionChannel();
    ~Ixo_DX8_MotionChannel() override;

    // The children as linked (null when none). The link positions accept only
    // channels of the vector or matrix family, which is what makes the cast sound.
    virtual Ixo_VectorChannel* GetPosition();
    virtual Ixo_VectorChannel* GetRotation();
    virtual Ixo_VectorChannel* GetScale();
    virtual Ixo_MatrixChannel* GetParent();
    virtual Ixo_MatrixChannel* GetLookAt();
    // A matrix applied to the object's points before everything else; each call
    // replaces the previous one.
    virtual void SetBeginMatrix(const D3DXMATRIX& begin);

    D3DXMATRIX GetMatrix() override;
    // Gives freshly created default children their neutral values.
    void OneTimeInitialize() override;
    void DoDependencyInit(Kry_List* dependencies) override;

protected:
    D3DXMATRIX* beginMatrix = nullptr; // owned; null until SetBeginMatrix
};
