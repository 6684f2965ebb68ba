/*
 * Ties the engine's lifetime to one control object. The setters fill fixed buffers, InitEngine
 * hands the directory and key to a new engine before starting it, LoadProject opens a file and
 * finds its start group, and EngineLoop runs that group's start channel. The later steps do
 * nothing useful until InitEngine has set initialised. The error sink is also reachable through
 * the global debugOutPut, so the paths that delete it clear the global too.
 */
#include "EngineControl.h"

#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "EngineTestHooks.h"
#include "ErrorLogOutPut.h"
#include "Ixo_FileDialogChannel.h"
#include "Kry_ChannelGroup.h"
#include "MessageBox.h"

#include <cstring>
#include <new>

namespace {
// Cuts text to fit and terminates it: a 400-byte field keeps 399 characters. The size must be at
// least 1, or size - 1 wraps around.
void CopyCut(char* field, std::size_t size, const char* text) {
    std::size_t length = strnlen(text, size - 1);
    std::memcpy(field, text, length);
    field[length] = '\0';
}
} // namespace

EngineControl* GetEngineControlInstance() {
    return new (std::nothrow) EngineControl();
}

EngineControl::~EngineControl() {
    initialised = false;
    // The engine goes before the sink, so that messages sent during its teardown still have
    // somewhere to go.
    if (engine && engine->interfaceExt) engine->interfaceExt->Release();
    delete engine;
    engine = nullptr;
    // Another sink may have been installed since; only our own is cleared.
    if (debugOutPut == errorLog) debugOutPut = nullptr;
    delete errorLog;
    errorLog = nullptr;
}

// The engine gets its copy during InitEngine, so a later call changes only the buffer here. Null
// keeps the earlier value.
void EngineControl::SetInstallDir(const char* directory) {
    if (directory) CopyCut(installDir, sizeof installDir, directory);
}

void EngineControl::SetOrvaneRegKey(const char* key) {
    if (key) CopyCut(regKey, sizeof regKey, key);
}

void EngineControl::SetCommandLine(char* text) {
    if (text) CopyCut(commandLine, sizeof commandLine, text);
}

bool EngineControl::InitEngine(HINSTANCE instance, char* engineClassName, HWND window) {
    // One engine per control: a second engine would replace the first with its
    // groups and modules still alive, so the running one is kept and the call
    // refused.
    if (engine) {
        engine->showErrorMessage("EngineControl::InitEngine: The engine is already initialised");
        return false;
    }
    initialised = false;
    engine = TakeSimulatedAllocationFailure(EngineAllocationFailure::EngineInterface)
                 ? nullptr
                 : new (std::nothrow) EngineInterface();
    if (engine && engine->interfaceExt) {
        // The settings must arrive before the engine starts, because Engine::InitEngine builds its
        // module folders from the install directory.
        engine->interfaceExt->SetInstallDir(installDir);
        engine->interfaceExt->SetOrvaneRegKey(regKey);
    }
    // A sink kept from a start that ran out of memory has no engine to log
    // through; the new engine gets its own.
    if (errorLog) {
        if (debugOutPut == errorLog) debugOutPut = nullptr;
        delete errorLog;
    }
    errorLog = new (std::nothrow) ErrorLogOutPut(engine);
    // Installed before the engine starts, so that messages from the start are logged.
    debugOutPut = errorLog;
    if (!engine) {
        MessageBoxA(nullptr, "EngineControl::InitEngine: Out of memory", "Orvane Error", MB_OK);
        return false;
    }
    if (!engine->interfaceExt || !engine->interfaceExt->InitEngine(instance, engineClassName)) {
        MessageBoxA(engine->GetWindowHandle(),
                    "An error occured during the initalization of Orvane", "Orvane Error",
                    MB_OK | MB_ICONERROR);
        // Undoes the whole start. With engine null again, the host may call InitEngine once more.
        debugOutPut = nullptr;
        delete errorLog;
        errorLog = nullptr;
        if (engine->interfaceExt) engine->interfaceExt->Release();
        delete engine;
        engine = nullptr;
        return false;
    }
    engine->interfaceExt->SetWindowHandle(window);
    initialised = true;
    return true;
}

// Returns 0 on success, 1 when the engine is not ready, the path is too long or the dialog channel
// is unavailable, 3 when no file was chosen, and 4 when the project has no start group. Other
// values come from InitializeORVFile.
int EngineControl::LoadProject() {
    if (!initialised || !engine || !engine->interfaceExt) return 1;
    char path[260] = {};
    if (commandLine[0]) {
        // A command line longer than the path buffer is refused rather than
        // cut, which could name another file.
        if (std::strlen(commandLine) >= sizeof path) {
            // The buffer holds 259 characters and a terminator, so a command line of 260 is
            // refused.
            engine->interfaceExt->ReleaseGroups();
            engine->showErrorMessage("EngineControl::LoadProject(): Project path too long:",
                                     commandLine);
            return 1;
        }
        std::strcpy(path, commandLine);
    } else {
        Kry_Channel* channel = engine->InitChannelFromType(kFileDialogChannelGuid, nullptr, false);
        auto* dialog = dynamic_cast<Ixo_FileDialogChannel*>(channel);
        if (!dialog) {
            // The channel is either null, which delete accepts, or of another type.
            delete channel;
            engine->showErrorMessage(
                "EngineControl::LoadProject(): Error loading the File Dialog channel");
            return 1;
        }
        dialog->ShowOpenFileDialog("Orvane file (*.orv)", "orv", path);
        path[sizeof path - 1] = '\0';
        delete dialog;
    }
    // The old project is closed before the path is tested, so cancelling the dialog also leaves no
    // project loaded.
    engine->interfaceExt->ReleaseGroups();
    startGroup = nullptr;
    if (!path[0]) return 3;
    int result = engine->interfaceExt->InitializeORVFile(path);
    if (result != 0) {
        if (result == 2) {
            MessageBoxA(engine->GetWindowHandle(),
                        "Failed loading this project, please update to the latest version. \n\rYou "
                        "should use "
                        "the Orvane Update & Install utility to update your version.\n\rIf you "
                        "click OK this "
                        "utility will be started automatically.",
                        "Orvane Error", MB_OK | MB_ICONERROR);
        }
        return result;
    }
    startGroup = engine->interfaceExt->GetORVStartGroup();
    return startGroup ? 0 : 4;
}

void EngineControl::EngineLoop() {
    // A call that arrives while the start channel is still running returns at once instead of
    // nesting a second frame.
    if (inLoop || !initialised) return;
    // The group is looked up again each time, since a pointer kept from LoadProject may name a
    // group released in the meantime.
    if (engine && engine->interfaceExt)
        startGroup = engine->GetChannelGroup(engine->interfaceExt->GetStartGroup());
    if (!startGroup) return;
    inLoop = true;
    engine->interfaceExt->IncreaseTreeCount();
    startGroup->CallStartChannel();
    inLoop = false;
}

void EngineControl::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (engine && initialised && engine->interfaceExt)
        engine->interfaceExt->ProcessWindowMessage(message, wParam, lParam);
}

bool EngineControl::GetIfKeepRunningApplication() {
    // Without an engine the answer is false, so a host that loops on it stops.
    return engine && engine->interfaceExt && engine->interfaceExt->GetIfKeepRunningApplication();
}
