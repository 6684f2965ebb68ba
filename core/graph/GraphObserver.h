#pragma once
// A hook through which a host watches the graph being evaluated: which channel
// fetched which child, whether a channel computed its value or answered from
// its frame cache, and when a group calls its start channel. Installed by a
// host that traces or profiles (the player's --trace and --profile); when none
// is installed the evaluation pays one pointer test.
#include "WinTypes.h"

#include <atomic>

class Kry_Channel;

class ORV_EXPORT GraphObserver {
public:
    virtual ~GraphObserver();
    // `parent` fetched the child at `index` of its child list, which resolved
    // to `child` (null when nothing is linked or it resolved to nothing).
    virtual void ChildFetched(Kry_Channel* parent, int index, Kry_Channel* child) = 0;
    // `channel` ran its once-per-frame check: computed is true when it
    // computes a new value, false when it answers from its frame cache.
    virtual void Evaluated(Kry_Channel* channel, int treeCount, bool computed) = 0;
    // The same, with the address the check returns to inside the channel's
    // value getter, which identifies the getter's activation on the stack.
    // Calls Evaluated unless overridden.
    virtual void EvaluatedFrom(Kry_Channel* channel, int treeCount, bool computed,
                               void* getterAddress);
    // A group is calling its start channel, and the call has returned.
    virtual void StartCalling(Kry_Channel* channel);
    virtual void StartCalled(Kry_Channel* channel);
    // `channel` began work that its frame check does not cover (drawing, say)
    // in the function that contains `callerAddress`, which the work lasts.
    virtual void Called(Kry_Channel* channel, void* callerAddress);
};

// The installed observer, or null. Read on the thread that runs the frames;
// installed and removed only through SetGraphObserver.
extern "C" ORV_EXPORT GraphObserver* graphObserver;

// Installs `observer` (null: none). The children each channel keeps for its
// fetches are answered without any test for an observer, so they are kept
// only while none is installed, and installing or removing one makes every
// kept copy stale.
ORV_EXPORT void SetGraphObserver(GraphObserver* observer);

// How many things watch child fetches at the moment: the observer, when one
// is installed, and each engine that tracks channel calls. Fetches are
// answered from what the core keeps (kept children, the end of each child
// list's linked entries) only while this is 0, and kept children are made
// only then; every change of it makes them stale.
ORV_EXPORT extern std::atomic<int> childFetchWatchers;
