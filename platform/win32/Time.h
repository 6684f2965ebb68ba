#pragma once
// Clock and local time formatting: the 32-bit millisecond tick count that wraps
// like GetTickCount, Sleep, and the date and time texts of log lines.
#include "WinTypes.h"

#include <cstddef>

// Milliseconds of a monotonic clock, wrapped to 32 bits.
ORV_EXPORT DWORD GetTickCount();
// The real clock, whatever a host did to GetTickCount (for timeouts).
ORV_EXPORT DWORD GetSystemTickCount();
ORV_EXPORT void Sleep(DWORD milliseconds);

// A host that wants reproducible runs drives the clock itself: once set, the
// tick count reads the given value and moves only with AdvanceTickCount.
ORV_EXPORT void UseFixedTickCount(DWORD start);
ORV_EXPORT void AdvanceTickCount(DWORD milliseconds);
ORV_EXPORT void UseSystemTickCount();

// "yyyy-MM-dd" and "HH:mm:ss" of the current local time; false when the
// buffer is too small.
ORV_EXPORT bool FormatLocalDate(char* buffer, std::size_t size);
ORV_EXPORT bool FormatLocalTime(char* buffer, std::size_t size);
