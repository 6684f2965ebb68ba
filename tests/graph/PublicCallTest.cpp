/*
 * Follows a public call from a channel in one group to a named public channel in another. A user
 * channel in the caller group has the call as its child, and asking the user for child 0 yields
 * the target channel or null. The tests vary when the target group appears, its types and
 * parameters, and the autoload settings. A target made after a failed lookup is found only once
 * its group has offered its channels through CheckPublicChannels.
 */
#include "GraphFixture.h"
#include "PublicCallInfo.h"

using namespace orvtest;

namespace {

class PublicCallTest : public GraphTest {
protected:
    // A group of pool "Target" with a public channel "Speed" of the value type.
    TestChannel* MakeTarget(int parameters = 0) {
        target = engine.CreateNewGroup("Target", false, 0);
        // The first parameter has the value type and the second type B, so the tests can tell the
        // two link positions apart by type and by name.
        for (int i = 0; i < parameters; ++i) {
            ParameterInterfaceInfo info;
            info.SetName(i == 0 ? "name" : "name2");
            info.type = i == 0 ? TestChannel::ValueType() : TestChannel::TypeB();
            target->AddParameterInfo(info);
        }
        TestChannel* speed = Add(target, TestChannel::ValueType());
        speed->SetChannelName("Speed");
        speed->SetChannelInterfaceType(IXO_PUBLIC);
        return speed;
    }

    TestChannel* MakeCall(GUID type = TestChannel::ValueType()) {
        TestChannel* call = Add(caller, type);
        // This has to come before SetPublicCallInfo, which returns false for a channel that is not
        // a public call.
        call->SetChannelInterfaceType(IXO_PUBLICCALL);
        PublicCallInfo info;
        info.SetChannelName("Speed");
        info.SetPoolName("Target");
        // With autoload off, a missing target leaves the call waiting and no group file is asked
        // for.
        info.autoLoad = false;
        EXPECT_TRUE(channelInternal.SetPublicCallInfo(call, info));
        // The call becomes the user's child 0, which is the one the tests evaluate.
        user->SetChild(call, -1, 0);
        return call;
    }

    // Runs before each test body. The user gets its link position here because MakeCall links a
    // child to it.
    void SetUp() override {
        caller = engine.CreateNewGroup("Caller", false, 0);
        user = Add(caller);
        user->SetChildCreationCount(1);
        user->SetChildCreateType(ListPosition(), 0);
    }

    Kry_ChannelGroup* caller = nullptr;
    // Stays null until MakeTarget runs, so a test can evaluate the call while the target does not
    // exist.
    Kry_ChannelGroup* target = nullptr;
    TestChannel* user = nullptr;
};

TEST_F(PublicCallTest, ResolvesThroughTheCacheUntilTheChannelGoes) {
    TestChannel* speed = MakeTarget();
    MakeCall();
    EXPECT_EQ(user->GetChild(0), speed);
    // The repeat asks again after the first answer has been found; both must give the same
    // channel.
    EXPECT_EQ(user->GetChild(0), speed);
    target->RemoveChannel(speed);
    // The earlier answer must not outlive the channel, so removal has to turn the result into
    // null.
    EXPECT_EQ(user->GetChild(0), nullptr);
}

TEST_F(PublicCallTest, RequestCompletesWhenTheGroupOffersItsChannels) {
    MakeCall();
    EXPECT_EQ(user->GetChild(0), nullptr); // parked as a request
    TestChannel* speed = MakeTarget();
    EXPECT_EQ(user->GetChild(0), nullptr); // failure mark: no lookup until offered
    target->CheckPublicChannels();
    EXPECT_EQ(user->GetChild(0), speed);
}

TEST_F(PublicCallTest, AnotherBaseTypeIsNeverAnswered) {
    MakeCall(TestChannel::TypeB());
    EXPECT_EQ(user->GetChild(0), nullptr);
    // The type B call does not match the value type of "Speed", so neither a plain lookup nor the
    // offer below may answer it.
    MakeTarget();
    target->CheckPublicChannels();
    EXPECT_EQ(user->GetChild(0), nullptr);
}

TEST_F(PublicCallTest, TreeCountModesRaiseTheTargetGroup) {
    TestChannel* speed = MakeTarget(2);
    TestChannel* call = MakeCall();
    TestChannel* argument = Add(caller, TestChannel::ValueType());
    // Linked at position 0, which belongs to the target's first parameter, of the same value type.
    call->SetChild(argument, -1, 0);
    ASSERT_GT(call->GetChildCount(), 0);

    struct Case {
        unsigned char mode;
        int raisesPerCall;
    };
    // Mode 0 leaves the target's count alone, while modes 1 and 2 raise it once per evaluation.
    // Two evaluations therefore add 0, 2 and 2.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}}) {
        channelInternal.SetTreeCountMode(call, c.mode);
        int before = target->GetTreeCalculateCount();
        user->GetChild(0);
        user->GetChild(0);
        EXPECT_EQ(target->GetTreeCalculateCount() - before, 2 * c.raisesPerCall) << int(c.mode);
        int quiet = target->GetTreeCalculateCount();
        // Passing false fetches the channel without evaluating the call, so the count must not
        // move in any of the three modes.
        channelInternal.GetPublicChannelForPublicCall(call, false);
        EXPECT_EQ(target->GetTreeCalculateCount(), quiet);
    }
    // The evaluating call hands its children to the called group as arguments.
    EXPECT_EQ(target->GetParameterChannel(0), argument);
    (void)speed;
}

TEST_F(PublicCallTest, LinkPositionsMirrorTheTargetsParameters) {
    TestChannel* call = MakeCall();
    EXPECT_EQ(channelInternal.GetChildCreationCount(call), 1); // target missing: provisional
    // The call knows one position so far, and this child is linked to a second one that does not
    // exist yet. It has to be kept in slot 1 so that it fits once the parameters are known.
    TestChannel* forSecond = Add(caller, TestChannel::TypeB());
    call->SetChild(forSecond, -1, 1); // meant for position 1: waits in slot 1
    EXPECT_EQ(channelInternal.GetInternalChild(call, 1), forSecond);

    MakeTarget(2);
    target->CheckPublicChannels();
    // The two parameters have replaced the single provisional position. The test stops here
    // otherwise, as it goes on to read position 1.
    ASSERT_EQ(channelInternal.GetChildCreationCount(call), 2);
    ChildCreation* first = channelInternal.GetChildCreateType(call, 0);
    ChildCreation* second = channelInternal.GetChildCreateType(call, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->requestLink, 0);
    EXPECT_EQ(second->requestLink, 1);
    EXPECT_EQ(second->type.typeGuid, TestChannel::TypeB());
    EXPECT_STREQ(second->linkName, "name2");
    // The child that waited is now the first at position 1, and position 0 has none.
    EXPECT_EQ(call->GetChildFromLinkPosition(1, 0), forSecond);
    EXPECT_EQ(call->GetChildFromLinkPosition(0, 0), nullptr);
}

TEST_F(PublicCallTest, AutoloadFlagsExcludeEachOther) {
    TestChannel* call = MakeCall();
    channelInternal.SetDynamicAutoLoadGroup(call, true);
    // Setting one flag clears the other, checked in both directions.
    EXPECT_TRUE(channelInternal.GetDynamicAutoLoadGroup(call));
    EXPECT_FALSE(channelInternal.GetAutoLoadGroup(call));
    channelInternal.SetAutoLoadGroup(call, true);
    EXPECT_TRUE(channelInternal.GetAutoLoadGroup(call));
    EXPECT_FALSE(channelInternal.GetDynamicAutoLoadGroup(call));
    TestChannel* plain = Add(caller);
    EXPECT_FALSE(channelInternal.SetPublicCallInfo(plain, PublicCallInfo()));
    // A channel that is not a public call still gives a filled-in info, with placeholder names.
    PublicCallInfo defaults = channelInternal.GetPublicCallInfo(plain);
    EXPECT_STREQ(defaults.channelName, "No Name");
    EXPECT_STREQ(defaults.poolName, "No Pool");
    EXPECT_STREQ(defaults.fileName, "No File");
}

TEST_F(PublicCallTest, InfoComesBackWhole) {
    TestChannel* call = MakeCall();
    PublicCallInfo info;
    info.SetChannelName("Speed");
    info.SetPoolName("Target");
    info.SetFileName("target.cgr");
    info.poolNr = 3;
    info.dynamicAutoLoad = 1;
    info.autoLoad = false;
    // Fields away from the plain settings are filled too, so that losing one of them on the way
    // shows up.
    info.provisional = ChildCreation("argument", TestChannel::TypeB(), "Type B", 2, true);
    info.provisional.defaultChildType = TestChannel::ValueType();
    ASSERT_TRUE(channelInternal.SetPublicCallInfo(call, info));
    unsigned char stored[PublicCallInfo::kFileSize], read[PublicCallInfo::kFileSize];
    info.ToBytes(stored);
    channelInternal.GetPublicCallInfo(call).ToBytes(read);
    // Comparing the serialised bytes covers what ToBytes writes without listing the fields here.
    EXPECT_EQ(std::vector<unsigned char>(read, read + sizeof read),
              std::vector<unsigned char>(stored, stored + sizeof stored));
}

TEST_F(PublicCallTest, AutoloadServesOnlyTheFirstInstance) {
    TestChannel* call = MakeCall();
    channelInternal.SetAutoLoadGroup(call, true);
    // Number 1 asks for the second instance. Autoload does not act on it, so the caller's group
    // remains the only one.
    channelInternal.SetRequestedPublicChannelNr(call, 1);
    caller->SetChannelGroupFileName("/tmp/caller.cgr");
    EXPECT_EQ(user->GetChild(0), nullptr);
    EXPECT_EQ(engine.GetChannelGroupCount(), 1); // nothing was loaded
}

TEST_F(PublicCallTest, LoadedGroupLackingTheChannelSwitchesAutoloadOff) {
    MakeTarget();
    TestChannel* call = Add(caller, TestChannel::ValueType());
    call->SetChannelName("Caller call");
    call->SetChannelInterfaceType(IXO_PUBLICCALL);
    // Unlike in MakeCall, autoLoad keeps its default here. The target group exists but has no
    // channel "Missing", which is the case that ends with autoload switched off.
    PublicCallInfo info;
    info.SetChannelName("Missing");
    info.SetPoolName("Target");
    info.SetFileName("target.cgr");
    channelInternal.SetPublicCallInfo(call, info);
    caller->SetChannelGroupFileName("/tmp/caller.cgr");
    user->SetChild(call, -1, 0);
    EXPECT_EQ(user->GetChild(0), nullptr);
    const std::vector<std::string> expected = {
        "Kry_Channel::GetPublicChannelForPublicCall error looking for channel",
        "Caller call  : is a public channel looking for a non existing channel",
        "Original Poolname :  Caller",
        "Original Filename :  /tmp/caller.cgr",
        "Target Filename :  target.cgr",
        "Non existing channel :  Missing",
        "Target Poolname :  Target",
        "Target Filename :  target.cgr",
        "Autoload turned off",
        "Reason for error might be that the target public channel has been renamed or deleted but "
        "the group still "
        "exists!!",
    };
    // The whole list is compared, so an additional message or a different order fails as well.
    EXPECT_EQ(sink.Texts(), expected);
    EXPECT_FALSE(channelInternal.GetAutoLoadGroup(call));
}

} // namespace
