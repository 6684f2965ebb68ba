#pragma once
// The blocks that channel classes append to their records in group files, by tag, with their
// field layouts. A block listed here is dumped as named fields; any other block is kept as
// its tag and chunks in hex. Authors of a channel module add their blocks to the table in
// BlockTable.cpp (one row per tag), and the tools read and write them from then on.
#include "Fields.h"
#include "Guid.h"

#include "TagFormat.h"

#include <string>
#include <vector>

namespace orvtools {

struct BlockLayout {
    std::string tag;
    std::string channelType;    // GUID text of the class that writes it; empty: any class
    std::vector<Record> chunks; // one record per chunk; field names unique over all chunks
};

const std::vector<BlockLayout>& KnownBlocks();

// Adds a row at run time (tests, and tools that learn layouts from elsewhere).
void AddKnownBlock(BlockLayout row);

// The row for this tag written by a channel of this type: one naming the type first, else
// one for any type; null when there is none.
const BlockLayout* FindBlock(const tagformat::Tag& tag, const GUID& channelType);

} // namespace orvtools
