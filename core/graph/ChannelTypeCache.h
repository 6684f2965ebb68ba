#pragma once
// What the core keeps beside each channel (the object a channel's
// channelTypeCache points to) so that a frame reads little memory: the
// channel's children as GetChild answers them, where its children of the type
// last asked for sit, and the type its module answered.
//
// The children and the type positions are made from the child list when
// first needed and stay valid while `childLinkGeneration` keeps the value it
// had then. Every change of a child list, of a channel's interface type or of
// its group raises that counter, so a stale copy is never read; a frame
// changes nothing and so reads the copies only.
#include "ChannelType.h"
#include "WinTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class Kry_Channel;

// Raised by every change that can alter what a channel's child fetch
// answers. Starts at 1; a copy made at 0 would never be valid.
ORV_EXPORT extern std::atomic<std::uint64_t> childLinkGeneration;

inline void ChildLinksChanged() {
    childLinkGeneration.fetch_add(1, std::memory_order_relaxed);
}

// Raises the counter when the scope of a change ends, on every way out, so
// that a copy made while the change was under way is stale afterwards.
struct ChildLinkChange {
    ChildLinkChange() = default;
    ~ChildLinkChange() { ChildLinksChanged(); }
    ChildLinkChange(const ChildLinkChange&) = delete;
    ChildLinkChange& operator=(const ChildLinkChange&) = delete;
};

struct alignas(64) ChannelTypeCache {
    static constexpr int kInlineChildren = 5;
    static constexpr int kTypeSlots = 4;

    ChannelTypeCache() = default;
    ~ChannelTypeCache();
    ChannelTypeCache(const ChannelTypeCache&) = delete;
    ChannelTypeCache& operator=(const ChannelTypeCache&) = delete;

    // An entry whose child stands for another channel (public call,
    // parameter, custom channel get) is marked: it is resolved at each fetch.
    static bool IsMarked(const Kry_Channel* child) {
        return (reinterpret_cast<std::uintptr_t>(child) & 1u) != 0;
    }
    static Kry_Channel* Mark() { return reinterpret_cast<Kry_Channel*>(std::uintptr_t{1}); }

    // One cache line, read by GetChildrenFromLinkGuid: the entries of the
    // type last asked for, the first typeFound of them (at most kTypeSlots),
    // as GetChild's copy below had them when they were found (a child, or the
    // mark), null after them; typeMarked tells whether any is the mark.
    // Valid while typeGeneration is the counter's value.
    std::uint64_t typeGeneration = 0;
    GUID typeAsked = GUID_NULL;
    std::int32_t typeFound = 0;
    bool typeMarked = false;
    Kry_Channel* typeChildren[kTypeSlots] = {};

    // One cache line, read by GetChild: entry i's child, null or the mark.
    std::uint64_t childGeneration = 0;
    Kry_Channel** children = inlineChildren;
    std::int32_t childCount = 0;
    std::int32_t childCapacity = kInlineChildren;
    Kry_Channel* inlineChildren[kInlineChildren] = {};

    // Where the entries of typeAsked sit in the child list.
    std::int32_t typeIndex[kTypeSlots] = {};

    // The two GUIDs the channel's own GetChannelType answered, and the type
    // of the channel's module, asked once (null until then). Modules have one
    // type each, so the record is shared by every channel of a type (see
    // channel_store::SharedType) rather than copied beside each.
    bool guidsKnown = false;
    GUID typeGuid = GUID_NULL;
    GUID baseTypeGuid = GUID_NULL;
    const ChannelType* type = nullptr;
};
static_assert(offsetof(ChannelTypeCache, childGeneration) == 64,
              "each fetch's fields fill one cache line of their own");
static_assert(sizeof(ChannelTypeCache) == 192, "three cache lines beside each channel");
