// The linking services of ChannelInternal: placement by type, removal and
// renumbering of entries, pending child requests, link positions of public
// calls, evaluation settings and the dependency walk.
#include "ChannelInternal.h"

#include "ChildEntryStore.h"
#include "EngineInterface.h"
#include "GroupSlots.h"
#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"
#include "SmartChannel.h"
#include "Time.h"

#include <new>
#include <vector>

ChannelInternal channelInternal;

ChannelInternal::~ChannelInternal() = default;

// The lookup for plain reading: unlike GetChildInfo it opens no ChildLinkChange. A null channel
// gives null.
ChildInfo* ChannelInternal::EntryOf(Kry_Channel* channel, int index) {
    return channel ? ListItem<ChildInfo>(channel->childList, index) : nullptr;
}

// The caller may change the entry it is given, and link a child in it: the
// channel's end of linked entries is unknown until its next change of links.
ChildInfo* ChannelInternal::GetChildInfo(Kry_Channel* channel, int index) {
    ChildLinkChange change;
    if (channel) channel->childrenEnd = Kry_Channel::kFarChildrenEnd;
    return EntryOf(channel, index);
}

Kry_Channel* ChannelInternal::GetInternalChild(Kry_Channel* channel, int index) {
    ChildInfo* entry = EntryOf(channel, index);
    return entry ? entry->child : nullptr;
}

// -1 stands for "no such entry".
int ChannelInternal::GetChildLinkPosition(Kry_Channel* channel, int index) {
    ChildInfo* entry = EntryOf(channel, index);
    return entry ? entry->linkPosition : -1;
}

bool ChannelInternal::GetIfExternalChild(Kry_Channel* channel, int index) {
    ChildInfo* entry = EntryOf(channel, index);
    if (!entry || !entry->child) return false;
    int type = entry->child->channelInterfaceType;
    return type == IXO_PUBLICCALL || type == IXO_PARAMETER || type == IXO_CUSTOMCHANNELGET ||
           type == IXO_PUBLICCUSTOMCHANNELGET;
}

namespace {
// A channel leaving the slot its group's list holds it at is noted, so that
// the group searches its list when it is asked to add a channel again.
void NoteMove(Kry_Channel* channel) {
    // Only a channel found in its group's list under its own current index counts as leaving a
    // slot, so the caller must run this while the old index and group are still set.
    Kry_ChannelGroup* group = channel->GetChannelGroup();
    if (group && group->GetChannel(channel->GetChannelIDIndexNr()) == channel)
        group_slots::ChannelMoved(group);
}
} // namespace

void ChannelInternal::SetChannelIDIndexNr(Kry_Channel* channel, int index) {
    ChildLinkChange change;
    // Setting the same index again returns early, so the group is not told of a move that did not
    // happen.
    if (!channel || channel->channelIDIndexNr == index) return;
    NoteMove(channel);
    channel->channelIDIndexNr = index;
}

void ChannelInternal::SetChannelGroup(Kry_Channel* channel, Kry_ChannelGroup* group) {
    ChildLinkChange change;
    if (!channel || channel->channelGroup == group) return;
    NoteMove(channel);
    channel->channelGroup = group;
    channel->NoteFrameCheck();
}

// Counts link positions, not children. A public call whose target is missing has one, the
// provisional list position of GetChildCreateType; with a target it has one for each parameter of
// the target's group.
int ChannelInternal::GetChildCreationCount(Kry_Channel* channel) {
    if (!channel) return 0;
    if (channel->channelInterfaceType == IXO_PUBLICCALL) {
        Kry_Channel* target = GetPublicChannelForPublicCall(channel, false);
        if (!target) return 1;
        Kry_ChannelGroup* group = target->GetChannelGroup();
        return group ? group->GetParameterCount() : 0;
    }
    return channel->childCreations.GetItemCount();
}

// Must run after entries are inserted or removed. Children of a list position stand in front of
// its fixed entry, so that entry's offset is the number of them: child, child, list position,
// plain position get 0, 1, 2, 0. SetChildByType uses this to find the first child slot as index
// minus offset.
void ChannelInternal::RecalculateNodeOffsets(Kry_Channel* channel) {
    if (!channel) return;
    int counter = 0;
    for (int i = 0; i < channel->childList.GetItemCount(); ++i) {
        auto* entry = ListItem<ChildInfo>(channel->childList, i);
        if (!entry) continue;
        entry->index = i;
        if (entry->fixedEntry) {
            entry->nodeOffset = entry->listPosition ? counter : 0;
            counter = 0;
        } else {
            entry->nodeOffset = counter++;
        }
    }
}

int ChannelInternal::SetChildByType(Kry_Channel* parent, Kry_Channel* child, int targetChannel) {
    if (!parent || !child) return -1;
    ChannelType childType = child->GetChannelType();
    int count = GetChildCreationCount(parent);
    for (int p = 0; p < count; ++p) {
        ChildCreation* creation = GetChildCreateType(parent, p);
        if (!creation || !creation->childInfo) continue;
        GUID accepted = creation->type.typeGuid;
        if (accepted != childType.typeGuid && accepted != childType.baseTypeGuid &&
            accepted != kAllTypesGuid)
            continue;
        ChildInfo* fixed = creation->childInfo;
        if (fixed->listPosition) {
            if (targetChannel != -1) return parent->SetChild(child, targetChannel, p);
            int k = fixed->nodeOffset;
            for (int j = 0; j < k; ++j) {
                ChildInfo* slot = EntryOf(parent, fixed->index - k + j);
                if (slot && !slot->child) return parent->SetChild(child, j, p);
            }
            return parent->SetChild(child, -1, p);
        }
        if (!fixed->child) return parent->SetChild(child, 0, p);
    }
    return -1;
}

void ChannelInternal::RemoveChildPosition(Kry_Channel* channel, int index) {
    Kry_Channel::ChildListEdit edit(channel);
    if (!channel) return;
    if (ChildInfo* entry = GetChildInfo(channel, index)) {
        entry->child = nullptr;
        if (!entry->fixedEntry) {
            channel->childList.RemoveItem(index);
            child_entries::Free(entry);
        }
    }
    RecalculateNodeOffsets(channel);
}

void ChannelInternal::SortChilderen(Kry_Channel* channel) {
    ChildLinkChange change;
    if (!channel) return;
    for (int i = 0; i < channel->childList.GetItemCount();) {
        ChildInfo* entry = EntryOf(channel, i);
        if (entry && !entry->child && !entry->fixedEntry) {
            RemoveChildPosition(channel, i);
            i = 0;
        } else {
            ++i;
        }
    }
}

void ChannelInternal::RemoveChild(Kry_Channel* parent, Kry_Channel* child) {
    if (!parent || !child) return;
    for (int i = 0; i < parent->childList.GetItemCount(); ++i) {
        ChildInfo* entry = EntryOf(parent, i);
        if (!entry || !entry->child) continue;
        if (entry->child == child) {
            parent->RemoveChild(i);
            continue;
        }
        SmartChannel reference(parent->engine);
        reference.SetChannel(entry->child);
        if (reference.GetChannel() == child) parent->RemoveChild(i);
    }
}

void ChannelInternal::ReleaseChilderen(Kry_Channel* channel) {
    Kry_Channel::ChildListEdit edit(channel);
    if (!channel) return;
    for (int i = 0; i < channel->childList.GetItemCount(); ++i)
        child_entries::Free(ListItem<ChildInfo>(channel->childList, i));
    channel->childList.ReleaseItems();
    channel->SetChildCreationCount(0);
}

void ChannelInternal::CheckIndexNrRemoval(Kry_Channel* channel, int index) {
    Kry_Channel::ChildListEdit edit(channel);
    if (!channel) return;
    for (int i = 0; i < channel->childList.GetItemCount(); ++i) {
        ChildInfo* entry = EntryOf(channel, i);
        if (entry && entry->child && entry->child->channelIDIndexNr == index)
            entry->child = nullptr;
    }
}

// The list is made on the first request, and CheckChannelRequest deletes it after the last one is
// served. Without memory the request is not recorded.
void ChannelInternal::AddPendingChildRequest(Kry_Channel* channel, int channelIndex,
                                             int targetChannel) {
    if (!channel) return;
    if (!channel->pendingChildRequests)
        channel->pendingChildRequests = new (std::nothrow) Kry_List();
    if (!channel->pendingChildRequests) return;
    auto* request = new (std::nothrow) PendingChildRequest{channelIndex, targetChannel};
    if (request && channel->pendingChildRequests->AddItem(request) < 0) delete request;
}

// Serves the first pending request that matches both channelIndex and targetChannel and returns
// true. A duplicate stays queued for another call.
bool ChannelInternal::CheckChannelRequest(Kry_Channel* channel, int channelIndex, int targetChannel,
                                          Kry_Channel* target, int linkPosition) {
    if (!channel || !channel->pendingChildRequests ||
        channel->pendingChildRequests->GetItemCount() == 0)
        return false;
    Kry_List& pending = *channel->pendingChildRequests;
    for (int i = 0; i < pending.GetItemCount(); ++i) {
        auto* request = ListItem<PendingChildRequest>(pending, i);
        if (!request || request->channelIndex != channelIndex ||
            request->targetChannel != targetChannel)
            continue;
        // Without a link position the slot number has no meaning, so -1 is passed for both.
        channel->SetChild(target, linkPosition != -1 ? targetChannel : -1, linkPosition);
        pending.RemoveItem(i);
        delete request;
        if (pending.GetItemCount() == 0) {
            delete channel->pendingChildRequests;
            channel->pendingChildRequests = nullptr;
        }
        return true;
    }
    return false;
}

ChildCreation* ChannelInternal::GetChildCreateType(Kry_Channel* channel, int linkPosition) {
    Kry_Channel::ChildListEdit edit(channel);
    if (!channel) return nullptr;
    if (channel->channelInterfaceType != IXO_PUBLICCALL)
        return ListItem<ChildCreation>(channel->childCreations, linkPosition);

    PublicCallInfo* info = channel->publicCallInfo;
    if (!info) return nullptr;
    Kry_Channel* target = GetPublicChannelForPublicCall(channel, false);
    if (!target) {
        // While the target is missing, every child waits in one provisional
        // list position, at the slot numbered after the position it was for.
        if (!GetChildInfo(channel, 0)) {
            ChildInfo* entry = child_entries::Allocate(GetChildInfo(channel, 1));
            if (!entry) return nullptr;
            entry->linkPosition = 0;
            entry->fixedEntry = true;
            entry->listPosition = true;
            channel->childList.SetItem(entry, 0);
            channel->provisionalLinks = true;
            info->provisional.childInfo = entry;
        }
        return &info->provisional;
    }
    if (channel->provisionalLinks) {
        channel->provisionalLinks = false;
        struct Parked {
            Kry_Channel* child;
            std::int32_t linkData;
        };
        std::vector<Parked> parked;
        int last = channel->childList.GetItemCount() - 1;
        for (int i = 0; i < last; ++i) {
            ChildInfo* entry = GetChildInfo(channel, i);
            parked.push_back({entry ? entry->child : nullptr, entry ? entry->linkData : 0});
        }
        info->provisional.childInfo = nullptr;
        ReleaseChilderen(channel);
        for (std::size_t i = 0; i < parked.size(); ++i) {
            if (!parked[i].child) continue;
            int at = channel->SetChild(parked[i].child, static_cast<int>(i), static_cast<int>(i));
            if (ChildInfo* entry = GetChildInfo(channel, at)) entry->linkData = parked[i].linkData;
        }
    }
    if (auto* existing = ListItem<ChildCreation>(channel->childCreations, linkPosition))
        return existing;

    Kry_ChannelGroup* group = target->GetChannelGroup();
    if (!group || linkPosition < 0 || linkPosition >= group->GetParameterCount()) return nullptr;
    ParameterInterfaceInfo parameter = group->GetParameterInfo(linkPosition);
    if (IsNullGuid(parameter.type)) return nullptr;
    auto* record = new (std::nothrow) ChildCreation();
    if (!record) return nullptr;
    record->type.SetName(parameter.name);
    record->type.typeGuid = parameter.type;
    record->type.baseTypeGuid = parameter.type;
    record->requestLink = linkPosition;
    record->createDefaultChild = false;
    record->SetLinkName(parameter.name);
    ChildInfo* entry = GetChildInfo(channel, linkPosition);
    if (!entry) {
        entry = child_entries::Allocate(GetChildInfo(channel, linkPosition - 1),
                                        GetChildInfo(channel, 0));
        if (!entry) {
            delete record;
            return nullptr;
        }
        entry->linkPosition = linkPosition;
        entry->fixedEntry = true;
        entry->index = linkPosition;
        channel->childList.SetItem(entry, linkPosition);
    }
    record->childInfo = entry;
    channel->childCreations.SetItem(record, linkPosition);
    return record;
}

ParameterInfo* ChannelInternal::GetParameterInfo(Kry_Channel* channel) {
    return channel ? channel->parameterInfo : nullptr;
}

void ChannelInternal::SetParameterInfo(Kry_Channel* channel, int parameter) {
    SetParameterInfo(channel, ParameterInfo{parameter});
}

void ChannelInternal::SetParameterInfo(Kry_Channel* channel, ParameterInfo info) {
    // Without a record the value is dropped, so MakeParameterInfo has to come first.
    if (channel && channel->parameterInfo) *channel->parameterInfo = info;
}

int ChannelInternal::GetChannelGetChildTime(Kry_Channel* channel) {
    return channel ? static_cast<int>(channel->callingTime) : 0;
}

void ChannelInternal::UpdateCallingTime(Kry_Channel* channel) {
    // Channels without a group, or in a group whose index is -1, keep their old time.
    if (channel && channel->channelGroup && channel->channelGroup->GetGroupIndex() != -1)
        channel->callingTime = GetTickCount();
}

bool ChannelInternal::GetIgnoreTreeCount(Kry_Channel* channel) {
    return channel && channel->ignoreTreeCount;
}
void ChannelInternal::SetIgnoreTreeCount(Kry_Channel* channel, bool ignore) {
    if (!channel) return;
    channel->ignoreTreeCount = ignore;
    channel->NoteFrameCheck();
}
void ChannelInternal::SetTreeCountMode(Kry_Channel* channel, unsigned char mode) {
    if (channel) channel->treeCountMode = mode;
}
unsigned char ChannelInternal::GetTreeCountMode(Kry_Channel* channel) {
    return channel ? channel->treeCountMode : 0;
}
unsigned char ChannelInternal::GetTreeRecalculateCount(Kry_Channel* channel) {
    return channel ? channel->treeRecalculateCount : 0;
}

// Lists the channel's type, then its base type's dependencies, then whatever DoDependencyInit
// adds. The record goes in before the walk continues, so types that depend on each other end at
// the check for known types instead of recursing forever.
void ChannelInternal::GetChannelDepenency(Kry_Channel* channel, Kry_List* list) {
    if (!channel || !list) return;
    ChannelType type = channel->GetChannelType();
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (auto* d = ListItem<ChannelDependency>(*list, i); d && d->type == type.typeGuid) return;
    auto* record = new (std::nothrow) ChannelDependency();
    if (!record) return;
    record->type = type.typeGuid;
    if (list->AddItem(record) < 0) {
        delete record;
        return;
    }
    if (type.baseTypeGuid != type.typeGuid && channel->engine) {
        // The base type is known only by its GUID, so a temporary channel is created to walk it
        // and deleted afterwards.
        if (Kry_Channel* base =
                channel->engine->InitChannelFromType(type.baseTypeGuid, nullptr, false)) {
            GetChannelDepenency(base, list);
            delete base;
        }
    }
    channel->DoDependencyInit(list);
}

bool ChannelInternal::GetProvisionalLinks(Kry_Channel* channel) {
    return channel && channel->provisionalLinks;
}

PublicCallInfo* ChannelInternal::GetPublicCallInfoRecord(Kry_Channel* channel) {
    return channel ? channel->publicCallInfo : nullptr;
}

// Replaces any earlier record. Out of memory leaves null, which GetChildCreateType answers with
// null.
void ChannelInternal::MakePublicCallInfo(Kry_Channel* channel) {
    if (!channel) return;
    delete channel->publicCallInfo;
    channel->publicCallInfo = new (std::nothrow) PublicCallInfo();
}

void ChannelInternal::MakeParameterInfo(Kry_Channel* channel) {
    if (!channel) return;
    delete channel->parameterInfo;
    channel->parameterInfo = new (std::nothrow) ParameterInfo{0};
}

// The pointers are set to null after deletion, so a repeated call does no harm.
void ChannelInternal::FreeExternalInfo(Kry_Channel* channel) {
    if (!channel) return;
    delete channel->publicCallInfo;
    channel->publicCallInfo = nullptr;
    delete channel->parameterInfo;
    channel->parameterInfo = nullptr;
    DropPublicCallCaches(channel);
}
