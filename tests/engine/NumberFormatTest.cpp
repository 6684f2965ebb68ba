/*
 * Feeds FormatGeneral a table of values and significant-digit limits and compares the exact text:
 * at 5 digits 12345.0 stays "12345.", while 99999.5 rounds up to 100000, which no longer fits, and
 * so takes the exponent form "1.e+005".
 */
#include "NumberFormat.h"

#include <gtest/gtest.h>

namespace {

TEST(NumberFormatTest, GeneralFormWithSignificantDigits) {
    struct Case {
        double value;
        int digits;
        const char* written;
    };
    const Case cases[] = {
        {1.0, 5, "1."},
        {0.25, 5, "0.25"},
        {0.001, 10, "1.e-003"},
        {123456.0, 5, "1.2346e+005"},
        {0.0, 5, "0."},
        {0.0, 50, "0."},
        {-2.5, 5, "-2.5"},
        {12345.0, 5, "12345."},
        {99999.5, 5, "1.e+005"},
        {0.012, 5, "1.2e-002"},
        {0.5, 1, "0.5"},
        {1e300, 5, "1.e+300"},
        {static_cast<float>(0.1), 50, "0.10000000149011612"},
        {static_cast<float>(16777217), 50, "16777216."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatGeneral(c.value, c.digits), c.written) << c.value << " / " << c.digits;
}

} // namespace
