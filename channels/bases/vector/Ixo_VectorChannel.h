#pragma once
// The base of every channel that yields a three-component vector. Derived
// channels compute the vector in GetVector once per frame and keep it in
// `vectorValue`; SetVector overwrites it until the next computation.
#include "D3DXMath.h"
#include "Kry_Channel.h"

class ORV_EXPORT Ixo_VectorChannel : public Kry_Channel {
public:
    Ixo_VectorChannel();
    ~Ixo_VectorChannel() override;

    // Evaluates GetVector, so that a vector channel called as an action computes.
    void CallChannel() override;

    virtual D3DXVECTOR3 GetVector();
    virtual void SetVector(const D3DXVECTOR3& vector);
    // Sets component 0 (x), 1 (y) or 2 (z); false, and nothing changes, for any
    // other index.
    virtual bool SetFloat(int component, float value);

protected:
    D3DXVECTOR3 vectorValue{0.0f, 0.0f, 0.0f};
};
