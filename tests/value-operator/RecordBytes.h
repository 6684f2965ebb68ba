#pragma once
// Channel records in memory: saving a channel to bytes, loading bytes into a
// channel, and writing blocks by hand to make damaged records.
#include "EngineInterface.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"
#include "Kry_Channel.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace orvtest {

struct Block {
    std::string tag;
    std::vector<unsigned char> data;
};

inline std::vector<unsigned char> FloatBytes(std::initializer_list<float> values) {
    std::vector<unsigned char> bytes;
    for (float value : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));
    }
    return bytes;
}

inline std::vector<unsigned char> IntBytes(std::int32_t value) {
    std::vector<unsigned char> bytes;
    for (int b = 0; b < 4; ++b)
        bytes.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * b)));
    return bytes;
}

// The channel's full record, or, with `blocks`, the channel's base record
// followed by the given blocks in place of its own.
inline std::vector<char> SaveRecord(EngineInterface& engine, Kry_Channel* channel,
                                    const std::vector<Block>* blocks = nullptr) {
    KryFileSaver saver(&engine);
    saver.OpenMemory();
    if (blocks) {
        channel->Kry_Channel::SaveChannel(saver);
        for (const Block& block : *blocks)
            saver.SaveBlock(block.tag.c_str(), block.data.data(),
                            static_cast<DWORD>(block.data.size()));
    } else {
        channel->SaveChannel(saver);
    }
    saver.CloseMemory();
    const char* bytes = saver.GetBuffer();
    return bytes ? std::vector<char>(bytes, bytes + saver.GetBufferSize()) : std::vector<char>();
}

inline bool LoadRecord(EngineInterface& engine, Kry_Channel* channel, std::vector<char> bytes,
                       Kry_ChannelGroup* group) {
    KryFileLoader loader(&engine);
    loader.SetBuffer(bytes.data(), static_cast<int>(bytes.size()), false);
    return channel->LoadChannel(loader, group);
}

} // namespace orvtest
