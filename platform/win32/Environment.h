#pragma once
// Process environment access, the counterpart of Get/SetEnvironmentVariableA.
#include "WinTypes.h"

#include <string>

// Separator of directory lists such as PATH.
constexpr char kPathListSeparator = ':';

// Windows semantics: the length copied (without the zero), the size needed
// (with the zero) when the buffer is too small, 0 when the variable is unset.
ORV_EXPORT DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);
// A null value removes the variable.
ORV_EXPORT BOOL SetEnvironmentVariableA(const char* name, const char* value);

ORV_EXPORT bool GetEnvironmentString(const char* name, std::string* value);

// Whether `directory` is one of the entries of a directory list such as PATH.
// Entries are compared whole (a trailing separator aside), never as substrings:
// "/opt/orv" is not in "/opt/orvane/channels".
ORV_EXPORT bool PathListHasEntry(const std::string& list, const std::string& directory);
