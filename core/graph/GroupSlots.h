#pragma once
// What a group knows about its channel list beyond the list itself, so that
// adding a channel does not scan the whole list twice (which made building a
// graph quadratic in its size): the lowest slot that may be empty, and
// whether the list may hold a channel whose own group and index do not name
// its slot. Kept beside the group, whose layout modules share.
class Kry_ChannelGroup;
class Kry_Channel;
class Kry_List;

namespace group_slots {

// Slot `index` of the group's list was emptied or overwritten.
void Emptied(const Kry_ChannelGroup* group, int index);
// `channel` now sits at slot `index` of the group's list (null: the slot was
// emptied); noted as foreign unless its own group and index name that slot.
void Placed(const Kry_ChannelGroup* group, const Kry_Channel* channel, int index);
// A channel that sits in `group`'s list at its own index got another group
// or index: the list may now hold a channel that does not name its slot.
void ChannelMoved(const Kry_ChannelGroup* group);
// Whether some channel of the list may not name its slot.
bool MayHoldForeign(const Kry_ChannelGroup* group);
// The lowest empty slot of the list, or -1 when there is none.
int LowestEmpty(const Kry_ChannelGroup* group, const Kry_List& channels);
// The group is gone.
void Forget(const Kry_ChannelGroup* group);

} // namespace group_slots
