#pragma once
// The base of every channel that yields a 4x4 matrix (row vectors, translation
// in the fourth row), and itself a constant matrix channel. Derived channels
// write each newly computed matrix to `*matrix` and return it from there while
// the frame lasts; the matrix is saved in the channel's file record.
#include "D3DXMath.h"
#include "Kry_Channel.h"

class ORV_EXPORT Ixo_MatrixChannel : public Kry_Channel {
public:
    Ixo_MatrixChannel();
    ~Ixo_MatrixChannel() override;

    // Evaluates GetMatrix, so that a matrix channel called as an action computes.
    void CallChannel() override;
    bool SaveChannel(KryFileSaver& saver) override;
    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override;

    virtual D3DXMATRIX GetMatrix();
    virtual void SetMatrix(const D3DXMATRIX& value);

protected:
    // The channel's matrix; points at storage the channel owns, valid from
    // construction to destruction. Starts as the identity.
    D3DXMATRIX* matrix;

private:
    D3DXMATRIX matrixStorage;
};
