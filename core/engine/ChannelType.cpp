#include "ChannelType.h"

#include <cstring>

ChannelType::ChannelType()
    : name{}, typeGuid(GUID_NULL),
      baseTypeGuid(GUID_NULL), versionInfo{1, kChannelInterfaceVersion, 1}, reserved(0),
      reservedByte(0), padding{} {}

void ChannelType::SetName(const char* text) {
    std::memset(name, 0, sizeof name);
    if (text) std::strncpy(name, text, sizeof name - 1);
}

namespace {
void PutI32(unsigned char* p, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(u >> (8 * i));
}
std::int32_t GetI32(const unsigned char* p) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}
} // namespace

void ChannelType::ToBytes(unsigned char out[kFileSize]) const {
    std::memset(out, 0, kFileSize);
    std::memcpy(out, name, sizeof name);
    GuidToBytes(typeGuid, out + 80);
    GuidToBytes(baseTypeGuid, out + 96);
    for (int i = 0; i < 3; ++i)
        PutI32(out + 112 + 4 * i, versionInfo[i]);
    PutI32(out + 124, reserved);
    out[128] = reservedByte;
}

ChannelType ChannelType::FromBytes(const unsigned char in[kFileSize]) {
    ChannelType t;
    std::memcpy(t.name, in, sizeof t.name);
    t.name[sizeof t.name - 1] = '\0';
    t.typeGuid = GuidFromBytes(in + 80);
    t.baseTypeGuid = GuidFromBytes(in + 96);
    for (int i = 0; i < 3; ++i)
        t.versionInfo[i] = GetI32(in + 112 + 4 * i);
    t.reserved = GetI32(in + 124);
    t.reservedByte = in[128];
    return t;
}

ChannelType ChannelType::Zeroed() {
    unsigned char zero[kFileSize] = {};
    return FromBytes(zero);
}
