/*
 * Checks one group's own bookkeeping: channel and parameter slots, the start channel, public
 * names, and references that must notice when their channel goes. Removal leaves holes that later
 * additions fill, so an index stays valid for the channels that remain. The last test relies on
 * that reuse: it puts a new channel where an old one was and expects the old reference to come
 * back empty.
 */
#include "GraphFixture.h"
#include "PublicCallInfo.h"
#include "SmartChannel.h"

using namespace orvtest;

namespace {

class GroupTest : public GraphTest {
protected:
    // Initialised after the base class, so the engine already exists when this runs.
    Kry_ChannelGroup* group = engine.CreateNewGroup("Pool", false, 0);
};

TEST_F(GroupTest, IndicesStayStableAndRemovalUnlinksParents) {
    TestChannel* channels[5];
    for (auto*& c : channels)
        c = Add(group);
    // Channel 0 gets one link position before children are linked there.
    channels[0]->SetChildCreationCount(1);
    channels[0]->SetChildCreateType(ListPosition(), 0);
    channels[0]->SetChild(channels[2], -1, 0);
    channels[0]->SetChild(channels[3], -1, 0);

    EXPECT_EQ(group->AddChannel(channels[3]), 3); // already there
    EXPECT_TRUE(group->RemoveChannel(2));
    EXPECT_FALSE(group->RemoveChannel(2));
    EXPECT_FALSE(group->RemoveChannel(17));
    // The count spans the slots, including the empty one at 2, so it stays at 5.
    EXPECT_EQ(group->GetChannelCount(), 5);
    EXPECT_EQ(group->GetChannel(2), nullptr);
    EXPECT_EQ(channels[0]->GetChildFromLinkPosition(0, 0), nullptr);
    // Channel 3 keeps child index 1; the removed child leaves a gap before it instead of shifting
    // it down.
    EXPECT_EQ(channels[0]->GetChildFromLinkPosition(0, 1), channels[3]);

    TestChannel* next = Add(group);
    EXPECT_EQ(next->GetChannelIDIndexNr(), 2);
    EXPECT_EQ(next->GetChannelGroup(), group);
}

TEST_F(GroupTest, StartChannelCallsAndOwnTreeCount) {
    TestChannel* first = Add(group);
    TestChannel* second = Add(group);
    group->SetStartChannel(-1);
    // With a start index of -1 the first channel is called.
    group->CallStartChannel();
    EXPECT_EQ(first->computations, 1);
    group->SetStartChannel(1);
    group->CallStartChannel();
    EXPECT_EQ(second->computations, 1);
    group->RemoveChannel(1);
    int before = group->GetTreeCalculateCount();
    group->CallStartChannel(); // empty start slot: nothing called, count still raised
    EXPECT_EQ(group->GetTreeCalculateCount(), before + 1);
}

TEST_F(GroupTest, ParameterSlots) {
    ParameterInterfaceInfo info;
    info.SetName("speed");
    info.type = TestChannel::ValueType();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(group->AddParameterInfo(info), i);
    // Removing the last of three shrinks the count to 2. Removing slot 0 afterwards only blanks
    // it, because slot 1 is still in use behind it.
    group->RemoveParameterInfo(2);
    EXPECT_EQ(group->GetParameterCount(), 2);
    group->RemoveParameterInfo(0);
    EXPECT_EQ(group->GetParameterCount(), 2);
    EXPECT_TRUE(IsNullGuid(group->GetParameterInfo(0).type));
    EXPECT_STREQ(group->GetParameterInfo(0).name, "");
    EXPECT_EQ(group->AddParameterInfo(info), 0);
    EXPECT_STREQ(group->GetParameterInfo(0).name, "speed");
}

TEST_F(GroupTest, PublicChannelsByPoolNumberAndName) {
    TestChannel* speed = Add(group);
    speed->SetChannelName("Speed");
    speed->SetChannelInterfaceType(IXO_PUBLIC);
    PublicCallInfo info;
    info.SetChannelName("speed");
    info.SetPoolName("POOL");
    // Names match without regard to case, but the pool number must be this group's own, which is
    // 0.
    info.poolNr = 0;
    EXPECT_EQ(group->GetPublicChannel(&info), speed);
    info.poolNr = 1;
    EXPECT_EQ(group->GetPublicChannel(&info), nullptr);
}

TEST_F(GroupTest, DuplicatePublicNamesGetNumbered) {
    struct Case {
        const char* existing;
        const char* added;
        const char* becomes;
    };
    // An unnumbered name counts as the first, so its duplicate gets 02. Number 50 is not raised to
    // 51 but gets a second suffix, and a bracket without digits is replaced by 01.
    const Case cases[] = {
        {"Value", "Value", "Value(02)"},
        {"Value(09)", "Value(09)", "Value(10)"},
        {"Speed(50)", "Speed(50)", "Speed(50)(02)"},
        {"Odd(ab)", "Odd(ab)", "Odd(01)"},
    };
    for (const Case& c : cases) {
        Kry_ChannelGroup* fresh = engine.CreateNewGroup("Names", false, 0);
        TestChannel* first = Add(fresh);
        first->SetChannelName(c.existing);
        first->SetChannelInterfaceType(IXO_PUBLIC);
        TestChannel* second = Add(fresh);
        second->SetChannelName(c.added);
        second->SetChannelInterfaceType(IXO_PUBLIC);
        EXPECT_STREQ(second->GetChannelName(), c.becomes) << c.added;
        engine.DeleteChannelGroup(fresh->GetGroupIndex());
    }

    // A chain of duplicates counts up to 50, then starts a new suffix.
    Kry_ChannelGroup* chain = engine.CreateNewGroup("Chain", false, 0);
    std::string last;
    // The first channel stays "Speed", the second becomes "Speed(02)" and the fiftieth
    // "Speed(50)", so the fifty-first is the one that starts a new suffix.
    for (int i = 0; i < 51; ++i) {
        TestChannel* channel = Add(chain);
        channel->SetChannelName("Speed");
        channel->SetChannelInterfaceType(IXO_PUBLIC);
        last = channel->GetChannelName();
    }
    EXPECT_EQ(last, "Speed(50)(02)");
}

TEST_F(GroupTest, SmartChannelNoticesRemovalAndSlotReuse) {
    TestChannel* target = Add(group);
    SmartChannel reference(&engine);
    EXPECT_TRUE(reference.SetChannel(target));
    EXPECT_EQ(reference.GetChannel(), target);
    group->RemoveChannel(target);
    EXPECT_EQ(reference.GetInternalChannel(), nullptr);

    TestChannel* again = Add(group);
    EXPECT_TRUE(reference.SetChannel(again));
    int slot = group->GetGroupIndex();
    engine.DeleteChannelGroup(slot);
    Kry_ChannelGroup* replacement = engine.CreateNewGroup("Pool", false, 0);
    ASSERT_EQ(replacement->GetGroupIndex(), slot);
    Add(replacement); // same slot, same channel index, another group
    // A lookup by the two indices alone would return the new channel here.
    EXPECT_EQ(reference.GetInternalChannel(), nullptr);
    EXPECT_EQ(reference.GetChannel(), nullptr);

    TestChannel loose;
    // A channel outside a group makes SetChannel return false, yet the reference still holds it.
    EXPECT_FALSE(reference.SetChannel(&loose));
    EXPECT_EQ(reference.GetInternalChannel(), &loose);

    TestChannel* parameter = Add(replacement);
    parameter->SetChannelInterfaceType(IXO_PARAMETER);
    reference.SetChannel(parameter);
    EXPECT_EQ(reference.GetInternalChannel(), parameter);
    // The parameter channel itself is held, but nothing has been passed for it, so the resolved
    // channel is null.
    EXPECT_EQ(reference.GetChannel(), nullptr);
}

} // namespace
