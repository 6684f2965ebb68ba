// The position, rotation and size vectors that the motion benchmarks give their i-th motion
// channel, the same in every benchmark so that their figures compare.
#pragma once

#include "D3DXMath.h"

inline D3DXVECTOR3 PositionOf(int i) {
    return D3DXVECTOR3(float(i % 64), float(i / 64), 1.0f);
}
inline D3DXVECTOR3 RotationOf(int i) {
    return D3DXVECTOR3(0.001f * i, 0.002f * i, 0.003f * i);
}
inline D3DXVECTOR3 SizeOf(int i) {
    return D3DXVECTOR3(1.0f + 0.0001f * i, 1.0f, 2.0f);
}
