#pragma once
// The published face of the engine: every channel, group and auxiliary object
// reaches the engine through this interface. Channel modules call it through
// its table of virtual operations, so the order of those operations is part of
// the module interface. It owns the extended interface and the implementation.
#include "ChannelType.h"
#include "ShowDebug.h"
#include "ShowDebugMessage.h"

class EngineInterfaceExt;
class Engine;
class Kry_Channel;
class Kry_ChannelGroup;

class ORV_EXPORT EngineInterface {
public:
    EngineInterface();
    virtual ~EngineInterface();
    EngineInterface(const EngineInterface&) = delete;
    EngineInterface& operator=(const EngineInterface&) = delete;

    virtual const char* GetInstallDir();
    virtual const char* GetEngineClassName();
    virtual HINSTANCE GetEngineInstance();
    virtual HWND GetWindowHandle();
    virtual int GetTreeCalculateCount();
    virtual void SetTreeCalculateCount(int count);
    virtual Kry_ChannelGroup* CreateNewGroup(const char* poolName, bool arrayGroup, int poolNr);
    virtual Kry_ChannelGroup* GetChannelGroup(const char* fileName, int poolNr);
    virtual Kry_ChannelGroup* GetChannelGroup(int index);
    virtual Kry_ChannelGroup* GetPoolGroup(const char* poolName, int poolNr);
    virtual Kry_ChannelGroup* LoadChannelGroup(const char* fileName, const char* poolName);
    virtual int GetHighInstance(const char* poolName);
    virtual void DeleteChannelGroup(int index);
    virtual int GetChannelGroupCount();
    virtual Kry_Channel* InitChannelFromType(GUID type, Kry_ChannelGroup* group,
                                             bool createChildren);
    virtual Kry_Channel* InitChannelFromType(ChannelType type, Kry_ChannelGroup* group,
                                             bool createChildren);
    virtual Kry_Channel* GetUniqueChannel(GUID type, const char* name);
    virtual Kry_Channel* GetUniqueChannel(ChannelType type, const char* name);
    virtual void AddChannelToEvent(Kry_Channel* channel, int eventId);
    virtual void RemoveChannelFromEvent(Kry_Channel* channel, int eventId);
    virtual bool GetGraphRunning();

    // Where GetTreeCalculateCount's answer is kept, for readers that ask every
    // frame; null when a derived engine may answer otherwise.
    const int* FrameCountLocation();
    // A group that reads FrameCountLocation keeps its frame count (the
    // engine's count plus its own) up to date: while it is kept here, the
    // engine tells it of every change of its count and of its own end.
    void KeepFrameCountOf(Kry_ChannelGroup* group, bool keep);

    ShowDebugMessage showDebugMessage;
    ShowErrorMessage showErrorMessage;
    ShowInfoMessage showInfoMessage;
    ShowMessageBox showMessageBox;
    ShowUserInfoMessage showUserInfoMessage;
    ShowUserWarningMessage showUserWarningMessage;
    ShowUserErrorMessage showUserErrorMessage;
    ShowDebug showDebug;
    EngineInterfaceExt* interfaceExt = nullptr;
    Engine* implementation = nullptr;
};
