#pragma once
// The process-wide input devices as the host sees them: keys by DirectInput key code, mouse
// movement, buttons and wheel, and at most one joystick. The host feeds it (from SDL events, or
// from a scripted input file when headless); the DirectInput manager channel takes one snapshot
// of it per frame. It keeps SDL and files out of the channel modules.
#include "DInput.h"

#include <mutex>

struct ORV_EXPORT InputSnapshot {
    alignas(4) DirectInputState record; // aligned, so that its numbers are too
    DIJOYSTATE joystick;
    bool hasJoystick;
};

class ORV_EXPORT InputState {
public:
    static constexpr int kMouseButtons = 4;
    static constexpr int kJoystickButtons = 32;
    static constexpr int kJoystickHats = 4;
    // Axes in the order of DIJOYSTATE's first eight fields.
    enum Axis : int { kAxisX, kAxisY, kAxisZ, kAxisRx, kAxisRy, kAxisRz, kSlider0, kSlider1 };
    static constexpr int kAxisCount = 8;
    // The value a hat reports when it is not pushed in any direction.
    static constexpr DWORD kHatCentred = 0xFFFFFFFFu;

    // The one instance of the process, shared by the host and every module.
    static InputState& Get();

    InputState();

    void SetKey(int code, bool down);
    // Relative movement; it adds up until the next snapshot. The cursor position, when the host
    // knows one, is kept apart from it.
    void MoveMouse(int dx, int dy);
    void SetCursorPosition(int x, int y);
    void SetMouseButton(int button, bool down);
    void TurnWheel(int delta);

    void SetJoystickConnected(bool connected);
    void SetJoystickAxis(int axis, LONG value);
    void SetJoystickButton(int button, bool down);
    void SetJoystickHat(int hat, DWORD hundredthsOfDegree);

    // Lets go of every key and button and drops pending movement, as when the window loses
    // the keyboard: no key may stay down because its release went to another window.
    void ReleaseAll();
    // Back to the state of a new process: nothing down, no joystick, no movement.
    void Reset();

    // The state for one frame. A key or button that went down since the last snapshot reads
    // as down in this one even when it was released again, so that a press shorter than a
    // frame is not lost. Movement and wheel are what arrived since the last snapshot.
    InputSnapshot TakeSnapshot();

private:
    void ClearLocked();

    std::mutex mutex_;
    BYTE keys_[256];
    BYTE keysPressed_[256];
    BYTE buttons_[kMouseButtons];
    BYTE buttonsPressed_[kMouseButtons];
    long long deltaX_;
    long long deltaY_;
    long long wheel_;
    // Sums of all movement and wheel turns since the start, reported as absolute values.
    long long travelX_;
    long long travelY_;
    int cursorX_;
    int cursorY_;
    bool joystickConnected_;
    DIJOYSTATE joystick_;
    BYTE joystickPressed_[kJoystickButtons];
};
