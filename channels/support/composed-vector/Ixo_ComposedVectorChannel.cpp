/*
 * Combines three float children into one vector. The first GetVector that CheckRenderCount admits
 * pulls each usable child's value into vectorValue, and calls it turns away get the stored result.
 * The record saves and loads that same vectorValue, so a component without a usable child keeps
 * its loaded or last computed value.
 */
#include "Ixo_ComposedVectorChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "Ixo_FloatChannel.h"
#include "ValueRecord.h"

namespace record = orv::value_record;

Ixo_ComposedVectorChannel::Ixo_ComposedVectorChannel() {
    static const char* const kComponentNames[3] = {"X", "Y", "Z"};
    SetChannelName(kComposedVectorChannelName);
    SetChildCreationCount(3);
    for (int component = 0; component < 3; ++component)
        SetChildCreateType(ChildCreation(kComponentNames[component], kFloatChannelGuid,
                                         kFloatChannelName, component),
                           component);
}

Ixo_ComposedVectorChannel::~Ixo_ComposedVectorChannel() = default;

D3DXVECTOR3 Ixo_ComposedVectorChannel::GetVector() {
    if (CheckRenderCount()) {
        // Indexing from x relies on x, y and z lying next to each other as floats, so component 2
        // writes z.
        float* components = &vectorValue.x;
        for (int component = 0; component < 3; ++component) {
            Kry_Channel* child = GetChild(component);
            if (!child) continue;
            // The position accepts the float family only, but a public call may stand in
            // with a channel of another type: that component keeps its value.
            const ChannelType type = child->GetChannelType();
            // Accepting the base type lets channels derived from the float channel through, and
            // this check is what makes the static_cast below valid.
            if (type.typeGuid == kFloatChannelGuid || type.baseTypeGuid == kFloatChannelGuid)
                components[component] = static_cast<Ixo_FloatChannel*>(child)->GetFloat();
        }
    }
    return vectorValue;
}

bool Ixo_ComposedVectorChannel::SaveChannel(KryFileSaver& saver) {
    if (!Kry_Channel::SaveChannel(saver)) return false;
    record::SaveVector(saver, vectorValue);
    return true;
}

bool Ixo_ComposedVectorChannel::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    // A vector block that fails to load is only reported: the base record has been read by then,
    // so the channel still counts as loaded.
    if (!record::LoadVector(loader, &vectorValue) && engine)
        engine->showErrorMessage(
            "Ixo_ComposedVectorChannel::LoadChannel: the vector block has the wrong size",
            GetChannelName());
    return true;
}

ORV_CHANNEL_MODULE(Ixo_ComposedVectorChannel, kComposedVectorChannelName,
                   kComposedVectorChannelGuid, kVectorChannelGuid, 0)
