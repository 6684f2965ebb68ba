#pragma once
// A float channel whose value is the time in milliseconds between the two most
// recent frames in which it was read, from the platform tick count, so that a
// host that fixes the tick count gets reproducible values. It is 0 in the
// first frame it is read. The value operator divides changes per frame by it.
#include "Ixo_FloatChannel.h"

// {5FE055B0-4269-4B25-9F31-157C835EC678} "Timing".
constexpr GUID kTimingChannelGuid = {
    0x5FE055B0, 0x4269, 0x4B25, {0x9F, 0x31, 0x15, 0x7C, 0x83, 0x5E, 0xC6, 0x78}};
inline constexpr const char* kTimingChannelName = "Timing";

class ORV_EXPORT Ixo_TimingChannel : public Ixo_FloatChannel {
public:
    Ixo_TimingChannel();
    ~Ixo_TimingChannel() override;

    float GetFloat() override;

protected:
    DWORD lastTick = 0;
    bool hasLastTick = false;
};
