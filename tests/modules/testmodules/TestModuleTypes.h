#pragma once
// Type GUIDs of the channel modules built for the module and group file tests. They live in
// tests/testmodules of the build, never among the installed modules.
#include "Guid.h"

namespace testmodules {
// A value channel: keeps an integer and a label, with a list position and a single position.
constexpr GUID kValueType = {0x7E570001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
// A second value channel type, built from the same source, offering the first as its base.
constexpr GUID kOtherType = {0x7E570001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
// A channel whose link positions ask for default children.
constexpr GUID kParentType = {0x7E570001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x04}};
// Built for interface version 42: refused by the engine.
constexpr GUID kOldType = {0x7E570001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x05}};
// Exports GetType but no InitDLL.
constexpr GUID kNoInitType = {0x7E570001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x06}};
// Never built: a type that is not installed anywhere.
constexpr GUID kMissingType = {0x7E570001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x99}};

// Tags of the value channel's own record.
constexpr const char* kValueTag = "TVAL";
constexpr const char* kLabelTag = "TLBL";
constexpr unsigned kMaxLabel = 64;

// Module file names (in tests/testmodules of the build).
constexpr const char* kValueFile = "orvtest-value.dll";
constexpr const char* kValueTwinFile = "orvtest-value2.dll"; // same type as kValueFile
constexpr const char* kOtherFile = "orvtest-other.dll";
constexpr const char* kParentFile = "orvtest-parent.dll";
constexpr const char* kOldFile = "orvtest-old.dll";
constexpr const char* kNoInitFile = "orvtest-noinit.dll";
} // namespace testmodules
