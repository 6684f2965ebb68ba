/*
 * Packs bytes into a tagged file built in memory, and inflates the zlib stream of such a file
 * back. Wrap writes the whole layer, while Unpack takes only the bare stream and the declared
 * size, so its caller must read the chunks in front first. Neither keeps state between calls, and
 * both report failure by returning false with a reason.
 */
#include "ZlibLayer.h"

#include "TagBlockWriter.h"

#include <zlib.h>

#include <climits>

namespace zliblayer {

namespace {
// Lets a caller set the message and leave in one statement; with a null error the text is dropped.
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}
} // namespace

bool Wrap(const void* data, std::size_t size, std::vector<unsigned char>* wrapped,
          std::string* error) {
    if (!wrapped) return Fail(error, "no output given");
    if (size > kMaxUnpackedSize) return Fail(error, "data larger than the layer allows");
    if (!data && size > 0) return Fail(error, "no data given");

    // The bound covers the worst case, so one compress2 call is enough. That call lowers
    // packedSize to the bytes really used, and only those are written below.
    uLongf packedSize = compressBound(static_cast<uLong>(size));
    std::vector<unsigned char> packed(packedSize);
    const Bytef* source =
        size ? static_cast<const Bytef*>(data) : reinterpret_cast<const Bytef*>("");
    if (compress2(packed.data(), &packedSize, source, static_cast<uLong>(size),
                  Z_BEST_COMPRESSION) != Z_OK)
        return Fail(error, "zlib could not compress the data");

    unsigned char guid[16];
    GuidToBytes(kTranslatorGuid, guid);
    const auto unpacked = static_cast<std::uint32_t>(size);
    // Low byte first on any host: 1000 (0x3E8) is stored as E8 03 00 00.
    unsigned char sizeBytes[4] = {
        static_cast<unsigned char>(unpacked), static_cast<unsigned char>(unpacked >> 8),
        static_cast<unsigned char>(unpacked >> 16), static_cast<unsigned char>(unpacked >> 24)};
    TagBlockWriter writer;
    writer.OpenMemory();
    writer.SaveTag("MRKF");
    writer.SaveBlockSize(16);
    writer.SaveDataToFile(guid, 16);
    writer.SaveBlockSize(4);
    writer.SaveDataToFile(sizeBytes, 4);
    writer.SaveBlockSize(static_cast<std::uint32_t>(packedSize));
    writer.SaveDataToFile(packed.data(), packedSize);
    if (!writer.Close()) return Fail(error, writer.GetLastError());
    const auto* bytes = reinterpret_cast<const unsigned char*>(writer.GetBuffer());
    wrapped->assign(bytes, bytes + writer.GetBufferSize());
    return true;
}

bool Unpack(const unsigned char* stream, std::size_t streamSize, std::uint32_t unpackedSize,
            unsigned char* out, std::string* error) {
    if (unpackedSize > kMaxUnpackedSize)
        return Fail(error, "unpacked size " + std::to_string(unpackedSize) + " is over the limit");
    if (streamSize > UINT_MAX) return Fail(error, "stream too large");
    if (!stream || (!out && unpackedSize > 0)) return Fail(error, "no buffer given");

    unsigned char spare = 0; // room to notice output beyond the declared size
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Fail(error, "zlib could not start");
    z.next_in = const_cast<Bytef*>(stream);
    z.avail_in = static_cast<uInt>(streamSize);
    // With a declared size of 0, out may be null, so the spare byte stands in; a byte landing
    // there makes produced 1 and fails the size check.
    z.next_out = unpackedSize ? out : &spare;
    z.avail_out = unpackedSize ? unpackedSize : 1;
    int result = inflate(&z, Z_FINISH);
    if ((result == Z_OK || result == Z_BUF_ERROR) && z.avail_out == 0 && unpackedSize > 0) {
        // Output full: one more byte tells "longer than declared" from "declared exactly".
        z.next_out = &spare;
        z.avail_out = 1;
        result = inflate(&z, Z_FINISH);
    }
    const uLong produced = z.total_out;
    const uInt unread = z.avail_in;
    inflateEnd(&z);

    // Overrun is tested first because such a stream may also have missed its end marker, and would
    // then be reported as cut short.
    if (produced > unpackedSize)
        return Fail(error, "stream unpacks to more than the declared " +
                               std::to_string(unpackedSize) + " bytes");
    if (result != Z_STREAM_END)
        return Fail(error, result == Z_DATA_ERROR ? "stream is damaged"
                                                  : "stream ends before its end marker");
    if (produced != unpackedSize)
        return Fail(error, "stream unpacks to " + std::to_string(produced) +
                               " bytes instead of the declared " + std::to_string(unpackedSize));
    if (unread != 0)
        return Fail(error, std::to_string(unread) + " bytes follow the end of the stream");
    return true;
}

} // namespace zliblayer
