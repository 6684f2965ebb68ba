/*
 * Builds a throwaway installation on disk and runs an engine on it for the module tests. The
 * constructor makes the channels folder and copies in the support modules; a test can add more
 * with Install before Start, which publishes the engine through globalEngine and then initialises
 * it on that folder. Stop undoes this, and both Start and the destructor go through it. The free
 * functions reach a channel's test values through exports of its library, and read or write whole
 * files as bytes.
 */
#include "ModuleFixture.h"

#include "Module.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace moduletest {

const std::vector<std::string> kSupportModules = {"fileloader.dll", "Directory.dll",
                                                  "108C5C2D-560A-49D1-8370-DA8DB8E28B1C.dll",
                                                  "FC41DA1C-5138-43D6-A60D-3C3D62BEFA95.dll"};

ModuleTest::ModuleTest() : install(root.File("install")) {
    fs::create_directories(install + "/channels");
    for (const std::string& module : kSupportModules)
        Install(module);
}

ModuleTest::~ModuleTest() {
    Stop();
}

// The "orvtest-" prefix picks the test module folder. For other names an unset ORVANE_STAGE_DIR
// records a fatal failure and returns from here, while the caller carries on without the module.
void ModuleTest::Install(const std::string& file, const std::string& subfolder,
                         const std::string& asName) {
    const bool testModule = file.rfind("orvtest-", 0) == 0;
    const char* stage = std::getenv("ORVANE_STAGE_DIR");
    ASSERT_TRUE(testModule || stage) << "ORVANE_STAGE_DIR is not set";
    const std::string source = testModule ? std::string(ORVANE_TEST_MODULE_DIR) + "/" + file
                                          : std::string(stage) + "/channels/" + file;
    const std::string folder = install + "/channels" + (subfolder.empty() ? "" : "/" + subfolder);
    fs::create_directories(folder);
    fs::copy_file(source, folder + "/" + (asName.empty() ? file : asName),
                  fs::copy_options::overwrite_existing);
}

std::string ModuleTest::ModulePath(const std::string& file, const std::string& subfolder) const {
    return install + "/channels/" + (subfolder.empty() ? "" : subfolder + "/") + file;
}

EngineInterface* ModuleTest::Start() {
    Stop();
    engine = std::make_unique<EngineInterface>();
    globalEngine = engine.get();
    Ext()->SetInstallDir(install.c_str());
    Ext()->SetOrvaneRegKey("Software\\OrvaneModuleTest");
    EXPECT_TRUE(Ext()->InitEngine(nullptr, "ModuleTest"));
    return engine.get();
}

void ModuleTest::Stop() {
    // Release is reached through engine, so it has to come before the reset. A repeated Stop finds
    // no engine and does nothing.
    if (!engine) return;
    Ext()->Release();
    engine.reset();
    globalEngine = nullptr;
}

std::vector<std::string> ModuleTest::TakeMessages() {
    std::vector<std::string> texts = sink.Texts();
    sink.messages.clear();
    return texts;
}

namespace {
// A null channel gives a null function, which the accessors below turn into null, an empty string,
// -1 or no action.
template <typename Function> Function Export(Kry_Channel* channel, const char* name) {
    if (!channel) return nullptr;
    return GetProcAddressAs<Function>(channel->dllInstance, name);
}
} // namespace

std::int32_t* ValueOf(Kry_Channel* channel) {
    auto get = Export<std::int32_t* (*)(Kry_Channel*)>(channel, "TestValueOf");
    return get ? get(channel) : nullptr;
}

void SetLabel(Kry_Channel* channel, const char* label) {
    if (auto set = Export<void (*)(Kry_Channel*, const char*)>(channel, "TestSetLabel"))
        set(channel, label);
}

std::string LabelOf(Kry_Channel* channel) {
    auto get = Export<const char* (*)(Kry_Channel*)>(channel, "TestLabelOf");
    const char* label = get ? get(channel) : nullptr;
    return label ? label : "";
}

int InitializationsOf(Kry_Channel* channel) {
    auto get = Export<int (*)(Kry_Channel*)>(channel, "TestInitializationsOf");
    // -1 keeps a missing channel or export apart from a count of zero.
    return get ? get(channel) : -1;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // An unopened file inserts nothing, so it reads the same as an empty one.
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace moduletest
