/*
 * Converts file names by taking them apart into root, folders and file name and putting the pieces
 * together again. The helpers work on backslash copies, and Result restores slashes when the
 * source path is a POSIX one. SetSourcePath has to run first, because both conversions measure
 * against sourcePath_. A converted name lives in the one resultPath buffer, but
 * GetValidRelativeDir and GetCorrectFilePath can also hand back the caller's own pointer.
 */
#include "FilePathFind.h"

#include "EngineInterface.h"
#include "Files.h"

#include <cstring>
#include <optional>
#include <strings.h>
#include <vector>

namespace {
constexpr std::size_t kBuffer = 400;

// Internally every separator is a backslash.
std::string Normalized(const char* path) {
    std::string p = path ? path : "";
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// A drive path has the three-character root "C:\"; a POSIX path the root "\"
// (written "/"). Everything else is treated as having a three-character root,
// which is also what the blanked-out "..\" groups occupy.
std::size_t RootLength(const std::string& p) {
    if (!p.empty() && p[0] == '\\' && !(p.size() >= 2 && p[1] == '\\')) return 1;
    return 3;
}

bool IsPosixPath(const char* path) {
    std::string p = Normalized(path);
    return !p.empty() && p[0] == '\\' && !(p.size() >= 2 && p[1] == '\\');
}

// The target must hold kBuffer (400) bytes; longer text is cut to 399 characters.
void CopyOut(char* out, const std::string& text) {
    std::size_t n = text.size() < kBuffer - 1 ? text.size() : kBuffer - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Copies at most `limit` characters and always terminates.
void CopyLimited(char* out, const char* text, std::size_t limit) {
    std::size_t n = strnlen(text, limit);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// A trailing separator yields an empty last part, and the file name counts as a part too:
// "a\f.cgr" from 0 gives "a" and "f.cgr".
std::vector<std::string> Split(const std::string& p, std::size_t from) {
    std::vector<std::string> parts;
    std::size_t start = from;
    while (start <= p.size()) {
        std::size_t end = p.find('\\', start);
        if (end == std::string::npos) end = p.size();
        parts.push_back(p.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The last separator that ends a folder: one from position 1 on, or the
// one-character root of a POSIX path, so that "/a.cgr" splits into the root and
// "a.cgr" as "C:\a.cgr" does. A network prefix ("\\server") is never split at 0.
std::optional<std::size_t> LastSeparator(const char* path, std::size_t length) {
    // The test runs before the decrement, so the body sees length - 1 down to 1, and a length of
    // zero skips it.
    for (std::size_t i = length; i-- > 1;)
        if (IsSeparator(path[i])) return i;
    if (length >= 1 && IsSeparator(path[0]) && !(length >= 2 && IsSeparator(path[1]))) return 0;
    return std::nullopt;
}

std::size_t BackDirPrefix(const std::string& p) {
    std::size_t pos = 0;
    // The size check comes first because size() - 2 is unsigned and would wrap around for shorter
    // text.
    while (p.size() >= 2 && pos < p.size() - 2 && p.compare(pos, 3, "..\\") == 0)
        pos += 3;
    return pos;
}
} // namespace

const char* FilePathFind::Result(const std::string& text, bool posix) {
    // A result that is too long gives null instead of a shortened name, which would point to a
    // different file.
    if (text.size() > static_cast<std::size_t>(kResultLimit)) return nullptr;
    std::memcpy(resultPath, text.data(), text.size());
    resultPath[text.size()] = '\0';
    if (posix)
        for (char* p = resultPath; *p; ++p)
            if (*p == '\\') *p = '/';
    return resultPath;
}

// Rewrites the path in place and may lengthen it, so the buffer must hold kBuffer bytes whatever
// the length of the text in it.
void FilePathFind::CreateValidFilePath(char* path, const char* baseDir) {
    if (!path) return;
    std::string p = Normalized(path);
    if (!p.empty() && p[0] == '.') {
        std::string base = Normalized(baseDir);
        // The ".." form is joined but not resolved: with base "C:\a", "..\x" becomes "C:\a\..\x",
        // while ".\x" becomes "C:\a\x".
        if (p.size() >= 2 && p[1] == '.')
            p = base + "\\" + p;
        else
            p = base + p.substr(1);
    }
    // Doubled separators collapse, except a network prefix at the start.
    std::string clean;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\\' && i >= 2 && !clean.empty() && clean.back() == '\\') continue;
        if (p[i] == '\\' && i == 1 && clean.size() == 1 && clean[0] == '\\') {
            clean.push_back('\\');
            continue;
        }
        clean.push_back(p[i]);
    }
    CopyOut(path, clean);
}

void FilePathFind::SetSourcePath(const char* path) {
    if (!path) return;
    char buffer[kBuffer] = {};
    CopyLimited(buffer, path, kPathLimit);
    if (!std::strstr(buffer, "http://")) {
        std::string cwd = GetCurrentDirectoryString();
        CreateValidFilePath(buffer, cwd.c_str());
        std::string p = buffer;
        bool rooted =
            (!p.empty() && p[0] == '\\') || (p.size() >= 3 && p[1] == ':' && p[2] == '\\');
        // A bare relative name counts from the current folder, like the
        // "." form, so that the source is always absolute.
        if (!rooted && !p.empty()) CopyOut(buffer, Normalized(cwd.c_str()) + "\\" + p);
    }
    CopyLimited(sourcePath_, buffer, sizeof sourcePath_ - 1);
}

int FilePathFind::GetDirCount(const char* path) {
    if (!path) return 0;
    std::string p = Normalized(path);
    std::size_t root = RootLength(p);
    if (p.size() < root + 2) return 0;
    int count = 0;
    // The last character is left out, so a trailing separator adds no folder. "C:\a\b\f.cgr" is
    // scanned from position 3 and gives 2.
    for (std::size_t i = root; i + 1 < p.size(); ++i)
        if (p[i] == '\\') ++count;
    return count;
}

// Index 0 is the first folder after the root, so index 1 of "C:\a\b\f.cgr" is "b". On failure the
// output is left empty and null is returned.
const char* FilePathFind::GetDirName(char* out, const char* path, int index) {
    if (!out || !path) return nullptr;
    out[0] = '\0';
    std::string p = Normalized(path);
    std::size_t root = RootLength(p);
    if (p.size() <= root || index < 0) return nullptr;
    std::size_t start = root;
    for (int i = 0;; ++i) {
        std::size_t end = p.find('\\', start);
        if (end == std::string::npos) return nullptr; // the last component is no folder
        if (i == index) {
            CopyOut(out, p.substr(start, end - start));
            return out;
        }
        start = end + 1;
    }
}

// Shortens the caller's buffer in place; the moved length includes the terminator. A path ending
// in a separator becomes empty.
const char* FilePathFind::GetFileName(char* path) {
    if (!path) return nullptr;
    std::size_t length = std::strlen(path);
    if (std::optional<std::size_t> last = LastSeparator(path, length))
        std::memmove(path, path + *last + 1, length - *last);
    return path;
}

const char* FilePathFind::GetFilePath(char* path) {
    if (!path) return nullptr;
    if (std::optional<std::size_t> last = LastSeparator(path, std::strlen(path)))
        path[*last] = '\0';
    return path;
}

// The count is negative, one for each leading "..\": "..\..\x" gives -2.
int FilePathFind::GetBackDirCount(const char* path) {
    if (!path) return 0;
    return -static_cast<int>(BackDirPrefix(Normalized(path)) / 3);
}

int FilePathFind::GetDirCountFromBackDir(const char* path) {
    if (!path) return 0;
    std::string p = Normalized(path);
    std::size_t prefix = BackDirPrefix(p);
    // Blanks keep the positions while removing the separators of the prefix, so "..\a\f.cgr"
    // counts 1, for "a" alone.
    for (std::size_t i = 0; i < prefix; ++i)
        p[i] = ' ';
    return GetDirCount(p.c_str());
}

const char* FilePathFind::GetDirNameFromBackDir(char* out, const char* path, int index) {
    if (!out || !path) return nullptr;
    out[0] = '\0';
    std::string p = Normalized(path);
    // The last part is the file name, so callers wanting only folders must stop at
    // GetDirCountFromBackDir.
    std::vector<std::string> parts = Split(p, BackDirPrefix(p));
    if (index < 0 || static_cast<std::size_t>(index) >= parts.size()) return nullptr;
    CopyOut(out, parts[static_cast<std::size_t>(index)]);
    return out;
}

bool FilePathFind::CheckValidDrive(const char* a, const char* b) {
    if (!a || !b || a[0] == '.') return false;
    // Only the first characters are compared: the letters of two drive paths, or the root
    // separators of two POSIX paths, which therefore match.
    return Normalized(a)[0] == Normalized(b)[0];
}

int FilePathFind::GetDirShareCount(const char* a, const char* b) {
    if (!a || !b) return 0;
    int count = GetDirCount(a);
    int shared = 0;
    char da[kBuffer];
    char db[kBuffer];
    for (int i = 0; i < count; ++i) {
        if (!GetDirName(da, a, i) || !GetDirName(db, b, i) || strcasecmp(da, db) != 0) break;
        ++shared;
    }
    return shared;
}

// A negative result is the number of folders to climb from b to reach the shared part; otherwise
// it is how many folders a lies below b. With 1 shared folder and 2 in b it is 1 - 2 = -1.
int FilePathFind::GetRelativeDirCount(const char* a, const char* b) {
    if (!a || !b) return 0;
    int s = GetDirShareCount(a, b);
    int da = GetDirCount(a);
    int db = GetDirCount(b);
    return s < db ? s - db : da - db;
}

const char* FilePathFind::GetCompleteFilePath(const char* path) {
    if (!path) return nullptr;
    std::string w = Normalized(path);
    if (w.size() <= 2 || w.rfind(".\\", 0) == 0 || w.rfind("..", 0) == 0 ||
        w.rfind("\\\\", 0) == 0) {
        // kept as it is
    } else if (w[0] == '.') {
        w.erase(0, 1);
    } else if (w[0] == '\\') {
        w.erase(0, 1);
    } else {
        // With the ".\" form, CreateValidFilePath below joins the name to the source's folder.
        w = ".\\" + w;
    }
    char s[kBuffer] = {};
    CopyLimited(s, sourcePath_, kPathLimit);
    std::string cwd = GetCurrentDirectoryString();
    CreateValidFilePath(s, cwd.c_str());
    std::string sp = s;
    std::string result = sp.substr(0, RootLength(sp) < sp.size() ? RootLength(sp) : sp.size());
    char name[kBuffer];
    int back = GetBackDirCount(w.c_str());
    if (back < 0) {
        // From "C:\a\b\s.cgr", "..\c\f.cgr" keeps 2 - 1 = 1 folder, then adds "c", giving
        // "C:\a\c\f.cgr". Climbing past the root leaves keep at zero or below, and only the root
        // remains.
        int keep = GetDirCount(sourcePath_) + back;
        for (int i = 0; i < keep; ++i)
            if (GetDirName(name, s, i)) result += std::string(name) + "\\";
        int rest = GetDirCountFromBackDir(w.c_str());
        for (int i = 0; i < rest; ++i)
            if (GetDirNameFromBackDir(name, w.c_str(), i)) result += std::string(name) + "\\";
    } else {
        char dir[kBuffer] = {};
        CopyLimited(dir, sourcePath_, kPathLimit);
        GetFilePath(dir);
        char wb[kBuffer] = {};
        CopyLimited(wb, w.c_str(), kPathLimit);
        CreateValidFilePath(wb, dir);
        w = wb;
        int count = GetDirCount(wb);
        for (int i = 0; i < count; ++i)
            if (GetDirName(name, wb, i)) result += std::string(name) + "\\";
    }
    char file[kBuffer] = {};
    CopyLimited(file, w.c_str(), kPathLimit);
    result += GetFileName(file);
    return Result(result, IsPosixPath(sourcePath_));
}

const char* FilePathFind::GetValidRelativeDir(const char* orgFile) {
    if (!orgFile) return nullptr;
    char t[kBuffer] = {};
    CopyLimited(t, orgFile, kPathLimit);
    std::string cwd = GetCurrentDirectoryString();
    CreateValidFilePath(t, cwd.c_str());
    if (!CheckValidDrive(t, sourcePath_)) {
        if (engine) {
            engine->showErrorMessage("orgFile : ", t);
            engine->showErrorMessage("sourcePath_ : ", sourcePath_);
            engine->showErrorMessage("Autoload group is on different drive");
        }
        // The caller's pointer is returned unconverted, since no relative path leads to another
        // drive.
        return orgFile;
    }
    int s = GetDirShareCount(t, sourcePath_);
    int r = GetRelativeDirCount(t, sourcePath_);
    std::string result;
    char name[kBuffer];
    if (r >= 0) {
        result = ".\\";
        for (int i = s; i < s + r; ++i)
            if (GetDirName(name, t, i)) result += std::string(name) + "\\";
    } else {
        for (int i = 0; i < -r; ++i)
            result += "..\\";
        // The start equals the shared count s, because r is s minus the source's folder count
        // here. From "C:\a\b\s.cgr" to "C:\a\c\f.cgr" it is 2 - 1 = 1, giving "..\c\f.cgr".
        for (int i = GetDirCount(sourcePath_) + r; i < GetDirCount(t); ++i)
            if (GetDirName(name, t, i)) result += std::string(name) + "\\";
    }
    // This must follow the loops, because GetFileName cuts the folders they read out of t.
    result += GetFileName(t);
    return Result(result, IsPosixPath(sourcePath_));
}

const char* FilePathFind::GetCorrectFilePath(const char* path) {
    if (!path) return nullptr;
    // Names already absolute come back as the caller's own pointer and leave resultPath untouched.
    if (std::strchr(path, ':') || std::strstr(path, "\\\\") || path[0] == '/') return path;
    return GetCompleteFilePath(path);
}
