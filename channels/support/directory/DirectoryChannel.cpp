/*
 * Reads one level of a folder into two sorted name lists, files and subfolders, which the getters
 * then serve by index. ReadDirectory splits its pattern into a folder and an optional name
 * pattern, then filters files by that pattern and by the extension; subfolders are listed
 * unfiltered. SetFileExtension has to come before the read it should affect, since lists already
 * filled are not filtered again.
 */
#include "DirectoryChannel.h"

#include "ChannelModule.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

ORV_CHANNEL_MODULE(DirectoryChannel, "Directory", kDirectoryChannelGuid, kDirectoryChannelGuid, 0)

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

bool HasWildcard(const std::string& text) {
    return text.find_first_of("*?[") != std::string::npos;
}

bool ExtensionMatches(const std::string& name, const std::string& extension) {
    if (extension.empty()) return true;
    const std::size_t dot = name.rfind('.');
    // Only the text after the last dot counts: "a.tar.gz" has the extension "gz". A name without a
    // dot matches only when no extension is set.
    return dot != std::string::npos && strcasecmp(name.c_str() + dot + 1, extension.c_str()) == 0;
}

bool NameMatches(const std::string& name, const std::string& pattern) {
    // "*.*" means every file, also those without a dot, as on the system the pattern comes
    // from.
    if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
    return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// Name order without regard to case, ties broken by the bytes, so the order is total.
bool NameBefore(const std::string& a, const std::string& b) {
    const int folded = strcasecmp(a.c_str(), b.c_str());
    return folded != 0 ? folded < 0 : a < b;
}

} // namespace

DirectoryChannel::DirectoryChannel() {
    SetChannelName("Directory");
}

void DirectoryChannel::SetFileExtension(const char* extension) {
    extension_ = extension ? extension : "";
    if (!extension_.empty() && extension_[0] == '.') extension_.erase(0, 1);
}

bool DirectoryChannel::ReadDirectory(const char* pattern) {
    // Cleared before any check, so a failed read leaves both lists empty instead of showing the
    // previous folder. This also invalidates name pointers handed out earlier.
    files_.clear();
    directories_.clear();
    if (!pattern || !*pattern) return false;
    std::string path(pattern);
    std::replace(path.begin(), path.end(), '\\', '/');

    std::string folder = path;
    std::string namePattern;
    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (HasWildcard(last)) {
        namePattern = last;
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }

    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return false;
    const int dirFd = dirfd(dir.get());
    while (dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Looking names up relative to the open folder avoids building full paths. An entry that
        // can no longer be queried, for instance because it was just deleted, is skipped without
        // failing the read.
        struct stat st {};
        // Links are not followed into folders: a linked folder could lead back up the tree.
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            directories_.push_back(name);
            continue;
        }
        // The second query follows the link: one that leads to a regular file is listed under the
        // link's own name, while a dangling link or one to a folder is dropped.
        if (S_ISLNK(st.st_mode) &&
            (fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)))
            continue;
        if (!S_ISREG(st.st_mode)) continue;
        if (ExtensionMatches(name, extension_) && NameMatches(name, namePattern))
            files_.push_back(name);
    }
    std::sort(files_.begin(), files_.end(), NameBefore);
    std::sort(directories_.begin(), directories_.end(), NameBefore);
    return true;
}

int DirectoryChannel::GetFileCount() {
    return static_cast<int>(files_.size());
}

const char* DirectoryChannel::GetFileName(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= files_.size()) return nullptr;
    // The pointer belongs to the list and lasts only until the next ReadDirectory or the channel's
    // end.
    return files_[static_cast<std::size_t>(index)].c_str();
}

int DirectoryChannel::GetDirectoryCount() {
    return static_cast<int>(directories_.size());
}

const char* DirectoryChannel::GetDirectoryName(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= directories_.size()) return nullptr;
    return directories_[static_cast<std::size_t>(index)].c_str();
}
