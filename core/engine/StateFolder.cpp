/*
 * Tries the installation folder first and turns to a per-user cache folder only when it is not
 * writable; every failure falls back to the installation path, so the result is never empty.
 */
#include "StateFolder.h"

#include "Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {
// mkdir -p for a folder of the user's own; false when it is not a folder we can write.
bool MakeFolders(const std::string& path) {
    // "/a/b" makes "/a", then "/a/b".
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    // EEXIST may also mean a plain file, hence this last test.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
}
} // namespace

std::string EngineStateFolder(const char* installDir) {
    const std::string install = installDir && *installDir ? installDir : ".";
    if (access(install.c_str(), W_OK) == 0) return install;
    std::string cache;
    // Relative values are passed over, since they would depend on the current directory.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        cache = std::string(home) + kPathSeparator + ".cache";
    } else {
        return install;
    }
    cache += kPathSeparator;
    cache += "orvane";
    return MakeFolders(cache) ? cache : install;
}
