#pragma once
// The keyboard layout services the user input channel needs: virtual-key codes and the
// scan-code to virtual-key translation of MapVirtualKeyExA, for the one layout this platform
// has, the US keyboard. Scan codes are those of set 1 (as DirectInput key codes below 0x80);
// keys that send the 0xE0 prefix are written 0xE0xx.
#include "WinTypes.h"

#include <array>

// A keyboard layout handle. Every layout is the US layout here; null means the active one.
using HKL = void*;

// The active layout of a thread (0: the calling thread): always the US layout, given as null.
constexpr HKL GetKeyboardLayout(DWORD /*threadId*/) {
    return nullptr;
}

constexpr UINT MAPVK_VK_TO_VSC = 0;
constexpr UINT MAPVK_VSC_TO_VK = 1;
constexpr UINT MAPVK_VK_TO_CHAR = 2;
constexpr UINT MAPVK_VSC_TO_VK_EX = 3;

// Virtual-key codes. Digits and letters are their upper-case ASCII codes ('0'..'9', 'A'..'Z').
enum : UINT {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_CLEAR = 0x0C,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_PAUSE = 0x13,
    VK_CAPITAL = 0x14,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_SNAPSHOT = 0x2C,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_HELP = 0x2F,
    VK_LWIN = 0x5B,
    VK_RWIN = 0x5C,
    VK_APPS = 0x5D,
    VK_NUMPAD0 = 0x60,
    VK_NUMPAD1 = 0x61,
    VK_NUMPAD2 = 0x62,
    VK_NUMPAD3 = 0x63,
    VK_NUMPAD4 = 0x64,
    VK_NUMPAD5 = 0x65,
    VK_NUMPAD6 = 0x66,
    VK_NUMPAD7 = 0x67,
    VK_NUMPAD8 = 0x68,
    VK_NUMPAD9 = 0x69,
    VK_MULTIPLY = 0x6A,
    VK_ADD = 0x6B,
    VK_SEPARATOR = 0x6C,
    VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E,
    VK_DIVIDE = 0x6F,
    VK_F1 = 0x70,
    VK_F2 = 0x71,
    VK_F3 = 0x72,
    VK_F4 = 0x73,
    VK_F5 = 0x74,
    VK_F6 = 0x75,
    VK_F7 = 0x76,
    VK_F8 = 0x77,
    VK_F9 = 0x78,
    VK_F10 = 0x79,
    VK_F11 = 0x7A,
    VK_F12 = 0x7B,
    VK_F13 = 0x7C,
    VK_F14 = 0x7D,
    VK_F15 = 0x7E,
    VK_F16 = 0x7F,
    VK_F17 = 0x80,
    VK_F18 = 0x81,
    VK_F19 = 0x82,
    VK_F20 = 0x83,
    VK_F21 = 0x84,
    VK_F22 = 0x85,
    VK_F23 = 0x86,
    VK_F24 = 0x87,
    VK_NUMLOCK = 0x90,
    VK_SCROLL = 0x91,
    VK_LSHIFT = 0xA0,
    VK_RSHIFT = 0xA1,
    VK_LCONTROL = 0xA2,
    VK_RCONTROL = 0xA3,
    VK_LMENU = 0xA4,
    VK_RMENU = 0xA5,
    VK_BROWSER_HOME = 0xAC,
    VK_VOLUME_MUTE = 0xAD,
    VK_VOLUME_DOWN = 0xAE,
    VK_VOLUME_UP = 0xAF,
    VK_MEDIA_NEXT_TRACK = 0xB0,
    VK_MEDIA_PREV_TRACK = 0xB1,
    VK_MEDIA_STOP = 0xB2,
    VK_MEDIA_PLAY_PAUSE = 0xB3,
    VK_OEM_1 = 0xBA,      // ;:
    VK_OEM_PLUS = 0xBB,   // =+
    VK_OEM_COMMA = 0xBC,  // ,<
    VK_OEM_MINUS = 0xBD,  // -_
    VK_OEM_PERIOD = 0xBE, // .>
    VK_OEM_2 = 0xBF,      // /?
    VK_OEM_3 = 0xC0,      // `~
    VK_ABNT_C1 = 0xC1,
    VK_ABNT_C2 = 0xC2,
    VK_OEM_4 = 0xDB, // [{
    VK_OEM_5 = 0xDC, // \|
    VK_OEM_6 = 0xDD, // ]}
    VK_OEM_7 = 0xDE, // '"
    VK_OEM_102 = 0xE2,
    VK_OEM_RESET = 0xE9,
    VK_OEM_JUMP = 0xEA,
    VK_OEM_PA1 = 0xEB,
    VK_OEM_PA2 = 0xEC,
    VK_OEM_PA3 = 0xED,
    VK_OEM_WSCTRL = 0xEE,
    VK_OEM_FINISH = 0xF1,
    VK_OEM_AUTO = 0xF3,
    VK_OEM_BACKTAB = 0xF5,
    VK_EREOF = 0xF9,
    VK_PLAY = 0xFA,
    VK_ZOOM = 0xFB,
};

namespace keyboard_detail {

// Virtual key of each scan code 0x00..0x7F on the US keyboard, telling left from right; 0
// where no key sends the code. The numeric pad keys give their navigation keys, as the
// layout does without Num Lock.
// clang-format off
constexpr std::array<BYTE, 0x80> kUsScanToVk = {
    /* 00 */ 0, VK_ESCAPE, '1', '2', '3', '4', '5', '6',
    /* 08 */ '7', '8', '9', '0', VK_OEM_MINUS, VK_OEM_PLUS, VK_BACK, VK_TAB,
    /* 10 */ 'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I',
    /* 18 */ 'O', 'P', VK_OEM_4, VK_OEM_6, VK_RETURN, VK_LCONTROL, 'A', 'S',
    /* 20 */ 'D', 'F', 'G', 'H', 'J', 'K', 'L', VK_OEM_1,
    /* 28 */ VK_OEM_7, VK_OEM_3, VK_LSHIFT, VK_OEM_5, 'Z', 'X', 'C', 'V',
    /* 30 */ 'B', 'N', 'M', VK_OEM_COMMA, VK_OEM_PERIOD, VK_OEM_2, VK_RSHIFT, VK_MULTIPLY,
    /* 38 */ VK_LMENU, VK_SPACE, VK_CAPITAL, VK_F1, VK_F2, VK_F3, VK_F4, VK_F5,
    /* 40 */ VK_F6, VK_F7, VK_F8, VK_F9, VK_F10, VK_NUMLOCK, VK_SCROLL, VK_HOME,
    /* 48 */ VK_UP, VK_PRIOR, VK_SUBTRACT, VK_LEFT, VK_CLEAR, VK_RIGHT, VK_ADD, VK_END,
    /* 50 */ VK_DOWN, VK_NEXT, VK_INSERT, VK_DELETE, VK_SNAPSHOT, 0, VK_OEM_102, VK_F11,
    /* 58 */ VK_F12, VK_CLEAR, VK_OEM_WSCTRL, VK_OEM_FINISH,
             VK_OEM_JUMP, VK_EREOF, VK_OEM_BACKTAB, VK_OEM_AUTO,
    /* 60 */ 0, 0, VK_ZOOM, VK_HELP, VK_F13, VK_F14, VK_F15, VK_F16,
    /* 68 */ VK_F17, VK_F18, VK_F19, VK_F20, VK_F21, VK_F22, VK_F23, VK_OEM_PA3,
    /* 70 */ 0, VK_OEM_RESET, 0, VK_ABNT_C1, 0, 0, VK_F24, 0,
    /* 78 */ 0, 0, 0, VK_OEM_PA1, VK_TAB, 0, VK_ABNT_C2, VK_OEM_PA2,
};
// clang-format on

struct ExtendedKey {
    UINT scanCode;
    UINT vk;
};

// Keys that send the 0xE0 prefix and differ from their unprefixed code, or have none.
constexpr ExtendedKey kUsExtendedKeys[] = {
    {0xE010, VK_MEDIA_PREV_TRACK},
    {0xE019, VK_MEDIA_NEXT_TRACK},
    {0xE01C, VK_RETURN},
    {0xE01D, VK_RCONTROL},
    {0xE020, VK_VOLUME_MUTE},
    {0xE022, VK_MEDIA_PLAY_PAUSE},
    {0xE024, VK_MEDIA_STOP},
    {0xE02E, VK_VOLUME_DOWN},
    {0xE030, VK_VOLUME_UP},
    {0xE032, VK_BROWSER_HOME},
    {0xE035, VK_DIVIDE},
    {0xE037, VK_SNAPSHOT},
    {0xE038, VK_RMENU},
    {0xE047, VK_HOME},
    {0xE048, VK_UP},
    {0xE049, VK_PRIOR},
    {0xE04B, VK_LEFT},
    {0xE04D, VK_RIGHT},
    {0xE04F, VK_END},
    {0xE050, VK_DOWN},
    {0xE051, VK_NEXT},
    {0xE052, VK_INSERT},
    {0xE053, VK_DELETE},
    {0xE05B, VK_LWIN},
    {0xE05C, VK_RWIN},
    {0xE05D, VK_APPS},
};

constexpr UINT WithoutSide(UINT vk) {
    switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
        return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
        return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
        return VK_MENU;
    default:
        return vk;
    }
}

} // namespace keyboard_detail

// Translates a scan code into a virtual key of the US layout (the layout argument is accepted
// and ignored). MAPVK_VSC_TO_VK gives the side-neutral VK_SHIFT, VK_CONTROL and VK_MENU;
// MAPVK_VSC_TO_VK_EX tells left from right. Answers 0 for a code no key sends, and for the
// map types this platform does not offer.
constexpr UINT MapVirtualKeyExA(UINT code, UINT mapType, HKL /*layout*/) {
    if (mapType != MAPVK_VSC_TO_VK && mapType != MAPVK_VSC_TO_VK_EX) return 0;
    UINT vk = 0;
    if (code < keyboard_detail::kUsScanToVk.size()) {
        vk = keyboard_detail::kUsScanToVk[code];
    } else {
        for (const auto& key : keyboard_detail::kUsExtendedKeys)
            if (key.scanCode == code) vk = key.vk;
    }
    return mapType == MAPVK_VSC_TO_VK ? keyboard_detail::WithoutSide(vk) : vk;
}
