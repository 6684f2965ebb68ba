// Feeds arbitrary bytes to the project loader as a project file. Whatever the
// input, loading must end with a result code, never a crash, an out-of-bounds
// access or a hang, and must install nothing without consent.
#include "EngineControl.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Files.h"
#include "FuzzScratch.h"
#include "MessageBox.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// One engine on a scratch folder, set up at the first input and shared by all later ones, so state
// left by one input can reach the next.
struct Installation {
    std::string root;
    std::string project;
    EngineControl* control = nullptr;

    Installation() {
        std::string pattern = FuzzScratchRoot() + "/orvane-fuzz-XXXXXX";
        root = mkdtemp(pattern.data());
        setenv("ORVANE_KEEP_MODULES_LOADED", "1", 1);
        setenv("ORVANE_REGISTRY_ROOT", (root + "/registry").c_str(), 1);
        fs::create_directories(root + "/channels");
        // The check after each load accepts just these four names in the channels folder. A module
        // added here must be added there too, or the first input that gets that far aborts.
        for (const char* module :
             {"fileloader.dll", "Directory.dll", "108C5C2D-560A-49D1-8370-DA8DB8E28B1C.dll",
              "0DE141BF-025D-4313-94AF-BE13150C6458.dll"})
            fs::copy_file(std::string(ORVANE_STAGE) + "/channels/" + module,
                          root + "/channels/" + module, fs::copy_options::overwrite_existing);
        GetHeadlessMessageBoxPresenter().SetQuiet(true);
        control = GetEngineControlInstance();
        control->SetInstallDir(root.c_str());
        control->SetOrvaneRegKey("Software\\OrvaneFuzz");
        char className[] = "Fuzz";
        if (!control->InitEngine(nullptr, className, nullptr)) std::abort();
        EngineInterfaceExt* ext = control->GetEngineInterface()->interfaceExt;
        ext->SetRegData("WriteErrorLog", "Yes");
        // This is the refused consent that the checks after each load rely on.
        ext->SetRegData("InstallFromProject", "No");
        // Every input is written to this same path, so the command line is set once.
        project = root + "/input.orv";
        control->SetCommandLine(project.data());
    }
    ~Installation() {
        // The engine goes before the folder it runs from. The error code overload keeps a failed
        // removal from throwing out of the destructor.
        delete control;
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // A copy would delete the same engine and folder twice.
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Installation installation;
    // An input that could not be written is skipped, as loading would then not be testing these
    // bytes.
    if (!WriteFileAtomically(installation.project.c_str(), data, size)) return 0;
    int result = installation.control->LoadProject();
    // Results 0 to 4 are accepted, refusals included; anything else counts as a failure.
    if (result < 0 || result > 4) std::abort();
    // Nothing may be installed without consent.
    for (const auto& entry : fs::directory_iterator(installation.root + "/channels")) {
        std::string name = entry.path().filename().string();
        if (name != "fileloader.dll" && name != "Directory.dll" &&
            name != "108C5C2D-560A-49D1-8370-DA8DB8E28B1C.dll" &&
            name != "0DE141BF-025D-4313-94AF-BE13150C6458.dll")
            std::abort();
    }
    // The folder may exist as long as it is empty. Existence is tested first because is_empty
    // throws on a missing path.
    if (fs::exists(installation.root + "/3rd") && !fs::is_empty(installation.root + "/3rd"))
        std::abort();
    // The loop runs a few times whatever the result was, so that faults which show up only after
    // loading are reached as well.
    for (int i = 0; i < 4; ++i)
        installation.control->EngineLoop();
    return 0;
}
