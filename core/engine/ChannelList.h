#pragma once
// The channel catalogue: which channel types are installed and which module
// file implements each. Built at start-up from the cache file channel.lst and
// a scan of the channels folder tree; written back to the cache when it is
// destroyed. The only way from a type GUID to a module.
#include "ChannelType.h"
#include "Kry_List.h"
#include "Kry_String.h"

#include <string>

class EngineInterface;
class Kry_Channel;

struct ORV_EXPORT ChannelListItem {
    int index = 0;
    ChannelType type;
    Kry_String fileName;
    bool onDisk = false;
    bool typeChecked = false;
    int reserved = 0;
    HINSTANCE moduleHandle = nullptr;
};

class ORV_EXPORT ChannelList {
public:
    explicit ChannelList(EngineInterface* engine);
    virtual ~ChannelList();
    ChannelList(const ChannelList&) = delete;
    ChannelList& operator=(const ChannelList&) = delete;

    virtual bool CreateChannelList();
    virtual bool SaveChannelList();
    virtual bool LoadChannelList();
    virtual void SortChannelList() {}
    virtual void Release();
    virtual void AddDirectory(char* directory, int depth);
    virtual bool AddItem(ChannelListItem* item);
    virtual ChannelListItem* AddItemFromFile(char* moduleFile);
    virtual ChannelListItem* GetItem(GUID type);
    virtual ChannelListItem* GetItem(int index);
    virtual int GetItemCount();
    virtual bool GetOnDisk(GUID type);
    virtual ChannelType GetChannelType(GUID type);
    virtual unsigned long Char2Hex(char digit, int position);
    virtual void SetChannelDir(char* directory);
    virtual void CheckChannelUpdate(Kry_Channel* channel);
    virtual void SetVersionInfo(GUID type, const int versionInfo[3]);

    const char* GetChannelDir() const { return channelDir; }

private:
    std::string CachePath() const;
    std::string ModulePath(const char* fileName) const;

    Kry_List items; // ChannelListItem*, owned
    char channelDir[260] = {};
    EngineInterface* engineInterface;
};
