#pragma once
// The byte layout of tagged block files, shared by TagBlockReader and TagBlockWriter, and the
// file helpers both use. A file is a sequence of items; an item is a four-byte tag, a 32-bit
// little-endian length and that many bytes of chunks; a chunk is a 32-bit little-endian size
// and that many data bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tagformat {

constexpr std::size_t kTagSize = 4;
constexpr std::size_t kItemHeaderSize = kTagSize + 4;
constexpr std::size_t kChunkHeaderSize = 4;

using Tag = std::array<char, kTagSize>;

// The first four characters of a zero-terminated tag text; a shorter text is padded with zero
// bytes so that no byte past its terminator is read. False for a null text.
bool MakeTag(const char* text, Tag* tag);

std::string TagToText(const Tag& tag);

inline std::uint32_t ReadU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void WriteU32(unsigned char* p, std::uint32_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

// Paths stored in files made on Windows use backslashes; on this platform they are slashes.
std::string NativePath(const char* path);

} // namespace tagformat

// Attribute bits in the Windows numbering, as the loaders report them.
constexpr std::uint32_t kTagFileAttributeReadOnly = 0x1;
constexpr std::uint32_t kTagFileAttributeDirectory = 0x10;
constexpr std::uint32_t kTagFileAttributesInvalid = 0xFFFFFFFFu;

// Attribute bits of a file: kTagFileAttributeReadOnly when it exists but we may not write it,
// kTagFileAttributeDirectory for a directory, kTagFileAttributesInvalid when it does not exist
// (or the path is null).
std::uint32_t GetTagFileAttributes(const char* path);
