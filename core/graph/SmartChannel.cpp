/*
 * Finds a remembered channel again on each access. SetChannel records the group's GUID and slot
 * and the channel's index. GetInternalChannel walks that path back through the engine and compares
 * the result with the stored pointer. GetChannel then swaps a custom or public-call channel for
 * the one it leads to, and gives null for other interface types.
 */
#include "SmartChannel.h"

#include "ChannelInternal.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"

SmartChannel::SmartChannel() : engine(globalEngine) {}
SmartChannel::SmartChannel(EngineInterface* e) : engine(e) {}
SmartChannel::~SmartChannel() = default;

bool SmartChannel::SetChannel(Kry_Channel* target) {
    channel = nullptr;
    groupIndex = -1;
    if (!target) return false;
    channel = target;
    Kry_ChannelGroup* group = target->GetChannelGroup();
    // The channel is kept although the call returns false; groupIndex stays -1, which later lets
    // GetInternalChannel return it without a group.
    if (!group) return false;
    groupGuid = group->GetUniqueGroupGuid();
    groupIndex = group->GetGroupIndex();
    channelIndex = target->GetChannelIDIndexNr();
    return true;
}

Kry_Channel* SmartChannel::GetInternalChannel() {
    if (!channel) return nullptr;
    if (!engine) engine = globalEngine;
    if (!engine) return nullptr;
    Kry_ChannelGroup* group = engine->GetChannelGroup(groupIndex);
    if (!group) return groupIndex == -1 ? channel : nullptr;
    if (group->GetUniqueGroupGuid() != groupGuid) return nullptr;
    Kry_Channel* current = group->GetChannel(channelIndex);
    return current == channel ? current : nullptr;
}

Kry_Channel* SmartChannel::GetChannel() {
    Kry_Channel* c = GetInternalChannel();
    if (!c) return nullptr;
    switch (c->GetChannelInterfaceType()) {
    case IXO_NORMAL:
    case IXO_PUBLIC:
        return c;
    case IXO_CUSTOMCHANNELGET:
    case IXO_PUBLICCUSTOMCHANNELGET:
        return c->GetChannelFromChannel(nullptr, nullptr);
    case IXO_PUBLICCALL:
        return channelInternal.GetPublicChannelForPublicCall(c, false);
    default:
        return nullptr;
    }
}
