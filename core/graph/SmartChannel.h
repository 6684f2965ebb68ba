#pragma once
// A reference to a channel that can be held across changes of the graph: it
// remembers where the channel lives (its group's identity and registry slot,
// its index in the group) and checks on every access that the same channel is
// still there, instead of trusting a pointer that may dangle.
#include "Guid.h"

class EngineInterface;
class Kry_Channel;

class ORV_EXPORT SmartChannel {
public:
    SmartChannel();
    explicit SmartChannel(EngineInterface* engine);
    virtual ~SmartChannel();

    virtual bool SetChannel(Kry_Channel* channel);
    virtual Kry_Channel* GetInternalChannel();
    virtual Kry_Channel* GetChannel();

private:
    GUID groupGuid = GUID_NULL;
    int groupIndex = -1;
    int channelIndex = -1;
    Kry_Channel* channel = nullptr;
    EngineInterface* engine;
};
