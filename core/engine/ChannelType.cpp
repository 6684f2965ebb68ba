/*
 * Fills channel type records and converts them to and from their 132-byte file form, where ToBytes
 * and FromBytes must agree on each offset.
 */
#include "ChannelType.h"

#include "LittleEndian.h"

#include <cstring>

ChannelType::ChannelType()
    : name{}, typeGuid(GUID_NULL),
      baseTypeGuid(GUID_NULL), versionInfo{1, kChannelInterfaceVersion, 1}, reserved(0),
      reservedByte(0), padding{} {}

void ChannelType::SetName(const char* text) {
    // Clearing the whole field keeps the tail of a longer earlier name out of the file and leaves
    // byte 79 as the terminator.
    std::memset(name, 0, sizeof name);
    if (text) std::strncpy(name, text, sizeof name - 1);
}

void ChannelType::ToBytes(unsigned char out[kFileSize]) const {
    std::memset(out, 0, kFileSize);
    std::memcpy(out, name, sizeof name);
    GuidToBytes(typeGuid, out + 80);
    GuidToBytes(baseTypeGuid, out + 96);
    for (int i = 0; i < 3; ++i)
        PutInt32LE(out + 112 + 4 * i, versionInfo[i]);
    PutInt32LE(out + 124, reserved);
    out[128] = reservedByte;
}

ChannelType ChannelType::FromBytes(const unsigned char in[kFileSize]) {
    ChannelType t;
    std::memcpy(t.name, in, sizeof t.name);
    // A stored name may fill all 80 bytes with no terminator.
    t.name[sizeof t.name - 1] = '\0';
    t.typeGuid = GuidFromBytes(in + 80);
    t.baseTypeGuid = GuidFromBytes(in + 96);
    for (int i = 0; i < 3; ++i)
        t.versionInfo[i] = GetInt32LE(in + 112 + 4 * i);
    t.reserved = GetInt32LE(in + 124);
    t.reservedByte = in[128];
    return t;
}

ChannelType ChannelType::Zeroed() {
    // Decoding zeros overwrites the constructor's version 1, 43, 1.
    unsigned char zero[kFileSize] = {};
    return FromBytes(zero);
}
