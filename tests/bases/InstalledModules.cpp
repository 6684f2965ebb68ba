#include "InstalledModules.h"

#include "ChannelList.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace orvtest {

InstalledModulesTest::InstalledModulesTest() {
    globalEngine = &engine;
    const char* stage = std::getenv("ORVANE_STAGE_DIR");
    fs::path channels = fs::path(install.Path()) / "channels";
    fs::create_directories(channels);
    if (!stage)
        ADD_FAILURE() << "ORVANE_STAGE_DIR names no staged build; run the tests through ctest";
    if (stage) {
        for (const auto& entry : fs::directory_iterator(fs::path(stage) / "channels")) {
            if (entry.path().extension() != ".dll") continue;
            fs::copy_file(entry.path(), channels / entry.path().filename());
            installed.push_back(entry.path().filename().string());
        }
        // The platform libraries lie in the installation's root (linked here,
        // not copied), where modules that need them (the direct graphics
        // module needs the device library) find them through their run path.
        for (const auto& entry : fs::directory_iterator(stage))
            if (entry.path().extension() == ".so")
                fs::create_symlink(entry.path(),
                                   fs::path(install.Path()) / entry.path().filename());
    }
    ext->SetInstallDir(install.Path().c_str());
    ext->SetOrvaneRegKey("Software\\OrvaneTest");
    if (!ext->InitEngine(nullptr, "Test")) ADD_FAILURE() << "the engine did not start";
    // Entered one by one as well: the folder scan needs the directory module,
    // which may not be among the staged modules.
    if (ChannelList* list = ext->GetChannelList()) {
        for (const std::string& name : installed) {
            std::string file = (channels / name).string();
            list->AddItemFromFile(file.data());
        }
    }
    group = engine.CreateNewGroup("Test", false, 0);
    // A new group's count lies one below the engine's, so channels compute
    // from the first frame on; the tests run inside that first frame.
    NextFrame();
}

InstalledModulesTest::~InstalledModulesTest() {
    ext->Release();
    globalEngine = nullptr;
}

Kry_Channel* InstalledModulesTest::Create(const GUID& type, bool withChildren,
                                          Kry_ChannelGroup* into) {
    return engine.InitChannelFromType(type, into ? into : group, withChildren);
}

bool InstalledModulesTest::IsInstalled(const std::string& moduleFile) const {
    for (const std::string& name : installed)
        if (name == moduleFile) return true;
    return false;
}

} // namespace orvtest
