#include "NumberFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Collects the characters of the result; plain appends to a small buffer keep
// the compiler's overlap analysis of string operations out of the way.
struct Text {
    std::string chars;
    void Put(char c) { chars.push_back(c); }
    void Put(const char* from, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            chars.push_back(from[i]);
    }
};

// Digits without their trailing zeros.
std::size_t Significant(const char* digits, std::size_t count) {
    while (count > 0 && digits[count - 1] == '0')
        --count;
    return count;
}
} // namespace

std::string FormatGeneral(double value, int digits) {
    if (digits < 1) digits = 1;
    if (digits > 400) digits = 400;
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    Text out;
    if (std::signbit(value) && value != 0.0) {
        out.Put('-');
        value = -value;
    }

    // Rounded significant digits and the decimal exponent, from at most 17
    // generated digits; digits asked for beyond that are zeros.
    int generated = digits > 17 ? 17 : digits;
    char mantissa[401];
    std::memset(mantissa, '0', sizeof mantissa);
    int exponent = -1;
    if (value != 0.0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*e", generated - 1, value);
        int n = 0;
        const char* p = buffer;
        for (; *p && *p != 'e'; ++p)
            if (*p >= '0' && *p <= '9' && n < 17) mantissa[n++] = *p;
        exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    }
    auto count = static_cast<std::size_t>(digits);

    if (exponent < -1 || exponent > digits - 1) {
        out.Put(mantissa[0]);
        out.Put('.');
        out.Put(mantissa + 1, Significant(mantissa + 1, count - 1));
        char exp[16];
        int length =
            std::snprintf(exp, sizeof exp, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out.Put(exp, static_cast<std::size_t>(length));
        return out.chars;
    }
    if (exponent == -1) {
        out.Put("0.", 2);
        if (value != 0.0) out.Put(mantissa, Significant(mantissa, count));
        return out.chars;
    }
    auto whole = static_cast<std::size_t>(exponent) + 1;
    out.Put(mantissa, whole);
    out.Put('.');
    out.Put(mantissa + whole, Significant(mantissa + whole, count - whole));
    return out.chars;
}
