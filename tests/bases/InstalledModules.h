#pragma once
// An engine running from a temporary install directory whose channels folder
// holds copies of every staged channel module, each entered in the catalogue,
// so that tests create channels exactly as a player does: from a type GUID,
// through the real modules.
#include "Engine.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Kry_ChannelGroup.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvtest {

class InstalledModulesTest : public ::testing::Test {
protected:
    InstalledModulesTest();
    ~InstalledModulesTest() override;

    // A new channel of `type` in `group` (the test group when null), with its
    // default children when asked; null when the type is not installed.
    Kry_Channel* Create(const GUID& type, bool withChildren = true,
                        Kry_ChannelGroup* group = nullptr);
    template <typename Channel>
    Channel* CreateAs(const GUID& type, bool withChildren = true,
                      Kry_ChannelGroup* group = nullptr) {
        // The catalogue maps the GUID to the module that implements it, so
        // the channel has that module's class.
        return static_cast<Channel*>(Create(type, withChildren, group));
    }
    // The modules that were installed, by file name.
    bool IsInstalled(const std::string& moduleFile) const;
    void NextFrame() { ext->IncreaseTreeCount(); }

    ScopedRegistry registry;
    EnvGuard path{"PATH", std::getenv("PATH")};
    TempDir install;
    RecordingSink sink;
    EngineInterface engine;
    EngineInterfaceExt* ext = engine.interfaceExt;
    Kry_ChannelGroup* group = nullptr;
    std::vector<std::string> installed;
};

} // namespace orvtest
