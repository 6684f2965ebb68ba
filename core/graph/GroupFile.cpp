// Writing and reading channel group files: the group's channel entries, start
// channel, parameter interface, pool name and identity, and the base record of
// every channel (name, interface type, public call data, links to children).
#include "ChannelInternal.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "FilePathFind.h"
#include "GroupLoadListener.h"
#include "GroupSlots.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"
#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"
#include "PublicCallInfo.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
// Limits on what a group file may ask for; beyond them the file is damaged.
constexpr std::int32_t kMaxChannelIndex = 1 << 20;
constexpr std::int32_t kMaxParameters = 1 << 16;
constexpr DWORD kMaxTextBlock = 1 << 16;

// Replaces the text only on success. The size is checked before the buffer is allocated, so a
// damaged size can't ask for more than 64 KiB. The extra zero byte ends the string even when the
// file's data has no terminator, and a zero inside the data cuts the text there.
bool ReadText(KryFileLoader& loader, std::string* text) {
    DWORD size = loader.GetSizeDataBlock(false);
    if (size > kMaxTextBlock) return false;
    std::vector<char> buffer(size + 1, '\0');
    if (!loader.CopyTagDataToField(buffer.data(), size)) return false;
    text->assign(buffer.data());
    return true;
}

// Demands the exact size: a 15-byte block read into a 16-byte GUID gives false and leaves the
// field as it was, so callers can set a default first and ignore the result.
bool ReadBytes(KryFileLoader& loader, void* field, DWORD size) {
    return loader.GetSizeDataBlock(false) == size && loader.CopyTagDataToField(field, size);
}

bool ReadFlag(KryFileLoader& loader, bool* flag) {
    unsigned char byte = 0;
    if (!ReadBytes(loader, &byte, 1)) return false;
    *flag = byte != 0;
    return true;
}

// Skips the data of an item whose content is not used.
void SkipData(KryFileLoader& loader) {
    // Passing true goes with moving through the data by hand, as here and for the parameter
    // records. The readers above pass false because CopyTagDataToField follows.
    DWORD size = loader.GetSizeDataBlock(true);
    loader.AddBufferPos(static_cast<int>(size));
}
} // namespace

// ---------------------------------------------------------------------------
// Group

bool Kry_ChannelGroup::SaveChannelGroup(KryFileSaver& saver) {
    // The tags go out in the order in which LoadChannelGroup asks for them, so a tag moved here
    // must move there too.
    saver.SaveTag("KRYG"); // bare tags: no size, no data
    // Counts the empty slots as well, since the loader takes an empty entry's place in the file as
    // its slot number.
    int slots = channels.GetItemCount();
    saver.SaveInt("CHCO", slots);
    for (int i = 0; i < slots; ++i) {
        auto* channel = ListItem<Kry_Channel>(channels, i);
        if (!channel) {
            saver.SaveInt("CHIX", -1);
            continue;
        }
        saver.SaveInt("CHIX", channel->GetChannelIDIndexNr());
        unsigned char guid[16];
        GuidToBytes(channel->GetChannelType().typeGuid, guid);
        // The type has to come before the channel's own record: the loader creates the object from
        // it and only then can call LoadChannel on it.
        saver.SaveBlock("CHID", guid, 16);
        channel->SaveChannel(saver);
    }
    saver.SaveInt("CHSC", startChannel);
    int parameters = parameterInterface.GetItemCount();
    saver.SaveInt("CGIC", parameters);
    saver.SaveTag("CGII");
    // The block size is fixed before the records are written, so each parameter must write exactly
    // one full record. That is why a null entry writes a placeholder instead of being left out.
    saver.SaveBlockSize(static_cast<DWORD>(parameters) * ParameterInterfaceInfo::kFileSize);
    for (int i = 0; i < parameters; ++i) {
        unsigned char record[ParameterInterfaceInfo::kFileSize] = {};
        auto* info = ListItem<ParameterInterfaceInfo>(parameterInterface, i);
        if (info) {
            // The name starts at byte 0, byte 39 is forced to zero and the GUID starts at byte 40,
            // so at most 39 characters of a name are kept. LoadChannelGroup reads the GUID from
            // the same offset.
            std::memcpy(record, info->name, sizeof info->name);
            record[39] = '\0';
            GuidToBytes(info->type, record + 40);
        } else {
            std::strcpy(reinterpret_cast<char*>(record), "NoInterface");
        }
        saver.SaveDataToFile(record, sizeof record);
    }
    const char* pool = GetPoolName() ? GetPoolName() : "No Name Instance";
    saver.SaveBlock("CINA", pool, static_cast<DWORD>(std::strlen(pool) + 1));
    unsigned char guid[16];
    GuidToBytes(uniqueGroupGuid, guid);
    saver.SaveBlock("CGGG", guid, 16);
    saver.SaveTag("CBTD");
    return saver.CloseSaveFile();
}

// Loads in stages: channel entries, start channel, parameters, pool name, identity, and last the
// links still waiting for a child. A failure returns false at once and does not take back the
// entries already placed.
bool Kry_ChannelGroup::LoadChannelGroup(KryFileLoader& loader, bool takePoolName) {
    // Every way out but the last is a failure: the listener hears which file and entry.
    struct FailureReport {
        Kry_ChannelGroup* group;
        // Stays -1 until the entry loop starts, so a failure in the file's header is reported
        // without an entry and with a null type.
        int entry = -1;
        GUID type = GUID_NULL;
        bool loaded = false;
        ~FailureReport() {
            if (!loaded) ReportGroupLoadFailure(group->GetChannelGroupFileName(), entry, type);
        }
    } report{this};
    readOnly = (loader.GetAttributes() & 1) != 0;
    // Runs before the first tag is tested, so even a file that proves not to be a group has
    // already had the old contents released.
    Release();
    // A file with this header is handed to the host through the same loader, and the KRYG test
    // below then judges what the loader holds after that call.
    if (loader.CheckHeader("MRKF", false) && engine && engine->interfaceExt)
        engine->interfaceExt->TranslateFile(&loader);

    // The buffer size is shown only when the file does not even start like a group.
    auto notAGroup = [this, &loader](bool showBufferSize) {
        if (!engine) return;
        engine->showUserErrorMessage(
            "The selected file is not a channel group. Most channel group files have the "
            "\".cgr\" extension. It could also be that the file is corrupt.");
        if (showBufferSize)
            engine->showErrorMessage("Failed loading channel group, buffersize: ",
                                     loader.GetBufferSize());
    };
    // Serves two failures: a type the engine could not create and a channel whose LoadChannel
    // returned false. A damaged channel record therefore shows this text too.
    auto notInstalled = [this] {
        if (!engine) return;
        engine->showUserInfoMessage(
            "Orvane is backward compatible, this means that it can't load files that have "
            "been created with newer versions of Orvane.");
        engine->showUserErrorMessage(
            "A channel (component) is used in this channel group that is not installed in your "
            "version. It could be "
            "created in a newer version of Orvane or with a different set of components installed. "
            "Please contact "
            "the creator of the channel group and ask him about his Orvane version.");
    };

    if (!loader.GetInfoIfTag("KRYG")) {
        notAGroup(true);
        return false;
    }
    if (loader.GetInfoIfTag("ENVR")) SkipData(loader);
    std::int32_t count = 0;
    // A count of 1048576 is still accepted while an index must stay below that number, so the
    // highest slot is 1048575 either way.
    if (!loader.GetInfoIfTag("CHCO") || !loader.ReadInt(&count) || count < 0 ||
        count > kMaxChannelIndex) {
        if (engine) engine->showErrorMessage("Kry_ChannelGroup::LoadChannelGroup: No itemcount");
        return false;
    }

    // Kept from one entry to the next: an entry without a CHID tag is created with the type read
    // before it, or with the null GUID if there was none.
    GUID lastType = GUID_NULL;
    for (int entry = 0; entry < count; ++entry) {
        report.entry = entry;
        report.type = GUID_NULL;
        std::int32_t index = -1;
        if (!loader.GotoTag("CHIX", 0) || !loader.ReadInt(&index) || index < -1 ||
            index >= kMaxChannelIndex) {
            notAGroup(false);
            if (engine) {
                engine->showErrorMessage(
                    "Kry_ChannelGroup::LoadChannelGroup: Couldn't find channel index header");
                engine->showErrorMessage(lastType);
                engine->showErrorMessage("Loader file : ", GetChannelGroupFileName());
            }
            return false;
        }
        // The failure report names the slot once it is known: if the third entry claims slot 7, a
        // later failure reports 7 and not 2.
        if (index != -1) report.entry = index;
        // An empty entry has no index of its own, so its place in the file names the slot: the
        // third entry, number 2, empties slot 2.
        if (index == -1) {
            // A channel an earlier entry put into this slot is removed properly, not lost.
            if (GetChannel(entry)) RemoveChannel(entry);
            channels.SetItem(nullptr, entry);
            group_slots::Emptied(this, entry);
            continue;
        }
        if (loader.GetInfoIfTag("CHID")) {
            unsigned char guid[16] = {};
            if (ReadBytes(loader, guid, 16)) lastType = GuidFromBytes(guid);
            report.type = lastType;
            if (loader.GetInfoIfTag("CHNM")) SkipData(loader);
            if (loader.GetInfoIfTag("CHVE")) SkipData(loader);
            if (loader.GetInfoIfTag("CHBG")) SkipData(loader);
        }
        Kry_Channel* channel =
            engine ? engine->InitChannelFromType(lastType, nullptr, false) : nullptr;
        // Without an engine no channel can be created, so a file with a used entry fails here. No
        // message is shown then, but the failure report still goes out.
        if (!channel) {
            notInstalled();
            if (engine) {
                engine->showErrorMessage(
                    "Kry_ChannelGroup::LoadChannelGroup: Couldn't find channel DLL!");
                engine->showErrorMessage(lastType);
            }
            return false;
        }
        // Two entries claiming one index: the later one wins, the earlier
        // channel is removed properly instead of being lost.
        if (GetChannel(index)) RemoveChannel(index);
        // The channel is numbered, listed and given its group before LoadChannel runs. Its record
        // may link to channels by index in this group, and if the record fails the channel is
        // already held in the list, so the return below does not lose it.
        channelInternal.SetChannelIDIndexNr(channel, index);
        channels.SetItem(channel, index);
        channelInternal.SetChannelGroup(channel, this);
        group_slots::Placed(this, channel, index);
        if (!channel->LoadChannel(loader, this)) {
            notInstalled();
            if (engine) {
                engine->showErrorMessage(
                    "Kry_ChannelGroup::LoadChannelGroup: Couldn't load channel");
                engine->showErrorMessage(lastType);
            }
            return false;
        }
        // Answers links read before their child existed. If channel 0 links to 3, slot 3 is still
        // empty when channel 0 is read and the link is parked; this call with index 3 is where it
        // can be made, after channel 3 has read its own record.
        CheckRequestListForIndex(index);
    }

    // From here on each tag is optional, and one that is absent leaves the group's present value
    // alone.
    if (loader.GetInfoIfTag("CHSC")) {
        std::int32_t start = 0;
        if (loader.ReadInt(&start)) startChannel = start;
    }
    std::int32_t parameters = 0;
    if (loader.GetInfoIfTag("CGIC")) loader.ReadInt(&parameters);
    // A count out of range is treated as no parameters and not as a failure; the CGII block is
    // then skipped whole.
    if (parameters < 0 || parameters > kMaxParameters) parameters = 0;
    if (loader.GetInfoIfTag("CGII")) {
        DWORD size = loader.GetSizeDataBlock(true);
        DWORD available = size / ParameterInterfaceInfo::kFileSize;
        // Takes the smaller of the declared count and what the block can hold. With a count of 5
        // and room for 3 records, 3 are read; with a count of 2, two are read and the third is
        // skipped below.
        DWORD records =
            static_cast<DWORD>(parameters) < available ? static_cast<DWORD>(parameters) : available;
        for (DWORD i = 0; i < records; ++i) {
            // Fetched anew on each pass, because AddBufferPos at the end of the loop has moved on
            // to the next record.
            const auto* bytes = reinterpret_cast<const unsigned char*>(loader.GetBuffer());
            if (!bytes) break;
            ParameterInterfaceInfo info;
            std::memcpy(info.name, bytes, sizeof info.name);
            info.name[sizeof info.name - 1] = '\0';
            info.type = GuidFromBytes(bytes + 40);
            SetParameterInfo(info, static_cast<int>(i));
            loader.AddBufferPos(static_cast<int>(ParameterInterfaceInfo::kFileSize));
        }
        loader.AddBufferPos(static_cast<int>(size - records * ParameterInterfaceInfo::kFileSize));
    }
    if (loader.GetInfoIfTag("CINA")) {
        std::string name;
        // ReadText stands first so that the name is read from the file even when the caller does
        // not want it; the other way round, its data would be left in front of the next tag.
        if (ReadText(loader, &name) && takePoolName) {
            SetPoolName(name.c_str());
            // Takes the number after the highest in use for this name: if GetHighInstance answers
            // 4, this group becomes 5. Without an engine it is 0.
            SetPoolNr(engine ? engine->GetHighInstance(name.c_str()) + 1 : 0);
        }
    }
    if (loader.GetInfoIfTag("CGGG")) {
        unsigned char guid[16];
        if (ReadBytes(loader, guid, 16)) uniqueGroupGuid = GuidFromBytes(guid);
    }
    // The result is ignored on purpose of the format: a file without the end tag still loads.
    loader.GetInfoIfTag("CBTD");
    // Must wait until the entry loop is over: only then is it certain that a request still open
    // names an index that no later entry will fill.
    ReleaseChannelRequests();
    report.loaded = true;
    return true;
}

// ---------------------------------------------------------------------------
// Base channel record

bool Kry_Channel::SaveChannel(KryFileSaver& saver) {
    // A public call that loads its group by itself gets its file name renewed at each save, from
    // the file of the group its target sits in now. If no target, group file or relative path is
    // found, the stored name is kept.
    PublicCallInfo* info = channelInternal.GetPublicCallInfoRecord(this);
    if (channelInterfaceType == IXO_PUBLICCALL && info &&
        (info->autoLoad || info->dynamicAutoLoad)) {
        Kry_Channel* target = channelInternal.GetPublicChannelForPublicCall(this, false);
        Kry_ChannelGroup* targetGroup = target ? target->GetChannelGroup() : nullptr;
        if (targetGroup && targetGroup->GetChannelGroupFileName()) {
            FilePathFind paths(engine);
            if (channelGroup) paths.SetSourcePath(channelGroup->GetChannelGroupFileName());
            if (const char* relative =
                    paths.GetValidRelativeDir(targetGroup->GetChannelGroupFileName()))
                info->SetFileName(relative);
        }
    }

    unsigned char flag = ignoreTreeCount ? 1 : 0;
    saver.SaveBlock("CHIC", &flag, 1);
    // An unnamed channel is written as a space and a terminator, 2 bytes. The loader sees a block
    // that is not empty and so gives the channel the name " ".
    if (channelName)
        saver.SaveBlock("CHNA", channelName, static_cast<DWORD>(std::strlen(channelName) + 1));
    else
        saver.SaveBlock("CHNA", " ", 2);
    saver.SaveInt("CHIT", channelInterfaceType);
    // The block is written at full size even without a record, using default values, because the
    // loader accepts only a block of exactly that size.
    if (channelInterfaceType == IXO_PUBLICCALL) {
        unsigned char record[PublicCallInfo::kFileSize];
        (info ? *info : PublicCallInfo()).ToBytes(record);
        saver.SaveBlock("CHES", record, sizeof record);
        unsigned char mode = treeCountMode;
        saver.SaveBlock("CHTM", &mode, 1);
    }
    if (channelInterfaceType == IXO_PARAMETER)
        saver.SaveInt("CEXI", parameterInfo ? parameterInfo->parameter : 0);

    // With provisional links the last entry is left out and the others are numbered by their place
    // with offset 0. Three entries give a CHLC of 2, with CHUL 0 and 1 and CHRP 0 for both.
    bool provisional = channelInterfaceType == IXO_PUBLICCALL && provisionalLinks;
    int items = childList.GetItemCount();
    if (provisional && items > 0) --items;
    saver.SaveInt("CHLC", items);
    for (int i = 0; i < items; ++i) {
        auto* entry = ListItem<ChildInfo>(childList, i);
        // A missing entry writes only -1, while an entry without a child writes -1 and its link
        // position but no offset. The loader copes with both because it treats CHUL and CHRP as
        // optional.
        if (!entry) {
            saver.SaveInt("CHLI", -1);
            continue;
        }
        saver.SaveInt("CHLI", entry->child ? entry->child->GetChannelIDIndexNr() : -1);
        saver.SaveInt("CHUL", provisional ? i : entry->linkPosition);
        if (entry->child) saver.SaveInt("CHRP", provisional ? 0 : entry->nodeOffset);
    }
    return true;
}

// Reads the tags in the order SaveChannel writes them. Only a null group, a missing or unreadable
// name, a bad link count or a missing link header makes it fail; the other tags may be absent.
bool Kry_Channel::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    // Has to run before the interface type is read, since the records made further down belong to
    // the type found in the file.
    channelInternal.FreeExternalInfo(this);
    auto fail = [this](const char* text) {
        if (engine) engine->showErrorMessage(text);
        return false;
    };
    if (!group) return fail("Group is NULL");

    if (loader.GetInfoIfTag("CHIC")) ReadFlag(loader, &ignoreTreeCount);
    if (!loader.GetInfoIfTag("CHNA")) return fail("Couldn't find channel name header");
    // An empty block is not an error: its data is skipped and the channel keeps the name it had.
    if (loader.GetSizeDataBlock(false) > 0) {
        std::string name;
        if (!ReadText(loader, &name)) return fail("Couldn't find channel name header");
        SetChannelName(name.c_str());
    } else {
        SkipData(loader);
    }
    if (loader.GetInfoIfTag("CHIT")) {
        std::int32_t type = channelInterfaceType;
        // Values 0 to 5 are accepted; a 6 leaves the type as it was and loading goes on.
        if (loader.ReadInt(&type) && type >= IXO_NORMAL && type <= IXO_PUBLICCUSTOMCHANNELGET)
            channelInterfaceType = type;
        // The type decides whether a parent may keep this channel as a child or must resolve it at
        // each fetch, so kept copies have to become stale.
        ChildLinksChanged();
    }
    if (channelInterfaceType == IXO_PUBLICCALL) {
        channelInternal.ReleaseChilderen(this);
        // The record must exist before CHES is read, because the stored bytes are copied into it
        // through publicCallInfo.
        channelInternal.MakePublicCallInfo(this);
        if (loader.GetInfoIfTag("CHES")) {
            unsigned char record[PublicCallInfo::kFileSize];
            if (ReadBytes(loader, record, sizeof record) && publicCallInfo)
                *publicCallInfo = PublicCallInfo::FromBytes(record);
        }
        // Set before the tag is tested, so a file without CHTM gets mode 1 and not whatever the
        // channel had.
        treeCountMode = 1;
        if (loader.GetInfoIfTag("CHTM")) {
            unsigned char mode = 1;
            if (ReadBytes(loader, &mode, 1)) treeCountMode = mode;
        }
    }
    if (channelInterfaceType == IXO_PARAMETER) {
        channelInternal.ReleaseChilderen(this);
        channelInternal.MakeParameterInfo(this);
        std::int32_t parameter = 0;
        if (loader.GetInfoIfTag("CEXI") && loader.ReadInt(&parameter) && parameterInfo)
            parameterInfo->parameter = parameter;
    }

    std::int32_t links = 0;
    if (!loader.GetInfoIfTag("CHLC") || !loader.ReadInt(&links) || links < 0)
        return fail("Couldn't find channel linkcount header");
    for (std::int32_t i = 0; i < links; ++i) {
        std::int32_t c = -1;
        if (!loader.GetInfoIfTag("CHLI") || !loader.ReadInt(&c)) {
            fail("Couldn't find channel links header");
            if (engine) {
                engine->showErrorMessage(static_cast<int>(links));
                engine->showErrorMessage(GetChannelName());
            }
            return false;
        }
        std::int32_t u = -1;
        if (loader.GetInfoIfTag("CHUL")) loader.ReadInt(&u);
        // Stands in for a missing CHRP: entry 4 at link position 2 gets offset 2. If CHUL is
        // missing as well, u is -1 and the offset becomes 5.
        std::int32_t r = i - u;
        if (loader.GetInfoIfTag("CHRP")) loader.ReadInt(&r);
        // Tested only after CHUL and CHRP have been read. Leaving earlier would put those tags in
        // front of the next CHLI and make the load fail.
        if (c == -1) continue;
        if (Kry_Channel* child = group->GetChannel(c)) {
            SetChild(child, r, u);
        } else {
            // The child comes later in the file or not at all, so the link is noted twice: the
            // group gets all that SetChild needs, and the channel itself keeps the wanted index
            // and target slot.
            group->AddChannelRequest(ChannelRequestInfo{c, r, this, u});
            channelInternal.AddPendingChildRequest(this, c, r);
        }
    }
    return true;
}
