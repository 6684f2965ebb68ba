#include "JsonText.h"

namespace orvtools {

namespace {

constexpr std::size_t kLineWidth = 100;

bool IsScalar(const json& value) { return !value.is_array() && !value.is_object(); }

// One line for containers whose members are all scalars, when that line is short enough.
bool Flat(const json& value, std::size_t indent) {
    if (IsScalar(value)) return true;
    for (const auto& member : value)
        if (!IsScalar(member)) return false;
    return indent + value.dump().size() <= kLineWidth;
}

std::string FlatText(const json& value) {
    if (IsScalar(value)) return value.dump();
    std::string text;
    if (value.is_array()) {
        text = "[";
        bool first = true;
        for (const auto& member : value) {
            text += (first ? "" : ", ") + member.dump();
            first = false;
        }
        return text + "]";
    }
    if (value.empty()) return "{}";
    text = "{";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        text += (first ? "" : ", ") + json(it.key()).dump() + ": " + it.value().dump();
        first = false;
    }
    return text + "}";
}

void Write(const json& value, std::size_t indent, std::string* out) {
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
