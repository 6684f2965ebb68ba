#pragma once
// A channel that holds one text (or none) for its parents to read, such as the
// value operator's text measurements. Its time stamp moves whenever the text
// is set, so that readers can skip work while the text stays the same.
//
// The order of the virtual operations below is part of the interface between
// modules: readers call GetText through this header only.
#include "Kry_Channel.h"
#include "Kry_String.h"

// {6E6FB247-4627-4FBE-8973-48344F23881E} "Text".
constexpr GUID kTextChannelGuid = {
    0x6E6FB247, 0x4627, 0x4FBE, {0x89, 0x73, 0x48, 0x34, 0x4F, 0x23, 0x88, 0x1E}};
inline constexpr const char* kTextChannelName = "Text";

class ORV_EXPORT Ixo_TextChannel : public Kry_Channel {
public:
    // Texts are cut to this many bytes, in memory and when loaded.
    static constexpr int kMaxTextLength = Kry_String::kMaxLength;

    Ixo_TextChannel();
    ~Ixo_TextChannel() override;

    // 1. The text, or null when none is set. Valid until the next SetText.
    virtual const char* GetText();
    // 2. Copies the text (null clears it) and moves the time stamp.
    virtual void SetText(const char* newText);

    // The text follows the base record in a block of its own, absent when
    // there is no text.
    bool SaveChannel(KryFileSaver& saver) override;
    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override;

protected:
    Kry_String text;
};
