// The value operator's file record: what it keeps, that a saved accumulator
// and toggle resume after loading, and damaged blocks.
#include "RecordBytes.h"
#include "ValueOperatorFixture.h"
#include "ValueRecord.h"

#include <array>
#include <optional>

using namespace orvtest;

namespace {

using Op = Ixo_ValueOperator;
// The check adds a space and the channel name to this text.
constexpr const char* kWrongSize = "Ixo_ValueOperator::LoadChannel: a block has the wrong size";

// The blocks of a saved record after the base record, as far as present.
struct Record {
    // An empty optional means that the block is absent or could not be read, which the comparison
    // keeps apart from a stored zero.
    std::optional<std::int32_t> operation = {};
    std::optional<float> toggle = {}, value = {};
    std::optional<std::array<float, 3>> vector = {};
    bool operator==(const Record&) const = default;
};

class ValueOperatorRecordTest : public ValueOperatorTest {
protected:
    // Reads the blocks straight from the bytes, without the operator's own loading code, so what
    // was saved can be checked by itself. The position is reset before each later search, so a
    // missing block doesn't affect the search for the next one.
    Record Read(std::vector<char> bytes) {
        Record record;
        KryFileLoader loader(&engine);
        loader.SetBuffer(bytes.data(), static_cast<int>(bytes.size()), false);
        std::int32_t operation = 0;
        if (loader.GotoTag("VEOT", 0) && loader.ReadInt(&operation)) record.operation = operation;
        float toggle = 0, value = 0;
        std::array<float, 3> vector{};
        loader.ResetPosition();
        if (loader.GotoTag("VEFF", 0) && orv::value_record::LoadFloats(loader, &toggle, 1))
            record.toggle = toggle;
        loader.ResetPosition();
        if (loader.GotoTag("VECF", 0) && orv::value_record::LoadFloats(loader, &value, 1))
            record.value = value;
        loader.ResetPosition();
        if (loader.GotoTag("VECV", 0) && orv::value_record::LoadFloats(loader, vector.data(), 3))
            record.vector = vector;
        return record;
    }
    // Turns the toggle of `op` on by evaluating it as a rising-edge toggle.
    void SwitchToggleOn(Ixo_ValueOperator* op) {
        // The operation is put back at the end, so only the toggle and the current value are left
        // changed. A caller that needs a certain value has to set it afterwards.
        const int operation = op->GetOperationType();
        op->SetOperationType(Op::kToggleOnRisingEdge);
        Ixo_FloatChannel* trigger = NewFloat(1);
        Link(op, trigger);
        EXPECT_EQ(Frame(op), 1);
        // Link adds at position -1, and the trigger is taken to be the last child here.
        op->RemoveChild(op->GetChildCount() - 1);
        op->SetOperationType(operation);
    }
};

TEST_F(ValueOperatorRecordTest, TheStateIsKeptOnlyWhenAsked) {
    Ixo_ValueOperator* op = NewOperator(Op::kClampedAdd);
    ASSERT_NE(op, nullptr);
    SwitchToggleOn(op);
    // Set after the toggle was switched on, because that frame left the value at 1.
    op->SetFloat(7.5f);
    // Only the operation is expected; the toggle and the value are set but must not appear in the
    // record.
    EXPECT_EQ(Read(SaveRecord(engine, op)), Record{.operation = Op::kClampedAdd});
    op->SetStoreCurrentValue(true);
    EXPECT_TRUE(op->GetStoreCurrentValue());
    EXPECT_EQ(Read(SaveRecord(engine, op)),
              (Record{Op::kClampedAdd, 1.0f, 7.5f, std::array<float, 3>{0, 0, 0}}));
}

// Saved with its state, an accumulator continues from its value and a toggle
// keeps its setting; saved without, a channel starts afresh.
TEST_F(ValueOperatorRecordTest, SavedWithItsStateItResumesAfterLoading) {
    Kry_ChannelGroup* scene = engine.CreateNewGroup("Scene", false, 0);
    // The children 0, 10 and 1 make the result easy to follow: one frame takes 6.5 to 7.5, short
    // of the 10.
    Ixo_ValueOperator* counter = NewOperator(Op::kWrapAroundAdd, {.floats = {0, 10, 1}}, scene);
    Ixo_ValueOperator* toggle = NewOperator(Op::kToggleOnRisingEdge, {}, scene);
    Ixo_ValueOperator* fresh = NewOperator(Op::kClampedAdd, {.floats = {0, 10, 1}}, scene);
    ASSERT_TRUE(counter && toggle && fresh);
    counter->SetFloat(6.5f);
    counter->SetStoreCurrentValue(true);
    // The same value as the counter's but without storing, so the two differ after loading only by
    // that setting.
    fresh->SetFloat(6.5f);
    {
        Ixo_FloatChannel* trigger = NewFloat(1, scene);
        Link(toggle, trigger);
        EXPECT_EQ(Frame(toggle), 1);
        // The trigger is unlinked before saving, so the loaded toggle can only give 1 from its
        // stored setting.
        toggle->RemoveChild(0);
    }
    toggle->SetStoreCurrentValue(true);

    const std::string file = install.Path() + "/state.cgr";
    ASSERT_TRUE(scene->SaveChannelGroup(file.c_str()));
    Kry_ChannelGroup* loaded = engine.CreateNewGroup("Loaded", false, 0);
    ASSERT_TRUE(loaded->LoadChannelGroupFromFile(file.c_str(), false));
    // Finds the loaded counterpart by the index number of the original, which relies on the file
    // keeping those numbers. The cast checks no type; a missing channel is caught by the assertion
    // below.
    auto again = [&](Ixo_ValueOperator* original) {
        return static_cast<Ixo_ValueOperator*>(loaded->GetChannel(original->GetChannelIDIndexNr()));
    };
    Ixo_ValueOperator* counter2 = again(counter);
    Ixo_ValueOperator* toggle2 = again(toggle);
    Ixo_ValueOperator* fresh2 = again(fresh);
    ASSERT_TRUE(counter2 && toggle2 && fresh2);
    EXPECT_EQ(counter2->GetOperationType(), Op::kWrapAroundAdd);
    EXPECT_TRUE(counter2->GetStoreCurrentValue());
    EXPECT_FALSE(fresh2->GetStoreCurrentValue());
    // Frame evaluates once, so each result is exactly one step: 6.5 + 1 for the counter, and 1 for
    // the fresh channel, which lost its 6.5.
    EXPECT_EQ(Frame(counter2), 7.5f);
    EXPECT_EQ(Frame(toggle2), 1);
    EXPECT_EQ(Frame(fresh2), 1);
    for (const std::string& text : sink.Texts())
        EXPECT_EQ(text.find("wrong size"), std::string::npos);
}

TEST_F(ValueOperatorRecordTest, LoadingARecordWithoutStateSwitchesStoringOff) {
    Ixo_ValueOperator* source = NewOperator(Op::kClamp);
    Ixo_ValueOperator* target = NewOperator(Op::kDotProduct);
    ASSERT_TRUE(source && target);
    // Storing is on beforehand, so the load has to switch it off; a record without the toggle
    // block does that.
    target->SetStoreCurrentValue(true);
    ASSERT_TRUE(LoadRecord(engine, target, SaveRecord(engine, source), group));
    EXPECT_FALSE(target->GetStoreCurrentValue());
    EXPECT_EQ(target->GetOperationType(), Op::kClamp);
}

// A block of the wrong size is refused with a message and leaves its field
// as it was; the blocks after it still load.
TEST_F(ValueOperatorRecordTest, DamagedBlocksAreRefused) {
    const std::array<float, 3> zero{0, 0, 0}, oneTwoThree{1, 2, 3};
    const auto good = std::vector<Block>{{"VEOT", IntBytes(9)},
                                         {"VEFF", FloatBytes({1})},
                                         {"VECF", FloatBytes({7.5f})},
                                         {"VECV", FloatBytes({1, 2, 3})}};
    // Expected values list operation, toggle, value and vector. Whatever a case doesn't load keeps
    // the target's start: operation 4, toggle 0, value 2.5 and a zero vector. In the second case,
    // the two-byte operation and the eight-byte value are refused, so 4 and 2.5 stay while the
    // toggle and vector load.
    const struct {
        const char* what;
        std::vector<Block> blocks;
        // Follows the presence of the toggle block, not its size: the empty one still switches
        // storing on and lets the value 7.5 load, while without one the value and vector are
        // skipped without a message.
        bool stored;
        Record expected; // saved again with the state
        bool damaged;
    } cases[] = {
        {"a sound record", good, true, {9, 1.0f, 7.5f, oneTwoThree}, false},
        {"short operation and long value",
         {{"VEOT", {9, 0}},
          {"VEFF", FloatBytes({1})},
          {"VECF", FloatBytes({7.5f, 1})},
          {"VECV", FloatBytes({1, 2, 3})}},
         true,
         {4, 1.0f, 2.5f, oneTwoThree},
         true},
        {"empty toggle",
         {{"VEFF", {}}, {"VECF", FloatBytes({7.5f})}},
         true,
         {4, 0.0f, 7.5f, zero},
         true},
        {"long vector",
         {{"VEOT", IntBytes(9)}, {"VEFF", FloatBytes({1})}, {"VECV", FloatBytes({1, 2, 3, 4})}},
         true,
         {9, 1.0f, 2.5f, zero},
         true},
        {"a large operation block",
         {{"VEOT", std::vector<unsigned char>(1000, 7)}},
         false,
         {4, 0.0f, 2.5f, zero},
         true},
        {"state blocks without the toggle are not read",
         {{"VEOT", IntBytes(9)}, {"VECF", FloatBytes({7.5f})}, {"VECV", FloatBytes({1, 2, 3})}},
         false,
         {9, 0.0f, 2.5f, zero},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink.messages.clear();
        // The source supplies only the base record, so its own operation never reaches the target.
        // The target has a different one, and a mix-up would show.
        Ixo_ValueOperator* source = NewOperator(Op::kDotProduct);
        Ixo_ValueOperator* target = NewOperator(Op::kVectorLength);
        ASSERT_TRUE(source && target);
        // No block carries 2.5, so finding it afterwards proves that the value was left alone.
        target->SetFloat(2.5f);
        ASSERT_TRUE(LoadRecord(engine, target, SaveRecord(engine, source, &c.blocks), group));
        EXPECT_EQ(target->GetStoreCurrentValue(), c.stored);
        EXPECT_EQ(sink.Contains(std::string(kWrongSize) + " ValueOperator"), c.damaged)
            << ::testing::PrintToString(sink.Texts());
        // Has to follow the check of the loaded setting. Storing is forced on so that the second
        // save writes all the fields, even for records that left it off.
        target->SetStoreCurrentValue(true);
        EXPECT_EQ(Read(SaveRecord(engine, target)), c.expected);
    }
}

TEST_F(ValueOperatorRecordTest, WithoutABaseRecordLoadingFails) {
    Ixo_ValueOperator* op = NewOperator(Op::kClamp);
    ASSERT_NE(op, nullptr);
    // No bytes at all, so the base record can't be read: the load reports failure and the
    // operation stays as it was.
    EXPECT_FALSE(LoadRecord(engine, op, {}, group));
    EXPECT_EQ(op->GetOperationType(), Op::kClamp);
}

} // namespace
