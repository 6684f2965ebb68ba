/*
 * Prepares a temporary installation from the staged build, runs an engine on it for each test, and
 * holds the round-trip check the tests share. SetUp installs the modules before it starts the
 * engine, and TearDown releases the engine unless the test has already done so and set released.
 * Helpers that return a value report failures without stopping the test, so callers may get empty
 * bytes or a null channel.
 */
#include "ToolsFixture.h"

#include <cstdlib>
#include <filesystem>

namespace toolstest {

// Empty when the variable is not set, which SetUp turns into a failure.
std::string StageDir() {
    const char* stage = std::getenv("ORVANE_STAGE_DIR");
    return stage ? stage : "";
}

void InstallModules(const std::string& installDir) {
    namespace fs = std::filesystem;
    fs::create_directories(installDir + "/channels");
    for (const auto& entry : fs::directory_iterator(StageDir() + "/channels"))
        if (entry.path().extension() == ".dll")
            fs::copy_file(entry.path(),
                          installDir + "/channels/" + entry.path().filename().string(),
                          fs::copy_options::overwrite_existing);
    // The platform libraries lie in the installation's root (linked here, not
    // copied), where modules that need them (the direct graphics module needs
    // the device library) find them through their run path.
    for (const auto& entry : fs::directory_iterator(StageDir()))
        if (entry.path().extension() == ".so" &&
            !fs::exists(installDir + "/" + entry.path().filename().string()))
            fs::create_symlink(entry.path(), installDir + "/" + entry.path().filename().string());
}

orvtools::Bytes ReadBytes(const std::string& path) {
    orvtools::Bytes bytes;
    std::string error;
    EXPECT_TRUE(orvtools::ReadWholeFile(path, &bytes, &error)) << error;
    return bytes;
}

orvtools::json ExpectRoundTrip(const orvtools::Bytes& file) {
    std::vector<std::string> notes;
    const orvtools::json dump = orvtools::DumpFile(file, &notes);
    // The context is empty on purpose: a dump must hold all that is needed to rebuild its file.
    const orvtools::Bytes built = orvtools::BuildFile(dump, orvtools::BuildContext{});
    EXPECT_TRUE(built == file) << "build of the dump differs from the file";
    std::vector<std::string> notesAgain;
    EXPECT_EQ(orvtools::DumpFile(built, &notesAgain), dump);
    return dump;
}

void EngineFixture::SetUp() {
    ASSERT_FALSE(StageDir().empty()) << "ORVANE_STAGE_DIR is not set";
    InstallModules(install.Path());
    // Set before InitEngine and cleared after Release, so the global covers the engine's whole
    // running time.
    globalEngine = &engine;
    ext->SetInstallDir(install.Path().c_str());
    ext->SetOrvaneRegKey("Software\\OrvaneToolsTest");
    ASSERT_TRUE(ext->InitEngine(nullptr, "ToolsTest"));
}

void EngineFixture::TearDown() {
    if (!released) ext->Release();
    globalEngine = nullptr;
}

Kry_Channel* EngineFixture::Add(Kry_ChannelGroup* group, const GUID& type) {
    Kry_Channel* channel = engine.InitChannelFromType(type, nullptr, false);
    EXPECT_NE(channel, nullptr);
    if (channel) group->AddChannel(channel);
    return channel;
}

} // namespace toolstest
