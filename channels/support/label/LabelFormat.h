#pragma once
// The text a label shows: its `{n}` and `{n.d}` fields replaced by values[n] (whole numbers,
// or d decimals, d up to 6). A field without a value reads 0, a value that is not a finite
// number "?", and anything that is not a field stays as written. The result is cut to
// maxLength bytes.
#include <string>
#include <vector>

std::string FormatLabel(const std::string& text, const std::vector<float>& values,
                        std::size_t maxLength);
