#pragma once
// Reading and writing the float blocks of the value channels' file records.
// Floats are stored as IEEE-754 single precision, little-endian, one after the
// other, so a record reads the same whatever machine wrote it.
#include "D3DXMath.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"

#include <cstdint>
#include <cstring>

namespace orv::value_record {

constexpr int kMaxFloats = 16;

inline void SaveFloats(KryFileSaver& saver, const char* tag, const float* values, int count) {
    unsigned char bytes[kMaxFloats * 4];
    if (count < 0 || count > kMaxFloats) return;
    for (int i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    saver.SaveBlock(tag, bytes, static_cast<DWORD>(count * 4));
}

// Reads the current block into `values` when it holds exactly `count` floats.
// A block of any other size is refused and leaves `values` untouched: a
// longer one would overrun the field, a shorter one would half-set it.
inline bool LoadFloats(KryFileLoader& loader, float* values, int count) {
    unsigned char bytes[kMaxFloats * 4];
    if (count < 0 || count > kMaxFloats) return false;
    const auto size = static_cast<DWORD>(count * 4);
    if (loader.GetSizeDataBlock(false) != size || !loader.CopyTagDataToField(bytes, size))
        return false;
    for (int i = 0; i < count; ++i) {
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b)
            bits |= static_cast<std::uint32_t>(bytes[i * 4 + b]) << (8 * b);
        std::memcpy(&values[i], &bits, 4);
    }
    return true;
}

// The vector record of vector channels: the block "VVEC" with x, y, z.
inline void SaveVector(KryFileSaver& saver, const D3DXVECTOR3& vector) {
    SaveFloats(saver, "VVEC", &vector.x, 3);
}

// Reads "VVEC" into `vector` when present; false, and `vector` untouched, when the block is
// there but damaged.
inline bool LoadVector(KryFileLoader& loader, D3DXVECTOR3* vector) {
    if (!loader.GetInfoIfTag("VVEC")) return true;
    float values[3];
    if (!LoadFloats(loader, values, 3)) return false;
    *vector = D3DXVECTOR3(values[0], values[1], values[2]);
    return true;
}

inline void SaveFlag(KryFileSaver& saver, const char* tag, bool flag) {
    const unsigned char byte = flag ? 1 : 0;
    saver.SaveBlock(tag, &byte, 1);
}

inline bool LoadFlag(KryFileLoader& loader, bool* flag) {
    unsigned char byte = 0;
    if (loader.GetSizeDataBlock(false) != 1 || !loader.CopyTagDataToField(&byte, 1)) return false;
    *flag = byte != 0;
    return true;
}

} // namespace orv::value_record
