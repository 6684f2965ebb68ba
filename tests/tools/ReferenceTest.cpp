// The channel reference: docs/channels.md is what the generator writes for the build's modules,
// and a section follows the installed modules and the description files beside them.
#include "ToolsFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

using namespace toolstest;

namespace {

// A status of -1 means that the program gave no exit code: the pipe could not be opened or the
// process did not exit normally.
struct Output {
    int status = -1;
    std::string out;
    std::string err;
};

// The command goes through the shell and arguments are inserted unquoted, so a caller must quote a
// name with a space, as "DX8 Motion" is below.
Output RunCatalog(const std::string& arguments) {
    orvtest::TempDir dir;
    const std::string command =
        StageDir() + "/orvane-catalog " + arguments + " 2>" + dir.File("err");
    Output result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    // Output is read to its end before pclose waits for the program; closing earlier could cut the
    // program off while it still writes.
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
        result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose, when the program has finished writing its messages, and before dir
    // goes out of scope.
    result.err = orvtest::ReadFile(dir.File("err"));
    return result;
}

TEST(ChannelReferenceTest, CommittedReferenceIsWhatTheGeneratorWrites) {
    const Output generated = RunCatalog("--reference --install " + StageDir());
    ASSERT_EQ(generated.status, 0) << generated.err;
    EXPECT_EQ(generated.err, "") << "the descriptions disagree with the modules";
    const std::string committed = orvtest::ReadFile(ORVANE_SOURCE_DIR "/docs/channels.md");
    // A plain equality keeps gtest from printing both documents in full.
    EXPECT_TRUE(committed == generated.out)
        << "docs/channels.md is stale: run `cmake --build build --target channels-doc` and "
           "commit the result";
}

TEST(ChannelReferenceTest, SectionFollowsTheInstalledModuleAndItsDescription) {
    orvtest::TempDir install;
    InstallModules(install.Path()); // modules only, no description files
    const std::string motion = "3CF24E5B-2C2B-452F-A378-1EEED3A7D733";

    // This run must come before the description file is written, so that the later differences can
    // only come from that file.
    Output bare = RunCatalog("--install " + install.Path() + " motion");
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_NE(bare.out.find("No description is installed beside this module"), std::string::npos);
    EXPECT_NE(bare.out.find("| 4 | `Parent Matrix` | single | `matrix`"), std::string::npos)
        << "the link positions come from the module itself\n"
        << bare.out;

    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next run. Link key "4" belongs to the Parent Matrix row checked above.
    std::ofstream(install.File("channels/" + motion + ".json"))
        << R"({"summary": "Moves things.", "links": {"4": "what it rides on"}})";
    // Any of the type's names finds it: short name, GUID, display name, module file.
    for (const std::string& name : {std::string("MOTION"), motion, std::string("\"DX8 Motion\""),
                                    motion + ".dll"}) {
        const Output described = RunCatalog("--install " + install.Path() + " " + name);
        ASSERT_EQ(described.status, 0) << name << ": " << described.err;
        EXPECT_NE(described.out.find("Moves things."), std::string::npos) << name;
        EXPECT_NE(described.out.find("| none | what it rides on |"), std::string::npos)
            << described.out;
    }

    const Output unknown = RunCatalog("--install " + install.Path() + " spaceship");
    // Exactly 1 is expected, which also tells a reported error from a program that did not run
    // (-1).
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no installed channel type is called \"spaceship\""),
              std::string::npos);
}

} // namespace
