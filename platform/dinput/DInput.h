#pragma once
// The DirectInput records that the DirectInput manager fills and the user input channels read:
// the joystick state DIJOYSTATE, the DirectInput key codes (DIK_*) that index the keyboard
// state, and DirectInputState, the manager's record of mouse, modifiers and keyboard.
#include "WinTypes.h"

#include <cstddef>

// ---- joystick --------------------------------------------------------------------------------

struct DIJOYSTATE {
    LONG lX;
    LONG lY;
    LONG lZ;
    LONG lRx;
    LONG lRy;
    LONG lRz;
    LONG rglSlider[2];
    DWORD rgdwPOV[4];    // hundredths of a degree clockwise from north; low word 0xFFFF = centred
    BYTE rgbButtons[32]; // bit 0x80 = down
};
static_assert(sizeof(DIJOYSTATE) == 80);

// Byte offsets of the fields, as DirectInput data formats name them.
constexpr DWORD DIJOFS_X = offsetof(DIJOYSTATE, lX);
constexpr DWORD DIJOFS_Y = offsetof(DIJOYSTATE, lY);
constexpr DWORD DIJOFS_Z = offsetof(DIJOYSTATE, lZ);
constexpr DWORD DIJOFS_RX = offsetof(DIJOYSTATE, lRx);
constexpr DWORD DIJOFS_RY = offsetof(DIJOYSTATE, lRy);
constexpr DWORD DIJOFS_RZ = offsetof(DIJOYSTATE, lRz);
constexpr DWORD DIJOFS_SLIDER(int n) {
    return offsetof(DIJOYSTATE, rglSlider) + n * sizeof(LONG);
}
constexpr DWORD DIJOFS_POV(int n) {
    return offsetof(DIJOYSTATE, rgdwPOV) + n * sizeof(DWORD);
}
constexpr DWORD DIJOFS_BUTTON(int n) {
    return offsetof(DIJOYSTATE, rgbButtons) + n;
}
static_assert(DIJOFS_X == 0 && DIJOFS_Y == 4 && DIJOFS_Z == 8 && DIJOFS_RX == 12 &&
              DIJOFS_RY == 16 && DIJOFS_RZ == 20);
static_assert(DIJOFS_SLIDER(0) == 24 && DIJOFS_SLIDER(1) == 28);
static_assert(DIJOFS_POV(0) == 32 && DIJOFS_POV(3) == 44);
static_assert(DIJOFS_BUTTON(0) == 48 && DIJOFS_BUTTON(31) == 79);

// ---- the manager's record --------------------------------------------------------------------

// Packed: the keyboard state starts at byte 43, right after the three modifier bytes.
#pragma pack(push, 1)
struct DirectInputState {
    std::int32_t mouseA;      // mouse value A (user input mouse info value 11)
    std::int32_t mouseB;      // mouse value B (12)
    std::int32_t mouseDeltaX; // horizontal movement since the last frame (2)
    std::int32_t mouseDeltaY; // vertical movement since the last frame (3)
    std::int32_t mouseC;      // mouse value C (13)
    std::int32_t mouseD;      // mouse value D (14)
    BYTE reserved[8];
    std::int32_t mouseE;  // mouse value E (6)
    BYTE mouseButtons[4]; // non-zero = down
    // Non-zero = down. Alt comes first so that the user input channel's extra-key info values
    // 0, 1 and 2, which read bytes 41, 40 and 42, name Ctrl, Alt and Shift in that order.
    BYTE modifiers[3];
    BYTE keys[256]; // indexed by DIK_* code, bit 0x80 = down

    static constexpr int kModifierAlt = 0;
    static constexpr int kModifierCtrl = 1;
    static constexpr int kModifierShift = 2;
};
#pragma pack(pop)
static_assert(sizeof(DirectInputState) == 299);
static_assert(offsetof(DirectInputState, mouseA) == 0);
static_assert(offsetof(DirectInputState, mouseB) == 4);
static_assert(offsetof(DirectInputState, mouseDeltaX) == 8);
static_assert(offsetof(DirectInputState, mouseDeltaY) == 12);
static_assert(offsetof(DirectInputState, mouseC) == 16);
static_assert(offsetof(DirectInputState, mouseD) == 20);
static_assert(offsetof(DirectInputState, mouseE) == 32);
static_assert(offsetof(DirectInputState, mouseButtons) == 36);
static_assert(offsetof(DirectInputState, modifiers) == 40);
static_assert(offsetof(DirectInputState, keys) == 43);

// ---- key codes -------------------------------------------------------------------------------

// DirectInput key codes: the keyboard's set-1 scan code, with 0x80 added for the keys that
// send the 0xE0 prefix.
enum : BYTE {
    DIK_ESCAPE = 0x01,
    DIK_1 = 0x02,
    DIK_2 = 0x03,
    DIK_3 = 0x04,
    DIK_4 = 0x05,
    DIK_5 = 0x06,
    DIK_6 = 0x07,
    DIK_7 = 0x08,
    DIK_8 = 0x09,
    DIK_9 = 0x0A,
    DIK_0 = 0x0B,
    DIK_MINUS = 0x0C,
    DIK_EQUALS = 0x0D,
    DIK_BACK = 0x0E,
    DIK_TAB = 0x0F,
    DIK_Q = 0x10,
    DIK_W = 0x11,
    DIK_E = 0x12,
    DIK_R = 0x13,
    DIK_T = 0x14,
    DIK_Y = 0x15,
    DIK_U = 0x16,
    DIK_I = 0x17,
    DIK_O = 0x18,
    DIK_P = 0x19,
    DIK_LBRACKET = 0x1A,
    DIK_RBRACKET = 0x1B,
    DIK_RETURN = 0x1C,
    DIK_LCONTROL = 0x1D,
    DIK_A = 0x1E,
    DIK_S = 0x1F,
    DIK_D = 0x20,
    DIK_F = 0x21,
    DIK_G = 0x22,
    DIK_H = 0x23,
    DIK_J = 0x24,
    DIK_K = 0x25,
    DIK_L = 0x26,
    DIK_SEMICOLON = 0x27,
    DIK_APOSTROPHE = 0x28,
    DIK_GRAVE = 0x29,
    DIK_LSHIFT = 0x2A,
    DIK_BACKSLASH = 0x2B,
    DIK_Z = 0x2C,
    DIK_X = 0x2D,
    DIK_C = 0x2E,
    DIK_V = 0x2F,
    DIK_B = 0x30,
    DIK_N = 0x31,
    DIK_M = 0x32,
    DIK_COMMA = 0x33,
    DIK_PERIOD = 0x34,
    DIK_SLASH = 0x35,
    DIK_RSHIFT = 0x36,
    DIK_MULTIPLY = 0x37,
    DIK_LMENU = 0x38,
    DIK_SPACE = 0x39,
    DIK_CAPITAL = 0x3A,
    DIK_F1 = 0x3B,
    DIK_F2 = 0x3C,
    DIK_F3 = 0x3D,
    DIK_F4 = 0x3E,
    DIK_F5 = 0x3F,
    DIK_F6 = 0x40,
    DIK_F7 = 0x41,
    DIK_F8 = 0x42,
    DIK_F9 = 0x43,
    DIK_F10 = 0x44,
    DIK_NUMLOCK = 0x45,
    DIK_SCROLL = 0x46,
    DIK_NUMPAD7 = 0x47,
    DIK_NUMPAD8 = 0x48,
    DIK_NUMPAD9 = 0x49,
    DIK_SUBTRACT = 0x4A,
    DIK_NUMPAD4 = 0x4B,
    DIK_NUMPAD5 = 0x4C,
    DIK_NUMPAD6 = 0x4D,
    DIK_ADD = 0x4E,
    DIK_NUMPAD1 = 0x4F,
    DIK_NUMPAD2 = 0x50,
    DIK_NUMPAD3 = 0x51,
    DIK_NUMPAD0 = 0x52,
    DIK_DECIMAL = 0x53,
    DIK_OEM_102 = 0x56,
    DIK_F11 = 0x57,
    DIK_F12 = 0x58,
    DIK_F13 = 0x64,
    DIK_F14 = 0x65,
    DIK_F15 = 0x66,
    DIK_KANA = 0x70,
    DIK_ABNT_C1 = 0x73,
    DIK_CONVERT = 0x79,
    DIK_NOCONVERT = 0x7B,
    DIK_YEN = 0x7D,
    DIK_ABNT_C2 = 0x7E,
    DIK_NUMPADEQUALS = 0x8D,
    DIK_PREVTRACK = 0x90,
    DIK_AT = 0x91,
    DIK_COLON = 0x92,
    DIK_UNDERLINE = 0x93,
    DIK_KANJI = 0x94,
    DIK_STOP = 0x95,
    DIK_AX = 0x96,
    DIK_UNLABELED = 0x97,
    DIK_NEXTTRACK = 0x99,
    DIK_NUMPADENTER = 0x9C,
    DIK_RCONTROL = 0x9D,
    DIK_MUTE = 0xA0,
    DIK_CALCULATOR = 0xA1,
    DIK_PLAYPAUSE = 0xA2,
    DIK_MEDIASTOP = 0xA4,
    DIK_VOLUMEDOWN = 0xAE,
    DIK_VOLUMEUP = 0xB0,
    DIK_WEBHOME = 0xB2,
    DIK_NUMPADCOMMA = 0xB3,
    DIK_DIVIDE = 0xB5,
    DIK_SYSRQ = 0xB7,
    DIK_RMENU = 0xB8,
    DIK_PAUSE = 0xC5,
    DIK_HOME = 0xC7,
    DIK_UP = 0xC8,
    DIK_PRIOR = 0xC9,
    DIK_LEFT = 0xCB,
    DIK_RIGHT = 0xCD,
    DIK_END = 0xCF,
    DIK_DOWN = 0xD0,
    DIK_NEXT = 0xD1,
    DIK_INSERT = 0xD2,
    DIK_DELETE = 0xD3,
    DIK_LWIN = 0xDB,
    DIK_RWIN = 0xDC,
    DIK_APPS = 0xDD,
    DIK_POWER = 0xDE,
    DIK_SLEEP = 0xDF,
    DIK_WAKE = 0xE3,
    DIK_WEBSEARCH = 0xE5,
    DIK_WEBFAVORITES = 0xE6,
    DIK_WEBREFRESH = 0xE7,
    DIK_WEBSTOP = 0xE8,
    DIK_WEBFORWARD = 0xE9,
    DIK_WEBBACK = 0xEA,
    DIK_MYCOMPUTER = 0xEB,
    DIK_MAIL = 0xEC,
    DIK_MEDIASELECT = 0xED,

    // Other names for the same keys.
    DIK_BACKSPACE = DIK_BACK,
    DIK_NUMPADSTAR = DIK_MULTIPLY,
    DIK_LALT = DIK_LMENU,
    DIK_CAPSLOCK = DIK_CAPITAL,
    DIK_NUMPADMINUS = DIK_SUBTRACT,
    DIK_NUMPADPLUS = DIK_ADD,
    DIK_NUMPADPERIOD = DIK_DECIMAL,
    DIK_NUMPADSLASH = DIK_DIVIDE,
    DIK_RALT = DIK_RMENU,
    DIK_UPARROW = DIK_UP,
    DIK_PGUP = DIK_PRIOR,
    DIK_LEFTARROW = DIK_LEFT,
    DIK_RIGHTARROW = DIK_RIGHT,
    DIK_DOWNARROW = DIK_DOWN,
    DIK_PGDN = DIK_NEXT,
    DIK_CIRCUMFLEX = DIK_PREVTRACK,
};
