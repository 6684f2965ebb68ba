/*
 * Exercises how the engine hands out group slots and pool numbers, refuses name clashes, and finds
 * unique channels by type and name. The tests drive the engine that the fixture owns and read
 * refusals back from the message recorder. Slot index and pool number are separate: a slot is a
 * place in the engine's list, a pool number counts instances under one name. Groups made earlier
 * in a test decide the later slots and numbers, so the creation order matters.
 */
#include "GraphFixture.h"

using namespace orvtest;

namespace {

class GroupRegistryTest : public GraphTest {};

TEST_F(GroupRegistryTest, SlotsAreStableAndReused) {
    Kry_ChannelGroup* a = engine.CreateNewGroup("A", false, 0);
    Kry_ChannelGroup* b = engine.CreateNewGroup("B", false, 0);
    Kry_ChannelGroup* c = engine.CreateNewGroup("C", false, 0);
    EXPECT_EQ(a->GetGroupIndex(), 0);
    EXPECT_EQ(c->GetGroupIndex(), 2);
    engine.DeleteChannelGroup(b->GetGroupIndex());
    // Deleting B left slot 1 empty, so D takes 1 instead of being appended as 3. A and C keep
    // their indices.
    Kry_ChannelGroup* d = engine.CreateNewGroup("D", false, 0);
    EXPECT_EQ(d->GetGroupIndex(), 1);
    EXPECT_EQ(engine.GetChannelGroupCount(), 3);
    EXPECT_EQ(engine.GetChannelGroup(1), d);
    EXPECT_EQ(engine.GetChannelGroup(3), nullptr);
    EXPECT_EQ(engine.GetChannelGroup(-1), nullptr);
    ext->ReleaseGroups();
    EXPECT_EQ(engine.GetChannelGroupCount(), 0);
    // ReleaseGroups emptied the list, so numbering starts again at 0.
    EXPECT_EQ(engine.CreateNewGroup("E", false, 0)->GetGroupIndex(), 0);
}

TEST_F(GroupRegistryTest, ArrayPools) {
    for (int expected = 0; expected < 3; ++expected) {
        // With the array flag set, -1 asks the engine for the next pool number: 0, 1, then 2.
        Kry_ChannelGroup* enemy = engine.CreateNewGroup("Enemy", true, -1);
        ASSERT_NE(enemy, nullptr);
        EXPECT_EQ(enemy->GetPoolNr(), expected);
    }
    // The highest number in use is returned, whatever the case of the name. An unknown name gives
    // -1 and a null name 0.
    EXPECT_EQ(engine.GetHighInstance("enemy"), 2);
    EXPECT_EQ(engine.GetHighInstance("Nobody"), -1);
    EXPECT_EQ(engine.GetHighInstance(nullptr), 0);
    EXPECT_EQ(engine.GetPoolGroup("ENEMY", 1)->GetPoolNr(), 1);

    Kry_ChannelGroup* old = engine.GetPoolGroup("Enemy", 1);
    // The slot is read before the replacement, because creating number 1 again deletes the group
    // that `old` points to.
    int slot = old->GetGroupIndex();
    Kry_ChannelGroup* replaced = engine.CreateNewGroup("Enemy", true, 1);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->GetPoolNr(), 1);
    EXPECT_EQ(replaced->GetGroupIndex(), slot); // the old group's slot, freed just before
    EXPECT_EQ(engine.GetPoolGroup("Enemy", 1), replaced);
}

TEST_F(GroupRegistryTest, PoolRuleMessages) {
    EXPECT_EQ(engine.CreateNewGroup(nullptr, false, 0), nullptr);
    EXPECT_EQ(engine.CreateNewGroup("", false, 0), nullptr);
    ASSERT_NE(engine.CreateNewGroup("Menu", false, 0), nullptr);
    // The name is already held by a non-array group, so a second request without the array flag is
    // refused.
    EXPECT_EQ(engine.CreateNewGroup("Menu", false, -1), nullptr);
    EXPECT_TRUE(sink.Contains("Engine::CreateNewGroup non array group created with same name"));

    Kry_ChannelGroup* base = engine.CreateNewGroup("Level", false, 0);
    base->SetChannelGroupFileName("Level"); // found by file name for instance 0
    EXPECT_EQ(engine.CreateNewGroup("Level", true, 1), nullptr);
    EXPECT_TRUE(
        sink.Contains("Engine::CreateNewGroup wanted to create an array of a non array group!"));
}

TEST_F(GroupRegistryTest, NextFreeNumberFromTheFirstEmptySlot) {
    engine.CreateNewGroup("X", true, -1);
    engine.CreateNewGroup("Y", false, 0);
    engine.CreateNewGroup("X", true, -1);
    engine.DeleteChannelGroup(1);
    // Slots hold X number 0, an empty place, and X number 1. The request with -2 is expected to
    // give 1 here, although the X in slot 2 was created as number 1.
    Kry_ChannelGroup* fresh = engine.CreateNewGroup("X", true, -2);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetPoolNr(), 1);
}

TEST_F(GroupRegistryTest, LoadingIsRefusedBeforeInitAndIntoArrayOrForeignPools) {
    EXPECT_EQ(engine.LoadChannelGroup("anything.cgr", nullptr), nullptr); // not initialised
    TempDir install;
    ext->SetInstallDir(install.Path().c_str());
    ASSERT_TRUE(ext->InitEngine(nullptr, "Test"));
    engine.CreateNewGroup("Menu", false, 0);
    EXPECT_EQ(engine.LoadChannelGroup("menu.cgr", "menu"), nullptr);
    EXPECT_TRUE(sink.Contains(
        "Engine::LoadChannelGroup wanted to load a channel group in a non array pool"));
    engine.CreateNewGroup("Swarm", true, -1);
    engine.CreateNewGroup("Swarm", true, -1);
    EXPECT_EQ(engine.LoadChannelGroup("swarm.cgr", "Swarm"), nullptr);
    EXPECT_TRUE(sink.Contains("Engine::LoadChannelGroup Pool name already exists"));
    EXPECT_TRUE(sink.Contains("Arrays can only be made trough CreateGroup (Array_LoadGroup)"));
    // The count doubles as the index the failed load would have taken, since this test deletes no
    // group.
    int groups = engine.GetChannelGroupCount();
    EXPECT_EQ(engine.LoadChannelGroup("missing.cgr", nullptr), nullptr);
    EXPECT_TRUE(sink.Contains("Engine::LoadChannelGroup: Error loading channel group"));
    EXPECT_EQ(engine.GetChannelGroup(groups), nullptr); // the half-loaded group is gone
}

TEST_F(GroupRegistryTest, UniqueChannelsByTypeAndName) {
    Kry_ChannelGroup* unique = engine.implementation->uniqueGroup;
    auto* named = new TestChannel(TestChannel::TypeA());
    std::string longName(70, 'q');
    // Cutting 11 of the 70 characters leaves 59. The lookup below passes all 70 and must still
    // find the channel.
    named->SetChannelName(longName.substr(11).c_str()); // stored as the last 59 characters
    unique->AddChannel(named);
    auto* other = new TestChannel(TestChannel::TypeB());
    other->SetChannelName("B");
    unique->AddChannel(other);

    // A null name matches on the type alone.
    EXPECT_EQ(engine.GetUniqueChannel(TestChannel::TypeA(), nullptr), named);
    EXPECT_EQ(engine.GetUniqueChannel(TestChannel::TypeA(), longName.c_str()), named);
    EXPECT_EQ(engine.GetUniqueChannel(TestChannel::TypeB(), "b"), other);
    EXPECT_EQ(ext->GetUniqueChannelCount(), 2);
    // Not there and no module to create it from.
    EXPECT_EQ(engine.GetUniqueChannel(TestChannel::TypeB(), "C"), nullptr);
    EXPECT_EQ(engine.GetUniqueChannel(GUID_NULL, "x"), nullptr);
    EXPECT_TRUE(sink.Contains("GUID of channel not found!\nCould not add unique channel!"));
    ext->ReleaseGroups(); // unique channels survive
    EXPECT_EQ(ext->GetUniqueChannelCount(), 2);
}

} // namespace
