/*
 * Checks how diagnostic texts are composed and where they end up. The engine's message functors
 * build a text and pass it to the global output sink; without a sink the plain calls are silent,
 * while a direct ShowMessage opens a box. Debug slots are a separate store of short texts, read
 * back by index. The last group of tests constructs the error log sink, which takes its on/off
 * switch from the registry, so the install folder and the registry key have to be set before it is
 * made.
 */
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "ErrorLogOutPut.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <regex>

using namespace orvtest;

namespace {

TEST(MessageFunctionsTest, SilentWithoutSinkButShowMessageFallsBackToABox) {
    DebugOutPut* saved = debugOutPut;
    // Without a sink the three calls below have nowhere to deliver their text, and they must not
    // open a box instead.
    debugOutPut = nullptr;
    RecordingPresenter presenter;
    EngineInterface engine;

    engine.showErrorMessage("nothing");
    engine.showErrorMessage("nothing", 5);
    engine.showDebugMessage(1.5f);
    EXPECT_TRUE(presenter.boxes.empty());

    // Pairs a functor with the caption its box must carry. The three user message kinds share the
    // caption "Error", even the info and warning ones.
    struct Case {
        ShowDebugMessage* functor;
        const char* caption;
    };
    const Case cases[] = {
        {&engine.showDebugMessage, "Debug"},     {&engine.showErrorMessage, "Error"},
        {&engine.showInfoMessage, "Info"},       {&engine.showMessageBox, "Message"},
        {&engine.showUserInfoMessage, "Error"},  {&engine.showUserWarningMessage, "Error"},
        {&engine.showUserErrorMessage, "Error"},
    };
    for (const Case& c : cases)
        c.functor->ShowMessage("direct");
    // Stops the test here on a wrong count, because the loop below indexes the boxes by case
    // number.
    ASSERT_EQ(presenter.boxes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(presenter.boxes[i].caption, cases[i].caption);
        EXPECT_EQ(presenter.boxes[i].text, "direct");
        EXPECT_EQ(presenter.boxes[i].type, MB_OK);
    }
    debugOutPut = saved;
}

TEST(MessageFunctionsTest, ComposesTextsNumbersAndGuids) {
    RecordingSink sink;
    EngineInterface engine;
    GUID guid{0x0D762706, 0x382C, 0x4BDD, {0xA1, 0xC7, 0xE9, 0x55, 0x4B, 0x9F, 0x8B, 0xA7}};

    // Two parts are joined with one space, so a text that already ends in a space gives two: "hr :
    // 5". An integer after a text gets no point, but a float with a whole value does, as in "value
    // 2.".
    engine.showErrorMessage("hr : ", 5);
    engine.showErrorMessage("value", 2.0f);
    // The float is widened to double before printing, which exposes its rounding: 0.1f appears as
    // 0.10000000149011612.
    engine.showErrorMessage(0.1f);
    engine.showErrorMessage(5);
    // 16777217 is 2^24 + 1, which a float cannot hold; the expected 16777216 pins down that the
    // number passes through a float on its way to the text.
    engine.showErrorMessage(static_cast<DWORD>(16777217));
    engine.showErrorMessage(0.25);
    engine.showErrorMessage("first", "second");
    engine.showErrorMessage("first", static_cast<const char*>(nullptr));
    // A null first text drops the whole message, while a null second text leaves the first with
    // its trailing space. The twelve calls therefore yield ten messages, and the order of the
    // expected list depends on it.
    engine.showErrorMessage(static_cast<const char*>(nullptr), "second");
    engine.showErrorMessage(static_cast<const char*>(nullptr));
    engine.showErrorMessage(guid);
    engine.showInfoMessage("info");

    const std::vector<std::string> expected = {
        "hr :  5",      "value 2.",  "0.10000000149011612",
        "5.",           "16777216.", "0.25",
        "first second", "first ",    "0D762706-382C-4BDD-A1C7-E9554B9F8BA7",
        "info"};
    EXPECT_EQ(sink.Texts(), expected);
    EXPECT_EQ(sink.messages.back().type, DEBUGMESSAGE_INFO);
    EXPECT_EQ(sink.messages.front().type, DEBUGMESSAGE_ERROR);
}

TEST(MessageFunctionsTest, ComposedMessagesHoldAtMost499Characters) {
    RecordingSink sink;
    EngineInterface engine;
    std::string longText(600, 'x');
    // The two composed messages lose everything past 499 characters, including the appended 7 and
    // "tail". The single text is passed on uncomposed and keeps all 600.
    engine.showErrorMessage(longText.c_str(), 7);
    engine.showErrorMessage(longText.c_str(), "tail");
    engine.showErrorMessage(longText.c_str());
    ASSERT_EQ(sink.messages.size(), 3u);
    EXPECT_EQ(sink.messages[0].text, std::string(499, 'x'));
    EXPECT_EQ(sink.messages[1].text, std::string(499, 'x'));
    EXPECT_EQ(sink.messages[2].text, longText);
}

TEST(ShowDebugTest, WritesFormattedTextsIntoSlots) {
    EngineInterface engine;
    struct Case {
        std::function<void()> write;
        int slot;
        const char* expected;
    };
    // Both lengths are beyond the 289 characters a slot accepts, so slots 7, 8 and 9 stay empty
    // whatever is appended.
    std::string text350(350, 'a');
    std::string text351(351, 'a');
    // Unlike the message functors, these calls join their parts without a space: "count" and 12
    // give "count12". A lone whole number still gets its point, as in "7.". The cases use
    // different slots, so a refused write cannot be hidden by an earlier text.
    const Case cases[] = {
        {[&] { engine.showDebug("plain", 0); }, 0, "plain"},
        {[&] { engine.showDebug("count ", 12, 1); }, 1, "count 12"},
        {[&] { engine.showDebug("count", 12, 2); }, 2, "count12"},
        {[&] { engine.showDebug(2.5f, 3); }, 3, "2.5"},
        {[&] { engine.showDebug(7, 4); }, 4, "7."},
        {[&] { engine.showDebug("a", "b", 5); }, 5, "ab"},
        {[&] { engine.showDebug("x=", 0.5f, 6); }, 6, "x=0.5"},
        {[&] { engine.showDebug(text351.c_str(), 1, 7); }, 7, ""},
        {[&] { engine.showDebug(text350.c_str(), 1, 8); }, 8,
         ""}, // passed on, then too long for a slot
        {[&] { engine.showDebug(text350.c_str(), std::string(50, 'b').c_str(), 9); }, 9, ""},
    };
    for (const Case& c : cases) {
        c.write();
        EXPECT_STREQ(engine.interfaceExt->GetDebug(c.slot), c.expected) << "slot " << c.slot;
    }
}

TEST(DebugSlotsTest, StoreTextsShorterThan290Characters) {
    EngineInterface engine;
    EngineInterfaceExt* ext = engine.interfaceExt;
    std::string text289(289, 'k');
    ext->DebugOut(text289.c_str(), 3);
    EXPECT_EQ(std::string(ext->GetDebug(3)), text289);
    // A text of 290 characters is refused and not cut, so the slot keeps the 289 characters stored
    // before.
    ext->DebugOut(std::string(290, 'z').c_str(), 3);
    EXPECT_EQ(std::string(ext->GetDebug(3)), text289);
    // Valid slots run from 0 to 9. Writing outside them is ignored, and reading there returns null
    // instead of an empty text.
    ext->DebugOut("ignored", 10);
    ext->DebugOut("ignored", -1);
    EXPECT_EQ(ext->GetDebug(10), nullptr);
    EXPECT_EQ(ext->GetDebug(-1), nullptr);
}

// Supplies an engine with its own registry and install folder. The engine is declared last and so
// destroyed first, while the registry, the folder and the box recorder still exist.
class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.interfaceExt->SetInstallDir(install.Path().c_str());
        engine.interfaceExt->SetOrvaneRegKey("Software\\OrvaneTest");
    }
    // Reads the file afresh on every call, so a saved result can be compared with a later one to
    // show that nothing was added.
    std::string Log() { return ReadFile(install.File("error.log")); }

    ScopedRegistry registry;
    TempDir install;
    RecordingPresenter presenter;
    EngineInterface engine;
};

TEST_F(ErrorLogTest, MissingSwitchWritesNoLogAndCreatesTheSwitch) {
    // Constructing the sink looks up the switch; when it is missing, logging stays off and the
    // value "No" is written for the next start.
    ErrorLogOutPut sink(&engine);
    EXPECT_FALSE(sink.GetWriteErrorLog());
    char value[100] = {};
    ASSERT_TRUE(engine.interfaceExt->GetRegData("WriteErrorLog", value, 99));
    EXPECT_STREQ(value, "No");

    // The switch governs only the file: a message-box message still opens its box with logging
    // off.
    DebugMessage message;
    message.SetDebugMessage("boxed");
    message.SetMessageType(DEBUGMESSAGE_MESSAGEBOX);
    sink.ShowDebugMessage(&message);
    EXPECT_EQ(Log(), "");
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0], (Box{"boxed", "Message", MB_OK}));
}

TEST_F(ErrorLogTest, SwitchValues) {
    // Only "no", in whatever case, turns logging off here. Any other value in the table turns it
    // on, the empty one included.
    const std::pair<const char*, bool> cases[] = {{"no", false}, {"NO", false}, {"No", false},
                                                  {"Yes", true}, {"1", true},   {"", true}};
    for (const auto& [value, writes] : cases) {
        engine.interfaceExt->SetRegData("WriteErrorLog", value);
        ErrorLogOutPut sink(&engine);
        EXPECT_EQ(sink.GetWriteErrorLog(), writes) << "'" << value << "'";
    }
}

TEST_F(ErrorLogTest, WritesOneLinePerMessage) {
    engine.interfaceExt->SetRegData("WriteErrorLog", "Yes");
    ErrorLogOutPut sink(&engine);
    struct Case {
        int type;
        const char* text;
        const char* prefix;
    };
    // The space in "Info : " pads the prefix to the same seven characters as "Debug: " and "Error:
    // ". Message-box and user messages are logged without a prefix.
    const Case cases[] = {{DEBUGMESSAGE_DEBUG, "d", "Debug: "},
                          {DEBUGMESSAGE_ERROR, "e", "Error: "},
                          {DEBUGMESSAGE_INFO, "i", "Info : "},
                          {DEBUGMESSAGE_MESSAGEBOX, "m", ""},
                          {DEBUGMESSAGE_USERERROR, "two\nlines", ""}};
    for (const Case& c : cases) {
        DebugMessage message;
        message.SetDebugMessage(c.text);
        message.SetMessageType(c.type);
        sink.ShowDebugMessage(&message);
    }
    std::string log = Log();
    std::string pattern;
    // Prefixes and texts contain no characters special to a regular expression, so they can be
    // inserted as they are. The match must cover the whole file, so a surplus line fails too, and
    // the line break inside "two\nlines" has to survive unchanged.
    for (const Case& c : cases)
        pattern += std::string(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )") + c.prefix + c.text + "\r\n";
    EXPECT_TRUE(std::regex_match(log, std::regex(pattern))) << log;
    EXPECT_EQ(presenter.boxes.size(), 1u); // only the message-box kind opens a box

    // Turning the sink off stops both outputs, the log line and the box, although the registry
    // switch still says "Yes".
    sink.SetUseDebug(false);
    DebugMessage message;
    message.SetDebugMessage("dropped");
    message.SetMessageType(DEBUGMESSAGE_MESSAGEBOX);
    sink.ShowDebugMessage(&message);
    EXPECT_EQ(Log(), log);
    EXPECT_EQ(presenter.boxes.size(), 1u);
}

} // namespace
