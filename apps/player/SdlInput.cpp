/*
 * Translates SDL's keyboard, mouse and joystick events into DirectInput's numbering and stores
 * them in the shared InputState. Each event passes through one switch that converts its codes with
 * the table and helpers above it and then updates the state. One joystick at most is open at a
 * time; it is kept in a file-level variable and is opened and closed by the attach and detach
 * events, not by the start call. Joystick support has to be started before such an event can open
 * a stick, and stopping it closes the stick and reports it as disconnected.
 */
#include "SdlInput.h"

#include "InputState.h"

#include <algorithm>

namespace {

// One row of the key table. Two SDL keys may share a DirectInput code, as the backslash and the
// non-US hash key do, so the table can be read in one direction only.
struct ScancodeKey {
    SDL_Scancode scancode;
    // Unsigned, because DirectInput codes go above 0x7F: the right arrow is 0xCD, or 205. Held in
    // a signed byte it would turn negative and look like the "no code" answer of the lookup.
    BYTE code;
};

// SDL names keys by their USB usage, DirectInput by their set-1 scan code.
constexpr ScancodeKey kScancodeKeys[] = {
    {SDL_SCANCODE_A, DIK_A},
    {SDL_SCANCODE_B, DIK_B},
    {SDL_SCANCODE_C, DIK_C},
    {SDL_SCANCODE_D, DIK_D},
    {SDL_SCANCODE_E, DIK_E},
    {SDL_SCANCODE_F, DIK_F},
    {SDL_SCANCODE_G, DIK_G},
    {SDL_SCANCODE_H, DIK_H},
    {SDL_SCANCODE_I, DIK_I},
    {SDL_SCANCODE_J, DIK_J},
    {SDL_SCANCODE_K, DIK_K},
    {SDL_SCANCODE_L, DIK_L},
    {SDL_SCANCODE_M, DIK_M},
    {SDL_SCANCODE_N, DIK_N},
    {SDL_SCANCODE_O, DIK_O},
    {SDL_SCANCODE_P, DIK_P},
    {SDL_SCANCODE_Q, DIK_Q},
    {SDL_SCANCODE_R, DIK_R},
    {SDL_SCANCODE_S, DIK_S},
    {SDL_SCANCODE_T, DIK_T},
    {SDL_SCANCODE_U, DIK_U},
    {SDL_SCANCODE_V, DIK_V},
    {SDL_SCANCODE_W, DIK_W},
    {SDL_SCANCODE_X, DIK_X},
    {SDL_SCANCODE_Y, DIK_Y},
    {SDL_SCANCODE_Z, DIK_Z},
    {SDL_SCANCODE_1, DIK_1},
    {SDL_SCANCODE_2, DIK_2},
    {SDL_SCANCODE_3, DIK_3},
    {SDL_SCANCODE_4, DIK_4},
    {SDL_SCANCODE_5, DIK_5},
    {SDL_SCANCODE_6, DIK_6},
    {SDL_SCANCODE_7, DIK_7},
    {SDL_SCANCODE_8, DIK_8},
    {SDL_SCANCODE_9, DIK_9},
    {SDL_SCANCODE_0, DIK_0},
    {SDL_SCANCODE_RETURN, DIK_RETURN},
    {SDL_SCANCODE_ESCAPE, DIK_ESCAPE},
    {SDL_SCANCODE_BACKSPACE, DIK_BACK},
    {SDL_SCANCODE_TAB, DIK_TAB},
    {SDL_SCANCODE_SPACE, DIK_SPACE},
    {SDL_SCANCODE_MINUS, DIK_MINUS},
    {SDL_SCANCODE_EQUALS, DIK_EQUALS},
    {SDL_SCANCODE_LEFTBRACKET, DIK_LBRACKET},
    {SDL_SCANCODE_RIGHTBRACKET, DIK_RBRACKET},
    {SDL_SCANCODE_BACKSLASH, DIK_BACKSLASH},
    {SDL_SCANCODE_NONUSHASH, DIK_BACKSLASH},
    {SDL_SCANCODE_SEMICOLON, DIK_SEMICOLON},
    {SDL_SCANCODE_APOSTROPHE, DIK_APOSTROPHE},
    {SDL_SCANCODE_GRAVE, DIK_GRAVE},
    {SDL_SCANCODE_COMMA, DIK_COMMA},
    {SDL_SCANCODE_PERIOD, DIK_PERIOD},
    {SDL_SCANCODE_SLASH, DIK_SLASH},
    {SDL_SCANCODE_CAPSLOCK, DIK_CAPITAL},
    {SDL_SCANCODE_F1, DIK_F1},
    {SDL_SCANCODE_F2, DIK_F2},
    {SDL_SCANCODE_F3, DIK_F3},
    {SDL_SCANCODE_F4, DIK_F4},
    {SDL_SCANCODE_F5, DIK_F5},
    {SDL_SCANCODE_F6, DIK_F6},
    {SDL_SCANCODE_F7, DIK_F7},
    {SDL_SCANCODE_F8, DIK_F8},
    {SDL_SCANCODE_F9, DIK_F9},
    {SDL_SCANCODE_F10, DIK_F10},
    {SDL_SCANCODE_F11, DIK_F11},
    {SDL_SCANCODE_F12, DIK_F12},
    {SDL_SCANCODE_F13, DIK_F13},
    {SDL_SCANCODE_F14, DIK_F14},
    {SDL_SCANCODE_F15, DIK_F15},
    {SDL_SCANCODE_PRINTSCREEN, DIK_SYSRQ},
    {SDL_SCANCODE_SCROLLLOCK, DIK_SCROLL},
    {SDL_SCANCODE_PAUSE, DIK_PAUSE},
    {SDL_SCANCODE_INSERT, DIK_INSERT},
    {SDL_SCANCODE_HOME, DIK_HOME},
    {SDL_SCANCODE_PAGEUP, DIK_PRIOR},
    {SDL_SCANCODE_DELETE, DIK_DELETE},
    {SDL_SCANCODE_END, DIK_END},
    {SDL_SCANCODE_PAGEDOWN, DIK_NEXT},
    {SDL_SCANCODE_RIGHT, DIK_RIGHT},
    {SDL_SCANCODE_LEFT, DIK_LEFT},
    {SDL_SCANCODE_DOWN, DIK_DOWN},
    {SDL_SCANCODE_UP, DIK_UP},
    {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK},
    {SDL_SCANCODE_KP_DIVIDE, DIK_DIVIDE},
    {SDL_SCANCODE_KP_MULTIPLY, DIK_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, DIK_SUBTRACT},
    {SDL_SCANCODE_KP_PLUS, DIK_ADD},
    {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER},
    {SDL_SCANCODE_KP_1, DIK_NUMPAD1},
    {SDL_SCANCODE_KP_2, DIK_NUMPAD2},
    {SDL_SCANCODE_KP_3, DIK_NUMPAD3},
    {SDL_SCANCODE_KP_4, DIK_NUMPAD4},
    {SDL_SCANCODE_KP_5, DIK_NUMPAD5},
    {SDL_SCANCODE_KP_6, DIK_NUMPAD6},
    {SDL_SCANCODE_KP_7, DIK_NUMPAD7},
    {SDL_SCANCODE_KP_8, DIK_NUMPAD8},
    {SDL_SCANCODE_KP_9, DIK_NUMPAD9},
    {SDL_SCANCODE_KP_0, DIK_NUMPAD0},
    {SDL_SCANCODE_KP_PERIOD, DIK_DECIMAL},
    {SDL_SCANCODE_KP_EQUALS, DIK_NUMPADEQUALS},
    {SDL_SCANCODE_KP_COMMA, DIK_NUMPADCOMMA},
    {SDL_SCANCODE_NONUSBACKSLASH, DIK_OEM_102},
    {SDL_SCANCODE_APPLICATION, DIK_APPS},
    {SDL_SCANCODE_POWER, DIK_POWER},
    {SDL_SCANCODE_SLEEP, DIK_SLEEP},
    {SDL_SCANCODE_INTERNATIONAL1, DIK_ABNT_C1},
    {SDL_SCANCODE_INTERNATIONAL2, DIK_KANA},
    {SDL_SCANCODE_INTERNATIONAL3, DIK_YEN},
    {SDL_SCANCODE_INTERNATIONAL4, DIK_CONVERT},
    {SDL_SCANCODE_INTERNATIONAL5, DIK_NOCONVERT},
    {SDL_SCANCODE_LCTRL, DIK_LCONTROL},
    {SDL_SCANCODE_LSHIFT, DIK_LSHIFT},
    {SDL_SCANCODE_LALT, DIK_LMENU},
    {SDL_SCANCODE_LGUI, DIK_LWIN},
    {SDL_SCANCODE_RCTRL, DIK_RCONTROL},
    {SDL_SCANCODE_RSHIFT, DIK_RSHIFT},
    {SDL_SCANCODE_RALT, DIK_RMENU},
    {SDL_SCANCODE_RGUI, DIK_RWIN},
    {SDL_SCANCODE_AUDIONEXT, DIK_NEXTTRACK},
    {SDL_SCANCODE_AUDIOPREV, DIK_PREVTRACK},
    {SDL_SCANCODE_AUDIOSTOP, DIK_MEDIASTOP},
    {SDL_SCANCODE_AUDIOPLAY, DIK_PLAYPAUSE},
    {SDL_SCANCODE_AUDIOMUTE, DIK_MUTE},
    {SDL_SCANCODE_VOLUMEUP, DIK_VOLUMEUP},
    {SDL_SCANCODE_VOLUMEDOWN, DIK_VOLUMEDOWN},
    {SDL_SCANCODE_MEDIASELECT, DIK_MEDIASELECT},
    {SDL_SCANCODE_MAIL, DIK_MAIL},
    {SDL_SCANCODE_CALCULATOR, DIK_CALCULATOR},
    {SDL_SCANCODE_COMPUTER, DIK_MYCOMPUTER},
    {SDL_SCANCODE_AC_SEARCH, DIK_WEBSEARCH},
    {SDL_SCANCODE_AC_HOME, DIK_WEBHOME},
    {SDL_SCANCODE_AC_BACK, DIK_WEBBACK},
    {SDL_SCANCODE_AC_FORWARD, DIK_WEBFORWARD},
    {SDL_SCANCODE_AC_STOP, DIK_WEBSTOP},
    {SDL_SCANCODE_AC_REFRESH, DIK_WEBREFRESH},
    {SDL_SCANCODE_AC_BOOKMARKS, DIK_WEBFAVORITES},
};

// SDL reports axes from -32768 to 32767; the user input channel reads thousandths, so the
// stick's full deflection becomes +-1.
LONG AxisValue(Sint16 value) {
    // Multiplying first keeps the precision, and the largest product, about 32.8 million, fits in
    // 32 bits. Half deflection, 16384, gives 500. The one extra negative step, -32768, gives -1000
    // as well, because integer division drops the remainder.
    return static_cast<LONG>(value) * 1000 / 32767;
}

// DirectInput gives a hat's direction in hundredths of a degree, clockwise from up, so right is
// 9000 and down is 18000. SDL's diagonals are their own combined bit values and need their own
// cases. The centre, or a combination that is no direction, counts as centred, which must differ
// from 0 because 0 means up.
DWORD HatValue(Uint8 hat) {
    switch (hat) {
    case SDL_HAT_UP:
        return 0;
    case SDL_HAT_RIGHTUP:
        return 4500;
    case SDL_HAT_RIGHT:
        return 9000;
    case SDL_HAT_RIGHTDOWN:
        return 13500;
    case SDL_HAT_DOWN:
        return 18000;
    case SDL_HAT_LEFTDOWN:
        return 22500;
    case SDL_HAT_LEFT:
        return 27000;
    case SDL_HAT_LEFTUP:
        return 31500;
    default:
        return InputState::kHatCentred;
    }
}

// The one stick the process reports: the first one attached.
SDL_Joystick* joystick = nullptr;
// Remembers whether the subsystem really started, so that stopping gives back only what was taken
// and no stick is opened without it.
bool joysticksStarted = false;

} // namespace

// A linear search through the table, where the first match wins. A result other than -1 lies
// between 0 and 255, so callers can test for a negative number.
int DirectInputKeyFromScancode(SDL_Scancode scancode) {
    for (const ScancodeKey& key : kScancodeKeys)
        if (key.scancode == scancode) return key.code;
    return -1;
}

// Opens no stick itself: SDL reports the sticks already attached with SDL_JOYDEVICEADDED events,
// and FeedSdlInput opens one from those. A failure only leaves the flag false, and keyboard and
// mouse go on working.
void StartSdlJoysticks() {
    joysticksStarted = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
}

void StopSdlJoysticks() {
    // The stick has to be closed while its subsystem still runs. Clearing the pointer and the flag
    // afterwards means a second call closes and quits nothing.
    if (joystick) SDL_JoystickClose(joystick);
    joystick = nullptr;
    InputState::Get().SetJoystickConnected(false);
    if (joysticksStarted) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    joysticksStarted = false;
}

void FeedSdlInput(const SDL_Event& event) {
    InputState& state = InputState::Get();
    const bool ours = joystick != nullptr;
    // Joystick events carry the instance id that SDL gave the stick when it was attached. It is
    // looked up once here, so the cases below can ignore events from other sticks.
    const SDL_JoystickID ourId = ours ? SDL_JoystickInstanceID(joystick) : -1;
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // Keys missing from the table return -1 and are dropped here, so the state is never given
        // a negative key number.
        if (int code = DirectInputKeyFromScancode(event.key.keysym.scancode); code >= 0)
            state.SetKey(code, event.type == SDL_KEYDOWN);
        break;
    case SDL_MOUSEMOTION:
        // Both forms of the movement are kept: the relative step, as DirectInput reports a mouse,
        // and the absolute position in the window for the cursor.
        state.MoveMouse(event.motion.xrel, event.motion.yrel);
        state.SetCursorPosition(event.motion.x, event.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // DirectInput's buttons: 0 left, 1 right, 2 middle, 3 the first extra button.
        int button = -1;
        switch (event.button.button) {
        case SDL_BUTTON_LEFT:
            button = 0;
            break;
        case SDL_BUTTON_RIGHT:
            button = 1;
            break;
        case SDL_BUTTON_MIDDLE:
            button = 2;
            break;
        case SDL_BUTTON_X1:
            button = 3;
            break;
        default:
            break;
        }
        state.SetMouseButton(button, event.type == SDL_MOUSEBUTTONDOWN);
        break;
    }
    // The clamp limits the product below to 120000 either way, so an extreme wheel value cannot
    // overflow the multiplication. Three notches down give -360.
    case SDL_MOUSEWHEEL:
        // One notch is 120, as DirectInput counts the wheel.
        state.TurnWheel(std::clamp(event.wheel.y, -1000, 1000) * 120);
        break;
    case SDL_WINDOWEVENT:
        // A key let go while another window has the focus may never be reported here, so held
        // input is released at once; otherwise it could seem pressed until the key is used again.
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) state.ReleaseAll();
        break;
    case SDL_JOYDEVICEADDED:
        // While one stick is open, further ones are ignored.
        if (!joystick && joysticksStarted) {
            // For an attach event, "which" is a device index, the number SDL_JoystickOpen expects;
            // in the other joystick events it is an instance id. The two must not be compared with
            // each other.
            joystick = SDL_JoystickOpen(event.jdevice.which);
            if (joystick) state.SetJoystickConnected(true);
        }
        break;
    case SDL_JOYDEVICEREMOVED:
        // Only the loss of the open stick matters. Once the pointer is null, a later attach event
        // can open a stick again.
        if (ours && event.jdevice.which == ourId) {
            SDL_JoystickClose(joystick);
            joystick = nullptr;
            state.SetJoystickConnected(false);
        }
        break;
    case SDL_JOYAXISMOTION:
        // The axis number is passed on as SDL counts it; only the value is rescaled, to the range
        // -1000 to 1000.
        if (ours && event.jaxis.which == ourId)
            state.SetJoystickAxis(event.jaxis.axis, AxisValue(event.jaxis.value));
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        if (ours && event.jbutton.which == ourId)
            state.SetJoystickButton(event.jbutton.button, event.type == SDL_JOYBUTTONDOWN);
        break;
    case SDL_JOYHATMOTION:
        // A stick can have several hats, so the hat's number goes along with its converted angle.
        if (ours && event.jhat.which == ourId)
            state.SetJoystickHat(event.jhat.hat, HatValue(event.jhat.value));
        break;
    default:
        break;
    }
}
