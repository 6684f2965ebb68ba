#include "Ixo_TextChannel.h"

#include "ChannelModule.h"
#include "EngineInterface.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"

#include <cstring>
#include <vector>

namespace {
// The text's bytes without a terminator; an empty text is a block of size 0.
constexpr const char* kTextTag = "TEXT";
} // namespace

Ixo_TextChannel::Ixo_TextChannel() {
    SetChannelName(kTextChannelName);
}

Ixo_TextChannel::~Ixo_TextChannel() = default;

const char* Ixo_TextChannel::GetText() {
    return text.GetString();
}

void Ixo_TextChannel::SetText(const char* newText) {
    text.SetString(newText);
    SetTimeStamp();
}

bool Ixo_TextChannel::SaveChannel(KryFileSaver& saver) {
    if (!Kry_Channel::SaveChannel(saver)) return false;
    if (const char* current = text.GetString())
        saver.SaveBlock(kTextTag, current, static_cast<DWORD>(std::strlen(current)));
    return true;
}

bool Ixo_TextChannel::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    if (!loader.GetInfoIfTag(kTextTag)) {
        SetText(nullptr);
        return true;
    }
    // The size is checked before anything is allocated: a damaged size must
    // not make us reserve gigabytes for a text that is cut to 64 KB anyway.
    const DWORD size = loader.GetSizeDataBlock(false);
    std::vector<char> bytes;
    if (size <= static_cast<DWORD>(kMaxTextLength)) {
        bytes.resize(static_cast<std::size_t>(size) + 1, '\0');
        if (loader.CopyTagDataToField(bytes.data(), size)) {
            SetText(bytes.data());
            return true;
        }
    }
    SetText(nullptr);
    if (engine)
        engine->showErrorMessage("Ixo_TextChannel::LoadChannel: the text block is damaged or "
                                 "too long",
                                 GetChannelName());
    return true;
}

ORV_CHANNEL_MODULE(Ixo_TextChannel, kTextChannelName, kTextChannelGuid, kTextChannelGuid, 0)
