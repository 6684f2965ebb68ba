/*
 * Builds a throwaway installation on disk, starts an engine inside it and undoes both on
 * destruction. The order matters: the folders, settings location and module files come first, then
 * the engine starts, and last its channel list is filled from the copied modules. The destructor
 * goes the other way, releasing the engine before deleting its folder.
 */
#include "BenchInstallation.h"

#include "ChannelList.h"
#include "EngineGlobals.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

BenchInstallation::BenchInstallation() {
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters in this buffer, so pattern names the
    // real folder only once the call has succeeded.
    if (!mkdtemp(pattern.data())) {
        std::perror("orvane bench: no temporary folder");
        std::abort();
    }
    root_ = pattern;
    fs::create_directories(root_ / "channels");
    fs::create_directories(root_ / "registry");
    setenv("ORVANE_REGISTRY_ROOT", (root_ / "registry").c_str(), 1);
    for (const auto& entry : fs::directory_iterator(fs::path(ORVANE_STAGE_DIR) / "channels"))
        if (entry.path().extension() == ".dll")
            fs::copy_file(entry.path(), root_ / "channels" / entry.path().filename());
    // The device library, which the graphics modules need and a benchmark may not load
    // itself, lies in an installation's root.
    for (const auto& entry : fs::directory_iterator(fs::path(ORVANE_STAGE_DIR)))
        if (entry.path().extension() == ".so")
            fs::create_symlink(entry.path(), root_ / entry.path().filename());
    globalEngine = &engine;
    ext->SetInstallDir(root_.c_str());
    ext->SetOrvaneRegKey("Software\\OrvaneBench");
    ext->InitEngine(nullptr, "Bench");
    ext->SetWindowHandle(&window);
    for (const auto& entry : fs::directory_iterator(root_ / "channels")) {
        std::string file = entry.path().string();
        ext->GetChannelList()->AddItemFromFile(file.data());
    }
}

BenchInstallation::~BenchInstallation() {
    ext->Release();
    globalEngine = nullptr;
    // With an error_code a failed deletion is not thrown, which from a destructor would end the
    // program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}
