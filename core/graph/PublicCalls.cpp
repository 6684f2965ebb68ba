// Public calls between groups: the public call info of a channel, resolving a
// call to the public channel it names (from the cache, the loaded groups, an
// automatic load or a request completed later), and unique public names.
#include "ChannelInternal.h"

#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "FilePathFind.h"
#include "Ixo_AutoLoadChannel.h"
#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

namespace {
// A marker stored in the lookup-failure list; any non-null value would do.
int failureMark;

// First character exactly, the rest without regard to case.
bool SameNameFirstExact(const char* a, const char* b) {
    // "Main" matches "MAIN" but not "main". Two empty names match, and the test for that keeps the
    // comparison below from starting past the terminator.
    if (!a || !b || a[0] != b[0]) return false;
    return a[0] == '\0' || strcasecmp(a + 1, b + 1) == 0;
}

// Caches are indexed by pool number; a negative or absurd number cannot be
// cached (it would make the list enormous), so such lookups are not cached.
constexpr int kMaxCachedPoolNr = 1 << 16;
bool Cacheable(int poolNr) {
    return poolNr >= 0 && poolNr < kMaxCachedPoolNr;
}
} // namespace

// Deletes only the two lists, not the channels they point to. Both are created again on demand,
// and with the failure marks gone the next call looks its target up afresh.
void ChannelInternal::DropPublicCallCaches(Kry_Channel* call) {
    delete call->publicChannelCache;
    call->publicChannelCache = nullptr;
    delete call->publicLookupFailures;
    call->publicLookupFailures = nullptr;
}

// An index outside the list reads as null, so a pool number that was never marked, even a negative
// one, counts as no failure.
bool ChannelInternal::HasFailureMark(Kry_Channel* call, int poolNr) {
    return call->publicLookupFailures && call->publicLookupFailures->GetItem(poolNr);
}

bool ChannelInternal::SetPublicCallInfo(Kry_Channel* call, PublicCallInfo info) {
    if (!call || !call->publicCallInfo) return false;
    ChildInfo* provisionalEntry = call->publicCallInfo->provisional.childInfo;
    *call->publicCallInfo = info;
    // The assignment above overwrote the entry with the caller's value, which is null in any copy
    // from GetPublicCallInfo; the call's own entry is put back.
    call->publicCallInfo->provisional.childInfo = provisionalEntry;
    if (call->engine && call->engine->interfaceExt)
        call->engine->interfaceExt->CheckPublicCallChannelRemoval(call);
    // The new info may name another target, so channels and failures remembered for the old one no
    // longer apply.
    DropPublicCallCaches(call);
    return true;
}

PublicCallInfo ChannelInternal::GetPublicCallInfo(Kry_Channel* call) {
    if (!call || !call->publicCallInfo) return PublicCallInfo();
    PublicCallInfo copy = *call->publicCallInfo;
    // The provisional position's child entry lives in the call's own child
    // list; a copy does not hand it out (SetPublicCallInfo keeps its own).
    copy.provisional.childInfo = nullptr;
    return copy;
}

// Automatic and dynamic loading exclude each other when switched on here or in
// SetDynamicAutoLoadGroup; switching one off leaves the other as it is.
void ChannelInternal::SetAutoLoadGroup(Kry_Channel* call, bool on) {
    if (!call || !call->publicCallInfo) return;
    call->publicCallInfo->autoLoad = on;
    if (on) call->publicCallInfo->dynamicAutoLoad = 0;
}

void ChannelInternal::SetDynamicAutoLoadGroup(Kry_Channel* call, bool on) {
    if (!call || !call->publicCallInfo) return;
    call->publicCallInfo->dynamicAutoLoad = on ? 1 : 0;
    if (on) call->publicCallInfo->autoLoad = false;
}

bool ChannelInternal::GetAutoLoadGroup(Kry_Channel* call) {
    return call && call->publicCallInfo && call->publicCallInfo->autoLoad;
}

bool ChannelInternal::GetDynamicAutoLoadGroup(Kry_Channel* call) {
    return call && call->publicCallInfo && call->publicCallInfo->dynamicAutoLoad != 0;
}

// The caches need no reset here: they are indexed by pool number, so entries for other numbers
// stay valid.
void ChannelInternal::SetRequestedPublicChannelNr(Kry_Channel* call, int poolNr) {
    if (call && call->channelInterfaceType == IXO_PUBLICCALL && call->publicCallInfo)
        call->publicCallInfo->poolNr = poolNr;
}

// Clears the slot only if it still holds this channel, so a different target cached for the same
// pool number survives. The next call then finds the slot empty and looks the target up again.
void ChannelInternal::CheckPublicChannelInstanceRemoval(Kry_Channel* call, Kry_Channel* channel,
                                                        int poolNr) {
    if (!call || !call->publicChannelCache) return;
    if (call->publicChannelCache->GetItem(poolNr) == channel)
        call->publicChannelCache->SetItem(nullptr, poolNr);
}

// Registers the call to be completed later and marks the pool number as failed. The mark is set
// only once the engine has accepted the request, because it suppresses further lookups until
// CheckPublicChannelRequest clears it or the caches are dropped.
void ChannelInternal::ParkRequest(Kry_Channel* call, int poolNr) {
    if (!call->engine || !call->engine->interfaceExt || !Cacheable(poolNr)) return;
    if (!call->engine->interfaceExt->AddChannelRequest(poolNr, call)) return;
    if (!call->publicLookupFailures) call->publicLookupFailures = new (std::nothrow) Kry_List();
    if (call->publicLookupFailures) call->publicLookupFailures->SetItem(&failureMark, poolNr);
}

Kry_Channel* ChannelInternal::LookUpPublicChannel(Kry_Channel* call, PublicCallInfo* info,
                                                  int poolNr) {
    if (!call->engine || !call->engine->interfaceExt) return nullptr;
    Kry_Channel* target = call->engine->interfaceExt->GetPublicChannel(info);
    if (!target) return nullptr;
    // A channel of the right name but another base type is treated as not found, and is not
    // cached.
    if (target->GetChannelType().baseTypeGuid != call->GetChannelType().baseTypeGuid)
        return nullptr;
    if (Cacheable(poolNr) && call->publicChannelCache)
        call->publicChannelCache->SetItem(target, poolNr);
    return target;
}

// Resolves the target in stages: cache, failure mark, lookup in the loaded groups, then loading or
// parking as the info allows. Null means there is no target now, though one may arrive later. The
// calling flag has no part in the search; it decides only whether the target's group receives the
// caller's arguments and a new tree count.
Kry_Channel* ChannelInternal::GetPublicChannelForPublicCall(Kry_Channel* call, bool calling) {
    if (!call || !call->publicCallInfo) return nullptr;
    PublicCallInfo* info = call->publicCallInfo;
    EngineInterface* engine = call->engine;
    int n = info->poolNr;
    if (!call->publicChannelCache) call->publicChannelCache = new (std::nothrow) Kry_List();

    Kry_Channel* target =
        call->publicChannelCache ? ListItem<Kry_Channel>(*call->publicChannelCache, n) : nullptr;
    if (!target) {
        // A parked call stops here on each later try, which spares the lookup and any load attempt
        // until the mark is cleared.
        if (HasFailureMark(call, n)) return nullptr;
        target = LookUpPublicChannel(call, info, n);
    }
    if (!target && engine) {
        Kry_ChannelGroup* callerGroup = call->GetChannelGroup();
        // Gives a path only if the caller's group exists and has a file name, so code that runs
        // after a non-null path may use callerGroup without testing it.
        auto resolvedPath = [&](FilePathFind& paths) -> const char* {
            if (!callerGroup || !callerGroup->GetChannelGroupFileName()) return nullptr;
            paths.SetSourcePath(callerGroup->GetChannelGroupFileName());
            return paths.GetCompleteFilePath(info->fileName);
        };
        auto* autoLoader = [&]() -> Ixo_AutoLoadChannel* {
            return dynamic_cast<Ixo_AutoLoadChannel*>(
                engine->GetUniqueChannel(kAutoLoadChannelGuid, nullptr));
        }();

        // With autoLoad off the request is parked, and dynamic loading may still start further
        // down in this same call. With autoLoad on, only pool number 0 triggers a load; another
        // number returns null without a mark, so its lookup is repeated next time.
        if (!info->autoLoad) {
            ParkRequest(call, n);
        } else if (n == 0) {
            if (HasFailureMark(call, 0) || std::strlen(info->fileName) <= 1) return nullptr;
            FilePathFind paths(engine);
            const char* path = resolvedPath(paths);
            if (!path) return nullptr;
            // The pool's group is already there, yet the lookup above failed, so the channel is
            // absent or of another base type and loading would not help. Turning autoLoad off
            // keeps these messages from coming back on each call; the next one parks its request
            // instead.
            if (engine->GetPoolGroup(info->poolName, 0)) {
                engine->showErrorMessage(
                    "Kry_Channel::GetPublicChannelForPublicCall error looking for channel");
                engine->showErrorMessage(
                    call->GetChannelName() ? call->GetChannelName() : "",
                    " : is a public channel looking for a non existing channel");
                if (callerGroup->GetPoolName())
                    engine->showErrorMessage("Original Poolname : ", callerGroup->GetPoolName());
                if (callerGroup->GetChannelGroupFileName())
                    engine->showErrorMessage("Original Filename : ",
                                             callerGroup->GetChannelGroupFileName());
                engine->showErrorMessage("Target Filename : ", info->fileName);
                engine->showErrorMessage("Non existing channel : ", info->channelName);
                engine->showErrorMessage("Target Poolname : ", info->poolName);
                engine->showErrorMessage("Target Filename : ", info->fileName);
                engine->showErrorMessage("Autoload turned off");
                engine->showErrorMessage(
                    "Reason for error might be that the target public channel has been "
                    "renamed or deleted but the group still exists!!");
                info->autoLoad = false;
                return nullptr;
            }
            // Copied before the notification and the load, so the text for the error message below
            // does not depend on the path finder's buffer.
            std::string complete = path;
            if (autoLoader) autoLoader->NotifyAutoLoad(info->poolName);
            if (!engine->LoadChannelGroup(complete.c_str(), info->poolName)) {
                engine->showErrorMessage("Couldn't autoload group");
                engine->showErrorMessage(info->fileName);
                engine->showErrorMessage(callerGroup->GetChannelGroupFileName());
                engine->showErrorMessage(complete.c_str());
                // Without this, each later call would try the same failing load again.
                info->autoLoad = false;
                return nullptr;
            }
            // The load only brings in the group; this second lookup finds the channel and caches
            // it. If it is still missing, the call is parked so that a matching channel can
            // complete it later.
            target = LookUpPublicChannel(call, info, n);
            if (!target) {
                ParkRequest(call, n);
                return nullptr;
            }
        }
        if (!target) {
            // dynamicLoadStarted stays set until a target is resolved, so repeated calls do not
            // start the same load twice.
            if (info->dynamicAutoLoad && n == 0 && !call->dynamicLoadStarted &&
                std::strlen(info->fileName) > 1) {
                FilePathFind paths(engine);
                const char* path = resolvedPath(paths);
                if (!path) return nullptr;
                if (engine->GetPoolGroup(info->poolName, n)) {
                    info->dynamicAutoLoad = 0;
                    engine->showErrorMessage("Error channel not found dissabeling dynamic loading");
                    return nullptr;
                }
                if (autoLoader) {
                    // Set before the load is requested, so the flag already holds should the
                    // request lead back to this call.
                    call->dynamicLoadStarted = true;
                    autoLoader->DynamicLoadGroup(path, info->poolName);
                }
            }
            // Null is returned even when a load has just been started; the target is picked up by
            // a later call, once the parked request is completed or a lookup succeeds.
            return nullptr;
        }
    }
    if (!target) return nullptr;

    call->dynamicLoadStarted = false;
    if (Kry_ChannelGroup* targetGroup = target->GetChannelGroup(); targetGroup && calling) {
        bool hasArguments = call->childList.GetItemCount() > 0;
        // Mode 2 raises the target group's count on every call, mode 1 only when the call has
        // arguments. The count feeds the once-per-frame test, so channels in that group see a new
        // count and not the one from an earlier call.
        if (call->treeCountMode == 2 || (call->treeCountMode == 1 && hasArguments))
            targetGroup->IncreaseTreeCount();
        // A call without arguments passes null, so the arguments of an earlier caller are not left
        // in place.
        targetGroup->SetParameterChannel(hasArguments ? call : nullptr);
    }
    // The cache holds the public channel itself, not what it hands out, so this is asked again on
    // each call.
    if (target->channelInterfaceType == IXO_PUBLICCUSTOMCHANNELGET)
        return target->GetChannelFromChannel(nullptr, nullptr);
    return target;
}

// Completes a parked request when a candidate turns up. It returns true only if the candidate was
// stored: the pool number must be marked as failed and have no cached target, both names must
// match, and the base types must be equal.
bool ChannelInternal::CheckPublicChannelRequest(Kry_Channel* call, Kry_Channel* candidate,
                                                int poolNr, const char* poolName) {
    if (!call || !candidate || !poolName || !call->publicCallInfo || !call->publicLookupFailures)
        return false;
    if (call->publicChannelCache && call->publicChannelCache->GetItem(poolNr)) return false;
    if (!HasFailureMark(call, poolNr)) return false;
    PublicCallInfo* info = call->publicCallInfo;
    if (!SameNameFirstExact(info->poolName, poolName)) return false;
    if (!SameNameFirstExact(candidate->GetChannelName(), info->channelName)) return false;
    if (candidate->GetChannelType().baseTypeGuid != call->GetChannelType().baseTypeGuid)
        return false;
    if (!call->publicChannelCache) call->publicChannelCache = new (std::nothrow) Kry_List();
    if (!call->publicChannelCache) return false;
    // With the target cached and the mark cleared, the next GetPublicChannelForPublicCall gets it
    // straight from the cache.
    call->publicChannelCache->SetItem(candidate, poolNr);
    call->publicLookupFailures->SetItem(nullptr, poolNr);
    return true;
}

// Renames a public channel until its name is unique in its group: "Door" becomes "Door(02)", then
// "Door(03)". Channels of other interface types, or without a name or group, are left alone.
void ChannelInternal::DoPublicChannelNameCheck(Kry_Channel* channel) {
    if (!channel || !channel->channelName || !channel->channelGroup) return;
    int type = channel->channelInterfaceType;
    if (type != IXO_PUBLIC && type != IXO_PUBLICCUSTOMCHANNELGET) return;
    // Each round either raises the two-digit counter or appends "(02)", and
    // the group holds finitely many names, so the loop ends.
    while (channel->channelGroup->CheckDuplicatePublicChannelName(channel)) {
        std::string name = channel->channelName;
        std::size_t length = name.size();
        bool bumped = false;
        if (length >= 4 && name[length - 4] == '(' && name[length - 1] == ')') {
            char x = name[length - 3];
            char y = name[length - 2];
            int m = 0;
            // Digits are read from the left and stop at the first other character: "(07)" gives 7
            // and "(7x)" also 7, both becoming "(08)", while "(ab)" gives 0 and becomes "(01)".
            if (std::isdigit(static_cast<unsigned char>(x))) {
                m = x - '0';
                if (std::isdigit(static_cast<unsigned char>(y))) m = m * 10 + (y - '0');
            }
            m += 1;
            // The counter ends at 50; "Door(50)" gets a second suffix and becomes "Door(50)(02)".
            if (m <= 50) {
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02d", m);
                name[length - 3] = digits[0];
                name[length - 2] = digits[1];
                bumped = true;
            }
        }
        if (!bumped) name += "(02)";
        // A name that would grow past the limit is not set, so the channel keeps its last name
        // even though that is still a duplicate.
        if (name.size() > static_cast<std::size_t>(Kry_Channel::kMaxNameLength)) return;
        channel->SetChannelName(name.c_str());
    }
}
