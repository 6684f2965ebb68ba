#pragma once
// Loading shared objects the way the engine expects module loading to work:
// a bare file name is looked up in the directories of PATH (as the Windows
// loader does), a name with a directory part is opened as given.
#include "WinTypes.h"

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

using FARPROC = void*;

ORV_EXPORT HMODULE LoadLibraryA(const char* fileName);
ORV_EXPORT FARPROC GetProcAddress(HMODULE module, const char* name);
ORV_EXPORT BOOL FreeLibrary(HMODULE module);

// The error code of the calling thread's last failed module call.
ORV_EXPORT DWORD GetLastError();
ORV_EXPORT void SetLastError(DWORD code);
// The loader's own words for the last failure (dlerror), for diagnostics.
ORV_EXPORT const char* GetLastModuleErrorText();

// Casts the address of an exported function to the function type asked for.
template <typename Function> Function GetProcAddressAs(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(GetProcAddress(module, name));
}
