// Drives TagBlockReader over arbitrary bytes with an arbitrary sequence of operations.
//
// Input: one byte n, then n bytes of operations (pairs of opcode and argument), then the file.
// The file is copied to a buffer of exactly its size so that the sanitizer sees any read past
// its end; every copy goes to a buffer of exactly the size the reader promised. Then the items
// that read soundly are written back with TagBlockWriter and must read the same again.
#include "TagBlockReader.h"
#include "TagBlockWriter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kKnownTags[] = {"KRYG", "CHCO", "ZNDB", "CINA", "RECS", "CBTD", "ZSPT", "MRKF"};

void Check(bool condition) {
    if (!condition) std::abort();
}

using Item = std::pair<std::string, std::vector<std::string>>;

// The leading items whose chunks can all be read, each as its tag and its chunks.
std::vector<Item> ReadItems(TagBlockReader& reader) {
    std::vector<Item> items;
    while (!reader.GetIfEndOfFile()) {
        const std::size_t left = reader.GetBufferSize() - reader.GetPosition();
        if (left < 8) break;
        // A tag text stops at a zero byte, so tags with one inside cannot be asked for.
        const std::string tag(reader.GetBuffer(), 4);
        if (tag.find('\0') != std::string::npos || !reader.GetInfoIfTag(tag.c_str())) break;
        Item item{tag, {}};
        while (true) {
            const std::uint32_t size = reader.GetSizeDataBlock(false);
            std::string chunk(size, '\0');
            if (!reader.CopyTagDataToPointer(chunk.data(), chunk.size())) break;
            item.second.push_back(std::move(chunk));
        }
        items.push_back(std::move(item));
        if (!reader.SkipCurrentTag()) break;
    }
    return items;
}

// What the reader reads, the writer writes back so that the reader reads the same again.
void RoundTrip(const unsigned char* file, std::size_t size) {
    TagBlockReader reader;
    reader.SetBuffer(file, size, false);
    const std::vector<Item> items = ReadItems(reader);

    TagBlockWriter writer;
    writer.OpenMemory();
    for (const Item& item : items) {
        Check(writer.SaveTag(item.first.c_str()));
        for (const std::string& chunk : item.second) {
            Check(writer.SaveBlockSize(static_cast<std::uint32_t>(chunk.size())));
            Check(writer.SaveDataToFile(chunk.data(), chunk.size()));
        }
    }
    Check(writer.Close());

    TagBlockReader again;
    again.SetBuffer(writer.GetBuffer(), writer.GetBufferSize(), false);
    Check(ReadItems(again) == items);
    Check(again.GetIfEndOfFile());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t opBytes = std::min<std::size_t>(data[0], size - 1);
    const std::uint8_t* ops = data + 1;
    const std::size_t fileSize = size - 1 - opBytes;
    auto file = std::make_unique<unsigned char[]>(fileSize);
    if (fileSize) std::memcpy(file.get(), ops + opBytes, fileSize);

    TagBlockReader reader;
    reader.SetBuffer(file.get(), fileSize, (opBytes & 1) != 0);
    const unsigned char* base = reinterpret_cast<const unsigned char*>(reader.GetBuffer());

    for (std::size_t i = 0; i + 1 < opBytes; i += 2) {
        const std::uint8_t op = ops[i] % 13;
        const std::uint8_t arg = ops[i + 1];
        char tag[5] = {};
        if (arg < 0x80 || fileSize < 4) {
            std::strcpy(tag, kKnownTags[arg % 8]);
        } else {
            std::memcpy(tag, file.get() + (arg * 7u) % (fileSize - 3), 4);
        }
        switch (op) {
        case 0:
            reader.GetInfoIfTag(tag);
            break;
        case 1:
            reader.GotoTag(tag);
            break;
        case 2:
            reader.CheckHeader(tag, arg & 1);
            break;
        case 3:
        case 4: {
            const std::uint32_t chunk = reader.GetSizeDataBlock(op == 4);
            Check(chunk <= fileSize);
            if (op == 4 && chunk > 0) {
                // Reading in place: the whole chunk lies at the position.
                const auto* p = reinterpret_cast<const unsigned char*>(reader.GetBuffer());
                volatile unsigned sum = 0;
                for (std::uint32_t k = 0; k < chunk; ++k)
                    sum = sum + p[k];
            }
            break;
        }
        case 5: {
            auto field = std::make_unique<unsigned char[]>(arg);
            reader.CopyTagDataToPointer(field.get(), arg);
            break;
        }
        case 6: {
            const std::uint32_t chunk = reader.GetSizeDataBlock(false);
            auto field = std::make_unique<unsigned char[]>(chunk);
            reader.CopyTagDataToPointer(field.get());
            break;
        }
        case 7:
            reader.AddBufferPos(arg);
            break;
        case 8:
            reader.SkipCurrentTag();
            break;
        case 9:
            reader.ResetPosition();
            break;
        case 10:
            reader.GetIfEndOfFile();
            break;
        case 11:
            reader.GetCRC();
            break;
        case 12:
            // Walks to the end: must terminate.
            while (reader.SkipCurrentTag()) {
            }
            Check(reader.GetIfEndOfFile() || !reader.GetLastError().empty());
            break;
        }
        Check(reader.GetPosition() <= reader.GetBufferSize());
        Check(reader.GetBufferSize() == fileSize);
        Check(fileSize == 0 || reinterpret_cast<const unsigned char*>(reader.GetBuffer()) ==
                                   base + reader.GetPosition());
    }
    RoundTrip(file.get(), fileSize);
    return 0;
}
