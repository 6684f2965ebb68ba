// The process's input state (what one frame's snapshot holds) and the scripted input files
// that feed it in headless runs.
#include "InputScript.h"
#include "Files.h"
#include "TestSupport.h"
#include "Window.h"

#include <gtest/gtest.h>

#include <limits>

using namespace orvtest;

namespace {

// Two snapshots in a row separate what belongs to one frame (short presses, movement, wheel) from
// what lasts (held keys, the running totals in mouseC and mouseD). The state is a local object, so
// nothing here touches the process-wide one behind InputState::Get().
TEST(InputState, SnapshotHoldsShortPressesAndMovementSinceTheLastOne) {
    InputState state;
    state.SetKey(DIK_A, true);
    state.SetKey(DIK_A, false); // pressed and released between two frames
    state.SetKey(DIK_RCONTROL, true);
    state.SetMouseButton(3, true);
    state.SetMouseButton(3, false);
    // The two movements are added, not replaced: 3 - 1 gives 2 across and 4 + 1 gives 5 down in
    // the first snapshot.
    state.MoveMouse(3, 4);
    state.MoveMouse(-1, 1);
    state.TurnWheel(-1);
    state.SetCursorPosition(20, 30);

    // Taking a snapshot also ends the collecting period: movement, wheel and already released
    // presses are handed over once and start again from nothing. A second call in the same frame
    // would therefore lose them for its reader.
    InputSnapshot first = state.TakeSnapshot();
    EXPECT_EQ(first.record.keys[DIK_A], 0x80);
    EXPECT_EQ(first.record.keys[DIK_RCONTROL], 0x80);
    EXPECT_EQ(first.record.mouseButtons[3], 1);
    EXPECT_EQ(first.record.mouseDeltaX, 2);
    EXPECT_EQ(first.record.mouseDeltaY, 5);
    EXPECT_EQ(first.record.mouseE, -1);
    EXPECT_EQ(first.record.mouseA, 20);
    EXPECT_EQ(first.record.mouseB, 30);
    // The modifier flags are derived from the keys, and the right control key alone is enough to
    // set Ctrl. They hold 1 when set, unlike the key bytes, which hold 0x80.
    EXPECT_EQ(first.record.modifiers[DirectInputState::kModifierCtrl], 1);
    EXPECT_EQ(first.record.modifiers[DirectInputState::kModifierAlt], 0);
    EXPECT_EQ(first.record.modifiers[DirectInputState::kModifierShift], 0);
    EXPECT_FALSE(first.hasJoystick);

    // One more unit tells the per-frame delta from the total: the delta becomes 1, while mouseC
    // becomes 2 + 1 = 3 and mouseD stays at 5 + 0 = 5.
    state.MoveMouse(1, 0);
    InputSnapshot second = state.TakeSnapshot();
    EXPECT_EQ(second.record.keys[DIK_A], 0);
    EXPECT_EQ(second.record.keys[DIK_RCONTROL], 0x80); // still held
    EXPECT_EQ(second.record.mouseButtons[3], 0);
    EXPECT_EQ(second.record.mouseDeltaX, 1);
    EXPECT_EQ(second.record.mouseDeltaY, 0);
    EXPECT_EQ(second.record.mouseE, 0);
    // The travelled distance adds up over frames.
    EXPECT_EQ(second.record.mouseC, 3);
    EXPECT_EQ(second.record.mouseD, 5);

    // Losing the keyboard lets go of everything.
    state.SetKey(DIK_LMENU, true);
    // Alt went down after the last snapshot and is let go before the next one. Releasing must drop
    // such a remembered press as well as the control key still held; otherwise the third snapshot
    // would report a key press after the keyboard was lost.
    state.ReleaseAll();
    InputSnapshot third = state.TakeSnapshot();
    for (BYTE key : third.record.keys)
        EXPECT_EQ(key, 0);
    EXPECT_EQ(third.record.modifiers[DirectInputState::kModifierAlt], 0);
}

// Three movements of 2147483647 add up to 6442450941, so the sum has to be kept in more than 32
// bits and limited only when the snapshot is taken. Merely cutting off the upper bits would give
// 2147483645, close enough to the limit to be overlooked, which is why the comparison is exact.
TEST(InputState, MovementBeyondThirtyTwoBitsIsCutToTheRecordRange) {
    InputState state;
    constexpr int kMax = std::numeric_limits<int>::max();
    for (int i = 0; i < 3; ++i)
        state.MoveMouse(kMax, -kMax);
    InputSnapshot snapshot = state.TakeSnapshot();
    EXPECT_EQ(snapshot.record.mouseDeltaX, kMax);
    // The vertical sum, -6442450941, stops at the lowest int, which is one below -kMax.
    EXPECT_EQ(snapshot.record.mouseDeltaY, std::numeric_limits<int>::min());
}

TEST(InputState, JoystickStartsCentredAndHoldsItsState) {
    InputState state;
    // A button set while no stick is connected is forgotten, not saved up: the check on button 2
    // after connecting expects 0.
    state.SetJoystickButton(2, true); // no stick yet: nothing to press
    state.SetJoystickConnected(true);
    InputSnapshot snapshot = state.TakeSnapshot();
    ASSERT_TRUE(snapshot.hasJoystick);
    // DirectInput marks a centred hat by 0xFFFF in the low word, so only those 16 bits are
    // compared. A zero here would mean that the hat points north.
    for (DWORD hat : snapshot.joystick.rgdwPOV)
        EXPECT_EQ(hat & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(snapshot.joystick.rgbButtons[2], 0);

    // Each value goes to a different kind of field (slider, rotation axis, hat, button), at the
    // highest index for the hat and the button, so a mix-up between the arrays shows.
    state.SetJoystickAxis(InputState::kSlider1, -7);
    state.SetJoystickAxis(InputState::kAxisRz, 9);
    state.SetJoystickHat(3, 27000);
    state.SetJoystickButton(31, true);
    // Axis 8 and button 32 each lie one past the last valid index. They must be ignored, since the
    // joystick record has fixed arrays with room for 32 buttons, and the values set just before
    // must survive.
    state.SetJoystickAxis(8, 1);       // no such axis
    state.SetJoystickButton(32, true); // no such button
    snapshot = state.TakeSnapshot();
    EXPECT_EQ(snapshot.joystick.rglSlider[1], -7);
    EXPECT_EQ(snapshot.joystick.lRz, 9);
    EXPECT_EQ(snapshot.joystick.rgdwPOV[3], 27000u);
    EXPECT_EQ(snapshot.joystick.rgbButtons[31], 0x80);

    state.SetJoystickConnected(false);
    EXPECT_FALSE(state.TakeSnapshot().hasJoystick);
}

TEST(InputScript, WellFormedLinesBecomeEvents) {
    const std::string text = "# a comment line\n"
                             "\n"
                             "frame 0 key down space   # names ignore letter case\n"
                             "frame 0 key up 0xC8\r\n"
                             "\tframe 3  mouse move -5 12\n"
                             "frame 3 mouse position 640 -1\n"
                             "frame 3 mouse button 3 down\n"
                             "frame 4 mouse wheel -120\n"
                             "frame 4 joystick connect\n"
                             "frame 4 joystick axis slider0 -2147483648\n"
                             "frame 4 joystick button 31 up\n"
                             "frame 5 joystick hat 2 35999\n"
                             "frame 5 joystick hat 1 centred\n"
                             "frame 5 joystick disconnect\n"
                             "frame 2147483647 focus off";
    InputScript script;
    std::string error;
    ASSERT_TRUE(ParseInputScript(text, "s.txt", &script, &error)) << error;
    using K = InputEvent::Kind;
    // One event type serves all kinds, so the columns change meaning: index is the key, button,
    // axis or hat; x also carries the wheel turn, the axis value or the hat angle; down also
    // stands for connected and for focus on. Fields a kind does not use are expected to be zero or
    // false.
    const struct {
        long frame;
        K kind;
        int index;
        long long x, y;
        bool down;
        int line;
    } expected[] = {
        {0, K::Key, DIK_SPACE, 0, 0, true, 3},
        {0, K::Key, 0xC8, 0, 0, false, 4},
        {3, K::MouseMove, 0, -5, 12, false, 5},
        {3, K::CursorPosition, 0, 640, -1, false, 6},
        {3, K::MouseButton, 3, 0, 0, true, 7},
        {4, K::Wheel, 0, -120, 0, false, 8},
        {4, K::JoystickConnect, 0, 0, 0, true, 9},
        {4, K::JoystickAxis, InputState::kSlider0, -2147483648LL, 0, false, 10},
        {4, K::JoystickButton, 31, 0, 0, false, 11},
        {5, K::JoystickHat, 2, 35999, 0, false, 12},
        {5, K::JoystickHat, 1, InputState::kHatCentred, 0, false, 13},
        {5, K::JoystickConnect, 0, 0, 0, false, 14},
        {2147483647, K::Focus, 0, 0, 0, false, 15},
    };
    // The count has to match before the loop, which uses the index of the expected rows to reach
    // into the parsed events.
    ASSERT_EQ(script.events.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const InputEvent& e = script.events[i];
        const auto& x = expected[i];
        EXPECT_EQ(e.frame, x.frame) << i;
        EXPECT_EQ(e.kind, x.kind) << i;
        EXPECT_EQ(e.index, x.index) << i;
        EXPECT_EQ(e.x, x.x) << i;
        EXPECT_EQ(e.y, x.y) << i;
        EXPECT_EQ(e.down, x.down) << i;
        EXPECT_EQ(e.line, x.line) << i;
    }
}

TEST(InputScript, MalformedLinesAreNamedByFileAndLine) {
    // The full message is compared, so its wording is part of the contract. Rows with two lines
    // put a good line first to show that the number is that of the failing line and not always 1.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"frame 1 key down A\nkey down A", "s.txt:2: a line starts with 'frame N', not 'key'"},
        {"frame", "s.txt:1: missing words after 'frame'"},
        {"frame 1", "s.txt:1: missing words after 'frame'"},
        {"frame -1 key down A", "s.txt:1: a frame is a number from 0 to 2147483647, not '-1'"},
        {"frame 2147483648 key down A",
         "s.txt:1: a frame is a number from 0 to 2147483647, not '2147483648'"},
        {"frame 1x key down A", "s.txt:1: a frame is a number from 0 to 2147483647, not '1x'"},
        {"frame 5 key down A\nframe 4 key up A",
         "s.txt:2: frame 4 comes after frame 5; frames must not go back"},
        {"frame 1 key press A", "s.txt:1: expected down or up, not 'press'"},
        {"frame 1 key down", "s.txt:1: missing words: expected 'frame N key down|up KEY'"},
        {"frame 1 key down A B", "s.txt:1: extra words: expected 'frame N key down|up KEY'"},
        {"frame 1 key down KEYPAD",
         "s.txt:1: unknown key 'KEYPAD' (a key name or a code 0x00 to 0xFF)"},
        {"frame 1 key down 0x100",
         "s.txt:1: unknown key '0x100' (a key name or a code 0x00 to 0xFF)"},
        {"frame 1 key down 0xG1",
         "s.txt:1: unknown key '0xG1' (a key name or a code 0x00 to 0xFF)"},
        {"frame 1 mouse move 1",
         "s.txt:1: missing words: expected 'frame N mouse move|position X Y'"},
        {"frame 1 mouse move 1 +2", "s.txt:1: expected two whole numbers, not '1 +2'"},
        {"frame 1 mouse move 2147483648 0",
         "s.txt:1: expected two whole numbers, not '2147483648 0'"},
        {"frame 1 mouse button 4 down", "s.txt:1: mouse buttons are 0 to 3, not '4'"},
        {"frame 1 mouse wheel", "s.txt:1: missing words: expected 'frame N mouse wheel TURN'"},
        {"frame 1 mouse",
         "s.txt:1: missing words: expected 'mouse move|position|button|wheel ...'"},
        {"frame 1 mouse click",
         "s.txt:1: unknown mouse command 'click' (move, position, button or wheel)"},
        {"frame 1 joystick axis w 3",
         "s.txt:1: unknown axis 'w' (x, y, z, rx, ry, rz, slider0 or slider1)"},
        {"frame 1 joystick button 32 down", "s.txt:1: joystick buttons are 0 to 31, not '32'"},
        {"frame 1 joystick hat 4 0", "s.txt:1: joystick hats are 0 to 3, not '4'"},
        {"frame 1 joystick hat 0 36000",
         "s.txt:1: a hat points at 0 to 35999 hundredths of a degree or is centred, not '36000'"},
        {"frame 1 joystick shake",
         "s.txt:1: unknown joystick command 'shake' (connect, disconnect, axis, button or hat)"},
        {"frame 1 focus maybe", "s.txt:1: expected on or off, not 'maybe'"},
        {"frame 1 gamepad x", "s.txt:1: unknown device 'gamepad' (key, mouse, joystick or focus)"},
        {"frame 1 key down A\nframe 1 key\x01 down A", "s.txt:2: unexpected character 0x01"},
        {"frame 1 key down \xC3\xA4", "s.txt:1: unexpected character 0xC3"},
    };
    for (const auto& c : cases) {
        InputScript script;
        // The script starts with three stale events. A failed parse must leave it empty, without
        // these and without events from good lines before the bad one, so that a caller cannot
        // play half a script.
        script.events.resize(3);
        std::string error;
        EXPECT_FALSE(ParseInputScript(c.text, "s.txt", &script, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_TRUE(script.events.empty()) << c.text;
    }
    // A NUL byte inside a line, and a line too long to be written by hand.
    std::string withNul = "frame 1 key down A";
    // The zero byte replaces the 'e' of "key" (index 9). It is put in afterwards because building
    // the string from a literal would stop at the zero, and the parser would see only a shorter
    // line.
    withNul[9] = '\0';
    std::string error;
    InputScript script;
    EXPECT_FALSE(ParseInputScript(withNul, "s.txt", &script, &error));
    EXPECT_EQ(error, "s.txt:1: unexpected character 0x00");
    // The line has 8 + 2000 = 2008 characters. The answer names the length and not an unknown
    // device, so the limit is checked before the words are interpreted.
    EXPECT_FALSE(ParseInputScript("frame 1 " + std::string(2000, 'x'), "s.txt", &script, &error));
    EXPECT_EQ(error, "s.txt:1: the line is longer than 1024 characters");
}

// A file that cannot be read is reported by path alone, with no line number. The same script and
// error objects then serve the successful load, so a failure must not spoil a later attempt.
TEST(InputScript, FilesAreReadOrNamedInTheError) {
    TempDir dir;
    InputScript script;
    std::string error;
    EXPECT_FALSE(LoadInputScript(dir.File("missing.txt"), &script, &error));
    EXPECT_EQ(error, dir.File("missing.txt") + ": cannot be read");
    const std::string text = "frame 0 key down A\nframe 1 key up A\n";
    ASSERT_TRUE(WriteFileAtomically(dir.File("keys.txt").c_str(), text.data(), text.size()));
    ASSERT_TRUE(LoadInputScript(dir.File("keys.txt"), &script, &error)) << error;
    EXPECT_EQ(script.events.size(), 2u);
}

// The player applies each frame's events before the frame; focus goes to the window, and
// losing it lets go of the keys.
TEST(InputScript, PlayerAppliesEventsFrameByFrame) {
    // Events sit on frames 1, 3 and 5 only, which leaves 0, 2 and 4 to show that a frame without
    // events changes nothing.
    InputScript script;
    std::string error;
    ASSERT_TRUE(ParseInputScript("frame 1 key down A\n"
                                 "frame 3 focus off\n"
                                 "frame 5 focus on\n",
                                 "s", &script, &error))
        << error;
    InputState state;
    PlatformWindow window(32, 32);
    // The script is moved into the player, so the local variable must not be used after this line.
    InputScriptPlayer player(std::move(script));
    // The key stays at 0x80 in frame 2 because it is held, drops to 0 when focus goes in frame 3,
    // and stays 0 in frame 5: getting the focus back does not press it again. Step 0 also shows
    // that a new window starts with the focus.
    const struct {
        long frame;
        BYTE key;
        bool focus;
    } steps[] = {{0, 0, true},  {1, 0x80, true}, {2, 0x80, true},
                 {3, 0, false}, {4, 0, false},   {5, 0, true}};
    for (const auto& step : steps) {
        // Events are applied before the snapshot, so an event of frame N is visible in frame N
        // itself. The frames are passed in rising order, as the player would meet them.
        player.ApplyUpTo(step.frame, state, &window);
        EXPECT_EQ(state.TakeSnapshot().record.keys[DIK_A], step.key) << step.frame;
        EXPECT_EQ(window.HasFocus(), step.focus) << step.frame;
    }
}

// Letter case does not matter, and one key may have two names, as UP and UPARROW do. Anything else
// gives -1, including the empty name and the constant's own spelling with its DIK_ prefix; 0 could
// not serve as the failure value as clearly, since codes are counted from 0x00.
TEST(InputScript, KeyNames) {
    const struct {
        const char* name;
        int code;
    } cases[] = {{"ESCAPE", DIK_ESCAPE}, {"a", DIK_A},     {"Numpad8", DIK_NUMPAD8},
                 {"LSHIFT", DIK_LSHIFT}, {"up", DIK_UP},   {"UPARROW", DIK_UP},
                 {"1", DIK_1},           {"F12", DIK_F12}, {"", -1},
                 {"DIK_A", -1},          {"SPACEBAR", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(KeyCodeFromName(c.name), c.code) << c.name;
}

} // namespace
