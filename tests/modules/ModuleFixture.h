#pragma once
// An installation in a temporary folder, holding the support modules of the build and chosen
// test modules, and engines started on it the way a host starts them.
#include "ChannelList.h"
#include "Engine.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Kry_Channel.h"
#include "TestModuleTypes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace moduletest {

// Support modules every installation gets: file loader, directory, file saver, translator.
extern const std::vector<std::string> kSupportModules;

class ModuleTest : public ::testing::Test {
protected:
    ModuleTest();
    ~ModuleTest() override;

    // Copies a module of the build into <install>/channels/<subfolder>/<asName>. Test modules
    // come from the test module folder, everything else from $ORVANE_STAGE_DIR/channels.
    void Install(const std::string& file, const std::string& subfolder = "",
                 const std::string& asName = "");
    std::string ModulePath(const std::string& file, const std::string& subfolder = "") const;

    // Starts an engine on the installation (catalogue built, as InitEngine does); the
    // previous one is stopped first.
    EngineInterface* Start();
    // Releases the engine (the catalogue writes channel.lst) and destroys it.
    void Stop();

    EngineInterfaceExt* Ext() { return engine->interfaceExt; }
    ChannelList* Catalogue() { return engine->interfaceExt->GetChannelList(); }
    int LoadedLibraries() { return engine->implementation->libraries.GetItemCount(); }
    std::vector<std::string> TakeMessages();

    orvtest::ScopedRegistry registry;
    orvtest::RecordingSink sink;
    orvtest::TempDir root;
    std::string install;
    std::unique_ptr<EngineInterface> engine;
};

// Values kept by the test value channels, reached through their module's exports.
std::int32_t* ValueOf(Kry_Channel* channel);
void SetLabel(Kry_Channel* channel, const char* label);
std::string LabelOf(Kry_Channel* channel);
int InitializationsOf(Kry_Channel* channel);

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

} // namespace moduletest
