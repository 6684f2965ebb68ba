#include "ObjectDataInstallation.h"

#include "GraphicsTypes.h"
#include "KryFileSaver.h"
#include "Kry_ChannelGroup.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {
const char* const kModules[] = {
    ORVANE_STAGE_DIR "/channels/4189B74A-C0C6-40A0-9D5B-8E971AB46D48.dll",
    ORVANE_STAGE_DIR "/channels/510C813D-F6FA-456E-B18E-4919C9484BCE.dll",
};
} // namespace

FuzzInstallation* MakeObjectDataInstallation(const std::string& folder) {
    auto* installation = new FuzzInstallation(folder);
    for (const char* module : kModules)
        fs::copy_file(module, folder + "/channels/" + fs::path(module).filename().string());
    // The platform libraries beside channels/, as installed: the modules find the device
    // library there, which the harness does not load itself.
    for (const auto& entry : fs::directory_iterator(ORVANE_STAGE_DIR))
        if (entry.path().extension() == ".so" &&
            !fs::exists(folder + "/" + entry.path().filename().string()))
            fs::copy_file(entry.path(), folder + "/" + entry.path().filename().string());
    installation->Start();
    return installation;
}

std::string SaveGroup(EngineInterface* engine, Kry_ChannelGroup& group) {
    KryFileSaver saver(engine);
    saver.OpenMemory();
    group.SaveChannelGroup(saver);
    return std::string(saver.GetBuffer() ? saver.GetBuffer() : "", saver.GetBufferSize());
}
