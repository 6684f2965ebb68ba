#pragma once
// One graph of channels: the unit loaded from and saved to one group file and
// registered with the engine. It owns its channels and keeps their indices
// stable (a channel's index is its identity in files and links), holds the
// parameter interface that public calls pass arguments through, the channel
// currently passing them, pending child links, and its own tree count.
#include "ChannelLinks.h"
#include "Kry_String.h"

class EngineInterface;
class Kry_Channel;
class KryFileLoader;
class KryFileSaver;
class SmartChannel;
struct PublicCallInfo;

struct ChannelRequestInfo {
    std::int32_t channelIndex = -1;
    std::int32_t targetChannel = -1;
    Kry_Channel* channel = nullptr;
    std::int32_t linkPosition = -1;
};

// One parameter of a group's interface; also its 56-byte record in files.
struct ORV_EXPORT ParameterInterfaceInfo {
    char name[40] = {};
    GUID type = GUID_NULL; // null: no parameter

    static constexpr std::size_t kFileSize = 56;
    void SetName(const char* text);
};

class ORV_EXPORT Kry_ChannelGroup {
public:
    static constexpr int kTreeCountLimit = 30000;

    Kry_ChannelGroup();
    explicit Kry_ChannelGroup(EngineInterface* engine);
    virtual ~Kry_ChannelGroup();
    Kry_ChannelGroup(const Kry_ChannelGroup&) = delete;
    Kry_ChannelGroup& operator=(const Kry_ChannelGroup&) = delete;

    virtual void Release();
    virtual bool SaveChannelGroup(KryFileSaver& saver);
    virtual bool SaveChannelGroup(const char* fileName);
    virtual bool LoadChannelGroupFromFile(const char* fileName, bool takePoolName);
    virtual bool LoadChannelGroupFromBuffer(const char* fileName, int size, char* buffer,
                                            bool takePoolName);
    virtual bool LoadChannelGroup(KryFileLoader& loader, bool takePoolName);
    virtual int GetGroupIndex() { return groupIndex; }
    virtual void SetGroupIndex(int index) { groupIndex = index; }
    virtual void AddChannelRequest(ChannelRequestInfo request);
    virtual void CheckPublicChannels();
    virtual void CheckRequestListForIndex(int index);
    virtual int AddChannel(Kry_Channel* channel);
    virtual bool RemoveChannel(Kry_Channel* channel);
    virtual bool RemoveChannel(int index);
    virtual bool TransferChannel(int index, Kry_ChannelGroup* to);
    virtual int GetChannelCount() { return channels.GetItemCount(); }
    virtual Kry_Channel* GetChannel(const char* name);
    virtual Kry_Channel* GetChannel(int index) { return ListItem<Kry_Channel>(channels, index); }
    virtual void SetChannel(Kry_Channel* channel, int index);
    virtual const char* GetChannelGroupFileName() { return fileName->GetString(); }
    virtual bool GetIfChannelInGroup(Kry_Channel* channel);
    virtual Kry_Channel* GetPublicChannel(PublicCallInfo* info);
    virtual void CheckPublicChannelRemoval(Kry_Channel* channel, int poolNr);
    virtual void CallStartChannel();
    virtual void SetStartChannel(int index) { startChannel = index; }
    virtual int GetStartChannel() { return startChannel; }
    virtual int GetPoolNr() { return poolNr; }
    virtual void SetPoolNr(int nr) { poolNr = nr; }
    virtual const char* GetPoolName() { return poolName->GetString(); }
    virtual void SetPoolName(const char* name) { poolName->SetString(name); }
    virtual Kry_Channel* GetParameterChannel(int parameter);
    virtual void SetParameterChannel(Kry_Channel* channel);
    virtual int GetParameterCount() { return parameterInterface.GetItemCount(); }
    virtual ParameterInterfaceInfo GetParameterInfo(int parameter);
    virtual void SetParameterInfo(ParameterInterfaceInfo info, int parameter);
    virtual int AddParameterInfo(ParameterInterfaceInfo info);
    virtual void RemoveParameterInfo(int parameter);
    virtual bool CheckDuplicatePublicChannelName(Kry_Channel* channel);
    virtual void CheckInterfaceChange(const char* poolName);
    virtual GUID GetUniqueGroupGuid() { return uniqueGroupGuid; }
    virtual void SetChannelGroupFileName(const char* name) { fileName->SetString(name); }
    virtual bool GetIfArrayGroup() { return arrayGroup; }
    virtual void SetIfArrayGroup(bool array) { arrayGroup = array; }
    virtual HWND GetParentWindow();
    virtual void SetParentWindow(HWND window) { parentWindow = window; }
    virtual bool GetReadOnly() { return readOnly; }
    virtual void SetReadOnly(bool value) { readOnly = value; }

    // The engine's tree count plus this group's own.
    int GetTreeCalculateCount();
    void IncreaseTreeCount() {
        treeCount = treeCount < kTreeCountLimit ? treeCount + 1 : 0;
        if (engineFrameCount) EngineFrameCountChanged();
    }
    // Works frameCount out again. Called by the engine whose count the group
    // reads after each change of it (EngineGone when the engine goes), and
    // after each change of the group's own count.
    void EngineFrameCountChanged() { frameCount = *engineFrameCount + treeCount; }
    void EngineGone() { engineFrameCount = nullptr; }

    EngineInterface* GetEngine() const { return engine; }

private:
    bool readOnly = false;
    Kry_List channels;        // Kry_Channel*, owned
    Kry_List channelRequests; // ChannelRequestInfo*, owned
    Kry_String* fileName;
    Kry_String* poolName;
    int groupIndex = -1;
    int startChannel = 0;
    int poolNr = -1;
    SmartChannel* parameterChannel;
    Kry_List parameterInterface; // ParameterInterfaceInfo*, owned
    int treeCount = -1;
    GUID uniqueGroupGuid = GUID_NULL;
    bool arrayGroup = false;
    bool releasing = false;
    EngineInterface* engine;
    HWND parentWindow = nullptr;
    // The engine's frame count, read by every channel's once-per-frame test
    // without going through the engine; null when the engine is not a plain
    // EngineInterface (its count then comes from its GetTreeCalculateCount).
    const int* engineFrameCount = nullptr;
    // GetTreeCalculateCount's answer while engineFrameCount is set, kept so
    // that a channel's frame check reads it with one load.
    int frameCount = 0;

    void ReleaseChannelRequests();
    void ReleaseParameters();
    friend class GroupFileReader;
    friend class Kry_Channel; // the once-per-frame test reads the tree count directly
};
