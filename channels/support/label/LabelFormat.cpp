/*
 * Copies the text from left to right in a single pass and replaces each well-formed field by its
 * number; "Score {0}: {1.2}" with the values 12 and 3.14159 gives "Score 12: 3.14".
 */
#include "LabelFormat.h"

#include <cctype>
#include <cmath>
#include <cstdio>

std::string FormatLabel(const std::string& text, const std::vector<float>& values,
                        std::size_t maxLength) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && out.size() < maxLength) {
        // A field: '{', digits, optionally '.' and one digit, '}'.
        if (text[i] == '{') {
            std::size_t j = i + 1;
            std::size_t index = 0;
            bool digits = false;
            // The bound on index stops long digit runs before they can overflow; the digit left
            // over is then not '}', so the field stays as written.
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) &&
                   index < 1000) {
                index = index * 10 + static_cast<std::size_t>(text[j] - '0');
                digits = true;
                ++j;
            }
            int decimals = 0;
            bool valid = digits;
            if (valid && j < text.size() && text[j] == '.') {
                // A seventh decimal or a missing digit makes the field invalid: "{0.7}" and "{0.}"
                // are copied unchanged.
                valid = j + 1 < text.size() && text[j + 1] >= '0' && text[j + 1] <= '6';
                if (valid) decimals = text[j + 1] - '0';
                j += 2;
            }
            if (valid && j < text.size() && text[j] == '}') {
                const float value = index < values.size() ? values[index] : 0.0f;
                char number[64];
                // Below 1e15 a sign, the digits and six decimals fit easily into the 64 bytes.
                if (std::isfinite(value) && std::fabs(value) < 1e15f)
                    std::snprintf(number, sizeof number, "%.*f", decimals,
                                  static_cast<double>(value));
                else
                    std::snprintf(number, sizeof number, "?");
                out += number;
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    // The loop tests the length only between steps, so a number can overshoot: "abcd{0}" with 123
    // and a limit of 5 ends as "abcd1".
    if (out.size() > maxLength) out.resize(maxLength);
    return out;
}
