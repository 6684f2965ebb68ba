/*
 * Checks how MapVirtualKeyExA translates scan codes and how two DirectInput records lie in memory.
 * The translation tests pass DIK_ codes and 0xE0-prefixed codes through the function and compare
 * the virtual key that comes back, where 0 means there is no translation. The layout test fills
 * raw bytes and reads them through named fields, then does the reverse for the joystick record.
 * The tests share no state, so their order does not matter.
 */
#include "KeyboardLayout.h"
#include "DInput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Two tables written independently, the key codes and the layout, must agree on every key
// that has a character: the key code of a letter or digit is the scan code of that key.
TEST(KeyboardLayout, KeyCodesOfCharacterKeysGiveTheirCharacter) {
    // The position in this table supplies the expected character, so the codes must stay in
    // alphabetical order although scan codes follow the keyboard rows. For i = 2 the entry is
    // DIK_C and the result must be 'A' + 2 = 'C'.
    const BYTE letters[] = {DIK_A, DIK_B, DIK_C, DIK_D, DIK_E, DIK_F, DIK_G, DIK_H, DIK_I,
                            DIK_J, DIK_K, DIK_L, DIK_M, DIK_N, DIK_O, DIK_P, DIK_Q, DIK_R,
                            DIK_S, DIK_T, DIK_U, DIK_V, DIK_W, DIK_X, DIK_Y, DIK_Z};
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(MapVirtualKeyExA(letters[i], MAPVK_VSC_TO_VK, nullptr), UINT('A' + i))
            << char('A' + i);
    // DIK_0 comes first because the expected value counts up from '0'. On the keyboard its scan
    // code follows that of DIK_9, so sorting this table by code would break the pairing.
    const BYTE digits[] = {DIK_0, DIK_1, DIK_2, DIK_3, DIK_4, DIK_5, DIK_6, DIK_7, DIK_8, DIK_9};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(MapVirtualKeyExA(digits[i], MAPVK_VSC_TO_VK, nullptr), UINT('0' + i)) << i;
    // The virtual keys VK_F1 to VK_F12 are consecutive but the scan codes are not: F11 and F12 lie
    // apart from F10. A translation that merely added an offset would fail at i = 10.
    const BYTE functionKeys[] = {DIK_F1, DIK_F2, DIK_F3, DIK_F4,  DIK_F5,  DIK_F6,
                                 DIK_F7, DIK_F8, DIK_F9, DIK_F10, DIK_F11, DIK_F12};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(MapVirtualKeyExA(functionKeys[i], MAPVK_VSC_TO_VK, nullptr), VK_F1 + i) << i;
}

TEST(KeyboardLayout, ScanCodesToVirtualKeys) {
    struct Case {
        // The same code may appear with several map types: DIK_LSHIFT gives VK_SHIFT or VK_LSHIFT
        // depending on mapType.
        UINT code;
        UINT mapType;
        UINT vk;
    };
    const Case cases[] = {
        {DIK_ESCAPE, MAPVK_VSC_TO_VK, VK_ESCAPE},
        {DIK_RETURN, MAPVK_VSC_TO_VK, VK_RETURN},
        {DIK_SPACE, MAPVK_VSC_TO_VK, VK_SPACE},
        {DIK_BACK, MAPVK_VSC_TO_VK, VK_BACK},
        {DIK_TAB, MAPVK_VSC_TO_VK, VK_TAB},
        {DIK_MINUS, MAPVK_VSC_TO_VK, VK_OEM_MINUS},
        {DIK_EQUALS, MAPVK_VSC_TO_VK, VK_OEM_PLUS},
        {DIK_LBRACKET, MAPVK_VSC_TO_VK, VK_OEM_4},
        {DIK_RBRACKET, MAPVK_VSC_TO_VK, VK_OEM_6},
        {DIK_SEMICOLON, MAPVK_VSC_TO_VK, VK_OEM_1},
        {DIK_APOSTROPHE, MAPVK_VSC_TO_VK, VK_OEM_7},
        {DIK_GRAVE, MAPVK_VSC_TO_VK, VK_OEM_3},
        {DIK_BACKSLASH, MAPVK_VSC_TO_VK, VK_OEM_5},
        {DIK_COMMA, MAPVK_VSC_TO_VK, VK_OEM_COMMA},
        {DIK_PERIOD, MAPVK_VSC_TO_VK, VK_OEM_PERIOD},
        {DIK_SLASH, MAPVK_VSC_TO_VK, VK_OEM_2},
        {DIK_CAPITAL, MAPVK_VSC_TO_VK, VK_CAPITAL},
        {DIK_NUMLOCK, MAPVK_VSC_TO_VK, VK_NUMLOCK},
        {DIK_SCROLL, MAPVK_VSC_TO_VK, VK_SCROLL},
        {DIK_MULTIPLY, MAPVK_VSC_TO_VK, VK_MULTIPLY},
        {DIK_SUBTRACT, MAPVK_VSC_TO_VK, VK_SUBTRACT},
        {DIK_ADD, MAPVK_VSC_TO_VK, VK_ADD},
        {DIK_OEM_102, MAPVK_VSC_TO_VK, VK_OEM_102},
        // Without Num Lock the pad keys are navigation keys.
        {DIK_NUMPAD8, MAPVK_VSC_TO_VK, VK_UP},
        {DIK_NUMPAD5, MAPVK_VSC_TO_VK, VK_CLEAR},
        {DIK_NUMPAD0, MAPVK_VSC_TO_VK, VK_INSERT},
        {DIK_DECIMAL, MAPVK_VSC_TO_VK, VK_DELETE},
        // Side-neutral, unless asked for the side.
        {DIK_LSHIFT, MAPVK_VSC_TO_VK, VK_SHIFT},
        {DIK_RSHIFT, MAPVK_VSC_TO_VK, VK_SHIFT},
        {DIK_LCONTROL, MAPVK_VSC_TO_VK, VK_CONTROL},
        {DIK_LMENU, MAPVK_VSC_TO_VK, VK_MENU},
        {DIK_LSHIFT, MAPVK_VSC_TO_VK_EX, VK_LSHIFT},
        {DIK_RSHIFT, MAPVK_VSC_TO_VK_EX, VK_RSHIFT},
        {DIK_LCONTROL, MAPVK_VSC_TO_VK_EX, VK_LCONTROL},
        {DIK_LMENU, MAPVK_VSC_TO_VK_EX, VK_LMENU},
        // Prefixed keys, written 0xE0xx.
        {0xE01D, MAPVK_VSC_TO_VK_EX, VK_RCONTROL},
        {0xE01D, MAPVK_VSC_TO_VK, VK_CONTROL},
        {0xE038, MAPVK_VSC_TO_VK_EX, VK_RMENU},
        {0xE035, MAPVK_VSC_TO_VK, VK_DIVIDE},
        {0xE01C, MAPVK_VSC_TO_VK, VK_RETURN},
        {0xE048, MAPVK_VSC_TO_VK, VK_UP},
        {0xE05B, MAPVK_VSC_TO_VK, VK_LWIN},
        // Codes no key sends; DirectInput codes of prefixed keys are not scan codes.
        {0x00, MAPVK_VSC_TO_VK, 0},
        {0x55, MAPVK_VSC_TO_VK, 0},
        {DIK_UP, MAPVK_VSC_TO_VK, 0},
        {DIK_RCONTROL, MAPVK_VSC_TO_VK, 0},
        {0xFF, MAPVK_VSC_TO_VK, 0},
        {0xE0FF, MAPVK_VSC_TO_VK, 0},
        {0xFFFFFFFF, MAPVK_VSC_TO_VK, 0},
        // Map types this platform does not offer.
        {DIK_A, MAPVK_VK_TO_VSC, 0},
        {DIK_A, MAPVK_VK_TO_CHAR, 0},
        {DIK_A, 99, 0},
    };
    // std::hex stays in force for the whole message, so a failure for map type 99 is printed as
    // 63.
    for (const Case& c : cases)
        EXPECT_EQ(MapVirtualKeyExA(c.code, c.mapType, nullptr), c.vk)
            << std::hex << "code 0x" << c.code << " map type " << c.mapType;
}

TEST(DirectInputRecords, FieldsSitAtTheirByteOffsets) {
    // The offsets are written as plain numbers so that a moved field or added padding shows up.
    // Button 1 at 37 puts the start of mouseButtons at 36, and 256 keys from 43 end at 298. The
    // values are copied with memcpy because a byte array need not be aligned for the record.
    unsigned char bytes[sizeof(DirectInputState)] = {};
    const std::int32_t deltaY = -7, mouseE = 42;
    std::memcpy(bytes + 12, &deltaY, 4);
    std::memcpy(bytes + 32, &mouseE, 4);
    bytes[37] = 1; // mouse button 1
    bytes[42] = 1; // third modifier
    bytes[43 + DIK_ESCAPE] = 0x80;
    bytes[43 + 255] = 0x80; // last byte of the record
    DirectInputState state;
    std::memcpy(&state, bytes, sizeof(state));
    EXPECT_EQ(state.mouseDeltaY, -7);
    EXPECT_EQ(state.mouseE, 42);
    EXPECT_EQ(state.mouseButtons[1], 1);
    EXPECT_EQ(state.modifiers[DirectInputState::kModifierShift], 1);
    EXPECT_EQ(state.keys[DIK_ESCAPE], 0x80);
    EXPECT_EQ(state.keys[255], 0x80);

    // Here the fields are set by name and read back at the DIJOFS_ offsets, so the macros and the
    // structure have to agree.
    DIJOYSTATE joy{};
    joy.rgdwPOV[1] = 9000;
    joy.rgbButtons[3] = 0x80;
    const auto* raw = reinterpret_cast<const unsigned char*>(&joy);
    DWORD pov = 0;
    std::memcpy(&pov, raw + DIJOFS_POV(1), 4);
    EXPECT_EQ(pov, 9000u);
    EXPECT_EQ(raw[DIJOFS_BUTTON(3)], 0x80);
}

} // namespace
