#pragma once
// The operations of the autoload channel type, a unique channel that loads the
// groups public calls refer to: it is told when the engine loads a pool itself,
// forgets everything when all groups are released, and loads a group on request
// at the start of a later frame. The channel lives in its own module.
#include "Kry_Channel.h"

// {0DE141BF-025D-4313-94AF-BE13150C6458}
constexpr GUID kAutoLoadChannelGuid = {
    0x0DE141BF, 0x025D, 0x4313, {0x94, 0xAF, 0xBE, 0x13, 0x15, 0x0C, 0x64, 0x58}};

class ORV_EXPORT Ixo_AutoLoadChannel : public Kry_Channel {
public:
    ~Ixo_AutoLoadChannel() override;
    virtual void ResetAutoLoad() = 0;
    virtual void NotifyAutoLoad(const char* poolName) = 0;
    virtual void DynamicLoadGroup(const char* path, const char* poolName) = 0;
};
