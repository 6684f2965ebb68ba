#pragma once
// A hook through which a host watches the graph being evaluated: which channel
// fetched which child, and whether a channel computed its value or answered
// from its frame cache. Installed by a host that traces (the player's
// --trace); when none is installed the evaluation pays one pointer test.
#include "WinTypes.h"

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
};

// The installed observer, or null. Used from the thread that runs the frames.
extern "C" ORV_EXPORT GraphObserver* graphObserver;
