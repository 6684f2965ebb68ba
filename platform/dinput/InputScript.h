#pragma once
// Scripted input for headless runs: a line-based text file that says, frame by frame, which
// keys, buttons and axes change, and a player that feeds those changes into the InputState
// (and the window's focus) before each frame. The format is described in docs/projects.md.
//
//   # comment                        frame 10 key down SPACE
//   frame 12 mouse move 5 -3         frame 12 mouse button 0 down
//   frame 20 joystick connect        frame 20 joystick hat 0 9000
#include "InputState.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class PlatformWindow;

struct ORV_EXPORT InputEvent {
    enum class Kind {
        Key,             // index = key code, down
        MouseMove,       // x, y = movement
        CursorPosition,  // x, y
        MouseButton,     // index = button, down
        Wheel,           // x = turn
        JoystickConnect, // down = connected
        JoystickAxis,    // index = InputState::Axis, x = value
        JoystickButton,  // index = button, down
        JoystickHat,     // index = hat, x = hundredths of a degree or InputState::kHatCentred
        Focus,           // down = the window has the keyboard focus
    };
    long frame = 0;
    Kind kind = Kind::Key;
    int index = 0;
    long long x = 0;
    long long y = 0;
    bool down = false;
    int line = 0; // where the event was written
};

// The events of a script, in the order of their frames.
struct ORV_EXPORT InputScript {
    std::vector<InputEvent> events;
};

// Reads a script from text. On a malformed line answers false with "NAME:LINE: reason" in
// `error`, `name` being how the caller names the text (usually its file name).
ORV_EXPORT bool ParseInputScript(std::string_view text, const std::string& name,
                                 InputScript* script, std::string* error);
// Reads a script from a file; a file that cannot be read is an error like a bad line.
ORV_EXPORT bool LoadInputScript(const std::string& path, InputScript* script, std::string* error);

// The DirectInput key code of a key name as scripts write it (SPACE, A, LSHIFT, NUMPAD8, ...,
// without letter case), or -1.
ORV_EXPORT int KeyCodeFromName(std::string_view name);
// Every key name with its code, in the order of the table (several names may share a code).
ORV_EXPORT std::vector<std::pair<std::string, int>> KeyNames();

// Feeds a script's events into an InputState frame by frame.
class ORV_EXPORT InputScriptPlayer {
public:
    explicit InputScriptPlayer(InputScript script) : script_(std::move(script)) {}
    // Applies every event of `frame` and of earlier frames not yet applied. Focus events go to
    // `window` (when there is one); losing the focus lets go of every key and button.
    void ApplyUpTo(long frame, InputState& state, PlatformWindow* window);

private:
    InputScript script_;
    std::size_t next_ = 0;
};

// Applies one event.
ORV_EXPORT void ApplyInputEvent(const InputEvent& event, InputState& state, PlatformWindow* window);
