/*
 * Keeps, for each channel group, a lower bound for its first empty slot and a flag that its list
 * may hold a channel not naming its slot. Emptying a slot lowers the bound, and LowestEmpty raises
 * it while walking over filled slots. Once set, the flag stays until Forget drops the record. One
 * mutex guards every access to the table.
 */
#include "GroupSlots.h"

#include "Kry_Channel.h"
#include "Kry_List.h"

#include <mutex>
#include <unordered_map>

namespace group_slots {
namespace {

struct Slots {
    int lowestMaybeEmpty = 0; // every slot below holds a channel
    bool foreign = false;
};

// Groups live on the thread that runs their engine; tests run engines on
// several threads at once, so the table itself is locked.
std::mutex& Lock() {
    // Allocated once and never destroyed, so it stays usable while static objects are torn down at
    // exit.
    static auto* lock = new std::mutex();
    return *lock;
}
std::unordered_map<const Kry_ChannelGroup*, Slots>& Table() {
    static auto* table = new std::unordered_map<const Kry_ChannelGroup*, Slots>();
    return *table;
}
Slots& Of(const Kry_ChannelGroup* group) {
    return Table()[group];
}

} // namespace

void Emptied(const Kry_ChannelGroup* group, int index) {
    std::lock_guard<std::mutex> guard(Lock());
    Slots& slots = Of(group);
    if (index >= 0 && index < slots.lowestMaybeEmpty) slots.lowestMaybeEmpty = index;
}

void Placed(const Kry_ChannelGroup* group, const Kry_Channel* channel, int index) {
    std::lock_guard<std::mutex> guard(Lock());
    Slots& slots = Of(group);
    if (!channel) {
        if (index >= 0 && index < slots.lowestMaybeEmpty) slots.lowestMaybeEmpty = index;
        return;
    }
    if (channel->GetChannelGroup() != group || channel->GetChannelIDIndexNr() != index)
        slots.foreign = true;
}

void ChannelMoved(const Kry_ChannelGroup* group) {
    std::lock_guard<std::mutex> guard(Lock());
    Of(group).foreign = true;
}

bool MayHoldForeign(const Kry_ChannelGroup* group) {
    std::lock_guard<std::mutex> guard(Lock());
    // Looked up without Of, so that asking about an unknown group adds no record.
    auto found = Table().find(group);
    return found != Table().end() && found->second.foreign;
}

int LowestEmpty(const Kry_ChannelGroup* group, const Kry_List& channels) {
    std::lock_guard<std::mutex> guard(Lock());
    int& lowest = Of(group).lowestMaybeEmpty;
    const int count = channels.GetItemCount();
    // The bound is kept between calls: with slots 0 to 4 filled and 5 empty it stops at 5 and
    // starts there next time.
    while (lowest < count && channels.GetItem(lowest))
        ++lowest;
    return lowest < count ? lowest : -1;
}

void Forget(const Kry_ChannelGroup* group) {
    std::lock_guard<std::mutex> guard(Lock());
    Table().erase(group);
}

} // namespace group_slots
