/*
 * Gathers key, mouse and joystick changes and hands them out as one record per call of
 * TakeSnapshot. The setters and TakeSnapshot take the same mutex, so a snapshot never sees half a
 * change. Held state (what is down now) is kept apart from pressed state (what went down since the
 * last snapshot); a snapshot merges the two, then clears the pressed marks and the pending
 * movement but leaves held keys, cursor and travel sums alone. Setters ignore an index outside
 * their arrays.
 */
#include "InputState.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
// Sums are kept wide and cut to the record's 32 bits only when reported, so that no amount of
// scripted or real movement overflows.
std::int32_t Clamp32(long long value) {
    return static_cast<std::int32_t>(std::clamp<long long>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool Down(BYTE held, BYTE pressed) {
    return (held | pressed) != 0;
}
} // namespace

// The instance is built on the first call, and the language makes that safe even when several
// threads call at once.
InputState& InputState::Get() {
    static InputState state;
    return state;
}

InputState::InputState() {
    Reset();
}

// The caller must hold mutex_, which is not recursive, so locking here again would hang. Cursor,
// travel sums, joystick axes, hats and the connection stay as they are; Reset clears those itself.
void InputState::ClearLocked() {
    std::memset(keys_, 0, sizeof keys_);
    std::memset(keysPressed_, 0, sizeof keysPressed_);
    std::memset(buttons_, 0, sizeof buttons_);
    std::memset(buttonsPressed_, 0, sizeof buttonsPressed_);
    deltaX_ = deltaY_ = wheel_ = 0;
    std::memset(&joystick_.rgbButtons, 0, sizeof joystick_.rgbButtons);
    std::memset(joystickPressed_, 0, sizeof joystickPressed_);
}

void InputState::SetKey(int code, bool down) {
    if (code < 0 || code > 255) return;
    std::lock_guard lock(mutex_);
    keys_[code] = down ? 0x80 : 0;
    // Only a press sets this mark and a release leaves it: down then up within one frame gives
    // keys_ 0 and keysPressed_ 0x80, so the next snapshot reads 0x80 and the one after it 0.
    if (down) keysPressed_[code] = 0x80;
}

void InputState::MoveMouse(int dx, int dy) {
    std::lock_guard lock(mutex_);
    deltaX_ += dx;
    deltaY_ += dy;
    travelX_ += dx;
    travelY_ += dy;
}

void InputState::SetCursorPosition(int x, int y) {
    std::lock_guard lock(mutex_);
    cursorX_ = x;
    cursorY_ = y;
}

void InputState::SetMouseButton(int button, bool down) {
    if (button < 0 || button >= kMouseButtons) return;
    std::lock_guard lock(mutex_);
    buttons_[button] = down ? 1 : 0;
    if (down) buttonsPressed_[button] = 1;
}

void InputState::TurnWheel(int delta) {
    std::lock_guard lock(mutex_);
    wheel_ += delta;
}

void InputState::SetJoystickConnected(bool connected) {
    std::lock_guard lock(mutex_);
    // Only the change from absent to present clears the stick; reporting a connected stick again
    // keeps its axes and buttons.
    if (connected && !joystickConnected_) {
        // A new stick starts centred with nothing pressed.
        std::memset(&joystick_, 0, sizeof joystick_);
        for (DWORD& hat : joystick_.rgdwPOV)
            hat = kHatCentred;
        std::memset(joystickPressed_, 0, sizeof joystickPressed_);
    }
    joystickConnected_ = connected;
}

void InputState::SetJoystickAxis(int axis, LONG value) {
    if (axis < 0 || axis >= kAxisCount) return;
    std::lock_guard lock(mutex_);
    // The order must match the Axis enum, since the axis number picks the pointer directly.
    LONG* axes[kAxisCount] = {&joystick_.lX,           &joystick_.lY,          &joystick_.lZ,
                              &joystick_.lRx,          &joystick_.lRy,         &joystick_.lRz,
                              &joystick_.rglSlider[0], &joystick_.rglSlider[1]};
    *axes[axis] = value;
}

void InputState::SetJoystickButton(int button, bool down) {
    if (button < 0 || button >= kJoystickButtons) return;
    std::lock_guard lock(mutex_);
    joystick_.rgbButtons[button] = down ? 0x80 : 0;
    if (down) joystickPressed_[button] = 0x80;
}

void InputState::SetJoystickHat(int hat, DWORD hundredthsOfDegree) {
    if (hat < 0 || hat >= kJoystickHats) return;
    std::lock_guard lock(mutex_);
    joystick_.rgdwPOV[hat] = hundredthsOfDegree;
}

void InputState::ReleaseAll() {
    std::lock_guard lock(mutex_);
    ClearLocked();
}

void InputState::Reset() {
    std::lock_guard lock(mutex_);
    ClearLocked();
    travelX_ = travelY_ = 0;
    cursorX_ = cursorY_ = 0;
    joystickConnected_ = false;
    std::memset(&joystick_, 0, sizeof joystick_);
    // Zero is a real hat direction, so the cleared record needs its hats set to centred
    // explicitly.
    for (DWORD& hat : joystick_.rgdwPOV)
        hat = kHatCentred;
}

// Taking a snapshot uses up what it reports: a second call straight after gives zero movement and
// wheel, and only the keys still held.
InputSnapshot InputState::TakeSnapshot() {
    std::lock_guard lock(mutex_);
    InputSnapshot snapshot;
    std::memset(&snapshot, 0, sizeof snapshot);
    DirectInputState& record = snapshot.record;
    record.mouseA = cursorX_;
    record.mouseB = cursorY_;
    record.mouseDeltaX = Clamp32(deltaX_);
    record.mouseDeltaY = Clamp32(deltaY_);
    record.mouseC = Clamp32(travelX_);
    record.mouseD = Clamp32(travelY_);
    record.mouseE = Clamp32(wheel_);
    for (int i = 0; i < kMouseButtons; ++i)
        record.mouseButtons[i] = Down(buttons_[i], buttonsPressed_[i]) ? 1 : 0;
    for (int i = 0; i < 256; ++i)
        record.keys[i] = keys_[i] | keysPressed_[i];
    // Modifiers are read from the merged keys, so this must follow the loop above; a Ctrl tapped
    // and released between two snapshots still counts.
    auto down = [&](int code) { return record.keys[code] != 0; };
    record.modifiers[DirectInputState::kModifierCtrl] = down(DIK_LCONTROL) || down(DIK_RCONTROL);
    record.modifiers[DirectInputState::kModifierAlt] = down(DIK_LMENU) || down(DIK_RMENU);
    record.modifiers[DirectInputState::kModifierShift] = down(DIK_LSHIFT) || down(DIK_RSHIFT);

    snapshot.hasJoystick = joystickConnected_;
    if (joystickConnected_) {
        snapshot.joystick = joystick_;
        for (int i = 0; i < kJoystickButtons; ++i)
            snapshot.joystick.rgbButtons[i] |= joystickPressed_[i];
    }

    // Cleared under the same lock as the reading, so a press that arrives meanwhile waits for the
    // mutex and lands in the next snapshot.
    std::memset(keysPressed_, 0, sizeof keysPressed_);
    std::memset(buttonsPressed_, 0, sizeof buttonsPressed_);
    std::memset(joystickPressed_, 0, sizeof joystickPressed_);
    deltaX_ = deltaY_ = wheel_ = 0;
    return snapshot;
}
