/*
 * Measures the tick gap between evaluated reads: first reads at ticks 1000 and 1016 give 0, then
 * 16.
 */
#include "Ixo_TimingChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "Time.h"

Ixo_TimingChannel::Ixo_TimingChannel() {
    SetChannelName(kTimingChannelName);
}

Ixo_TimingChannel::~Ixo_TimingChannel() = default;

float Ixo_TimingChannel::GetFloat() {
    // Otherwise the stored gap stands; measuring again would move lastTick and shorten it.
    if (!CheckRenderCount()) return floatValue;
    const DWORD now = GetTickCount();
    // Unsigned subtraction keeps the gap right across the 32-bit wrap.
    floatValue = hasLastTick ? static_cast<float>(now - lastTick) : 0.0f;
    lastTick = now;
    hasLastTick = true;
    return floatValue;
}

ORV_CHANNEL_MODULE(Ixo_TimingChannel, kTimingChannelName, kTimingChannelGuid, kFloatChannelGuid, 0)
