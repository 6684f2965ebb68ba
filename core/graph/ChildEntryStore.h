#pragma once
// Storage for the entries of channels' child lists. A frame walks every entry
// of every channel it evaluates, so the entries of one channel are kept
// together in small aligned blocks instead of being scattered over the heap
// between channel objects and link records. Only the linking code of the
// core creates and frees entries; channel modules never do.
#include "ChannelLinks.h"

namespace child_entries {

// A new, value-initialised entry, or null when memory is exhausted. The
// blocks of nearFirst and nearSecond (entries of the same channel, or null)
// are tried in that order before a new block is started: a block is only
// ever shared by the entries of one channel.
ChildInfo* Allocate(ChildInfo* nearFirst, ChildInfo* nearSecond = nullptr);

// Frees an entry made by Allocate; null is ignored.
void Free(ChildInfo* entry);

} // namespace child_entries
