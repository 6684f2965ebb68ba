// What the player tells its user: the engine's errors and warnings on standard error as they
// happen, from the engine's start on (unless quiet), a line naming the group file (and channel)
// that failed to load, and a log file that each run starts anew unless asked to append.
#include "Files.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace orvtest;

namespace {

namespace fs = std::filesystem;

// The orbit example copied into `dir`; its project file's path.
std::string CopyOrbit(const TempDir& dir) {
    for (const auto& entry : fs::directory_iterator(StageDir() + "/examples/orbit"))
        fs::copy_file(entry.path(), dir.File(entry.path().filename().string()));
    return dir.File("orbit.orv");
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(PlayerMessagesTest, LoadFailuresAreShownWithTheFileAndChannelUnlessQuiet) {
    TempDir dir, registry;
    const std::string project = CopyOrbit(dir);
    const std::string world = dir.File("world.cgr");
    const std::string errors = dir.File("errors.txt");

    // A file that is not a group at all; then one whose channel 0 has a type not installed.
    {
        ASSERT_TRUE(WriteFileAtomically(world.c_str(), "junk", 4));
        ASSERT_EQ(RunProgram(StageDir() + "/orvane-play",
                             {"--headless", "--frames", "2", project}, registry.Path(), errors),
                  0);
        const std::string text = ReadFile(errors);
        const std::vector<std::string> expected = {
            "orvane-play: user error: The selected file is not a channel group. Most channel "
            "group files have the \".cgr\" extension. It could also be that the file is corrupt.\n",
            "orvane-play: the channel group file " + world + " could not be loaded\n",
            "orvane-play: error: Engine::LoadChannelGroup: Error loading channel group\n"};
        std::size_t at = 0;
        for (const std::string& line : expected) {
            const auto found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << text;
            at = found + line.size();
        }
    }
    {
        std::string bytes = ReadFile(StageDir() + "/examples/orbit/world.cgr");
        GUID motion;
        ASSERT_TRUE(GuidFromString("3CF24E5B-2C2B-452F-A378-1EEED3A7D733", &motion));
        unsigned char raw[16];
        GuidToBytes(motion, raw);
        const auto at = bytes.find(std::string(reinterpret_cast<char*>(raw), 16));
        ASSERT_NE(at, std::string::npos);
        bytes[at] ^= 0x55; // a type no module has
        ASSERT_TRUE(WriteFileAtomically(world.c_str(), bytes.data(), bytes.size()));
        ASSERT_EQ(RunProgram(StageDir() + "/orvane-play",
                             {"--headless", "--frames", "2", project}, registry.Path(), errors),
                  0);
        const std::string text = ReadFile(errors);
        EXPECT_NE(text.find("orvane-play: the channel group file " + world +
                            " could not be loaded (at channel 0, type 3CF24E0E-"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("orvane-play: error: Kry_ChannelGroup::LoadChannelGroup: Couldn't "
                            "find channel DLL!\n"),
                  std::string::npos)
            << text;
    }
    ASSERT_EQ(RunProgram(StageDir() + "/orvane-play",
                         {"--quiet", "--headless", "--frames", "2", project}, registry.Path(),
                         errors),
              0);
    EXPECT_EQ(ReadFile(errors), "") << "quiet";
}

// Messages of the engine's start (here: a file in the channel folder that is no module) are shown
// like later ones; information (which DirectX version the graphics channel found) goes only to
// the log.
TEST(PlayerMessagesTest, StartMessagesAreShownAndInformationIsOnlyLogged) {
    TempDir dir, registry;
    const fs::path install = fs::path(dir.Path()) / "orvane";
    CopyInstallation(install.string(), "scene");
    const std::string notes = (install / "channels" / "notes.dll").string();
    ASSERT_TRUE(WriteFileAtomically(notes.c_str(), "plain text", 10));

    const std::string errors = dir.File("errors.txt");
    const std::string log = dir.File("run.log");
    auto play = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--headless", "--frames", "2", "--log", log,
                                           (install / "examples/scene/scene.orv").string()});
        EXPECT_EQ(RunProgram((install / "orvane-play").string(), arguments, registry.Path(),
                             errors),
                  0);
        return ReadFile(errors);
    };
    const std::string shown = play({});
    EXPECT_NE(shown.find("orvane-play: error: Couldn't find DLL\norvane-play: error: " + notes +
                         "\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("DirectX"), std::string::npos) << shown;
    EXPECT_NE(ReadFile(log).find("user info: DirectX 8.1 or better installed\n"),
              std::string::npos);
    EXPECT_EQ(play({"--quiet"}), "") << "quiet";
}

TEST(PlayerMessagesTest, LogStartsAnewEachRunUnlessAppending) {
    TempDir dir, registry;
    const std::string project = CopyOrbit(dir);
    ASSERT_TRUE(WriteFileAtomically(dir.File("world.cgr").c_str(), "junk", 4));
    const std::string log = dir.File("run.log");
    auto play = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--quiet", "--headless", "--frames", "2", "--log",
                                               log};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(project);
        EXPECT_EQ(RunProgram(StageDir() + "/orvane-play", arguments, registry.Path()), 0);
        return ReadFile(log);
    };
    const std::string marker = "player: the channel group file";
    EXPECT_EQ(Count(play({}), marker), 1u);
    EXPECT_EQ(Count(play({}), marker), 1u) << "a new run, a new log";
    EXPECT_EQ(Count(play({"--log-append"}), marker), 2u);
}

} // namespace
