/*
 * Turns a JSON value into text by recursion. At each container it first tries the one-line form;
 * when that is refused, the container is opened over several lines and its members go through the
 * same choice two columns further in.
 */
#include "JsonText.h"

namespace orvtools {

namespace {

constexpr std::size_t kLineWidth = 100;

bool IsScalar(const json& value) {
    return !value.is_array() && !value.is_object();
}

std::string FlatText(const json& value) {
    if (IsScalar(value)) return value.dump();
    const bool isObject = value.is_object();
    std::string text = isObject ? "{" : "[";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) text += ", ";
        first = false;
        if (isObject) text += json(it.key()).dump() + ": ";
        text += FlatText(it.value());
    }
    return text + (isObject ? "}" : "]");
}

// One line for a container of scalars, or of containers of scalars (a block with its vector),
// when that line is short enough.
bool Flat(const json& value, std::size_t indent, int depth = 0) {
    // With the value itself at depth 0, [[1, 2], [3]] may stay on one line, while [[[1]]] reaches
    // depth 2 and is refused.
    if (IsScalar(value)) return true;
    if (depth > 1) return false;
    for (const auto& member : value)
        if (!IsScalar(member) && !Flat(member, 0, depth + 1)) return false;
    // The outermost call alone measures the width, counting the indent and the value but not a key
    // in front or a comma behind.
    return depth > 0 || indent + FlatText(value).size() <= kLineWidth;
}

void Write(const json& value, std::size_t indent, std::string* out) {
    // An empty container is written as {} or [] even where the indent already uses up the width.
    if (Flat(value, indent) || value.empty()) {
        *out += FlatText(value);
        return;
    }
    const std::string inner(indent + 2, ' ');
    const bool isObject = value.is_object();
    *out += isObject ? "{\n" : "[\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) *out += ",\n";
        first = false;
        *out += inner;
        if (isObject) *out += json(it.key()).dump() + ": ";
        Write(it.value(), indent + 2, out);
    }
    *out += "\n" + std::string(indent, ' ') + (isObject ? "}" : "]");
}

} // namespace

std::string CanonicalText(const json& value) {
    std::string text;
    Write(value, 0, &text);
    return text + "\n";
}

} // namespace orvtools
