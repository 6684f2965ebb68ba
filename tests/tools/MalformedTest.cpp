// Bad input to the programs: each case gives a message naming the file and the place, a
// non-zero exit, and no output file.
#include "ToolsFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

using namespace orvtools;
using namespace toolstest;

namespace {

// Exit status and standard error text of one command; a status of -1 means that it did not exit
// normally.
struct ToolRun {
    int status;
    std::string errors;
};

// Runs the command through the shell with both output streams sent to files in dir. The
// redirections truncate those files, so the errors returned belong to this run alone, even when a
// test calls this in a loop.
ToolRun RunTool(const std::string& command, const orvtest::TempDir& dir) {
    const std::string errors = dir.File("stderr.txt");
    const int raw =
        std::system((command + " > " + dir.File("stdout.txt") + " 2> " + errors).c_str());
    // std::system returns a wait status, not the exit code, so it has to be unpacked. A program
    // killed by a signal yields -1 or the shell's 128 plus the signal number, and neither passes
    // for the expected 1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, orvtest::ReadFile(errors)};
}

// Binary mode and the string's own length keep zero bytes and line ends as given, which the
// damaged files below depend on.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Frames one chunk as an item: tag, item length, chunk size, chunk. The length counts the size
// field as well, so Framed("WAVE", "x") holds length 5 and size 1 and is 13 bytes long. The
// integers are copied in the machine's byte order.
std::string Framed(const std::string& tag, const std::string& chunk) {
    std::string item = tag;
    const std::uint32_t size = static_cast<std::uint32_t>(chunk.size());
    const std::uint32_t length = size + 4;
    item.append(reinterpret_cast<const char*>(&length), 4);
    item.append(reinterpret_cast<const char*>(&size), 4);
    return item + chunk;
}

struct JsonCase {
    const char* name;
    const char* document;
    const char* place; // expected in the message
};

TEST(MalformedTest, BuildRejectsBadJsonNamingThePlace) {
    // Places are paths into the document, with array elements given by index, except for the
    // syntax error, which has only a byte offset. 4294967296 is 2^32, one more than 32 bits can
    // hold; the pool name has 80 characters; "abc" has three hex digits and so half a byte too
    // many. Misspelt keys are refused, not ignored.
    const JsonCase cases[] = {
        {"syntax", R"({"kind": "group", )", "byte offset"},
        {"not an object", R"([1, 2])", "at /: expected an object"},
        {"no kind", R"({"channels": []})", "at /: the key \"kind\" is missing"},
        {"unknown kind", R"({"kind": "picture"})", "at /kind: unknown kind"},
        {"misspelt key", R"({"kind": "group", "groupGuid": "null", "chanels": []})",
         "at /: unknown key \"chanels\""},
        {"bad GUID", R"({"kind": "group", "groupGuid": "1234", "channels": []})",
         "at /groupGuid: \"1234\" is neither a GUID"},
        {"index not a number",
         R"({"kind": "group", "groupGuid": "null", "channels": [{"index": "one", "type": "null"}]})",
         "at /channels/0/index: expected an integer"},
        {"number out of range",
         R"({"kind": "group", "groupGuid": "null", "startChannel": 4294967296, "channels": []})",
         "at /startChannel: the integer 4294967296 lies outside"},
        {"text too long for its field",
         R"({"kind": "group", "groupGuid": "null", "channels": [{"index": 0, "type": "null",
             "interface": "publiccall", "publicCall": {"poolName": "01234567890123456789012345678901234567890123456789012345678901234567890123456789"}}]})",
         "at /channels/0/publicCall/poolName: the text has 80 bytes"},
        {"unknown interface",
         R"({"kind": "group", "groupGuid": "null", "channels": [{"index": 0, "type": "null", "interface": "private"}]})",
         "at /channels/0/interface: unknown interface type"},
        {"bad hex",
         R"({"kind": "group", "groupGuid": "null", "channels": [{"index": 0, "type": "null",
             "blocks": [{"tag": "QQQQ", "chunks": ["abc"]}]}]})",
         "at /channels/0/blocks/0/chunks/0: expected an even number"},
        {"block without layout", R"({"kind": "group", "groupGuid": "null", "channels": [{"index": 0,
             "type": "null", "blocks": [{"tag": "QQQQ", "value": 1}]}]})",
         "at /channels/0/blocks/0: no layout is known for the block QQQQ"},
        {"tag too long", R"({"kind": "group", "groupGuid": "null", "channels": [{"index": 0,
             "type": "null", "blocks": [{"tag": "TOOLONG"}]}]})",
         "at /channels/0/blocks/0/tag: a tag has 1 to 4 characters"},
        {"missing module file", R"({"kind": "project", "modules": [{"type": "null",
             "version": [1, 43, 1], "checksum": "no-such.dll"}]})",
         "at /modules/0/checksum: the file no-such.dll was not found"},
        {"short version", R"({"kind": "project", "modules": [{"type": "null", "version": [1, 43],
             "checksum": 0}]})",
         "at /modules/0/version: expected three version values"},
        {"bad base64", R"({"kind": "project", "libraries": [{"copy": {"base64": "###="}}]})",
         "at /libraries/0/copy/base64: not valid base64"},
        {"unknown layer", R"({"kind": "project", "layers": ["rot13"]})", "at /layers/0"},
    };
    orvtest::TempDir dir;
    // Every case reuses the same two file names. Nothing deletes out.bin in between, so a case
    // that wrongly writes it makes the later cases fail as well; look at the first failure.
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(dir.File("in.json"), c.document);
        const ToolRun run = RunTool(StageDir() + "/orvane-build " + dir.File("in.json") + " -o " +
                                        dir.File("out.bin"),
                                    dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(dir.File("in.json")), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(c.place), std::string::npos) << run.errors;
        // A stream on a file that does not exist fails to open and is not good, so this checks
        // that there is no output at all.
        EXPECT_FALSE(std::ifstream(dir.File("out.bin")).good());
    }
}

TEST(MalformedTest, DumpRejectsDamagedFilesNamingTheOffset) {
    // Tag and a zero length make 8 bytes, so whatever a case appends starts at offset 8.
    const std::string group = std::string("KRYG") + std::string(4, '\0');
    // The item length 0x40 promises 64 bytes where none follow, and is reported at the item's
    // start, offset 8. In the next case length 4 leaves room for the size field alone, yet the
    // size says 9; that field lies at 8 + 4 + 4 = 16. Literals holding zero bytes are given an
    // explicit length, since they would otherwise end at the first zero.
    const struct {
        const char* name;
        std::string bytes;
        const char* place;
    } cases[] = {
        {"empty", "", "the file is empty"},
        {"not tagged", "hello", "at byte offset 0: 5 bytes left over"},
        {"unknown kind", Framed("WAVE", "x"), "at byte offset 0: the first tag WAVE"},
        {"length past the end", group + "CHCO" + std::string("\x40\0\0\0", 4), "at byte offset 8"},
        {"chunk past its item", group + "CHCO" + std::string("\x04\0\0\0\x09\0\0\0", 8),
         "at byte offset 16"},
        {"header cut short", group + "CHC", "at byte offset 8"},
        {"zero inside a tag", group + std::string("C\0HO\0\0\0\0", 8), "at byte offset 8"},
    };
    orvtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(dir.File("in.cgr"), c.bytes);
        const ToolRun run = RunTool(
            StageDir() + "/orvane-dump " + dir.File("in.cgr") + " -o " + dir.File("out.json"), dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(dir.File("in.cgr")), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(c.place), std::string::npos) << run.errors;
        EXPECT_FALSE(std::ifstream(dir.File("out.json")).good());
    }
    // An input that cannot be opened is reported like a damaged one, with its name and status 1.
    const ToolRun missing = RunTool(StageDir() + "/orvane-dump " + dir.File("missing.cgr"), dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("missing.cgr"), std::string::npos);
}

// Goes from JSON to a group file, back to JSON and to a second group file, through the real
// programs. The null entry keeps slot 0 empty, so the named channel stays at index 1.
TEST(MalformedTest, ProgramsRoundTripThroughFiles) {
    orvtest::TempDir dir;
    WriteText(dir.File("in.json"), R"({"kind": "group", "poolName": "P",
        "groupGuid": "00000000-0000-0000-0000-000000000001",
        "channels": [null, {"index": 1, "type": "fileloader", "name": "A", "links": []}]})");
    // Each step reads the file the step before wrote, so a failure has to end the test here.
    ASSERT_EQ(
        RunTool(StageDir() + "/orvane-build " + dir.File("in.json") + " -o " + dir.File("a.cgr"),
                dir)
            .status,
        0);
    ASSERT_EQ(
        RunTool(StageDir() + "/orvane-dump " + dir.File("a.cgr") + " -o " + dir.File("a.json"), dir)
            .status,
        0);
    ASSERT_EQ(
        RunTool(StageDir() + "/orvane-build " + dir.File("a.json") + " -o " + dir.File("b.cgr"),
                dir)
            .status,
        0);
    // Equal bytes show that the dump kept everything the build needs to write the same file again.
    EXPECT_EQ(orvtest::ReadFile(dir.File("a.cgr")), orvtest::ReadFile(dir.File("b.cgr")));
    // The search text includes the space after the colon, so it also depends on how the dump lays
    // out its JSON.
    EXPECT_NE(orvtest::ReadFile(dir.File("a.json")).find("\"name\": \"A\""), std::string::npos);
}

} // namespace
