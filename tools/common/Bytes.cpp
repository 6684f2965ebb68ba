/*
 * Turns raw bytes into the forms the tools exchange and back: little-endian integers, GUIDs, hex
 * and Base64 text. It also tests whether bytes can be kept as plain text, and loads or checksums
 * files through TagBlockReader. The Put functions append to the caller's buffer, so the order of
 * calls is the order of the output. Malformed hex or Base64 comes back as nullopt, while a file
 * that fails to load gives false and a message in *error.
 */
#include "Bytes.h"

#include "TagBlockReader.h"

namespace orvtools {

// Lowest byte first, whatever the machine's own order: 01 02 00 00 gives 513. There is no length
// check, so the caller must have four readable bytes at p.
std::uint32_t GetU32(const unsigned char* p) {
    // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more would
    // overflow a signed int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t GetI32(const unsigned char* p) {
    return static_cast<std::int32_t>(GetU32(p));
}

void PutU32(Bytes* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Goes through the unsigned form, so a negative value keeps its bit pattern: -1 becomes four FF
// bytes, which GetI32 turns back into -1.
void PutI32(Bytes* out, std::int32_t value) {
    PutU32(out, static_cast<std::uint32_t>(value));
}

void PutGuid(Bytes* out, const GUID& guid) {
    unsigned char bytes[16];
    GuidToBytes(guid, bytes);
    out->insert(out->end(), bytes, bytes + 16);
}

std::string ToHex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first, so 0x2F becomes "2f".
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 15]);
    }
    return text;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Digit(char c) {
    // Stops at 64 so that the string's closing zero never matches as a digit.
    for (int i = 0; i < 64; ++i)
        if (kBase64[i] == c) return i;
    return -1;
}
} // namespace

// Takes either letter case but no spaces or prefix. Empty text gives an empty result, not nullopt.
std::optional<Bytes> FromHex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return bytes;
}

std::string ToBase64(const Bytes& bytes) {
    std::string text;
    // Rounds up to whole groups of three: 4 bytes need 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // Missing bytes stay zero in v, and '=' marks them: the single byte 0x4D becomes "TQ==".
        std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (n > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (n > 2) v |= bytes[i + 2];
        text.push_back(kBase64[v >> 18 & 63]);
        text.push_back(kBase64[v >> 12 & 63]);
        text.push_back(n > 1 ? kBase64[v >> 6 & 63] : '=');
        text.push_back(n > 2 ? kBase64[v & 63] : '=');
    }
    return text;
}

std::optional<Bytes> FromBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int d[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // '=' only at the end of the last group, and never in its first two places.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                d[k] = 0;
                ++padding;
                continue;
            }
            // Once padding has begun only another '=' may follow, so "TQ=x" is refused.
            if (padding > 0) return std::nullopt;
            d[k] = Base64Digit(c);
            if (d[k] < 0) return std::nullopt;
        }
        const std::uint32_t v =
            static_cast<std::uint32_t>(d[0] << 18 | d[1] << 12 | d[2] << 6 | d[3]);
        // Each '=' takes one byte off the group: "TQ==" yields just 0x4D.
        bytes.push_back(static_cast<unsigned char>(v >> 16));
        if (padding < 2) bytes.push_back(static_cast<unsigned char>(v >> 8));
        if (padding < 1) bytes.push_back(static_cast<unsigned char>(v));
    }
    return bytes;
}

// True for well-formed UTF-8 without zero bytes; empty data passes, and so do other control
// characters.
bool IsCleanText(const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = data[i];
        if (c == 0) return false;
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The sequence must end inside the data. As i is below size, the subtraction cannot wrap.
        if (size - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) return false;
            code = code << 6 | (data[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode would not come back unchanged.
        static const std::uint32_t lowest[] = {0, 0x80, 0x800, 0x10000};
        // Indexed by the number of continuation bytes: C0 80 decodes to 0, below 0x80, and is
        // refused, while C3 A9 gives 0xE9 and passes.
        if (code < lowest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// On failure *bytes keeps its old contents; on success *error is left alone.
bool ReadWholeFile(const std::string& path, Bytes* bytes, std::string* error) {
    TagBlockReader reader;
    if (!reader.LoadFile(path.c_str())) {
        *error = reader.GetLastError();
        return false;
    }
    // A null buffer after a successful load counts as an empty file.
    const auto* data = reinterpret_cast<const unsigned char*>(reader.GetBuffer());
    if (data)
        bytes->assign(data, data + reader.GetBufferSize());
    else
        bytes->clear();
    return true;
}

// Loads the file just as ReadWholeFile does, but takes only the reader's checksum; *crc is set on
// success alone.
bool FileChecksum(const std::string& path, std::uint32_t* crc, std::string* error) {
    TagBlockReader reader;
    if (!reader.LoadFile(path.c_str())) {
        *error = reader.GetLastError();
        return false;
    }
    *crc = reader.GetCRC();
    return true;
}

} // namespace orvtools
