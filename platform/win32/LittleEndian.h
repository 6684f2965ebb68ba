#pragma once
// 32-bit integers in the little-endian byte order of every file record.
#include <cstdint>

inline void PutInt32LE(unsigned char* out, std::int32_t value) {
    auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(u >> (8 * i));
}

inline std::int32_t GetInt32LE(const unsigned char* in) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}
