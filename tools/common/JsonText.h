#pragma once
// The text of a dump: indented like ordinary pretty JSON, but with short arrays of numbers
// and small flat objects (a link, a parameter, a version) kept on one line, so that a file's
// JSON stays short and a change to one value shows as a one-line diff.
#include "JsonIn.h"

#include <string>

namespace orvtools {

std::string CanonicalText(const json& value);

} // namespace orvtools
