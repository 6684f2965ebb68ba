// Writes the seed projects of the project loader's fuzz harness:
// projectloader_make_seeds <folder>
#include "Files.h"
#include "Guid.h"
#include "TagBlockWriter.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Builds one project in memory. Each call appends to the same writer and returns the object, so
// the order of a chain is the order in the file, and Save comes last.
class Seed {
public:
    Seed() { writer_.OpenMemory(); }
    Seed& Bare(const char* tag) {
        writer_.SaveTag(tag);
        return *this;
    }
    // Every chunk gets its own 32-bit size in front, and no chunk count is written. An empty list
    // leaves just the tag, as Bare does.
    Seed& Chunks(const char* tag, const std::vector<std::vector<unsigned char>>& chunks) {
        writer_.SaveTag(tag);
        for (const auto& chunk : chunks) {
            writer_.SaveBlockSize(static_cast<std::uint32_t>(chunk.size()));
            writer_.SaveDataToFile(chunk.data(), chunk.size());
        }
        return *this;
    }
    Seed& Int(const char* tag, std::int32_t v) { return Chunks(tag, {Le(v)}); }
    Seed& Text(const char* tag, const std::string& text) {
        return Chunks(tag, {std::vector<unsigned char>(text.begin(), text.end() + 1)});
    }
    // The writer is closed before its buffer is read, and a failed close leaves no file behind.
    bool Save(const std::string& path) {
        return writer_.Close() &&
               WriteFileAtomically(path.c_str(), writer_.GetBuffer(), writer_.GetBufferSize());
    }
    // Low byte first, whatever the host's byte order: 100005 is 0x000186A5 and gives A5 86 01 00.
    // The shifts work on the unsigned value, so a negative number keeps its bit pattern.
    static std::vector<unsigned char> Le(std::int32_t v) {
        auto u = static_cast<std::uint32_t>(v);
        return {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    }

private:
    TagBlockWriter writer_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: projectloader_make_seeds <folder>\n");
        return 64;
    }
    std::string dir = argv[1];
    GUID autoload{0x0DE141BF, 0x025D, 0x4313, {0x94, 0xAF, 0xBE, 0x13, 0x15, 0x0C, 0x64, 0x58}};
    unsigned char guid[16];
    GuidToBytes(autoload, guid);
    std::vector<unsigned char> guidBytes(guid, guid + 16);
    // Three numbers of four bytes each make one 12-byte chunk, the second under ZNDB in the
    // modules seed.
    std::vector<unsigned char> version;
    for (int v : {1, 43, 1})
        for (unsigned char b : Seed::Le(v))
            version.push_back(b);

    bool ok = Seed().Int("ZSPT", 1).Text("ZSGR", "start.cgr").Save(dir + "/minimal");
    // &= does not short-circuit, so the remaining seeds are still written after one fails, while
    // the exit code reports the failure.
    ok &= Seed()
              .Int("ZSPT", 2)
              .Text("ZSGR", "start.cgr")
              .Int("ZHPV", 100005)
              .Bare("ZFKR")
              .Int("ZDDC", 2)
              .Bare("ZFDB")
              .Chunks("ZNDB", {guidBytes, version, Seed::Le(12345)})
              .Text("ZCAN", "carried.dll")
              .Int("ZCAS", 4)
              .Chunks("ZCAF", {{1, 2, 3, 4}})
              .Int("ZDGC", 2)
              .Bare("ZDFF")
              .Text("ZDDF", "extra.so")
              .Int("ZCRC", 77)
              .Text("ZDLN", "extra.so")
              .Int("ZDLS", 2)
              .Chunks("ZDLF", {{9, 9}})
              .Save(dir + "/modules");
    // The ZHPV value is one above that of the modules seed.
    ok &= Seed().Int("ZSPT", 1).Int("ZHPV", 100006).Save(dir + "/newer");
    return ok ? 0 : 1;
}
