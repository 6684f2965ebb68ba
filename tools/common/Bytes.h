#pragma once
// Byte helpers shared by the converters: little-endian numbers, hexadecimal and base64 text,
// and the test whether bytes are clean text that JSON can carry unchanged.
#include "Guid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvtools {

using Bytes = std::vector<unsigned char>;

std::int32_t GetI32(const unsigned char* p);
std::uint32_t GetU32(const unsigned char* p);
void PutI32(Bytes* out, std::int32_t value);
void PutU32(Bytes* out, std::uint32_t value);
void PutGuid(Bytes* out, const GUID& guid);

std::string ToHex(const unsigned char* data, std::size_t size);
inline std::string ToHex(const Bytes& bytes) {
    return ToHex(bytes.data(), bytes.size());
}
// Empty optional when the text is not an even number of hexadecimal digits.
std::optional<Bytes> FromHex(const std::string& text);

std::string ToBase64(const Bytes& bytes);
std::optional<Bytes> FromBase64(const std::string& text);

// Valid UTF-8 without zero bytes: such text survives a trip through JSON byte for byte.
bool IsCleanText(const unsigned char* data, std::size_t size);

// The whole file, or an error message in *error.
bool ReadWholeFile(const std::string& path, Bytes* bytes, std::string* error);

// CRC-32 (zlib) of a file, computed the way the engine's file loader does.
bool FileChecksum(const std::string& path, std::uint32_t* crc, std::string* error);

} // namespace orvtools
