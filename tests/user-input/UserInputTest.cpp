// The user input channel and the DirectInput manager through their real modules: what each info
// type and value reads from a scripted state, the edges of the click queries, the update modes,
// the focus rule, the key translation, and the channel's file record.
#include "BaseTypes.h"
#include "InputScript.h"
#include "InstalledModules.h"
#include "Ixo_DX8_DirectInputManager.h"
#include "Ixo_DX8_UserInput.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"
#include "Window.h"

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

using namespace orvtest;

namespace {

// The two answers differ from a new channel's 1 and 0, from the 0 of a number without input and
// from the -1 of a centred hat. A result therefore shows which path produced it.
constexpr float kTrue = 5.0f;
constexpr float kFalse = -2.0f;
constexpr float kPi = std::numbers::pi_v<float>;

// Channels read the snapshot that the manager takes from the process-wide input state. The usual
// order in a test is to change the state, call NextFrame so that the manager takes it over, and
// then ask the channel.
class UserInputTest : public InstalledModulesTest {
protected:
    // The input state outlives the fixture, so it is cleared here and again in the destructor; a
    // key left down would otherwise leak into the next test. The manager is the engine's unique
    // one, the same that the channels use.
    UserInputTest() {
        input.Reset();
        manager = static_cast<Ixo_DX8_DirectInputManager*>(
            engine.GetUniqueChannel(kDirectInputManagerGuid, nullptr));
    }
    ~UserInputTest() override { input.Reset(); }

    Ixo_DX8_UserInput* NewInput(int type, int value, Kry_ChannelGroup* into = nullptr) {
        auto* channel = CreateAs<Ixo_DX8_UserInput>(kUserInputChannelGuid, true, into);
        EXPECT_NE(channel, nullptr) << ::testing::PrintToString(sink.Texts());
        // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded
        // by EXPECT_NE and the caller gets null.
        if (!channel) return nullptr;
        channel->SetInfoType(type);
        channel->SetInfoValue(value);
        channel->SetTrueValue(kTrue);
        channel->SetFalseValue(kFalse);
        return channel;
    }
    // Applies a script's events at once, as the player does before a frame.
    void Feed(const std::string& text) {
        // Only events of frame 0 are applied, so a later frame number in the text would silently
        // have no effect. No window is passed either. Keys and buttons stay down until they are
        // released or the state is reset.
        InputScript script;
        std::string error;
        ASSERT_TRUE(ParseInputScript(text, "test", &script, &error)) << error;
        InputScriptPlayer player(std::move(script));
        player.ApplyUpTo(0, input, nullptr);
    }

    InputState& input = InputState::Get();
    Ixo_DX8_DirectInputManager* manager = nullptr;
};

// A single frame is fed with a bit of everything, and each row then reads one part of it.
// Neighbouring rows ask for things that were not set, so a channel that answers yes to everything
// fails.
TEST_F(UserInputTest, EachInfoTypeAndValueReadsItsPartOfTheState) {
    ASSERT_NE(manager, nullptr);
    Feed("frame 0 key down SPACE\n"
         "frame 0 key down LSHIFT\n"
         "frame 0 mouse move 7 -3\n"
         "frame 0 mouse position 100 50\n"
         "frame 0 mouse wheel 2\n"
         "frame 0 mouse button 0 down\n"
         "frame 0 mouse button 2 down\n"
         "frame 0 joystick connect\n"
         "frame 0 joystick axis x 500\n"
         "frame 0 joystick axis y -250\n"
         "frame 0 joystick axis z 1000\n"
         "frame 0 joystick axis rx 100\n"
         "frame 0 joystick axis slider1 -1000\n"
         "frame 0 joystick button 0 down\n"
         "frame 0 joystick button 17 down\n"
         "frame 0 joystick button 18 down\n"
         "frame 0 joystick hat 0 9000\n"
         "frame 0 joystick hat 2 18000\n");
    NextFrame();

    using UI = Ixo_DX8_UserInput;
    // For a joystick, values 0 to 2 are the axes x, y and z, 3 to 20 the buttons 0 to 17, 21 to 25
    // further axes from rx to slider1, and the hats start at 26. Button 18 is down as well, but 3
    // + 18 = 21 already means rx, so the row for 21 expects 0.1 and not the true value.
    const struct {
        int type;
        int value;
        // Axes are divided by 1000, so 500 reads as 0.5. Hats turn hundredths of a degree into
        // radians: 9000 is 90 degrees, or pi / 2. A value out of range gives the false value, but
        // a stick that is not there gives 0 even for a button.
        float expected;
    } cases[] = {
        {UI::kKeyboard, DIK_SPACE, kTrue},
        {UI::kKeyboard, DIK_A, kFalse},
        {UI::kKeyboard, DIK_LSHIFT, kTrue},
        {UI::kKeyboard, 256, kFalse},
        {UI::kKeyboard, -1, kFalse},
        {UI::kMouse, UI::kButton0Down, kTrue},
        {UI::kMouse, UI::kButton1Down, kFalse},
        {UI::kMouse, UI::kButton2Down, kTrue},
        {UI::kMouse, UI::kButton3Down, kFalse},
        {UI::kMouse, UI::kMoveX, 7.0f},
        {UI::kMouse, UI::kMoveY, -3.0f},
        {UI::kMouse, UI::kMouseA, 100.0f},
        {UI::kMouse, UI::kMouseB, 50.0f},
        {UI::kMouse, UI::kMouseC, 7.0f},
        {UI::kMouse, UI::kMouseD, -3.0f},
        {UI::kMouse, UI::kMouseE, 2.0f},
        {UI::kMouse, 15, kFalse},
        {UI::kMouse, -1, kFalse},
        {UI::kExtraKey, 0, kFalse}, // Ctrl
        {UI::kExtraKey, 1, kFalse}, // Alt
        {UI::kExtraKey, 2, kTrue},  // Shift
        {UI::kExtraKey, 3, kFalse},
        {UI::kFirstJoystick, 0, 0.5f},
        {UI::kFirstJoystick, 1, -0.25f},
        {UI::kFirstJoystick, 2, 1.0f},
        {UI::kFirstJoystick, 21, 0.1f},
        {UI::kFirstJoystick, 22, 0.0f},
        {UI::kFirstJoystick, 24, 0.0f},
        {UI::kFirstJoystick, 25, -1.0f},
        {UI::kFirstJoystick, 3, kTrue},  // button 0
        {UI::kFirstJoystick, 4, kFalse}, // button 1
        {UI::kFirstJoystick, 20, kTrue}, // button 17, the last one reachable
        {UI::kFirstJoystick, 26, kPi / 2},
        {UI::kFirstJoystick, 27, -1.0f}, // centred
        {UI::kFirstJoystick, 28, kPi},
        {UI::kFirstJoystick, 30, kFalse},
        {UI::kFirstJoystick, -1, kFalse},
        {UI::kSecondJoystick, 0, 0.0f}, // there is no second stick
        {UI::kSecondJoystick, 3, 0.0f},
        {UI::kAnyKey, 0, kTrue},
    };
    // Each row gets a new channel, so no value can be left over from the row before.
    for (const auto& c : cases) {
        Ixo_DX8_UserInput* channel = NewInput(c.type, c.value);
        ASSERT_NE(channel, nullptr);
        EXPECT_NEAR(channel->GetFloat(), c.expected, 1e-6f)
            << "info type " << c.type << ", info value " << c.value;
    }
    // The info type is mouse here, yet the answer is true because left shift is held: this query
    // looks at the modifiers whatever the channel is set to read.
    Ixo_DX8_UserInput* casQuery = NewInput(UI::kMouse, 0);
    EXPECT_TRUE(casQuery->GetIfCASPressed());

    // An unknown info type keeps whatever value the channel held.
    Ixo_DX8_UserInput* unknown = NewInput(6, 0);
    // 42 is neither the true nor the false value, so finding it again proves that the evaluation
    // left the value alone.
    unknown->SetFloat(42.0f);
    EXPECT_EQ(unknown->GetFloat(), 42.0f);
}

TEST_F(UserInputTest, NothingPressedGivesTheFalseValueAndNoMovement) {
    NextFrame();
    using UI = Ixo_DX8_UserInput;
    // Yes/no queries give the false value, while mouse movement gives 0. Without a stick, joystick
    // queries give 0 as well, and this includes value 3, which is a button.
    const struct {
        int type;
        int value;
        float expected;
    } cases[] = {
        {UI::kAnyKey, 0, kFalse},       {UI::kKeyboard, DIK_ESCAPE, kFalse},
        {UI::kExtraKey, 2, kFalse},     {UI::kMouse, UI::kButton0Down, kFalse},
        {UI::kMouse, UI::kMoveX, 0.0f}, {UI::kFirstJoystick, 0, 0.0f},
        {UI::kFirstJoystick, 3, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewInput(c.type, c.value)->GetFloat(), c.expected)
            << "info type " << c.type << ", info value " << c.value;
    EXPECT_FALSE(NewInput(UI::kMouse, 0)->GetIfCASPressed());
}

// Pressed and released queries answer true once per press or release, including a button
// already down (pressed) or up (released) at the first evaluation.
TEST_F(UserInputTest, ClickQueriesAnswerOncePerEdge) {
    using UI = Ixo_DX8_UserInput;
    // Each row lists the button per frame and the answer expected in that frame. In the first row
    // the button is down at once (yes), held (no), up (no), down again (yes) and held (no). The
    // first released row starts with the button up, which counts as one release.
    const struct {
        int value;
        std::vector<bool> down;
        std::vector<bool> answers;
    } cases[] = {
        {UI::kButton0Pressed, {true, true, false, true, true}, {true, false, false, true, false}},
        {UI::kButton0Pressed, {false, true, false, false}, {false, true, false, false}},
        {UI::kButton1Pressed, {false, true, true, false, true}, {false, true, false, false, true}},
        {UI::kButton0Released, {false, false, true, false}, {true, false, false, true}},
        {UI::kButton1Released, {true, true, false, false}, {false, false, true, false}},
    };
    for (const auto& c : cases) {
        // Every row needs a channel that has never been evaluated, because the first evaluation
        // has a rule of its own.
        Ixo_DX8_UserInput* channel = NewInput(UI::kMouse, c.value);
        // The comparison gives 1 for the two queries about button 1 and 0 for those about button
        // 0, which is just the button number that SetMouseButton needs.
        const int button = c.value == UI::kButton1Pressed || c.value == UI::kButton1Released;
        for (std::size_t frame = 0; frame < c.down.size(); ++frame) {
            input.SetMouseButton(button, c.down[frame]);
            // The channel is asked once in every frame. Skipping the question in a frame could
            // hide an edge, since the answer depends on what the channel saw before.
            NextFrame();
            EXPECT_EQ(channel->GetFloat(), c.answers[frame] ? kTrue : kFalse)
                << "info value " << c.value << ", frame " << frame;
        }
        input.Reset();
    }
}

// Mode 1 (editing) ignores input unless the channel inverted the modes; mode 2 always reads.
TEST_F(UserInputTest, UpdateModeDecidesWhetherInputCounts) {
    ASSERT_NE(manager, nullptr);
    // Switching swaps the meaning of modes 0 and 1 for that channel only, and mode 2 reads either
    // way. The mode itself belongs to the manager and is shared.
    const struct {
        int mode;
        bool switched;
        bool reads;
    } cases[] = {
        {0, false, true}, {1, false, false}, {2, false, true},
        {0, true, false}, {1, true, true},   {2, true, true},
    };
    for (const auto& c : cases) {
        manager->SetUpdateMode(c.mode);
        // The input is fed anew for each row because the reset at the end of the row clears it.
        // The stick has to be connected, or the ignored rows would pass simply for want of a
        // stick.
        Feed("frame 0 key down W\n"
             "frame 0 mouse move 4 0\n"
             "frame 0 joystick connect\n"
             "frame 0 joystick axis x 300\n"
             "frame 0 joystick button 0 down\n");
        NextFrame();
        // The channels are made after the mode is set and have not been evaluated yet, so the
        // switch in the loop below comes in time for their first reading.
        std::vector<Ixo_DX8_UserInput*> channels = {
            NewInput(Ixo_DX8_UserInput::kKeyboard, DIK_W),
            NewInput(Ixo_DX8_UserInput::kMouse, Ixo_DX8_UserInput::kMoveX),
            NewInput(Ixo_DX8_UserInput::kFirstJoystick, 0),
            NewInput(Ixo_DX8_UserInput::kFirstJoystick, 3),
            NewInput(Ixo_DX8_UserInput::kAnyKey, 0),
        };
        const float read[] = {kTrue, 4.0f, 0.3f, kTrue, kTrue};
        // When input is ignored, yes/no queries answer with the false value and numbers with 0.
        // The joystick button belongs to the first group here, unlike a button on a stick that is
        // not connected.
        const float ignored[] = {kFalse, 0.0f, 0.0f, kFalse, kFalse};
        for (std::size_t i = 0; i < channels.size(); ++i) {
            if (c.switched) channels[i]->SetSwitchEditRunMode();
            EXPECT_EQ(channels[i]->GetIfNoUpdate(), !c.reads) << "mode " << c.mode;
            EXPECT_NEAR(channels[i]->GetFloat(), c.reads ? read[i] : ignored[i], 1e-6f)
                << "mode " << c.mode << (c.switched ? " switched" : "") << ", channel " << i;
        }
        input.Reset();
    }
    // An invalid mode is refused with a message and the former one stays. The expected 2 is the
    // mode left by the last row of the table, so adding rows after it changes this check.
    manager->SetUpdateMode(7);
    EXPECT_EQ(manager->GetUpdateMode(), 2);
    EXPECT_TRUE(sink.Contains("Ixo_DX8_DirectInputManager::SetUpdateMode invalid mode 7"))
        << ::testing::PrintToString(sink.Texts());
}

// Windows outlive the engine that points at them.
PlatformWindow playerWindow(64, 64, "OrvanePlayer");
// The two windows differ only in the string given here, so that string is all the channel has to
// recognise the editor by.
PlatformWindow editorWindow(64, 64, "Orvane Editor");

// Without "always capture", a channel keeps its last value while the application is not in the
// foreground, except in the editor's window.
TEST_F(UserInputTest, WithoutAlwaysCaptureInputIsReadOnlyInTheForeground) {
    // The engine starts without a window and cannot be given none again: those cases first.
    const struct {
        // A null window stands for the engine as it starts. Those rows must stay at the top,
        // because once a row has set a window the later ones cannot go back.
        PlatformWindow* window;
        bool focused;
        bool alwaysCapture;
        bool reads;
    } cases[] = {
        {nullptr, false, true, true},       {nullptr, false, false, false},
        {&playerWindow, true, false, true}, {&playerWindow, false, false, false},
        {&playerWindow, false, true, true}, {&editorWindow, false, false, true},
    };
    for (const auto& c : cases) {
        if (c.window) {
            ext->SetWindowHandle(c.window);
            c.window->SetFocus(c.focused);
        }
        Ixo_DX8_UserInput* channel = NewInput(Ixo_DX8_UserInput::kKeyboard, DIK_SPACE);
        channel->SetAlwaysCapture(c.alwaysCapture);
        EXPECT_EQ(channel->GetAlwaysCapture(), c.alwaysCapture);
        // 3 is neither the true nor the false value. If it is still there after the frame, the
        // channel kept its old value instead of answering no.
        channel->SetFloat(3.0f);
        // The key is down in every row, so only the window, the focus and the capture setting can
        // make the results differ.
        input.SetKey(DIK_SPACE, true);
        NextFrame();
        EXPECT_EQ(channel->GetFloat(), c.reads ? kTrue : 3.0f)
            << (c.window ? c.window->GetClassName() : "no window") << " focused " << c.focused
            << " always " << c.alwaysCapture;
        input.Reset();
        // Both windows get their focus back so that the change made by one row does not reach the
        // next row or another test; the windows are globals and live on.
        playerWindow.SetFocus(true);
        editorWindow.SetFocus(true);
    }
}

// A key is named by its code on the US keyboard; on the US layout every code reads the key
// that sends it, modifiers and numeric pad included.
TEST_F(UserInputTest, EveryKeyCodeReadsItsOwnKey) {
    // One channel serves all codes, so every SetInfoValue must also replace the translation kept
    // from the code before. The loop starts at 1, leaving out code 0.
    Ixo_DX8_UserInput* channel = NewInput(Ixo_DX8_UserInput::kKeyboard, 0);
    for (int code = 1; code < 256; ++code) {
        channel->SetInfoValue(code);
        input.SetKey(code, true);
        NextFrame();
        EXPECT_EQ(channel->GetFloat(), kTrue) << std::hex << "code 0x" << code;
        // The key is released and read again before the next code. Without this, a key still down
        // could make the following code look right.
        input.SetKey(code, false);
        NextFrame();
        EXPECT_EQ(channel->GetFloat(), kFalse) << std::hex << "code 0x" << code;
    }
}

TEST_F(UserInputTest, VirtualKeysTranslateThroughTheFixedTable) {
    Ixo_DX8_UserInput* channel = NewInput(Ixo_DX8_UserInput::kKeyboard, 0);
    // The left column holds Windows virtual keys, the right one DirectInput codes. The virtual key
    // of 'A', 0x41, becomes 0x1E. Digits show that no simple offset would do: 0x30 for '0' gives
    // 0x0B, but 0x39 for '9' gives 0x0A.
    const struct {
        DWORD vk;
        DWORD code;
    } cases[] = {
        {0x08, 0x0E},
        {0x13, 0xC5},
        {0x90, 0x45},
        {0x21, 0xC9},
        {0x2E, 0xD3},
        {0x30, 0x0B},
        {0x39, 0x0A},
        {0x41, 0x1E},
        {0x5A, 0x2C},
        {0x60, 0x52},
        {0x6F, 0xB5},
        {0x70, 0x3B},
        {0x7B, 0x58},
        {0xA0, 0x2A},
        {0xA5, 0xB8},
        {0xBA, 0x27},
        {0xDE, 0x28},
        {0xFA, 0xA2},
        // Outside the table: answered unchanged.
        {0x10, 0x10},
        {0x6C, 0x6C},
        {0x00, 0x00},
        {0x1234, 0x1234},
    };
    for (const auto& c : cases)
        EXPECT_EQ(channel->GetDx8KeyFromVirtualKey(c.vk), c.code) << std::hex << "vk 0x" << c.vk;
}

// Changing the key, by SetInfoValue or by loading the record, makes the channel translate the
// key again instead of testing the one it translated first.
TEST_F(UserInputTest, ANewKeyIsTranslatedAgain) {
    // B is held throughout while the channel asks for A. The first reading answers no and makes
    // the channel translate A, which is needed before a stale translation can show at all.
    Ixo_DX8_UserInput* channel = NewInput(Ixo_DX8_UserInput::kKeyboard, DIK_A);
    input.SetKey(DIK_B, true);
    NextFrame();
    EXPECT_EQ(channel->GetFloat(), kFalse);
    channel->SetInfoValue(DIK_B);
    NextFrame();
    EXPECT_EQ(channel->GetFloat(), kTrue);

    // The record of a channel asking for B, loaded into the one that has translated A.
    Ixo_DX8_UserInput* source = NewInput(Ixo_DX8_UserInput::kKeyboard, DIK_B);
    // Going back to A and reading once more renews the translation of A, so that the load that
    // follows has something to replace.
    channel->SetInfoValue(DIK_A);
    NextFrame();
    EXPECT_EQ(channel->GetFloat(), kFalse);
    KryFileSaver saver(&engine);
    saver.OpenMemory();
    ASSERT_TRUE(source->SaveChannel(saver));
    KryFileLoader loader(&engine);
    loader.SetBuffer(saver.GetBuffer(), static_cast<int>(saver.GetBufferSize()), false);
    ASSERT_TRUE(channel->LoadChannel(loader, group));
    // The stored number alone would be right even with a stale translation. Only the reading in
    // the next frame shows that B is really the key being tested.
    EXPECT_EQ(channel->GetInfoValue(), DIK_B);
    NextFrame();
    EXPECT_EQ(channel->GetFloat(), kTrue);
}

// The record passes through a whole group file, not just through SaveChannel and LoadChannel. A
// channel with changed settings and one with none are saved side by side.
TEST_F(UserInputTest, RecordRoundTrip) {
    Ixo_DX8_UserInput* channel = NewInput(Ixo_DX8_UserInput::kFirstJoystick, 27);
    channel->SetTrueValue(-0.5f);
    channel->SetFalseValue(1e30f);
    channel->SetAlwaysCapture(false);
    // This channel is not made by NewInput, which would overwrite the very starting values that
    // are to be checked.
    Ixo_DX8_UserInput* defaults = CreateAs<Ixo_DX8_UserInput>(kUserInputChannelGuid);
    ASSERT_NE(defaults, nullptr);

    const std::string file = install.Path() + "/input.cgr";
    ASSERT_TRUE(group->SaveChannelGroup(file.c_str()));
    Kry_ChannelGroup* loaded = engine.CreateNewGroup("Loaded", false, 0);
    ASSERT_TRUE(loaded->LoadChannelGroupFromFile(file.c_str(), false));
    // Channels come back in the order of their creation, so index 0 is the changed one and index 1
    // the one with the starting values.
    auto* copy = static_cast<Ixo_DX8_UserInput*>(loaded->GetChannel(0));
    auto* defaultCopy = static_cast<Ixo_DX8_UserInput*>(loaded->GetChannel(1));
    ASSERT_TRUE(copy && defaultCopy);
    EXPECT_STREQ(copy->GetChannelName(), "DX8 UserInput");
    EXPECT_EQ(copy->GetInfoType(), Ixo_DX8_UserInput::kFirstJoystick);
    EXPECT_EQ(copy->GetInfoValue(), 27);
    // The numbers are stored as floats and come back bit for bit, so exact comparison is right
    // here, even for 1e30.
    EXPECT_EQ(copy->GetTrueValue(), -0.5f);
    EXPECT_EQ(copy->GetFalseValue(), 1e30f);
    EXPECT_FALSE(copy->GetAlwaysCapture());
    // The values a new channel starts with.
    EXPECT_EQ(defaultCopy->GetInfoType(), Ixo_DX8_UserInput::kMouse);
    EXPECT_EQ(defaultCopy->GetInfoValue(), 0);
    EXPECT_EQ(defaultCopy->GetTrueValue(), 1.0f);
    EXPECT_EQ(defaultCopy->GetFalseValue(), 0.0f);
    EXPECT_TRUE(defaultCopy->GetAlwaysCapture());
    EXPECT_TRUE(sink.messages.empty() || !sink.Contains("wrong size"));
}

// A block of the wrong size is refused with a message naming the channel; its member keeps
// its value and the other blocks still load.
TEST_F(UserInputTest, MalformedRecordBlocksAreRefused) {
    // The number fields take 4 bytes and the flag takes 1. The rows give 2, 5, 0 and 400 bytes for
    // the numbers and 2 for the flag, so short, empty and oversized blocks all occur. Copying the
    // 400 bytes unchecked would run far past a 4-byte member.
    const struct {
        const char* tag;
        std::vector<unsigned char> data;
    } cases[] = {
        {"DIIT", {1, 0}}, {"DIIV", {1, 0, 0, 0, 0}},
        {"DITV", {}},     {"DIFV", std::vector<unsigned char>(400, 0x41)},
        {"DIAC", {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // Old messages are dropped, so the report found below must come from this row's load.
        sink.messages.clear();
        Kry_ChannelGroup* source = engine.CreateNewGroup("Source", false, 0);
        auto* channel = CreateAs<Ixo_DX8_UserInput>(kUserInputChannelGuid, false, source);
        ASSERT_NE(channel, nullptr);
        const std::string file = install.Path() + "/damaged.cgr";
        {
            KryFileSaver saver(&engine);
            ASSERT_TRUE(saver.OpenSaveFile(file.c_str(), false));
            // The group file is put together by hand: the header with a count of one channel, then
            // the channel's index and type, its base part, its own blocks and the closing tag. The
            // loader expects this layout, so a change to the saved format must be repeated here.
            saver.SaveTag("KRYG");
            saver.SaveInt("CHCO", 1);
            unsigned char guid[16];
            GuidToBytes(kUserInputChannelGuid, guid);
            saver.SaveInt("CHIX", channel->GetChannelIDIndexNr());
            saver.SaveBlock("CHID", guid, 16);
            // The qualified call writes only the part of the base class. A plain call would also
            // write the channel's own blocks, leaving no place for the damaged one.
            channel->Kry_Channel::SaveChannel(saver);
            // The record in its order, with the damaged block in place of its own.
            const std::string damaged = c.tag;
            auto block = [&](const char* tag, const void* data, DWORD size) {
                // Only the block whose tag matches the row is replaced; the other four are written
                // properly, in their usual order.
                if (damaged == tag)
                    saver.SaveBlock(tag, c.data.data(), static_cast<DWORD>(c.data.size()));
                else
                    saver.SaveBlock(tag, data, size);
            };
            // Every value written differs from what a new channel starts with (1, 0, 1, 0 and
            // true). Each member therefore shows whether it was loaded or kept its starting value.
            const std::int32_t type = 3, value = 9;
            const float t = 7.0f, f = 8.0f;
            const unsigned char off = 0;
            block("DIIT", &type, 4);
            block("DIIV", &value, 4);
            block("DITV", &t, 4);
            block("DIFV", &f, 4);
            block("DIAC", &off, 1);
            saver.SaveTag("CBTD");
            // The file has to be closed before it is loaded further down, and a failure to write
            // it ends the test here instead of looking like a load error.
            ASSERT_TRUE(saver.CloseSaveFile());
        }
        // The source group has served its purpose once the file exists, and deleting it keeps
        // groups from piling up over the rows.
        engine.DeleteChannelGroup(source->GetGroupIndex());

        Kry_ChannelGroup* loaded = engine.CreateNewGroup("Loaded", false, 0);
        ASSERT_TRUE(loaded->LoadChannelGroupFromFile(file.c_str(), false));
        auto* copy = static_cast<Ixo_DX8_UserInput*>(loaded->GetChannel(0));
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(sink.Contains(
            std::string("Ixo_DX8_UserInput::LoadChannel: a block has the wrong size ") +
            copy->GetChannelName()))
            << ::testing::PrintToString(sink.Texts());
        const std::string damaged = c.tag;
        // For the row that damages DIIT, the type stays at the starting 1 while the value, the two
        // answers and the flag read 9, 7, 8 and false. One refused block must not stop or shift
        // the ones after it.
        EXPECT_EQ(copy->GetInfoType(), damaged == "DIIT" ? 1 : 3);
        EXPECT_EQ(copy->GetInfoValue(), damaged == "DIIV" ? 0 : 9);
        EXPECT_EQ(copy->GetTrueValue(), damaged == "DITV" ? 1.0f : 7.0f);
        EXPECT_EQ(copy->GetFalseValue(), damaged == "DIFV" ? 0.0f : 8.0f);
        // The flag was written as 0 and starts as true, so it is true only when its own block was
        // the damaged one.
        EXPECT_EQ(copy->GetAlwaysCapture(), damaged == "DIAC");
        engine.DeleteChannelGroup(loaded->GetGroupIndex());
    }
}

TEST_F(UserInputTest, ChannelTypeAndDependencies) {
    Ixo_DX8_UserInput* channel = NewInput(Ixo_DX8_UserInput::kMouse, 0);
    ChannelType type = channel->GetChannelType();
    EXPECT_STREQ(type.name, "DX8 UserInput");
    EXPECT_EQ(type.typeGuid, kUserInputChannelGuid);
    EXPECT_EQ(type.baseTypeGuid, kFloatChannelGuid);
    // The manager is shared through the engine and is not a child of the channel, so the channel
    // reports no children.
    EXPECT_EQ(channel->GetChildCount(), 0);
    // Every channel shares the engine's one manager.
    Ixo_DX8_UserInput* other = NewInput(Ixo_DX8_UserInput::kMouse, 0);
    Feed("frame 0 mouse move 3 0");
    NextFrame();
    // Addresses are compared, not contents: two separate records with equal values would not pass.
    EXPECT_EQ(channel->GetDirectInputInfo(), other->GetDirectInputInfo());
    EXPECT_EQ(channel->GetDirectInputInfo(), manager->GetDirectInput());
}

// The manager takes one snapshot per frame: every reader in a frame sees the same movement,
// and the movement is gone the frame after.
TEST_F(UserInputTest, ManagerTakesOneSnapshotPerFrame) {
    ASSERT_NE(manager, nullptr);
    // Both channels ask for the same movement, so any difference between them comes from when they
    // are asked.
    Ixo_DX8_UserInput* first = NewInput(Ixo_DX8_UserInput::kMouse, Ixo_DX8_UserInput::kMoveX);
    Ixo_DX8_UserInput* second = NewInput(Ixo_DX8_UserInput::kMouse, Ixo_DX8_UserInput::kMoveX);
    input.MoveMouse(6, 0);
    NextFrame();
    input.MoveMouse(100, 0); // arrives during the frame: counts for the next one
    EXPECT_EQ(first->GetFloat(), 6.0f);
    // The manager is called a second time within the frame. If it took another snapshot, the
    // second channel would read 100 instead of 6, and the movement would be missing from the next
    // frame.
    manager->CallChannel();
    EXPECT_EQ(second->GetFloat(), 6.0f);
    NextFrame();
    EXPECT_EQ(first->GetFloat(), 100.0f);
    // Nothing has moved since the 100 was handed over, so this frame reads 0 and not the last
    // movement again.
    NextFrame();
    EXPECT_EQ(second->GetFloat(), 0.0f);

    // Unacquired, the record reads as nothing at all, and what happened meanwhile is dropped.
    input.SetKey(DIK_SPACE, true);
    // The key goes down before the manager lets go of the input, the mouse moves after. This tells
    // lasting state from movement when the input is taken back.
    manager->Unacquire();
    input.MoveMouse(9, 9);
    NextFrame();
    EXPECT_FALSE(manager->GetIfAcquired());
    // The key is still held in the input state, but the record must show it as up as long as the
    // manager is not acquired.
    EXPECT_EQ(manager->GetDirectInput()->keys[DIK_SPACE], 0);
    EXPECT_TRUE(manager->Acquire());
    // After acquiring, a new frame is needed to fill the record. The held key is back at 0x80,
    // while the 9 units moved in between are gone; otherwise the view would jump on return.
    NextFrame();
    EXPECT_EQ(manager->GetDirectInput()->keys[DIK_SPACE], 0x80);
    EXPECT_EQ(manager->GetDirectInput()->mouseDeltaX, 0);

    EXPECT_EQ(manager->GetJoystickCount(), 0);
    EXPECT_EQ(manager->GetJoystickState(0), nullptr);
    // The count follows the snapshot, so the new stick is asked for only after another frame.
    input.SetJoystickConnected(true);
    NextFrame();
    EXPECT_EQ(manager->GetJoystickCount(), 1);
    EXPECT_NE(manager->GetJoystickState(0), nullptr);
    // With one stick connected, only index 0 has a state. Negative indexes must be refused just
    // like those past the end.
    for (int index : {1, 2, -1})
        EXPECT_EQ(manager->GetJoystickState(index), nullptr) << index;
}

} // namespace

namespace {

// An installation whose DirectInput manager module has gone: the channel says so once, and
// reads no input (no for every yes/no query, 0 for every number).
class WithoutManagerTest : public InstalledModulesTest {};

TEST_F(WithoutManagerTest, ChannelReadsNothingAndSaysWhy) {
    // The module has to be gone before the first channel asks for the manager. This is why the
    // class does not build on UserInputTest, whose constructor already fetches the manager.
    std::filesystem::remove(install.Path() + "/channels/B973720E-2CC1-4F5C-A35A-33A152E2453E.dll");
    // This fixture does not clear the shared input state itself, so the test does it here and once
    // more at its end.
    InputState::Get().Reset();
    InputState::Get().SetKey(DIK_SPACE, true);
    // Key, movement and stick are all present, so the empty answers below can only come from the
    // missing manager.
    InputState::Get().MoveMouse(3, 3);
    InputState::Get().SetJoystickConnected(true);
    NextFrame();
    using UI = Ixo_DX8_UserInput;
    const struct {
        int type;
        int value;
        float expected;
    } cases[] = {
        {UI::kKeyboard, DIK_SPACE, kFalse},
        {UI::kAnyKey, 0, kFalse},
        {UI::kExtraKey, 0, kFalse},
        {UI::kMouse, UI::kMoveX, 0.0f},
        {UI::kMouse, UI::kButton0Pressed, kFalse},
        {UI::kFirstJoystick, 0, 0.0f},
    };
    for (const auto& c : cases) {
        // Clearing the messages for each row makes every new channel report the missing manager
        // itself.
        sink.messages.clear();
        auto* channel = CreateAs<UI>(kUserInputChannelGuid);
        ASSERT_NE(channel, nullptr);
        EXPECT_TRUE(sink.Contains("DX8 UserInput: Error creating unique channel"))
            << ::testing::PrintToString(sink.Texts());
        channel->SetInfoType(c.type);
        channel->SetInfoValue(c.value);
        channel->SetTrueValue(kTrue);
        channel->SetFalseValue(kFalse);
        EXPECT_EQ(channel->GetFloat(), c.expected) << c.type << " " << c.value;
        // Callers of this getter have to expect null when there is no manager. The channel then
        // also says that it does not update, just as it does when a mode makes it ignore input.
        EXPECT_EQ(channel->GetDirectInputInfo(), nullptr);
        EXPECT_TRUE(channel->GetIfNoUpdate());
        EXPECT_FALSE(channel->GetIfCASPressed());
    }
    InputState::Get().Reset();
}

} // namespace
