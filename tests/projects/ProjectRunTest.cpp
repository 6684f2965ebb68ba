// A project of two groups that call each other through a public channel, run
// through the host control with every installed module.
#include "BaseTypes.h"
#include "ChannelInternal.h"
#include "EngineControl.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Files.h"
#include "Ixo_DX8_MotionChannel.h"
#include "Kry_ChannelGroup.h"
#include "PublicCallInfo.h"
#include "TagBlockWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace orvtest;
namespace fs = std::filesystem;

namespace {

// Saves channel groups built in memory, loads them again and checks that links between two groups
// work after the round trip. SetUp starts an engine on a temporary copy of the staged modules, and
// both tests create their channels and groups through that one engine. Each group under
// construction lives in its own block, so it is destroyed before the saved files are loaded. What
// the assertions then see comes from the files, either through LoadProject and EngineLoop or
// directly through LoadChannelGroup.
class ProjectRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fallback path is relative, so without ORVANE_STAGE_DIR the test must be started from
        // the folder that contains build/stage.
        const char* stage = std::getenv("ORVANE_STAGE_DIR");
        fs::copy(std::string(stage ? stage : "build/stage") + "/channels",
                 install.Path() + "/channels", fs::copy_options::recursive);
        fs::create_directories(install.Path() + "/project/sub");
        GetHeadlessMessageBoxPresenter().SetQuiet(true);
        control.reset(GetEngineControlInstance());
        control->SetInstallDir(install.Path().c_str());
        control->SetOrvaneRegKey("Software\\OrvaneRunTest");
        char className[] = "RunTest";
        ASSERT_TRUE(control->InitEngine(nullptr, className, nullptr));
        engine = control->GetEngineInterface();
        globalEngine = engine;
        sink = std::make_unique<RecordingSink>();
    }
    void TearDown() override {
        // The sink goes before the engine it listens to, and the global pointer is cleared last so
        // that it does not dangle into the next test.
        sink.reset();
        control.reset();
        globalEngine = nullptr;
    }

    Kry_Channel* Motion(Kry_ChannelGroup* group) {
        // The channel must come with its children already in place: the first test fetches the
        // position child without ever calling SetChild for it.
        Kry_Channel* motion = engine->InitChannelFromType(kMotionChannelGuid, group, true);
        // EXPECT is used because the ASSERT macros only work in functions that return void.
        EXPECT_NE(motion, nullptr);
        return motion;
    }

    std::string Path(const std::string& name) { return install.Path() + "/project/" + name; }

    ScopedRegistry registry;
    TempDir install;
    RecordingPresenter presenter;
    std::unique_ptr<EngineControl> control;
    std::unique_ptr<RecordingSink> sink;
    EngineInterface* engine = nullptr;
};

// Follows one number through the whole chain: x = 5 in the called group's position must turn up in
// the start channel's world matrix.
TEST_F(ProjectRunTest, GroupsCallEachOtherThroughPublicChannelsFrameByFrame) {
    {
        // The called group: a public motion channel moved 5 along x.
        Kry_ChannelGroup arms(engine);
        arms.SetPoolName("Arms");
        Kry_Channel* arm = Motion(&arms);
        arm->SetChannelName("Arm");
        arm->SetChannelInterfaceType(IXO_PUBLIC);
        auto* position = static_cast<Ixo_VectorChannel*>(
            arm->GetChildFromLinkPosition(Ixo_DX8_MotionChannel::kPositionLink, 0));
        ASSERT_NE(position, nullptr);
        position->SetVector(D3DXVECTOR3(5, 0, 0));
        ASSERT_TRUE(arms.SaveChannelGroup(Path("sub/arm.cgr").c_str()));
    }
    {
        // The start group: a motion channel whose parent matrix is a public
        // call into the other group, loaded on first use.
        Kry_ChannelGroup main(engine);
        main.SetPoolName("Main");
        Kry_Channel* body = Motion(&main);
        // The start channel is stored by its index in the group, and read back below through
        // GetStartChannel.
        main.SetStartChannel(body->GetChannelIDIndexNr());
        Kry_Channel* call = engine->InitChannelFromType(kMatrixChannelGuid, &main, false);
        ASSERT_NE(call, nullptr);
        call->SetChannelInterfaceType(IXO_PUBLICCALL);
        PublicCallInfo info;
        info.SetChannelName("Arm");
        info.SetPoolName("Arms");
        // The path is relative to the project folder, where main.cgr and run.orv are also written;
        // the test never changes the working directory.
        info.SetFileName("./sub/arm.cgr");
        ASSERT_TRUE(channelInternal.SetPublicCallInfo(call, info));
        // SetChild returns the link position the child was given, so equality means that the call
        // really became the parent matrix.
        ASSERT_EQ(body->SetChild(call, 0, Ixo_DX8_MotionChannel::kParentLink),
                  Ixo_DX8_MotionChannel::kParentLink);
        ASSERT_TRUE(main.SaveChannelGroup(Path("main.cgr").c_str()));
    }
    TagBlockWriter project;
    project.OpenMemory();
    std::int32_t version = 1;
    // Each item is a tag, then the size of its data, then the data itself, in this order.
    project.SaveTag("ZSPT");
    project.SaveBlockSize(4);
    project.SaveDataToFile(&version, 4);
    project.SaveTag("ZSGR");
    // The 8 characters of main.cgr plus the terminating zero make 9 bytes; a new name needs a new
    // size here.
    project.SaveBlockSize(9);
    project.SaveDataToFile("main.cgr", 9);
    ASSERT_TRUE(project.Close());
    ASSERT_TRUE(
        WriteFileAtomically(Path("run.orv").c_str(), project.GetBuffer(), project.GetBufferSize()));

    // A named string gives SetCommandLine a writable buffer that stays valid through loading and
    // all frames.
    std::string command = Path("run.orv");
    control->SetCommandLine(command.data());
    ASSERT_EQ(control->LoadProject(), 0);
    // Loading the project brings in the start group alone; the second group may only appear once a
    // frame evaluates the call.
    EXPECT_EQ(engine->GetChannelGroupCount(), 1);
    for (int frame = 0; frame < 3; ++frame)
        control->EngineLoop();
    ASSERT_EQ(engine->GetChannelGroupCount(), 2) << "the called group was loaded on first use";
    EXPECT_STREQ(engine->GetChannelGroup(1)->GetPoolName(), "Arms");

    Kry_ChannelGroup* start =
        engine->GetChannelGroup(control->GetEngineInterface()->interfaceExt->GetStartGroup());
    auto* body = static_cast<Ixo_MatrixChannel*>(start->GetChannel(start->GetStartChannel()));
    D3DXMATRIX world = body->GetMatrix();
    // _41 is the x translation. The body is never moved itself, so the 5 can only come from Arm
    // through the parent link.
    EXPECT_FLOAT_EQ(world._41, 5.0f);
    EXPECT_FLOAT_EQ(world._42, 0.0f);
    // Other messages are tolerated here; only a failed autoload counts as an error.
    EXPECT_TRUE(sink->messages.empty() || !sink->Contains("Couldn't autoload group"));
}

// Children attached to a call whose target is not loaded must keep their positions through the
// file, and become ordinary links once the target group is loaded.
TEST_F(ProjectRunTest, ProvisionalLinksSurviveSaveAndLoadUntilTheTargetAppears) {
    auto floatChannel = [&](Kry_ChannelGroup* group, const char* name) {
        Kry_Channel* channel = engine->InitChannelFromType(kFloatChannelGuid, group, false);
        EXPECT_NE(channel, nullptr);
        channel->SetChannelName(name);
        return channel;
    };
    {
        Kry_ChannelGroup called(engine);
        called.SetPoolName("Called");
        // Three parameters give the call link positions 0, 1 and 2 once the target is known.
        for (const char* name : {"a", "b", "c"}) {
            ParameterInterfaceInfo parameter;
            parameter.SetName(name);
            parameter.type = kFloatChannelGuid;
            called.AddParameterInfo(parameter);
        }
        floatChannel(&called, "Out")->SetChannelInterfaceType(IXO_PUBLIC);
        ASSERT_TRUE(called.SaveChannelGroup(Path("called.cgr").c_str()));
    }
    {
        Kry_ChannelGroup caller(engine);
        caller.SetPoolName("Caller");
        Kry_Channel* call = floatChannel(&caller, "call");
        call->SetChannelInterfaceType(IXO_PUBLICCALL);
        PublicCallInfo info;
        info.SetChannelName("Out");
        info.SetPoolName("Called");
        // Without autoload, and with no file name set, the target stays absent until the test
        // loads it.
        info.autoLoad = false;
        ASSERT_TRUE(channelInternal.SetPublicCallInfo(call, info));
        // The target is missing: children wait at the slot of their position.
        EXPECT_EQ(call->SetChild(floatChannel(&caller, "first"), -1, 0), 0);
        // Position 1 is left free on purpose, to show later that the gap is kept.
        call->SetChild(floatChannel(&caller, "third"), -1, 2);
        ASSERT_TRUE(caller.SaveChannelGroup(Path("caller.cgr").c_str()));
    }
    // The caller is loaded before the called group, so the link has nothing to resolve to yet.
    Kry_ChannelGroup* caller = engine->LoadChannelGroup(Path("caller.cgr").c_str(), nullptr);
    ASSERT_NE(caller, nullptr);
    Kry_Channel* call = caller->GetChannel("call");
    ASSERT_NE(call, nullptr);
    // The count is 1 although children wait at 0 and 2: the three parameters are still unknown.
    EXPECT_EQ(channelInternal.GetChildCreationCount(call), 1); // still provisional
    EXPECT_STREQ(channelInternal.GetInternalChild(call, 2)->GetChannelName(), "third");

    // Loading the target is the only trigger; the test does not touch the call between this load
    // and the checks.
    ASSERT_NE(engine->LoadChannelGroup(Path("called.cgr").c_str(), nullptr), nullptr);
    ASSERT_EQ(channelInternal.GetChildCreationCount(call), 3);
    ASSERT_NE(channelInternal.GetChildCreateType(call, 0), nullptr);
    EXPECT_STREQ(call->GetChildFromLinkPosition(0, 0)->GetChannelName(), "first");
    // The gap remains, so "third" was not moved down from position 2 to 1.
    EXPECT_EQ(call->GetChildFromLinkPosition(1, 0), nullptr);
    EXPECT_STREQ(call->GetChildFromLinkPosition(2, 0)->GetChannelName(), "third");
}

} // namespace
