#pragma once
// The records of a channel's links: a link position as its channel declares it
// (ChildCreation), one entry of its child list (ChildInfo), the parameter a
// parameter channel stands for, and a dependency record.
#include "ChannelType.h"
#include "Kry_List.h"

#include <cstdint>

class Kry_Channel;
struct ChildInfo;

enum : int {
    IXO_NORMAL = 0,
    IXO_PUBLIC = 1,
    IXO_PUBLICCALL = 2,
    IXO_PARAMETER = 3,
    IXO_CUSTOMCHANNELGET = 4,
    IXO_PUBLICCUSTOMCHANNELGET = 5,
};

// One link position of a channel.
struct ORV_EXPORT ChildCreation {
    ChannelType type;              // accepted type; all-types GUID accepts every channel
    std::int32_t requestLink = -1; // -1: list position; else the link of a default child
    std::uint8_t reserved = 0;
    bool createDefaultChild = false;
    char linkName[102] = {};
    GUID defaultChildType = GUID_NULL; // null: the accepted type
    ChildInfo* childInfo = nullptr;    // the position's fixed entry in the child list
    std::int32_t count = 1;            // stored, never read by the engine

    ChildCreation();
    // A position named `linkName` that accepts channels of `type` (whose display name is
    // `typeName`), at entry `requestLink` of the child list (-1: a list position).
    ChildCreation(const char* linkName, const GUID& type, const char* typeName,
                  std::int32_t requestLink, bool createDefaultChild = false);
    void SetLinkName(const char* name);
};

// One entry of a channel's child list.
struct ORV_EXPORT ChildInfo {
    Kry_Channel* child = nullptr;
    std::int32_t linkPosition = -1;
    bool fixedEntry = false;
    bool listPosition = false;
    std::int32_t nodeOffset = 0;
    std::int32_t index = 0;
    std::int32_t linkData = 0;
};

struct ParameterInfo {
    std::int32_t parameter = 0;
};

// What a channel type needs at run time: its GUID and further module files.
struct ORV_EXPORT ChannelDependency {
    GUID type = GUID_NULL;
    Kry_List moduleFiles; // Kry_String*, owned

    ChannelDependency() = default;
    ~ChannelDependency();
    ChannelDependency(const ChannelDependency&) = delete;
    ChannelDependency& operator=(const ChannelDependency&) = delete;
};

// A pending child link of a channel loaded from a file: the wanted channel
// index and the target slot.
struct PendingChildRequest {
    std::int32_t channelIndex;
    std::int32_t targetChannel;
};
