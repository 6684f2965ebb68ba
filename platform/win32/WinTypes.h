#pragma once
// The Windows integer and handle types that the engine's interfaces use, with
// the widths they have on Windows: DWORD and UINT are 32 bits; WPARAM and
// LPARAM are pointer-sized because window messages may carry addresses.
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = int;
using HRESULT = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using DWORD_PTR = std::uintptr_t;

// A point in pixels, as window and screen coordinates are given.
struct POINT {
    LONG x;
    LONG y;
};

class PlatformWindow;
struct PlatformModule;

// A window of the platform layer (headless or SDL); see Window.h.
using HWND = PlatformWindow*;
// A loaded module (shared object); see Module.h.
using HINSTANCE = PlatformModule*;
using HMODULE = PlatformModule*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline bool FAILED(HRESULT hr) {
    return hr < 0;
}

// Exported symbols of enginecore and the channel modules.
#define ORV_EXPORT __attribute__((visibility("default")))
