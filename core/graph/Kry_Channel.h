#pragma once
// The base class of every node of the channel graph. A channel module derives
// one class from it; the engine handles every channel through it. It holds the
// channel's identity, its declared link positions and the children linked at
// them, resolves "external" children (public calls, parameters, custom channel
// gets) to the channel that computes the value, and implements the
// once-per-frame evaluation rule.
#include "ChannelLinks.h"
#include "DllInterface.h"
#include "ChannelTypeCache.h"
#include "GraphObserver.h"

#include <cassert>
#include <cstddef>
#include <new>

class Kry_ChannelGroup;
class KryFileLoader;
class KryFileSaver;
struct PublicCallInfo;

class ORV_EXPORT Kry_Channel : public DllInterface {
public:
    static constexpr int kMaxNameLength = 500;

    Kry_Channel();
    ~Kry_Channel() override;
    Kry_Channel(const Kry_Channel&) = delete;
    Kry_Channel& operator=(const Kry_Channel&) = delete;

    // Channels are kept by the core's channel store (ChannelStore.h), each on
    // a cache line boundary and beside the channels made before it, rather
    // than anywhere on the heap: a frame reads every channel it evaluates.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void* operator new(std::size_t size, std::align_val_t alignment,
                              const std::nothrow_t&) noexcept;
    static void operator delete(void* channel, std::size_t size) noexcept;
    static void operator delete(void* channel, std::size_t size,
                                std::align_val_t alignment) noexcept;

    virtual void CallChannel() {}
    virtual void OneTimeInitialize() {}
    virtual void DoEvent(int event, DWORD_PTR data);
    virtual ChannelType GetChannelType();
    virtual bool SaveChannel(KryFileSaver& saver);
    virtual bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group);
    virtual void SetChannelInterfaceType(int type);
    virtual Kry_Channel* GetChannelFromChannel(Kry_Channel* caller, ChildInfo* link);
    virtual DWORD GetTimeStamp() { return timeStamp; }
    virtual void SetTimeStamp();
    virtual void DoDependencyInit(Kry_List* dependencies);

    // The common case, a normal or public child, is answered here without a
    // call from the channel's resolved children (see ChannelTypeCache), which
    // are kept only while nothing watches the fetches; FetchChild does the rest.
    Kry_Channel* GetChild(int index) {
        // The entries kept in the line itself are answered here, the others
        // from the whole copy (FetchBeyondLine).
        if (static_cast<unsigned>(index) >= unsigned{ChannelTypeCache::kInlineChildren})
            [[unlikely]]
            return FetchBeyondLine(index);
        // An entry after the last one with a child is answered from the line
        // the frame check reads: a leaf's getter then reads no line of kept
        // children.
        if (index >= childrenEnd && FetchWatchers() == 0)
            [[likely]] {
            assert(!childList.GetItem(index) ||
                   !static_cast<ChildInfo*>(childList.GetItem(index))->child);
            return nullptr;
        }
        ChannelTypeCache* cache = KeptForFetch();
        if (cache->childGeneration != childLinkGeneration.load(std::memory_order_relaxed))
            [[unlikely]]
            return FetchResolving(index);
        // Read from the line already at hand, without waiting for the
        // pointer to the whole copy. The line's entries after the copy's
        // count are empty, so the index needs no other test.
        Kry_Channel* child = cache->inlineChildren[index];
        // One test for both the empty entry and the mark: a caller's own
        // test for null then falls away.
        if (reinterpret_cast<std::uintptr_t>(child) <=
            reinterpret_cast<std::uintptr_t>(ChannelTypeCache::Mark())) [[unlikely]]
            return child ? FetchChild(index) : nullptr;
        // A child with children of its own reads its line of kept children
        // next, whose address would otherwise come only with the child's
        // lines: it is asked for now. For a leaf, which does not read it,
        // the hint names this line, already at hand; for a channel the store
        // did not make, whose object is elsewhere, a line that is not needed
        // (a hint cannot fault).
        __builtin_prefetch(reinterpret_cast<const void*>(
            (cache->innerChildren >> index) & 1u
                ? reinterpret_cast<std::uintptr_t>(child) + ChannelTypeCache::kOffsetFromChannel
                : reinterpret_cast<std::uintptr_t>(cache)));
        return child;
    }
    Kry_Channel* GetChildFromLinkPosition(int position, int n);
    int GetChildLinkPositionCount(int position);
    Kry_Channel* GetChildFromLinkGuid(GUID type, int n);
    int GetChildTypeCount(GUID type);
    // Whether this channel's type GUID or base-type GUID is `type`, as its
    // GetChannelType answers them (asked once, then kept).
    bool IsOfChannelType(const GUID& type);
    // The children GetChildFromLinkGuid(type, 0 ... n - 1) gives, found in one
    // walk and fetched like GetChild; a child that resolves to a channel not of
    // `type` (a custom channel get may hand out anything) is given as null.
    // Returns how many entries of the type there were, at most n.
    // The common case, the type asked for last time, links unchanged since,
    // nothing watching and every entry a plain channel, is answered here from
    // the resolved children; FetchChildrenOfType does the rest.
    int GetChildrenFromLinkGuid(const GUID& type, Kry_Channel** children, int n) {
        ChannelTypeCache* cache = KeptForFetch();
        if (cache->typeGeneration == childLinkGeneration.load(std::memory_order_relaxed) &&
            static_cast<unsigned>(n) <= unsigned{ChannelTypeCache::kTypeSlots} &&
            cache->typeAsked == type && !cache->typeMarked) [[likely]] {
            // The kept entries are null after the last one found, so that
            // they are copied as they are, in a loop the compiler unrolls.
#pragma GCC unroll 4
            for (int k = 0; k < ChannelTypeCache::kTypeSlots; ++k)
                if (k < n) children[k] = cache->typeChildren[k];
            return cache->typeFound < n ? cache->typeFound : n;
        }
        return FetchChildrenOfType(type, children, n);
    }
    // Asks for the line that GetChildrenFromLinkGuid reads first of the
    // channel that may be at `address`: for walks down chains of channels
    // that were made one after another and so lie at a regular stride. A
    // guess that holds no channel costs only the memory traffic (a prefetch
    // never faults).
    static void PrefetchChildrenOfType(std::uintptr_t address) {
        __builtin_prefetch(reinterpret_cast<const void*>(
            address + ChannelTypeCache::kOffsetFromChannel +
            offsetof(ChannelTypeCache, typeGeneration)));
    }
    // Read from the copy beside the frame check's fields: a leaf's getter then
    // reads no line of the channel that the check does not.
    int GetChildCount() const {
        assert(childListCount == childList.GetItemCount());
        return childListCount;
    }
    int SetChild(Kry_Channel* child, int targetChannel, int linkPosition);
    void RemoveChild(int index);
    void RemoveChildren();
    void SetChildCreationCount(int count);
    void SetChildCreateType(ChildCreation creation, int linkPosition);

    Kry_ChannelGroup* GetChannelGroup() const { return channelGroup; }
    const char* GetChannelName() const { return channelName; }
    int GetChannelInterfaceType() const { return channelInterfaceType; }
    int GetChannelIDIndexNr() const { return channelIDIndexNr; }
    void SetChannelName(const char* name);

    void AddChannelGuidDepend(GUID type, Kry_List* dependencies);
    void AddDLLDepend(const char* moduleFile, Kry_List* dependencies);

protected:
    // True when the value must be computed in this frame (and evaluation of
    // this channel's group); false when the stored value is current. The
    // common case is answered in the getter (below the class); a channel
    // without a group or whose engine is of a derived class, one that ignores
    // the count, and any while an observer watches take CheckRenderCountInFull.
    // Inlined also where nothing else is (a debug build): the full check's
    // return address must lie in the getter, whose activation it marks.
    [[gnu::always_inline]] inline bool CheckRenderCount();
    // Called first thing by a CallChannel that does work its frame check does
    // not cover (a draw, say), so that a trace shows that call from start to
    // return. Does nothing unless an observer watches.
    void TraceCall();

private:
    friend class ChannelInternal;

    // Public calls, parameters and custom channel gets stand for another channel.
    static constexpr bool IsExternalInterface(int type) {
        return static_cast<unsigned>(type) - unsigned{IXO_PUBLICCALL} <=
               unsigned{IXO_PUBLICCUSTOMCHANNELGET - IXO_PUBLICCALL};
    }
    Kry_Channel* FetchChild(int index);
    // GetChild for an entry after those kept in the line of kept children
    // itself (and for a negative index), read from the whole copy.
    Kry_Channel* FetchBeyondLine(int index);
    // The fetch from the whole copy of kept children, which is current.
    Kry_Channel* FromWholeCopy(int index);
    // CheckRenderCount in full. Never inlined: the address it returns to
    // marks the getter's activation for an observer.
    [[gnu::noinline, gnu::cold]] bool CheckRenderCountInFull();
    // GetChild while the resolved children are out of date: they are made
    // again first, unless something watches the fetches.
    Kry_Channel* FetchResolving(int index);
    bool ResolveChildren();
    // GetChildrenFromLinkGuid in full: where the entries of the type sit is
    // found again after a change of links, and children that stand for
    // another channel are resolved.
    int FetchChildrenOfType(const GUID& type, Kry_Channel** children, int n);
    // GetChildrenFromLinkGuid's walk over the child list.
    int WalkChildrenOfType(const GUID& type, Kry_Channel** children, int n);
    Kry_Channel* ResolveChild(ChildInfo* entry);
    ChannelTypeCache* TypeCache();
    // channelTypeCache for the inline fetches. For the usual object, the one
    // at kOffsetFromChannel, the address handed on is computed from `this`,
    // and the load of channelTypeCache only confirms it in a predicted
    // branch: the fetch's own loads need not wait for the channel's first
    // line, which a parent reaching a child has only just asked for.
    [[gnu::always_inline]] ChannelTypeCache* KeptForFetch() {
        ChannelTypeCache* cache = channelTypeCache;
#if defined(__x86_64__)
        // The address is worked out at each fetch: kept across a caller's
        // loop, it would take a register that the loop's own values need,
        // and they would go to the stack.
        ChannelTypeCache* beside;
        asm volatile("lea %c1(%2), %0"
                     : "=r"(beside)
                     : "i"(ChannelTypeCache::kOffsetFromChannel), "r"(this));
        // Compared and branched where the compiler cannot see it: knowing
        // the two equal, it would hand on the loaded one, or select between
        // them without a branch, and either waits for the load.
        asm goto("cmp %0, %1\n\tjne %l2" : : "r"(cache), "r"(beside) : "cc" : elsewhere);
        return beside;
    elsewhere:
        return cache;
#else
        return cache;
#endif
    }
    // childFetchWatchers, read relaxed. On x86-64 that is one move, written
    // as such: the compiler weighs the atomic load as a call, and a getter
    // that fetches children would then no longer be inlined into its caller.
    [[gnu::always_inline]] static int FetchWatchers() {
#if defined(__x86_64__)
        int watchers;
        asm("movl %1, %0" : "=r"(watchers) : "m"(childFetchWatchers));
        return watchers;
#else
        return childFetchWatchers.load(std::memory_order_relaxed);
#endif
    }
    // One past the index of the last entry of the child list with a child.
    int LinkedEnd() const;
    // Sets childListCount and childrenEnd after a change of the child list.
    void NoteChildList();
    // Sets frameCheckInFull after a change of the group or of ignoreTreeCount.
    void NoteFrameCheck();

    // Declared at the top of every change to the child list: on every way out
    // it copies the list's count to childListCount and, as ChildLinkChange
    // does, raises the link counter.
    class ChildListEdit {
    public:
        explicit ChildListEdit(Kry_Channel* channel) : channel(channel) {}
        ~ChildListEdit() {
            if (channel) channel->NoteChildList();
            ChildLinksChanged();
        }
        ChildListEdit(const ChildListEdit&) = delete;
        ChildListEdit& operator=(const ChildListEdit&) = delete;

    private:
        Kry_Channel* channel;
    };

    // The type of the channel's module and the GUIDs GetChannelType answered.
    // Never null, so that the fetches above need not test it: until the
    // object could be made it is ChannelTypeCache::None(), whose copies are
    // never current (the constructor sets it).
    ChannelTypeCache* channelTypeCache;
    int lastTreeCount = -1;
    int channelIDIndexNr = -1;
    int channelInterfaceType = IXO_NORMAL;
    // childList's item count, kept in what was padding before publicCallInfo,
    // so that no other member moves (the constructor asserts the layout).
    int childListCount = 0;
    PublicCallInfo* publicCallInfo = nullptr;
    ParameterInfo* parameterInfo = nullptr;
    Kry_List childList;                       // ChildInfo*, owned
    Kry_List childCreations;                  // ChildCreation*, owned
    Kry_List* pendingChildRequests = nullptr; // PendingChildRequest*, owned
    Kry_List* publicLookupFailures = nullptr;
    Kry_List* publicChannelCache = nullptr;
    char* channelName = nullptr;
    Kry_ChannelGroup* channelGroup = nullptr;
    bool provisionalLinks = false;
    // One past the last entry of the child list that holds a child, or
    // kFarChildrenEnd when that is not below it; kept by every change of the
    // list (NoteChildList), in padding beside the frame check's fields.
    static constexpr std::uint8_t kFarChildrenEnd = 255;
    std::uint8_t childrenEnd = 0;
    DWORD callingTime = 0;
    bool ignoreTreeCount = false;
    // Whether the frame check must be made in full: the channel ignores the
    // count, has no group, or its group's engine count is not at hand. One
    // test then stands for three (kept by NoteFrameCheck, in padding).
    bool frameCheckInFull = true;
    DWORD timeStamp = 0;
    bool dynamicLoadStarted = false;
    std::uint8_t treeCountMode = 1;
    std::uint8_t treeRecalculateCount = 0;
};

#include "Kry_ChannelGroup.h"

// Written here, in every getter, rather than called: it reads the channel and
// the frame count its group keeps (the engine's count plus the group's own),
// which costs less than the call into the core did.
bool Kry_Channel::CheckRenderCount() {
    if (frameCheckInFull || graphObserver) [[unlikely]]
        return CheckRenderCountInFull();
    // Not null, and keeps its frame count: frameCheckInFull says so.
    const int current = channelGroup->frameCount;
    if (current == lastTreeCount) {
        ++treeRecalculateCount;
        return false;
    }
    lastTreeCount = current;
    treeRecalculateCount = 0;
    return true;
}
