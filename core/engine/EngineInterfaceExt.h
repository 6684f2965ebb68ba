/*
 * Pairs a table of virtual operations with the small amount of state that is kept outside the
 * engine implementation: switches, debug texts and the project loader. An object starts
 * unconnected, and SetEngineInterface must link it to its engine before the forwarding operations
 * have any effect. The switches and debug texts work without that link.
 */
#pragma once
// The engine's extended interface: the operations that the engine's own code,
// the host control and channels that know it use. Reached through the
// `interfaceExt` member of EngineInterface; its virtual operation order is part
// of the interface as well. Nearly everything forwards to Engine.
#include "ChannelType.h"

class EngineInterface;
class Engine;
class Kry_Channel;
class Kry_ChannelGroup;
class ChannelList;
class DllInterface;
class Kry_Tread;
class KryFileLoader;
class Ixo_FileLoaderChannel;
class ProjectLoader;
struct PublicCallInfo;

class ORV_EXPORT EngineInterfaceExt {
public:
    static constexpr int kInterfaceID = 100005;
    static constexpr int kDebugSlots = 10;
    // Size in bytes including the terminator; DebugOut accepts less than this, at most 289
    // characters.
    static constexpr int kDebugSlotSize = 300;

    EngineInterfaceExt() = default;
    virtual ~EngineInterfaceExt();
    // The destructor deletes projectLoader, so a copy would lead to a second delete of the same
    // loader.
    EngineInterfaceExt(const EngineInterfaceExt&) = delete;
    EngineInterfaceExt& operator=(const EngineInterfaceExt&) = delete;

    virtual void SetInstallDir(const char* directory);
    virtual void ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
    virtual int GetInterfaceID() { return kInterfaceID; }
    virtual bool InitEngine(HINSTANCE instance, const char* engineClassName);
    virtual void UpdateChannelTree();
    virtual void ReleaseGroups();
    virtual void CheckPublicChannelRemoval(Kry_Channel* channel, int index);
    virtual void CheckPublicCallChannelRemoval(Kry_Channel* channel);
    virtual void CheckInterfaceChange(const char* name);
    virtual void IncreaseTreeCount();
    virtual Kry_Channel* GetPublicChannel(PublicCallInfo* info);
    virtual bool AddChannelRequest(int requestIndex, Kry_Channel* requester);
    virtual void CheckChannelRequest(Kry_ChannelGroup* group, int index, Kry_Channel* channel);
    virtual DllInterface* GetDLLInstance(const char* moduleFile);
    virtual Kry_Channel* CreateChannelFromDLL(const char* moduleFile, Kry_ChannelGroup* group,
                                              bool createChildren);
    virtual void SetWindowHandle(HWND window);
    virtual ChannelList* GetChannelList();
    virtual void DebugOut(const char* text, int slot);
    virtual const char* GetDebug(int slot);
    virtual void KillTread(Kry_Tread* tread);
    // Also counted in childFetchWatchers, which child fetches read.
    virtual void SetIfTrackChannelCalling(bool on);
    // Only stores the flag; EngineInterface::GetGraphRunning reads it back through the virtual
    // getter.
    virtual void SetGraphRunning(bool running) { graphRunning = running; }
    virtual bool GetGraphRunning() { return graphRunning; }
    virtual int InitializeORVFile(const char* projectFile);
    virtual Kry_ChannelGroup* GetORVStartGroup();
    virtual void SetStartGroup(int index);
    virtual int GetStartGroup();
    virtual int GetProjectEditorVersion() { return projectEditorVersion; }
    virtual void Release();
    virtual int GetUniqueChannelCount();
    virtual void SetOrvaneRegKey(const char* key);
    // This overload translates a private copy and replaces the channel's buffer only on success,
    // while the one below hands the caller's loader straight to the engine.
    virtual void TranslateFile(Ixo_FileLoaderChannel* fileLoader);
    virtual void TranslateFile(KryFileLoader* loader);
    virtual bool SetRegData(const char* valueName, const char* value);
    virtual bool GetRegData(const char* valueName, char* buffer, int bufferSize);
    virtual Kry_Tread* GetNewTread();
    virtual Kry_Tread* GetTreadFromID(int id);
    virtual int GetCurrentEvent();
    virtual bool GetIfKeepRunningApplication() { return keepRunningApplication; }
    virtual void SetIfKeepRunningApplication(bool keep) { keepRunningApplication = keep; }

    // Stores the interface this object belongs to and creates the project loader.
    void SetEngineInterface(EngineInterface* engine);
    // This and the two GetDLLType overloads are not virtual, so they take no place in the
    // operation order that modules depend on.
    bool GetIfTrackChannelCalling() const { return trackChannelCalling; }
    ChannelType GetDLLType(const char* moduleFile);
    ChannelType GetDLLType(HINSTANCE module);

    // Change it only through SetIfTrackChannelCalling: a direct write would leave
    // childFetchWatchers out of step, and the destructor would then correct the count by the wrong
    // amount.
    bool trackChannelCalling = false;
    bool graphRunning = true;
    // Owned here; replaced by SetEngineInterface and deleted by the destructor.
    ProjectLoader* projectLoader = nullptr;
    int projectEditorVersion = 0;
    // Not owned: the engine interface owns this object and deletes it.
    EngineInterface* engineInterface = nullptr;
    // Zeroed from the start, so GetDebug gives an empty string for a slot that was never written.
    char debugTexts[kDebugSlots][kDebugSlotSize] = {};
    bool keepRunningApplication = false;

private:
    Engine* Impl() const;
};
