#pragma once
// The one object through which a host program runs the engine: it takes the
// install directory, settings key and command line, initialises the engine,
// loads a project, and runs one frame per EngineLoop call while forwarding the
// host's window messages. Obtained from the C export GetEngineControlInstance;
// the host destroys it through its virtual destructor.
#include "WinTypes.h"

class EngineInterface;
class ErrorLogOutPut;
class Kry_ChannelGroup;

// {EBD84E0B-137A-45E2-A63E-EC1D98852828}
#include "Guid.h"
constexpr GUID kFileDialogChannelGuid = {
    0xEBD84E0B, 0x137A, 0x45E2, {0xA6, 0x3E, 0xEC, 0x1D, 0x98, 0x85, 0x28, 0x28}};

class ORV_EXPORT EngineControl {
public:
    EngineControl() = default;
    virtual ~EngineControl();
    EngineControl(const EngineControl&) = delete;
    EngineControl& operator=(const EngineControl&) = delete;

    virtual int LoadProject();
    virtual bool InitEngine(HINSTANCE instance, char* engineClassName, HWND window);
    virtual void EngineLoop();
    virtual void SetCommandLine(char* text);
    virtual EngineInterface* GetEngineInterface() { return engine; }
    virtual void ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void SetInstallDir(const char* directory);
    virtual void SetOrvaneRegKey(const char* key);
    virtual bool GetIfKeepRunningApplication();

private:
    EngineInterface* engine = nullptr;
    Kry_ChannelGroup* startGroup = nullptr;
    char commandLine[1000] = {};
    bool initialised = false;
    ErrorLogOutPut* errorLog = nullptr;
    bool inLoop = false;
    char installDir[400] = {};
    char regKey[600] = {};
};

extern "C" ORV_EXPORT EngineControl* GetEngineControlInstance();
