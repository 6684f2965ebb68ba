/*
 * Maps the Windows-style environment calls onto getenv, setenv and unsetenv, and searches
 * directory lists entry by entry.
 */
#include "Environment.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
    if (!name) return 0;
    const char* value = std::getenv(name);
    if (!value) return 0;
    std::size_t length = std::strlen(value);
    // The value is copied whole or not at all. For "abc", a size of 3 answers 4 and leaves the
    // buffer alone; a size of 4 copies it and answers 3.
    if (!buffer || length + 1 > size) return static_cast<DWORD>(length + 1);
    std::memcpy(buffer, value, length + 1);
    return static_cast<DWORD>(length);
}

BOOL SetEnvironmentVariableA(const char* name, const char* value) {
    if (!name || !*name) return FALSE;
    int rc = value ? setenv(name, value, 1) : unsetenv(name);
    return rc == 0 ? TRUE : FALSE;
}

bool GetEnvironmentString(const char* name, std::string* value) {
    if (!name) return false;
    const char* v = std::getenv(name);
    if (!v) return false;
    if (value) *value = v;
    return true;
}

namespace {
std::string_view WithoutTrailingSeparator(std::string_view dir) {
    // Stops at one character so that the root "/" does not become empty.
    while (dir.size() > 1 && dir.back() == '/')
        dir.remove_suffix(1);
    return dir;
}
} // namespace

bool PathListHasEntry(const std::string& list, const std::string& directory) {
    const std::string_view wanted = WithoutTrailingSeparator(directory);
    if (wanted.empty()) return false;
    std::size_t start = 0;
    // The last entry sets start to size + 1, which ends the loop. In "/a:/b/" the second entry
    // runs from 3 to 6 and matches "/b" once trimmed.
    while (start <= list.size()) {
        std::size_t end = list.find(kPathListSeparator, start);
        if (end == std::string::npos) end = list.size();
        std::string_view entry(list.data() + start, end - start);
        if (WithoutTrailingSeparator(entry) == wanted) return true;
        start = end + 1;
    }
    return false;
}
