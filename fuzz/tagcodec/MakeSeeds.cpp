// Writes the seed corpus of tagcodec_fuzz with TagBlockWriter: each seed is an operation
// script (see TagCodecFuzz.cpp) followed by a file shaped like the engine's files.
//   tagcodec_make_seeds <directory>
#include "TagBlockWriter.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Opcodes of TagCodecFuzz.cpp, with the index of a known tag as the argument.
enum Op : std::uint8_t {
    kGetInfoIfTag = 0,
    kGotoTag = 1,
    kCheckHeader = 2,
    kSize = 3,
    kSizeAndMove = 4,
    kCopyBounded = 5,
    kCopy = 6,
    kAdd = 7,
    kSkip = 8,
    kReset = 9,
    // The number is written out because 10 and 11 have no name here; counting on from kReset would
    // put 10 into the seeds.
    kWalk = 12,
};
// The position is the value stored in the script, from KRYG = 0 to MRKF = 7, so reordering the
// names changes the seeds.
enum TagIndex : std::uint8_t { KRYG, CHCO, ZNDB, CINA, RECS, CBTD, ZSPT, MRKF };

// Writes a count byte, the script, then the file that items produces. The count is in bytes, not
// operations: the project script has seven pairs of opcode and argument, so it starts with 14. A
// script must stay within 255 bytes, or the cast cuts the count short.
bool WriteSeed(const std::string& path, const std::vector<std::uint8_t>& ops,
               void (*items)(TagBlockWriter&)) {
    TagBlockWriter w;
    if (!w.Open(path.c_str())) return false;
    const std::uint8_t count = static_cast<std::uint8_t>(ops.size());
    w.SaveDataToFile(&count, 1);
    w.SaveDataToFile(ops.data(), ops.size());
    items(w);
    return w.Close();
}

// Writes a tag with a single sized chunk; size must not exceed the bytes behind data.
void Block(TagBlockWriter& w, const char* tag, const void* data, std::uint32_t size) {
    w.SaveTag(tag);
    w.SaveBlockSize(size);
    w.SaveDataToFile(data, size);
}

void Group(TagBlockWriter& w) {
    const std::int32_t count = 2, version[3] = {1, 43, 1};
    // Eight bytes are given and the other eight are zero.
    const unsigned char guid[16] = {0x06, 0x27, 0x76, 0x0D, 0x2C, 0x38, 0xDD, 0x4B};
    w.SaveTag("KRYG");
    Block(w, "CHCO", &count, 4);
    // Two sized chunks, of 16 and 12 bytes, follow this one tag, which Block cannot write.
    w.SaveTag("ZNDB");
    w.SaveBlockSize(16);
    w.SaveDataToFile(guid, 16);
    w.SaveBlockSize(12);
    w.SaveDataToFile(version, 12);
    // 16 characters and the terminating zero.
    Block(w, "CINA", "No Name Instance", 17);
    // The data begins with the text of the closing CBTD tag, so a search that ignored the block
    // size would stop inside the data. Its 16 bytes leave out the terminating zero.
    Block(w, "RECS", "CBTDCBTDrecords!", 16);
    w.SaveTag("CBTD");
}

void Project(TagBlockWriter& w) {
    const std::int32_t editor = 3, needs = 100005;
    Block(w, "ZSPT", &editor, 4);
    Block(w, "ZSGR", "start.cgr", 10);
    Block(w, "ZHPV", &needs, 4);
    w.SaveTag("ZFKR");
}

void Wrapped(TagBlockWriter& w) {
    const unsigned char translator[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Block(w, "MRKF", translator, 16);
    // An empty block: the tag and a size of 0, with the next tag right behind it.
    Block(w, "DATA", "", 0);
    Group(w);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // && stops at the first seed that fails, so later ones are then not written.
    const bool ok =
        WriteSeed(dir + "/group",
                  {kCheckHeader,  KRYG, kGetInfoIfTag, KRYG, kGetInfoIfTag, CHCO, kCopyBounded, 4,
                   kGotoTag,      ZNDB, kSize,         0,    kCopyBounded,  16,   kCopy,        0,
                   kGetInfoIfTag, CINA, kCopyBounded,  0x7f, kGotoTag,      RECS, kSizeAndMove, 0,
                   kAdd,          8,    kAdd,          8,    kGotoTag,      CBTD},
                  Group) &&
        WriteSeed(dir + "/project",
                  {kCheckHeader, ZSPT, kGetInfoIfTag, ZSPT, kCopy, 0, kSkip, 0, kSkip, 0, kReset, 0,
                   kWalk, 0},
                  Project) &&
        WriteSeed(dir + "/wrapped",
                  {kCheckHeader, MRKF, kGetInfoIfTag, MRKF, kCopyBounded, 16, kGotoTag, KRYG,
                   kGotoTag, CBTD, kReset, 0, kWalk, 0},
                  Wrapped);
    if (!ok) std::fprintf(stderr, "could not write the seeds to %s\n", dir.c_str());
    return ok ? 0 : 1;
}
