#pragma once
// Writes a tagged block file, to memory or to a file. A file is assembled in memory and, on
// Close, written to a temporary file beside the target and renamed over it, so a failed or
// abandoned save leaves the previous file as it was.
//
// An item is SaveTag followed by chunks, each SaveBlockSize(n) and then data totalling n
// bytes; the item's length is filled in when the item ends (next SaveTag or Close). Data
// written before the first tag is copied as it is, which writes plain files. Data that does
// not fit the declared chunk, a chunk cut short or a size without a tag would make the file
// unreadable: the write is refused and Close reports the failure instead of saving.
#include "TagFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TagBlockWriter {
public:
    TagBlockWriter() = default;
    ~TagBlockWriter(); // discards a file that was opened but not closed
    TagBlockWriter(const TagBlockWriter&) = delete;
    TagBlockWriter& operator=(const TagBlockWriter&) = delete;

    // Starts a file save ('\' counts as '/'). False when the target cannot be written: its
    // directory is missing or not writable, or the target is a directory or read-only. A
    // save in progress is discarded first.
    bool Open(const char* path);

    // Starts writing to memory only; GetBuffer() holds the bytes.
    void OpenMemory();

    bool SaveTag(const char* tag);
    bool SaveBlockSize(std::uint32_t size);
    bool SaveDataToFile(const void* data, std::size_t size);

    // Completes the last item and, for a file, replaces the target. False when nothing was
    // open, when an earlier write was refused, or when the file could not be written; the
    // target is then unchanged.
    bool Close();

    bool IsOpen() const { return mode_ != Mode::Closed; }
    const char* GetBuffer() const { return reinterpret_cast<const char*>(buffer_.data()); }
    std::size_t GetBufferSize() const { return buffer_.size(); }
    const std::string& GetFileName() const { return fileName_; }
    const std::string& GetLastError() const { return lastError_; }

private:
    enum class Mode { Closed, Memory, File };

    void Reset();
    void DiscardTemporary();
    bool FinishItem();
    bool Refuse(std::string message);

    Mode mode_ = Mode::Closed;
    std::vector<unsigned char> buffer_;
    bool itemOpen_ = false;
    std::size_t itemStart_ = 0;
    std::uint64_t chunkRemaining_ = 0;
    bool failed_ = false;

    std::string fileName_;
    std::string targetPath_;
    std::string temporaryPath_;
    int temporaryFd_ = -1;
    std::string lastError_;
};
