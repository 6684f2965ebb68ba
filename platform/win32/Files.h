#pragma once
// File services: path spelling, atomic writes, the exclusive append used by
// the error log, and attribute queries.
#include "WinTypes.h"

#include <string>

// Separator of the paths the engine composes and shows.
constexpr char kPathSeparator = '/';

// Paths inside the engine may use '\' or '/'; the file functions accept both.
ORV_EXPORT std::string ToPlatformPath(const char* path);

// Writes the whole content to a temporary file beside `path`, then renames it
// over `path`, so that a crash mid-write leaves the old file intact. `mode`
// is the permission of a newly created file.
ORV_EXPORT bool WriteFileAtomically(const char* path, const void* data, std::size_t size,
                                    unsigned mode = 0644);

// Appends to the file while holding an exclusive advisory lock ("without
// sharing"); creates the file when missing. False, and nothing written, when
// another writer holds the lock or the file cannot be opened.
ORV_EXPORT bool AppendToFileExclusively(const char* path, const void* data, std::size_t size);

ORV_EXPORT bool ReadWholeFile(const char* path, std::string* content,
                              std::size_t maxSize = std::size_t(1) << 31);

ORV_EXPORT bool FileExists(const char* path);
ORV_EXPORT bool DirectoryExists(const char* path);
ORV_EXPORT bool CreateDirectories(const char* path);

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
// "Read-only" is "not writable by us".
ORV_EXPORT DWORD GetFileAttributesA(const char* path);

ORV_EXPORT std::string GetCurrentDirectoryString();
ORV_EXPORT bool SetCurrentDirectoryA(const char* path);
