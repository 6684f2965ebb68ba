#pragma once
// The engine implementation behind EngineInterface and EngineInterfaceExt: the
// group table, the unique channels, the channel catalogue, loaded modules,
// worker threads, event subscriptions, pending channel requests and the
// settings the host handed over. Internal to enginecore; its virtual table may
// be laid out freely.
#include "ChannelType.h"
#include "Kry_List.h"

#include <mutex>
#include <vector>

class EngineInterface;
class Kry_Channel;
class Kry_ChannelGroup;
class ChannelList;
class DllInterface;
class Kry_Tread;
class KryFileLoader;
struct PublicCallInfo;

struct WindowMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class ORV_EXPORT Engine {
public:
    static constexpr int kTreeCountLimit = 30000;
    static constexpr int kEventShutdown = -3;
    static constexpr int kMaxTranslationLayers = 16;

    explicit Engine(EngineInterface* engineInterface);
    virtual ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Lifecycle
    virtual bool InitEngine(HINSTANCE instance, const char* engineClassName);
    virtual void Release();

    // Settings handed over by the host
    virtual void SetInstallDir(const char* directory);
    virtual void SetOrvaneRegKey(const char* key);
    virtual void SetWindowHandle(HWND window);

    // Tree count and events
    virtual void IncreaseTreeCount();
    virtual void FireEvent(int eventId, DWORD_PTR parameter);
    virtual void AddChannelToEvent(Kry_Channel* channel, int eventId);
    virtual void RemoveChannelFromEvent(Kry_Channel* channel, int eventId);
    virtual void ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // Settings store
    virtual bool SetRegData(const char* valueName, const char* value);
    virtual bool GetRegData(const char* valueName, char* buffer, int bufferSize);

    // File translation layers
    virtual void TranslateFile(KryFileLoader* loader);

    // Public channel requests
    virtual bool AddChannelRequest(int requestIndex, Kry_Channel* requester);
    virtual void CheckChannelRequest(Kry_ChannelGroup* group, int index, Kry_Channel* channel);
    virtual void CheckPublicCallChannelRemoval(Kry_Channel* channel);
    virtual void ReleaseChannelRequests();

    // Group registry and unique channels
    virtual int AddGroup(Kry_ChannelGroup* group);
    virtual Kry_ChannelGroup* CreateNewGroup(const char* poolName, bool arrayGroup, int poolNr);
    virtual Kry_ChannelGroup* GetChannelGroup(const char* fileName, int poolNr);
    virtual Kry_ChannelGroup* GetChannelGroup(int index);
    virtual Kry_ChannelGroup* GetPoolGroup(const char* poolName, int poolNr);
    virtual Kry_ChannelGroup* LoadChannelGroup(const char* fileName, const char* poolName);
    virtual int GetHighInstance(const char* poolName);
    virtual void DeleteChannelGroup(int index);
    virtual int GetChannelGroupCount();
    virtual void ReleaseGroups();
    virtual Kry_Channel* GetPublicChannel(PublicCallInfo* info);
    virtual void CheckPublicChannelRemoval(Kry_Channel* channel, int poolNr);
    virtual void CheckInterfaceChange(const char* poolName);
    virtual Kry_Channel* GetUniqueChannel(GUID type, const char* name);
    virtual int GetUniqueChannelCount();

    // Module loading
    virtual Kry_Channel* InitChannelFromType(GUID type, Kry_ChannelGroup* group,
                                             bool createChildren);
    virtual Kry_Channel* CreateChannelFromDLL(const char* moduleFile, Kry_ChannelGroup* group,
                                              bool createChildren);
    virtual DllInterface* GetDLLInstance(const char* moduleFile);
    virtual ChannelType GetDLLType(const char* moduleFile);
    virtual ChannelType GetDLLType(HINSTANCE module);

    // Worker threads
    virtual Kry_Tread* GetNewTread();
    virtual Kry_Tread* GetTreadFromID(int id);
    virtual void KillTread(Kry_Tread* tread);

    // The groups that keep their frame count from treeCalculateCount, told
    // of each change of it (see EngineInterface::KeepFrameCountOf).
    void KeepFrameCountOf(Kry_ChannelGroup* group, bool keep);
    void FrameCountChanged();

    // Plain state, read by the interfaces.
    Kry_ChannelGroup* uniqueGroup = nullptr;
    Kry_List groups;
    int treeCalculateCount = 0;
    std::mutex frameCountMutex;
    std::vector<Kry_ChannelGroup*> frameCountKeepers; // guarded by frameCountMutex
    ChannelList* channelList = nullptr;
    HWND windowHandle = nullptr;
    Kry_List channelRequests;
    char engineClassName[260] = {};
    HINSTANCE instance = nullptr;
    char installDir[300] = {};
    char regKey[300] = {};
    EngineInterface* engineInterface = nullptr;
    bool initialised = false;
    Kry_List threads;
    Kry_List libraries;
    Kry_List eventEntries;
    int currentEvent = -1;
    WindowMessage lastMessage{};
    int startGroupIndex = 0;

    // Attaches the engine to its interface: the back pointer, the group of
    // unique channels and the empty catalogue.
    void Attach();
    bool WasReleased() const { return released; }

private:
    bool released = false;

    // Instantiates from a loaded module and finishes the channel.
    DllInterface* InstantiateFromModule(HINSTANCE module);
    Kry_Channel* FinishChannel(Kry_Channel* channel, Kry_ChannelGroup* group, bool createChildren);
    Kry_Channel* CreateFromCachedModule(HINSTANCE module, Kry_ChannelGroup* group,
                                        bool createChildren);
};
