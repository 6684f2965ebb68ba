#pragma once
// Substring searches of the value operator's text operations. They visit
// every occurrence of a pattern, overlapping ones included, in time linear in
// the lengths of text and pattern, so that a long pattern against a long
// text (up to 64 KB each) costs the same every frame as a short one.
#include <cstddef>
#include <string_view>
#include <vector>

namespace orv::text_search {

// Calls visit(index) for each index at which `pattern` occurs in `text`, in
// increasing order, while visit returns true. A pattern that is empty or
// longer than the text is not searched here: callers give those their meaning.
template <typename Visit>
void ForEachOccurrence(std::string_view text, std::string_view pattern, Visit visit) {
    const std::size_t m = pattern.size();
    if (m == 0 || m > text.size()) return;
    // border[i]: length of the longest proper border of pattern[0..i].
    std::vector<std::size_t> border(m, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && pattern[i] != pattern[k])
            k = border[k - 1];
        if (pattern[i] == pattern[k]) ++k;
        border[i] = k;
    }
    for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != pattern[k])
            k = border[k - 1];
        if (text[i] == pattern[k]) ++k;
        if (k == m) {
            if (!visit(i + 1 - m)) return;
            k = border[k - 1];
        }
    }
}

} // namespace orv::text_search
