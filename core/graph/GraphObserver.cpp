#include "GraphObserver.h"

GraphObserver* graphObserver = nullptr;
std::atomic<int> channelCallTrackers{0};

GraphObserver::~GraphObserver() = default;

void GraphObserver::EvaluatedFrom(Kry_Channel* channel, int treeCount, bool computed, void*) {
    Evaluated(channel, treeCount, computed);
}
void GraphObserver::StartCalling(Kry_Channel*) {}
void GraphObserver::StartCalled(Kry_Channel*) {}
void GraphObserver::Called(Kry_Channel*, void*) {}
