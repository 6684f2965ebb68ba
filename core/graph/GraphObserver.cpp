/*
 * Holds the installed observer and the count of fetch watchers, keeps the two in step, and gives
 * the optional hooks their default behaviour.
 */
#include "GraphObserver.h"

#include "ChannelTypeCache.h"

GraphObserver* graphObserver = nullptr;
std::atomic<int> childFetchWatchers{0};

void SetGraphObserver(GraphObserver* observer) {
    // Counts only a change between none and some: null to A adds 1, A to B adds nothing, B to null
    // takes 1 away.
    if (!graphObserver != !observer) childFetchWatchers.fetch_add(observer ? 1 : -1);
    graphObserver = observer;
    ChildLinksChanged();
}

GraphObserver::~GraphObserver() = default;

void GraphObserver::EvaluatedFrom(Kry_Channel* channel, int treeCount, bool computed, void*) {
    Evaluated(channel, treeCount, computed);
}
void GraphObserver::StartCalling(Kry_Channel*) {}
void GraphObserver::StartCalled(Kry_Channel*) {}
void GraphObserver::Called(Kry_Channel*, void*) {}
