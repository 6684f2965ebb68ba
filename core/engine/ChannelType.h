#pragma once
// The identity and version of a channel type: display name, type GUID, the
// GUID of the value type it offers its parents, and version numbers whose
// middle value is the interface version. Stored byte for byte in files, so
// its 132-byte layout is a file format.
#include "Guid.h"

#include <cstdint>

constexpr int kChannelInterfaceVersion = 43;

struct ORV_EXPORT ChannelType {
    char name[80];
    GUID typeGuid;
    GUID baseTypeGuid;
    std::int32_t versionInfo[3];
    std::int32_t reserved;
    std::uint8_t reservedByte;
    std::uint8_t padding[3];

    ChannelType();

    static constexpr std::size_t kFileSize = 132;
    // Field-by-field little-endian encoding at the offsets of the file layout.
    void ToBytes(unsigned char out[kFileSize]) const;
    static ChannelType FromBytes(const unsigned char in[kFileSize]);
    // Every byte zero: empty name, null GUIDs, version 0, 0, 0.
    static ChannelType Zeroed();

    void SetName(const char* text);
};
static_assert(sizeof(ChannelType) == ChannelType::kFileSize);

// {11111111-1111-1111-1111-111111111111}: accepted wherever any channel type is.
constexpr GUID kAllTypesGuid = {
    0x11111111, 0x1111, 0x1111, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}};
