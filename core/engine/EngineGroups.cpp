// The group registry: the table of loaded channel groups with pools and array
// groups, and the unique channels, which live in a group of their own.
#include "Engine.h"

#include "EngineInterface.h"
#include "Ixo_AutoLoadChannel.h"
#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"
#include "PublicCallInfo.h"

#include <cstring>
#include <new>
#include <strings.h>

namespace {
// A null on either side counts as no match, so groups without a name or file name are not taken
// for each other. Case is ignored: "Menu" matches "MENU".
bool SameName(const char* a, const char* b) {
    return a && b && strcasecmp(a, b) == 0;
}
} // namespace

// The table slot doubles as the group's own index, which CreateNewGroup later reads back to delete
// a group it replaces. On a negative result the table holds nothing, so the caller still owns the
// group and must delete it.
int Engine::AddGroup(Kry_ChannelGroup* group) {
    int slot = groups.AddItemOrNULL(group);
    if (slot >= 0) group->SetGroupIndex(slot);
    return slot;
}

int Engine::GetChannelGroupCount() {
    return groups.GetItemCount();
}

Kry_ChannelGroup* Engine::GetChannelGroup(int index) {
    return ListItem<Kry_ChannelGroup>(groups, index);
}

// Where several groups share a file name and pool number, the one in the lowest slot wins. Slots
// emptied by DeleteChannelGroup are stepped over.
Kry_ChannelGroup* Engine::GetChannelGroup(const char* fileName, int poolNr) {
    for (int i = 0; i < groups.GetItemCount(); ++i) {
        auto* group = ListItem<Kry_ChannelGroup>(groups, i);
        if (group && group->GetPoolNr() == poolNr &&
            SameName(group->GetChannelGroupFileName(), fileName))
            return group;
    }
    return nullptr;
}

Kry_ChannelGroup* Engine::GetPoolGroup(const char* poolName, int poolNr) {
    if (!poolName) return nullptr;
    for (int i = 0; i < groups.GetItemCount(); ++i) {
        auto* group = ListItem<Kry_ChannelGroup>(groups, i);
        if (group && group->GetPoolNr() == poolNr && SameName(group->GetPoolName(), poolName))
            return group;
    }
    return nullptr;
}

// Gives -1 when no group bears the name, so that adding one yields 0 for the first group of a
// pool. With pool numbers 0, 1 and 4 the answer is 4; gaps are not reported.
int Engine::GetHighInstance(const char* poolName) {
    if (!poolName) return 0;
    int high = -1;
    for (int i = 0; i < groups.GetItemCount(); ++i) {
        auto* group = ListItem<Kry_ChannelGroup>(groups, i);
        if (group && SameName(group->GetPoolName(), poolName) && group->GetPoolNr() > high)
            high = group->GetPoolNr();
    }
    return high;
}

void Engine::DeleteChannelGroup(int index) {
    auto* group = ListItem<Kry_ChannelGroup>(groups, index);
    if (!group) return;
    // The slot is emptied before the destructor runs, so a lookup made during destruction no
    // longer finds the group. The slot itself stays, which keeps the indices of the other groups
    // valid.
    groups.SetItem(nullptr, index);
    delete group;
}

// Picks a pool number, checks that the pool may hold it, then registers an empty group. A poolNr
// of -1 asks for one above the highest number in use, -2 lets the table scan choose, and another
// value is taken as it is.
Kry_ChannelGroup* Engine::CreateNewGroup(const char* poolName, bool arrayGroup, int poolNr) {
    if (!poolName || !*poolName) return nullptr;
    int number = 0;
    if (poolNr == -1) {
        number = GetHighInstance(poolName) + 1;
    } else if (poolNr == -2) {
        // The first empty slot of the table decides, when there is one.
        for (int i = 0; i < groups.GetItemCount(); ++i) {
            auto* group = ListItem<Kry_ChannelGroup>(groups, i);
            if (!group) {
                number = i;
                break;
            }
            // With a full table holding numbers 0 and 1 of this pool, number climbs from 0 to 1 to
            // 2, and 2 is used.
            if (SameName(group->GetPoolName(), poolName) && group->GetPoolNr() >= number)
                number = group->GetPoolNr() + 1;
        }
    } else {
        number = poolNr;
        // An explicit number replaces its holder: the group with that name and number is destroyed
        // here, so pointers to it must not be used after this call.
        if (Kry_ChannelGroup* existing = GetPoolGroup(poolName, number))
            DeleteChannelGroup(existing->GetGroupIndex());
    }
    if (number > 0) {
        if (!arrayGroup) {
            engineInterface->showErrorMessage(
                "Engine::CreateNewGroup non array group created with same name");
            return nullptr;
        }
        Kry_ChannelGroup* first = GetChannelGroup(poolName, 0);
        if (first && !first->GetIfArrayGroup()) {
            engineInterface->showErrorMessage(
                "Engine::CreateNewGroup wanted to create an array of a non array group!");
            return nullptr;
        }
    }
    auto* group = new (std::nothrow) Kry_ChannelGroup(engineInterface);
    if (!group) return nullptr;
    group->SetPoolNr(number);
    group->SetPoolName(poolName);
    group->SetIfArrayGroup(arrayGroup);
    // The group got no slot, so it is deleted directly; DeleteChannelGroup could not find it.
    if (AddGroup(group) < 0) {
        delete group;
        return nullptr;
    }
    return group;
}

// Loads a file as group 0 of a new pool. A given pool name is checked for clashes before anything
// is created; without one, a clash shows after loading, as a pool number other than 0.
Kry_ChannelGroup* Engine::LoadChannelGroup(const char* fileName, const char* poolName) {
    if (!initialised) return nullptr;
    auto poolExists = [this] {
        engineInterface->showErrorMessage("Engine::LoadChannelGroup Pool name already exists");
        engineInterface->showErrorMessage(
            "Arrays can only be made trough CreateGroup (Array_LoadGroup)");
    };
    if (poolName) {
        // Any group already in the pool with number 0 or higher stops the load. An array pool with
        // numbers 0 and 1 moves running to 1, then 2, and is refused below because 2 is not 0; a
        // non-array pool is refused at once with its own message.
        int running = 0;
        for (int i = 0; i < groups.GetItemCount(); ++i) {
            auto* group = ListItem<Kry_ChannelGroup>(groups, i);
            if (!group || !SameName(group->GetPoolName(), poolName)) continue;
            if (group->GetPoolNr() == -1) return nullptr;
            if (group->GetPoolNr() >= running) {
                if (!group->GetIfArrayGroup()) {
                    engineInterface->showErrorMessage("Engine::LoadChannelGroup wanted to load a "
                                                      "channel group in a non array pool");
                    return nullptr;
                }
                running = group->GetPoolNr() + 1;
            }
        }
        if (running != 0) {
            poolExists();
            return nullptr;
        }
    }
    auto* group = new (std::nothrow) Kry_ChannelGroup(engineInterface);
    if (!group) return nullptr;
    // The group is registered before its file is read, so it has its index during loading. From
    // here on a failure must go through DeleteChannelGroup, which also empties the slot.
    int slot = AddGroup(group);
    if (slot < 0) {
        delete group;
        return nullptr;
    }
    if (poolName) group->SetPoolName(poolName);
    if (!group->LoadChannelGroupFromFile(fileName, poolName == nullptr)) {
        DeleteChannelGroup(slot);
        engineInterface->showErrorMessage("Engine::LoadChannelGroup: Error loading channel group");
        return nullptr;
    }
    if (poolName) {
        // Set again after loading, so the caller's name stands whatever reading the file did to
        // it.
        group->SetPoolName(poolName);
        group->SetPoolNr(0);
    } else if (group->GetPoolNr() != 0) {
        DeleteChannelGroup(slot);
        poolExists();
        return nullptr;
    }
    // Runs last, when the pool number is final, because GetPublicChannel selects groups by that
    // number.
    group->CheckPublicChannels();
    return group;
}

// Requests are dropped before the groups whose channels they may concern. The loop can walk
// upwards because deletion empties slots without shrinking the table; ReleaseItems clears the
// table afterwards.
void Engine::ReleaseGroups() {
    ReleaseChannelRequests();
    for (int i = 0; i < groups.GetItemCount(); ++i)
        DeleteChannelGroup(i);
    groups.ReleaseItems();
    // GetUniqueChannel creates the channel when none exists, so this call may make one merely to
    // reset it. The cast turns a null result into null, and the reset is then skipped.
    if (auto* autoLoad =
            dynamic_cast<Ixo_AutoLoadChannel*>(GetUniqueChannel(kAutoLoadChannelGuid, nullptr)))
        autoLoad->ResetAutoLoad();
}

// A group with the right pool number that does not know the channel does not end the search; the
// next one with that number is asked.
Kry_Channel* Engine::GetPublicChannel(PublicCallInfo* info) {
    if (!info) return nullptr;
    for (int i = 0; i < groups.GetItemCount(); ++i) {
        auto* group = ListItem<Kry_ChannelGroup>(groups, i);
        if (!group || group->GetPoolNr() != info->poolNr) continue;
        if (Kry_Channel* channel = group->GetPublicChannel(info)) return channel;
    }
    return nullptr;
}

void Engine::CheckPublicChannelRemoval(Kry_Channel* channel, int poolNr) {
    for (int i = 0; i < groups.GetItemCount(); ++i)
        if (auto* group = ListItem<Kry_ChannelGroup>(groups, i))
            group->CheckPublicChannelRemoval(channel, poolNr);
}

void Engine::CheckInterfaceChange(const char* poolName) {
    for (int i = 0; i < groups.GetItemCount(); ++i)
        if (auto* group = ListItem<Kry_ChannelGroup>(groups, i))
            group->CheckInterfaceChange(poolName);
}

// Finds or creates the channel for a type and name. A null or empty name accepts the first channel
// of that type, whatever it is called.
Kry_Channel* Engine::GetUniqueChannel(GUID type, const char* name) {
    char wanted[60] = {};
    if (name && *name) {
        // Long names keep their last 59 characters, leaving room for the terminating zero. A name
        // of 70 characters is copied from offset 11, so two names that differ only before their
        // last 59 characters share one channel.
        std::size_t length = std::strlen(name);
        const char* from = length < 59 ? name : name + (length - 59);
        std::strncpy(wanted, from, 59);
    }
    if (IsNullGuid(type)) {
        engineInterface->showErrorMessage(
            "GUID of channel not found!\nCould not add unique channel!");
        return nullptr;
    }
    if (!uniqueGroup) return nullptr;
    for (int i = 0; i < uniqueGroup->GetChannelCount(); ++i) {
        Kry_Channel* channel = uniqueGroup->GetChannel(i);
        if (!channel || channel->GetChannelType().typeGuid != type) continue;
        if (!wanted[0] || SameName(channel->GetChannelName(), wanted)) return channel;
    }
    // Created without a group or children, then added by hand. OneTimeInitialize has therefore
    // already run when the channel gets its name and its place in the unique group.
    Kry_Channel* channel = InitChannelFromType(type, nullptr, false);
    if (!channel) return nullptr;
    if (wanted[0]) channel->SetChannelName(wanted);
    uniqueGroup->AddChannel(channel);
    return channel;
}

// Empty slots of the group are left out, so the result can be lower than GetChannelCount.
int Engine::GetUniqueChannelCount() {
    if (!uniqueGroup) return 0;
    int count = 0;
    for (int i = 0; i < uniqueGroup->GetChannelCount(); ++i)
        if (uniqueGroup->GetChannel(i)) ++count;
    return count;
}
