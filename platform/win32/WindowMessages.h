/*
 * Names the messages a host forwards and packs two signed 16-bit coordinates into one parameter,
 * low half x and high half y.
 */
#pragma once
// Window message numbers and the packing of their parameters, as hosts forward
// them to the engine.
#include "WinTypes.h"

constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSEWHEEL = 0x020A;

constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;

// Keeps the low 16 bits of each number: -5 and 10 give 0x000AFFFB. The masks stop a negative `low`
// from spilling into the high half.
inline LPARAM MAKELPARAM(int low, int high) {
    return static_cast<LPARAM>(static_cast<DWORD>((static_cast<DWORD>(high) & 0xFFFF) << 16 |
                                                  (static_cast<DWORD>(low) & 0xFFFF)));
}
inline int GET_X_LPARAM(LPARAM l) {
    // The cast to short restores the sign, so 0xFFFB reads as -5; without it, a point left of the
    // origin would become 65531.
    return static_cast<short>(static_cast<DWORD>(l) & 0xFFFF);
}
inline int GET_Y_LPARAM(LPARAM l) {
    return static_cast<short>((static_cast<DWORD>(l) >> 16) & 0xFFFF);
}
