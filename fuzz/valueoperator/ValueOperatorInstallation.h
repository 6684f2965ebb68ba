#pragma once
// A throwaway installation for the value operator's fuzz harness and seed maker: a folder
// whose channels/ holds the value operator, the float, vector, matrix, text and timing
// modules it reads, and the file loader and saver; settings in a private store, and messages
// discarded so that a run is not slowed by printing them.
#include "EngineInterface.h"

#include <memory>
#include <string>

class ValueOperatorInstallation {
public:
    // Makes `folder` afresh (whatever was there is removed).
    explicit ValueOperatorInstallation(std::string folder);
    ~ValueOperatorInstallation();
    ValueOperatorInstallation(const ValueOperatorInstallation&) = delete;
    ValueOperatorInstallation& operator=(const ValueOperatorInstallation&) = delete;

    // An engine started on the installation, as a host starts it; the previous one is stopped.
    EngineInterface* Start();
    void Stop();

    const std::string& Folder() const { return folder_; }
    EngineInterface* Engine() const { return engine_.get(); }

private:
    std::string folder_;
    std::unique_ptr<EngineInterface> engine_;
};
