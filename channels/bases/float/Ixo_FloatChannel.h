#pragma once
// The base of every channel that yields one float, and itself a constant float
// channel: its module creates channels that hold a value, keep it in their file
// record and hand it to their parents. Derived channels compute the value in
// GetFloat once per frame and keep it in `floatValue`.
#include "Kry_Channel.h"

class ORV_EXPORT Ixo_FloatChannel : public Kry_Channel {
public:
    Ixo_FloatChannel();
    ~Ixo_FloatChannel() override;

    // Evaluates GetFloat, so that a float channel placed as a group's start
    // channel (or called as an action) computes its value.
    void CallChannel() override;
    bool SaveChannel(KryFileSaver& saver) override;
    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override;

    virtual float GetFloat();
    // The value held before the latest SetFloat.
    virtual float GetOldFloat();
    virtual void SetFloat(float value);
    virtual float GetDefaultFloat();
    virtual void SetDefaultFloat(float value);
    // When set, the channel starts from its default value whenever it is
    // loaded, instead of the value it held when it was saved.
    virtual bool GetDefaultFloatSetting();
    virtual void SetDefaultFloatSetting(bool useDefault);

protected:
    float floatValue = 0.0f;
    float oldFloatValue = 0.0f;
    float defaultFloatValue = 0.0f;
    bool defaultFloatSetting = false;
};
