#pragma once
// Names for well-known channel types, so that hand-written JSON can say "fileloader" where a
// GUID is asked. Dumps always write the GUID itself: a name is only ever an input shorthand.
#include "Guid.h"

#include <string>
#include <utility>
#include <vector>

namespace orvtools {

// The table, in one place: add a row when a new module's type should get a short name.
const std::vector<std::pair<std::string, std::string>>& KnownTypeNames();

// True when text is a known name (letter case ignored); guid then holds its GUID.
bool GuidFromName(const std::string& text, GUID* guid);

} // namespace orvtools
