// Reads arbitrary bytes as a scripted input file. A script that reads must hold only events
// within their ranges, in frame order; written out again event by event it must read the same;
// and playing it into an input state must be harmless. A script that does not read must say
// where.
#include "InputScript.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// libFuzzer reports the abort as a crash and keeps the input that led to it.
void Check(bool condition) {
    if (!condition) std::abort();
}

std::string UpDown(bool down) {
    return down ? "down" : "up";
}

// One event as a script line.
std::string Line(const InputEvent& e) {
    // Indexed by the event's axis number, so the order matters and each index below kAxisCount
    // needs a name. The caller runs CheckRanges first.
    static const char* const axes[] = {"x", "y", "z", "rx", "ry", "rz", "slider0", "slider1"};
    std::string line = "frame " + std::to_string(e.frame) + " ";
    switch (e.kind) {
    case InputEvent::Kind::Key: {
        char code[8];
        // CheckRanges has limited the index to 0 to 255, so the text is four characters and a
        // terminator: 10 becomes 0x0A.
        std::snprintf(code, sizeof code, "0x%02X", e.index);
        return line + "key " + UpDown(e.down) + " " + code;
    }
    case InputEvent::Kind::MouseMove:
        return line + "mouse move " + std::to_string(e.x) + " " + std::to_string(e.y);
    case InputEvent::Kind::CursorPosition:
        return line + "mouse position " + std::to_string(e.x) + " " + std::to_string(e.y);
    case InputEvent::Kind::MouseButton:
        return line + "mouse button " + std::to_string(e.index) + " " + UpDown(e.down);
    case InputEvent::Kind::Wheel:
        return line + "mouse wheel " + std::to_string(e.x);
    case InputEvent::Kind::JoystickConnect:
        return line + (e.down ? "joystick connect" : "joystick disconnect");
    case InputEvent::Kind::JoystickAxis:
        return line + "joystick axis " + axes[e.index] + " " + std::to_string(e.x);
    case InputEvent::Kind::JoystickButton:
        return line + "joystick button " + std::to_string(e.index) + " " + UpDown(e.down);
    case InputEvent::Kind::JoystickHat:
        // The centred position has a word of its own in a script; any other position is written as
        // its number.
        return line + "joystick hat " + std::to_string(e.index) + " " +
               (e.x == InputState::kHatCentred ? std::string("centred") : std::to_string(e.x));
    case InputEvent::Kind::Focus:
        return line + (e.down ? "focus on" : "focus off");
    }
    std::abort();
}

// Must run before Line, which uses the index without checking it. Kinds without a limited index,
// such as mouse moves and focus, only get the frame and line check.
void CheckRanges(const InputEvent& e) {
    Check(e.frame >= 0 && e.line >= 1);
    switch (e.kind) {
    case InputEvent::Kind::Key:
        Check(e.index >= 0 && e.index <= 255);
        break;
    case InputEvent::Kind::MouseButton:
        Check(e.index >= 0 && e.index < InputState::kMouseButtons);
        break;
    case InputEvent::Kind::JoystickAxis:
        Check(e.index >= 0 && e.index < InputState::kAxisCount);
        break;
    case InputEvent::Kind::JoystickButton:
        Check(e.index >= 0 && e.index < InputState::kJoystickButtons);
        break;
    case InputEvent::Kind::JoystickHat:
        Check(e.index >= 0 && e.index < InputState::kJoystickHats);
        Check(e.x == InputState::kHatCentred || (e.x >= 0 && e.x < 36000));
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    InputScript script;
    std::string error;
    if (!ParseInputScript(text, "fuzz", &script, &error)) {
        // The message has to begin with the name passed to the parser and a colon; rfind from
        // position 0 looks at the start only. A rejected script must also leave no events behind.
        Check(error.rfind("fuzz:", 0) == 0);
        Check(script.events.empty());
        return 0;
    }
    std::string written;
    long lastFrame = 0;
    for (const InputEvent& e : script.events) {
        CheckRanges(e);
        // Equal frames are allowed, as several events may share one. After the loop lastFrame
        // holds the highest frame, or 0 for an empty script.
        Check(e.frame >= lastFrame);
        lastFrame = e.frame;
        // A press of key 10 in frame 3 becomes "frame 3 key down 0x0A".
        written += Line(e) + "\n";
    }
    InputScript again;
    Check(ParseInputScript(written, "again", &again, &error));
    Check(again.events.size() == script.events.size());
    for (std::size_t i = 0; i < script.events.size(); ++i) {
        const InputEvent& a = script.events[i];
        const InputEvent& b = again.events[i];
        // The line number is not compared: the rewritten text has one event per line, so an event
        // may sit on another line than in the input.
        Check(a.frame == b.frame && a.kind == b.kind && a.index == b.index && a.x == b.x &&
              a.y == b.y && a.down == b.down);
    }
    InputState state;
    // The script is moved away here, so everything that reads its events has to come before.
    // Playing up to lastFrame covers every event.
    InputScriptPlayer player(std::move(script));
    player.ApplyUpTo(lastFrame, state, nullptr);
    state.TakeSnapshot();
    return 0;
}
