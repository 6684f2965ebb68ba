// orvane-play fed from a scripted input file: a project whose start channel reads user input
// runs through the script, and a script with a bad line stops the player before it starts,
// naming the file and the line.
#include "Files.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvtest;

namespace {

// ASSERT_TRUE needs a function returning void. On failure it leaves only this helper: the test is
// marked as failed, but the caller goes on with its next statement.
void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WriteFileAtomically(path.c_str(), text.data(), text.size())) << path;
}

// The tests run the staged programs as separate processes, so they can judge only exit codes and
// the files written. Each test gets its own temporary directories for the files and for the
// registry.
class PlayerInputTest : public ::testing::Test {
protected:
    // A project whose start channel is a user input channel asking for the space bar.
    void WriteProject() {
        // startChannel 0 refers to the entry with index 0, the only channel, so running the
        // project evaluates the user input channel directly.
        Write(dir.File("input.group.json"), R"({
  "kind": "group", "poolName": "Main",
  "groupGuid": "0F3C6E2A-5B7D-4E19-8A64-2C1D9E0B7A11",
  "startChannel": 0,
  "channels": [{"index": 0, "type": "C9B8785C-C2E3-4878-9086-D5E07A18E12F",
                "name": "Jump"}]
})");
        Write(dir.File("input.project.json"), R"({
  "kind": "project", "editorVersion": 1, "startGroup": "input.cgr",
  "engineVersion": 100005, "keepRunning": true, "modules": []
})");
        const std::string build = StageDir() + "/orvane-build";
        // The group is built first, under the name input.cgr that the project gives as its
        // startGroup. Both results end up in the same directory, and a failing build puts its own
        // error text into the test's message.
        ASSERT_EQ(RunProgram(build, {dir.File("input.group.json"), "-o", dir.File("input.cgr")},
                             registry.Path(), dir.File("build.err")),
                  0)
            << ReadFile(dir.File("build.err"));
        ASSERT_EQ(RunProgram(build, {dir.File("input.project.json"), "-o", dir.File("input.orv")},
                             registry.Path(), dir.File("build.err")),
                  0)
            << ReadFile(dir.File("build.err"));
    }
    // Returns the player's exit code and leaves its error output in play.err, where the tests look
    // for the message.
    int Play(const std::vector<std::string>& arguments) {
        return RunProgram(StageDir() + "/orvane-play", arguments, registry.Path(),
                          dir.File("play.err"));
    }

    TempDir dir;
    TempDir registry;
};

TEST_F(PlayerInputTest, ProjectRunsThroughItsScript) {
    WriteProject();
    Write(dir.File("keys.txt"), "# press and release the space bar, wiggle the mouse\n"
                                "frame 1 key down SPACE\n"
                                "frame 2 mouse move 5 -3\n"
                                "frame 3 key up SPACE\n"
                                "frame 3 focus off\n"
                                "frame 4 focus on\n"
                                "frame 900 key down A\n"); // after the run: never applied
    // Six frames, 0 to 5, cover every event of the script except the one at frame 900. That one
    // shows that events beyond the end of the run do no harm.
    const std::string log = dir.File("engine.log");
    ASSERT_EQ(Play({"--headless", "--frames", "6", "--fixed-step", "16", "--input",
                    dir.File("keys.txt"), "--log", log, dir.File("input.orv")}),
              0)
        << ReadFile(dir.File("play.err"));
    // The channel found the engine's DirectInput manager.
    const std::string messages = ReadFile(log);
    // The exit code alone would not prove that input was connected: a channel that finds no
    // manager only reports it and goes on answering without input. The log has to be searched for
    // that report.
    EXPECT_EQ(messages.find("Error creating unique channel"), std::string::npos) << messages;
}

TEST_F(PlayerInputTest, BadScriptStopsThePlayerWithFileAndLine) {
    Write(dir.File("bad.txt"), "frame 1 key down SPACE\nframe 2 key down NOSUCHKEY\n");
    const std::string example = StageDir() + "/examples/orbit/orbit.orv";
    // The last row puts --input at the end, where no value can follow. All three rows expect the
    // same exit code, so only the message tells a bad script from a missing file or a missing
    // argument.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--headless", "--input", dir.File("bad.txt"), example},
         dir.File("bad.txt") + ":2: unknown key 'NOSUCHKEY' (a key name or a code 0x00 to 0xFF)"},
        {{"--headless", "--input", dir.File("missing.txt"), example},
         dir.File("missing.txt") + ": cannot be read"},
        {{"--headless", example, "--input"}, "--input needs a value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Play(c.arguments), 64) << c.error;
        const std::string errors = ReadFile(dir.File("play.err"));
        EXPECT_NE(errors.find("orvane-play: " + c.error), std::string::npos) << errors;
    }
}

} // namespace
