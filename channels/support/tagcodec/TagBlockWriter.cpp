/*
 * Builds the whole output in buffer_ and touches the target only in the last step of Close. Open
 * or OpenMemory picks the mode; the Save calls then append, while itemOpen_, itemStart_ and
 * chunkRemaining_ track where in the item structure the buffer ends. A refused call sets failed_,
 * which stays set until the next Open or OpenMemory, so a caller may rely on the result of Close
 * alone. Abandoned and failed file saves end in DiscardTemporary, which removes the temporary
 * file.
 */
#include "TagBlockWriter.h"

#include "TagBlockReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

using tagformat::kItemHeaderSize;
using tagformat::kTagSize;

namespace {

// The process umask without changing it (umask() can only be read by setting it, which would
// race with other threads creating files). Linux reports it in /proc/self/status.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The six characters of "Umask:" are skipped, strtoul passes over the blank after them,
        // and base 8 reads 0022 as 022.
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    // With no such line the common default is assumed, which gives new files 0666 & ~022 = 0644.
    return 022;
}

} // namespace

TagBlockWriter::~TagBlockWriter() {
    DiscardTemporary();
}

// May run repeatedly: both members return to their empty values, so a second call neither closes a
// reused descriptor nor unlinks anything.
void TagBlockWriter::DiscardTemporary() {
    if (temporaryFd_ >= 0) close(temporaryFd_);
    temporaryFd_ = -1;
    if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
}

void TagBlockWriter::Reset() {
    DiscardTemporary();
    mode_ = Mode::Closed;
    buffer_.clear();
    itemOpen_ = false;
    itemStart_ = 0;
    chunkRemaining_ = 0;
    failed_ = false;
    fileName_.clear();
    targetPath_.clear();
    lastError_.clear();
}

// The result is false so that a caller can record the failure and leave in one statement. A later
// refusal replaces the message.
bool TagBlockWriter::Refuse(std::string message) {
    failed_ = true;
    lastError_ = std::move(message);
    return false;
}

void TagBlockWriter::OpenMemory() {
    Reset();
    mode_ = Mode::Memory;
}

bool TagBlockWriter::Open(const char* path) {
    Reset();
    if (!path || !*path) {
        lastError_ = "no file name given";
        return false;
    }
    std::string target = tagformat::NativePath(path);

    // Saving through a symbolic link updates the file it points to instead of replacing the
    // link.
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = realpath(target.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }

    mode_t mode = 0;
    if (stat(target.c_str(), &st) == 0) {
        // Renaming over a device or a directory would destroy it.
        if (!S_ISREG(st.st_mode)) {
            lastError_ = target + ": not a regular file";
            return false;
        }
        // A rename needs write permission on the directory only, so without this check a read-only
        // file would be replaced.
        if (access(target.c_str(), W_OK) != 0) {
            lastError_ = target + ": read-only";
            return false;
        }
        mode = st.st_mode & 07777;
    } else if (errno == ENOENT) {
        mode = 0666 & ~CurrentUmask();
    } else {
        lastError_ = target + ": " + std::strerror(errno);
        return false;
    }

    // Created now, beside the target, so that a directory we cannot write fails here and
    // the rename on Close stays within one file system.
    std::string pattern = target + ".tmpXXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        lastError_ = target + ": " + std::strerror(errno);
        return false;
    }
    // mkostemp creates the file with mode 0600; the rename would carry that over to the target.
    fchmod(fd, mode);
    temporaryFd_ = fd;
    // mkostemp has replaced the X's, so pattern now holds the real name.
    temporaryPath_ = pattern;
    targetPath_ = target;
    fileName_ = path;
    mode_ = Mode::File;
    return true;
}

// The length covers everything after the eight header bytes, chunk sizes included. An item at
// offset 0 with one 5-byte chunk leaves 17 bytes in the buffer, so 17 - 0 - 8 = 9 is written at
// offset 4.
bool TagBlockWriter::FinishItem() {
    if (!itemOpen_) return true;
    itemOpen_ = false;
    const std::size_t length = buffer_.size() - itemStart_ - kItemHeaderSize;
    tagformat::WriteU32(buffer_.data() + itemStart_ + kTagSize, static_cast<std::uint32_t>(length));
    if (chunkRemaining_ != 0) {
        chunkRemaining_ = 0;
        return Refuse("the last chunk of an item is missing data");
    }
    return true;
}

bool TagBlockWriter::SaveTag(const char* tag) {
    if (!IsOpen()) return false;
    tagformat::Tag bytes;
    if (!tagformat::MakeTag(tag, &bytes)) return Refuse("no tag given");
    FinishItem();
    if (buffer_.size() + kItemHeaderSize > TagBlockReader::kMaxFileSize)
        return Refuse("file too large");
    itemStart_ = buffer_.size();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    // Holds the place of the length until FinishItem knows it.
    buffer_.insert(buffer_.end(), 4, 0);
    itemOpen_ = true;
    return true;
}

bool TagBlockWriter::SaveBlockSize(std::uint32_t size) {
    if (!IsOpen()) return false;
    if (!itemOpen_) return Refuse("a chunk size without a tag");
    if (chunkRemaining_ != 0) return Refuse("a chunk size before the previous chunk's data");
    if (buffer_.size() + 4 > TagBlockReader::kMaxFileSize) return Refuse("file too large");
    unsigned char bytes[4];
    tagformat::WriteU32(bytes, size);
    buffer_.insert(buffer_.end(), bytes, bytes + 4);
    chunkRemaining_ = size;
    return true;
}

bool TagBlockWriter::SaveDataToFile(const void* data, std::size_t size) {
    if (!IsOpen()) return false;
    if (size == 0) return true;
    if (!data) return Refuse("no data given");
    // After SaveBlockSize(10) and 6 bytes of data, 4 remain, so 5 more are refused as a whole.
    if (itemOpen_ && size > chunkRemaining_)
        return Refuse("data beyond the declared chunk size (" + std::to_string(size) + " bytes, " +
                      std::to_string(chunkRemaining_) + " expected)");
    // Subtracting from the limit, rather than adding to size, cannot overflow for a huge size.
    if (size > TagBlockReader::kMaxFileSize - buffer_.size()) return Refuse("file too large");
    const auto* bytes = static_cast<const unsigned char*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    if (itemOpen_) chunkRemaining_ -= size;
    return true;
}

bool TagBlockWriter::Close() {
    if (!IsOpen()) return false;
    FinishItem();
    const Mode mode = mode_;
    // Only the mode changes; buffer_ is kept, so GetBuffer still works after Close.
    mode_ = Mode::Closed;
    if (mode == Mode::Memory) return !failed_;

    if (failed_) {
        DiscardTemporary();
        return false;
    }
    // errno is read before DiscardTemporary can change it.
    auto fail = [this](const char* step) {
        Refuse(targetPath_ + ": " + step + ": " + std::strerror(errno));
        DiscardTemporary();
        return false;
    };
    // write may take fewer bytes than asked for, so the loop goes on from where it stopped.
    for (std::size_t done = 0; done < buffer_.size();) {
        const ssize_t n = write(temporaryFd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("write");
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename makes it the file, or a crash could leave
    // an empty file in place of the old one.
    if (fsync(temporaryFd_) != 0) return fail("sync");
    const int fd = temporaryFd_;
    // Given up before close, so that DiscardTemporary cannot close the same descriptor again on
    // failure.
    temporaryFd_ = -1;
    if (close(fd) != 0) return fail("close");
    if (rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) return fail("rename");
    temporaryPath_.clear();
    return true;
}
