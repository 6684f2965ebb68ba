#pragma once
// Short names for channel types, so that hand-written JSON can say "fileloader" where a GUID
// is asked, and dumps can show "motion" where a type GUID stands. The built-in table names the
// types of this system; a module installed later names its type in the description file beside
// it ("shortName"), which the tools that read the installation add with AddTypeName.
#include "Guid.h"

#include <string>
#include <utility>
#include <vector>

namespace orvtools {

// The table, in one place: add a row when a new module's type should get a short name.
const std::vector<std::pair<std::string, std::string>>& KnownTypeNames();

// True when text is a known name (letter case ignored); guid then holds its GUID.
bool GuidFromName(const std::string& text, GUID* guid);

// The short name of a type: the built-in table, then names added at run time; empty when
// the type has none.
std::string NameOfType(const GUID& guid);
// The built-in table only.
std::string BuiltInNameOf(const GUID& guid);

// Adds a name at run time (from an installed module's description). A name or a type that is
// known already keeps its meaning: false then.
bool AddTypeName(const std::string& name, const GUID& guid);

} // namespace orvtools
