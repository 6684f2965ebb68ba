// orvane-build checks a group's links against the installed channel types before it writes
// anything, makes a group GUID when the document has none, and dumps name the types.
#include "ToolsFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace toolstest;

namespace {

// Outcome of one orvane-build run. Warnings arrive in errors as well as refusals, so status 0
// alone does not show that the program was silent.
struct Build {
    int status;
    std::string errors;
};

// Runs orvane-build on the document from inside the test's own directory. The input name is fixed,
// which lets the tests expect "in.group.json" in messages, and dir may be used for several runs in
// a row.
Build RunBuild(const orvtest::TempDir& dir, const std::string& document) {
    // The temporary stream closes at the end of this statement, so the document is on disk before
    // the program starts.
    std::ofstream(dir.File("in.group.json")) << document;
    // Takes away the result of an earlier run in the same directory; an out.cgr found afterwards
    // was therefore written by this run. Removing a file that does not exist is no error.
    std::filesystem::remove(dir.File("out.cgr"));
    const int status = orvtest::RunProgram(StageDir() + "/orvane-build",
                                           {dir.File("in.group.json"), "-o", dir.File("out.cgr")},
                                           dir.Path(), dir.File("errors"));
    return {status, orvtest::ReadFile(dir.File("errors"))};
}

// A motion channel "Ball" at index 0 whose links are `links`, over a vector, a float, a
// composed vector and a matrix public call.
std::string Group(const std::string& links, const std::string& call = "") {
    // Both arguments are pasted into the JSON text as they are, so a backslash in call must
    // already be escaped for JSON. An empty call becomes "in.cgr", which matches the in.group.json
    // that RunBuild writes, and so the default raises no warning about a missing group file.
    return R"({"kind": "group", "poolName": "Arena", "channels": [
      {"index": 0, "type": "motion", "name": "Ball", "links": [)" + links + R"(]},
      {"index": 1, "type": "vector", "name": "Where"},
      {"index": 2, "type": "float", "name": "Speed"},
      {"index": 3, "type": "composedvector", "name": "Steered"},
      {"index": 4, "type": "matrix", "name": "Frame", "interface": "publiccall",
       "publicCall": {"channelName": "Arena", "poolName": "World", "fileName": ")" +
           (call.empty() ? std::string("in.cgr") : call) + R"("},
       "links": [{"child": 2, "position": 0, "slot": 0}]}]})";
}

TEST(BuildCheckTest, RefusesBadLinksNamingFileChannelAndPosition) {
    orvtest::TempDir dir;
    struct Case {
        std::string links;
        std::string message; // empty: builds
    };
    // The link number in a message counts entries in the links array, while the position is the
    // link's own field: in the third case the second entry is at fault, giving "link 1 (position
    // 9)".
    const Case cases[] = {
        {R"({"child": 1, "position": 0}, {"child": 3, "position": 1}, {"child": 4, "position": 4})",
         ""},
        {R"({"child": 7, "position": 0})",
         "in.group.json: channel 0 \"Ball\", link 0 (position 0): there is no channel 7 in this "
         "group"},
        {R"({"child": 1, "position": 0}, {"child": 1, "position": 9})",
         "channel 0 \"Ball\", link 1 (position 9): there is no link position 9 (DX8 Motion has 0 "
         "\"Position Vector\""},
        {R"({"child": 2, "position": 2})",
         "channel 0 \"Ball\", link 0 (position 2): channel 2 \"Speed\" (float) is not accepted at "
         "\"Size Vector\", which takes vector"},
        {R"({"child": 1, "position": 3})",
         "channel 1 \"Where\" (vector) is not accepted at \"Look At Matrix\", which takes matrix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.links);
        const Build build = RunBuild(dir, Group(c.links));
        if (c.message.empty()) {
            EXPECT_EQ(build.status, 0) << build.errors;
            // Wholly empty output also rules out warnings, including the one for the public call
            // on channel 4.
            EXPECT_EQ(build.errors, "");
            EXPECT_TRUE(std::filesystem::exists(dir.File("out.cgr")));
        } else {
            EXPECT_EQ(build.status, 1);
            EXPECT_NE(build.errors.find(c.message), std::string::npos) << build.errors;
            EXPECT_FALSE(std::filesystem::exists(dir.File("out.cgr"))) << "nothing is written";
        }
    }
}

// A missing group file is only a warning: the exit status stays 0 and the output is still written.
TEST(BuildCheckTest, WarnsOfAPublicCallWhoseGroupFileIsNotBesideIt) {
    orvtest::TempDir dir;
    // Four backslashes here are two in the JSON text and one in the parsed name; the message then
    // shows the name with a forward slash.
    const Build build = RunBuild(dir, Group("", "levels\\\\world.cgr"));
    EXPECT_EQ(build.status, 0);
    EXPECT_NE(build.errors.find("warning: channel 4 \"Frame\": the public call's group file "
                                "\"levels/world.cgr\" is not beside this group"),
              std::string::npos)
        << build.errors;
    EXPECT_TRUE(std::filesystem::exists(dir.File("out.cgr")));

    // Present beside the group file, or as a source beside this document: no warning.
    std::filesystem::create_directories(dir.File("levels"));
    // An empty file is enough to silence the warning, since what counts is that it exists.
    std::ofstream(dir.File("levels/world.cgr")) << "";
    EXPECT_EQ(RunBuild(dir, Group("", "levels/world.cgr")).errors, "");
    // sky.group.json stands in for sky.cgr: the source's name with its ending exchanged.
    std::ofstream(dir.File("sky.group.json")) << "{}";
    EXPECT_EQ(RunBuild(dir, Group("", "sky.cgr")).errors, "");
}

TEST(BuildCheckTest, GroupWithoutGuidGetsOneFromItsContentAndDumpsNameTypes) {
    orvtest::TempDir dir;
    const std::string document = Group(R"({"child": 1, "position": 0})");
    ASSERT_EQ(RunBuild(dir, document).status, 0);
    const orvtools::Bytes first = ReadBytes(dir.File("out.cgr"));
    // RunBuild deletes out.cgr first, so the bytes compared next really come from a second run. A
    // random or time-based GUID would make them differ.
    ASSERT_EQ(RunBuild(dir, document).status, 0);
    EXPECT_EQ(ReadBytes(dir.File("out.cgr")), first) << "the same document, the same file";
    const orvtools::json dump = ExpectRoundTrip(first);
    EXPECT_NE(dump["groupGuid"], "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(dump["channels"][0]["type"], "motion");
    EXPECT_EQ(dump["channels"][3]["type"], "composedvector");

    // Only the links differ from the first document, so the GUID has to depend on them too. At
    // position -1 the float channel is accepted, though position 2 refuses it in the first test.
    ASSERT_EQ(RunBuild(dir, Group(R"({"child": 2, "position": -1})")).status, 0);
    EXPECT_NE(ExpectRoundTrip(ReadBytes(dir.File("out.cgr")))["groupGuid"], dump["groupGuid"])
        << "another group, another GUID";
}

} // namespace
