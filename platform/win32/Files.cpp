/*
 * Carries out file work through POSIX calls, reporting failure by return value instead of throwing
 * its own errors. Paths first go through ToPlatformPath, so either slash works, and both writing
 * functions send their bytes through WriteAll. Descriptors are closed on the failure paths as well
 * as on success.
 */
#include "Files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string ToPlatformPath(const char* path) {
    std::string out = path ? path : "";
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

namespace {
bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop advances by what was taken; a call
        // interrupted by a signal is simply repeated.
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

bool WriteFileAtomically(const char* path, const void* data, std::size_t size, unsigned mode) {
    if (!path || !*path || (!data && size)) return false;
    std::string target = ToPlatformPath(path);
    // The temporary name extends the target's own, which keeps both in one directory; rename
    // cannot replace a file across file systems. mkstemp fills in the X's in place.
    std::string temp = target + ".tmp-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    // Keep the permissions of the file being replaced; a new file gets `mode`.
    struct stat st {};
    unsigned finalMode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode;
    // mkstemp creates the file for its owner only, hence the fchmod. The fsync comes before the
    // rename so that the new name does not point at data not yet on disk.
    bool ok = WriteAll(fd, data, size) && ::fchmod(fd, finalMode) == 0 && ::fsync(fd) == 0;
    // close stands first so that it runs even when ok is already false; a close error also cancels
    // the rename.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool AppendToFileExclusively(const char* path, const void* data, std::size_t size) {
    if (!path || !*path) return false;
    std::string target = ToPlatformPath(path);
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // LOCK_NB makes a held lock fail at once instead of waiting. The lock is advisory and binds
    // only those who also call flock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    bool ok = WriteAll(fd, data, size);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

bool ReadWholeFile(const char* path, std::string* content, std::size_t maxSize) {
    if (!path || !content) return false;
    std::string target = ToPlatformPath(path);
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The size of a pipe or device says nothing about its content, so only regular files pass, and
    // maxSize is checked before any memory is reserved.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > maxSize) {
        ::close(fd);
        return false;
    }
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    *content = std::move(out);
    return true;
}

bool FileExists(const char* path) {
    if (!path) return false;
    struct stat st {};
    return ::stat(ToPlatformPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const char* path) {
    if (!path) return false;
    struct stat st {};
    return ::stat(ToPlatformPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectories(const char* path) {
    if (!path || !*path) return false;
    std::string target = ToPlatformPath(path);
    // Starting at 1 keeps a leading '/' from producing an empty part. "a/b" makes "a", then "a/b".
    for (std::size_t i = 1; i <= target.size(); ++i) {
        if (i == target.size() || target[i] == '/') {
            std::string part = target.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    // mkdir also answers EEXIST when a plain file has the name, so the final check decides whether
    // a directory is really there.
    return DirectoryExists(target.c_str());
}

DWORD GetFileAttributesA(const char* path) {
    if (!path) return INVALID_FILE_ATTRIBUTES;
    std::string target = ToPlatformPath(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (::access(target.c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
    // NORMAL stands alone, only when no other attribute applies: a writable file gives 0x80, an
    // unwritable directory 0x11.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

std::string GetCurrentDirectoryString() {
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer)) return {};
    return buffer;
}

bool SetCurrentDirectoryA(const char* path) {
    return path && ::chdir(ToPlatformPath(path).c_str()) == 0;
}
