/*
 * Wraps a JSON value together with its path in the document, so that a wrong value is reported
 * with the place where it stands. At steps down to a member or element and extends the path; the
 * As functions check the type before they convert. Problems they detect go through Fail, which
 * throws a ToolError.
 */
#include "JsonIn.h"

#include "TypeNames.h"

#include <cmath>

namespace orvtools {

void JsonIn::Fail(const std::string& what) const {
    throw ToolError("at " + PathText() + ": " + what);
}

// False for a value that is no object, so it can be asked before the type is known. A key whose
// value is null counts as present.
bool JsonIn::Has(const char* key) const {
    return value_->is_object() && value_->contains(key);
}

JsonIn JsonIn::At(const char* key) const {
    ExpectObject();
    auto it = value_->find(key);
    if (it == value_->end()) Fail(std::string("the key \"") + key + "\" is missing");
    // From an empty root path, the name of the fourth channel is reported as "/channels/3/name".
    return JsonIn(*it, path_ + "/" + key);
}

JsonIn JsonIn::At(std::size_t index) const {
    ExpectArray();
    if (index >= value_->size()) Fail("index " + std::to_string(index) + " is past the end");
    return JsonIn((*value_)[index], path_ + "/" + std::to_string(index));
}

std::size_t JsonIn::Size() const {
    ExpectArray();
    return value_->size();
}

void JsonIn::AllowKeys(std::initializer_list<const char*> keys) const {
    ExpectObject();
    for (auto it = value_->begin(); it != value_->end(); ++it) {
        bool known = false;
        for (const char* key : keys)
            known = known || it.key() == key;
        if (!known) Fail("unknown key \"" + it.key() + "\"");
    }
}

void JsonIn::ExpectArray() const {
    if (!value_->is_array()) Fail("expected an array");
}

void JsonIn::ExpectObject() const {
    if (!value_->is_object()) Fail("expected an object");
}

std::int64_t JsonIn::AsInteger(std::int64_t low, std::int64_t high) const {
    std::int64_t v = 0;
    // Must come first, since is_number_integer is true for unsigned values too. Beyond INT64_MAX
    // the cast would give a wrong number, so such a value is refused before the range test. A
    // float such as 5.0 is refused as well.
    if (value_->is_number_unsigned()) {
        const auto u = value_->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) Fail("number out of range");
        v = static_cast<std::int64_t>(u);
    } else if (value_->is_number_integer()) {
        v = value_->get<std::int64_t>();
    } else {
        Fail("expected an integer");
    }
    if (v < low || v > high)
        Fail("the integer " + std::to_string(v) + " lies outside " + std::to_string(low) + " .. " +
             std::to_string(high));
    return v;
}

double JsonIn::AsNumber() const {
    if (!value_->is_number()) Fail("expected a number");
    return value_->get<double>();
}

bool JsonIn::AsBool() const {
    if (!value_->is_boolean()) Fail("expected true or false");
    return value_->get<bool>();
}

std::string JsonIn::AsString() const {
    if (!value_->is_string()) Fail("expected a string");
    return value_->get<std::string>();
}

GUID JsonIn::AsGuid() const {
    const std::string text = AsString();
    GUID guid{};
    // Names are tried first. A GUID without braces has 36 characters, so shorter text is not
    // passed to the parser.
    if (GuidFromName(text, &guid)) return guid;
    if (text.size() >= 36 && GuidFromString(text.c_str(), &guid)) return guid;
    Fail("\"" + text + "\" is neither a GUID nor a known type name");
}

} // namespace orvtools
