#pragma once
// Allocation of the mesh's attribute arrays and the little-endian encoding of
// their elements in the channel's file record.
#include "D3DXMath.h"
#include "WinTypes.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace orv::object_data {

// A zero-filled array of `count` elements, or null when the memory is not
// there: no operation of the channel throws.
template <typename T> T* NewArray(DWORD count) {
    return new (std::nothrow) T[count]();
}

inline void PutU32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint32_t GetU32(const unsigned char* in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

inline void PutFloat(unsigned char* out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    PutU32(out, bits);
}

inline float GetFloat(const unsigned char* in) {
    const std::uint32_t bits = GetU32(in);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Element codecs: the bytes one element takes in a record block.
inline constexpr std::size_t EncodedSize(const D3DXVECTOR3*) {
    return 12;
}
inline constexpr std::size_t EncodedSize(const D3DXVECTOR2*) {
    return 8;
}
inline constexpr std::size_t EncodedSize(const DWORD*) {
    return 4;
}
inline constexpr std::size_t EncodedSize(const unsigned short*) {
    return 2;
}

inline void Encode(unsigned char* out, const D3DXVECTOR3& v) {
    PutFloat(out, v.x), PutFloat(out + 4, v.y), PutFloat(out + 8, v.z);
}
inline void Encode(unsigned char* out, const D3DXVECTOR2& v) {
    PutFloat(out, v.x), PutFloat(out + 4, v.y);
}
inline void Encode(unsigned char* out, DWORD v) {
    PutU32(out, v);
}
inline void Encode(unsigned char* out, unsigned short v) {
    out[0] = static_cast<unsigned char>(v), out[1] = static_cast<unsigned char>(v >> 8);
}

inline void Decode(const unsigned char* in, D3DXVECTOR3* v) {
    *v = D3DXVECTOR3(GetFloat(in), GetFloat(in + 4), GetFloat(in + 8));
}
inline void Decode(const unsigned char* in, D3DXVECTOR2* v) {
    *v = D3DXVECTOR2(GetFloat(in), GetFloat(in + 4));
}
inline void Decode(const unsigned char* in, DWORD* v) {
    *v = GetU32(in);
}
inline void Decode(const unsigned char* in, unsigned short* v) {
    *v = static_cast<unsigned short>(in[0] | (in[1] << 8));
}

} // namespace orv::object_data
