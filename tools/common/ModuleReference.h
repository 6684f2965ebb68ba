#pragma once
// What an installation's channel modules say about themselves: for each module file its type
// record and the link positions a new channel of it declares, read by creating one channel of
// each module, plus the description file installed beside the module. The channel reference
// (docs/channels.md, orvane-catalog TYPE) and the link checks of orvane-build are made from
// this, so that they follow the modules as they are built, not a table kept by hand.
#include "JsonIn.h"

#include <string>
#include <vector>

namespace orvtools {

struct LinkPositionInfo {
    int index = 0;
    std::string name;
    bool list = false;        // takes any number of children; otherwise one
    int requestLink = -1;     // the child list entry of a single position
    std::string acceptedType; // GUID text; the all-types GUID accepts every channel
    std::string acceptedTypeName;
    bool defaultChild = false;    // a new channel gets a child here
    std::string defaultChildType; // GUID text of that child
};

struct ModuleInfo {
    std::string file; // relative to the installation, with '/'
    std::string name; // the display name of the type record
    std::string typeGuid, baseGuid;
    int version[3] = {0, 0, 0};
    bool isChannel = false;      // the module makes a channel (not only a service object)
    std::string createdName;     // the name a new channel of it has
    std::vector<LinkPositionInfo> links;
    json description;            // the description file beside the module; null when none
    std::string descriptionFile; // its path relative to the installation
    std::vector<std::string> messages; // what the engine said while the channel was made
};

// Every module below installDir/channels (extension dll, any letter case, nested folders
// too), in the order the engine's scan takes them. Modules that cannot be loaded or have no
// type are skipped with a note. Nothing in the installation is written.
std::vector<ModuleInfo> InspectModules(const std::string& installDir,
                                       std::vector<std::string>* notes);

// The module files below dir/channels, as above.
std::vector<std::string> ListModuleFiles(const std::string& installDir);

// The short name of a type: the built-in table first, then the description's "shortName";
// empty when there is none.
std::string ShortNameOf(const ModuleInfo& module);

// The installation a program belongs to: the folder of the running executable.
std::string ProgramInstallDir();

} // namespace orvtools
