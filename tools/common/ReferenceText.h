#pragma once
// The channel reference as Markdown: one section per installed channel type, made from what
// the modules declare (ModuleReference.h), the block layouts the tools know (BlockTable.h) and
// the description file beside each module. docs/channels.md is this text for the build's
// installation; orvane-catalog TYPE prints one section.
#include "ModuleReference.h"

#include <string>
#include <utility>
#include <vector>

namespace orvtools {

struct ReferenceInput {
    std::vector<ModuleInfo> modules;
    // Key names and codes, for types whose description asks for the key table.
    std::vector<std::pair<std::string, int>> keyNames;
};

// The whole reference document.
std::string ReferenceDocument(const ReferenceInput& input);

// The section of one module (a level-2 heading and what follows).
std::string ReferenceSection(const ModuleInfo& module, const ReferenceInput& input);

// The module whose type is named by `what`: a short name, a type GUID, the type's display
// name or its module file name (letter case ignored); null when none is.
const ModuleInfo* FindModule(const std::vector<ModuleInfo>& modules, const std::string& what);

} // namespace orvtools
