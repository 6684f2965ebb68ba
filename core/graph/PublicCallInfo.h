#pragma once
// What a public call names: the public channel, its pool, the file of its
// group, the pool number and how the group may be loaded on demand. Stored
// whole (696 bytes) in group files.
#include "ChannelLinks.h"

struct ORV_EXPORT PublicCallInfo {
    char channelName[80];
    char poolName[80];
    char fileName[260];
    std::int32_t poolNr = 0;
    bool autoLoad = true;
    std::int32_t dynamicAutoLoad = 0;
    ChildCreation provisional; // the link position offered while the target is missing

    PublicCallInfo();

    static constexpr std::size_t kFileSize = 696;
    void ToBytes(unsigned char out[kFileSize]) const;
    static PublicCallInfo FromBytes(const unsigned char in[kFileSize]);

    void SetChannelName(const char* text);
    void SetPoolName(const char* text);
    void SetFileName(const char* text);
};
