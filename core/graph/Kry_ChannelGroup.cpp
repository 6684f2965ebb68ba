/*
 * Holds the channels of one graph in a list whose positions are the channels' indices, owns them
 * and starts their evaluation. Removing or transferring a channel empties its slot instead of
 * closing the gap, so the other indices stay valid and walks over the list can meet null entries.
 * AddChannel fills such gaps with the help of group_slots, which is told when a slot is emptied.
 * Links to channels not yet present wait as requests until CheckRequestListForIndex is called for
 * their index. The parameter records sit in a second list that keeps its numbering in the same
 * way.
 */
#include "Kry_ChannelGroup.h"

#include "ChannelInternal.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "GroupLoadListener.h"
#include "GraphObserver.h"
#include "GroupSlots.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"
#include "Kry_Channel.h"
#include "PublicCallInfo.h"
#include "SmartChannel.h"

#include <cstring>
#include <new>
#include <strings.h>

namespace {
// A null name matches nothing, not even another null, so unnamed channels are never found by name.
// Case is ignored.
bool SameName(const char* a, const char* b) {
    return a && b && strcasecmp(a, b) == 0;
}
// Two interface types count as public. IXO_PUBLICCALL is not one of them: it marks the calling
// side.
bool IsPublic(Kry_Channel* channel) {
    int type = channel->GetChannelInterfaceType();
    return type == IXO_PUBLIC || type == IXO_PUBLICCUSTOMCHANNELGET;
}
} // namespace

// Filling with zeros first and copying at most one character less than the array holds leaves the
// name terminated; a longer text is cut, and null gives an empty name.
void ParameterInterfaceInfo::SetName(const char* text) {
    std::memset(name, 0, sizeof name);
    if (text) std::strncpy(name, text, sizeof name - 1);
}

Kry_ChannelGroup::Kry_ChannelGroup() : Kry_ChannelGroup(globalEngine) {}

Kry_ChannelGroup::Kry_ChannelGroup(EngineInterface* e)
    : fileName(new Kry_String()), poolName(new Kry_String()), parameterChannel(new SmartChannel(e)),
      engine(e), engineFrameCount(e ? e->FrameCountLocation() : nullptr) {
    CoCreateGuid(&uniqueGroupGuid);
    // The engine is told of the group only if it gave a frame count location. The destructor tests
    // the same pointer, so the two calls stay paired.
    if (engineFrameCount) engine->KeepFrameCountOf(this, true);
}

// The order matters: Release still uses parameterChannel and reports emptied slots to group_slots,
// so both must outlast it.
Kry_ChannelGroup::~Kry_ChannelGroup() {
    if (engineFrameCount) engine->KeepFrameCountOf(this, false);
    releasing = true;
    Release();
    delete parameterChannel;
    delete fileName;
    delete poolName;
    group_slots::Forget(this);
}

// The list holds plain pointers, so the requests are deleted one by one before the list drops its
// entries.
void Kry_ChannelGroup::ReleaseChannelRequests() {
    for (int i = 0; i < channelRequests.GetItemCount(); ++i)
        delete ListItem<ChannelRequestInfo>(channelRequests, i);
    channelRequests.ReleaseItems();
}

void Kry_ChannelGroup::ReleaseParameters() {
    for (int i = 0; i < parameterInterface.GetItemCount(); ++i)
        delete ListItem<ParameterInterfaceInfo>(parameterInterface, i);
    parameterInterface.ReleaseItems();
}

void Kry_ChannelGroup::Release() {
    // Every channel goes, so unlinking each one from the others first (a walk of the whole
    // group per channel) would only make releasing a large group quadratic; the destructor
    // releases the same way.
    const bool wasReleasing = releasing;
    releasing = true;
    // RemoveChannel empties the slot without shortening the list, so counting upwards skips no
    // channel.
    for (int i = 0; i < channels.GetItemCount(); ++i)
        RemoveChannel(i);
    // Under the destructor this puts back true; on a group that lives on it puts back false, so
    // that later single removals unlink the channel from the others again.
    releasing = wasReleasing;
    parameterChannel->SetChannel(nullptr);
    startChannel = 0;
    ReleaseChannelRequests();
    ReleaseParameters();
}

// Adding a channel that is already here changes nothing and returns its present index. A null
// channel or a list that cannot grow gives -1.
int Kry_ChannelGroup::AddChannel(Kry_Channel* channel) {
    if (!channel) return -1;
    // A channel names its own slot, unless something placed it in the list by
    // hand; only then is the list searched.
    if (group_slots::MayHoldForeign(this)) {
        if (int existing = channels.FindItem(channel); existing >= 0) return existing;
    } else if (channel->GetChannelGroup() == this &&
               channels.GetItem(channel->GetChannelIDIndexNr()) == channel) {
        return channel->GetChannelIDIndexNr();
    }
    // A negative answer means that there is no slot to reuse, and the channel is appended. With
    // slots A, null, C the new channel can take index 1, while A and C keep 0 and 2.
    int index = group_slots::LowestEmpty(this, channels);
    if (index >= 0)
        channels.SetItem(channel, index);
    else
        index = channels.AddItem(channel);
    if (index < 0) return -1;
    // The index and group recorded here are what the shortcut above compares at the next
    // AddChannel, so they must agree with the slot.
    channelInternal.SetChannelIDIndexNr(channel, index);
    channelInternal.SetChannelGroup(channel, this);
    return index;
}

// Deletes the channel in the slot; false means the slot was empty. Any pointer to the channel held
// by the caller is dead afterwards.
bool Kry_ChannelGroup::RemoveChannel(int index) {
    auto* channel = ListItem<Kry_Channel>(channels, index);
    if (!channel) return false;
    if (engine && engine->interfaceExt) {
        // Reported while the channel is still whole and in its slot, and also during a release:
        // the walk that a release skips covers only this group's own channels.
        if (IsPublic(channel)) engine->interfaceExt->CheckPublicChannelRemoval(channel, poolNr);
        if (channel->GetChannelInterfaceType() == IXO_PUBLICCALL)
            engine->interfaceExt->CheckPublicCallChannelRemoval(channel);
    }
    if (!releasing) {
        for (int i = 0; i < channels.GetItemCount(); ++i)
            channelInternal.CheckIndexNrRemoval(ListItem<Kry_Channel>(channels, i), index);
        // Links the channel still waits for (children stored after it in a file being read)
        // must not outlive it: a file may give its index to a later entry.
        for (int i = 0; i < channelRequests.GetItemCount();) {
            auto* request = ListItem<ChannelRequestInfo>(channelRequests, i);
            // After a removal i stays put, because the next request has moved into that position.
            if (request && request->channel == channel) {
                channelRequests.RemoveItem(i);
                delete request;
            } else {
                ++i;
            }
        }
    }
    // The slot is emptied before the channel goes, so that nothing reached
    // from its destructor finds a half-destroyed channel in the group.
    channels.SetItem(nullptr, index);
    group_slots::Emptied(this, index);
    delete channel;
    return true;
}

bool Kry_ChannelGroup::RemoveChannel(Kry_Channel* channel) {
    if (!channel) return false;
    int index = channels.FindItem(channel);
    return index >= 0 && RemoveChannel(index);
}

bool Kry_ChannelGroup::TransferChannel(int index, Kry_ChannelGroup* to) {
    auto* channel = ListItem<Kry_Channel>(channels, index);
    if (!channel || !to || to == this) return false;
    // Ownership moves without a delete. AddChannel gives the channel its index in the other group,
    // so the old slot must be cleared through the `index` argument, not through the channel's own
    // number.
    to->AddChannel(channel);
    channels.SetItem(nullptr, index);
    group_slots::Emptied(this, index);
    return true;
}

// Places a channel at a given index, as opposed to AddChannel, which picks one. A previous
// occupant is not deleted here.
void Kry_ChannelGroup::SetChannel(Kry_Channel* channel, int index) {
    if (index < 0) return;
    channels.SetItem(channel, index);
    // The list is read back so that group_slots hears only of a placement that took effect.
    if (channels.GetItem(index) == channel) group_slots::Placed(this, channel, index);
}

// Names need not be unique; the channel with the lowest index wins.
Kry_Channel* Kry_ChannelGroup::GetChannel(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < channels.GetItemCount(); ++i) {
        auto* channel = ListItem<Kry_Channel>(channels, i);
        if (channel && SameName(channel->GetChannelName(), name)) return channel;
    }
    return nullptr;
}

bool Kry_ChannelGroup::GetIfChannelInGroup(Kry_Channel* channel) {
    return channel && channels.FindItem(channel) >= 0;
}

// Pool number and pool name must both match before any channel is looked at, since several groups
// can share a pool name and differ in number.
Kry_Channel* Kry_ChannelGroup::GetPublicChannel(PublicCallInfo* info) {
    if (!info || info->poolNr != poolNr || !GetPoolName() ||
        !SameName(info->poolName, GetPoolName()))
        return nullptr;
    for (int i = 0; i < channels.GetItemCount(); ++i) {
        auto* channel = ListItem<Kry_Channel>(channels, i);
        if (channel && IsPublic(channel) && SameName(channel->GetChannelName(), info->channelName))
            return channel;
    }
    return nullptr;
}

// The channel itself is left out and need not be public, so a name can be tested before the
// channel is made public.
bool Kry_ChannelGroup::CheckDuplicatePublicChannelName(Kry_Channel* channel) {
    if (!channel || !channel->GetChannelName()) return false;
    for (int i = 0; i < channels.GetItemCount(); ++i) {
        auto* other = ListItem<Kry_Channel>(channels, i);
        if (other && other != channel && IsPublic(other) &&
            SameName(other->GetChannelName(), channel->GetChannelName()))
            return true;
    }
    return false;
}

void Kry_ChannelGroup::CheckPublicChannels() {
    if (!engine || !engine->interfaceExt) return;
    for (int i = 0; i < channels.GetItemCount(); ++i) {
        auto* channel = ListItem<Kry_Channel>(channels, i);
        if (channel && IsPublic(channel))
            engine->interfaceExt->CheckChannelRequest(this, poolNr, channel);
    }
}

void Kry_ChannelGroup::CheckPublicChannelRemoval(Kry_Channel* channel, int number) {
    for (int i = 0; i < channels.GetItemCount(); ++i)
        channelInternal.CheckPublicChannelInstanceRemoval(ListItem<Kry_Channel>(channels, i),
                                                          channel, number);
}

// The list owns a heap copy of the request, which is freed at once if the list does not take it.
void Kry_ChannelGroup::AddChannelRequest(ChannelRequestInfo request) {
    auto* copy = new (std::nothrow) ChannelRequestInfo(request);
    if (copy && channelRequests.AddItem(copy) < 0) delete copy;
}

void Kry_ChannelGroup::CheckRequestListForIndex(int index) {
    for (int i = 0; i < channelRequests.GetItemCount();) {
        auto* request = ListItem<ChannelRequestInfo>(channelRequests, i);
        // A request leaves the list only when CheckChannelRequest accepts it; otherwise it stays
        // for a later call with the same index.
        if (request && request->channelIndex == index &&
            channelInternal.CheckChannelRequest(request->channel, request->channelIndex,
                                                request->targetChannel, GetChannel(index),
                                                request->linkPosition)) {
            channelRequests.RemoveItem(i);
            delete request;
            // The scan starts over rather than trusting a position from before the link was made.
            // Each restart follows a removal.
            i = 0;
        } else {
            ++i;
        }
    }
}

void Kry_ChannelGroup::CallStartChannel() {
    // Raised before the call: channels compare the count with the one they last computed at, so an
    // unchanged count would make them return stored values.
    IncreaseTreeCount();
    // A start index of -1 means slot 0.
    Kry_Channel* start = GetChannel(startChannel == -1 ? 0 : startChannel);
    if (!start) return;
    if (GraphObserver* observer = graphObserver) [[unlikely]] {
        observer->StartCalling(start);
        start->CallChannel();
        // The observer may have been removed by the call; the start channel
        // may be gone with its group, so only the pointer is passed on.
        if (graphObserver == observer) observer->StartCalled(start);
        return;
    }
    start->CallChannel();
}

int Kry_ChannelGroup::GetTreeCalculateCount() {
    // With an engine count of 100 and a treeCount of 4 the result is 104. Without an engine the
    // group's own count stands alone.
    return (engine ? engine->GetTreeCalculateCount() : 0) + treeCount;
}

// Parameter n of the group is child n of the channel set by SetParameterChannel, fetched through
// GetChild and so resolved like any other child. Null if no such channel is set.
Kry_Channel* Kry_ChannelGroup::GetParameterChannel(int parameter) {
    Kry_Channel* caller = parameterChannel->GetInternalChannel();
    return caller ? caller->GetChild(parameter) : nullptr;
}

void Kry_ChannelGroup::SetParameterChannel(Kry_Channel* channel) {
    parameterChannel->SetChannel(channel);
}

// Returns a copy, so changes to it reach the group only through SetParameterInfo. An empty
// position gives a default record.
ParameterInterfaceInfo Kry_ChannelGroup::GetParameterInfo(int parameter) {
    auto* record = ListItem<ParameterInterfaceInfo>(parameterInterface, parameter);
    return record ? *record : ParameterInterfaceInfo();
}

void Kry_ChannelGroup::SetParameterInfo(ParameterInterfaceInfo info, int parameter) {
    // Positions 0 to 65535 are accepted, which bounds how far a bad number could stretch the list.
    if (parameter < 0 || parameter >= (1 << 16)) return;
    auto* record = ListItem<ParameterInterfaceInfo>(parameterInterface, parameter);
    if (!record) {
        record = new (std::nothrow) ParameterInterfaceInfo();
        if (!record) return;
        parameterInterface.SetItem(record, parameter);
        // Reading the position back shows whether the list took the record; if not, nothing else
        // owns it and it is freed here.
        if (parameterInterface.GetItem(parameter) != record) {
            delete record;
            return;
        }
    }
    std::memcpy(record->name, info.name, sizeof record->name);
    // The whole array was copied as it came, so the last byte is forced to zero in case the
    // caller's name had no terminator.
    record->name[sizeof record->name - 1] = '\0';
    record->type = info.type;
}

int Kry_ChannelGroup::AddParameterInfo(ParameterInterfaceInfo info) {
    for (int i = 0; i < parameterInterface.GetItemCount(); ++i) {
        if (!parameterInterface.GetItem(i)) {
            SetParameterInfo(info, i);
            return i;
        }
    }
    // No gap was found, so the record goes one past the end, where SetItem has to extend the list.
    int index = parameterInterface.GetItemCount();
    SetParameterInfo(info, index);
    return index;
}

void Kry_ChannelGroup::RemoveParameterInfo(int parameter) {
    auto* record = ListItem<ParameterInterfaceInfo>(parameterInterface, parameter);
    if (!record) return;
    delete record;
    // Only the last position is cut off. Of records 0, 1 and 2, removing 1 leaves a gap so that 2
    // keeps its number, and the next AddParameterInfo fills 1.
    if (parameter == parameterInterface.GetItemCount() - 1)
        parameterInterface.RemoveItem(parameter);
    else
        parameterInterface.SetItem(nullptr, parameter);
    if (engine && engine->interfaceExt) engine->interfaceExt->CheckInterfaceChange(GetPoolName());
}

// Drops the children of every public call to the named pool, whatever its pool number, because
// they were linked to the old set of parameters.
void Kry_ChannelGroup::CheckInterfaceChange(const char* name) {
    if (!name) return;
    for (int i = 0; i < channels.GetItemCount(); ++i) {
        auto* channel = ListItem<Kry_Channel>(channels, i);
        if (!channel || channel->GetChannelInterfaceType() != IXO_PUBLICCALL) continue;
        PublicCallInfo* info = channelInternal.GetPublicCallInfoRecord(channel);
        if (info && SameName(info->poolName, name)) {
            // Cleared before the children go, so that the record does not keep pointing to an
            // entry that RemoveChildren drops.
            info->provisional.childInfo = nullptr;
            channel->SetChildCreationCount(0);
            channel->RemoveChildren();
        }
    }
}

HWND Kry_ChannelGroup::GetParentWindow() {
    if (parentWindow) return parentWindow;
    return engine ? engine->GetWindowHandle() : nullptr;
}

bool Kry_ChannelGroup::SaveChannelGroup(const char* name) {
    if (!name) return false;
    // The read-only mark only warns; the save is attempted all the same.
    if (readOnly && engine)
        engine->showUserWarningMessage("This channel group was loaded as a read-only file. The "
                                       "program will try to save it, but this might fail: ",
                                       name);
    KryFileSaver saver(engine);
    if (!saver.OpenSaveFile(name, false)) {
        if (engine) engine->showErrorMessage("Couldn't create channel group file: ", name);
        return false;
    }
    // Set only once the file is open, so a failed open leaves the group with its former name.
    fileName->SetString(name);
    return SaveChannelGroup(saver);
}

bool Kry_ChannelGroup::LoadChannelGroupFromFile(const char* name, bool takePoolName) {
    if (!name) return false;
    KryFileLoader loader(engine);
    if (!loader.LoadFile(name)) {
        if (engine)
            engine->showUserErrorMessage("The following channel group file could not be loaded: ",
                                         name);
        ReportGroupLoadFailure(name, -1, GUID_NULL);
        return false;
    }
    // The name is taken before the contents are read, so it stays even if LoadChannelGroup then
    // fails.
    fileName->SetString(name);
    return LoadChannelGroup(loader, takePoolName);
}

// Here `name` only becomes the group's file name; no file is opened, and the contents come from
// `buffer`.
bool Kry_ChannelGroup::LoadChannelGroupFromBuffer(const char* name, int size, char* buffer,
                                                  bool takePoolName) {
    if (!name || !buffer || size < 0) return false;
    KryFileLoader loader(engine);
    loader.SetBuffer(buffer, size, false);
    fileName->SetString(name);
    return LoadChannelGroup(loader, takePoolName);
}
