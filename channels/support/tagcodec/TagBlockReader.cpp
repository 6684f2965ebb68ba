/*
 * Walks a buffer of tagged items, each a header with tag and length followed by chunks that carry
 * their own size. LoadFile or SetBuffer supplies the bytes, a probe enters an item, and the chunk
 * operations then read inside it. PeekItem and PeekChunk do the bounds checks without moving; the
 * callers change the position only after a check has succeeded. The state shared by all of them is
 * pos_ plus the ends of the open item and chunk, with pos_ never beyond the innermost end.
 */
#include "TagBlockReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

using tagformat::kChunkHeaderSize;
using tagformat::kItemHeaderSize;
using tagformat::kTagSize;

namespace {

// Owns the descriptor, so each early return in LoadFile closes it. Copying is disabled because two
// owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string Offset(std::size_t at) {
    return "at offset " + std::to_string(at);
}

} // namespace

// Records the reason and returns false, so that a failing check can report and leave in one
// statement.
bool TagBlockReader::Fail(std::string message) {
    lastError_ = std::move(message);
    return false;
}

// Drops the cached CRC together with the bytes it was computed from. lastError_ is kept; LoadFile
// and SetBuffer empty it themselves when they succeed.
void TagBlockReader::Clear() {
    owned_.clear();
    owned_.shrink_to_fit();
    data_ = nullptr;
    size_ = 0;
    crcValid_ = false;
    attributes_ = 0;
    fileName_.clear();
    ResetPosition();
}

bool TagBlockReader::LoadFile(const char* path) {
    Clear();
    if (!path || !*path) return Fail("no file name given");
    const std::string native = tagformat::NativePath(path);

    // Non-blocking, so that opening a FIFO cannot wait for a writer; the type is checked
    // before anything is read.
    FileDescriptor fd(open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return Fail(native + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return Fail(native + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail(native + ": not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize)
        return Fail(native + ": file too large");

    // The bytes go into a local vector and reach the members only after the last read, so a failed
    // load leaves the reader empty. Data appended to the file after fstat is not read.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return Fail(native + ": " + std::strerror(errno));
        if (n == 0) break; // the file shrank while we read it: keep what is there
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);

    owned_ = std::move(bytes);
    data_ = owned_.data();
    size_ = owned_.size();
    fileName_ = path;
    attributes_ = GetTagFileAttributes(path);
    lastError_.clear();
    return true;
}

void TagBlockReader::SetBuffer(const void* data, std::size_t size, bool copy) {
    // A null pointer counts as an empty buffer, whatever size was passed.
    if (!data) size = 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (copy) {
        // Copied before the old buffer goes: data may point into it.
        std::vector<unsigned char> fresh(bytes, bytes + size);
        Clear();
        owned_ = std::move(fresh);
        data_ = owned_.data();
    } else {
        Clear();
        data_ = bytes;
    }
    size_ = size;
    lastError_.clear();
}

void TagBlockReader::ResetPosition() {
    pos_ = 0;
    itemOpen_ = false;
    itemEnd_ = 0;
    inChunk_ = false;
    chunkStart_ = chunkEnd_ = 0;
}

// Checks the header and length of the item at the given offset and fills in its bounds; pos_ stays
// put.
bool TagBlockReader::PeekItem(std::size_t at, Item* item) {
    if (at >= size_) return Fail("no further item " + Offset(at));
    if (size_ - at < kItemHeaderSize) return Fail("item header cut short " + Offset(at));
    std::memcpy(item->tag.data(), data_ + at, kTagSize);
    const std::uint32_t length = tagformat::ReadU32(data_ + at + kTagSize);
    // Compared with the bytes remaining, because adding a huge length to the offset could
    // overflow. With size_ 100 and an item at 60, the length may be at most 40 less the header
    // size.
    if (length > size_ - at - kItemHeaderSize)
        return Fail("item " + tagformat::TagToText(item->tag) + " " + Offset(at) + " has length " +
                    std::to_string(length) + ", past the end of the buffer");
    item->start = at;
    item->end = at + kItemHeaderSize + length;
    return true;
}

void TagBlockReader::EnterItem(const Item& item) {
    pos_ = item.start + kItemHeaderSize;
    itemOpen_ = true;
    itemEnd_ = item.end;
    inChunk_ = false;
}

bool TagBlockReader::CheckHeader(const char* tag, bool consume) {
    tagformat::Tag wanted;
    if (!tagformat::MakeTag(tag, &wanted)) return Fail("no tag given");
    Item item;
    if (!PeekItem(ProbePosition(), &item)) return false;
    // A different tag is an ordinary answer, not an error, so lastError_ keeps its earlier text.
    if (item.tag != wanted) return false;
    if (consume) EnterItem(item);
    return true;
}

bool TagBlockReader::GetInfoIfTag(const char* tag) {
    return CheckHeader(tag, true);
}

bool TagBlockReader::GotoTag(const char* tag) {
    tagformat::Tag wanted;
    if (!tagformat::MakeTag(tag, &wanted)) return Fail("no tag given");
    // Each step moves forward by at least a whole item header, so the walk ends.
    Item item;
    // The walk uses its own offset, and pos_ changes only in EnterItem, so a failed search leaves
    // the current item open.
    for (std::size_t at = ProbePosition(); PeekItem(at, &item); at = item.end) {
        if (item.tag == wanted) {
            EnterItem(item);
            return true;
        }
    }
    return false;
}

bool TagBlockReader::SkipCurrentTag() {
    // With an item open its end is already known. Otherwise pos_ should stand at an item header,
    // which is checked to find the end.
    if (!itemOpen_) {
        Item item;
        if (!PeekItem(pos_, &item)) return false;
        itemEnd_ = item.end;
    }
    pos_ = itemEnd_;
    itemOpen_ = false;
    inChunk_ = false;
    return true;
}

bool TagBlockReader::PeekChunk(Chunk* chunk) {
    if (!itemOpen_) return Fail("no item entered " + Offset(pos_));
    // Inside a chunk the remembered bounds are used, since pos_ is no longer at the size field. A
    // 10-byte chunk still reports 10 after AddBufferPos(4).
    if (inChunk_) {
        chunk->dataStart = chunkStart_;
        chunk->dataEnd = chunkEnd_;
        return true;
    }
    if (itemEnd_ - pos_ < kChunkHeaderSize) return Fail("no further chunk " + Offset(pos_));
    const std::uint32_t size = tagformat::ReadU32(data_ + pos_);
    if (size > itemEnd_ - pos_ - kChunkHeaderSize)
        return Fail("chunk " + Offset(pos_) + " has size " + std::to_string(size) +
                    ", past the end of its item");
    chunk->dataStart = pos_ + kChunkHeaderSize;
    chunk->dataEnd = chunk->dataStart + size;
    return true;
}

// A result of 0 stands for an empty chunk as well as for a failure. Called with move inside a
// partly walked chunk, it returns to that chunk's first byte.
std::uint32_t TagBlockReader::GetSizeDataBlock(bool move) {
    Chunk chunk;
    if (!PeekChunk(&chunk)) return 0;
    if (move) {
        pos_ = chunk.dataStart;
        // An empty chunk is not entered: pos_ already stands at the next size field, and staying
        // inside would return the same empty chunk again.
        inChunk_ = chunk.dataEnd > chunk.dataStart;
        chunkStart_ = chunk.dataStart;
        chunkEnd_ = chunk.dataEnd;
    }
    return static_cast<std::uint32_t>(chunk.dataEnd - chunk.dataStart);
}

bool TagBlockReader::CopyTagDataToPointer(void* destination) {
    return CopyTagDataToPointer(destination, std::numeric_limits<std::size_t>::max());
}

// Copies from the start of the chunk even when part of it was already walked. A null destination
// is accepted for an empty chunk only.
bool TagBlockReader::CopyTagDataToPointer(void* destination, std::size_t capacity) {
    Chunk chunk;
    if (!PeekChunk(&chunk)) return false;
    const std::size_t size = chunk.dataEnd - chunk.dataStart;
    if (size > capacity)
        return Fail("chunk of " + std::to_string(size) + " bytes " + Offset(chunk.dataStart) +
                    " does not fit a field of " + std::to_string(capacity));
    if (size > 0) {
        if (!destination) return Fail("no destination given");
        std::memcpy(destination, data_ + chunk.dataStart, size);
    }
    pos_ = chunk.dataEnd;
    inChunk_ = false;
    return true;
}

// Once pos_ has reached size_ the pointer is one past the last byte and must not be read through.
const char* TagBlockReader::GetBuffer() const {
    return data_ ? reinterpret_cast<const char*>(data_ + pos_) : nullptr;
}

bool TagBlockReader::AddBufferPos(std::size_t n) {
    // The innermost open container sets the limit. With pos_ 40 in a chunk ending at 50, moving 10
    // is allowed and leaves the chunk, while 11 is refused.
    const std::size_t limit = inChunk_ ? chunkEnd_ : itemOpen_ ? itemEnd_ : size_;
    if (n > limit - pos_)
        return Fail("moving " + std::to_string(n) + " bytes " + Offset(pos_) +
                    " would leave the current " +
                    (inChunk_    ? "chunk"
                     : itemOpen_ ? "item"
                                 : "buffer"));
    pos_ += n;
    // A chunk walked to its end is left: the next chunk operation reads the chunk after it.
    if (inChunk_ && pos_ == chunkEnd_) inChunk_ = false;
    return true;
}

bool TagBlockReader::GetIfEndOfFile() const {
    return ProbePosition() >= size_;
}

// Computed on the first call and cached until Clear. With a caller's buffer that was not copied,
// later changes to its bytes do not show in the result.
std::uint32_t TagBlockReader::GetCRC() const {
    if (!crcValid_) {
        uLong crc = crc32(0L, Z_NULL, 0);
        // zlib takes 32-bit lengths.
        for (std::size_t done = 0; done < size_;) {
            // Steps of at most 1 GiB fit zlib's length type; each call continues from the previous
            // crc, so the result equals that of a single pass.
            const std::size_t step = std::min<std::size_t>(size_ - done, 1u << 30);
            crc = crc32(crc, data_ + done, static_cast<uInt>(step));
            done += step;
        }
        crc_ = static_cast<std::uint32_t>(crc);
        crcValid_ = true;
    }
    return crc_;
}
