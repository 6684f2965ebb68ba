#pragma once
// The DirectX version probe and what the direct graphics channel tells the user
// about its result before it creates a device. There is no DirectX on this
// platform, so the probe reports 8.1; a test can put another probe in its place
// through the module's SetDirectXVersionProbe export.
#include "WinTypes.h"

class EngineInterface;

// Major version times 256 plus minor version; 0 means none.
constexpr DWORD kDirectXNone = 0;
constexpr DWORD kDirectX80 = 0x800;
constexpr DWORD kDirectX81 = 0x801;

using DirectXVersionProbe = DWORD (*)();

// The installed DirectX version, through the probe in place.
DWORD ProbeDirectXVersion();

// Shows the message that belongs to a probe result through `engine`'s message
// function objects; true when a device may be created with that version.
bool ReportDirectXVersion(EngineInterface* engine, DWORD version);

// Replaces the probe (null restores the platform's); for tests.
extern "C" ORV_EXPORT void SetDirectXVersionProbe(DirectXVersionProbe probe);
