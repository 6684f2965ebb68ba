/*
 * Reads a text script of timed input and plays it back into an InputState. LoadInputScript fetches
 * the file and hands its text to ParseInputScript, which splits each line into words and has
 * ParseCommand turn them into one InputEvent. The parser accepts a script whole or not at all, and
 * it refuses frame numbers that go back. InputScriptPlayer relies on that order: ApplyUpTo walks
 * the events with a single forward index and passes each due one to ApplyInputEvent. The key name
 * table also serves callers directly through KeyCodeFromName and KeyNames.
 */
#include "InputScript.h"

#include "Files.h"
#include "Window.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// One row of the name table. Several rows may carry the same code under different names, but a
// name should appear once, since a lookup stops at the first match.
struct KeyName {
    const char* name;
    int code;
};

// Every key code DInput.h names, by its name without the DIK_ prefix.
constexpr KeyName kKeyNames[] = {
    {"ESCAPE", DIK_ESCAPE},
    {"1", DIK_1},
    {"2", DIK_2},
    {"3", DIK_3},
    {"4", DIK_4},
    {"5", DIK_5},
    {"6", DIK_6},
    {"7", DIK_7},
    {"8", DIK_8},
    {"9", DIK_9},
    {"0", DIK_0},
    {"MINUS", DIK_MINUS},
    {"EQUALS", DIK_EQUALS},
    {"BACK", DIK_BACK},
    {"TAB", DIK_TAB},
    {"Q", DIK_Q},
    {"W", DIK_W},
    {"E", DIK_E},
    {"R", DIK_R},
    {"T", DIK_T},
    {"Y", DIK_Y},
    {"U", DIK_U},
    {"I", DIK_I},
    {"O", DIK_O},
    {"P", DIK_P},
    {"LBRACKET", DIK_LBRACKET},
    {"RBRACKET", DIK_RBRACKET},
    {"RETURN", DIK_RETURN},
    {"LCONTROL", DIK_LCONTROL},
    {"A", DIK_A},
    {"S", DIK_S},
    {"D", DIK_D},
    {"F", DIK_F},
    {"G", DIK_G},
    {"H", DIK_H},
    {"J", DIK_J},
    {"K", DIK_K},
    {"L", DIK_L},
    {"SEMICOLON", DIK_SEMICOLON},
    {"APOSTROPHE", DIK_APOSTROPHE},
    {"GRAVE", DIK_GRAVE},
    {"LSHIFT", DIK_LSHIFT},
    {"BACKSLASH", DIK_BACKSLASH},
    {"Z", DIK_Z},
    {"X", DIK_X},
    {"C", DIK_C},
    {"V", DIK_V},
    {"B", DIK_B},
    {"N", DIK_N},
    {"M", DIK_M},
    {"COMMA", DIK_COMMA},
    {"PERIOD", DIK_PERIOD},
    {"SLASH", DIK_SLASH},
    {"RSHIFT", DIK_RSHIFT},
    {"MULTIPLY", DIK_MULTIPLY},
    {"LMENU", DIK_LMENU},
    {"SPACE", DIK_SPACE},
    {"CAPITAL", DIK_CAPITAL},
    {"F1", DIK_F1},
    {"F2", DIK_F2},
    {"F3", DIK_F3},
    {"F4", DIK_F4},
    {"F5", DIK_F5},
    {"F6", DIK_F6},
    {"F7", DIK_F7},
    {"F8", DIK_F8},
    {"F9", DIK_F9},
    {"F10", DIK_F10},
    {"NUMLOCK", DIK_NUMLOCK},
    {"SCROLL", DIK_SCROLL},
    {"NUMPAD7", DIK_NUMPAD7},
    {"NUMPAD8", DIK_NUMPAD8},
    {"NUMPAD9", DIK_NUMPAD9},
    {"SUBTRACT", DIK_SUBTRACT},
    {"NUMPAD4", DIK_NUMPAD4},
    {"NUMPAD5", DIK_NUMPAD5},
    {"NUMPAD6", DIK_NUMPAD6},
    {"ADD", DIK_ADD},
    {"NUMPAD1", DIK_NUMPAD1},
    {"NUMPAD2", DIK_NUMPAD2},
    {"NUMPAD3", DIK_NUMPAD3},
    {"NUMPAD0", DIK_NUMPAD0},
    {"DECIMAL", DIK_DECIMAL},
    {"OEM_102", DIK_OEM_102},
    {"F11", DIK_F11},
    {"F12", DIK_F12},
    {"F13", DIK_F13},
    {"F14", DIK_F14},
    {"F15", DIK_F15},
    {"KANA", DIK_KANA},
    {"ABNT_C1", DIK_ABNT_C1},
    {"CONVERT", DIK_CONVERT},
    {"NOCONVERT", DIK_NOCONVERT},
    {"YEN", DIK_YEN},
    {"ABNT_C2", DIK_ABNT_C2},
    {"NUMPADEQUALS", DIK_NUMPADEQUALS},
    {"PREVTRACK", DIK_PREVTRACK},
    {"AT", DIK_AT},
    {"COLON", DIK_COLON},
    {"UNDERLINE", DIK_UNDERLINE},
    {"KANJI", DIK_KANJI},
    {"STOP", DIK_STOP},
    {"AX", DIK_AX},
    {"UNLABELED", DIK_UNLABELED},
    {"NEXTTRACK", DIK_NEXTTRACK},
    {"NUMPADENTER", DIK_NUMPADENTER},
    {"RCONTROL", DIK_RCONTROL},
    {"MUTE", DIK_MUTE},
    {"CALCULATOR", DIK_CALCULATOR},
    {"PLAYPAUSE", DIK_PLAYPAUSE},
    {"MEDIASTOP", DIK_MEDIASTOP},
    {"VOLUMEDOWN", DIK_VOLUMEDOWN},
    {"VOLUMEUP", DIK_VOLUMEUP},
    {"WEBHOME", DIK_WEBHOME},
    {"NUMPADCOMMA", DIK_NUMPADCOMMA},
    {"DIVIDE", DIK_DIVIDE},
    {"SYSRQ", DIK_SYSRQ},
    {"RMENU", DIK_RMENU},
    {"PAUSE", DIK_PAUSE},
    {"HOME", DIK_HOME},
    {"UP", DIK_UP},
    {"PRIOR", DIK_PRIOR},
    {"LEFT", DIK_LEFT},
    {"RIGHT", DIK_RIGHT},
    {"END", DIK_END},
    {"DOWN", DIK_DOWN},
    {"NEXT", DIK_NEXT},
    {"INSERT", DIK_INSERT},
    {"DELETE", DIK_DELETE},
    {"LWIN", DIK_LWIN},
    {"RWIN", DIK_RWIN},
    {"APPS", DIK_APPS},
    {"POWER", DIK_POWER},
    {"SLEEP", DIK_SLEEP},
    {"WAKE", DIK_WAKE},
    {"WEBSEARCH", DIK_WEBSEARCH},
    {"WEBFAVORITES", DIK_WEBFAVORITES},
    {"WEBREFRESH", DIK_WEBREFRESH},
    {"WEBSTOP", DIK_WEBSTOP},
    {"WEBFORWARD", DIK_WEBFORWARD},
    {"WEBBACK", DIK_WEBBACK},
    {"MYCOMPUTER", DIK_MYCOMPUTER},
    {"MAIL", DIK_MAIL},
    {"MEDIASELECT", DIK_MEDIASELECT},
    {"BACKSPACE", DIK_BACKSPACE},
    {"NUMPADSTAR", DIK_NUMPADSTAR},
    {"LALT", DIK_LALT},
    {"CAPSLOCK", DIK_CAPSLOCK},
    {"NUMPADMINUS", DIK_NUMPADMINUS},
    {"NUMPADPLUS", DIK_NUMPADPLUS},
    {"NUMPADPERIOD", DIK_NUMPADPERIOD},
    {"NUMPADSLASH", DIK_NUMPADSLASH},
    {"RALT", DIK_RALT},
    {"UPARROW", DIK_UPARROW},
    {"PGUP", DIK_PGUP},
    {"LEFTARROW", DIK_LEFTARROW},
    {"RIGHTARROW", DIK_RIGHTARROW},
    {"DOWNARROW", DIK_DOWNARROW},
    {"PGDN", DIK_PGDN},
    {"CIRCUMFLEX", DIK_CIRCUMFLEX},
};

// A script is written by hand; anything longer is a mistake (or not a script at all).
constexpr std::size_t kMaxLineLength = 1024;
// 64 MiB, that is 67108864 bytes; a file of exactly this size is still accepted.
constexpr std::size_t kMaxScriptSize = std::size_t(64) << 20;
// Held to the 32-bit maximum because long has 32 bits on Windows and 64 on many other platforms; a
// parsed frame therefore fits event.frame on both.
constexpr long kMaxFrame = std::numeric_limits<std::int32_t>::max();

// Folds only a to z by hand, so the result does not depend on the C locale. Names of different
// length are told apart before any character is read, which also keeps b[i] in range.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// A decimal integer within [minimum, maximum]: an optional minus sign and digits, nothing else.
bool ParseInteger(std::string_view token, long long minimum, long long maximum, long long* value) {
    // The empty test must come before token[0] is read. Twenty characters are enough for the
    // longest long long, -9223372036854775808; a longer token is refused even if it is only padded
    // with zeros.
    if (token.empty() || token.size() > 20) return false;
    std::size_t i = token[0] == '-' ? 1 : 0;
    // A lone minus sign has no digits and is not a number.
    if (i == token.size()) return false;
    // strtoll by itself would accept a plus sign or leading blanks and would stop quietly at
    // trailing letters, so "+5" and "12ab" have to be refused here.
    for (std::size_t j = i; j < token.size(); ++j)
        if (token[j] < '0' || token[j] > '9') return false;
    // A string_view is not null-terminated, and strtoll needs an end to stop at, hence the copy.
    std::string text(token);
    // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good number fail. Overflow can still happen here: twenty nines
    // pass the length test above. The caller's value is written only once all tests have passed.
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < minimum || v > maximum) return false;
    *value = v;
    return true;
}

// A key: a name of the table, or a code written 0x00 to 0xFF.
int ParseKey(std::string_view token) {
    // Needs one or two digits after the prefix, which keeps the code within 0 to 255. A bare "0x"
    // or a longer form such as "0x01E" goes on to the name lookup, which finds nothing and gives
    // -1.
    if (token.size() >= 3 && token.size() <= 4 && token[0] == '0' &&
        (token[1] == 'x' || token[1] == 'X')) {
        int code = 0;
        for (std::size_t i = 2; i < token.size(); ++i) {
            char c = token[i];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0) return -1;
            // "0x1E" gives 1, then 1 * 16 + 14 = 30, the code of DIK_A.
            code = code * 16 + digit;
        }
        return code;
    }
    // A plain digit is a name and not a code: "1" finds DIK_1, which is 0x02.
    return KeyCodeFromName(token);
}

// Splits a line at blanks and tabs. False for a character a text script never holds.
bool Tokenize(std::string_view line, std::vector<std::string_view>* tokens, char* bad) {
    std::size_t i = 0;
    while (i < line.size()) {
        // Where char is signed, bytes from 0x80 up would be negative; as unsigned they compare as
        // intended with the limits below.
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        // The rest of the line is a comment and is not checked, so it may hold characters that are
        // refused in a word.
        if (c == '#') break;
        std::size_t start = i;
        while (i < line.size()) {
            c = static_cast<unsigned char>(line[i]);
            // A '#' also ends a word that it touches: "down#note" yields "down", and the outer
            // loop then stops at the '#'.
            if (c == ' ' || c == '\t' || c == '#') break;
            // Control characters, DEL and every byte of a non-ASCII UTF-8 character end the parse
            // here; the caller reports the byte.
            if (c < 0x20 || c >= 0x7F) {
                *bad = static_cast<char>(c);
                return false;
            }
            ++i;
        }
        // The tokens are views into the line, not copies, so they are valid only as long as the
        // script text is. The word is never empty, because the outer loop has already ruled out a
        // blank or '#' at start.
        tokens->push_back(line.substr(start, i - start));
    }
    return true;
}

// Matches lower case only, unlike key names. Any other word leaves the flag untouched.
bool ParseUpDown(std::string_view token, bool* down) {
    if (token == "down") {
        *down = true;
        return true;
    }
    if (token == "up") {
        *down = false;
        return true;
    }
    return false;
}

// Parses the words after "frame N" into `event`; answers the reason when they are malformed.
std::string ParseCommand(const std::vector<std::string_view>& t, InputEvent* event) {
    // Numbers are parsed as long long but held to 32 bits, so that the casts to int and LONG in
    // ApplyInputEvent lose nothing.
    constexpr long long kMin32 = std::numeric_limits<std::int32_t>::min();
    constexpr long long kMax32 = std::numeric_limits<std::int32_t>::max();
    const std::size_t n = t.size();
    // Compares the number of words in the whole line, "frame" and N included, with the form:
    // "frame 10 key down A" has 5. An empty answer means that it fits. Each branch calls this
    // before it reads the words at the end of its form, so those indexes are in range.
    auto count = [&](std::size_t wanted, const char* form) -> std::string {
        if (n == wanted) return {};
        return std::string(n < wanted ? "missing words" : "extra words") + ": expected '" + form +
               "'";
    };
    // Needs at least three words; ParseInputScript checks that before the call.
    const std::string_view device = t[2];
    if (device == "key") {
        const char* form = "frame N key down|up KEY";
        if (std::string e = count(5, form); !e.empty()) return e;
        event->kind = InputEvent::Kind::Key;
        if (!ParseUpDown(t[3], &event->down))
            return "expected down or up, not '" + std::string(t[3]) + "'";
        // Code 0 is a valid answer, so only a negative one means failure.
        event->index = ParseKey(t[4]);
        if (event->index < 0)
            return "unknown key '" + std::string(t[4]) + "' (a key name or a code 0x00 to 0xFF)";
        return {};
    }
    if (device == "mouse") {
        if (n < 4) return "missing words: expected 'mouse move|position|button|wheel ...'";
        const std::string_view what = t[3];
        if (what == "move" || what == "position") {
            if (std::string e = count(6, "frame N mouse move|position X Y"); !e.empty()) return e;
            event->kind =
                what == "move" ? InputEvent::Kind::MouseMove : InputEvent::Kind::CursorPosition;
            // If either number is malformed the event may be half filled; the caller then drops
            // it.
            if (!ParseInteger(t[4], kMin32, kMax32, &event->x) ||
                !ParseInteger(t[5], kMin32, kMax32, &event->y))
                return "expected two whole numbers, not '" + std::string(t[4]) + " " +
                       std::string(t[5]) + "'";
            return {};
        }
        if (what == "button") {
            if (std::string e = count(6, "frame N mouse button 0-3 down|up"); !e.empty()) return e;
            event->kind = InputEvent::Kind::MouseButton;
            long long button = 0;
            // The upper bound follows the constant, but the 0 to 3 in the messages is plain text
            // and must be changed along with it.
            if (!ParseInteger(t[4], 0, InputState::kMouseButtons - 1, &button))
                return "mouse buttons are 0 to 3, not '" + std::string(t[4]) + "'";
            event->index = static_cast<int>(button);
            if (!ParseUpDown(t[5], &event->down))
                return "expected down or up, not '" + std::string(t[5]) + "'";
            return {};
        }
        if (what == "wheel") {
            if (std::string e = count(5, "frame N mouse wheel TURN"); !e.empty()) return e;
            event->kind = InputEvent::Kind::Wheel;
            if (!ParseInteger(t[4], kMin32, kMax32, &event->x))
                return "expected a whole number, not '" + std::string(t[4]) + "'";
            return {};
        }
        return "unknown mouse command '" + std::string(what) +
               "' (move, position, button or wheel)";
    }
    if (device == "joystick") {
        if (n < 4)
            return "missing words: expected 'joystick connect|disconnect|axis|button|hat ...'";
        const std::string_view what = t[3];
        if (what == "connect" || what == "disconnect") {
            if (std::string e = count(4, "frame N joystick connect|disconnect"); !e.empty())
                return e;
            event->kind = InputEvent::Kind::JoystickConnect;
            // The one kind covers both words, with down telling them apart: true for connect,
            // false for disconnect.
            event->down = what == "connect";
            return {};
        }
        if (what == "axis") {
            if (std::string e = count(6, "frame N joystick axis AXIS VALUE"); !e.empty()) return e;
            // The position in this list is the axis index given to SetJoystickAxis, in the order
            // of the LONG fields at the start of DIJOYSTATE. The loop below runs to kAxisCount, so
            // the list needs at least that many entries.
            static const char* const axes[] = {"x",  "y",  "z",       "rx",
                                               "ry", "rz", "slider0", "slider1"};
            event->kind = InputEvent::Kind::JoystickAxis;
            // Stays -1 when no name matches. The names are compared exactly, so "X" is not an
            // axis.
            event->index = -1;
            for (int i = 0; i < InputState::kAxisCount; ++i)
                if (t[4] == axes[i]) event->index = i;
            if (event->index < 0)
                return "unknown axis '" + std::string(t[4]) +
                       "' (x, y, z, rx, ry, rz, slider0 or slider1)";
            if (!ParseInteger(t[5], kMin32, kMax32, &event->x))
                return "expected a whole number, not '" + std::string(t[5]) + "'";
            return {};
        }
        if (what == "button") {
            if (std::string e = count(6, "frame N joystick button 0-31 down|up"); !e.empty())
                return e;
            event->kind = InputEvent::Kind::JoystickButton;
            long long button = 0;
            if (!ParseInteger(t[4], 0, InputState::kJoystickButtons - 1, &button))
                return "joystick buttons are 0 to 31, not '" + std::string(t[4]) + "'";
            event->index = static_cast<int>(button);
            if (!ParseUpDown(t[5], &event->down))
                return "expected down or up, not '" + std::string(t[5]) + "'";
            return {};
        }
        if (what == "hat") {
            if (std::string e = count(6, "frame N joystick hat 0-3 0-35999|centred"); !e.empty())
                return e;
            event->kind = InputEvent::Kind::JoystickHat;
            long long hat = 0;
            if (!ParseInteger(t[4], 0, InputState::kJoystickHats - 1, &hat))
                return "joystick hats are 0 to 3, not '" + std::string(t[4]) + "'";
            event->index = static_cast<int>(hat);
            // Centring has to be written as a word. The number range ends one step short of the
            // full turn of 36000, so a raw 65535 is refused.
            if (t[5] == "centred" || t[5] == "centered") {
                event->x = InputState::kHatCentred;
            } else if (!ParseInteger(t[5], 0, 35999, &event->x)) {
                return "a hat points at 0 to 35999 hundredths of a degree or is centred, not '" +
                       std::string(t[5]) + "'";
            }
            return {};
        }
        return "unknown joystick command '" + std::string(what) +
               "' (connect, disconnect, axis, button or hat)";
    }
    if (device == "focus") {
        if (std::string e = count(4, "frame N focus on|off"); !e.empty()) return e;
        event->kind = InputEvent::Kind::Focus;
        if (t[3] != "on" && t[3] != "off")
            return "expected on or off, not '" + std::string(t[3]) + "'";
        // The down flag carries the focus state here: true for on.
        event->down = t[3] == "on";
        return {};
    }
    return "unknown device '" + std::string(device) + "' (key, mouse, joystick or focus)";
}

} // namespace

// Searches the table from the top, ignoring case, and gives -1 for an unknown or empty name.
int KeyCodeFromName(std::string_view name) {
    for (const KeyName& key : kKeyNames)
        if (SameIgnoringCase(name, key.name)) return key.code;
    return -1;
}

// Lists the names in table order. A code with two names appears twice, as with BACK and BACKSPACE,
// and the alias comes later, so the first name found for a code is its main one.
std::vector<std::pair<std::string, int>> KeyNames() {
    std::vector<std::pair<std::string, int>> names;
    for (const KeyName& key : kKeyNames)
        names.emplace_back(key.name, key.code);
    return names;
}

// Returns true with the events in script order, or false with a message in error and no events.
// Empty text, or text of only blanks and comments, is a valid script without events.
bool ParseInputScript(std::string_view text, const std::string& name, InputScript* script,
                      std::string* error) {
    script->events.clear();
    long lastFrame = 0;
    int lineNumber = 0;
    std::size_t start = 0;
    // Captures lineNumber by reference, so the message names the line being read at the time, as
    // in "name:3: reason". Clearing the events drops those already parsed from earlier lines.
    auto fail = [&](const std::string& reason) {
        *error = name + ":" + std::to_string(lineNumber) + ": " + reason;
        script->events.clear();
        return false;
    };
    while (start < text.size()) {
        ++lineNumber;
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Moved on before anything can continue the loop, so blank lines cannot stall it. After a
        // last line without a newline, start lies one past the end and the loop stops; a final
        // newline does not count as another line.
        start = end + 1;
        // Accepts Windows line ends; a carriage return left in place would be refused as a control
        // character.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLineLength) return fail("the line is longer than 1024 characters");

        std::vector<std::string_view> tokens;
        char bad = 0;
        if (!Tokenize(line, &tokens, &bad)) {
            char code[8];
            // The cast keeps a negative char from being widened to a full int: byte 0xEF prints as
            // 0xEF and not as 0xFFFFFFEF.
            std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(bad));
            return fail(std::string("unexpected character ") + code);
        }
        // Blank and comment lines yield no event but have been counted, so line numbers in
        // messages match the file.
        if (tokens.empty()) continue;
        if (tokens[0] != "frame")
            return fail("a line starts with 'frame N', not '" + std::string(tokens[0]) + "'");
        if (tokens.size() < 3) return fail("missing words after 'frame'");
        long long frame = 0;
        if (!ParseInteger(tokens[1], 0, kMaxFrame, &frame))
            return fail("a frame is a number from 0 to 2147483647, not '" + std::string(tokens[1]) +
                        "'");
        // Equal frames are allowed and their events run in script order. A step back is refused
        // because ApplyUpTo stops at the first event that is not yet due and would hold back an
        // earlier one behind it.
        if (frame < lastFrame)
            return fail("frame " + std::to_string(frame) + " comes after frame " +
                        std::to_string(lastFrame) + "; frames must not go back");
        InputEvent event;
        event.frame = static_cast<long>(frame);
        event.line = lineNumber;
        std::string reason = ParseCommand(tokens, &event);
        if (!reason.empty()) return fail(reason);
        lastFrame = event.frame;
        script->events.push_back(event);
    }
    return true;
}

bool LoadInputScript(const std::string& path, InputScript* script, std::string* error) {
    std::string content;
    // Asks for one byte more than the maximum, so that the size test below can tell a script that
    // just fits from one that is too long.
    if (!ReadWholeFile(path.c_str(), &content, kMaxScriptSize + 1)) {
        *error = path + ": cannot be read";
        return false;
    }
    if (content.size() > kMaxScriptSize) {
        *error = path + ": larger than 64 MiB, not an input script";
        return false;
    }
    // The path serves as the name at the front of parse messages.
    return ParseInputScript(content, path, script, error);
}

// Carries out one event without checking its index or values again; they are expected to be in the
// ranges that ParseCommand enforces. The window may be null and matters only for focus events.
void ApplyInputEvent(const InputEvent& event, InputState& state, PlatformWindow* window) {
    switch (event.kind) {
    case InputEvent::Kind::Key:
        state.SetKey(event.index, event.down);
        break;
    case InputEvent::Kind::MouseMove:
        state.MoveMouse(static_cast<int>(event.x), static_cast<int>(event.y));
        break;
    case InputEvent::Kind::CursorPosition:
        state.SetCursorPosition(static_cast<int>(event.x), static_cast<int>(event.y));
        break;
    case InputEvent::Kind::MouseButton:
        state.SetMouseButton(event.index, event.down);
        break;
    case InputEvent::Kind::Wheel:
        state.TurnWheel(static_cast<int>(event.x));
        break;
    case InputEvent::Kind::JoystickConnect:
        state.SetJoystickConnected(event.down);
        break;
    case InputEvent::Kind::JoystickAxis:
        state.SetJoystickAxis(event.index, static_cast<LONG>(event.x));
        break;
    case InputEvent::Kind::JoystickButton:
        state.SetJoystickButton(event.index, event.down);
        break;
    case InputEvent::Kind::JoystickHat:
        // The value is either an angle of 0 to 35999 or kHatCentred, both carried in x.
        state.SetJoystickHat(event.index, static_cast<DWORD>(event.x));
        break;
    case InputEvent::Kind::Focus:
        if (window) window->SetFocus(event.down);
        // Runs even without a window, so a script can drop held input in that case too. Gaining
        // focus changes nothing in the state here; keys have to be pressed again by later events.
        if (!event.down) state.ReleaseAll();
        break;
    }
}

// Applies all events due by this frame that have not run yet, including those of frames the caller
// skipped. With events at frames 3, 5, 5 and 9, a first call for 5 runs three of them and leaves
// next_ at 3; a second call for 5 does nothing. The index only moves forward, so a smaller frame
// never replays anything.
void InputScriptPlayer::ApplyUpTo(long frame, InputState& state, PlatformWindow* window) {
    while (next_ < script_.events.size() && script_.events[next_].frame <= frame)
        ApplyInputEvent(script_.events[next_++], state, window);
}
