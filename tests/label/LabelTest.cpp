// The label channel: how it fills its text with values, and the dots it draws over a frame.
#include "BaseTypes.h"
#include "GraphicsChannelTest.h"
#include "Ixo_DX8_LabelChannel.h"
#include "Ixo_DX8_RenderChannel.h"
#include "Ixo_FloatChannel.h"
#include "Ixo_TextChannel.h"
#include "Ixo_VectorChannel.h"
#include "LabelFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(LabelFormat, FillsFieldsWithValues) {
    const std::vector<float> values = {12.345f, -3, NAN};
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"TIME {0.1}", "TIME 12.3"},
        {"{0} / {1}", "12 / -3"},
        {"{0.3}s", "12.345s"},
        {"{2} {5}", "? 0"},                 // not a number; a value that is not there
        {"{} {x} {0.7} {0.} {0", "{} {x} {0.7} {0.} {0"}, // not fields: kept as written
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatLabel(c.text, values, 64), c.shown) << c.text;
    EXPECT_EQ(FormatLabel(std::string(100, 'A'), values, 64).size(), 64u);
    std::string fields; // eight values of 9 characters each
    for (int i = 0; i < 8; ++i) fields += "{0.6}";
    const std::string filled = FormatLabel(fields, values, 64);
    EXPECT_EQ(filled.size(), 64u);
    EXPECT_EQ(filled.substr(54), "12.3450001");
}

class LabelTest : public orvtest::GraphicsChannelTest {
protected:
    LabelTest() : GraphicsChannelTest(D3DBackend::Software) {}

    Ixo_VectorChannel* MakeVector(const D3DXVECTOR3& value) {
        auto* vector = CreateAs<Ixo_VectorChannel>(kVectorChannelGuid);
        if (vector) vector->SetVector(value);
        return vector;
    }
};

TEST_F(LabelTest, DrawsItsTextInDotsOverTheFrame) {
    auto* render = CreateAs<Ixo_DX8_RenderChannel>(kRenderChannelGuid);
    auto* label = CreateAs<Ixo_DX8_LabelChannel>(kLabelChannelGuid);
    auto* text = CreateAs<Ixo_TextChannel>(kTextChannelGuid);
    auto* value = CreateAs<Ixo_FloatChannel>(kFloatChannelGuid);
    ASSERT_TRUE(render && label && text && value);
    text->SetText("T{0}");
    value->SetFloat(1);
    ASSERT_GE(label->SetChild(text, -1, Ixo_DX8_LabelChannel::kTextLink), 0);
    ASSERT_GE(label->SetChild(value, -1, Ixo_DX8_LabelChannel::kValuesLink), 0);
    ASSERT_GE(label->SetChild(MakeVector({10, 20, 4}), -1, Ixo_DX8_LabelChannel::kPlaceLink), 0);
    ASSERT_GE(label->SetChild(MakeVector({1, 0, 0}), -1, Ixo_DX8_LabelChannel::kColourLink), 0);
    ASSERT_GE(render->SetChild(label, -1, Ixo_DX8_RenderChannel::kSceneLink), 0);
    render->CallChannel();
    EXPECT_STREQ(label->GetShownText(), "T1");

    // Dots of 4 pixels from (10, 20); characters 6 dots apart. The middle of a dot:
    const auto dot = [](int character, int column, int row) {
        return std::pair{10 + (character * 6 + column) * 4 + 2, 20 + row * 4 + 2};
    };
    const struct {
        std::pair<int, int> at;
        std::uint32_t pixel;
    } cases[] = {
        {dot(0, 0, 0), 0xFF0000u}, // the bar of the T
        {dot(0, 2, 6), 0xFF0000u}, // its stem
        {dot(0, 0, 6), 0u},        // beside the stem
        {dot(1, 2, 0), 0xFF0000u}, // the top of the 1
        {dot(1, 4, 0), 0u},
        {{5, 5}, 0u},              // outside the label
    };
    for (const auto& c : cases)
        EXPECT_EQ(Pixel(c.at.first, c.at.second), c.pixel) << c.at.first << ", " << c.at.second;
    // Depth testing and culling are back as they were.
    DWORD depth = 0, cull = 0;
    DirectGraphics()->GetDirect3dDevice()->GetRenderState(D3DRS_ZENABLE, &depth);
    DirectGraphics()->GetDirect3dDevice()->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(depth, 1u);
    EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_CCW));
}

} // namespace
