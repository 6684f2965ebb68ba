// The example projects the build makes: every file round-trips through the tools fully
// decoded, and the orbit project runs in the engine with its public calls and parameter
// resolved across its three groups.
#include "ToolsFixture.h"

#include <array>
#include <cmath>
#include <filesystem>

using namespace orvtools;
using namespace toolstest;

namespace {

namespace fs = std::filesystem;

TEST(ExampleFilesTest, EveryExampleFileRoundTripsFullyDecoded) {
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(StageDir() + "/examples")) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".cgr" && extension != ".orv") continue;
        SCOPED_TRACE(entry.path().string());
        const json dump = ExpectRoundTrip(ReadBytes(entry.path().string()));
        EXPECT_FALSE(dump.contains("items"));
        for (const json& channel : dump.value("channels", json::array()))
            EXPECT_TRUE(channel.is_null() || !channel.contains("items"));
        ++files;
    }
    EXPECT_GE(files, 4);
}

class OrbitExampleTest : public EngineFixture {};

// The translation of a motion channel's saved matrix (its last row).
std::array<double, 3> SavedTranslation(Kry_ChannelGroup* group, const std::string& file) {
    EXPECT_TRUE(group->SaveChannelGroup(file.c_str()));
    std::vector<std::string> notes;
    const json dump = DumpFile(ReadBytes(file), &notes);
    for (const json& block : dump["channels"][0]["blocks"])
        if (block["tag"] == "MMAT") {
            const json& m = block["matrix"];
            return {m[12].get<double>(), m[13].get<double>(), m[14].get<double>()};
        }
    ADD_FAILURE() << "no matrix block";
    return {0, 0, 0};
}

TEST_F(OrbitExampleTest, RunsWithItsCallsAndParameterResolved) {
    fs::copy(StageDir() + "/examples/orbit", install.File("orbit"));
    ASSERT_EQ(ext->InitializeORVFile(install.File("orbit/orbit.orv").c_str()), 0)
        << "the recorded module checksums do not match the staged modules";
    Kry_ChannelGroup* main = ext->GetORVStartGroup();
    ASSERT_NE(main, nullptr);
    ext->IncreaseTreeCount();
    main->CallStartChannel();

    Kry_ChannelGroup* orbit = engine.GetPoolGroup("Orbit", 0);
    Kry_ChannelGroup* world = engine.GetPoolGroup("World", 0);
    ASSERT_NE(orbit, nullptr) << "the public call did not load orbit.cgr";
    ASSERT_NE(world, nullptr) << "the nested public call did not load world.cgr";
    EXPECT_TRUE(sink.messages.empty()) << sink.Texts()[0];

    // The orbit frame sits at the centre that main passes as the parameter, turned by the
    // world frame about the vertical: 10 units from the world origin (0, 0, 100).
    const auto worldAt = SavedTranslation(world, install.File("w.cgr"));
    EXPECT_NEAR(worldAt[2], 100.0, 1e-4);
    const auto orbitAt = SavedTranslation(orbit, install.File("o.cgr"));
    const double distance =
        std::hypot(orbitAt[0] - worldAt[0], orbitAt[1] - worldAt[1], orbitAt[2] - worldAt[2]);
    EXPECT_NEAR(distance, 10.0, 1e-3);
}

} // namespace
