/*
 * Turns one chosen key, mouse, modifier or joystick reading into a float that is worked out at
 * most once per frame and kept in floatValue. GetFloat picks a reader by infoType, and the reader
 * uses infoValue to choose the key, button or axis. The readers ask GetIfNoUpdate whether input
 * counts at the moment and call the shared DirectInput manager before they read its state.
 * Yes-or-no readings come out as trueValue or falseValue, movements and axes as plain numbers. The
 * camera-relative deltas bypass GetFloat and turn the mouse movement by the camera matrix.
 */
#include "Ixo_DX8_UserInput.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "GraphicsTypes.h"
#include "Ixo_DX8_DirectInputManager.h"
#include "UniqueDirectGraphics.h"
#include "ValueRecord.h"
#include "Window.h"

#include <cstring>
#include <numbers>

namespace record = orv::value_record;

namespace {

// Mouse units per world unit of the camera-relative deltas.
constexpr float kCameraDeltaScale = 0.05f;
// Joystick axes are reported in thousandths.
constexpr float kAxisScale = 0.001f;

// One pair of the table below: vk is the Windows virtual key searched for, code the DirectInput
// key code, which is the index into the manager's keys array.
struct VirtualKeyCode {
    BYTE vk;
    BYTE code;
};

// Virtual key -> DirectInput key code.
constexpr VirtualKeyCode kVirtualKeyCodes[] = {
    // control keys
    {0x08, 0x0E},
    {0x09, 0x0F},
    {0x0D, 0x1C},
    {0x13, 0xC5},
    {0x14, 0x3A},
    {0x1B, 0x01},
    {0x20, 0x39},
    {0x90, 0x45},
    // navigation
    {0x21, 0xC9},
    {0x22, 0xD1},
    {0x23, 0xCF},
    {0x24, 0xC7},
    {0x25, 0xCB},
    {0x26, 0xC8},
    {0x27, 0xCD},
    {0x28, 0xD0},
    {0x2D, 0xD2},
    {0x2E, 0xD3},
    // digits
    {0x30, 0x0B},
    {0x31, 0x02},
    {0x32, 0x03},
    {0x33, 0x04},
    {0x34, 0x05},
    {0x35, 0x06},
    {0x36, 0x07},
    {0x37, 0x08},
    {0x38, 0x09},
    {0x39, 0x0A},
    // letters
    {0x41, 0x1E},
    {0x42, 0x30},
    {0x43, 0x2E},
    {0x44, 0x20},
    {0x45, 0x12},
    {0x46, 0x21},
    {0x47, 0x22},
    {0x48, 0x23},
    {0x49, 0x17},
    {0x4A, 0x24},
    {0x4B, 0x25},
    {0x4C, 0x26},
    {0x4D, 0x32},
    {0x4E, 0x31},
    {0x4F, 0x18},
    {0x50, 0x19},
    {0x51, 0x10},
    {0x52, 0x13},
    {0x53, 0x1F},
    {0x54, 0x14},
    {0x55, 0x16},
    {0x56, 0x2F},
    {0x57, 0x11},
    {0x58, 0x2D},
    {0x59, 0x15},
    {0x5A, 0x2C},
    // numeric pad
    {0x60, 0x52},
    {0x61, 0x4F},
    {0x62, 0x50},
    {0x63, 0x51},
    {0x64, 0x4B},
    {0x65, 0x4C},
    {0x66, 0x4D},
    {0x67, 0x47},
    {0x68, 0x48},
    {0x69, 0x49},
    {0x6A, 0x37},
    {0x6B, 0x4E},
    {0x6D, 0x4A},
    {0x6E, 0x53},
    {0x6F, 0xB5},
    // function keys
    {0x70, 0x3B},
    {0x71, 0x3C},
    {0x72, 0x3D},
    {0x73, 0x3E},
    {0x74, 0x3F},
    {0x75, 0x40},
    {0x76, 0x41},
    {0x77, 0x42},
    {0x78, 0x43},
    {0x79, 0x44},
    {0x7A, 0x57},
    {0x7B, 0x58},
    // left and right shift, control, menu
    {0xA0, 0x2A},
    {0xA1, 0x36},
    {0xA2, 0x1D},
    {0xA3, 0x9D},
    {0xA4, 0x38},
    {0xA5, 0xB8},
    // punctuation
    {0xBA, 0x27},
    {0xBB, 0x0D},
    {0xBC, 0x33},
    {0xBD, 0x0C},
    {0xBE, 0x34},
    {0xBF, 0x35},
    {0xC0, 0x29},
    {0xDB, 0x1A},
    {0xDC, 0x2B},
    {0xDD, 0x1B},
    {0xDE, 0x28},
    // media
    {0xFA, 0xA2},
};

// The keys whose meaning a keyboard layout changes: digits, letters and punctuation. Only they
// are looked up through the layout. Every other key means the same on any layout, and going
// through its virtual key would lose which key it is: the layout answers the side-neutral
// VK_SHIFT, VK_CONTROL and VK_MENU for the modifiers (which the table does not know, so that
// Shift would come back as the code of Q), and the navigation keys for the numeric pad.
bool CarriesCharacter(UINT vk) {
    // Virtual keys of digits and letters equal their ASCII characters, hence the literals. Each
    // key accepted here has an entry in the table above; a range added here needs entries there
    // too, or the virtual key itself would be used as a key code.
    return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || (vk >= 0xBA && vk <= 0xC0) ||
           (vk >= 0xDB && vk <= 0xDE);
}

} // namespace

Ixo_DX8_UserInput::Ixo_DX8_UserInput() {
    SetChannelName(kUserInputChannelName);
    if (engine) {
        // The manager is one instance shared through the engine, so this channel keeps a plain
        // pointer and does not delete it. Without it the channel still works, but its readers give
        // falseValue or 0.
        directInput = static_cast<Ixo_DX8_DirectInputManager*>(
            engine->GetUniqueChannel(kDirectInputManagerGuid, nullptr));
        if (!directInput) engine->showErrorMessage("DX8 UserInput: Error creating unique channel");
        // Decided once, at construction: in an editor window GetFloat skips the foreground test.
        if (HWND window = engine->GetWindowHandle())
            inEditorWindow = window->GetClassName() == kEditorWindowClass;
    }
    SetChildCreationCount(0);
    // The layout of the calling thread, taken once; a later switch of layout does not change how
    // this channel maps its keys.
    keyboardLayout = GetKeyboardLayout(0);
}

Ixo_DX8_UserInput::~Ixo_DX8_UserInput() = default;

// Names the manager this channel reads from and the float family it is registered under at the
// end.
void Ixo_DX8_UserInput::DoDependencyInit(Kry_List* dependencies) {
    AddChannelGuidDepend(kDirectInputManagerGuid, dependencies);
    AddChannelGuidDepend(kFloatChannelGuid, dependencies);
}

// One window per process: the application is in the foreground exactly when its window has
// the keyboard focus. Without a window nothing of the application can be in the foreground.
bool Ixo_DX8_UserInput::InForeground() {
    HWND window = engine ? engine->GetWindowHandle() : nullptr;
    return window && window->HasFocus();
}

float Ixo_DX8_UserInput::GetFloat() {
    // The pressed and released readings rely on this: a second evaluation within the frame would
    // find the edge already used up and overwrite a true result with false.
    if (!CheckRenderCount()) return floatValue;
    // In the background the last value is held, not reset to falseValue. With alwaysCapture set,
    // or in an editor window, reading goes on without the focus.
    if (!alwaysCapture && !inEditorWindow && !InForeground()) return floatValue;
    switch (infoType) {
    case kKeyboard:
        floatValue = GetUserKeyBoardInputInformation();
        break;
    case kMouse:
        floatValue = GetMouseInformation();
        break;
    case kExtraKey:
        floatValue = GetExtraKeyInformation();
        break;
    case kFirstJoystick:
        floatValue = GetJoystickInformation(0);
        break;
    case kSecondJoystick:
        floatValue = GetJoystickInformation(1);
        break;
    case kAnyKey:
        floatValue = GetAnyKeyInformation();
        break;
    // An unknown type leaves the last value standing.
    default:
        break;
    }
    return floatValue;
}

// True means that input is to be ignored. In kUpdateAlways it never is while a manager exists.
// Otherwise input is ignored in kUpdateEdit and read in the other modes, and switchEditRunMode
// swaps these two answers.
bool Ixo_DX8_UserInput::GetIfNoUpdate() {
    // Without a manager there is no input to read.
    if (!directInput) return true;
    const int mode = directInput->GetUpdateMode();
    if (mode == Ixo_DX8_DirectInputManager::kUpdateAlways) return false;
    const bool editing = mode == Ixo_DX8_DirectInputManager::kUpdateEdit;
    return switchEditRunMode ? !editing : editing;
}

// Calls the manager before handing out its record, so that the readers work on what that call left
// there. Callers take null as no input.
DirectInputState* Ixo_DX8_UserInput::GetDirectInputInfo() {
    if (!directInput) return nullptr;
    directInput->CallChannel();
    return directInput->GetDirectInput();
}

float Ixo_DX8_UserInput::GetUserKeyBoardInputInformation() {
    if (GetIfNoUpdate()) return falseValue;
    // The mapping depends only on infoValue and the stored layout, so it is done once and kept
    // until infoValue is set or loaded.
    if (!keyMapped) {
        // infoValue is a scan code for a key position on the keyboard; the layout tells which
        // character sits there. On a German layout 0x15 gives the virtual key of Z, 0x5A, which
        // the table turns into 0x2C. A negative infoValue skips the lookup, as does a key without
        // a character, and is used as it stands.
        const UINT vk = infoValue >= 0 ? MapVirtualKeyExA(static_cast<UINT>(infoValue),
                                                          MAPVK_VSC_TO_VK, keyboardLayout)
                                       : 0;
        mappedKey = vk && CarriesCharacter(vk) ? GetDx8KeyFromVirtualKey(vk)
                                               : static_cast<DWORD>(infoValue);
        keyMapped = true;
    }
    const DirectInputState* state = GetDirectInputInfo();
    if (!state) return falseValue;
    // The range test must come first: a negative infoValue has become a huge DWORD here and would
    // index far beyond the array. Bit 0x80 is DirectInput's mark for a key that is down.
    return Bool(mappedKey < 256 && (state->keys[mappedKey] & 0x80));
}

DWORD Ixo_DX8_UserInput::GetDx8KeyFromVirtualKey(DWORD virtualKey) {
    for (const VirtualKeyCode& entry : kVirtualKeyCodes)
        if (entry.vk == virtualKey) return entry.code;
    // A key the table lacks is passed through unchanged.
    return virtualKey;
}

float Ixo_DX8_UserInput::GetAnyKeyInformation() {
    if (GetIfNoUpdate()) return falseValue;
    const DirectInputState* state = GetDirectInputInfo();
    if (!state) return falseValue;
    // Any nonzero byte counts, not just the 0x80 bit, and infoValue plays no part.
    for (BYTE key : state->keys)
        if (key) return trueValue;
    return falseValue;
}

float Ixo_DX8_UserInput::GetExtraKeyInformation() {
    if (GetIfNoUpdate()) return falseValue;
    const DirectInputState* state = GetDirectInputInfo();
    if (!state) return falseValue;
    // Bytes 41, 40 and 42 of the record: Ctrl, Alt and Shift.
    switch (infoValue) {
    // Selectors and array positions do not run in step: 0 reads modifiers[1] and 1 reads
    // modifiers[0]. The selector is saved as infoValue, so renumbering the cases would change what
    // existing files mean.
    case 0:
        return Bool(state->modifiers[1] != 0);
    case 1:
        return Bool(state->modifiers[0] != 0);
    case 2:
        return Bool(state->modifiers[2] != 0);
    default:
        return falseValue;
    }
}

// Answers directly, without the once-per-frame check or the foreground test of GetFloat.
bool Ixo_DX8_UserInput::GetIfCASPressed() {
    if (GetIfNoUpdate()) return false;
    const DirectInputState* state = GetDirectInputInfo();
    return state && (state->modifiers[0] || state->modifiers[1] || state->modifiers[2]);
}

// True once per press: an up reading arms the edge, the first down reading after it fires and
// disarms it. Readings of up, down, down, up, down give false, true, false, false, true. Each call
// can change edgeArmed, so a reading must not be asked for twice.
bool Ixo_DX8_UserInput::PressedEdge(bool down) {
    if (!down) {
        edgeArmed = true;
        return false;
    }
    if (!edgeArmed) return false;
    edgeArmed = false;
    return true;
}

// The same latch on the inverted state: holding the button arms it, and the first up reading
// fires.
bool Ixo_DX8_UserInput::ReleasedEdge(bool down) {
    return PressedEdge(!down);
}

float Ixo_DX8_UserInput::GetMouseInformation() {
    const bool ignored = GetIfNoUpdate();
    const DirectInputState* state = ignored ? nullptr : GetDirectInputInfo();
    // While input is ignored, holds is not called, so the edge latch keeps its state across the
    // pause.
    auto boolean = [&](auto&& holds) { return state ? Bool(holds(*state)) : falseValue; };
    // The record is packed: its fields are read by name, never through a pointer or reference
    // that would claim an alignment they do not have.
    auto number = [&](auto&& read) { return state ? static_cast<float>(read(*state)) : 0.0f; };
    switch (infoValue) {
    case kButton0Down:
        return boolean([](const DirectInputState& s) { return s.mouseButtons[0] != 0; });
    case kButton1Down:
        return boolean([](const DirectInputState& s) { return s.mouseButtons[1] != 0; });
    case kButton2Down:
        return boolean([](const DirectInputState& s) { return s.mouseButtons[2] != 0; });
    case kButton3Down:
        return boolean([](const DirectInputState& s) { return s.mouseButtons[3] != 0; });
    case kButton0Pressed:
        return boolean([&](const DirectInputState& s) { return PressedEdge(s.mouseButtons[0]); });
    case kButton1Pressed:
        return boolean([&](const DirectInputState& s) { return PressedEdge(s.mouseButtons[1]); });
    case kButton0Released:
        return boolean([&](const DirectInputState& s) { return ReleasedEdge(s.mouseButtons[0]); });
    case kButton1Released:
        return boolean([&](const DirectInputState& s) { return ReleasedEdge(s.mouseButtons[1]); });
    case kMoveX:
        return number([](const DirectInputState& s) { return s.mouseDeltaX; });
    case kMoveY:
        return number([](const DirectInputState& s) { return s.mouseDeltaY; });
    case kMouseA:
        return number([](const DirectInputState& s) { return s.mouseA; });
    case kMouseB:
        return number([](const DirectInputState& s) { return s.mouseB; });
    case kMouseC:
        return number([](const DirectInputState& s) { return s.mouseC; });
    case kMouseD:
        return number([](const DirectInputState& s) { return s.mouseD; });
    case kMouseE:
        return number([](const DirectInputState& s) { return s.mouseE; });
    default:
        return falseValue;
    }
}

float Ixo_DX8_UserInput::GetJoystickInformation(int joystick) {
    if (!directInput) return 0.0f;
    // Called before the check for ignored input, so the manager is run even while the result will
    // be suppressed.
    directInput->CallChannel();
    const DIJOYSTATE* stick = directInput->GetJoystickState(joystick);
    if (!stick) return 0.0f;
    const bool ignored = GetIfNoUpdate();
    auto axis = [&](LONG value) { return ignored ? 0.0f : static_cast<float>(value) * kAxisScale; };
    // Selectors 3 to 20 are buttons 0 to 17, so 5 reads rgbButtons[2].
    if (infoValue >= 3 && infoValue <= 20)
        return ignored ? falseValue : Bool(stick->rgbButtons[infoValue - 3] & 0x80);
    // Selectors 26 to 29 are the hats 0 to 3. DirectInput gives a hat's direction in hundredths of
    // a degree, converted here to radians: 9000 is a quarter turn and gives about 1.571.
    if (infoValue >= 26 && infoValue <= 29) {
        if (ignored) return 0.0f;
        const DWORD hat = stick->rgdwPOV[infoValue - 26];
        // A centred hat has 0xFFFF in its low word. It is reported as -1 because 0 is a real
        // direction, straight ahead.
        if ((hat & 0xFFFF) == 0xFFFF) return -1.0f;
        return static_cast<float>(hat) * (1.0f / 36000.0f) * (2.0f * std::numbers::pi_v<float>);
    }
    switch (infoValue) {
    case 0:
        return axis(stick->lX);
    case 1:
        return axis(stick->lY);
    case 2:
        return axis(stick->lZ);
    case 21:
        return axis(stick->lRx);
    case 22:
        return axis(stick->lRy);
    case 23:
        return axis(stick->lRz);
    case 24:
        return axis(stick->rglSlider[0]);
    case 25:
        return axis(stick->rglSlider[1]);
    default:
        return falseValue;
    }
}

// Turns the mouse movement from the camera's axes into world axes and returns its world z or x
// part. With an unturned camera, a mouseDeltaX of 20 gives 1.0 for x and 0 for z. A pitched camera
// puts part of the forward movement into y, which is dropped, so at 60 degrees only half of it
// remains.
float Ixo_DX8_UserInput::CameraRelativeDelta(bool forward) {
    // Fetched on first use and asked for again on later calls as long as it is null.
    if (!directGraphics) directGraphics = GetUniqueDirectGraphics(engine);
    if (!directGraphics || !directInput) return 0.0f;
    const DirectInputState* state = directInput->GetDirectInput();
    const D3DXMATRIX camera = directGraphics->GetCameraMatrix();
    D3DXMATRIX inverse;
    // A camera matrix without an inverse has no axes to move along.
    if (!D3DXMatrixInverse(&inverse, nullptr, &camera)) return 0.0f;
    // D3DXVec3TransformCoord adds the fourth row, so without this the camera's position would be
    // added to the movement.
    inverse._41 = inverse._42 = inverse._43 = 0.0f;
    // The y movement is negated because DirectInput counts it positive towards the user, while
    // forward is +z.
    const D3DXVECTOR3 move(static_cast<float>(state->mouseDeltaX) * kCameraDeltaScale, 0.0f,
                           -static_cast<float>(state->mouseDeltaY) * kCameraDeltaScale);
    D3DXVECTOR3 moved;
    D3DXVec3TransformCoord(&moved, &move, &inverse);
    return forward ? moved.z : moved.x;
}

float Ixo_DX8_UserInput::GetCameraRelativeDeltaX() {
    return CameraRelativeDelta(false);
}
float Ixo_DX8_UserInput::GetCameraRelativeDeltaY() {
    return CameraRelativeDelta(true);
}

float Ixo_DX8_UserInput::GetTrueValue() {
    return trueValue;
}
// Takes effect at the next evaluation; a value already worked out for this frame stays.
void Ixo_DX8_UserInput::SetTrueValue(float value) {
    trueValue = value;
}
float Ixo_DX8_UserInput::GetFalseValue() {
    return falseValue;
}
void Ixo_DX8_UserInput::SetFalseValue(float value) {
    falseValue = value;
}
int Ixo_DX8_UserInput::GetInfoType() {
    return infoType;
}
// infoValue is left alone, but its meaning changes with the type: 0 is Ctrl among the extra keys
// and the x axis on a joystick.
void Ixo_DX8_UserInput::SetInfoType(int type) {
    infoType = type;
}
int Ixo_DX8_UserInput::GetInfoValue() {
    return infoValue;
}
void Ixo_DX8_UserInput::SetInfoValue(int value) {
    infoValue = value;
    // Without this the keyboard reader would go on testing the key mapped from the previous value.
    keyMapped = false;
}
bool Ixo_DX8_UserInput::GetAlwaysCapture() {
    return alwaysCapture;
}
void Ixo_DX8_UserInput::SetAlwaysCapture(bool capture) {
    alwaysCapture = capture;
}
// Works one way only: nothing in this class's methods here clears the flag, and SaveChannel does
// not write it.
void Ixo_DX8_UserInput::SetSwitchEditRunMode() {
    switchEditRunMode = true;
}

// Each member has its own tag, which LoadChannel looks up by the same name, so the two must be
// changed together.
bool Ixo_DX8_UserInput::SaveChannel(KryFileSaver& saver) {
    if (!Kry_Channel::SaveChannel(saver)) return false;
    saver.SaveInt("DIIT", infoType);
    saver.SaveInt("DIIV", infoValue);
    record::SaveFloats(saver, "DITV", &trueValue, 1);
    record::SaveFloats(saver, "DIFV", &falseValue, 1);
    record::SaveFlag(saver, "DIAC", alwaysCapture);
    return true;
}

// A missing block keeps the member's present value. Only a failure of the base record makes the
// load fail; a damaged block is reported and loading carries on.
bool Ixo_DX8_UserInput::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    // A block of the wrong size is refused and leaves its member as it was.
    bool damaged = false;
    // The |= runs each read even after an earlier one has failed, so one damaged block does not
    // keep the later ones from loading.
    if (loader.GetInfoIfTag("DIIT")) damaged |= !loader.ReadInt(&infoType);
    if (loader.GetInfoIfTag("DIIV")) {
        damaged |= !loader.ReadInt(&infoValue);
        // infoValue was written here directly, not through SetInfoValue, so the stored key mapping
        // has to be dropped by hand.
        keyMapped = false;
    }
    if (loader.GetInfoIfTag("DITV")) damaged |= !record::LoadFloats(loader, &trueValue, 1);
    if (loader.GetInfoIfTag("DIFV")) damaged |= !record::LoadFloats(loader, &falseValue, 1);
    if (loader.GetInfoIfTag("DIAC")) damaged |= !record::LoadFlag(loader, &alwaysCapture);
    if (damaged && engine)
        engine->showErrorMessage("Ixo_DX8_UserInput::LoadChannel: a block has the wrong size",
                                 GetChannelName());
    return true;
}

ORV_CHANNEL_MODULE(Ixo_DX8_UserInput, kUserInputChannelName, kUserInputChannelGuid,
                   kFloatChannelGuid, 0)
