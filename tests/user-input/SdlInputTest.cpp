// The player's translation of SDL events into the input state: scan codes to DirectInput key
// codes, mouse buttons, movement and wheel, and focus loss letting go of the keys.
#include "SdlInput.h"
#include "InputState.h"
#include "KeyboardLayout.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// SDL's scan codes of the character keys and DirectInput's key codes are two independent
// tables; on a US keyboard both must name the key that carries the same character.
TEST(SdlInput, CharacterKeysKeepTheirCharacter) {
    for (int i = 0; i < 26; ++i) {
        const int code = DirectInputKeyFromScancode(static_cast<SDL_Scancode>(SDL_SCANCODE_A + i));
        ASSERT_GE(code, 0) << char('A' + i);
        EXPECT_EQ(MapVirtualKeyExA(code, MAPVK_VSC_TO_VK, nullptr), UINT('A' + i));
    }
    for (int i = 0; i < 10; ++i) {
        // SDL counts 1 to 9, then 0.
        const int code = DirectInputKeyFromScancode(static_cast<SDL_Scancode>(SDL_SCANCODE_1 + i));
        EXPECT_EQ(MapVirtualKeyExA(code, MAPVK_VSC_TO_VK, nullptr), UINT(i == 9 ? '0' : '1' + i));
    }
    for (int i = 0; i < 12; ++i) {
        const int code = DirectInputKeyFromScancode(static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i));
        EXPECT_EQ(MapVirtualKeyExA(code, MAPVK_VSC_TO_VK, nullptr), VK_F1 + i);
    }
    const struct {
        SDL_Scancode scancode;
        int code;
    } others[] = {
        {SDL_SCANCODE_LSHIFT, DIK_LSHIFT},       {SDL_SCANCODE_RCTRL, DIK_RCONTROL},
        {SDL_SCANCODE_RALT, DIK_RMENU},          {SDL_SCANCODE_UP, DIK_UP},
        {SDL_SCANCODE_KP_8, DIK_NUMPAD8},        {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER},
        {SDL_SCANCODE_SEMICOLON, DIK_SEMICOLON}, {SDL_SCANCODE_UNKNOWN, -1},
    };
    for (const auto& c : others)
        EXPECT_EQ(DirectInputKeyFromScancode(c.scancode), c.code) << c.scancode;

    // No two keys share a code, except the two places the backslash key has on keyboards.
    std::set<int> codes;
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
        const int code = DirectInputKeyFromScancode(static_cast<SDL_Scancode>(s));
        if (code < 0 || s == SDL_SCANCODE_NONUSHASH) continue;
        EXPECT_TRUE(codes.insert(code).second) << "scan code " << s;
    }
}

TEST(SdlInput, EventsFeedTheInputState) {
    InputState& state = InputState::Get();
    state.Reset();
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = SDL_SCANCODE_LCTRL;
    FeedSdlInput(event);
    event.type = SDL_MOUSEMOTION;
    event.motion.x = 30;
    event.motion.y = 40;
    event.motion.xrel = -2;
    event.motion.yrel = 5;
    FeedSdlInput(event);
    event = {};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_MIDDLE;
    FeedSdlInput(event);
    event = {};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = -2;
    FeedSdlInput(event);

    InputSnapshot snapshot = state.TakeSnapshot();
    EXPECT_EQ(snapshot.record.keys[DIK_LCONTROL], 0x80);
    EXPECT_EQ(snapshot.record.modifiers[DirectInputState::kModifierCtrl], 1);
    EXPECT_EQ(snapshot.record.mouseDeltaX, -2);
    EXPECT_EQ(snapshot.record.mouseDeltaY, 5);
    EXPECT_EQ(snapshot.record.mouseA, 30);
    EXPECT_EQ(snapshot.record.mouseB, 40);
    EXPECT_EQ(snapshot.record.mouseButtons[2], 1);
    EXPECT_EQ(snapshot.record.mouseE, -240);

    event = {};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    FeedSdlInput(event);
    snapshot = state.TakeSnapshot();
    EXPECT_EQ(snapshot.record.keys[DIK_LCONTROL], 0);
    EXPECT_EQ(snapshot.record.mouseButtons[2], 0);
    state.Reset();
}

} // namespace
