/*
 * Pins down the byte format that TagBlockWriter produces and TagBlockReader accepts, and how both
 * behave on bad input. An item is a four-byte tag, a little-endian 32-bit length and that many
 * bytes of chunks, each with its own 32-bit size. WriteSample and ReadSample are two halves of one
 * agreed sequence, shared by the round-trip and damage tests, so a change to one needs the other.
 * The remaining tests cover probing, malformed writes, and how files are replaced on disk.
 */
#include "TagBlockReader.h"
#include "TagBlockWriter.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes FromWriter(const TagBlockWriter& writer) {
    const auto* p = reinterpret_cast<const unsigned char*>(writer.GetBuffer());
    return Bytes(p, p + writer.GetBufferSize());
}

// Builds the bytes by shifting, so the expected layout does not depend on the machine: 11 becomes
// 0B 00 00 00.
Bytes Le32(std::uint32_t v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

// Concatenates text (without terminator) and byte pieces into one buffer.
struct Builder {
    Bytes bytes;
    Builder& Text(const char* s) {
        bytes.insert(bytes.end(), s, s + std::strlen(s));
        return *this;
    }
    // Takes loose bytes, which lets a case hold a field that is cut short, such as two bytes of a
    // four-byte length.
    Builder& Raw(std::initializer_list<unsigned char> b) {
        bytes.insert(bytes.end(), b);
        return *this;
    }
    Builder& U32(std::uint32_t v) {
        const Bytes b = Le32(v);
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

// Written and read as its memory image: two fields of 4 bytes without padding, so two records make
// a chunk of 16 bytes.
struct Record {
    std::int32_t id;
    float weight;
};

// A file shaped like the engine's: a bare magic tag, fixed fields, an item of three chunks,
// a variable text, an empty chunk, an array of records read in place, tag text inside data,
// and a bare end tag.
void WriteSample(TagBlockWriter& w) {
    const std::int32_t count = 3;
    const unsigned char guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::int32_t version[3] = {1, 43, 1};
    const std::uint32_t crc = 0xDEADBEEF;
    const char name[] = "Group name";
    const Record records[2] = {{7, 0.5f}, {8, 1.5f}};
    w.SaveTag("KRYG");
    w.SaveTag("CHCO");
    w.SaveBlockSize(4);
    w.SaveDataToFile(&count, 4);
    // This item's length is 44: three size fields of 4 bytes plus 16, 12 and 4 bytes of data. Its
    // differing chunk sizes serve the tests that step from chunk to chunk.
    w.SaveTag("ZNDB");
    w.SaveBlockSize(16);
    w.SaveDataToFile(guid, 16);
    w.SaveBlockSize(12);
    w.SaveDataToFile(version, 8); // data of one chunk in two writes
    w.SaveDataToFile(version + 2, 4);
    w.SaveBlockSize(4);
    w.SaveDataToFile(&crc, 4);
    w.SaveTag("CINA");
    // sizeof counts the terminating zero, so the chunk has 10 + 1 = 11 bytes, the size ReadSample
    // expects.
    w.SaveBlockSize(sizeof(name));
    w.SaveDataToFile(name, sizeof(name));
    w.SaveTag("EMPT");
    w.SaveBlockSize(0);
    w.SaveTag("RECS");
    w.SaveBlockSize(sizeof(records));
    w.SaveDataToFile(records, sizeof(records));
    // The data consists of the end tag's own text. A reader that searched for tag bytes instead of
    // stepping from item to item would stop in here.
    w.SaveTag("DATA");
    w.SaveBlockSize(8);
    w.SaveDataToFile("CBTDCBTD", 8);
    w.SaveTag("CBTD");
}

// Reads the sample the way the engine's loaders read their records; reports the first step
// that fails.
::testing::AssertionResult ReadSample(TagBlockReader& r) {
    // Adds the reader's last error to the name of the step, so a failure in the long chain below
    // can be placed.
    auto fail = [&](const char* step) {
        return ::testing::AssertionFailure() << step << ": " << r.GetLastError();
    };
    if (!r.CheckHeader("KRYG", true)) return fail("magic");
    // A probe for a tag that is not next must fail without moving, otherwise the CHCO probe that
    // follows would miss its item.
    if (r.GetInfoIfTag("ENVR")) return fail("absent optional tag");
    std::int32_t count = 0;
    if (!r.GetInfoIfTag("CHCO") || !r.CopyTagDataToPointer(&count, sizeof(count)) || count != 3)
        return fail("count");
    unsigned char guid[16] = {};
    std::int32_t version[3] = {};
    std::uint32_t crc = 0;
    // The order of the conditions matters: a successful copy moves on to the next chunk, so the
    // three copies take the chunks one after another. GetSizeDataBlock(false) just looks at the
    // size.
    if (!r.GetInfoIfTag("ZNDB") || r.GetSizeDataBlock(false) != 16 ||
        !r.CopyTagDataToPointer(guid, sizeof(guid)) || guid[15] != 16 ||
        !r.CopyTagDataToPointer(version, sizeof(version)) || version[1] != 43 ||
        !r.CopyTagDataToPointer(&crc, sizeof(crc)) || crc != 0xDEADBEEF)
        return fail("three chunks");
    if (!r.GetInfoIfTag("CINA")) return fail("name tag");
    const std::uint32_t size = r.GetSizeDataBlock(false);
    // One zeroed byte more than the chunk, so the text is terminated even if the stored data
    // carries no zero.
    std::vector<char> name(size + 1, '\0');
    if (size != 11 || !r.CopyTagDataToPointer(name.data(), name.size()) ||
        std::string(name.data()) != "Group name")
        return fail("name");
    if (!r.GetInfoIfTag("EMPT") || r.GetSizeDataBlock(false) != 0) return fail("empty chunk");
    // Passing true steps past the size field, so that GetBuffer points at the data. The records
    // are then walked with AddBufferPos instead of being copied out as one chunk.
    if (!r.GetInfoIfTag("RECS") || r.GetSizeDataBlock(true) != 2 * sizeof(Record))
        return fail("records");
    for (std::int32_t expected : {7, 8}) {
        Record rec;
        // Copied out because the position in the buffer need not be aligned for a Record.
        std::memcpy(&rec, r.GetBuffer(), sizeof(rec));
        if (rec.id != expected || !r.AddBufferPos(sizeof(rec))) return fail("record");
    }
    // The next item is DATA, whose content starts with this tag's text. The probe must compare the
    // item's tag, after which GotoTag passes over DATA to the real end tag.
    if (r.GetInfoIfTag("CBTD")) return fail("tag text inside data taken for an item");
    if (!r.GotoTag("CBTD")) return fail("end tag");
    if (!r.GetIfEndOfFile()) return fail("end of file");
    return ::testing::AssertionSuccess();
}

// Gives each file test an empty folder of its own in dir_. File names go through Path, so what a
// test creates lies directly inside it, where TearDown and Entries look.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "tagcodec-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") {
                    // Permissions are opened first, in case a test took them away. unlink then
                    // removes files, pipes and links, and rmdir removes empty folders; whichever
                    // does not fit the entry simply fails.
                    chmod(Path(name).c_str(), 0700);
                    unlink(Path(name).c_str());
                    rmdir(Path(name).c_str());
                }
            }
            closedir(d);
        }
        rmdir(dir_.c_str());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Names come in the order the folder yields them, which is not defined. The tests compare the
    // result just where a single entry is expected.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    static void WriteRaw(const std::string& path, const std::string& content) {
        // The temporary stream is destroyed at the end of the statement, so the content is flushed
        // and the file closed when the function returns.
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string ReadRaw(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
};

TEST(TagCodecEncoding, BytesAreTagLengthAndSizedChunks) {
    TagBlockWriter w;
    w.OpenMemory();
    w.SaveTag("ABCD");
    w.SaveBlockSize(2);
    w.SaveDataToFile("xy", 2);
    w.SaveBlockSize(1);
    w.SaveDataToFile("z", 1);
    w.SaveTag("EF"); // short tags are padded with zero bytes
    ASSERT_TRUE(w.Close());
    // The item's length counts the size fields as well as the data: 4 + 2 for "xy" and 4 + 1 for
    // "z" make 11.
    const Bytes expected =
        Builder().Text("ABCD").U32(11).U32(2).Text("xy").U32(1).Text("z").Text("EF").bytes;
    Bytes withPadding = expected;
    // Two of the six zeros pad "EF" to four bytes. The other four are the length 0 of an item
    // without chunks, which the writer fills in even for a bare tag.
    withPadding.insert(withPadding.end(), {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(FromWriter(w), withPadding);
}

TEST(TagCodecRoundTrip, MemoryWriterToReader) {
    TagBlockWriter w;
    w.OpenMemory();
    WriteSample(w);
    ASSERT_TRUE(w.Close()) << w.GetLastError();

    TagBlockReader view;
    // With false the reader uses the writer's buffer in place, so w has to stay alive and
    // unchanged while view is read.
    view.SetBuffer(w.GetBuffer(), w.GetBufferSize(), false);
    EXPECT_TRUE(ReadSample(view));
    view.ResetPosition();
    EXPECT_TRUE(ReadSample(view)) << "after ResetPosition";

    // An owned copy outlives its source and may be taken from the reader's own buffer.
    TagBlockReader copy;
    {
        Bytes temporary = FromWriter(w);
        copy.SetBuffer(temporary.data(), temporary.size(), true);
        // Wiped before it is freed, so a reader that still pointed here would read zeros and fail
        // visibly.
        std::fill(temporary.begin(), temporary.end(), 0);
    }
    EXPECT_TRUE(ReadSample(copy));
    copy.ResetPosition();
    // Source and destination are the same reader, so the new copy has to be made before the old
    // buffer is released.
    copy.SetBuffer(copy.GetBuffer(), copy.GetBufferSize(), true);
    EXPECT_TRUE(ReadSample(copy));
}

TEST_F(TempDir, FileWriterToFileReader) {
    TagBlockWriter w;
    ASSERT_TRUE(w.Open(Path("group.cgr").c_str())) << w.GetLastError();
    WriteSample(w);
    ASSERT_TRUE(w.Close()) << w.GetLastError();
    EXPECT_EQ(Entries(), std::vector<std::string>{"group.cgr"}); // no temporary left behind

    TagBlockReader r;
    ASSERT_TRUE(r.LoadFile(Path("group.cgr").c_str())) << r.GetLastError();
    // The writer still reports its size after Close, which lets the file be checked against what
    // was written.
    EXPECT_EQ(r.GetBufferSize(), w.GetBufferSize());
    EXPECT_TRUE(ReadSample(r));
    EXPECT_EQ(r.GetAttributes() & kTagFileAttributeReadOnly, 0u);

    // Windows separators in a stored path are read as ours.
    std::string backslashed = Path("group.cgr");
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    TagBlockReader r2;
    EXPECT_TRUE(r2.LoadFile(backslashed.c_str())) << r2.GetLastError();
}

TEST_F(TempDir, LoadFileRefusesWhatIsNotARegularFile) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    mkdir(Path("dir").c_str(), 0700);
    TagBlockReader r;
    // One reader meets the three failures in turn. After each it must be empty, so that probes and
    // size queries fail instead of working on leftovers.
    for (const char* name : {"missing", "fifo", "dir"}) {
        EXPECT_FALSE(r.LoadFile(Path(name).c_str())) << name; // the FIFO must not block
        EXPECT_FALSE(r.GetLastError().empty()) << name;
        EXPECT_EQ(r.GetBufferSize(), 0u);
        EXPECT_FALSE(r.GetInfoIfTag("KRYG"));
        EXPECT_EQ(r.GetSizeDataBlock(false), 0u);
    }
    EXPECT_FALSE(r.LoadFile(nullptr));
    EXPECT_FALSE(r.LoadFile(""));
}

TEST(TagCodecChecksum, IsStandardCrc32OfTheBytes) {
    TagBlockReader r;
    EXPECT_EQ(r.GetCRC(), 0u);
    r.SetBuffer("123456789", 9, false);
    // 0xCBF43926 is the well-known check value of CRC-32 for the text "123456789". An empty reader
    // gives 0, the CRC-32 of no bytes.
    EXPECT_EQ(r.GetCRC(), 0xCBF43926u);
    r.SetBuffer("12345678", 8, true);
    EXPECT_NE(r.GetCRC(), 0xCBF43926u) << "cached checksum of the previous buffer";
}

TEST(TagCodecProbing, FailedProbesLeaveThePositionAlone) {
    TagBlockWriter w;
    w.OpenMemory();
    WriteSample(w);
    w.Close();
    TagBlockReader r;
    r.SetBuffer(w.GetBuffer(), w.GetBufferSize(), false);

    EXPECT_TRUE(r.CheckHeader("KRYG", false));
    EXPECT_TRUE(r.CheckHeader("KRYG", false)) << "CheckHeader without consume moved";
    EXPECT_FALSE(r.CheckHeader("CHCO", true));
    EXPECT_FALSE(r.GotoTag("NONE"));
    EXPECT_EQ(r.GetPosition(), 0u);
    EXPECT_TRUE(r.GetInfoIfTag("KRYG"));
    // Entering an item moves past its tag and length, 4 + 4 = 8 bytes.
    EXPECT_EQ(r.GetPosition(), 8u);
    EXPECT_EQ(r.GetSizeDataBlock(false), 0u) << "a bare tag has no chunk";
    EXPECT_FALSE(r.GotoTag("KRYG")) << "GotoTag looks only forward";
    EXPECT_EQ(r.GetPosition(), 8u);

    // A probe after a partly read item starts at the next item.
    ASSERT_TRUE(r.GotoTag("ZNDB"));
    EXPECT_EQ(r.GetSizeDataBlock(true), 16u);
    // Stops 3 bytes into a 16-byte chunk, with two more chunks to come. The next probe must work
    // from the end of the item, not from this position.
    EXPECT_TRUE(r.AddBufferPos(3));
    EXPECT_TRUE(r.GetInfoIfTag("CINA"));

    // GotoTag skips several items, including ones whose data holds the tag's text.
    EXPECT_TRUE(r.GotoTag("CBTD"));
    EXPECT_TRUE(r.GetIfEndOfFile());
    // At the end of the buffer a probe has no item to compare and fails, even for the tag that was
    // just entered.
    EXPECT_FALSE(r.GetInfoIfTag("CBTD"));
    EXPECT_FALSE(r.GetInfoIfTag(nullptr));
}

TEST(TagCodecProbing, ChunkOperationsStayInsideTheirContainers) {
    TagBlockWriter w;
    w.OpenMemory();
    WriteSample(w);
    w.Close();
    TagBlockReader r;
    r.SetBuffer(w.GetBuffer(), w.GetBufferSize(), false);

    // Chunk calls need an item that has been entered. Before that the size is 0 and a copy fails.
    EXPECT_EQ(r.GetSizeDataBlock(true), 0u) << "no item entered";
    EXPECT_FALSE(r.CopyTagDataToPointer(nullptr, 0));
    ASSERT_TRUE(r.GotoTag("ZNDB"));

    // The size is that of the current chunk, however often it is asked.
    EXPECT_EQ(r.GetSizeDataBlock(true), 16u);
    EXPECT_EQ(r.GetSizeDataBlock(true), 16u);
    EXPECT_EQ(r.GetSizeDataBlock(false), 16u);
    const std::size_t dataStart = r.GetPosition();
    // The chunk holds 16 bytes, so a move of 17 is refused as a whole instead of stopping at the
    // chunk's end. The full 16 are allowed and lead to the next chunk.
    EXPECT_FALSE(r.AddBufferPos(17)) << "past the chunk";
    EXPECT_EQ(r.GetPosition(), dataStart);
    EXPECT_TRUE(r.AddBufferPos(16));
    EXPECT_EQ(r.GetSizeDataBlock(false), 12u) << "a chunk walked to its end is left";

    // A chunk larger than the field is refused: nothing copied, nothing moved.
    unsigned char field[8];
    // Filled with a known value so that a partial copy would show. The current chunk has 12 bytes
    // and the field 8.
    std::memset(field, 0xAA, sizeof(field));
    const std::size_t before = r.GetPosition();
    EXPECT_FALSE(r.CopyTagDataToPointer(field, sizeof(field)));
    EXPECT_EQ(r.GetPosition(), before);
    EXPECT_EQ(field[0], 0xAA);
    // Copying after moving into the chunk still copies the whole chunk.
    std::int32_t version[3] = {};
    EXPECT_EQ(r.GetSizeDataBlock(true), 12u);
    EXPECT_TRUE(r.AddBufferPos(4));
    EXPECT_TRUE(r.CopyTagDataToPointer(version, sizeof(version)));
    EXPECT_EQ(version[0], 1);
    EXPECT_EQ(version[2], 1);
    // The last chunk has 4 bytes and the field 8: a chunk smaller than its field is accepted,
    // unlike a larger one.
    EXPECT_TRUE(r.CopyTagDataToPointer(field, sizeof(field)));
    EXPECT_EQ(r.GetSizeDataBlock(false), 0u) << "no chunk left";
    EXPECT_FALSE(r.CopyTagDataToPointer(field, sizeof(field)));
    EXPECT_FALSE(r.AddBufferPos(1)) << "past the item";

    // The first call leaves ZNDB, whose chunks are used up. The second passes CINA without
    // entering it, so EMPT comes next.
    EXPECT_TRUE(r.SkipCurrentTag());
    EXPECT_TRUE(r.SkipCurrentTag()) << "skips the next item when none is entered";
    EXPECT_TRUE(r.GetInfoIfTag("EMPT"));
}

// Damaged input: every probe and chunk read fails cleanly instead of reading outside the
// buffer.
TEST(TagCodecDamagedInput, SizesPastTheirContainerFail) {
    // The two flags mark how far reading gets: the item's length is checked on entering, the
    // chunk's size on reading. Damage inside an item therefore still lets it be entered.
    struct Case {
        const char* name;
        Bytes bytes;
        bool enters;     // GetInfoIfTag("ABCD") succeeds
        bool chunkReads; // a chunk can then be read
    };
    // In "length past the end" the item claims 9 bytes and 5 follow. In "chunk past its item" the
    // item has 5 bytes, 4 of them the size, so a chunk of 2 ends in the buffer but outside the
    // item. The sizes of 0xFFFFFFFF would wrap to a small number if added to a position in 32
    // bits.
    const std::vector<Case> cases = {
        {"empty", {}, false, false},
        {"tag cut short", Builder().Text("ABC").bytes, false, false},
        {"length cut short", Builder().Text("ABCD").Raw({1, 0}).bytes, false, false},
        {"length past the end", Builder().Text("ABCD").U32(9).U32(1).Text("x").bytes, false, false},
        {"huge length", Builder().Text("ABCD").U32(0xFFFFFFFF).U32(1).bytes, false, false},
        {"chunk size cut short", Builder().Text("ABCD").U32(2).Raw({1, 0}).bytes, true, false},
        {"chunk past its item", Builder().Text("ABCD").U32(5).U32(2).Text("xy").bytes, true, false},
        {"chunk into the next item",
         Builder().Text("ABCD").U32(5).U32(9).Text("x").Text("EFGH").U32(0).bytes, true, false},
        {"huge chunk", Builder().Text("ABCD").U32(4).U32(0xFFFFFFFF).bytes, true, false},
        {"sound", Builder().Text("ABCD").U32(5).U32(1).Text("x").bytes, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied to a buffer of exactly its size, so that the sanitizer sees any overread.
        auto exact = std::make_unique<unsigned char[]>(c.bytes.size() + 1);
        // An empty vector's data may be null, and memcpy must not be given a null pointer even for
        // 0 bytes.
        if (!c.bytes.empty()) std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        TagBlockReader r;
        r.SetBuffer(exact.get(), c.bytes.size(), false);
        EXPECT_FALSE(r.GotoTag("ZZZZ"));
        // The search may step over items before it fails, yet the position must return to the
        // start, as the probe below expects.
        EXPECT_EQ(r.GetPosition(), 0u);
        ASSERT_EQ(r.GetInfoIfTag("ABCD"), c.enters);
        if (!c.enters) {
            EXPECT_FALSE(r.GetLastError().empty());
            continue;
        }
        const std::size_t position = r.GetPosition();
        char field[64];
        // 0 is the answer for a chunk that cannot be read. The copy must then fail as well, leave
        // the position alone and set an error.
        EXPECT_EQ(r.GetSizeDataBlock(false) != 0, c.chunkReads);
        EXPECT_EQ(r.CopyTagDataToPointer(field, sizeof(field)), c.chunkReads);
        if (!c.chunkReads) {
            EXPECT_EQ(r.GetPosition(), position);
            EXPECT_FALSE(r.GetLastError().empty());
        }
    }
}

// Every prefix of a sound file: the full read fails cleanly, and walks over whatever items
// are there end without leaving the buffer.
TEST(TagCodecDamagedInput, EveryTruncationReadsSafely) {
    TagBlockWriter w;
    w.OpenMemory();
    WriteSample(w);
    ASSERT_TRUE(w.Close());
    const Bytes whole = FromWriter(w);
    // Stops one short of the whole size, since the complete sample would read successfully. The
    // final bare tag takes 8 bytes, so cutting even one byte already damages it.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        auto exact = std::make_unique<unsigned char[]>(length + 1);
        std::memcpy(exact.get(), whole.data(), length);
        TagBlockReader r;
        r.SetBuffer(exact.get(), length, false);
        EXPECT_FALSE(ReadSample(r)) << length;
        // A walk over all items ends, and never reports more items than fit.
        std::size_t items = 0;
        while (r.SkipCurrentTag())
            ++items;
        // An item takes at least 8 bytes, tag and length, so a prefix of 20 bytes can hold 2 at
        // most.
        EXPECT_LE(items * 8, length);
        unsigned char field[32];
        r.ResetPosition();
        // Ends because a successful GotoTag moves forward: once ZNDB is behind, RECS is tried, and
        // then both fail. The field's 32 bytes exceed the largest chunk in these items, 16 bytes,
        // so a copy fails through damage or the item's end and not for lack of room.
        while (r.GotoTag("ZNDB") || r.GotoTag("RECS")) {
            while (r.CopyTagDataToPointer(field, sizeof(field))) {
            }
        }
    }
}

TEST(TagCodecWriter, MalformedSequencesAreRefused) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*write)(TagBlockWriter&);
    };
    const Case cases[] = {
        {"data beyond the chunk",
         [](TagBlockWriter& w) {
             w.SaveTag("ABCD");
             w.SaveBlockSize(2);
             w.SaveDataToFile("xyz", 3);
         }},
        {"chunk cut short by a tag",
         [](TagBlockWriter& w) {
             w.SaveTag("ABCD");
             w.SaveBlockSize(4);
             w.SaveDataToFile("xy", 2);
             w.SaveTag("EFGH");
         }},
        {"chunk cut short at the end",
         [](TagBlockWriter& w) {
             w.SaveTag("ABCD");
             w.SaveBlockSize(4);
         }},
        {"size before the last chunk's data",
         [](TagBlockWriter& w) {
             w.SaveTag("ABCD");
             w.SaveBlockSize(4);
             w.SaveBlockSize(0);
         }},
        {"size without a tag", [](TagBlockWriter& w) { w.SaveBlockSize(0); }},
        {"data in an item without a size",
         [](TagBlockWriter& w) {
             w.SaveTag("ABCD");
             w.SaveDataToFile("x", 1);
         }},
        {"null tag", [](TagBlockWriter& w) { w.SaveTag(nullptr); }},
    };
    for (const Case& c : cases) {
        TagBlockWriter w;
        w.OpenMemory();
        // The results of the single calls are ignored on purpose. A bad call must be remembered
        // until Close, because callers like WriteSample check nothing in between.
        c.write(w);
        EXPECT_FALSE(w.Close()) << c.name;
        EXPECT_FALSE(w.GetLastError().empty()) << c.name;
    }

    // A writer that has not been opened refuses both writing and closing.
    TagBlockWriter closed;
    EXPECT_FALSE(closed.SaveTag("ABCD"));
    EXPECT_FALSE(closed.Close());
}

TEST_F(TempDir, PlainDataBeforeAnyTagIsWrittenAsItIs) {
    TagBlockWriter w;
    ASSERT_TRUE(w.Open(Path("module.dll").c_str()));
    // The literal is split because a hex escape takes in all hex digits that follow: in "\x7fELF"
    // the E would become part of the number.
    w.SaveDataToFile("\x7f"
                     "ELF",
                     4);
    w.SaveDataToFile("rest", 4);
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(ReadRaw(Path("module.dll")), "\x7f"
                                           "ELFrest");
}

TEST_F(TempDir, AFailedSaveKeepsThePreviousFile) {
    WriteRaw(Path("group.cgr"), "previous");

    // Opening an existing target succeeds and must not touch it yet. The error appears at Close,
    // where the chunk still lacks its 10 bytes, and the old content must remain.
    TagBlockWriter refused;
    ASSERT_TRUE(refused.Open(Path("group.cgr").c_str()));
    refused.SaveTag("ABCD");
    refused.SaveBlockSize(10);
    EXPECT_FALSE(refused.Close());

    {
        // Destroyed without Close. That must count as giving up: the old file stays and the
        // entries checked below show no temporary.
        TagBlockWriter abandoned;
        ASSERT_TRUE(abandoned.Open(Path("group.cgr").c_str()));
        abandoned.SaveTag("ABCD");
    }

    EXPECT_EQ(ReadRaw(Path("group.cgr")), "previous");
    EXPECT_EQ(Entries(), std::vector<std::string>{"group.cgr"});

    TagBlockWriter w;
    // The folder for the file does not exist. The same writer is tried again after each refusal,
    // so a failed Open must leave it closed and usable.
    EXPECT_FALSE(w.Open(Path("missing/group.cgr").c_str()));
    EXPECT_FALSE(w.Open(dir_.c_str())) << "a directory is not replaced";
    EXPECT_FALSE(w.Open(""));
    EXPECT_FALSE(w.GetLastError().empty());
}

TEST_F(TempDir, ReplacingKeepsModeAndFollowsLinks) {
    WriteRaw(Path("target.cgr"), "old");
    chmod(Path("target.cgr").c_str(), 0640);
    // The link's target is relative, so it has to be resolved from the folder that holds the link,
    // not from the working directory.
    ASSERT_EQ(symlink("target.cgr", Path("link.cgr").c_str()), 0);
    TagBlockWriter w;
    ASSERT_TRUE(w.Open(Path("link.cgr").c_str()));
    w.SaveTag("NEW!");
    ASSERT_TRUE(w.Close());
    struct stat st {};
    // lstat describes the link itself and stat the file behind it. Together they show that the
    // link survived and that its target received the new content with the old mode.
    ASSERT_EQ(lstat(Path("link.cgr").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(Path("target.cgr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadRaw(Path("target.cgr")).substr(0, 4), "NEW!");
}

TEST_F(TempDir, ReadOnlyMeansNotWritableByUs) {
    WriteRaw(Path("file"), "x");
    // A plain writable file has no attribute bits. A missing file gives a separate invalid value,
    // so 0 cannot be mistaken for it.
    EXPECT_EQ(GetTagFileAttributes(Path("file").c_str()), 0u);
    EXPECT_EQ(GetTagFileAttributes(Path("missing").c_str()), kTagFileAttributesInvalid);
    EXPECT_EQ(GetTagFileAttributes(nullptr), kTagFileAttributesInvalid);
    EXPECT_EQ(GetTagFileAttributes(dir_.c_str()) & kTagFileAttributeDirectory,
              kTagFileAttributeDirectory);

    chmod(Path("file").c_str(), 0444);
    // The superuser may write any file, so for it nothing is read-only.
    const bool readOnly = geteuid() != 0;
    EXPECT_EQ((GetTagFileAttributes(Path("file").c_str()) & kTagFileAttributeReadOnly) != 0,
              readOnly);
    TagBlockReader r;
    ASSERT_TRUE(r.LoadFile(Path("file").c_str()));
    EXPECT_EQ((r.GetAttributes() & kTagFileAttributeReadOnly) != 0, readOnly);
    TagBlockWriter w;
    // Open must refuse a read-only file by its own mode. Permission to write in the folder, which
    // is enough to replace a file by renaming, must not count.
    EXPECT_EQ(w.Open(Path("file").c_str()), !readOnly);

    // A buffer from memory has no file behind it, so there is no attribute to report.
    TagBlockReader memory;
    memory.SetBuffer("x", 1, false);
    EXPECT_EQ(memory.GetAttributes(), 0u);
}

} // namespace
