/*
 * Creates GUIDs and converts them between the structure, text and 16 bytes. Creation fills bytes
 * at random, stamps the version and variant bits, and builds the structure through GuidFromBytes.
 * In the byte form the first three fields are little-endian, while the text shows them as numbers,
 * so the same GUID has a different byte order in each; Data4 keeps its order in both.
 */
#include "Guid.h"

#include <sys/random.h>

#include <cstdio>
#include <random>

HRESULT CoCreateGuid(GUID* guid) {
    if (!guid) return E_INVALIDARG;
    unsigned char bytes[16];
    // Sixteen bytes straight from the kernel: every channel group makes a GUID, and a buffered
    // stream on /dev/urandom would read (and have the kernel generate) 8 KiB for each.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device rd;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rd());
    }
    // Byte 7 is the high byte of Data3 because GuidFromBytes reads that field low byte first. A
    // random 0xA3 becomes 0x43.
    bytes[7] =
        static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40); // version 4 (Data3 high nibble)
    // Keeps the low six bits and sets the top two to binary 10, so 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    *guid = GuidFromBytes(bytes);
    return S_OK;
}

std::string GuidToString(const GUID& g) {
    // The text takes 36 characters and a zero.
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool GuidFromString(const char* text, GUID* guid) {
    if (!text || !guid) return false;
    std::string s(text);
    // Braces count only as a pair around exactly 36 characters; a single one fails the length
    // check below.
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    unsigned char nibbles[32];
    int n = 0;
    // The four dash positions are skipped, leaving 36 - 4 = 32 digits, which fills nibbles
    // exactly. The result is written only after all digits pass, so a failure leaves *guid
    // unchanged.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        int v = HexValue(s[i]);
        if (v < 0) return false;
        nibbles[n++] = static_cast<unsigned char>(v);
    }
    // Joins digits with the first as the highest: 1, 2, A, F give 0x12AF. At most eight fit the
    // 32-bit result.
    auto take = [&](int from, int count) {
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i)
            v = (v << 4) | nibbles[from + i];
        return v;
    };
    GUID g;
    g.Data1 = take(0, 8);
    g.Data2 = static_cast<WORD>(take(8, 4));
    g.Data3 = static_cast<WORD>(take(12, 4));
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<BYTE>(take(16 + 2 * i, 2));
    *guid = g;
    return true;
}

// Written with shifts, so the bytes come out the same whatever the byte order of the machine;
// Data1 0x11223344 starts with 44 33 22 11.
void GuidToBytes(const GUID& g, unsigned char out[16]) {
    out[0] = static_cast<unsigned char>(g.Data1);
    out[1] = static_cast<unsigned char>(g.Data1 >> 8);
    out[2] = static_cast<unsigned char>(g.Data1 >> 16);
    out[3] = static_cast<unsigned char>(g.Data1 >> 24);
    out[4] = static_cast<unsigned char>(g.Data2);
    out[5] = static_cast<unsigned char>(g.Data2 >> 8);
    out[6] = static_cast<unsigned char>(g.Data3);
    out[7] = static_cast<unsigned char>(g.Data3 >> 8);
    for (int i = 0; i < 8; ++i)
        out[8 + i] = g.Data4[i];
}

GUID GuidFromBytes(const unsigned char in[16]) {
    GUID g;
    // Each byte is widened to DWORD before its shift, because shifting a promoted int by 24 could
    // reach the sign bit.
    g.Data1 = static_cast<DWORD>(in[0]) | static_cast<DWORD>(in[1]) << 8 |
              static_cast<DWORD>(in[2]) << 16 | static_cast<DWORD>(in[3]) << 24;
    g.Data2 = static_cast<WORD>(in[4] | in[5] << 8);
    g.Data3 = static_cast<WORD>(in[6] | in[7] << 8);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = in[8 + i];
    return g;
}
