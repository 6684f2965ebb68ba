/*
 * Gives outside code one object through which it works on a channel's links and on its public call
 * and parameter records. Each service takes the channel it acts on as an argument. Group loading
 * shows an order of calls that works: FreeExternalInfo first, then, once the interface type is
 * known, ReleaseChilderen and the matching Make function, and last AddPendingChildRequest for a
 * link whose child is not in the group yet.
 */
#pragma once
// The linking services that act on a channel from outside: placement by type,
// removal and renumbering of link entries, pending child requests, the link
// positions and resolution of public calls, call tracking and per-channel
// evaluation settings. Stateless; the one object is the exported
// `channelInternal`, and every caller goes through it.
#include "ChannelLinks.h"
#include "PublicCallInfo.h"

class Kry_Channel;
class Kry_ChannelGroup;

class ORV_EXPORT ChannelInternal {
public:
    ChannelInternal() = default;
    virtual ~ChannelInternal();

    // The virtual functions get their table slots in the order written here, and the class is
    // exported. Adding, removing or moving one shifts the slots after it, so a binary that calls
    // through this class must be rebuilt with the same header.
    virtual int SetChildByType(Kry_Channel* parent, Kry_Channel* child, int targetChannel);
    virtual void RemoveChildPosition(Kry_Channel* channel, int index);
    virtual void RemoveChild(Kry_Channel* parent, Kry_Channel* child);
    virtual void RecalculateNodeOffsets(Kry_Channel* channel);
    virtual void SortChilderen(Kry_Channel* channel);
    virtual int GetChildCreationCount(Kry_Channel* channel);
    virtual int GetChildLinkPosition(Kry_Channel* channel, int index);
    virtual bool CheckChannelRequest(Kry_Channel* channel, int channelIndex, int targetChannel,
                                     Kry_Channel* target, int linkPosition);
    // Group loading calls this before the channel goes into the group's list and before
    // SetChannelGroup, so the number is already set when the channel reads its own record.
    virtual void SetChannelIDIndexNr(Kry_Channel* channel, int index);
    virtual void CheckIndexNrRemoval(Kry_Channel* channel, int index);
    virtual void SetChannelGroup(Kry_Channel* channel, Kry_ChannelGroup* group);
    virtual bool GetIfExternalChild(Kry_Channel* channel, int index);
    virtual bool SetPublicCallInfo(Kry_Channel* call, PublicCallInfo info);
    virtual PublicCallInfo GetPublicCallInfo(Kry_Channel* call);
    virtual void SetAutoLoadGroup(Kry_Channel* call, bool on);
    virtual void SetDynamicAutoLoadGroup(Kry_Channel* call, bool on);
    virtual bool GetAutoLoadGroup(Kry_Channel* call);
    virtual bool GetDynamicAutoLoadGroup(Kry_Channel* call);
    virtual void CheckPublicChannelInstanceRemoval(Kry_Channel* call, Kry_Channel* channel,
                                                   int poolNr);
    virtual bool CheckPublicChannelRequest(Kry_Channel* call, Kry_Channel* candidate, int poolNr,
                                           const char* poolName);
    virtual void SetRequestedPublicChannelNr(Kry_Channel* call, int poolNr);
    virtual void DoPublicChannelNameCheck(Kry_Channel* channel);
    virtual ParameterInfo* GetParameterInfo(Kry_Channel* channel);
    virtual void SetParameterInfo(Kry_Channel* channel, int parameter);
    virtual void SetParameterInfo(Kry_Channel* channel, ParameterInfo info);
    virtual int GetChannelGetChildTime(Kry_Channel* channel);
    virtual void UpdateCallingTime(Kry_Channel* channel);
    virtual bool GetIgnoreTreeCount(Kry_Channel* channel);
    virtual void SetIgnoreTreeCount(Kry_Channel* channel, bool ignore);
    virtual void GetChannelDepenency(Kry_Channel* channel, Kry_List* list);
    virtual void ReleaseChilderen(Kry_Channel* channel);

    ChildInfo* GetChildInfo(Kry_Channel* channel, int index);
    ChildCreation* GetChildCreateType(Kry_Channel* channel, int linkPosition);
    Kry_Channel* GetInternalChild(Kry_Channel* channel, int index);
    Kry_Channel* GetPublicChannelForPublicCall(Kry_Channel* call, bool calling);
    void SetTreeCountMode(Kry_Channel* channel, unsigned char mode);
    unsigned char GetTreeCountMode(Kry_Channel* channel);
    unsigned char GetTreeRecalculateCount(Kry_Channel* channel);

    // Used by the channel base and the group file reader.
    void AddPendingChildRequest(Kry_Channel* channel, int channelIndex, int targetChannel);
    bool GetProvisionalLinks(Kry_Channel* channel);
    // Hands out a pointer to the channel's record, where GetPublicCallInfo returns a copy.
    // SaveChannel changes the file name through it and allows for null.
    PublicCallInfo* GetPublicCallInfoRecord(Kry_Channel* channel);
    // LoadChannel calls this before it fills in the stored record and still tests publicCallInfo
    // for null afterwards, so a caller can't take the record for granted.
    void MakePublicCallInfo(Kry_Channel* channel);
    void MakeParameterInfo(Kry_Channel* channel);
    void FreeExternalInfo(Kry_Channel* channel);

private:
    // GetChildInfo for readers: no change follows.
    static ChildInfo* EntryOf(Kry_Channel* channel, int index);
    Kry_Channel* LookUpPublicChannel(Kry_Channel* call, PublicCallInfo* info, int poolNr);
    void ParkRequest(Kry_Channel* call, int poolNr);
    void DropPublicCallCaches(Kry_Channel* call);
    bool HasFailureMark(Kry_Channel* call, int poolNr);
};

extern "C" ORV_EXPORT ChannelInternal channelInternal;
