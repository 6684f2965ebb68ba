/*
 * Finds the installed DirectX version and turns it into a message for the user and a yes or no for
 * device creation. The probe held in currentProbe supplies the number; ReportDirectXVersion judges
 * whatever number it is given and keeps no state of its own.
 */
#include "DirectXVersion.h"

#include "EngineInterface.h"

#include <atomic>

namespace {
DWORD PlatformProbe() {
    return kDirectX81;
}

// Null stands for PlatformProbe. It is atomic so that one thread can replace the probe while
// another reads it.
std::atomic<DirectXVersionProbe> currentProbe{nullptr};

struct OldVersion {
    DWORD version;
    const char* message;
};

// Versions too old to create a device with.
constexpr OldVersion kOldVersions[] = {
    {0x100, "DirectX 1 installed\n please install DirectX 8.1 for this application to work "
            "correctly"},
    {0x200, "DirectX 2 installed\n please install DirectX 8.1 for this application to work "
            "correctly"},
    {0x300, "DirectX 3 installed\n please install DirectX 8.1 for this application to work "
            "correctly"},
    {0x500, "DirectX 5 installed\n please install DirectX 8.1 for this application to work "
            "correctly"},
    {0x600, "DirectX 6 installed\n please install DirectX 8.1 for this application to work "
            "correctly"},
    {0x601, "DirectX 6.1 installed\n please install DirectX 8.1 for this application to work "
            "correctly"},
    {0x700, "DirectX 7 installed\n please install DirectX 8.1 for this application to work "
            "correctly"},
};
} // namespace

DWORD ProbeDirectXVersion() {
    // Loaded once, so that the null test and the call use the same pointer even if it is replaced
    // in between.
    DirectXVersionProbe probe = currentProbe.load();
    return probe ? probe() : PlatformProbe();
}

bool ReportDirectXVersion(EngineInterface* engine, DWORD version) {
    if (version == kDirectXNone) {
        if (engine)
            engine->showErrorMessage("No DirectX installed or error getting direct x version");
        return false;
    }
    // The match is exact: 0x601 is refused as 6.1, while an unlisted number such as 0x900 ends at
    // the unknown-version message and returns true.
    for (const OldVersion& old : kOldVersions) {
        if (old.version != version) continue;
        if (engine) engine->showErrorMessage(old.message);
        return false;
    }
    if (!engine) return true;
    if (version == kDirectX80)
        engine->showErrorMessage("DirectX 8 installed\n please install DirectX 8.1 for this "
                                 "application to work correctly");
    else if (version == kDirectX81)
        engine->showUserInfoMessage("DirectX 8.1 or better installed");
    else
        engine->showUserInfoMessage("Unknown version of DirectX installed.");
    return true;
}

void SetDirectXVersionProbe(DirectXVersionProbe probe) {
    currentProbe.store(probe);
}
