#pragma once
// The general number form with N significant digits used by every message:
// fixed notation for moderate exponents, otherwise d.ddde+XXX, trailing zeros
// removed and the decimal point always kept ("1.", "0.25", "1.2346e+005").
#include "WinTypes.h"

#include <string>

ORV_EXPORT std::string FormatGeneral(double value, int significantDigits);
