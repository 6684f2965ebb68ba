// The value operator through its real module: the operations on constant
// children, the accumulators and toggles over frames, and the operations that
// reach files, the clock, the random generator and other groups.
#include "ChannelInternal.h"
#include "GraphicsChannelTest.h"
#include "PublicCallInfo.h"
#include "ValueOperatorFixture.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

using namespace orvtest;

namespace {

using Op = Ixo_ValueOperator;
// Expected value where a text holds a number too large for a float: the "-1e50" case compares
// against its negative.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Checks what the module reports about itself: its type, its one child position and its
// dependencies. Later tests lean on the second part, since they link texts, floats, vectors and
// matrices to the same operator and expect the operations to tell them apart by type.
TEST_F(ValueOperatorTest, ModuleDescribesAFloatChannelWithOneListOfAnyType) {
    Ixo_ValueOperator* op = NewOperator(Op::kDotProduct);
    ASSERT_NE(op, nullptr);
    const ChannelType type = op->GetChannelType();
    EXPECT_STREQ(type.name, "ValueOperator");
    EXPECT_EQ(type.typeGuid, kValueOperatorGuid);
    EXPECT_EQ(type.baseTypeGuid, kFloatChannelGuid);
    EXPECT_STREQ(op->GetChannelName(), "ValueOperator");
    EXPECT_EQ(op->GetOperationType(), 0);
    EXPECT_FALSE(op->GetStoreCurrentValue());

    ChildCreation* position = channelInternal.GetChildCreateType(op, Op::kDifferentTypesLink);
    ASSERT_NE(position, nullptr);
    EXPECT_STREQ(position->linkName, "Different types");
    EXPECT_STREQ(position->type.name, "All types");
    EXPECT_EQ(position->type.typeGuid, kAllTypesGuid);
    EXPECT_EQ(position->type.baseTypeGuid, kAllTypesGuid);
    EXPECT_EQ(position->requestLink, -1);
    EXPECT_FALSE(position->createDefaultChild);
    EXPECT_EQ(channelInternal.GetChildCreateType(op, 1), nullptr);

    // Any number of channels of any type can be linked.
    Link(op, NewText("a"));
    Link(op, NewFloat(1));
    Link(op, NewFloat(2));
    Link(op, NewVector({1, 2, 3}));
    // Counting goes by type across the single list, so the vector linked beside them changes
    // neither number: two floats and one text remain.
    EXPECT_EQ(op->GetChildTypeCount(kFloatChannelGuid), 2);
    EXPECT_EQ(op->GetChildTypeCount(kTextChannelGuid), 1);

    // The timing channel it creates for itself is among its dependencies.
    Kry_List dependencies;
    channelInternal.GetChannelDepenency(op, &dependencies);
    std::vector<GUID> listed;
    for (int i = 0; i < dependencies.GetItemCount(); ++i) {
        // The records are deleted here after their type is copied out, so the list must not be
        // read again afterwards. A null item is left out of the comparison.
        auto* record = ListItem<ChannelDependency>(dependencies, i);
        if (record) listed.push_back(record->type);
        delete record;
    }
    // Vectors compare element by element, so the order matters as well as the contents: the
    // operator's own type, its base type, then the timing channel.
    std::vector<GUID> expected = {kValueOperatorGuid, kFloatChannelGuid, kTimingChannelGuid};
    // The direct graphics type is expected just when its module could be loaded, so the test holds
    // in both setups.
    if (GetUniqueDirectGraphics(&engine)) expected.push_back(kDirectGraphicsChannelGuid);
    EXPECT_EQ(listed, expected);
}

// Children are picked by family and then by their order within it, so a row lists them as the
// operation reads them. For the dot product that is 1*4 + 2*(-5) + 3*6 = 12; for clamp it is lower
// bound, upper bound, value, so {0, 10, 15} gives 10; for the searches it is the pattern first,
// then the text. A missing child gives 0, except that two missing texts compare as equal.
TEST_F(ValueOperatorTest, OperationsOnConstantChildren) {
    const struct {
        const char* what;
        int operation;
        Children children;
        // Compared exactly, so rows need results that a float holds without rounding. A search
        // that finds nothing also expects 0, the same number as a match at the start; "lo" in
        // "hello lo" is at 3 first and at 6 last.
        float expected;
    } cases[] = {
        {"dot product", Op::kDotProduct, {.vectors = {{1, 2, 3}, {4, -5, 6}}}, 12},
        {"dot product without a second vector", Op::kDotProduct, {.vectors = {{1, 2, 3}}}, 0},
        {"vector x", Op::kVectorX, {.vectors = {{1, 2, 3}, {7, 7, 7}}}, 1},
        {"vector y", Op::kVectorY, {.vectors = {{1, 2, 3}}}, 2},
        {"vector z", Op::kVectorZ, {.vectors = {{1, 2, 3}}}, 3},
        {"vector z without a vector", Op::kVectorZ, {.floats = {3}}, 0},
        {"vector length", Op::kVectorLength, {.vectors = {{3, 4, 12}}}, 13},
        {"vector distance", Op::kVectorDistance, {.vectors = {{1, 2, 3}, {4, 6, 3}}}, 5},
        {"squared vector distance",
         Op::kSquaredVectorDistance,
         {.vectors = {{1, 2, 3}, {4, 6, 3}}},
         25},
        {"matrix distance", Op::kMatrixDistance, {.translations = {{1, 2, 3}, {4, 6, 3}}}, 5},
        {"matrix distance needs both", Op::kMatrixDistance, {.translations = {{3, 4, 0}}}, 0},
        {"clamp inside", Op::kClamp, {.floats = {0, 10, 4}}, 4},
        {"clamp above", Op::kClamp, {.floats = {0, 10, 15}}, 10},
        {"clamp below", Op::kClamp, {.floats = {0, 10, -3}}, 0},
        {"clamp with bounds swapped gives the lower", Op::kClamp, {.floats = {5, 2, 3}}, 5},
        {"clamp needs three", Op::kClamp, {.floats = {0, 10}}, 0},
        {"text length", Op::kTextLength, {.texts = {"hello"}}, 5},
        {"text length of no text", Op::kTextLength, {.texts = {std::nullopt}}, 0},
        {"first position", Op::kFirstTextPosition, {.texts = {"lo", "hello lo"}}, 3},
        {"first position at 0", Op::kFirstTextPosition, {.texts = {"he", "hello"}}, 0},
        {"first position not found", Op::kFirstTextPosition, {.texts = {"x", "hello"}}, 0},
        {"first position of a longer pattern",
         Op::kFirstTextPosition,
         {.texts = {"hello!", "hello"}},
         0},
        {"last position", Op::kLastTextPosition, {.texts = {"lo", "hello lo"}}, 6},
        {"last position overlapping", Op::kLastTextPosition, {.texts = {"aa", "aaaa"}}, 2},
        {"last position of an empty pattern", Op::kLastTextPosition, {.texts = {"", "hello"}}, 5},
        {"last position not found", Op::kLastTextPosition, {.texts = {"x", "hello"}}, 0},
        {"last position needs the text", Op::kLastTextPosition, {.texts = {"lo", std::nullopt}}, 0},
        {"text to integer", Op::kTextToInteger, {.texts = {"  -42abc"}}, -42},
        {"text to integer without digits", Op::kTextToInteger, {.texts = {"abc"}}, 0},
        {"text to integer beyond the range",
         Op::kTextToInteger,
         {.texts = {"99999999999"}},
         static_cast<float>(INT_MAX)},
        {"text to float", Op::kTextToFloat, {.texts = {" 3.5e2x"}}, 350},
        {"text to float beyond the range", Op::kTextToFloat, {.texts = {"-1e50"}}, -kInfinity},
        {"texts equal ignoring case", Op::kTextsEqual, {.texts = {"Hello", "hELLO"}}, 1},
        {"texts differ", Op::kTextsEqual, {.texts = {"Hello", "Hello!"}}, 0},
        {"two missing texts are equal",
         Op::kTextsEqual,
         {.texts = {std::nullopt, std::nullopt}},
         1},
        {"one missing text", Op::kTextsEqual, {.texts = {"a", std::nullopt}}, 0},
        {"texts equal needs two channels", Op::kTextsEqual, {.texts = {"a"}}, 0},
        {"occurrences overlapping", Op::kTextOccurrenceCount, {.texts = {"aa", "aaaa"}}, 3},
        {"occurrences of an empty pattern", Op::kTextOccurrenceCount, {.texts = {"", "abc"}}, 3},
        {"occurrences in an empty text", Op::kTextOccurrenceCount, {.texts = {"a", ""}}, 0},
        {"object visible without an object", Op::kObjectVisible, {.floats = {1}}, 0},
        {"public file value without a public call", Op::kPublicFileValue, {.floats = {1}}, 0},
        {"operation 26", 26, {.vectors = {{1, 2, 3}, {4, 5, 6}}, .floats = {1, 2, 3}}, 0},
        {"operation -1", -1, {.vectors = {{1, 2, 3}, {4, 5, 6}}, .floats = {1, 2, 3}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new operator for each row keeps children and stored values of one case out of the
        // next.
        Ixo_ValueOperator* op = NewOperator(c.operation, c.children);
        ASSERT_NE(op, nullptr);
        op->SetFloat(99); // whatever it held is replaced
        EXPECT_EQ(op->CalculateValue(), c.expected);
        // The second evaluation has to agree with the first, so none of these operations may build
        // on its own previous result.
        EXPECT_EQ(Frame(op), c.expected);
    }
}

// Long texts cost no more per frame than short ones: a pattern of half the
// text's length against a text of one repeated letter.
TEST_F(ValueOperatorTest, TextSearchesOnTheLongestTexts) {
    const std::string text(Ixo_TextChannel::kMaxTextLength, 'a');
    // With one repeated letter a pattern matches at every start it fits, and a plain search
    // compares the whole pattern at each of them, which is the costliest input for it.
    const std::string pattern(text.size() / 2, 'a');
    const struct {
        int operation;
        // A pattern of P letters in a text of L letters fits at the starts 0 to L - P. With L = 10
        // and P = 5 the first match is at 0, the last at 5, and there are 6 overlapping ones.
        float expected;
    } cases[] = {
        {Op::kFirstTextPosition, 0},
        {Op::kLastTextPosition, static_cast<float>(text.size() - pattern.size())},
        {Op::kTextOccurrenceCount, static_cast<float>(text.size() - pattern.size() + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        Ixo_ValueOperator* op = NewOperator(c.operation, {.texts = {pattern, text}});
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(Frame(op), c.expected);
    }
}

// A channel that chooses its stand-in itself, as a custom channel get does.
class StandIn : public TestChannel {
public:
    StandIn(GUID type, Kry_Channel* answer) : TestChannel(type), answer_(answer) {}
    // Ignores who asks and through which child, so every request gets the same answer and the test
    // decides what the operator sees.
    Kry_Channel* GetChannelFromChannel(Kry_Channel*, ChildInfo*) override { return answer_; }

private:
    Kry_Channel* answer_;
};

// An operation reads a child as the class of the family it was linked as;
// a stand-in that answers with a channel of another family counts as missing.
TEST_F(ValueOperatorTest, StandInsOfAnotherFamilyCountAsMissing) {
    const struct {
        const char* what;
        Kry_Channel* answer;
        float expected;
    } cases[] = {
        {"a float", NewFloat(4), 4},
        {"a text", NewText("4"), 0},
        {"nothing", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ixo_ValueOperator* op = NewOperator(Op::kClamp, {.floats = {0, 10}});
        ASSERT_NE(op, nullptr);
        auto* standIn = new StandIn(kFloatChannelGuid, c.answer);
        group->AddChannel(standIn);
        // Marks the channel as a custom get, the kind that answers with another channel instead of
        // itself.
        standIn->SetChannelInterfaceType(IXO_CUSTOMCHANNELGET);
        Link(op, standIn);
        EXPECT_EQ(Frame(op), c.expected);
    }
}

// Names on disk cover a filled file, an empty one, a missing one, a directory and a pipe. All but
// the first expect 0, so the result alone does not tell an empty file from a missing one.
TEST_F(ValueOperatorTest, FileSizeOfWhatTheTextNames) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(install.Path()) / "sizes";
    fs::create_directories(folder);
    const std::string file = (folder / "data.bin").string();
    // The stream is a temporary that closes at the end of the statement, so all 1234 bytes are on
    // disk before the operator asks for the size.
    std::ofstream(file, std::ios::binary) << std::string(1234, 'x');
    const std::string empty = (folder / "empty.bin").string();
    // Opening the stream is what creates the file; nothing is written, so its size stays 0.
    std::ofstream(empty, std::ios::binary).flush();
    const std::string pipe = (folder / "pipe").string();
    // Opening a pipe for reading waits until somebody opens it for writing. Nobody does here, so
    // an operation that opened the name before looking at its kind would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    const struct {
        std::optional<std::string> name;
        float expected;
    } cases[] = {
        {file, 1234},
        {empty, 0},
        {(folder / "missing.bin").string(), 0},
        {folder.string(), 0}, // a directory has no file size
        {pipe, 0},            // and a pipe without a writer must not block
        {std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("(no text)"));
        Ixo_ValueOperator* op = NewOperator(Op::kFileSize, {.texts = {c.name}});
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(Frame(op), c.expected);
    }
}

// Each accumulator starts from `start` and is evaluated once per frame.
TEST_F(ValueOperatorTest, AccumulatorsOverFrames) {
    const struct {
        const char* what;
        int operation;
        std::vector<float> floats; // lower bound, upper bound, step
        float start;
        // One expected value per frame; the length of this list is also the number of frames that
        // are run.
        std::vector<float> values;
    } cases[] = {
        {"wrap-around add", Op::kWrapAroundAdd, {0, 10, 3}, 9, {2, 5, 8, 1}},
        {"wrap-around add below", Op::kWrapAroundAdd, {0, 10, -3}, 1, {8, 5}},
        {"a step beyond the range keeps its remainder and fraction",
         Op::kWrapAroundAdd,
         {0, 10, 23.5f},
         0,
         {3.5f, 7, 0.5f}},
        {"a negative step beyond the range", Op::kWrapAroundAdd, {0, 10, -23.5f}, 5, {1.5f, 8}},
        {"a range below 1 takes the remainder by the range",
         Op::kWrapAroundAdd,
         {0, 0.5f, 1.2f},
         0,
         {0.2f, 0.4f, 0.1f}},
        {"an empty range yields 0", Op::kWrapAroundAdd, {5, 5, 1}, 3, {0, 0}},
        {"a reversed range yields 0", Op::kWrapAroundAdd, {5, 2, 1}, 3, {0}},
        {"without a step it restarts from 0", Op::kWrapAroundAdd, {0, 10}, 7, {0, 0}},
        {"clamped add", Op::kClampedAdd, {0, 10, 4}, 0, {4, 8, 10, 10}},
        {"clamped add down", Op::kClampedAdd, {-5, 10, -4}, 0, {-4, -5, -5}},
        {"clamped add with bounds swapped", Op::kClampedAdd, {5, 2, 1}, 0, {5, 5}},
        {"clamped add without bounds", Op::kClampedAdd, {0}, 7, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ixo_ValueOperator* op = NewOperator(c.operation, {.floats = c.floats});
        ASSERT_NE(op, nullptr);
        // The operator's own value is the running sum, so the start has to be stored before the
        // first frame.
        op->SetFloat(c.start);
        for (std::size_t frame = 0; frame < c.values.size(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame + 1));
            // Steps such as 1.2 have no exact float form and their error adds up over the frames,
            // hence the tolerance.
            EXPECT_NEAR(Frame(op), c.values[frame], 1e-5f);
            EXPECT_NEAR(op->GetFloat(), c.values[frame], 1e-5f); // once per frame
        }
    }
}

// Counts, per channel, how often its frame check said it computes.
class ComputationCounter : public GraphObserver {
public:
    void ChildFetched(Kry_Channel*, int, Kry_Channel*) override {}
    void Evaluated(Kry_Channel* channel, int, bool computed) override {
        if (computed) ++computed_[channel];
    }
    int Computed(Kry_Channel* channel) const {
        auto found = computed_.find(channel);
        return found == computed_.end() ? 0 : found->second;
    }

private:
    std::map<Kry_Channel*, int> computed_;
};

TEST_F(ValueOperatorTest, ChainsGiveWhatEachLinkGivesOnItsOwn) {
    // Chains of clamped adds and clamps, each link over the one below it, are evaluated
    // without a recursion per link; every link must still settle on what it would compute
    // on its own, once per frame, whatever the chain holds.
    struct ChainLink {
        int operation;
        bool bounded = true; // without its two bounds a link yields 0
    };
    auto links = [](int count, auto pick) {
        std::vector<ChainLink> made;
        for (int i = 0; i < count; ++i)
            made.push_back(pick(i));
        return made;
    };
    auto adds = [](int) { return ChainLink{Op::kClampedAdd}; };
    const struct {
        const char* what;
        std::vector<ChainLink> chain; // from the bottom up
        bool closed = false;     // the lowest link reads the top one
        bool watched = false;    // an observer is installed
    } cases[] = {
        {"clamped adds", links(10, adds)},
        {"deeper than one loop takes", links(150, adds)},
        {"clamps and adds in turn",
         links(90, [](int i) { return ChainLink{i % 3 ? Op::kClampedAdd : Op::kClamp}; })},
        {"a link of another operation in the middle",
         links(80, [](int i) { return ChainLink{i == 40 ? Op::kWrapAroundAdd : Op::kClampedAdd}; })},
        {"a link without bounds in the middle",
         links(80, [](int i) { return ChainLink{Op::kClampedAdd, i != 30}; })},
        {"closed into a loop", links(70, adds), true},
        {"watched", links(70, adds), false, true},
    };
    constexpr float kFirst = 0.75f, kWide = 1e6f;
    auto Start = [](int i) { return 0.5f * static_cast<float>(i % 4 + 1); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.chain.size());
        // Bounds that clamp some links and leave others alone.
        auto low = [](int i) { return i % 7 == 3 ? 2.0f : -kWide; };
        auto high = [](int i) { return i % 5 == 1 ? 3.5f : kWide; };
        std::vector<Ixo_ValueOperator*> ops;
        Kry_Channel* below = NewFloat(kFirst);
        for (int i = 0; i < n; ++i) {
            const ChainLink& link = c.chain[static_cast<std::size_t>(i)];
            Children bounds;
            if (link.bounded) bounds.floats = {low(i), high(i)};
            Ixo_ValueOperator* op = NewOperator(link.operation, bounds);
            ASSERT_NE(op, nullptr);
            op->SetFloat(Start(i)); // what each starts from, also one that yields 0
            if (i > 0 || !c.closed) Link(op, below);
            ops.push_back(op);
            below = op;
        }
        if (c.closed) Link(ops.front(), ops.back());
        // A second chain top over the same chain reads it after the first.
        Ixo_ValueOperator* second = NewOperator(Op::kClampedAdd, {.floats = {-kWide, kWide}});
        Link(second, ops.back());

        ComputationCounter counter;
        if (c.watched) SetGraphObserver(&counter);
        std::vector<float> own;
        for (int i = 0; i < n; ++i)
            own.push_back(Start(i));
        float secondOwn = 0.0f;
        for (int frame = 1; frame <= 3; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            // What each link computes on its own, from the bottom up.
            float input = c.closed ? own.back() : kFirst;
            for (int i = 0; i < n; ++i) {
                const ChainLink& link = c.chain[static_cast<std::size_t>(i)];
                float value = 0.0f;
                if (link.bounded) {
                    value = link.operation == Op::kClamp ? input : own[i] + input;
                    value = std::min(value, high(i));
                    value = std::max(value, low(i));
                }
                own[static_cast<std::size_t>(i)] = input = value;
            }
            secondOwn += input;

            EXPECT_FLOAT_EQ(Frame(ops.back()), own.back());
            EXPECT_FLOAT_EQ(second->GetFloat(), secondOwn);
            for (int i = 0; i < n; ++i)
                ASSERT_FLOAT_EQ(ops[static_cast<std::size_t>(i)]->GetFloat(),
                                own[static_cast<std::size_t>(i)])
                    << "link " << i;
            if (c.watched) {
                for (Ixo_ValueOperator* op : ops)
                    ASSERT_EQ(counter.Computed(op), frame);
            }
        }
        SetGraphObserver(nullptr);
    }
}

// An input of 1 or more counts as triggered; 0.5 and 0.99 do not. The first kind flips in each
// triggered frame, so 1, 1 gives 1, 0. The second flips when the input rises to 1 from below, so
// 1, 1 flips once, and the dip to 0.99 lets the following 1 flip it again.
TEST_F(ValueOperatorTest, TogglesOverFrames) {
    const struct {
        const char* what;
        int operation;
        std::vector<float> inputs;
        std::vector<float> toggles;
    } cases[] = {
        {"while triggered", Op::kToggleWhileTriggered, {1, 1, 0.5f, 2, 0}, {1, 0, 0, 1, 1}},
        {"on the rising edge",
         Op::kToggleOnRisingEdge,
         {0, 1, 1, 0, 2, 0.99f, 1},
         {0, 1, 1, 1, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ixo_FloatChannel* trigger = NewFloat(0);
        Ixo_ValueOperator* op = NewOperator(c.operation);
        ASSERT_TRUE(op && trigger);
        Link(op, trigger);
        // Read by a parent, as a float child: the start channel is the parent.
        Ixo_ValueOperator* parent = NewOperator(Op::kClamp, {.floats = {-10, 10}});
        ASSERT_NE(parent, nullptr);
        // Linked after the two bounds, so the toggle is the value being clamped.
        Link(parent, op);
        for (std::size_t frame = 0; frame < c.inputs.size(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame + 1));
            trigger->SetFloat(c.inputs[frame]);
            EXPECT_EQ(Frame(parent), c.toggles[frame]);
            EXPECT_EQ(op->GetFloat(), c.toggles[frame]); // the frame's value stays
        }
    }
}

// Called as an action, the triggered toggle flips without looking at its
// input; the rising-edge toggle is only evaluated.
TEST_F(ValueOperatorTest, CallingTheTriggeredToggleFlipsIt) {
    // This operator has no input at all, which shows that the flips below come from the calls. The
    // other one has a constant 0 as input, so it sees no rising edge and stays at 0.
    Ixo_ValueOperator* triggered = NewOperator(Op::kToggleWhileTriggered);
    Ixo_ValueOperator* rising = NewOperator(Op::kToggleOnRisingEdge, {.floats = {0}});
    ASSERT_TRUE(triggered && rising);
    const float expected[] = {1, 0, 1};
    for (float toggle : expected) {
        NextFrame();
        triggered->CallChannel();
        rising->CallChannel();
        EXPECT_EQ(triggered->GetFloat(), toggle);
        EXPECT_EQ(rising->GetFloat(), 0);
    }
    // Without its input, evaluation leaves the toggle as it is.
    NextFrame();
    // The third call left the toggle at 1, and a frame without a call must not change that.
    EXPECT_EQ(triggered->GetFloat(), 1);
}

// The speed is the absolute change of the distance since the last sample, divided by the
// milliseconds times 0.04, which makes it the change per 25 ms. The distance goes 5, 8, 4, 5: a
// change of 3 in 50 ms gives 3 / 2 = 1.5, a change of 4 gives 2, and with no time passed the
// change of 1 is taken undivided.
TEST_F(ValueOperatorTest, DistanceSpeedIsTheChangePerFrameTime) {
    FixedClock clock(1000);
    Ixo_MatrixChannel* moving = NewMatrix({3, 4, 0});
    Ixo_ValueOperator* op = NewOperator(Op::kDistanceSpeed);
    ASSERT_TRUE(moving && op);
    Link(op, moving); // no second matrix: the distance is to the origin

    const struct {
        DWORD milliseconds; // since the previous frame
        D3DXVECTOR3 position;
        float speed;
    } frames[] = {
        {0, {3, 4, 0}, 0},     // the first sample
        {50, {0, 8, 0}, 1.5f}, // 3 in 50 ms: 3 / (50 * 0.04)
        {50, {0, 0, 4}, 2},    // 4 less in 50 ms
        {0, {0, 5, 0}, 1},     // no time passed: the change itself
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.speed);
        // Time and position both change before the frame is evaluated, so the operator sees them
        // as one step from its previous sample.
        AdvanceTickCount(f.milliseconds);
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, f.position.x, f.position.y, f.position.z);
        moving->SetMatrix(m);
        EXPECT_FLOAT_EQ(Frame(op), f.speed);
    }

    // Between two matrices; a missing first matrix yields 0 and takes no sample.
    Ixo_ValueOperator* between =
        NewOperator(Op::kDistanceSpeed, {.translations = {{1, 0, 0}, {4, 0, 0}}});
    Ixo_ValueOperator* empty = NewOperator(Op::kDistanceSpeed, {.floats = {1}});
    ASSERT_TRUE(between && empty);
    // The two matrices are 3 apart, but a first evaluation has no earlier distance to compare
    // with, so the speed is 0.
    EXPECT_EQ(Frame(between), 0);
    EXPECT_EQ(Frame(empty), 0);
}

TEST_F(ValueOperatorTest, OccurrencesAreCountedAgainOnlyWhenATextChanges) {
    Ixo_TextChannel* pattern = NewText("an");
    Ixo_TextChannel* text = NewText("banana");
    Ixo_ValueOperator* op = NewOperator(Op::kTextOccurrenceCount);
    ASSERT_TRUE(pattern && text && op);
    Link(op, pattern);
    Link(op, text);
    // "an" starts at 1 and at 3 in "banana".
    EXPECT_EQ(Frame(op), 2);
    // Planting a value that no count would give makes a recount visible: it would put 2 back.
    op->SetFloat(7); // while both texts stay, the value is kept as it is
    EXPECT_EQ(Frame(op), 7);
    text->SetText("ananas");
    // "ananas" also holds "an" twice, so the count equals the old one; what shows the recount is
    // that the planted 7 is gone.
    EXPECT_EQ(Frame(op), 2);
    pattern->SetText("a");
    EXPECT_EQ(Frame(op), 3);
    text->SetText(nullptr);
    // A text that is taken away counts as a change too, and without it the count is 0.
    EXPECT_EQ(Frame(op), 0);
}

TEST_F(ValueOperatorTest, SeedRandomSeedsTheGenerator) {
    // Gives the reference: the first three numbers the generator yields after a known seed.
    auto sequenceAfterSeed = [](unsigned seed) {
        std::srand(seed);
        return std::vector<int>{std::rand(), std::rand(), std::rand()};
    };
    // Evaluates the operator first and draws afterwards. Both helpers seed before they draw, so it
    // does not matter which side of a comparison runs first.
    auto sequenceAfter = [&](Ixo_ValueOperator* op) {
        EXPECT_EQ(Frame(op), 0);
        return std::vector<int>{std::rand(), std::rand(), std::rand()};
    };
    FixedClock clock(4321);
    // The fraction is dropped towards zero, so -7.9 seeds with -7, which as an unsigned number
    // wraps round to a large one. A value beyond the int range, such as 1e20, is held at INT_MAX.
    Ixo_ValueOperator* seven = NewOperator(Op::kSeedRandom, {.floats = {-7.9f}});
    Ixo_ValueOperator* huge = NewOperator(Op::kSeedRandom, {.floats = {1e20f}});
    // Without a child the seed is the tick count, which the fixed clock holds at 4321.
    Ixo_ValueOperator* byClock = NewOperator(Op::kSeedRandom);
    ASSERT_TRUE(seven && huge && byClock);
    EXPECT_EQ(sequenceAfter(seven), sequenceAfterSeed(static_cast<unsigned>(-7)));
    EXPECT_EQ(sequenceAfter(huge), sequenceAfterSeed(static_cast<unsigned>(INT_MAX)));
    EXPECT_EQ(sequenceAfter(byClock), sequenceAfterSeed(4321));
}

// The value of another group's file: the unique float channel named after
// the file of the public call's group, found relative to this group's file.
TEST_F(ValueOperatorTest, PublicFileValueReadsTheUniqueChannelOfTheFile) {
    const std::string folder = install.Path() + "/level";
    std::filesystem::create_directories(folder);
    Kry_ChannelGroup* scene = engine.CreateNewGroup("Scene", false, 0);
    // Saving gives the group a file of its own; the relative names below are resolved from that
    // file's folder.
    ASSERT_TRUE(scene->SaveChannelGroup((folder + "/scene.cgr").c_str()));

    const struct {
        const char* stored;
        // The stored names use backslashes and are relative, the unique name is a full path with
        // forward slashes. From the folder "level", "..\shared\score.cgr" goes up one step and
        // into "shared".
        std::string unique;
    } cases[] = {
        {".\\score.cgr", folder + "/score.cgr"},
        {"..\\shared\\score.cgr", install.Path() + "/shared/score.cgr"},
    };
    float value = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto* call = CreateAs<Ixo_FloatChannel>(kFloatChannelGuid, true, scene);
        ASSERT_NE(call, nullptr);
        call->SetChannelInterfaceType(IXO_PUBLICCALL);
        PublicCallInfo info;
        info.SetChannelName("Score");
        info.SetPoolName("Scores");
        info.SetFileName(c.stored);
        // No score file is written by this test, so loading stays off and the value comes from the
        // unique channel alone.
        info.autoLoad = false;
        ASSERT_TRUE(channelInternal.SetPublicCallInfo(call, info));
        Ixo_ValueOperator* op = NewOperator(Op::kPublicFileValue, {}, scene);
        ASSERT_NE(op, nullptr);
        Link(op, call);

        auto* unique = static_cast<Ixo_FloatChannel*>(
            engine.GetUniqueChannel(kFloatChannelGuid, c.unique.c_str()));
        ASSERT_NE(unique, nullptr);
        // The value differs for each row, 2 and then 3, so a row cannot pass by reading the
        // channel of the row before.
        unique->SetFloat(++value);
        EXPECT_EQ(Frame(op), value);
    }
    // A public call that is not the first link does not count.
    Ixo_ValueOperator* op = NewOperator(Op::kPublicFileValue, {.floats = {5}}, scene);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(Frame(op), 0);
}

// With the engine's direct graphics channel and a device whose view a test
// sets.
class ValueOperatorGraphicsTest : public DeviceSetup, public ValueOperatorTest {
protected:
    ValueOperatorGraphicsTest() { ext->SetWindowHandle(&window); }
    // A skip in SetUp keeps the test body from running, so the tests below may use the graphics
    // channel without checking it for null.
    void SetUp() override {
        if (!GetUniqueDirectGraphics(&engine))
            GTEST_SKIP() << "the direct graphics module did not load";
    }
};

// The matrix stands at (4, 6, 2) and the camera at (1, 2, 2), so the difference is (3, 4, 0) and
// the distance 5. The turn is there to show that the position comes from the inverted view and not
// straight from the view's fourth row.
TEST_F(ValueOperatorGraphicsTest, CameraDistanceIsFromTheCameraPosition) {
    Ixo_ValueOperator* op = NewOperator(Op::kCameraDistance, {.translations = {{4, 6, 2}}});
    ASSERT_NE(op, nullptr);
    Ixo_DX8_DirectGraphicsChannel* graphics = GetUniqueDirectGraphics(&engine);
    IDirect3DDevice8* device = graphics->GetDirect3dDevice();
    ASSERT_NE(device, nullptr);
    // A camera at (1, 2, 2), turned: the view matrix is the inverse of its
    // placement.
    D3DXMATRIX placement, view;
    D3DXMatrixRotationYawPitchRoll(&placement, 0.4f, -0.3f, 0.2f);
    // The translation goes in after the rotation because the rotation call fills the whole matrix.
    placement._41 = 1, placement._42 = 2, placement._43 = 2;
    ASSERT_NE(D3DXMatrixInverse(&view, nullptr, &placement), nullptr);
    device->SetTransform(D3DTS_VIEW, &view);
    EXPECT_NEAR(Frame(op), 5, 1e-5f);

    // A view that cannot be inverted has no camera position.
    D3DXMATRIX flat;
    // A y scale of 0 makes the determinant 0, so the matrix has no inverse.
    D3DXMatrixScaling(&flat, 1, 0, 1);
    device->SetTransform(D3DTS_VIEW, &flat);
    EXPECT_EQ(Frame(op), 0);
}

// The direct graphics channel cannot create its device.
class ValueOperatorWithoutDeviceTest : public ValueOperatorGraphicsTest {
protected:
    ValueOperatorWithoutDeviceTest() {
        // Set in the constructor, which runs before SetUp asks for the graphics channel, so the
        // refusal is in place by then.
        plan->createDevice = D3DERR_NOTAVAILABLE;
        window.SetFocus(false); // no attempt to restore the device while asking
    }
};

// Without a device the distance is measured from the origin: (3, 4, 0) gives 5. That differs from
// a device whose view cannot be inverted, where the result is 0. A child that is a vector does not
// stand in for the missing matrix.
TEST_F(ValueOperatorWithoutDeviceTest, TheCameraIsAtTheOrigin) {
    ASSERT_EQ(GetUniqueDirectGraphics(&engine)->GetDirect3dDevice(), nullptr);
    Ixo_ValueOperator* op = NewOperator(Op::kCameraDistance, {.translations = {{3, 4, 0}}});
    Ixo_ValueOperator* noMatrix = NewOperator(Op::kCameraDistance, {.vectors = {{3, 4, 0}}});
    ASSERT_TRUE(op && noMatrix);
    EXPECT_EQ(Frame(op), 5);
    EXPECT_EQ(Frame(noMatrix), 0);
}

} // namespace
