#include "Ixo_VectorChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "ValueRecord.h"

namespace record = orv::value_record;

Ixo_VectorChannel::Ixo_VectorChannel() {
    SetChannelName(kVectorChannelName);
}

// Out of line: the class's key function (see Ixo_FloatChannel).
Ixo_VectorChannel::~Ixo_VectorChannel() = default;

void Ixo_VectorChannel::CallChannel() {
    GetVector();
}

D3DXVECTOR3 Ixo_VectorChannel::GetVector() {
    return vectorValue;
}

void Ixo_VectorChannel::SetVector(const D3DXVECTOR3& vector) {
    vectorValue = vector;
}

bool Ixo_VectorChannel::SetFloat(int component, float value) {
    switch (component) {
    case 0:
        vectorValue.x = value;
        return true;
    case 1:
        vectorValue.y = value;
        return true;
    case 2:
        vectorValue.z = value;
        return true;
    default:
        return false;
    }
}

namespace {
// The channel this module creates: a constant vector that keeps its value in
// its file record. The record lives here rather than in Ixo_VectorChannel so
// that derived vector channels (which compute their vector) store only what
// they add themselves.
class ValueVectorChannel : public Ixo_VectorChannel {
public:
    bool SaveChannel(KryFileSaver& saver) override {
        if (!Kry_Channel::SaveChannel(saver)) return false;
        record::SaveVector(saver, vectorValue);
        return true;
    }

    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override {
        if (!Kry_Channel::LoadChannel(loader, group)) return false;
        if (!record::LoadVector(loader, &vectorValue) && engine)
            engine->showErrorMessage(
                "Ixo_VectorChannel::LoadChannel: the vector block has the wrong size",
                GetChannelName());
        return true;
    }
};
} // namespace

ORV_CHANNEL_MODULE(ValueVectorChannel, kVectorChannelName, kVectorChannelGuid, kVectorChannelGuid,
                   0)
