/*
 * Holds a constant float along with its previous value and an optional default, and keeps all but
 * the previous value in the file record. SetFloat moves the current value into the old one;
 * loading reads the blocks first and then settles which value the channel starts from.
 */
#include "Ixo_FloatChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "ValueRecord.h"

namespace record = orv::value_record;

Ixo_FloatChannel::Ixo_FloatChannel() {
    SetChannelName(kFloatChannelName);
}

// Out of line: the class's key function, which places its vtable and type
// information in this module for the derived modules to link against.
Ixo_FloatChannel::~Ixo_FloatChannel() = default;

void Ixo_FloatChannel::CallChannel() {
    GetFloat();
}

float Ixo_FloatChannel::GetFloat() {
    return floatValue;
}
float Ixo_FloatChannel::GetOldFloat() {
    return oldFloatValue;
}

void Ixo_FloatChannel::SetFloat(float value) {
    // Taken before the overwrite: setting 5 and then 7 leaves 7 current and 5 old.
    oldFloatValue = floatValue;
    floatValue = value;
}

float Ixo_FloatChannel::GetDefaultFloat() {
    return defaultFloatValue;
}
void Ixo_FloatChannel::SetDefaultFloat(float value) {
    // The current value stays as it is; the default replaces it only in LoadChannel, when the
    // setting is on.
    defaultFloatValue = value;
}
bool Ixo_FloatChannel::GetDefaultFloatSetting() {
    return defaultFloatSetting;
}
void Ixo_FloatChannel::SetDefaultFloatSetting(bool useDefault) {
    defaultFloatSetting = useDefault;
}

bool Ixo_FloatChannel::SaveChannel(KryFileSaver& saver) {
    if (!Kry_Channel::SaveChannel(saver)) return false;
    record::SaveFloats(saver, "FVAL", &floatValue, 1);
    record::SaveFloats(saver, "FDEF", &defaultFloatValue, 1);
    record::SaveFlag(saver, "FDFS", defaultFloatSetting);
    return true;
}

bool Ixo_FloatChannel::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    bool damaged = false;
    // A missing block keeps the member's present value and is no damage; one of the wrong size
    // keeps it too, but is reported.
    if (loader.GetInfoIfTag("FVAL")) damaged |= !record::LoadFloats(loader, &floatValue, 1);
    if (loader.GetInfoIfTag("FDEF")) damaged |= !record::LoadFloats(loader, &defaultFloatValue, 1);
    if (loader.GetInfoIfTag("FDFS")) damaged |= !record::LoadFlag(loader, &defaultFloatSetting);
    if (damaged && engine)
        engine->showErrorMessage("Ixo_FloatChannel::LoadChannel: a value block has the wrong size",
                                 GetChannelName());
    // Needs both the default and the flag, so it follows all three reads: FVAL 3, FDEF 1 and a set
    // flag start the channel at 1.
    if (defaultFloatSetting) floatValue = defaultFloatValue;
    oldFloatValue = floatValue;
    return true;
}

ORV_CHANNEL_MODULE(Ixo_FloatChannel, kFloatChannelName, kFloatChannelGuid, kFloatChannelGuid, 0)
