// The text and timing channels that the value operator reads.
#include "Ixo_TimingChannel.h"
#include "RecordBytes.h"
#include "ValueOperatorFixture.h"

#include <optional>

using namespace orvtest;

namespace {

// The test that uses this adds a space and the channel's name, so a refusal by another channel
// doesn't match.
constexpr const char* kTextDamaged =
    "Ixo_TextChannel::LoadChannel: the text block is damaged or too long";

using TextAndTimingTest = ValueOperatorTest;

TEST_F(TextAndTimingTest, SettingTheTextMovesTheTimeStamp) {
    Ixo_TextChannel* text = NewText(std::nullopt);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetText(), nullptr);
    EXPECT_STREQ(text->GetChannelName(), "Text");
    EXPECT_EQ(text->GetChannelType().typeGuid, kTextChannelGuid);

    // One string is reused as the caller's buffer and overwritten after the call, so a channel
    // that kept only the pointer would read back "changed".
    std::string source = "first";
    DWORD stamp = text->GetTimeStamp();
    // Each step differs from the text before it. The last two keep an empty text and no text
    // apart: "" has to read back as "", null as null.
    for (const char* next : {"first", "second", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(next ? next : "(null)");
        source = next ? next : "";
        text->SetText(next ? source.c_str() : nullptr);
        source = "changed"; // the channel keeps its own copy
        EXPECT_NE(text->GetTimeStamp(), stamp);
        stamp = text->GetTimeStamp();
        if (next)
            EXPECT_STREQ(text->GetText(), next);
        else
            EXPECT_EQ(text->GetText(), nullptr);
    }

    // Ten characters over the limit: the setter cuts the text to its first kMaxTextLength
    // characters instead of refusing it.
    const std::string tooLong(Ixo_TextChannel::kMaxTextLength + 10, 'x');
    text->SetText(tooLong.c_str());
    EXPECT_EQ(std::string(text->GetText()), tooLong.substr(0, Ixo_TextChannel::kMaxTextLength));
}

TEST_F(TextAndTimingTest, TextRecordRoundTrip) {
    const std::optional<std::string> texts[] = {std::nullopt, "", "Hello, world",
                                                std::string(Ixo_TextChannel::kMaxTextLength, 'z')};
    for (const auto& text : texts) {
        SCOPED_TRACE(text ? text->substr(0, 20) : "(null)");
        Ixo_TextChannel* source = NewText(text);
        // The target starts with a text of its own, so loading a record without text has to clear
        // it.
        Ixo_TextChannel* target = NewText("previous");
        ASSERT_TRUE(source && target);
        const DWORD stamp = target->GetTimeStamp();
        ASSERT_TRUE(LoadRecord(engine, target, SaveRecord(engine, source), group));
        if (text)
            EXPECT_EQ(std::string(target->GetText()), *text);
        else
            EXPECT_EQ(target->GetText(), nullptr);
        EXPECT_NE(target->GetTimeStamp(), stamp);
    }
    // The longest text is among those loaded, so the limit itself must not be reported as damage.
    for (const std::string& message : sink.Texts())
        EXPECT_EQ(message.find("Ixo_TextChannel"), std::string::npos) << message;
}

TEST_F(TextAndTimingTest, TextBlocksBeyondTheLimitAreRefused) {
    // The limit is inclusive: a block of exactly kMaxTextLength bytes loads, one byte more is
    // refused.
    const struct {
        std::size_t size;
        bool refused;
    } cases[] = {
        {static_cast<std::size_t>(Ixo_TextChannel::kMaxTextLength), false},
        {static_cast<std::size_t>(Ixo_TextChannel::kMaxTextLength) + 1, true},
        {std::size_t(1) << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Without this, a message left by one refused case would satisfy the check in the next.
        sink.messages.clear();
        Ixo_TextChannel* source = NewText(std::nullopt);
        Ixo_TextChannel* target = NewText("previous");
        ASSERT_TRUE(source && target);
        const std::vector<Block> blocks = {{"TEXT", std::vector<unsigned char>(c.size, 'q')}};
        // Loading succeeds even when the block is refused; the refusal shows only in the message
        // and in the text, which ends up null rather than "previous".
        ASSERT_TRUE(LoadRecord(engine, target, SaveRecord(engine, source, &blocks), group));
        EXPECT_EQ(sink.Contains(std::string(kTextDamaged) + " Text"), c.refused);
        if (c.refused)
            EXPECT_EQ(target->GetText(), nullptr);
        else
            EXPECT_EQ(std::string(target->GetText()), std::string(c.size, 'q'));
    }
}

TEST_F(TextAndTimingTest, TimingIsTheTimeBetweenTheFramesItIsReadIn) {
    // The clock starts 16 ticks before the 32-bit count wraps, so the advance of 16 lands on 0 and
    // the unsigned difference must still be 16.
    FixedClock clock(0xFFFFFFF0u);
    auto* timing = CreateAs<Ixo_TimingChannel>(kTimingChannelGuid);
    ASSERT_NE(timing, nullptr);
    const ChannelType type = timing->GetChannelType();
    EXPECT_STREQ(type.name, "Timing");
    EXPECT_EQ(type.baseTypeGuid, kFloatChannelGuid);

    const struct {
        DWORD advance;
        float expected;
    } frames[] = {
        {0, 0},               // first frame
        {16, 16}, {0x20, 32}, // across the wrap of the tick count
        {0, 0},   {1000, 1000},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.expected);
        NextFrame();
        AdvanceTickCount(f.advance);
        EXPECT_EQ(timing->GetFloat(), f.expected);
        AdvanceTickCount(5);
        EXPECT_EQ(timing->GetFloat(), f.expected); // measured once per frame
        // Takes back the 5 ticks by unsigned wrap-around; otherwise the next frame would measure
        // 21 instead of 16.
        AdvanceTickCount(static_cast<DWORD>(-5));
    }
}

} // namespace
