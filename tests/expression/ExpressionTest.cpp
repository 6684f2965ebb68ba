// The expression channel through its real module: formulas over named float children, the
// message for a formula that does not parse, and the record in a group file.
#include "BaseTypes.h"
#include "InstalledModules.h"
#include "Ixo_ExpressionChannel.h"
#include "Ixo_FloatChannel.h"

#include <cmath>
#include <string>
#include <vector>

using namespace orvtest;

namespace {

class ExpressionTest : public InstalledModulesTest {
protected:
    // An expression whose children are new float channels holding `inputs`, in order.
    Ixo_ExpressionChannel* Make(const char* formula, const char* names,
                                const std::vector<float>& inputs) {
        auto* expression = CreateAs<Ixo_ExpressionChannel>(kExpressionChannelGuid);
        if (!expression) return nullptr;
        for (float input : inputs) {
            auto* child = CreateAs<Ixo_FloatChannel>(kFloatChannelGuid);
            child->SetFloat(input);
            if (expression->SetChild(child, -1, Ixo_ExpressionChannel::kVariablesLink) < 0)
                return nullptr;
        }
        expression->SetFormula(formula, names);
        return expression;
    }

    std::vector<std::string> Errors() const {
        std::vector<std::string> texts;
        for (const Message& message : sink.messages)
            if (message.text.find("Expression channel") != std::string::npos)
                texts.push_back(message.text);
        return texts;
    }
};

TEST_F(ExpressionTest, ComputesFormulasOverItsNamedChildren) {
    const float pi = 3.14159265f;
    const struct Case {
        const char* formula;
        const char* names;
        std::vector<float> inputs;
        float expected;
    } cases[] = {
        {"speed * dt", "speed dt", {4, 0.5f}, 2},
        {"speed*dt/1000", "speed,dt", {4, 16}, 0.064f},
        {"clamp(x, 0, 1)", "x", {1.5f}, 1},
        {"clamp(x, 0, 1)", "x", {-2}, 0},
        {"clamp(x, 1, 0)", "x", {0.5f}, 1}, // crossed bounds: the lower one wins
        {"sin(t) * 2", "t", {pi / 2}, 2},
        {"(right - left) * 3", "left right", {1, 0}, -3},
        {"x > 0.5 ? 10 : 20", "x", {0.75f}, 10},
        {"min(a, b) + max(a, b) * 10", "a b", {2, 3}, 32},
        {"lerp(a, b, 0.25)", "a b", {0, 8}, 2},
        {"a + b", "a b", {5}, 5},        // a name without a child reads 0
        {"a", "a", {5, 7}, 5},           // a child without a name is not read
        {"7", "", {}, 7},                // no variables at all
        {"", "", {}, 0},                 // an empty formula is 0, and no fault
        {"   ", "x", {3}, 0},
    };
    for (const Case& c : cases) {
        Ixo_ExpressionChannel* expression = Make(c.formula, c.names, c.inputs);
        ASSERT_NE(expression, nullptr) << c.formula;
        NextFrame();
        EXPECT_NEAR(expression->GetFloat(), c.expected, 1e-5f) << c.formula;
        EXPECT_STREQ(expression->GetFormulaError(), "") << c.formula;
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ExpressionTest, ReadsItsChildrenOncePerFrame) {
    Ixo_ExpressionChannel* expression = Make("x * 2", "x", {1});
    ASSERT_NE(expression, nullptr);
    auto* x = static_cast<Ixo_FloatChannel*>(
        expression->GetChildFromLinkPosition(Ixo_ExpressionChannel::kVariablesLink, 0));
    NextFrame();
    EXPECT_EQ(expression->GetFloat(), 2);
    x->SetFloat(4);
    EXPECT_EQ(expression->GetFloat(), 2);
    NextFrame();
    EXPECT_EQ(expression->GetFloat(), 8);
}

TEST_F(ExpressionTest, AFormulaThatDoesNotWorkIsNamedWithItsPlaceAndGivesZero) {
    const struct Case {
        const char* formula;
        const char* names;
        int position; // 0-based; -1: no place
    } cases[] = {
        {"speed *", "speed", 7},         // ends too early: the place is its end
        {"2 + * 3", "", 4},              // an operator where a value belongs
        {"sin(t", "t", 5},               // an unclosed bracket
        {"speed * dt", "speed", 8},      // a name that is not given
        {"x + 1", "1x", -1},             // a name that cannot be a variable
    };
    for (const Case& c : cases) {
        sink.messages.clear();
        Ixo_ExpressionChannel* expression = Make("", "", {2});
        ASSERT_NE(expression, nullptr);
        expression->SetChannelName("Move X");
        EXPECT_FALSE(expression->SetFormula(c.formula, c.names)) << c.formula;
        NextFrame();
        EXPECT_EQ(expression->GetFloat(), 0) << c.formula;
        EXPECT_NE(std::string(expression->GetFormulaError()), "") << c.formula;
        EXPECT_EQ(expression->GetFormulaErrorPosition(), c.position) << c.formula;
        const std::vector<std::string> errors = Errors();
        ASSERT_EQ(errors.size(), 1u) << c.formula;
        EXPECT_NE(errors[0].find("\"Move X\""), std::string::npos) << errors[0];
        const int length = static_cast<int>(std::string(c.formula).size());
        const std::string place = c.position == length
                                      ? "at its end"
                                      : "at character " + std::to_string(c.position + 1);
        if (c.position >= 0) {
            EXPECT_NE(errors[0].find(place), std::string::npos) << errors[0];
        }
        // Mending the formula mends the value.
        EXPECT_TRUE(expression->SetFormula("2 * 3", ""));
        NextFrame();
        EXPECT_EQ(expression->GetFloat(), 6);
    }
}

TEST_F(ExpressionTest, FormulaAndNamesSurviveAGroupFile) {
    Ixo_ExpressionChannel* good = Make("clamp(a * b, 0, 10)", "a, b", {3, 2});
    Ixo_ExpressionChannel* broken = Make("a +", "a", {1});
    ASSERT_TRUE(good && broken);
    broken->SetChannelName("Broken");
    const std::string file = install.Path() + "/expressions.cgr";
    ASSERT_TRUE(group->SaveChannelGroup(file.c_str()));
    sink.messages.clear();

    Kry_ChannelGroup* loaded = engine.CreateNewGroup("Loaded", false, 0);
    ASSERT_TRUE(loaded->LoadChannelGroupFromFile(file.c_str(), false));
    auto* goodAgain =
        static_cast<Ixo_ExpressionChannel*>(loaded->GetChannel(good->GetChannelIDIndexNr()));
    auto* brokenAgain =
        static_cast<Ixo_ExpressionChannel*>(loaded->GetChannel(broken->GetChannelIDIndexNr()));
    ASSERT_TRUE(goodAgain && brokenAgain);
    EXPECT_STREQ(goodAgain->GetFormula(), "clamp(a * b, 0, 10)");
    EXPECT_STREQ(goodAgain->GetVariableNames(), "a, b");
    EXPECT_STREQ(brokenAgain->GetFormula(), "a +");
    NextFrame();
    EXPECT_EQ(goodAgain->GetFloat(), 6);
    EXPECT_EQ(brokenAgain->GetFloat(), 0);
    // The broken formula is reported when it is loaded, naming its channel.
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("\"Broken\""), std::string::npos) << errors[0];
}

} // namespace
