#pragma once
// Read access to an authored JSON document that remembers where it is: every value knows its
// JSON path, and every complaint (missing key, wrong type, number out of range) names that
// path, so that a bad hand-written file gets a message the author can act on.
#include "ToolError.h"

#include "Guid.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace orvtools {

// Objects keep their keys in the order they were written: dumps list fields in the order a
// reader expects them, not alphabetically.
using json = nlohmann::ordered_json;

class JsonIn {
public:
    JsonIn(const json& value, std::string path) : value_(&value), path_(std::move(path)) {}

    const json& Raw() const { return *value_; }
    const std::string& Path() const { return path_; }
    std::string PathText() const { return path_.empty() ? "/" : path_; }

    [[noreturn]] void Fail(const std::string& what) const;

    bool IsNull() const { return value_->is_null(); }
    bool IsObject() const { return value_->is_object(); }
    bool IsString() const { return value_->is_string(); }
    bool IsNumber() const { return value_->is_number(); }

    bool Has(const char* key) const;
    JsonIn At(const char* key) const; // fails when missing
    JsonIn At(std::size_t index) const;
    std::size_t Size() const; // of an array; fails otherwise

    // Fails when the object holds a key not in the list: a misspelt key would otherwise be
    // ignored silently and the author would wonder why the file ignores it.
    void AllowKeys(std::initializer_list<const char*> keys) const;
    void ExpectArray() const;
    void ExpectObject() const;

    std::int64_t AsInteger(std::int64_t low, std::int64_t high) const;
    std::int32_t AsInt32() const {
        return static_cast<std::int32_t>(AsInteger(INT32_MIN, INT32_MAX));
    }
    std::uint32_t AsUInt32() const { return static_cast<std::uint32_t>(AsInteger(0, UINT32_MAX)); }
    double AsNumber() const;
    bool AsBool() const;
    std::string AsString() const;
    // A GUID in text form, or the name of a well-known type (see TypeNames.h).
    GUID AsGuid() const;

private:
    const json* value_;
    std::string path_;
};

} // namespace orvtools
