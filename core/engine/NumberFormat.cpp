#include "NumberFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string FormatGeneral(double value, int digits) {
    if (digits < 1) digits = 1;
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    std::string out;
    if (std::signbit(value) && value != 0.0) {
        out = "-";
        value = -value;
    }

    // Rounded significant digits and the decimal exponent, from at most 17
    // generated digits; digits asked for beyond that are zeros.
    int generated = digits > 17 ? 17 : digits;
    std::string mantissa(generated, '0');
    int exponent = -1;
    if (value != 0.0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*e", generated - 1, value);
        mantissa.clear();
        const char* p = buffer;
        for (; *p && *p != 'e'; ++p)
            if (*p >= '0' && *p <= '9') mantissa.push_back(*p);
        exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    }
    mantissa.resize(static_cast<std::size_t>(digits), '0');

    auto trimmed = [](std::string s) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        return s;
    };

    if (exponent < -1 || exponent > digits - 1) {
        out += mantissa[0];
        out += '.';
        out += trimmed(mantissa.substr(1));
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
        return out;
    }
    if (exponent == -1) {
        out += "0.";
        out += trimmed(value == 0.0 ? std::string() : mantissa);
        return out;
    }
    out += mantissa.substr(0, static_cast<std::size_t>(exponent) + 1);
    out += '.';
    out += trimmed(mantissa.substr(static_cast<std::size_t>(exponent) + 1));
    return out;
}
