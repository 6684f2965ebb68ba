#pragma once
// The links of a group document checked against the channel types installed: a link must name
// a channel of the group, at a link position its parent's type declares, with a child of a type
// that position accepts. Each of these would otherwise build, load and run, and the child would
// quietly land elsewhere or nowhere. A public call whose group file is not beside the group is
// reported as a warning: the file may be made later, or loaded by another group first.
#include "ModuleReference.h"

#include <string>
#include <vector>

namespace orvtools {

struct LinkFindings {
    std::vector<std::string> errors;   // the group must not be built
    std::vector<std::string> warnings; // built, but probably not what the author meant
};

struct LinkCheckContext {
    const std::vector<ModuleInfo>* modules = nullptr; // the installation's types; null: none
    std::string installDir;                           // named in messages
    std::string outputFile;   // where the group file goes: public calls count from its folder
    std::string inputFile;    // the JSON document: its sibling sources count as present too
};

// Checks a group document that BuildGroup accepted.
LinkFindings CheckGroupLinks(const json& group, const LinkCheckContext& context);

} // namespace orvtools
