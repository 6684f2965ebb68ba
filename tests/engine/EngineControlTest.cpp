/*
 * Drives the engine through the control object a host application uses: set folder and key,
 * initialise, then run frames, pass on window messages and load projects. Most tests initialise
 * first and add a start group with one counting channel, so that a frame leaves a visible trace.
 * Others make an allocation fail and check the message box, the global output sink and a later
 * retry. Calls made before initialisation, or after a failed one, must do nothing.
 */
#include "EngineControl.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "EngineTestHooks.h"
#include "Kry_ChannelGroup.h"
#include "Registry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace orvtest;

namespace {

class EngineControlTest : public ::testing::Test {
protected:
    // Both settings have to precede Init, because the log sink made there needs the registry key
    // for its switch and the folder for its file.
    void SetUp() override {
        control->SetInstallDir(install.Path().c_str());
        control->SetOrvaneRegKey("Software\\OrvaneTest");
    }

    // The global may point at the engine owned by the control. It is cleared here because the
    // fixture's members are destroyed only after TearDown.
    void TearDown() override { globalEngine = nullptr; }

    bool Init() { return control->InitEngine(nullptr, className, nullptr); }

    // A start group with one channel, so that frames run.
    TestChannel* AddStartChannel() {
        EngineInterface* engine = control->GetEngineInterface();
        globalEngine = engine;
        // Group 0 is the one the engine starts from, so a channel added to it is computed in every
        // frame that runs.
        Kry_ChannelGroup* group = engine->CreateNewGroup("Main", false, 0);
        auto* channel = new TestChannel();
        group->AddChannel(channel);
        return channel;
    }

    ScopedRegistry registry;
    TempDir install;
    RecordingPresenter presenter;
    char className[16] = "OrvaneTest";
    // Declared last and therefore destroyed first, while the registry, the install folder and the
    // box recorder that it may use are still there.
    std::unique_ptr<EngineControl> control{GetEngineControlInstance()};
};

TEST_F(EngineControlTest, NothingRunsBeforeInitialisation) {
    control->EngineLoop();
    control->ProcessWindowMessage(1, 2, 3);
    EXPECT_EQ(control->GetEngineInterface(), nullptr);
    EXPECT_FALSE(control->GetIfKeepRunningApplication());
    // The factory hands out a separate object per call, not a shared instance, and the caller
    // deletes it.
    std::unique_ptr<EngineControl> other{GetEngineControlInstance()};
    EXPECT_NE(other.get(), control.get());
}

TEST_F(EngineControlTest, InitialisedEngineWithoutProjectRunsNoFrame) {
    ASSERT_TRUE(Init());
    ASSERT_NE(debugOutPut, nullptr);
    // Without a start group the loop returns before counting a frame, so the tree count stays 0.
    control->EngineLoop();
    EXPECT_EQ(control->GetEngineInterface()->GetTreeCalculateCount(), 0);
    EXPECT_FALSE(control->GetIfKeepRunningApplication());
}

TEST_F(EngineControlTest, FrameRunsTheStartChannelOnceAndIgnoresReentry) {
    ASSERT_TRUE(Init());
    TestChannel* start = AddStartChannel();
    int reentries = 0;
    // The nested call comes from inside the running frame. If it started another frame, the
    // callback would call itself without end; two outer loops must give exactly two computations
    // and two counted frames.
    start->onCall = [&](TestChannel&) {
        ++reentries;
        control->EngineLoop(); // from inside the frame: returns at once
    };
    control->EngineLoop();
    control->EngineLoop();
    EXPECT_EQ(reentries, 2);
    EXPECT_EQ(start->computations, 2);
    EXPECT_EQ(control->GetEngineInterface()->GetTreeCalculateCount(), 2);
}

TEST_F(EngineControlTest, WindowMessagesReachSubscribers) {
    ASSERT_TRUE(Init());
    TestChannel listener;
    control->GetEngineInterface()->AddChannelToEvent(&listener, 1);
    control->ProcessWindowMessage(0x201, 1, 2);
    EXPECT_EQ(listener.events.size(), 1u);
    // The listener lives on this test's stack and goes before the engine does, so it has to be
    // unsubscribed while it still exists.
    control->GetEngineInterface()->RemoveChannelFromEvent(&listener, 1);
}

TEST_F(EngineControlTest, InitialisationFailuresShowTheirBoxes) {
    struct Case {
        EngineAllocationFailure failure;
        Box box;
        bool sinkStays;
    };
    // The two failures differ in what they leave behind. Without an engine interface the output
    // sink stays until the control is destroyed; without the implementation it is already gone
    // when InitEngine returns.
    const Case cases[] = {
        {EngineAllocationFailure::EngineInterface,
         {"EngineControl::InitEngine: Out of memory", "Orvane Error", MB_OK},
         true},
        {EngineAllocationFailure::Implementation,
         {"An error occured during the initalization of Orvane", "Orvane Error",
          MB_OK | MB_ICONERROR},
         false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<EngineControl> failing{GetEngineControlInstance()};
        failing->SetInstallDir(install.Path().c_str());
        presenter.boxes.clear();
        // The simulated failure hits the next initialisation, so it is armed directly before the
        // call.
        SimulateEngineAllocationFailure(c.failure);
        EXPECT_FALSE(failing->InitEngine(nullptr, className, nullptr));
        ASSERT_EQ(presenter.boxes.size(), 1u);
        EXPECT_EQ(presenter.boxes[0], c.box);
        EXPECT_EQ(failing->GetEngineInterface(), nullptr);
        EXPECT_EQ(debugOutPut != nullptr, c.sinkStays);
        // A frame after a failed start must return quietly, as there is no engine to run.
        failing->EngineLoop();
        failing.reset();
        EXPECT_EQ(debugOutPut, nullptr);
    }
}

TEST_F(EngineControlTest, ASecondInitialisationIsRefusedAndTheRunningEngineKept) {
    ASSERT_TRUE(Init());
    EngineInterface* first = control->GetEngineInterface();
    TestChannel* start = AddStartChannel();
    // Made after the first Init, which installs a sink of its own, so that the refusal message is
    // recorded here.
    RecordingSink sink;
    EXPECT_FALSE(Init());
    EXPECT_TRUE(sink.Contains("EngineControl::InitEngine: The engine is already initialised"));
    EXPECT_EQ(control->GetEngineInterface(), first);
    EXPECT_EQ(first->GetChannelGroupCount(), 1);
    // The channel added before the refused call still runs, which shows that the first engine kept
    // its groups and not just its address.
    control->EngineLoop();
    EXPECT_EQ(start->computations, 1);
}

TEST_F(EngineControlTest, AnEngineMadeAfterAnOutOfMemoryFailureWritesItsLog) {
    ASSERT_EQ(RegistrySetValue("Software\\OrvaneTest", "WriteErrorLog", REG_SZ, "Yes", 3),
              RegistryStatus::Ok);
    // The failure is used up by the first Init, so the second succeeds. The first attempt leaves
    // its sink behind, and the log line shows that the new engine's messages reach the file all
    // the same.
    SimulateEngineAllocationFailure(EngineAllocationFailure::EngineInterface);
    ASSERT_FALSE(Init());
    ASSERT_TRUE(Init());
    control->GetEngineInterface()->showErrorMessage("after the retry");
    EXPECT_NE(ReadFile(install.File("error.log")).find("Error: after the retry"),
              std::string::npos);
}

TEST_F(EngineControlTest, LoadProjectResults) {
    ASSERT_TRUE(Init());
    RecordingSink sink;
    TestChannel* start = AddStartChannel();
    (void)start;
    EngineInterface* engine = control->GetEngineInterface();
    EXPECT_EQ(engine->GetChannelGroupCount(), 1);

    // No command line and no file-dialog module installed.
    EXPECT_EQ(control->LoadProject(), 1);
    EXPECT_TRUE(
        sink.Contains("EngineControl::LoadProject(): Error loading the File Dialog channel"));
    EXPECT_EQ(engine->GetChannelGroupCount(), 1); // groups untouched

    // Both load failures return 1, so the group count is what tells them apart: giving up before a
    // file is chosen keeps the groups, a file that cannot be loaded does not.
    char missing[] = "/nonexistent/project.orv";
    control->SetCommandLine(missing);
    EXPECT_EQ(control->LoadProject(), 1);
    EXPECT_EQ(engine->GetChannelGroupCount(), 0); // released before the load
}

} // namespace
