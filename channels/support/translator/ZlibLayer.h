#pragma once
// The zlib translation layer of tagged block files: an "MRKF" item whose chunks are the
// translator's type GUID, the unpacked size and a zlib stream, standing in front of (in place
// of) the file it packs. Wrap makes such a file; Unpack checks and inflates the stream.
#include "Guid.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zliblayer {

// {FC41DA1C-5138-43D6-A60D-3C3D62BEFA95}: the type of the translator channel that unpacks it.
constexpr GUID kTranslatorGuid = {
    0xFC41DA1C, 0x5138, 0x43D6, {0xA6, 0x0D, 0x3C, 0x3D, 0x62, 0xBE, 0xFA, 0x95}};

// Larger unpacked sizes are refused: a few bytes of stream can claim gigabytes.
constexpr std::uint32_t kMaxUnpackedSize = 256u << 20;

// The whole wrapped file: the "MRKF" item packing `size` bytes of `data`. False (error says
// why) when the data is larger than kMaxUnpackedSize or zlib fails.
bool Wrap(const void* data, std::size_t size, std::vector<unsigned char>* wrapped,
          std::string* error);

// Inflates `stream` into exactly `unpackedSize` bytes of `out`. The stream must be one
// complete zlib stream that ends at the last byte given and unpacks to exactly that size.
bool Unpack(const unsigned char* stream, std::size_t streamSize, std::uint32_t unpackedSize,
            unsigned char* out, std::string* error);

} // namespace zliblayer
