#include "FuzzInstallation.h"

#include "DebugOutPut.h"
#include "EngineGlobals.h"
#include "EngineInterfaceExt.h"
#include "MessageBox.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
const char* const kModules[] = {
    ORVANE_STAGE_DIR "/channels/fileloader.dll",
    ORVANE_STAGE_DIR "/channels/Directory.dll",
    ORVANE_STAGE_DIR "/channels/108C5C2D-560A-49D1-8370-DA8DB8E28B1C.dll",
    ORVANE_STAGE_DIR "/channels/FC41DA1C-5138-43D6-A60D-3C3D62BEFA95.dll",
    ORVANE_TEST_MODULE_DIR "/orvtest-value.dll",
    ORVANE_TEST_MODULE_DIR "/orvtest-other.dll",
};

DebugOutPut silentSink; // the base sink drops every message
} // namespace

FuzzInstallation::FuzzInstallation(std::string folder, const std::vector<std::string>& modules)
    : folder_(std::move(folder)) {
    fs::remove_all(folder_);
    fs::create_directories(folder_ + "/channels");
    fs::create_directories(folder_ + "/registry");
    for (const char* module : kModules)
        fs::copy_file(module, folder_ + "/channels/" + fs::path(module).filename().string());
    for (const std::string& module : modules)
        fs::copy_file(ORVANE_STAGE_DIR "/channels/" + module, folder_ + "/channels/" + module);
    // The platform libraries beside channels/, as installed: modules that link the device
    // library find it there, as the harness does not load it itself.
    for (const auto& entry : fs::directory_iterator(ORVANE_STAGE_DIR))
        if (entry.path().extension() == ".so")
            fs::copy_file(entry.path(), folder_ + "/" + entry.path().filename().string());
    // libFuzzer keeps the coverage counters of every instrumented module it has seen; a module
    // the engine unloads again (it does, after reading its type) would leave them unmapped.
    setenv("ORVANE_KEEP_MODULES_LOADED", "1", 1);
    setenv("ORVANE_REGISTRY_ROOT", (folder_ + "/registry").c_str(), 1);
    debugOutPut = &silentSink;
    GetHeadlessMessageBoxPresenter().SetQuiet(true);
}

FuzzInstallation::~FuzzInstallation() {
    Stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

EngineInterface* FuzzInstallation::Start() {
    Stop();
    engine_ = std::make_unique<EngineInterface>();
    globalEngine = engine_.get();
    engine_->interfaceExt->SetInstallDir(folder_.c_str());
    engine_->interfaceExt->SetOrvaneRegKey("Software\\OrvaneFuzz");
    engine_->interfaceExt->InitEngine(nullptr, "OrvaneFuzz");
    return engine_.get();
}

void FuzzInstallation::Stop() {
    if (!engine_) return;
    engine_->interfaceExt->Release();
    engine_.reset();
    globalEngine = nullptr;
}
