#pragma once
// The 16-byte Windows GUID, its text form and its creation from the system's
// random source.
#include "WinTypes.h"

#include <cstdint>
#include <cstring>
#include <string>

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);

// Compared as two 64-bit words: the compiler calls memcmp for a 16-byte
// compare, and type tests compare GUIDs on every child fetch.
inline bool operator==(const GUID& a, const GUID& b) {
    std::uint64_t x[2], y[2];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    return a == b;
}

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline bool IsNullGuid(const GUID& g) {
    return g == GUID_NULL;
}

// A random version-4 GUID. Returns S_OK, or E_FAIL when no random source exists.
ORV_EXPORT HRESULT CoCreateGuid(GUID* guid);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, without braces.
ORV_EXPORT std::string GuidToString(const GUID& guid);

// Parses the text form, with or without braces, in either letter case.
ORV_EXPORT bool GuidFromString(const char* text, GUID* guid);

// Byte-exact little-endian encoding as the GUID structure lies in files.
ORV_EXPORT void GuidToBytes(const GUID& guid, unsigned char out[16]);
ORV_EXPORT GUID GuidFromBytes(const unsigned char in[16]);
