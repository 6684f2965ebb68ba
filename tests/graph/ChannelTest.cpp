/*
 * Checks how a channel stores its links and when it computes again, by changing a small graph and
 * reading it back through the channel's own calls and channelInternal. Links sit in one flat run
 * of entries: a link position ends in a fixed entry that stays when links go, and a list position
 * keeps its children in front of that entry. Entry indices therefore run on across the positions,
 * while slot numbers start at 0 in each. Later tests turn to the frame counts that decide whether
 * a channel computes, and to parameter channels, which stand for a child of the calling channel.
 */
#include "GraphFixture.h"

#include <vector>

using namespace orvtest;

namespace {

// The parent starts with two positions: 0 takes a single child of the value type, 1 is a list.
// Without links that makes two entries, both fixed. Slot n of the list is entry 1 + n, and the
// list's fixed entry moves back by one for each slot added, so the literal indices in the tests
// depend on this layout.
class ChannelTest : public GraphTest {
protected:
    void SetUp() override {
        group = engine.CreateNewGroup("Graph", false, 0);
        parent = Add(group);
        parent->SetChildCreationCount(2);
        parent->SetChildCreateType(SinglePosition(0, TestChannel::ValueType()), 0);
        parent->SetChildCreateType(ListPosition(), 1);
    }
    Kry_ChannelGroup* group = nullptr;
    TestChannel* parent = nullptr;
};

TEST_F(ChannelTest, SinglePositionTakesOneChildAndReplacesIt) {
    TestChannel* first = Add(group, TestChannel::ValueType());
    TestChannel* second = Add(group, TestChannel::TypeB(), TestChannel::ValueType());
    EXPECT_EQ(parent->SetChild(first, 0, 0), 0);
    EXPECT_EQ(parent->SetChild(second, 0, 0), 0); // accepted through its base type
    EXPECT_EQ(parent->GetChildFromLinkPosition(0, 0), second);
    EXPECT_EQ(parent->GetChildFromLinkPosition(0, 1), nullptr);
    // The count covers only slots in front of the fixed entry. A single position keeps its child
    // in the fixed entry itself, so it reports 0 even while linked.
    EXPECT_EQ(parent->GetChildLinkPositionCount(0), 0);

    TestChannel* wrong = Add(group, TestChannel::TypeB());
    EXPECT_EQ(parent->SetChild(wrong, 0, 0), -1);
    EXPECT_TRUE(sink.Contains("This channel was unable to be linked. The type of the channel was "
                              "not accepted at this link position"));
    // A null child and a channel linked to itself are both refused with -1, the second even at the
    // list position.
    EXPECT_EQ(parent->SetChild(nullptr, 0, 0), -1);
    EXPECT_EQ(parent->SetChild(parent, 0, 1), -1);
}

TEST_F(ChannelTest, ListPositionAppendsReplacesAndPads) {
    TestChannel* a = Add(group);
    TestChannel* b = Add(group);
    TestChannel* c = Add(group);
    parent->SetChild(a, -1, 1);
    parent->SetChild(b, -1, 1);
    EXPECT_EQ(parent->GetChildCount(), 4); // fixed entry of 0, a, b, fixed entry of 1
    EXPECT_EQ(parent->GetChildLinkPositionCount(1), 2);
    EXPECT_EQ(parent->GetChildFromLinkPosition(1, 2), nullptr);

    EXPECT_EQ(parent->SetChild(c, 1, 1), 2); // replaces the second child
    EXPECT_EQ(parent->GetChildFromLinkPosition(1, 1), c);
    // The result is the entry index, not the slot: slot 5 comes after position 0's one entry,
    // hence 6. The run grows from two slots to six to reach it.
    EXPECT_EQ(parent->SetChild(a, 5, 1), 6); // slots 2..4 stay empty
    EXPECT_EQ(parent->GetChildLinkPositionCount(1), 6);
    for (int slot = 2; slot < 5; ++slot)
        EXPECT_EQ(parent->GetChildFromLinkPosition(1, slot), nullptr);
    EXPECT_EQ(parent->GetChildFromLinkPosition(1, 5), a);

    // Node offsets number each run from 0; a fixed entry holds its run's length.
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(channelInternal.GetChildInfo(parent, i)->nodeOffset, i - 1);
    EXPECT_EQ(channelInternal.GetChildInfo(parent, 7)->nodeOffset, 6);
    EXPECT_TRUE(channelInternal.GetChildInfo(parent, 7)->fixedEntry);

    // The six slots hold a, c, three empties and a. Compaction leaves a, c, a: the same child
    // linked twice is kept twice.
    channelInternal.SortChilderen(parent); // empty slots go, order stays
    EXPECT_EQ(parent->GetChildLinkPositionCount(1), 3);
    EXPECT_EQ(parent->GetChildFromLinkPosition(1, 0), a);
    EXPECT_EQ(parent->GetChildFromLinkPosition(1, 1), c);
    EXPECT_EQ(parent->GetChildFromLinkPosition(1, 2), a);
}

// Entries are stored in small blocks per channel; a long run of links, with
// removals, compaction, relinking and a redeclared position, must keep every
// entry in place and free every block (the sanitizer build checks the last).
TEST_F(ChannelTest, LongRunsSurviveRemovalAndRelinking) {
    std::vector<TestChannel*> children;
    for (int i = 0; i < 40; ++i)
        children.push_back(Add(group));
    std::vector<Kry_Channel*> expected;
    for (int i = 0; i < 40; ++i) {
        ASSERT_GE(parent->SetChild(children[i], -1, 1), 0);
        expected.push_back(children[i]);
    }
    // Goes from the back, so that a removal does not shift the slots still to be removed and one
    // index fits both lists. Slots 39, 36 and so on down to 0 are 14 removals, which leaves 26
    // children.
    for (int slot = 39; slot >= 0; slot -= 3) {
        channelInternal.RemoveChildPosition(parent, 1 + slot); // entry 0 is position 0's
        expected.erase(expected.begin() + slot);
    }
    // With 26 slots in use, asking for slot 45 adds empty slots 26 to 44 in front of the new link.
    // Compaction drops those 19 again, so the link ends up directly behind the others, as the
    // 27th.
    parent->SetChild(children[0], 45, 1); // pads the run with empty slots
    channelInternal.SortChilderen(parent);
    expected.push_back(children[0]);
    ASSERT_EQ(parent->GetChildLinkPositionCount(1), static_cast<int>(expected.size()));
    for (std::size_t n = 0; n < expected.size(); ++n)
        EXPECT_EQ(parent->GetChildFromLinkPosition(1, static_cast<int>(n)), expected[n]) << n;

    parent->SetChild(children[1], 0, 0);
    parent->RemoveChildren();
    // The two fixed entries remain, so the count is 2 and not 0.
    EXPECT_EQ(parent->GetChildCount(), 2);
    EXPECT_EQ(parent->GetChildFromLinkPosition(0, 0), nullptr);
    for (int i = 0; i < 10; ++i)
        parent->SetChild(children[i], -1, 1);
    EXPECT_EQ(parent->GetChildFromLinkPosition(1, 9), children[9]);

    parent->SetChildCreationCount(3);
    for (int position = 0; position < 3; ++position)
        parent->SetChildCreateType(ListPosition(), position);
    // Links go to the three lists in turn, so an insertion into an earlier list shifts the entries
    // of the later ones. Each list gets 10 children; with three fixed entries that makes 33, and
    // child 29 is slot 9 of position 2 (9 * 3 + 2).
    for (int i = 0; i < 30; ++i)
        parent->SetChild(children[i], -1, i % 3);
    EXPECT_EQ(parent->GetChildCount(), 33);
    EXPECT_EQ(parent->GetChildFromLinkPosition(2, 9), children[29]);
}

TEST_F(ChannelTest, PlacementByTypeTakesTheFirstPositionWithRoom) {
    TestChannel* value = Add(group, TestChannel::ValueType());
    TestChannel* second = Add(group, TestChannel::ValueType());
    TestChannel* other = Add(group, TestChannel::TypeB());
    EXPECT_EQ(parent->SetChild(value, -1, -1), 0);  // the single value position
    EXPECT_EQ(parent->SetChild(second, -1, -1), 1); // single is full: first list slot
    EXPECT_EQ(parent->GetChildFromLinkPosition(1, 0), second);
    parent->SetChild(other, -1, -1);
    // RemoveChild empties the entry but keeps it, unlike RemoveChildPosition on a list slot. That
    // leaves a gap in front of the TypeB child for the next placement to fill.
    parent->RemoveChild(1); // empty the first slot
    TestChannel* filler = Add(group, TestChannel::TypeB());
    parent->SetChild(filler, -1, -1);
    EXPECT_EQ(parent->GetChildFromLinkPosition(1, 0), filler); // first empty slot reused

    TestChannel* onlySingle = Add(group);
    onlySingle->SetChildCreationCount(1);
    onlySingle->SetChildCreateType(SinglePosition(0), 0);
    onlySingle->SetChild(value, 0, 0);
    // Placement by type does not push out a linked child: it returns -1 and the old link stays.
    // Naming the position, as in SetChild(second, 0, 0) above, replaces it.
    EXPECT_EQ(channelInternal.SetChildByType(onlySingle, other, -1), -1);
    EXPECT_EQ(onlySingle->GetChildFromLinkPosition(0, 0), value);
}

TEST_F(ChannelTest, RemovalsAndRequests) {
    TestChannel* a = Add(group);
    parent->SetChild(a, -1, 1);
    channelInternal.RemoveChildPosition(parent, 0); // a fixed entry: only emptied
    EXPECT_EQ(parent->GetChildCount(), 3);
    channelInternal.RemoveChildPosition(parent, 1); // a list slot: removed
    EXPECT_EQ(parent->GetChildCount(), 2);
    EXPECT_EQ(parent->GetChildLinkPositionCount(1), 0);

    // A pending request placed by type ignores its target slot.
    channelInternal.AddPendingChildRequest(parent, 9, 4);
    // Both numbers must match the pending request, so 3 finds nothing and leaves the request
    // waiting. The matching call links the channel and uses the request up, which is why repeating
    // it fails.
    EXPECT_FALSE(channelInternal.CheckChannelRequest(parent, 9, 3, a, -1));
    EXPECT_TRUE(channelInternal.CheckChannelRequest(parent, 9, 4, a, -1));
    EXPECT_EQ(parent->GetChildFromLinkPosition(1, 0), a);
    EXPECT_FALSE(channelInternal.CheckChannelRequest(parent, 9, 4, a, -1));
}

TEST_F(ChannelTest, DeclarationsAndInterfaceTypes) {
    parent->SetChildCreateType(SinglePosition(0), 2);
    EXPECT_TRUE(sink.Contains("Can't add child creation with the same request link!"));
    EXPECT_EQ(channelInternal.GetChildCreationCount(parent), 2);
    // Position 2 lies past the two declared so far. An accepted declaration raises the count to 3,
    // while the refused one above left it at 2.
    parent->SetChildCreateType(ListPosition(), 2); // two list positions are fine
    EXPECT_EQ(channelInternal.GetChildCreationCount(parent), 3);

    struct Case {
        int from;
        int to;
        bool allowed;
        const char* message;
    };
    const Case cases[] = {
        {IXO_PARAMETER, IXO_NORMAL, false,
         "Kry_Channel::SetChannelInterfaceType interface can't be changed IXO_PARAMETER"},
        {IXO_PUBLICCALL, IXO_NORMAL, false,
         "Kry_Channel::SetChannelInterfaceType interface can't be changed IXO_PUBLICCALL"},
        {IXO_CUSTOMCHANNELGET, IXO_PUBLIC, false,
         "Kry_Channel::SetChannelInterfaceType interface can't be changed IXO_CUSTOMCHANNELGET"},
        {IXO_CUSTOMCHANNELGET, IXO_PUBLICCUSTOMCHANNELGET, true, nullptr},
        {IXO_PUBLIC, IXO_NORMAL, true, nullptr},
    };
    // Each case needs a fresh channel, since a refused change leaves the old type in place. Each
    // message names its own starting type, so one logged by an earlier case cannot satisfy a later
    // one.
    for (const Case& c : cases) {
        TestChannel* channel = Add(group);
        channel->SetChannelInterfaceType(c.from);
        channel->SetChannelInterfaceType(c.to);
        EXPECT_EQ(channel->GetChannelInterfaceType(), c.allowed ? c.to : c.from)
            << c.from << "->" << c.to;
        if (c.message) {
            EXPECT_TRUE(sink.Contains(c.message));
        }
    }
}

TEST_F(ChannelTest, NamesAreCutAt500Characters) {
    std::string name(600, 'n');
    parent->SetChannelName(name.c_str());
    EXPECT_EQ(std::string(parent->GetChannelName()), std::string(500, 'n'));
    // A null name is ignored and the cut one stays.
    parent->SetChannelName(nullptr);
    EXPECT_EQ(std::string(parent->GetChannelName()).size(), 500u);
}

TEST_F(ChannelTest, ComputesOncePerFramePerGroupEvaluation) {
    ext->IncreaseTreeCount();
    EXPECT_TRUE(parent->CheckRenderCount());
    EXPECT_FALSE(parent->CheckRenderCount());
    // Only the check that answered true counts as a computation.
    EXPECT_EQ(channelInternal.GetTreeRecalculateCount(parent), 1);
    ext->IncreaseTreeCount();
    EXPECT_TRUE(parent->CheckRenderCount());
    group->IncreaseTreeCount(); // the group evaluated again within the frame
    EXPECT_TRUE(parent->CheckRenderCount());

    // Same count value in two groups: each channel compares with its own group.
    Kry_ChannelGroup* other = engine.CreateNewGroup("Other", false, 0);
    TestChannel* there = Add(other);
    EXPECT_TRUE(there->CheckRenderCount());
    EXPECT_FALSE(parent->CheckRenderCount());

    // While the count is ignored, each check answers true.
    channelInternal.SetIgnoreTreeCount(parent, true);
    EXPECT_TRUE(parent->CheckRenderCount());
    EXPECT_TRUE(parent->CheckRenderCount());
    channelInternal.SetIgnoreTreeCount(parent, false);
    EXPECT_FALSE(parent->CheckRenderCount()); // computed in this frame already

    // In a group without an engine the group's own count decides, and back in an
    // engine's group the engine's count counts again.
    Kry_ChannelGroup loose(nullptr);
    group->TransferChannel(parent->GetChannelIDIndexNr(), &loose);
    EXPECT_TRUE(parent->CheckRenderCount());
    EXPECT_FALSE(parent->CheckRenderCount());
    // A transfer takes the slot in the group being left, so the channel is asked for its index
    // again.
    loose.TransferChannel(parent->GetChannelIDIndexNr(), group);
    EXPECT_TRUE(parent->CheckRenderCount());
    EXPECT_FALSE(parent->CheckRenderCount());
    ext->IncreaseTreeCount();
    EXPECT_TRUE(parent->CheckRenderCount());
    // The engine's count set by hand counts as a new frame too.
    engine.SetTreeCalculateCount(engine.GetTreeCalculateCount() + 7);
    EXPECT_TRUE(parent->CheckRenderCount());
    EXPECT_FALSE(parent->CheckRenderCount());
}

TEST_F(ChannelTest, AGroupMayOutliveItsEngine) {
    auto gone = std::make_unique<EngineInterface>();
    // Built directly on the engine and held here, so that the two can be destroyed in the wrong
    // order: engine first, then group. There is no expectation; the test passes if the group's
    // destructor does not touch the engine that is gone.
    auto group = std::make_unique<Kry_ChannelGroup>(gone.get());
    gone->interfaceExt->IncreaseTreeCount();
    gone.reset();
    group.reset();
}

TEST_F(ChannelTest, DiamondSharedChildrenComputeOnce) {
    TestChannel* left = Add(group);
    TestChannel* right = Add(group);
    TestChannel* shared = Add(group);
    for (TestChannel* middle : {left, right}) {
        middle->SetChildCreationCount(1);
        middle->SetChildCreateType(ListPosition(), 0);
        middle->SetChild(shared, -1, 0);
        parent->SetChild(middle, -1, 1);
    }
    // Without a new count per frame, later evaluations would compute nothing. The shared child is
    // reached through both middles, yet three frames give 3 computations, not 6.
    for (int frame = 0; frame < 3; ++frame) {
        ext->IncreaseTreeCount();
        parent->Evaluate();
    }
    EXPECT_EQ(parent->computations, 3);
    EXPECT_EQ(shared->computations, 3);
}

TEST_F(ChannelTest, ParameterChildrenResolveToTheCallersArguments) {
    Kry_ChannelGroup* called = engine.CreateNewGroup("Called", false, 0);
    TestChannel* user = Add(called);
    user->SetChildCreationCount(1);
    user->SetChildCreateType(ListPosition(), 0);
    TestChannel* parameter = Add(called, TestChannel::ValueType());
    parameter->SetChannelInterfaceType(IXO_PARAMETER);
    channelInternal.SetParameterInfo(parameter, 0);
    user->SetChild(parameter, -1, 0);
    EXPECT_EQ(user->GetChild(0), nullptr); // no caller yet

    TestChannel* caller = Add(group);
    caller->SetChildCreationCount(1);
    caller->SetChildCreateType(ListPosition(), 0);
    TestChannel* argument = Add(group, TestChannel::TypeB(), TestChannel::ValueType());
    caller->SetChild(argument, -1, 0);
    called->SetParameterChannel(caller);
    EXPECT_EQ(user->GetChild(0), argument);

    TestChannel* wrongType = Add(group, TestChannel::TypeB());
    // The caller's list accepts this child, but the parameter is of the value type and TypeB alone
    // does not match. The type is checked when the child is fetched, so the user gets null.
    caller->SetChild(wrongType, 0, 0);
    EXPECT_EQ(user->GetChild(0), nullptr);

    // Deleting the caller's group must also clear the reference the called group holds to the
    // caller. Nothing made in that group may be used after this.
    engine.DeleteChannelGroup(group->GetGroupIndex()); // the caller is gone
    EXPECT_EQ(called->GetParameterChannel(0), nullptr);
}

} // namespace
