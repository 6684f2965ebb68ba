#pragma once
// An engine started on a temporary installation that holds the staged channel modules, so
// that tests can make files with the engine's own saver and read the tools' files back.
#include "Convert.h"

#include "ChannelInternal.h"
#include "Engine.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Kry_ChannelGroup.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace toolstest {

// The staged build folder (programs and channels/), from the test environment.
std::string StageDir();

// Copies every staged module into install/channels.
void InstallModules(const std::string& installDir);

orvtools::Bytes ReadBytes(const std::string& path);

// dump, build, compare bytes; dump again, compare JSON. Returns the dump.
orvtools::json ExpectRoundTrip(const orvtools::Bytes& file);

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A channel of a staged module's type, added to group.
    Kry_Channel* Add(Kry_ChannelGroup* group, const GUID& type);

    orvtest::ScopedRegistry registry;
    orvtest::TempDir install;
    orvtest::RecordingSink sink;
    EngineInterface engine;
    EngineInterfaceExt* ext = engine.interfaceExt;
    bool released = false;
};

} // namespace toolstest
