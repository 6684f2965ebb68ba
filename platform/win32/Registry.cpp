/*
 * Keeps each key as a folder and its values as one binary file inside, with nothing cached between
 * calls. A public call turns the key path into a folder name, loads all values into a vector,
 * searches or changes that vector and, for a write, saves the whole file again. A file that does
 * not parse ends the call before the save, so its bytes stay as they were. Subkeys are folders
 * inside their parent's folder.
 */
#include "Registry.h"

#include "Environment.h"
#include "Files.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Exactly eight bytes without a terminating NUL, so its length must come from sizeof and not from
// strlen.
constexpr char kMagic[8] = {'O', 'R', 'V', 'R', 'E', 'G', '1', '\n'};
constexpr std::size_t kMaxFileSize = 16u << 20;
constexpr std::uint32_t kMaxNameLength = 16383;
// RegistrySetValue refuses larger data with this same limit; if the two differed, a value could be
// saved that ParseValues then rejects, together with the rest of its key.
constexpr std::uint32_t kMaxDataSize = 1u << 20;
// '%' is always escaped inside key components, so this name cannot collide
// with a subkey folder.
constexpr const char* kValuesFileName = "%values";

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

// Maps one key component to a folder name: letter case folded (keys are
// case-insensitive), every byte outside a small safe set escaped, and the
// components that would climb or vanish refused.
bool EncodeComponent(const std::string& component, std::string* out) {
    // An empty name would add no folder level, and "." or ".." would name the key itself or its
    // parent, so two key paths could share a folder or leave the root.
    if (component.empty() || component == "." || component == "..") return false;
    static const char* hex = "0123456789ABCDEF";
    out->clear();
    for (unsigned char c : component) {
        // The byte is unsigned because tolower and isalnum are undefined for negative values other
        // than EOF.
        unsigned char lower = static_cast<unsigned char>(std::tolower(c));
        if (std::isalnum(lower) || lower == ' ' || lower == '_' || lower == '-' || lower == '.') {
            out->push_back(static_cast<char>(lower));
        } else {
            out->push_back('%');
            // Two hex digits, high half first: ':' is 0x3A, so "A:B" becomes "a%3Ab".
            out->push_back(hex[lower >> 4]);
            out->push_back(hex[lower & 15]);
        }
    }
    return true;
}

// Builds the folder for a key path, one encoded component at a time below the root. With '/' as
// separator, "Software//A:B/" gives root + "/software/a%3Ab". It fails for a null path, an unknown
// root or a refused component, and `folder` is written only on success.
bool KeyFolder(const char* keyPath, std::string* folder) {
    if (!keyPath) return false;
    std::string path = ToPlatformPath(keyPath);
    std::string result = GetRegistryRoot();
    if (result.empty()) return false;
    std::size_t start = 0;
    int components = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue; // tolerate doubled or trailing separators
        std::string encoded;
        if (!EncodeComponent(component, &encoded)) return false;
        result += "/" + encoded;
        ++components;
    }
    // A path of nothing but separators would otherwise name the root folder itself as a key.
    if (components == 0) return false;
    *folder = result;
    return true;
}

// Lowest byte first, whatever the machine's byte order: 04 01 00 00 reads as 260. Each byte is
// widened before its shift, so the top byte cannot overflow a signed int.
std::uint32_t ReadU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The inverse of ReadU32; both must keep the same byte order or existing files become unreadable.
void PutU32(std::string* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Parses a key file; false for anything malformed (the caller then neither
// trusts nor overwrites it).
bool ParseValues(const std::string& bytes, std::vector<Value>* values) {
    // The size test comes first so that memcmp does not read past a short file. A file holding
    // just these bytes is valid and has no values.
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t pos = sizeof kMagic;
    while (pos < bytes.size()) {
        // Each record starts with 12 bytes: type, name length and data size. `pos` never passes
        // the end, so the subtraction cannot wrap below zero.
        if (bytes.size() - pos < 12) return false;
        Value v;
        v.type = ReadU32(p + pos);
        std::uint32_t nameLength = ReadU32(p + pos + 4);
        std::uint32_t dataSize = ReadU32(p + pos + 8);
        pos += 12;
        if (nameLength > kMaxNameLength || dataSize > kMaxDataSize) return false;
        // Checked before the assignments, which would otherwise quietly take fewer bytes from a
        // truncated file. A 6-byte name with 4 bytes of data needs 10 bytes here, 22 with its
        // header.
        if (bytes.size() - pos < static_cast<std::size_t>(nameLength) + dataSize) return false;
        v.name.assign(bytes, pos, nameLength);
        pos += nameLength;
        v.data.assign(bytes, pos, dataSize);
        pos += dataSize;
        // Records read before a later failure stay in `values`, so a caller must ignore the vector
        // when the result is false.
        values->push_back(std::move(v));
    }
    return true;
}

// The field order must match ParseValues. Sizes are stored ahead of the contents, so names and
// data may hold any bytes, NUL included.
std::string SerializeValues(const std::vector<Value>& values) {
    std::string out(kMagic, sizeof kMagic);
    for (const Value& v : values) {
        PutU32(&out, v.type);
        PutU32(&out, static_cast<std::uint32_t>(v.name.size()));
        PutU32(&out, static_cast<std::uint32_t>(v.data.size()));
        out += v.name;
        out += v.data;
    }
    return out;
}

enum class LoadResult { Ok, NoKey, Corrupt };

// Tells a missing folder from a folder without a value file: the first is no key, the second is an
// existing key with an empty list. An unreadable or oversized file counts as Corrupt, not as
// empty, so that a later save does not wipe it.
LoadResult LoadKey(const std::string& folder, std::vector<Value>* values) {
    if (!DirectoryExists(folder.c_str())) return LoadResult::NoKey;
    std::string file = folder + "/" + kValuesFileName;
    if (!FileExists(file.c_str())) return LoadResult::Ok; // a key without values
    std::string bytes;
    if (!ReadWholeFile(file.c_str(), &bytes, kMaxFileSize)) return LoadResult::Corrupt;
    return ParseValues(bytes, values) ? LoadResult::Ok : LoadResult::Corrupt;
}

// Ignores letter case and treats a null name as the empty name. The result points into the vector,
// so it is valid only until the vector grows or shrinks.
Value* FindValue(std::vector<Value>& values, const char* name) {
    const char* wanted = name ? name : "";
    for (Value& v : values)
        if (strcasecmp(v.name.c_str(), wanted) == 0) return &v;
    return nullptr;
}

// Reads the values of an existing key; KeyMissing or Failed otherwise.
RegistryStatus OpenKey(const char* keyPath, std::string* folder, std::vector<Value>* values) {
    if (!KeyFolder(keyPath, folder)) return RegistryStatus::KeyMissing;
    switch (LoadKey(*folder, values)) {
    case LoadResult::NoKey:
        return RegistryStatus::KeyMissing;
    case LoadResult::Corrupt:
        return RegistryStatus::Failed;
    case LoadResult::Ok:
        break;
    }
    return RegistryStatus::Ok;
}

// Replaces the key's file, atomically and readable by its owner only.
RegistryStatus SaveKey(const std::string& folder, const std::vector<Value>& values) {
    std::string bytes = SerializeValues(values);
    std::string file = folder + "/" + kValuesFileName;
    return WriteFileAtomically(file.c_str(), bytes.data(), bytes.size(), 0600)
               ? RegistryStatus::Ok
               : RegistryStatus::Failed;
}

} // namespace

std::string GetRegistryRoot() {
    std::string root;
    // A variable that is set but empty counts as unset and the next one is tried. The result is
    // empty when none helps, and KeyFolder then refuses every path.
    if (GetEnvironmentString("ORVANE_REGISTRY_ROOT", &root) && !root.empty()) return root;
    if (GetEnvironmentString("XDG_CONFIG_HOME", &root) && !root.empty())
        return root + "/orvane/registry";
    if (GetEnvironmentString("HOME", &root) && !root.empty())
        return root + "/.config/orvane/registry";
    return {};
}

bool RegistryKeyExists(const char* keyPath) {
    std::string folder;
    // A parent folder made on the way to a subkey counts as an existing key too.
    return KeyFolder(keyPath, &folder) && DirectoryExists(folder.c_str());
}

RegistryStatus RegistryCreateKey(const char* keyPath) {
    std::string folder;
    if (!KeyFolder(keyPath, &folder)) return RegistryStatus::Failed;
    return CreateDirectories(folder.c_str()) ? RegistryStatus::Ok : RegistryStatus::Failed;
}

RegistryStatus RegistrySetValue(const char* keyPath, const char* valueName, DWORD type,
                                const void* data, DWORD size) {
    if (size > kMaxDataSize || (!data && size)) return RegistryStatus::Failed;
    std::string folder;
    if (!KeyFolder(keyPath, &folder) || !CreateDirectories(folder.c_str()))
        return RegistryStatus::Failed;
    std::vector<Value> values;
    // The folder was created just above, so a key without a file loads as an empty list. A corrupt
    // one stops here, before SaveKey could replace it.
    if (LoadKey(folder, &values) != LoadResult::Ok) return RegistryStatus::Failed;
    Value* v = FindValue(values, valueName);
    if (!v) {
        values.push_back({valueName ? valueName : "", REG_NONE, {}});
        // Taken after push_back, which may move the elements. An existing value keeps the spelling
        // of its first name, since only its type and data change below.
        v = &values.back();
    }
    v->type = type;
    v->data.assign(static_cast<const char*>(data), size);
    return SaveKey(folder, values);
}

RegistryStatus RegistryQueryValue(const char* keyPath, const char* valueName, DWORD* type,
                                  void* buffer, DWORD* size) {
    std::string folder;
    std::vector<Value> values;
    if (RegistryStatus status = OpenKey(keyPath, &folder, &values); status != RegistryStatus::Ok)
        return status;
    Value* v = FindValue(values, valueName);
    if (!v) return RegistryStatus::ValueMissing;
    if (type) *type = v->type;
    // The capacity must be read before `*size` is overwritten with the data size. For a 10-byte
    // value and `*size` 4, the caller gets MoreData and 10, and can retry with a buffer that
    // large. A null `size` counts as capacity 0.
    DWORD available = size ? *size : 0;
    if (size) *size = static_cast<DWORD>(v->data.size());
    if (v->data.size() > available || (!buffer && !v->data.empty()))
        return RegistryStatus::MoreData;
    // An empty value succeeds even with a null buffer, which memcpy must not be given.
    if (!v->data.empty()) std::memcpy(buffer, v->data.data(), v->data.size());
    return RegistryStatus::Ok;
}

RegistryStatus RegistryDeleteValue(const char* keyPath, const char* valueName) {
    std::string folder;
    std::vector<Value> values;
    if (RegistryStatus status = OpenKey(keyPath, &folder, &values); status != RegistryStatus::Ok)
        return status;
    Value* v = FindValue(values, valueName);
    if (!v) return RegistryStatus::ValueMissing;
    // The pointer's distance from the start of the vector gives the index. Removing the last value
    // leaves a file with only the signature, and the key still exists.
    values.erase(values.begin() + (v - values.data()));
    return SaveKey(folder, values);
}
