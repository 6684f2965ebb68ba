#pragma once
// The settings store that stands in for the registry below HKEY_CURRENT_USER.
// One file per key path under the root folder ($ORVANE_REGISTRY_ROOT, else
// $XDG_CONFIG_HOME/orvane/registry, else ~/.config/orvane/registry). Values are
// typed, so a value can exist without being a string. Writes replace the key's
// file atomically, and the files are readable by their owner only.
#include "WinTypes.h"

#include <string>

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

enum class RegistryStatus {
    Ok,
    KeyMissing,   // the key does not exist (or its path is not acceptable)
    ValueMissing, // the key exists, the value does not
    MoreData,     // the value is larger than the buffer; the buffer is untouched
    Failed,       // the store could not be read or written
};

// The folder that holds the store.
ORV_EXPORT std::string GetRegistryRoot();

ORV_EXPORT bool RegistryKeyExists(const char* keyPath);
// Creates the key (and its parents) when missing.
ORV_EXPORT RegistryStatus RegistryCreateKey(const char* keyPath);
// Sets a value, creating the key when missing.
ORV_EXPORT RegistryStatus RegistrySetValue(const char* keyPath, const char* valueName, DWORD type,
                                           const void* data, DWORD size);
// Reads a value. `size` gives the buffer size and receives the data size (also
// on MoreData). `type` may be null.
ORV_EXPORT RegistryStatus RegistryQueryValue(const char* keyPath, const char* valueName,
                                             DWORD* type, void* buffer, DWORD* size);
ORV_EXPORT RegistryStatus RegistryDeleteValue(const char* keyPath, const char* valueName);
