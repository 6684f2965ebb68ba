#pragma once
// A throwaway installation for the fuzz harnesses and their seed makers: a folder whose
// channels/ holds the support modules of the build, two test value modules and whatever
// further modules a harness names, the platform libraries beside it, settings in a private
// store, and messages discarded so that a run is not slowed by printing them.
#include "EngineInterface.h"

#include <memory>
#include <string>
#include <vector>

class FuzzInstallation {
public:
    // Makes `folder` afresh (whatever was there is removed), adding the named module files
    // of the build's channels folder to the ones every harness gets.
    explicit FuzzInstallation(std::string folder, const std::vector<std::string>& modules = {});
    ~FuzzInstallation();
    FuzzInstallation(const FuzzInstallation&) = delete;
    FuzzInstallation& operator=(const FuzzInstallation&) = delete;

    // An engine started on the installation, as a host starts it; the previous one is stopped.
    EngineInterface* Start();
    // Releases the engine; the catalogue writes channel.lst.
    void Stop();

    const std::string& Folder() const { return folder_; }
    EngineInterface* Engine() const { return engine_.get(); }

private:
    std::string folder_;
    std::unique_ptr<EngineInterface> engine_;
};
