#pragma once
// The base class of every node of the channel graph. A channel module derives
// one class from it; the engine handles every channel through it. It holds the
// channel's identity, its declared link positions and the children linked at
// them, resolves "external" children (public calls, parameters, custom channel
// gets) to the channel that computes the value, and implements the
// once-per-frame evaluation rule.
#include "ChannelLinks.h"
#include "DllInterface.h"

class Kry_ChannelGroup;
class KryFileLoader;
class KryFileSaver;
struct PublicCallInfo;

class ORV_EXPORT Kry_Channel : public DllInterface {
public:
    static constexpr int kMaxNameLength = 500;

    Kry_Channel();
    ~Kry_Channel() override;
    Kry_Channel(const Kry_Channel&) = delete;
    Kry_Channel& operator=(const Kry_Channel&) = delete;

    virtual void CallChannel() {}
    virtual void OneTimeInitialize() {}
    virtual void DoEvent(int event, DWORD_PTR data);
    virtual ChannelType GetChannelType();
    virtual bool SaveChannel(KryFileSaver& saver);
    virtual bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group);
    virtual void SetChannelInterfaceType(int type);
    virtual Kry_Channel* GetChannelFromChannel(Kry_Channel* caller, ChildInfo* link);
    virtual DWORD GetTimeStamp() { return timeStamp; }
    virtual void SetTimeStamp();
    virtual void DoDependencyInit(Kry_List* dependencies);

    Kry_Channel* GetChild(int index);
    Kry_Channel* GetChildFromLinkPosition(int position, int n);
    int GetChildLinkPositionCount(int position);
    Kry_Channel* GetChildFromLinkGuid(GUID type, int n);
    int GetChildTypeCount(GUID type);
    int GetChildCount() const { return childList.GetItemCount(); }
    int SetChild(Kry_Channel* child, int targetChannel, int linkPosition);
    void RemoveChild(int index);
    void RemoveChildren();
    void SetChildCreationCount(int count);
    void SetChildCreateType(ChildCreation creation, int linkPosition);

    Kry_ChannelGroup* GetChannelGroup() const { return channelGroup; }
    const char* GetChannelName() const { return channelName; }
    int GetChannelInterfaceType() const { return channelInterfaceType; }
    int GetChannelIDIndexNr() const { return channelIDIndexNr; }
    void SetChannelName(const char* name);

    void AddChannelGuidDepend(GUID type, Kry_List* dependencies);
    void AddDLLDepend(const char* moduleFile, Kry_List* dependencies);

protected:
    // True when the value must be computed in this frame (and evaluation of
    // this channel's group); false when the stored value is current.
    bool CheckRenderCount();

private:
    friend class ChannelInternal;

    Kry_Channel* ResolveChild(ChildInfo* entry);
    bool MatchesType(const GUID& type);

    ChannelType* channelTypeCache = nullptr;
    int lastTreeCount = -1;
    int channelIDIndexNr = -1;
    int channelInterfaceType = IXO_NORMAL;
    PublicCallInfo* publicCallInfo = nullptr;
    ParameterInfo* parameterInfo = nullptr;
    Kry_List childList;                       // ChildInfo*, owned
    Kry_List childCreations;                  // ChildCreation*, owned
    Kry_List* pendingChildRequests = nullptr; // PendingChildRequest*, owned
    Kry_List* publicLookupFailures = nullptr;
    Kry_List* publicChannelCache = nullptr;
    char* channelName = nullptr;
    Kry_ChannelGroup* channelGroup = nullptr;
    bool provisionalLinks = false;
    DWORD callingTime = 0;
    bool ignoreTreeCount = false;
    DWORD timeStamp = 0;
    bool dynamicLoadStarted = false;
    std::uint8_t treeCountMode = 1;
    std::uint8_t treeRecalculateCount = 0;
};
