#pragma once
// Reads a tagged block file from memory (a loaded file, a copy or a caller's buffer) item by
// item. Every size in the input is checked against its container before it is used, so any
// input can be walked without reading outside the buffer.
//
// Positions: a probe (CheckHeader, GetInfoIfTag, GotoTag) starts at the item after the current
// one, however much of the current item was read; it compares item tags only. Chunk operations
// work on the current item's current chunk: the one whose data holds the position (after
// GetSizeDataBlock(true)), else the one whose size field is at the position.
#include "TagFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TagBlockReader {
public:
    // Files larger than this are refused: sizes and positions are handed on as 32-bit ints.
    static constexpr std::size_t kMaxFileSize = 0x7FFFFFFF;

    TagBlockReader() = default;
    TagBlockReader(const TagBlockReader&) = delete;
    TagBlockReader& operator=(const TagBlockReader&) = delete;

    // Reads the whole file (a regular file; '\' counts as '/') and positions before its first
    // item. On failure the reader is empty and GetLastError() says why.
    bool LoadFile(const char* path);

    // Reads from memory instead. With copy the reader keeps its own copy (the caller may free
    // its buffer at once); without, the caller's buffer must outlive the reading.
    void SetBuffer(const void* data, std::size_t size, bool copy);

    // Empties the reader.
    void Clear();

    // Whether the next item carries tag; with consume the item is entered like GetInfoIfTag,
    // otherwise nothing moves.
    bool CheckHeader(const char* tag, bool consume);

    // When the next item carries tag: enters it (position at its first chunk) and answers true.
    // Otherwise false and nothing moves.
    bool GetInfoIfTag(const char* tag);

    // Enters the next item that carries tag, skipping the items before it. False, and nothing
    // moves, when no later item carries it or an item on the way is damaged.
    bool GotoTag(const char* tag);

    // Leaves the current item, or skips the next one when none is entered. False when there
    // is nothing to skip.
    bool SkipCurrentTag();

    // Back to the start of the buffer, before its first item.
    void ResetPosition();

    // Size of the current chunk, 0 when there is none or it runs past its item. With move the
    // position goes to the chunk's first data byte.
    std::uint32_t GetSizeDataBlock(bool move);

    // Copies the whole current chunk to destination and moves past it. The caller guarantees
    // room for GetSizeDataBlock(false) bytes; prefer the variant with capacity for input
    // that is not trusted.
    bool CopyTagDataToPointer(void* destination);

    // As above, but a chunk larger than capacity is refused: nothing is copied, nothing moves.
    bool CopyTagDataToPointer(void* destination, std::size_t capacity);

    // The byte at the current position (null when there is no buffer).
    const char* GetBuffer() const;
    std::size_t GetBufferSize() const { return size_; }
    std::size_t GetPosition() const { return pos_; }

    // Moves forward by n bytes, but not past the end of the current chunk (when inside one),
    // else of the current item, else of the buffer. False, and nothing moves, when it would.
    bool AddBufferPos(std::size_t n);

    // True when no further item follows.
    bool GetIfEndOfFile() const;

    // CRC-32 (the zlib polynomial) of the whole buffer.
    std::uint32_t GetCRC() const;

    // Attributes of the loaded file when it was loaded (see GetTagFileAttributes); 0 for a
    // memory buffer.
    std::uint32_t GetAttributes() const { return attributes_; }

    const std::string& GetFileName() const { return fileName_; }

    // Why the last failing operation failed.
    const std::string& GetLastError() const { return lastError_; }

private:
    struct Item {
        tagformat::Tag tag;
        std::size_t start; // offset of the tag
        std::size_t end;   // offset just past its last chunk
    };
    struct Chunk {
        std::size_t dataStart;
        std::size_t dataEnd;
    };

    std::size_t ProbePosition() const { return itemOpen_ ? itemEnd_ : pos_; }
    bool PeekItem(std::size_t at, Item* item);
    bool PeekChunk(Chunk* chunk);
    void EnterItem(const Item& item);
    bool Fail(std::string message);

    std::vector<unsigned char> owned_;
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;

    bool itemOpen_ = false;
    std::size_t itemEnd_ = 0;

    bool inChunk_ = false;
    std::size_t chunkStart_ = 0;
    std::size_t chunkEnd_ = 0;

    mutable bool crcValid_ = false;
    mutable std::uint32_t crc_ = 0;
    std::uint32_t attributes_ = 0;
    std::string fileName_;
    std::string lastError_;
};
