#include "ValueOperatorInstallation.h"

#include "DebugOutPut.h"
#include "EngineGlobals.h"
#include "EngineInterfaceExt.h"
#include "MessageBox.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
const char* const kModules[] = {
    "fileloader.dll",
    "Directory.dll",
    "108C5C2D-560A-49D1-8370-DA8DB8E28B1C.dll", // file saver
    "EB46D8CC-28E9-4492-A60F-4753064D0166.dll", // float
    "DAF2E386-9717-42DA-B579-CD48A0DEEEA1.dll", // vector
    "8DCD4A5E-55AF-40F4-93B3-F3E85FD2D628.dll", // matrix
    "6E6FB247-4627-4FBE-8973-48344F23881E.dll", // text
    "5FE055B0-4269-4B25-9F31-157C835EC678.dll", // timing
    "00C0376A-81D5-4654-9C75-4B1C5938AFA2.dll", // value operator
};

DebugOutPut silentSink; // the base sink drops every message
} // namespace

ValueOperatorInstallation::ValueOperatorInstallation(std::string folder)
    : folder_(std::move(folder)) {
    fs::remove_all(folder_);
    fs::create_directories(folder_ + "/channels");
    fs::create_directories(folder_ + "/registry");
    for (const char* module : kModules)
        fs::copy_file(std::string(ORVANE_STAGE_DIR "/channels/") + module,
                      folder_ + "/channels/" + module);
    // libFuzzer keeps the coverage counters of every instrumented module it has seen; a module
    // the engine unloads again (it does, after reading its type) would leave them unmapped.
    setenv("ORVANE_KEEP_MODULES_LOADED", "1", 1);
    setenv("ORVANE_REGISTRY_ROOT", (folder_ + "/registry").c_str(), 1);
    debugOutPut = &silentSink;
    GetHeadlessMessageBoxPresenter().SetQuiet(true);
}

ValueOperatorInstallation::~ValueOperatorInstallation() {
    Stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

EngineInterface* ValueOperatorInstallation::Start() {
    Stop();
    engine_ = std::make_unique<EngineInterface>();
    globalEngine = engine_.get();
    engine_->interfaceExt->SetInstallDir(folder_.c_str());
    engine_->interfaceExt->SetOrvaneRegKey("Software\\OrvaneFuzz");
    engine_->interfaceExt->InitEngine(nullptr, "OrvaneFuzz");
    return engine_.get();
}

void ValueOperatorInstallation::Stop() {
    if (!engine_) return;
    engine_->interfaceExt->Release();
    engine_.reset();
    globalEngine = nullptr;
}
