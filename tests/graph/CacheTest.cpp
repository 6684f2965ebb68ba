// What the graph keeps to evaluate quickly (the short path of child fetches,
// the type GUIDs of channels, where a group's next free slot is) must never
// show: after each kind of change of links, interface types or groups, fetches,
// type lookups and slot numbers answer what a walk of the records would.
#include "GraphFixture.h"
#include "GraphObserver.h"
#include "Time.h"

#include <functional>
#include <string>
#include <vector>

using namespace orvtest;

namespace {

class CacheTest : public GraphTest {
protected:
    void SetUp() override { Build("Graph"); }
    // A parent with a list position holding a (type A) and b (type B, base type value type).
    void Build(const std::string& poolName) {
        group = engine.CreateNewGroup(poolName.c_str(), false, 0);
        parent = WithList(Add(group));
        a = Add(group, TestChannel::TypeA());
        b = Add(group, TestChannel::TypeB(), TestChannel::ValueType());
        parent->SetChild(a, -1, 0);
        parent->SetChild(b, -1, 0);
    }
    static TestChannel* WithList(TestChannel* channel) {
        channel->SetChildCreationCount(1);
        channel->SetChildCreateType(ListPosition(), 0);
        return channel;
    }
    Kry_ChannelGroup* group = nullptr;
    TestChannel* parent = nullptr;
    TestChannel* a = nullptr;
    TestChannel* b = nullptr;
};

// Hands out a chosen channel wherever it is linked.
class StandIn : public TestChannel {
public:
    explicit StandIn(Kry_Channel* target) : TestChannel(TypeA()), target_(target) {}
    Kry_Channel* GetChannelFromChannel(Kry_Channel*, ChildInfo*) override { return target_; }

private:
    Kry_Channel* target_;
};

class FetchRecorder : public GraphObserver {
public:
    void ChildFetched(Kry_Channel* parent, int index, Kry_Channel* child) override {
        fetches.push_back({parent, index, child});
    }
    void Evaluated(Kry_Channel*, int, bool) override {}
    struct Fetch {
        Kry_Channel* parent;
        int index;
        Kry_Channel* child;
    };
    std::vector<Fetch> fetches;
};

TEST_F(CacheTest, FetchesFollowEveryChangeOfLinksInterfaceTypesAndGroups) {
    // Each change, then what the first two entries fetch, how many type-A children count,
    // and how many entries the list has (a, b and the position's own entry, to begin with).
    struct Case {
        const char* change;
        std::function<void()> apply;
        std::function<Kry_Channel*()> first, second;
        int typeA, entries;
    };
    auto none = []() -> Kry_Channel* { return nullptr; };
    const std::vector<Case> cases = {
        {"nothing", [] {}, [this] { return a; },
         [this] { return b; }, 1, 3},
        {"the first link replaced",
         [this] { parent->SetChild(b, 0, 0); },
         [this] { return b; }, [this] { return b; }, 0, 3},
        {"the first link emptied", [this] { parent->RemoveChild(0); }, none,
         [this] { return b; }, 0, 3},
        {"the last link emptied", [this] { parent->RemoveChild(1); }, [this] { return a; },
         none, 1, 3},
        {"all links removed", [this] { parent->RemoveChildren(); }, none, none, 0, 1},
        {"a slot removed and the rest moved up",
         [this] { channelInternal.RemoveChildPosition(parent, 0); },
         [this] { return b; }, none, 0, 2},
        {"the positions declared again",
         [this] { WithList(parent); }, none, none, 0, 1},
        {"the child removed from its group",
         [this] { group->RemoveChannel(a); }, none,
         [this] { return b; }, 0, 3},
        {"the child made a public call without a target",
         [this] { a->SetChannelInterfaceType(IXO_PUBLICCALL); }, none,
         [this] { return b; }, 1, 3},
        {"the child made a parameter without a caller",
         [this] { a->SetChannelInterfaceType(IXO_PARAMETER); }, none,
         [this] { return b; }, 1, 3},
        {"the child made a custom channel get",
         [this] { a->SetChannelInterfaceType(IXO_CUSTOMCHANNELGET); },
         none /* a test channel hands out nothing */, [this] { return b; }, 1, 3},
        {"the child made public", [this] { a->SetChannelInterfaceType(IXO_PUBLIC); },
         [this] { return a; }, [this] { return b; }, 1, 3},
        {"an entry changed through the linking services",
         [this] { channelInternal.GetChildInfo(parent, 1)->child = a; },
         [this] { return a; }, [this] { return a; }, 2, 3},
        {"the last link emptied through the linking services",
         [this] { channelInternal.GetChildInfo(parent, 1)->child = nullptr; },
         [this] { return a; }, none, 1, 3},
        {"the last link emptied, then linked again through the linking services",
         [this] {
             parent->RemoveChild(1);
             parent->GetChild(1);
             channelInternal.GetChildInfo(parent, 1)->child = a;
         },
         [this] { return a; }, [this] { return a; }, 2, 3},
        {"the child deleted and a new channel made, likely at its address",
         [this] {
             group->RemoveChannel(a);
             a = Add(group, TestChannel::TypeA());
         },
         none, [this] { return b; }, 0, 3},
        {"the child moved to another group",
         [this] {
             group->TransferChannel(a->GetChannelIDIndexNr(),
                                      engine.CreateNewGroup("Other", false, 0));
         },
         [this] { return a; }, [this] { return b; }, 1, 3},
    };
    int built = 0;
    for (const Case& c : cases) {
        Build("Case " + std::to_string(++built));
        // Each answer is asked before the change as well, so that anything kept from it would
        // be in place.
        Kry_Channel* found[2];
        parent->GetChild(0);
        parent->GetChild(1);
        parent->GetChildTypeCount(TestChannel::TypeA());
        parent->GetChildrenFromLinkGuid(TestChannel::TypeA(), found, 2);
        c.apply();
        EXPECT_EQ(parent->GetChild(0), c.first()) << c.change;
        EXPECT_EQ(parent->GetChild(1), c.second()) << c.change;
        EXPECT_EQ(parent->GetChild(2), nullptr) << c.change;
        EXPECT_EQ(parent->GetChildCount(), c.entries) << c.change;
        EXPECT_EQ(parent->GetChildTypeCount(TestChannel::TypeA()), c.typeA) << c.change;
        // Asked twice: the second answer comes from what the first kept.
        for (int ask = 0; ask < 2; ++ask) {
            found[0] = found[1] = parent;
            EXPECT_EQ(parent->GetChildrenFromLinkGuid(TestChannel::TypeA(), found, 2), c.typeA)
                << c.change;
            // The children of the type are the ones the one-by-one lookup gives, and
            // nothing after them.
            for (int k = 0; k < c.typeA; ++k)
                EXPECT_EQ(found[k], parent->GetChildFromLinkGuid(TestChannel::TypeA(), k))
                    << c.change;
            for (int k = c.typeA; k < 2; ++k)
                EXPECT_EQ(found[k], nullptr) << c.change << ", ask " << ask;
        }
    }
}

TEST_F(CacheTest, AListLongerThanTheFirstLineOfKeptChildrenIsFetchedAsLinked) {
    // Ten entries: the first ones are read from the kept line itself, the rest from a copy of
    // their own, and both follow a change.
    std::vector<Kry_Channel*> expected = {a, b};
    for (int i = 0; i < 8; ++i) {
        expected.push_back(Add(group));
        parent->SetChild(expected.back(), -1, 0);
    }
    auto fetched = [this] {
        std::vector<Kry_Channel*> all;
        for (int i = 0; i < 10; ++i)
            all.push_back(parent->GetChild(i));
        return all;
    };
    EXPECT_EQ(fetched(), expected);
    parent->SetChild(expected[9], 0, 0);
    expected[0] = expected[9];
    parent->RemoveChild(6);
    expected[6] = nullptr;
    EXPECT_EQ(fetched(), expected);
}

TEST_F(CacheTest, AListOfMoreLinkedEntriesThanItsEndCanSayIsFetchedAsLinked) {
    // 258 linked entries: more than the end of linked entries kept beside the frame check
    // holds, and a count that would read as 2 if it wrapped.
    std::vector<Kry_Channel*> expected = {a, b};
    while (expected.size() < 258) {
        expected.push_back(Add(group));
        parent->SetChild(expected.back(), -1, 0);
    }
    for (int ask = 0; ask < 2; ++ask)
        for (int i : {0, 2, 3, 4, 5, 254, 255, 257})
            EXPECT_EQ(parent->GetChild(i), expected[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(parent->GetChild(258), nullptr);
}

TEST_F(CacheTest, WatchedFetchesAreSeenAndTracked) {
    // An observer sees every fetch, also of normal children and of empty entries.
    FetchRecorder recorder;
    SetGraphObserver(&recorder);
    parent->GetChild(0);
    parent->GetChildFromLinkPosition(0, 1);
    parent->GetChildFromLinkGuid(TestChannel::ValueType(), 0);
    parent->GetChild(2);
    SetGraphObserver(nullptr);
    parent->GetChild(0);
    parent->GetChild(2);
    ASSERT_EQ(recorder.fetches.size(), 4u);
    EXPECT_EQ(recorder.fetches[0].child, a);
    EXPECT_EQ(recorder.fetches[1].child, b);
    EXPECT_EQ(recorder.fetches[1].index, 1);
    EXPECT_EQ(recorder.fetches[2].child, b);
    EXPECT_EQ(recorder.fetches[3].index, 2);
    EXPECT_EQ(recorder.fetches[3].child, nullptr);

    // While the engine tracks calls, every fetch stamps the channels; after, none does.
    UseFixedTickCount(1000);
    parent->GetChild(0);
    EXPECT_NE(channelInternal.GetChannelGetChildTime(a), 1000);
    ext->SetIfTrackChannelCalling(true);
    parent->GetChild(0);
    EXPECT_EQ(channelInternal.GetChannelGetChildTime(a), 1000);
    EXPECT_EQ(channelInternal.GetChannelGetChildTime(parent), 1000);
    // Also a fetch of an empty entry stamps the channel that asks.
    a->SetChildCreationCount(1);
    a->SetChildCreateType(ListPosition(), 0);
    AdvanceTickCount(5);
    a->GetChild(0);
    EXPECT_EQ(channelInternal.GetChannelGetChildTime(a), 1005);
    ext->SetIfTrackChannelCalling(false);
    AdvanceTickCount(5);
    parent->GetChild(0);
    a->GetChild(0);
    EXPECT_EQ(channelInternal.GetChannelGetChildTime(a), 1005);
    UseSystemTickCount();
}

TEST_F(CacheTest, TypeLookupsCountLinkedChannelsAndCheckWhatTheyResolveTo) {
    // b has a base type: found by either GUID. A stand-in of type A that hands out b counts
    // among the type-A children but yields nothing there, since b is not of type A.
    auto* standIn = new StandIn(b);
    group->AddChannel(standIn);
    standIn->SetChannelInterfaceType(IXO_CUSTOMCHANNELGET);
    parent->SetChild(standIn, -1, 0);
    // Asked twice: the second answer comes from what the first kept.
    for (int ask = 0; ask < 2; ++ask) {
        Kry_Channel* found[3] = {a, a, a};
        EXPECT_EQ(parent->GetChildrenFromLinkGuid(TestChannel::TypeA(), found, 3), 2);
        EXPECT_EQ(found[0], a);
        EXPECT_EQ(found[1], nullptr);
        EXPECT_EQ(found[2], nullptr);
    }
    Kry_Channel* found[3] = {};
    EXPECT_EQ(parent->GetChildFromLinkGuid(TestChannel::TypeA(), 1), b); // as linked
    for (GUID type : {TestChannel::TypeB(), TestChannel::ValueType()}) {
        EXPECT_EQ(parent->GetChildrenFromLinkGuid(type, found, 1), 1);
        EXPECT_EQ(found[0], b);
    }
    EXPECT_TRUE(b->IsOfChannelType(TestChannel::ValueType()));
    EXPECT_FALSE(a->IsOfChannelType(TestChannel::ValueType()));
}

TEST_F(CacheTest, ChannelsCountFramesWithTheGroupTheyAreIn) {
    Kry_ChannelGroup* other = engine.CreateNewGroup("Other", false, 0);
    ext->IncreaseTreeCount();
    EXPECT_TRUE(a->CheckRenderCount());
    EXPECT_FALSE(a->CheckRenderCount());
    // Moved to a group whose own count differs: it compares with that one now.
    other->IncreaseTreeCount();
    other->IncreaseTreeCount();
    group->TransferChannel(a->GetChannelIDIndexNr(), other);
    EXPECT_EQ(a->GetChannelGroup(), other);
    EXPECT_TRUE(a->CheckRenderCount());
    EXPECT_FALSE(a->CheckRenderCount());
    other->IncreaseTreeCount();
    EXPECT_TRUE(a->CheckRenderCount());
    // The engine's count is read in place once known: a count set by hand is seen too.
    engine.SetTreeCalculateCount(engine.GetTreeCalculateCount() + 7);
    EXPECT_TRUE(a->CheckRenderCount());
    EXPECT_FALSE(a->CheckRenderCount());

    // An engine with a count of its own is asked every time.
    struct OwnCountEngine : EngineInterface {
        int GetTreeCalculateCount() override { return count; }
        int count = 1;
    } own;
    Kry_ChannelGroup* ownGroup = own.CreateNewGroup("Own", false, 0);
    auto* c = new TestChannel();
    ownGroup->AddChannel(c);
    EXPECT_TRUE(c->CheckRenderCount());
    EXPECT_FALSE(c->CheckRenderCount());
    own.count = 5;
    EXPECT_TRUE(c->CheckRenderCount());
    EXPECT_FALSE(c->CheckRenderCount());
    own.interfaceExt->Release();
}

TEST_F(CacheTest, GroupSlotsAreTheLowestFreeOnesAndMembersAreFound) {
    Kry_ChannelGroup* g = engine.CreateNewGroup("Slots", false, 0);
    std::vector<TestChannel*> channels;
    for (int i = 0; i < 6; ++i)
        channels.push_back(Add(g));
    auto add = [&] { return g->AddChannel(new TestChannel()); };
    g->RemoveChannel(4);
    g->RemoveChannel(1);
    EXPECT_EQ(add(), 1);
    EXPECT_EQ(add(), 4);
    EXPECT_EQ(add(), 6);
    // Already there: its own slot, however it got there.
    EXPECT_EQ(g->AddChannel(channels[3]), 3);
    g->SetChannel(nullptr, 2);
    auto* placed = new TestChannel();
    g->SetChannel(placed, 9); // by hand: the channel does not know its slot
    EXPECT_EQ(g->AddChannel(placed), 9);
    EXPECT_EQ(add(), 2);
    EXPECT_EQ(add(), 7);
    // A channel transferred away and back takes the lowest free slot again.
    Kry_ChannelGroup* other = engine.CreateNewGroup("Elsewhere", false, 0);
    g->TransferChannel(0, other);
    EXPECT_EQ(g->AddChannel(channels[0]), 0);
    EXPECT_EQ(other->GetChannel(0), channels[0]); // still listed there, as adding leaves it
    other->SetChannel(nullptr, 0);
    g->Release();
    EXPECT_EQ(add(), 0);
    delete channels[2]; // taken out of the list by hand above
}

TEST_F(CacheTest, AskingAheadAtAnAddressWithoutAChannelDoesNoHarm) {
    // Chains ask ahead at guessed addresses, which may hold nothing at all.
    for (std::uintptr_t guess : {std::uintptr_t{0}, std::uintptr_t{64}, ~std::uintptr_t{0} - 4095,
                                 reinterpret_cast<std::uintptr_t>(&engine)})
        Kry_Channel::PrefetchChildrenOfType(guess);
    EXPECT_EQ(parent->GetChild(0), a);
}

} // namespace
