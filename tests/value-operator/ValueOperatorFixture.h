#pragma once
// Value operators with constant children of every type the operations read,
// created through the installed modules.
#include "BaseTypes.h"
#include "InstalledModules.h"
#include "Ixo_FloatChannel.h"
#include "Ixo_MatrixChannel.h"
#include "Ixo_TextChannel.h"
#include "Ixo_TimingChannel.h"
#include "Ixo_ValueOperator.h"
#include "Ixo_VectorChannel.h"
#include "Time.h"

#include <optional>
#include <string>
#include <vector>

namespace orvtest {

// The children of a value operator, linked in turn one of each type, so that
// every operation has to pick its children out of a mixed list.
struct Children {
    std::vector<D3DXVECTOR3> vectors = {};
    std::vector<D3DXVECTOR3> translations = {}; // one matrix child each
    std::vector<float> floats = {};
    std::vector<std::optional<std::string>> texts = {}; // nullopt: a text channel without text
};

// Fixes the engine's clock for the life of the object.
struct FixedClock {
    explicit FixedClock(DWORD start) { UseFixedTickCount(start); }
    ~FixedClock() { UseSystemTickCount(); }
};

class ValueOperatorTest : public InstalledModulesTest {
protected:
    Ixo_ValueOperator* NewOperator(int operation, const Children& children = {},
                                   Kry_ChannelGroup* into = nullptr) {
        auto* op = CreateAs<Ixo_ValueOperator>(kValueOperatorGuid, true, into);
        EXPECT_NE(op, nullptr) << ::testing::PrintToString(sink.Texts());
        if (!op) return nullptr;
        op->SetOperationType(operation);
        const std::size_t most = std::max({children.vectors.size(), children.translations.size(),
                                           children.floats.size(), children.texts.size()});
        for (std::size_t i = 0; i < most; ++i) {
            if (i < children.texts.size()) Link(op, NewText(children.texts[i], into));
            if (i < children.floats.size()) Link(op, NewFloat(children.floats[i], into));
            if (i < children.translations.size())
                Link(op, NewMatrix(children.translations[i], into));
            if (i < children.vectors.size()) Link(op, NewVector(children.vectors[i], into));
        }
        return op;
    }
    void Link(Kry_Channel* parent, Kry_Channel* child) {
        ASSERT_NE(child, nullptr);
        EXPECT_GE(parent->SetChild(child, -1, Ixo_ValueOperator::kDifferentTypesLink), 0);
    }
    Ixo_FloatChannel* NewFloat(float value, Kry_ChannelGroup* into = nullptr) {
        auto* channel = CreateAs<Ixo_FloatChannel>(kFloatChannelGuid, true, into);
        if (channel) channel->SetFloat(value);
        return channel;
    }
    Ixo_VectorChannel* NewVector(const D3DXVECTOR3& value, Kry_ChannelGroup* into = nullptr) {
        auto* channel = CreateAs<Ixo_VectorChannel>(kVectorChannelGuid, true, into);
        if (channel) channel->SetVector(value);
        return channel;
    }
    Ixo_MatrixChannel* NewMatrix(const D3DXVECTOR3& translation, Kry_ChannelGroup* into = nullptr) {
        auto* channel = CreateAs<Ixo_MatrixChannel>(kMatrixChannelGuid, true, into);
        D3DXMATRIX m;
        // A turned matrix: only the translation row may count.
        D3DXMatrixRotationYawPitchRoll(&m, 0.3f, -0.2f, 0.1f);
        m._41 = translation.x, m._42 = translation.y, m._43 = translation.z;
        if (channel) channel->SetMatrix(m);
        return channel;
    }
    Ixo_TextChannel* NewText(const std::optional<std::string>& text,
                             Kry_ChannelGroup* into = nullptr) {
        auto* channel = CreateAs<Ixo_TextChannel>(kTextChannelGuid, true, into);
        if (channel && text) channel->SetText(text->c_str());
        return channel;
    }
    // Runs one frame with `op` as the start channel of its group, the way the
    // engine's loop does, and returns the value it settled on.
    float Frame(Ixo_ValueOperator* op) {
        NextFrame();
        Kry_ChannelGroup* owner = op->GetChannelGroup();
        owner->SetStartChannel(op->GetChannelIDIndexNr());
        owner->CallStartChannel();
        return op->GetFloat();
    }
};

} // namespace orvtest
