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
    // Where the store puts the object of a channel it made: this many bytes
    // after the channel (ChannelStore.h). A parent asks for the child line
    // there as soon as it has the child, without waiting for the child's
    // first line to tell where the object is.
    static constexpr std::ptrdiff_t kOffsetFromChannel = (std::ptrdiff_t{2} << 20) + 64;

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

    // The object of a channel whose own could not be made: generation 0, so
    // no fetch takes its copies, and nothing is ever written to it.
    static ChannelTypeCache* None();

    // One cache line, read by GetChild: entry i's child, null or the mark,
    // for the entries up to the last one with a child (childCount of them);
    // the entries after it are empty. The first kInlineChildren entries are
    // also in inlineChildren when `children` points to a larger copy, and
    // inlineChildren's entries from childCount on are null.
    std::uint64_t childGeneration = 0;
    Kry_Channel** children = inlineChildren;
    std::int32_t childCount = 0;
    // Bit i, for the first kInnerBits entries: entry i's child has children
    // of its own, so that a fetch of it asks ahead for the child's own line
    // of kept children.
    static constexpr int kInnerBits = 32;
    std::uint32_t innerChildren = 0;
    Kry_Channel* inlineChildren[kInlineChildren] = {};

    // Where the entries of typeAsked sit in the child list.
    std::int32_t typeIndex[kTypeSlots] = {};

    // The two GUIDs the channel's own GetChannelType answered, and the type
    // of the channel's module, asked once (null until then). Modules have one
    // type each, so the record is shared by every channel of a type (see
    // channel_store::SharedType) rather than copied beside each.
    bool guidsKnown = false;
    // Whether the object is the one at kOffsetFromChannel, which the store
    // takes back with the channel.
    bool besideChannel = false;
    GUID typeGuid = GUID_NULL;
    GUID baseTypeGuid = GUID_NULL;
    // How many entries `children` has room for.
    std::int32_t childCapacity = kInlineChildren;
    const ChannelType* type = nullptr;

    // One cache line, read by GetChildrenFromLinkGuid: the entries of the
    // type last asked for, the first typeFound of them (at most kTypeSlots),
    // as GetChild's copy above had them when they were found (a child, or the
    // mark), null after them; typeMarked tells whether any is the mark.
    // Valid while typeGeneration is the counter's value.
    std::uint64_t typeGeneration = 0;
    GUID typeAsked = GUID_NULL;
    std::int32_t typeFound = 0;
    bool typeMarked = false;
    Kry_Channel* typeChildren[kTypeSlots] = {};
};
// Each fetch's fields fill one cache line of their own. The store puts the
// object 2 MiB and one line after its channel (kOffsetFromChannel), and 2 MiB
// is a whole number of every cache's span of sets: the child line then shares
// its cache sets with the channel's second line, which a frame reads least,
// and the type line with its fourth, which a channel of up to 192 bytes does
// not have.
static_assert(offsetof(ChannelTypeCache, childGeneration) == 0 &&
              offsetof(ChannelTypeCache, inlineChildren) +
                      sizeof(Kry_Channel*) * ChannelTypeCache::kInlineChildren ==
                  64 &&
              offsetof(ChannelTypeCache, typeGeneration) == 128);
static_assert(sizeof(ChannelTypeCache) == 192, "three cache lines beside each channel");
