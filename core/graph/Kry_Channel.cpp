/*
 * Keeps one node of a channel graph: its memory, its links to children, the answers to fetches of
 * those children, and its interface kind. childCreations holds a record for each link position,
 * and a record points at a fixed entry in childList; the children of a list position sit in the
 * entries directly before that fixed entry, nodeOffset of them. SetChild and its relatives edit
 * this list, while fetches read a flat copy of it in ChannelTypeCache, used only while its
 * generation equals the global childLinkGeneration. A child that stands for another channel is
 * only marked in the copy and goes through ResolveChild at each fetch.
 */
#include "Kry_Channel.h"

#include "ChannelInternal.h"
#include "ChannelStore.h"
#include "ChildEntryStore.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "GraphObserver.h"
#include "Kry_ChannelGroup.h"
#include "Kry_String.h"
#include "PublicCallInfo.h"
#include "Time.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
// A list position is not padded beyond this slot: a larger slot number comes
// from a damaged file or a caller's mistake, never from a real graph.
constexpr int kMaxListSlot = 1 << 16;

// Time stamps start at a random value; a cheap generator seeded from the
// clock suffices (they only need to differ between channels and runs).
DWORD RandomStamp() {
    // The state is shared and atomic, so concurrent calls start from different values. fetch_add
    // returns the old state, hence the second addition. Only the low 32 bits of the mixed value
    // are kept, so two stamps can still coincide, though rarely.
    static std::atomic<std::uint64_t> state{0x9E3779B97F4A7C15ull ^ GetTickCount()};
    std::uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ull) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<DWORD>(z ^ (z >> 31));
}

bool TracksCalls(EngineInterface* engine) {
    return engine && engine->interfaceExt && engine->interfaceExt->GetIfTrackChannelCalling();
}

[[gnu::noinline, gnu::cold]] void TrackCall(Kry_Channel* parent, Kry_Channel* child,
                                            Kry_Channel* resolved) {
    // For a plain child, child and resolved are the same channel, which is then updated twice.
    channelInternal.UpdateCallingTime(parent);
    if (child) channelInternal.UpdateCallingTime(child);
    if (resolved) channelInternal.UpdateCallingTime(resolved);
}

// A new entry, placed beside near (entries of the same channel) when there
// is room.
ChildInfo* NewEntry(Kry_Channel* child, int linkPosition, ChildInfo* nearFirst,
                    ChildInfo* nearSecond = nullptr) {
    // Only the child and the link position are filled in here; the index and nodeOffset are left
    // to the caller, which sets them itself or has RecalculateNodeOffsets count them. Null means
    // there was no memory.
    ChildInfo* entry = child_entries::Allocate(nearFirst, nearSecond);
    if (entry) {
        entry->child = child;
        entry->linkPosition = linkPosition;
    }
    return entry;
}
} // namespace

// One counter serves all channels, so a new generation makes the kept children of every channel
// stale, not just those of the channel that changed. It starts at 1, so that the 0
// FetchChildrenOfType stores in typeGeneration matches no current generation.
std::atomic<std::uint64_t> childLinkGeneration{1};

// Returning null instead of throwing makes a new (std::nothrow) expression yield null without
// running the constructor.
void* Kry_Channel::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return channel_store::AllocateChannel(size);
}

void* Kry_Channel::operator new(std::size_t size) {
    if (void* channel = channel_store::AllocateChannel(size)) return channel;
    throw std::bad_alloc();
}

// A class that asks for more than a cache line's alignment gets its room from
// the heap.
void* Kry_Channel::operator new(std::size_t size, std::align_val_t alignment,
                                const std::nothrow_t&) noexcept {
    // The limit of 64 must be the same here and in the aligned operator delete: alignment 64 goes
    // to the channel store, 128 to the heap, and memory must return to the place it came from.
    if (static_cast<std::size_t>(alignment) <= 64) return channel_store::AllocateChannel(size);
    return ::operator new(size, alignment, std::nothrow);
}

void* Kry_Channel::operator new(std::size_t size, std::align_val_t alignment) {
    if (void* channel = operator new(size, alignment, std::nothrow)) return channel;
    throw std::bad_alloc();
}

// The destructor is virtual, so size is that of the most derived class, the same size that was
// passed to AllocateChannel.
void Kry_Channel::operator delete(void* channel, std::size_t size) noexcept {
    channel_store::FreeChannel(channel, size);
}

void Kry_Channel::operator delete(void* channel, std::size_t size,
                                  std::align_val_t alignment) noexcept {
    if (static_cast<std::size_t>(alignment) <= 64)
        channel_store::FreeChannel(channel, size);
    else
        ::operator delete(channel, alignment);
}

// children points either at the array inside the object or at a block from malloc that
// ResolveChildren made; only the block is freed.
ChannelTypeCache::~ChannelTypeCache() {
    if (children != inlineChildren) std::free(children);
}

// One shared object for channels that have no cache of their own, so that channelTypeCache is
// never null and can be read without a test. Nothing may be written into it; code that stores
// something calls TypeCache first and stops or falls back when that returns null.
ChannelTypeCache* ChannelTypeCache::None() {
    // Never destroyed: channels may outlive the static destructors.
    static ChannelTypeCache* const none = new ChannelTypeCache();
    return none;
}

// The object beside the channel is made with it: the room the store keeps
// after a channel it made is taken only by the constructor that runs right
// after the allocation, and the objects of a graph lie in the order its
// channels were made.
Kry_Channel::Kry_Channel()
    : channelTypeCache(ChannelTypeCache::None()), callingTime(GetTickCount()),
      timeStamp(RandomStamp()) {
    // Modules are built against this layout: the members the core added
    // since sit in what was padding, and nothing else may move.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(sizeof(Kry_Channel) == 176);
    static_assert(offsetof(Kry_Channel, channelTypeCache) == 24);
    static_assert(offsetof(Kry_Channel, channelInterfaceType) == 40);
    static_assert(offsetof(Kry_Channel, childListCount) == 44);
    static_assert(offsetof(Kry_Channel, publicCallInfo) == 48);
    static_assert(offsetof(Kry_Channel, childList) == 64);
    static_assert(offsetof(Kry_Channel, channelGroup) == 144);
    static_assert(offsetof(Kry_Channel, provisionalLinks) == 152);
    static_assert(offsetof(Kry_Channel, childrenEnd) == 153);
    static_assert(offsetof(Kry_Channel, callingTime) == 156);
    static_assert(offsetof(Kry_Channel, ignoreTreeCount) == 160);
    static_assert(offsetof(Kry_Channel, frameCheckInFull) == 161);
    static_assert(offsetof(Kry_Channel, timeStamp) == 164);
    static_assert(offsetof(Kry_Channel, treeRecalculateCount) == 170);
#pragma GCC diagnostic pop
    // The result is not needed: if there was no memory, the channel stays on the shared None
    // object and a later TypeCache call tries again.
    TypeCache();
}

// One past the last entry that has a child, or 0 when nothing is linked. Entries A, empty, B,
// empty, empty give 3: the gap before B counts, the two after it do not.
int Kry_Channel::LinkedEnd() const {
    int end = childList.GetItemCount();
    while (end > 0) {
        auto* last = ListItem<ChildInfo>(childList, end - 1);
        if (last && last->child) break;
        --end;
    }
    return end;
}

// Both fields are copies of what the list says, so this must run again after the list or its links
// change. childrenEnd has one byte only; an end of kFarChildrenEnd or more is stored as
// kFarChildrenEnd and then no longer tells the exact place.
void Kry_Channel::NoteChildList() {
    childListCount = childList.GetItemCount();
    const int end = LinkedEnd();
    childrenEnd = end < kFarChildrenEnd ? static_cast<std::uint8_t>(end) : kFarChildrenEnd;
}

// The flag is worked out from three inputs, ignoreTreeCount, the group and the group's
// engineFrameCount, and has to be noted again when one of them changes.
void Kry_Channel::NoteFrameCheck() {
    frameCheckInFull = ignoreTreeCount || !channelGroup || !channelGroup->engineFrameCount;
}

Kry_Channel::~Kry_Channel() {
    // A parent may still hold this channel among its resolved children.
    ChildLinksChanged();
    // The records only point at their fixed entries; the entries belong to childList and are freed
    // by the next loop.
    for (int i = 0; i < childCreations.GetItemCount(); ++i)
        delete ListItem<ChildCreation>(childCreations, i);
    // Frees the entries, not the channels they link to: a parent does not own its children.
    for (int i = 0; i < childList.GetItemCount(); ++i)
        child_entries::Free(ListItem<ChildInfo>(childList, i));
    if (pendingChildRequests) {
        for (int i = 0; i < pendingChildRequests->GetItemCount(); ++i)
            delete ListItem<PendingChildRequest>(*pendingChildRequests, i);
        delete pendingChildRequests;
    }
    delete parameterInfo;
    delete publicCallInfo;
    std::free(channelName);
    if (ChannelTypeCache* cache = channelTypeCache; cache != ChannelTypeCache::None()) {
        // Read before the destructor call, since the object may not be used after it, yet
        // FreeBeside must know where the room came from. The shared None object is left out
        // because other channels still use it.
        const bool besideChannel = cache->besideChannel;
        cache->~ChannelTypeCache();
        channel_store::FreeBeside(cache, besideChannel);
    }
    delete publicLookupFailures;
    delete publicChannelCache;
}

void Kry_Channel::DoEvent(int, DWORD_PTR) {}

// Gives the channel a cache of its own on first need. Null means there was no memory; the channel
// then keeps the shared None object, and the next call tries again.
ChannelTypeCache* Kry_Channel::TypeCache() {
    if (channelTypeCache == ChannelTypeCache::None()) {
        bool besideChannel = false;
        void* room = channel_store::AllocateBeside(this, besideChannel);
        if (!room) return nullptr;
        channelTypeCache = new (room) ChannelTypeCache();
        channelTypeCache->besideChannel = besideChannel;
    }
    return channelTypeCache;
}

ChannelType Kry_Channel::GetChannelType() {
    ChannelTypeCache* cache = TypeCache();
    if (cache && cache->type) return *cache->type;
    ChannelType type;
    // Without an engine, its extension or a module instance the default type is the answer, and it
    // is kept below like a real one, so these members should be set before the type is first asked
    // for.
    if (engine && engine->interfaceExt && dllInstance)
        type = engine->interfaceExt->GetDLLType(dllInstance);
    if (cache) cache->type = channel_store::SharedType(type);
    return type;
}

// ResolveChild calls this for the two custom channel get kinds. The base class stands for no other
// channel, so such a child answers null until its class overrides this.
Kry_Channel* Kry_Channel::GetChannelFromChannel(Kry_Channel*, ChildInfo*) {
    return nullptr;
}

void Kry_Channel::SetTimeStamp() {
    // Adding instead of assigning makes two calls within the same tick give different stamps: a
    // stamp of 10 at tick 500 becomes 511, then 1012. The sum wraps around, so a later stamp need
    // not be the larger one; compare stamps for equality only.
    timeStamp += GetTickCount() + 1;
}

void Kry_Channel::DoDependencyInit(Kry_List*) {}

void Kry_Channel::SetChannelName(const char* name) {
    if (!name) return;
    // Longer names are cut to kMaxNameLength characters, and strnlen reads no further than that.
    std::size_t length = strnlen(name, kMaxNameLength);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return;
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    // The old name is freed only after the copy is complete, so name may point into the current
    // channelName, and a failed allocation leaves the old name in place.
    std::free(channelName);
    channelName = copy;
}

// Reported with the place in the getter it returns to when an observer watches.
bool Kry_Channel::CheckRenderCountInFull() {
    void* getter = __builtin_return_address(0);
    // Such a channel is evaluated at every call. lastTreeCount stays as it is, so the observer is
    // given the count of the last ordinary evaluation.
    if (ignoreTreeCount) {
        treeRecalculateCount = 0;
        if (GraphObserver* observer = graphObserver)
            observer->EvaluatedFrom(this, lastTreeCount, true, getter);
        return true;
    }
    // The group's count goes before the engine's; a channel with neither sees 0 at every call.
    int current = channelGroup ? channelGroup->GetTreeCalculateCount()
                               : (engine ? engine->GetTreeCalculateCount() : 0);
    // The same count as last time means the channel was already evaluated in this pass. With
    // lastTreeCount 6 and a current count of 7, the first call stores 7 and returns true; a second
    // call in that pass returns false and sets treeRecalculateCount to 1.
    if (current == lastTreeCount) {
        ++treeRecalculateCount;
        if (GraphObserver* observer = graphObserver)
            observer->EvaluatedFrom(this, current, false, getter);
        return false;
    }
    lastTreeCount = current;
    treeRecalculateCount = 0;
    if (GraphObserver* observer = graphObserver)
        observer->EvaluatedFrom(this, current, true, getter);
    return true;
}

// Kept out of line: the address it returns to marks the caller's activation.
__attribute__((noinline)) void Kry_Channel::TraceCall() {
    if (GraphObserver* observer = graphObserver) [[unlikely]]
        observer->Called(this, __builtin_return_address(0));
}

// Turns a link into the channel that really answers for it. The entry must have a child, which
// callers test first. Null is a normal result, for example when a parameter has no argument or one
// of the wrong type.
Kry_Channel* Kry_Channel::ResolveChild(ChildInfo* entry) {
    Kry_Channel* child = entry->child;
    switch (child->channelInterfaceType) {
    case IXO_PUBLICCALL:
        return channelInternal.GetPublicChannelForPublicCall(child, true);
    case IXO_PARAMETER: {
        if (!channelGroup || !child->parameterInfo) return nullptr;
        Kry_Channel* argument = channelGroup->GetParameterChannel(child->parameterInfo->parameter);
        if (!argument) return nullptr;
        ChannelType argumentType = argument->GetChannelType();
        ChannelType wanted = child->GetChannelType();
        // An argument fits when its base type is the wanted type or the wanted base type, or when
        // the parameter takes all types. A misfit answers null, so the caller never gets a channel
        // of an unexpected kind.
        if (argumentType.baseTypeGuid == wanted.typeGuid ||
            argumentType.baseTypeGuid == wanted.baseTypeGuid || wanted.typeGuid == kAllTypesGuid)
            return argument;
        return nullptr;
    }
    case IXO_CUSTOMCHANNELGET:
    case IXO_PUBLICCUSTOMCHANNELGET:
        return child->GetChannelFromChannel(this, entry);
    default:
        return child;
    }
}

// GetChild when something watches the fetches, or the child stands for
// another channel.
Kry_Channel* Kry_Channel::FetchChild(int index) {
    // Reads the list itself and resolves anew at each call, keeping nothing, so it is also the
    // fallback when the flat copy cannot be built or used.
    auto* entry = ListItem<ChildInfo>(childList, index);
    Kry_Channel* child = entry ? entry->child : nullptr;
    Kry_Channel* resolved = child;
    if (child && IsExternalInterface(child->channelInterfaceType)) resolved = ResolveChild(entry);
    if (TracksCalls(engine)) [[unlikely]]
        TrackCall(this, child, resolved);
    if (graphObserver) [[unlikely]]
        graphObserver->ChildFetched(this, index, resolved);
    return resolved;
}

// The child list as the inline fetch reads it: entry i's child, the mark
// for a child that stands for another channel, null for an empty entry.
// The generation is read first, so a change made meanwhile leaves the copy
// stale rather than wrong.
bool Kry_Channel::ResolveChildren() {
    ChannelTypeCache* cache = TypeCache();
    if (!cache) return false;
    const std::uint64_t generation = childLinkGeneration.load(std::memory_order_acquire);
    // Entries after the last one with a child answer null without being
    // kept: a channel with nothing linked (a leaf's empty entry) then
    // answers every fetch from the count alone.
    const int count = LinkedEnd();
    if (count > cache->childCapacity) {
        auto* grown = static_cast<Kry_Channel**>(
            std::malloc(sizeof(Kry_Channel*) * static_cast<std::size_t>(count)));
        if (!grown) return false;
        // The old block goes only after the new one exists, so a failed allocation leaves the
        // former copy and its generation untouched. Its contents need not be carried over, because
        // the loop below writes all entries up to count.
        if (cache->children != cache->inlineChildren) std::free(cache->children);
        cache->children = grown;
        cache->childCapacity = count;
    }
    std::uint32_t inner = 0;
    for (int i = 0; i < count; ++i) {
        auto* entry = ListItem<ChildInfo>(childList, i);
        Kry_Channel* child = entry ? entry->child : nullptr;
        // A child that stands for another channel is not resolved here: the mark sends each fetch
        // of it to FetchChild.
        if (child && IsExternalInterface(child->channelInterfaceType))
            child = ChannelTypeCache::Mark();
        else if (child && child->childrenEnd > 0 && i < ChannelTypeCache::kInnerBits)
            inner |= std::uint32_t{1} << i;
        cache->children[i] = child;
        // The first entries are kept inside the object even when children points at a separate
        // block, since GetChild reads them there.
        if (i < ChannelTypeCache::kInlineChildren) cache->inlineChildren[i] = child;
    }
    // GetChild reads the line's entries without testing the count.
    for (int i = count; i < ChannelTypeCache::kInlineChildren; ++i)
        cache->inlineChildren[i] = nullptr;
    cache->innerChildren = inner;
    cache->childCount = count;
    cache->childGeneration = generation;
    return true;
}

Kry_Channel* Kry_Channel::FetchBeyondLine(int index) {
    // A stale copy is built again before it is read; a current one answers straight away.
    if (channelTypeCache->childGeneration != childLinkGeneration.load(std::memory_order_relaxed))
        return FetchResolving(index);
    return FromWholeCopy(index);
}

Kry_Channel* Kry_Channel::FromWholeCopy(int index) {
    ChannelTypeCache* cache = channelTypeCache;
    // The unsigned comparison also refuses negative indexes: -1 becomes 4294967295, which is
    // beyond any count.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(cache->childCount)) return nullptr;
    Kry_Channel* child = cache->children[index];
    // Null and the mark are the two lowest values an entry can have, so this one comparison
    // separates both from real channels. Null is the answer itself; the mark goes to FetchChild to
    // be resolved.
    if (reinterpret_cast<std::uintptr_t>(child) <=
        reinterpret_cast<std::uintptr_t>(ChannelTypeCache::Mark()))
        return child ? FetchChild(index) : nullptr;
    // A child with children is likely to fetch them next, so the place where its own cache
    // normally lies is loaded ahead. It is only a hint: if that cache lies elsewhere, the prefetch
    // is wasted but does no harm.
    if (index < ChannelTypeCache::kInnerBits && ((cache->innerChildren >> index) & 1u))
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(child) +
                                                         ChannelTypeCache::kOffsetFromChannel));
    return child;
}

Kry_Channel* Kry_Channel::FetchResolving(int index) {
    // Watched fetches are never answered from kept children: an observer or
    // a call tracker sees each one.
    if (childFetchWatchers.load(std::memory_order_relaxed) != 0 || !ResolveChildren())
        return FetchChild(index);
    return FromWholeCopy(index);
}

Kry_Channel* Kry_Channel::GetChildFromLinkPosition(int position, int n) {
    auto* creation = ListItem<ChildCreation>(childCreations, position);
    if (!creation || !creation->childInfo || n < 0) return nullptr;
    ChildInfo* fixed = creation->childInfo;
    ChildInfo* entry = fixed;
    // A list position finds its children in the nodeOffset entries before the fixed one: with the
    // fixed entry at index 5 and nodeOffset 3, n from 0 to 2 reads entries 2, 3 and 4. Another
    // position keeps its single child in the fixed entry, so only n = 0 is valid.
    if (fixed->listPosition) {
        if (n >= fixed->nodeOffset) return nullptr;
        entry = ListItem<ChildInfo>(childList, fixed->index - fixed->nodeOffset + n);
    } else if (n != 0) {
        return nullptr;
    }
    if (!entry || !entry->child) return nullptr;
    Kry_Channel* resolved = IsExternalInterface(entry->child->channelInterfaceType)
                                ? ResolveChild(entry)
                                : entry->child;
    if (graphObserver) [[unlikely]]
        graphObserver->ChildFetched(this, entry->index, resolved);
    return resolved;
}

// Counts the entries of the run, empty ones included, so GetChildFromLinkPosition may still return
// null for an n below this count. A position with a single link gives 0 even when a child is
// linked.
int Kry_Channel::GetChildLinkPositionCount(int position) {
    auto* creation = ListItem<ChildCreation>(childCreations, position);
    if (!creation || !creation->childInfo || !creation->childInfo->listPosition) return 0;
    return creation->childInfo->nodeOffset;
}

bool Kry_Channel::IsOfChannelType(const GUID& type) {
    ChannelTypeCache* cache = channelTypeCache;
    // The two GUIDs are copied into the cache once, so that later questions need no ChannelType.
    // TypeCache is asked again after GetChannelType because the pointer read at the start may be
    // the shared None object, which must not be written.
    if (!cache->guidsKnown) [[unlikely]] {
        ChannelType own = GetChannelType();
        cache = TypeCache();
        if (!cache) return own.typeGuid == type || own.baseTypeGuid == type;
        cache->typeGuid = own.typeGuid;
        cache->baseTypeGuid = own.baseTypeGuid;
        cache->guidsKnown = true;
    }
    return cache->typeGuid == type || cache->baseTypeGuid == type;
}

// Matches are counted by the type of the linked child, not of the channel it resolves to: n = 1
// gives the second match in list order. The resolved channel itself is not tested for the type. A
// negative n finds nothing.
Kry_Channel* Kry_Channel::GetChildFromLinkGuid(GUID type, int n) {
    for (int i = 0; i < childList.GetItemCount(); ++i) {
        auto* entry = ListItem<ChildInfo>(childList, i);
        if (!entry || !entry->child || !entry->child->IsOfChannelType(type)) continue;
        if (n-- == 0) {
            Kry_Channel* resolved = ResolveChild(entry);
            if (graphObserver) [[unlikely]]
                graphObserver->ChildFetched(this, i, resolved);
            return resolved;
        }
    }
    return nullptr;
}

int Kry_Channel::WalkChildrenOfType(const GUID& type, Kry_Channel** children, int n) {
    int found = 0;
    for (int i = 0, count = childList.GetItemCount(); i < count && found < n; ++i) {
        auto* entry = ListItem<ChildInfo>(childList, i);
        if (!entry || !entry->child || !entry->child->IsOfChannelType(type)) continue;
        Kry_Channel* linked = entry->child;
        Kry_Channel* resolved = GetChild(i);
        // A match whose resolved channel has another type is stored as null but keeps its place,
        // so later matches do not move up. The returned number counts such places too; callers
        // must test each pointer.
        children[found++] =
            resolved && (resolved == linked || resolved->IsOfChannelType(type)) ? resolved : nullptr;
    }
    for (int k = found; k < n; ++k)
        children[k] = nullptr;
    return found;
}

// A value operator asks for the same type every frame: where the entries of
// that type sit is kept with the resolved children and found again only
// after a change of links.
int Kry_Channel::FetchChildrenOfType(const GUID& type, Kry_Channel** children, int n) {
    if (n < 0) n = 0;
    ChannelTypeCache* cache = TypeCache();
    const std::uint64_t generation = childLinkGeneration.load(std::memory_order_relaxed);
    // Requests larger than the kept table, watched fetches and a channel without a cache take the
    // plain walk, which keeps nothing.
    if (n > ChannelTypeCache::kTypeSlots ||
        childFetchWatchers.load(std::memory_order_relaxed) != 0 || !cache)
        return WalkChildrenOfType(type, children, n);
    // The table serves one type at a time: a channel that asks for two types in turn fills it
    // again at each call.
    if (cache->typeGeneration != generation || cache->typeAsked != type) {
        // The copy of GetChild's entries comes first: the entries of the type
        // are taken from it, so that both are of one generation.
        cache->typeGeneration = 0;
        if (cache->childGeneration != generation && !ResolveChildren())
            return WalkChildrenOfType(type, children, n);
        // The search goes on to kTypeSlots matches rather than n, so that a later call with a
        // larger n can be answered from the same table.
        int found = 0;
        bool marked = false;
        for (int i = 0, count = childList.GetItemCount();
             i < count && found < ChannelTypeCache::kTypeSlots; ++i) {
            auto* entry = ListItem<ChildInfo>(childList, i);
            if (entry && entry->child && entry->child->IsOfChannelType(type)) {
                cache->typeIndex[found] = i;
                marked = marked || ChannelTypeCache::IsMarked(cache->children[i]);
                cache->typeChildren[found++] = cache->children[i];
            }
        }
        for (int k = found; k < ChannelTypeCache::kTypeSlots; ++k)
            cache->typeChildren[k] = nullptr;
        cache->typeFound = found;
        cache->typeMarked = marked;
        cache->typeAsked = type;
        // Asking a child for its type may have changed links (a module's
        // GetChannelType may do anything); then nothing found is kept.
        if (childLinkGeneration.load(std::memory_order_relaxed) == generation &&
            cache->childGeneration == generation)
            cache->typeGeneration = generation;
    }
    // The table may hold more matches than the caller has room for; the rest of children is filled
    // with null below.
    const int found = cache->typeFound < n ? cache->typeFound : n;
    for (int k = 0; k < found; ++k) {
        const int i = cache->typeIndex[k];
        Kry_Channel* resolved = GetChild(i);
        // A child that stands for another channel may resolve to one of
        // another type; a plain child is its own answer.
        if (resolved && !(cache->childGeneration == generation && i < cache->childCount &&
                          cache->children[i] == resolved)) {
            // Reached when the flat copy cannot confirm the answer, because the entry is marked or
            // the links changed meanwhile. The list then tells which child is linked, and only a
            // channel other than that one needs its type tested.
            auto* entry = ListItem<ChildInfo>(childList, i);
            Kry_Channel* linked = entry ? entry->child : nullptr;
            if (resolved != linked && !resolved->IsOfChannelType(type)) resolved = nullptr;
        }
        children[k] = resolved;
    }
    for (int k = found; k < n; ++k)
        children[k] = nullptr;
    return found;
}

// Uses the same test as GetChildFromLinkGuid, so n from 0 to this count minus 1 is the range of
// matches there. Children are counted by their own type, without resolving them.
int Kry_Channel::GetChildTypeCount(GUID type) {
    int count = 0;
    for (int i = 0; i < childList.GetItemCount(); ++i) {
        auto* entry = ListItem<ChildInfo>(childList, i);
        if (entry && entry->child && entry->child->IsOfChannelType(type)) ++count;
    }
    return count;
}

// Links child at a link position and, for a list position, at slot targetChannel of its run, with
// -1 meaning the end. Returns -1 on refusal, the entry's index in childList for a list position,
// or linkPosition itself for a position with a single link.
int Kry_Channel::SetChild(Kry_Channel* child, int targetChannel, int linkPosition) {
    ChildListEdit edit(this);
    if (!child || child == this) return -1;
    if (channelInterfaceType == IXO_PUBLICCUSTOMCHANNELGET &&
        child->channelInterfaceType != IXO_NORMAL && child->channelInterfaceType != IXO_PUBLIC) {
        if (engine)
            engine->showUserInfoMessage(
                "Public custom channel get can only link normal and public channels");
        return -1;
    }
    if (targetChannel < -1) {
        if (engine)
            engine->showUserInfoMessage("Kry_Channel::SetChild targetChannel<-1 is out of range");
        // Slots before a position's run belong to other positions.
        targetChannel = -1;
    }
    // While a public call has no channel to take its positions from, provisional links all go into
    // position 0 and the asked position becomes the slot there: SetChild(c, -1, 2) turns into
    // targetChannel 2, linkPosition 0.
    if (channelInterfaceType == IXO_PUBLICCALL &&
        !channelInternal.GetPublicChannelForPublicCall(this, false)) {
        channelInternal.GetChildCreateType(this, 0);
        if (provisionalLinks) {
            targetChannel = linkPosition < -1 ? -1 : linkPosition;
            linkPosition = 0;
        }
    }
    // A position that does not exist falls back to a choice by type and drops the target slot; an
    // explicit -1 also chooses by type but keeps it.
    int positions = channelInternal.GetChildCreationCount(this);
    if (linkPosition < -1 || linkPosition >= positions)
        return channelInternal.SetChildByType(this, child, -1);
    if (linkPosition == -1) return channelInternal.SetChildByType(this, child, targetChannel);

    ChildCreation* creation = channelInternal.GetChildCreateType(this, linkPosition);
    if (!creation) {
        if (engine)
            engine->showUserInfoMessage(
                "Kry_Channel::SetChild childCreation==NULL for this target type");
        return -1;
    }
    GUID accepted = creation->type.typeGuid;
    ChannelType childType = child->GetChannelType();
    if (accepted != childType.baseTypeGuid && accepted != childType.typeGuid &&
        accepted != kAllTypesGuid) {
        if (engine)
            engine->showUserInfoMessage("This channel was unable to be linked. The type of the "
                                        "channel was not accepted at this link position");
        return -1;
    }
    ChildInfo* fixed = creation->childInfo;
    if (!fixed) {
        if (engine)
            engine->showUserInfoMessage(
                "Kry_Channel::SetChild childCreation->childInfo==NULL group not found?");
        return -1;
    }
    // A position with a single link keeps its child in the fixed entry, so a new child simply
    // replaces the former one.
    if (!fixed->listPosition) {
        fixed->child = child;
        return linkPosition;
    }

    int k = fixed->nodeOffset;
    // The slot already exists and its child is replaced, so no entry moves. With the fixed entry
    // at index 6 and a run of 4, target slot 1 is entry 6 - 4 + 1 = 3.
    if (targetChannel != -1 && targetChannel < k) {
        int index = fixed->index - k + targetChannel;
        auto* entry = ListItem<ChildInfo>(childList, index);
        if (!entry) {
            if (engine) {
                engine->showUserInfoMessage("Kry_Channel::SetChild invalid targetChannel");
                engine->showUserInfoMessage(child->GetChannelName());
                engine->showUserInfoMessage(static_cast<int>(targetChannel));
                engine->showUserInfoMessage(static_cast<int>(linkPosition));
                engine->showUserInfoMessage(GetChildCount());
                engine->showUserInfoMessage(GetChannelName());
            }
            return -1;
        }
        entry->child = child;
        return index;
    }
    if (targetChannel > kMaxListSlot) {
        if (engine) {
            engine->showUserInfoMessage("Kry_Channel::SetChild invalid targetChannel");
            engine->showUserInfoMessage(static_cast<int>(targetChannel));
        }
        return -1;
    }
    // The empty entries before the target slot go in as one block, the entries from the fixed
    // one on move up once, and the offsets are counted once: entry by entry, a far slot (from a
    // file, say) took quadratic time. New entries are placed beside the last one of the run,
    // so that a position's children stay together in memory.
    if (int missing = targetChannel - fixed->nodeOffset; missing > 0) {
        // Suppose the fixed entry is at 7 with a run of 2 and the target is 5: three empty entries
        // take 7 to 9 and the fixed one moves to 10 with a run of 5. The child then goes in at 10,
        // which is slot 5 of the run that starts at 5.
        std::vector<ChildInfo*> padding;
        padding.reserve(static_cast<std::size_t>(missing));
        for (int n = 0; n < missing; ++n) {
            ChildInfo* neighbour =
                padding.empty() ? ListItem<ChildInfo>(childList, fixed->index - 1) : padding.back();
            ChildInfo* empty = NewEntry(nullptr, linkPosition, neighbour, fixed);
            if (!empty) {
                // The list has not been touched yet, so freeing the entries made so far leaves the
                // channel as it was.
                for (ChildInfo* made : padding)
                    child_entries::Free(made);
                return -1;
            }
            padding.push_back(empty);
        }
        const int at = fixed->index;
        std::vector<void*> moved;
        // The entries from the fixed one on are copied out first, because the padding is written
        // over their slots.
        for (int i = at; i < childList.GetItemCount(); ++i)
            moved.push_back(childList.GetItem(i));
        for (int n = 0; n < missing; ++n)
            childList.SetItem(padding[static_cast<std::size_t>(n)], at + n);
        for (std::size_t i = 0; i < moved.size(); ++i)
            childList.SetItem(moved[i], at + missing + static_cast<int>(i));
        channelInternal.RecalculateNodeOffsets(this);
    }
    // Read again, since padding moves the fixed entry and the recount gives it a new index.
    // Inserting at this index puts the child last in the run, directly before the fixed entry.
    int at = fixed->index;
    ChildInfo* entry = NewEntry(child, linkPosition, ListItem<ChildInfo>(childList, at - 1), fixed);
    if (!entry || !childList.InsertItem(entry, at)) {
        child_entries::Free(entry);
        return -1;
    }
    channelInternal.RecalculateNodeOffsets(this);
    return at;
}

void Kry_Channel::RemoveChild(int index) {
    ChildListEdit edit(this);
    // The entry stays in the list as an empty one, so the indexes of the other children and their
    // slots do not change.
    if (auto* entry = ListItem<ChildInfo>(childList, index)) entry->child = nullptr;
}

void Kry_Channel::RemoveChildren() {
    ChildListEdit edit(this);
    for (int i = 0; i < childList.GetItemCount();) {
        auto* entry = ListItem<ChildInfo>(childList, i);
        if (entry) entry->child = nullptr;
        // Only the entries of runs go away. The fixed ones stay, emptied, because the records in
        // childCreations point at them and the link positions must survive.
        if (entry && !entry->fixedEntry) {
            // The index is not advanced here, as the next entry has moved into this slot.
            childList.RemoveItem(i);
            child_entries::Free(entry);
        } else {
            ++i;
        }
    }
    channelInternal.RecalculateNodeOffsets(this);
}

// Drops all link positions and all links, whatever count is passed; the positions are then defined
// anew with SetChildCreateType.
void Kry_Channel::SetChildCreationCount(int) {
    ChildListEdit edit(this);
    for (int i = 0; i < childCreations.GetItemCount(); ++i)
        delete ListItem<ChildCreation>(childCreations, i);
    childCreations.ReleaseItems();
    for (int i = 0; i < childList.GetItemCount(); ++i)
        child_entries::Free(ListItem<ChildInfo>(childList, i));
    childList.ReleaseItems();
}

void Kry_Channel::SetChildCreateType(ChildCreation creation, int linkPosition) {
    ChildListEdit edit(this);
    // A requestLink other than -1 may occur only once in a channel. The position being set is left
    // out of the comparison, so it can be defined again with its own link; -1 may repeat.
    if (creation.requestLink != -1) {
        for (int i = 0; i < childCreations.GetItemCount(); ++i) {
            auto* other = ListItem<ChildCreation>(childCreations, i);
            if (i != linkPosition && other && other->requestLink == creation.requestLink) {
                if (engine)
                    engine->showErrorMessage(
                        "Can't add child creation with the same request link!");
                return;
            }
        }
    }
    if (channelInterfaceType == IXO_PUBLICCALL || linkPosition < 0 || linkPosition > kMaxListSlot)
        return;

    auto* record = new (std::nothrow) ChildCreation(creation);
    ChildInfo* fixed =
        NewEntry(nullptr, linkPosition, ListItem<ChildInfo>(childList, linkPosition - 1),
                 ListItem<ChildInfo>(childList, 0));
    // Both objects are made before anything is replaced, so a lack of memory leaves the former
    // position as it was.
    if (!record || !fixed) {
        delete record;
        child_entries::Free(fixed);
        return;
    }
    record->reserved = 0;
    record->childInfo = fixed;
    fixed->fixedEntry = true;
    // A requestLink of -1 makes a list position, which takes a run of children; any other value
    // makes a position with a single link.
    fixed->listPosition = creation.requestLink == -1;
    // The fixed entry is placed at the slot numbered like its position. That holds only while no
    // runs lie before it, so positions have to be defined before children are linked.
    fixed->index = linkPosition;

    delete ListItem<ChildCreation>(childCreations, linkPosition);
    childCreations.SetItem(record, linkPosition);

    if (auto* old = ListItem<ChildInfo>(childList, linkPosition)) {
        // No record may keep pointing at the entry being replaced.
        for (int i = 0; i < childCreations.GetItemCount(); ++i)
            if (auto* r = ListItem<ChildCreation>(childCreations, i); r && r->childInfo == old)
                r->childInfo = nullptr;
        record->childInfo = fixed;
        child_entries::Free(old);
    }
    childList.SetItem(fixed, linkPosition);
    if (childList.GetItem(linkPosition) != fixed) {
        // The list could not grow: the position keeps no entry rather than
        // one that nothing would ever free.
        record->childInfo = nullptr;
        child_entries::Free(fixed);
    }
}

void Kry_Channel::SetChannelInterfaceType(int type) {
    ChildLinkChange change;
    auto refuse = [this](const char* text) {
        if (engine) engine->showErrorMessage(text);
    };
    // A public call or a parameter can never change its kind again, and a custom channel get can
    // only become a public one. A refusal returns before anything is changed.
    switch (channelInterfaceType) {
    case IXO_PUBLICCALL:
        refuse("Kry_Channel::SetChannelInterfaceType interface can't be changed IXO_PUBLICCALL");
        return;
    case IXO_PARAMETER:
        refuse("Kry_Channel::SetChannelInterfaceType interface can't be changed IXO_PARAMETER");
        return;
    case IXO_CUSTOMCHANNELGET:
        if (type != IXO_PUBLICCUSTOMCHANNELGET) {
            refuse("Kry_Channel::SetChannelInterfaceType interface can't be changed "
                   "IXO_CUSTOMCHANNELGET");
            return;
        }
        break;
    default:
        break;
    }
    // Asked before the kind is changed, so that the channel still counts as public during the
    // check.
    if (channelInterfaceType == IXO_PUBLIC && type == IXO_NORMAL && engine &&
        engine->interfaceExt && channelGroup)
        engine->interfaceExt->CheckPublicChannelRemoval(this, channelGroup->GetPoolNr());

    channelInterfaceType = type;
    // Comes before the switch, which makes the information for a new public call or parameter; in
    // the other order the new information would be at risk of being freed.
    channelInternal.FreeExternalInfo(this);

    switch (type) {
    case IXO_PUBLIC:
    case IXO_PUBLICCUSTOMCHANNELGET:
        channelInternal.DoPublicChannelNameCheck(this);
        break;
    case IXO_PUBLICCALL:
        channelInternal.ReleaseChilderen(this);
        channelInternal.MakePublicCallInfo(this);
        break;
    case IXO_PARAMETER:
        channelInternal.ReleaseChilderen(this);
        channelInternal.MakeParameterInfo(this);
        break;
    default:
        break;
    }
}

void Kry_Channel::AddChannelGuidDepend(GUID type, Kry_List* dependencies) {
    if (!dependencies || !engine) return;
    // A type already in the list is not examined again, which saves creating another channel for
    // it.
    for (int i = 0; i < dependencies->GetItemCount(); ++i)
        if (auto* d = ListItem<ChannelDependency>(*dependencies, i); d && d->type == type) return;
    // The dependencies can only be asked from a channel, so one is created for the question and
    // deleted afterwards.
    Kry_Channel* temporary = engine->InitChannelFromType(type, nullptr, false);
    if (!temporary) return;
    channelInternal.GetChannelDepenency(temporary, dependencies);
    delete temporary;
}

void Kry_Channel::AddDLLDepend(const char* moduleFile, Kry_List* dependencies) {
    if (!moduleFile || !dependencies) return;
    GUID own = GetChannelType().typeGuid;
    for (int i = 0; i < dependencies->GetItemCount(); ++i) {
        auto* d = ListItem<ChannelDependency>(*dependencies, i);
        // The file name is added to the entry of this channel's own type, which must already be in
        // the list; without it nothing is recorded. The entry owns the string and deletes it in
        // its destructor.
        if (d && d->type == own) {
            auto* name = new (std::nothrow) Kry_String();
            if (!name) return;
            name->SetString(moduleFile);
            d->moduleFiles.AddItem(name);
            return;
        }
    }
}

ChannelDependency::~ChannelDependency() {
    for (int i = 0; i < moduleFiles.GetItemCount(); ++i)
        delete ListItem<Kry_String>(moduleFiles, i);
}

// A record that is not told otherwise accepts channels of all types.
ChildCreation::ChildCreation() {
    type.typeGuid = kAllTypesGuid;
    type.baseTypeGuid = kAllTypesGuid;
}

ChildCreation::ChildCreation(const char* linkName, const GUID& accepted, const char* typeName,
                             std::int32_t link, bool createDefault)
    : ChildCreation() {
    // The base type keeps kAllTypesGuid from the default constructor; SetChild decides by typeGuid
    // alone, so only that one is set.
    type.SetName(typeName);
    type.typeGuid = accepted;
    requestLink = link;
    createDefaultChild = createDefault;
    SetLinkName(linkName);
}

void ChildCreation::SetLinkName(const char* name) {
    // Clearing the whole array first and copying at most its size minus 1 keeps the name
    // terminated, which strncpy alone does not do for a long name. Longer names are cut, and null
    // gives an empty name.
    std::memset(linkName, 0, sizeof linkName);
    if (name) std::strncpy(linkName, name, sizeof linkName - 1);
}
