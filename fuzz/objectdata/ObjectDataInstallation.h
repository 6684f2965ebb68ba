#pragma once
// The fuzz installation of the group loader with the object data module, the device-use base
// it links and the platform libraries beside it, for the object data harness and its seed
// maker.
#include "FuzzInstallation.h"

#include <string>

class Kry_ChannelGroup;

// Makes the installation in `folder` and starts an engine on it.
FuzzInstallation* MakeObjectDataInstallation(const std::string& folder);

// The group's bytes as the engine's saver writes them.
std::string SaveGroup(EngineInterface* engine, Kry_ChannelGroup& group);
