/*
 * Exercises the engine object and its extended interface directly, without the control object. The
 * tests follow the frame counter, the delivery of events to subscribed channels, registry reads
 * into fixed buffers, the folders added to PATH and the choice of the start group. Event 0 is
 * fired by a frame and event 1 by a window message; after Release neither reaches a subscriber.
 * The fixture registers the engine as the global one before a test and releases it afterwards.
 */
#include "Engine.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Kry_ChannelGroup.h"
#include "Registry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orvtest;

namespace {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        globalEngine = &engine;
        ext->SetInstallDir(install.Path().c_str());
        ext->SetOrvaneRegKey("Software\\OrvaneTest");
    }
    void TearDown() override {
        // Release comes before the global is cleared, so the engine can still be found while it
        // shuts down. One test has already called Release itself, so a second call has to be
        // harmless.
        ext->Release();
        globalEngine = nullptr;
    }

    ScopedRegistry registry;
    TempDir install;
    RecordingSink sink;
    EngineInterface engine;
    // Initialised from the engine, so it must stay declared after it.
    EngineInterfaceExt* ext = engine.interfaceExt;
};

TEST_F(EngineTest, TreeCountWrapsAfter30000ForEngineAndGroup) {
    Kry_ChannelGroup group(&engine);
    // The counter takes the values 0 to 30000: 30000 calls reach the top and the next one returns
    // to 0.
    for (int i = 0; i < 30000; ++i)
        ext->IncreaseTreeCount();
    EXPECT_EQ(engine.GetTreeCalculateCount(), 30000);
    ext->IncreaseTreeCount();
    EXPECT_EQ(engine.GetTreeCalculateCount(), 0);

    engine.SetTreeCalculateCount(0);
    // A group needs one call more than the engine to show 30000, because its first call only
    // brings it to 0.
    for (int i = 0; i < 30001; ++i)
        group.IncreaseTreeCount();
    EXPECT_EQ(group.GetTreeCalculateCount(), 30000);
    group.IncreaseTreeCount();
    EXPECT_EQ(group.GetTreeCalculateCount(), 0);
}

TEST_F(EngineTest, CurrentEventFollowsFramesMessagesAndShutdown) {
    TestChannel listener;
    engine.AddChannelToEvent(&listener, 0);
    engine.AddChannelToEvent(&listener, 1);
    EXPECT_EQ(ext->GetCurrentEvent(), -1);

    // The start value -2 is none of the values expected here, so a callback that does not run is
    // noticed.
    int seenDuringFrame = -2;
    listener.onEvent = [&](TestChannel&, int event) {
        if (event == 0) seenDuringFrame = ext->GetCurrentEvent();
    };
    ext->IncreaseTreeCount();
    EXPECT_EQ(seenDuringFrame, 0);
    // The event number is not reset when the frame ends; it stays until the next event replaces
    // it.
    EXPECT_EQ(ext->GetCurrentEvent(), 0);

    ext->ProcessWindowMessage(0x0100, 65, 7);
    EXPECT_EQ(ext->GetCurrentEvent(), 1);
    ASSERT_EQ(listener.events.size(), 2u);
    // The event parameter carries the address of the message. It is read after
    // ProcessWindowMessage has returned, so the message has to be stored somewhere that outlives
    // the call.
    auto* message = reinterpret_cast<const WindowMessage*>(listener.events[1].second);
    EXPECT_EQ(message->message, 0x0100u);
    EXPECT_EQ(message->wParam, 65u);
    EXPECT_EQ(message->lParam, 7);

    ext->Release();
    EXPECT_EQ(ext->GetCurrentEvent(), -3);
    ext->IncreaseTreeCount();
    ext->ProcessWindowMessage(1, 2, 3);
    EXPECT_EQ(listener.events.size(), 2u);
}

TEST_F(EngineTest, SubscriptionsAreNotDeduplicatedAndRemovedTogether) {
    TestChannel twice;
    engine.AddChannelToEvent(&twice, 1);
    engine.AddChannelToEvent(&twice, 1);
    // A null channel and a negative event number are ignored. The two valid subscriptions each
    // deliver the message, and one removal takes away both.
    engine.AddChannelToEvent(nullptr, 1);
    engine.AddChannelToEvent(&twice, -4);
    ext->ProcessWindowMessage(5, 0, 0);
    EXPECT_EQ(twice.events.size(), 2u);
    engine.RemoveChannelFromEvent(&twice, 1);
    ext->ProcessWindowMessage(5, 0, 0);
    EXPECT_EQ(twice.events.size(), 2u);
}

TEST_F(EngineTest, ChannelsSubscribedDuringAWalkAreReachedInIt) {
    TestChannel first;
    TestChannel late;
    first.onEvent = [&](TestChannel&, int) {
        // The condition keeps the callback from subscribing the late channel again once it has
        // been reached.
        if (late.events.empty()) engine.AddChannelToEvent(&late, 7);
    };
    engine.AddChannelToEvent(&first, 7);
    // The walk must notice an entry appended while it runs. With an end fixed beforehand the late
    // channel would miss this event.
    engine.implementation->FireEvent(7, 42);
    ASSERT_EQ(late.events.size(), 1u);
    EXPECT_EQ(late.events[0].second, 42u);
}

TEST_F(EngineTest, RegistryReadsFollowTheBufferRules) {
    std::string value150(150, 'v');
    ASSERT_TRUE(ext->SetRegData("Long", value150.c_str()));
    char buffer[200];
    std::memset(buffer, '#', sizeof buffer);
    // The 150 characters do not fit into 99, so the read fails and leaves the buffer as it was. A
    // size of 151 has room for the terminator as well.
    EXPECT_FALSE(ext->GetRegData("Long", buffer, 99));
    EXPECT_EQ(buffer[0], '#');
    ASSERT_TRUE(ext->GetRegData("Long", buffer, 151));
    EXPECT_EQ(std::string(buffer), value150);
    ASSERT_TRUE(ext->GetRegData("Long", buffer, 150)); // fits without its terminator: cut by one
    EXPECT_EQ(std::string(buffer), std::string(149, 'v'));

    DWORD number = 5;
    ASSERT_EQ(RegistrySetValue("Software\\OrvaneTest", "Number", REG_DWORD, &number, 4),
              RegistryStatus::Ok);
    // A value of another type than text counts as a failed read, just like a missing value or a
    // missing key.
    EXPECT_FALSE(ext->GetRegData("Number", buffer, 100));
    EXPECT_FALSE(ext->GetRegData("Missing", buffer, 100));
    ext->SetOrvaneRegKey("Software\\NoSuchKey");
    EXPECT_FALSE(ext->GetRegData("Long", buffer, 200));
}

TEST_F(EngineTest, PathGainsTheModuleFoldersAsWholeEntries) {
    const std::string dir = install.Path();
    const std::string channels = dir + "/channels", third = dir + "/3rd";
    struct Case {
        const char* name;
        const char* before; // null: PATH unset
        std::string after;
    };
    const std::string both = "/x:" + channels + ":/y:" + third;
    // These entries begin with the install folder's own text but name other folders, such as
    // "<dir>ane/channels". A plain substring search for the folder would take them for present;
    // comparing whole entries adds both.
    const std::string longer = "/x:" + dir + "ane/channels:" + dir + "ane/3rd";
    const std::string inside = "/x:" + dir + "/elsewhere";
    const std::string oneOfTwo = channels + ":/usr/bin";
    // Missing folders go to the front, channels before 3rd, and a folder already listed is neither
    // repeated nor moved. With PATH unset or empty the result has no trailing colon, which would
    // otherwise add an empty entry.
    const Case cases[] = {
        {"plain", "/usr/bin:/bin", channels + ":" + third + ":/usr/bin:/bin"},
        {"both present", both.c_str(), both},
        {"longer folder names", longer.c_str(), channels + ":" + third + ":" + longer},
        {"the install folder inside an entry", inside.c_str(),
         channels + ":" + third + ":" + inside},
        {"one of the two present", oneOfTwo.c_str(), third + ":" + oneOfTwo},
        {"unset", nullptr, channels + ":" + third},
        {"empty", "", channels + ":" + third},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard path("PATH", c.before);
        // The same engine is initialised once per case, so the outcome must depend on the current
        // PATH and not on an earlier call.
        ASSERT_TRUE(ext->InitEngine(nullptr, "TestClass"));
        ASSERT_NE(std::getenv("PATH"), nullptr);
        EXPECT_EQ(std::string(std::getenv("PATH")), c.after);
    }
    EXPECT_STREQ(engine.GetEngineClassName(), "TestClass");
}

TEST_F(EngineTest, SettingsAreCutToTheirFields) {
    // Of the 450 characters 299 are kept. A null folder afterwards is ignored and leaves that text
    // in place.
    std::string longDir(450, 'd');
    ext->SetInstallDir(longDir.c_str());
    EXPECT_EQ(std::string(engine.GetInstallDir()), std::string(299, 'd'));
    ext->SetInstallDir(nullptr);
    EXPECT_EQ(std::string(engine.GetInstallDir()), std::string(299, 'd'));
    ext->SetWindowHandle(nullptr);
    EXPECT_EQ(engine.GetWindowHandle(), nullptr);
}

TEST_F(EngineTest, StartGroupOutsideTheTableRunsNothing) {
    TestChannel* start = new TestChannel();
    Kry_ChannelGroup* group = engine.CreateNewGroup("Main", false, 0);
    ASSERT_NE(group, nullptr);
    group->AddChannel(start);
    ext->UpdateChannelTree();
    EXPECT_EQ(start->computations, 1);
    // Only group 0 exists, so index 7 selects nothing and the computation count stays at 1.
    ext->SetStartGroup(7);
    ext->UpdateChannelTree();
    EXPECT_EQ(start->computations, 1);
}

} // namespace
