/*
 * Fills the fixed-size names of a public call and converts the whole record to and from its
 * 696-byte file form. ToBytes and FromBytes repeat the same literal offsets, so a change in one
 * has to be matched in the other, and saved files depend on both. Fields are written one at a time
 * instead of copying the struct, which keeps memory padding and pointers out of the file.
 */
#include "PublicCallInfo.h"

#include "LittleEndian.h"

#include <cstring>

namespace {
// Clearing the whole field first leaves zeros behind a short text, which matters because ToBytes
// copies the full arrays. Text is cut to size - 1 characters so the last byte stays a terminator;
// null gives an empty field.
void SetField(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    if (text) std::strncpy(field, text, size - 1);
}
} // namespace

PublicCallInfo::PublicCallInfo() {
    SetChannelName("No Name");
    SetPoolName("No Pool");
    SetFileName("No File");
}

void PublicCallInfo::SetChannelName(const char* text) {
    SetField(channelName, sizeof channelName, text);
}
void PublicCallInfo::SetPoolName(const char* text) {
    SetField(poolName, sizeof poolName, text);
}
void PublicCallInfo::SetFileName(const char* text) {
    SetField(fileName, sizeof fileName, text);
}

void PublicCallInfo::ToBytes(unsigned char out[kFileSize]) const {
    // The gaps between fields, such as bytes 425 to 427 and 561 to 563, are not written below and
    // get their 0 here.
    std::memset(out, 0, kFileSize);
    std::memcpy(out, channelName, 80);
    std::memcpy(out + 80, poolName, 80);
    std::memcpy(out + 160, fileName, 260);
    PutInt32LE(out + 420, poolNr);
    out[424] = autoLoad ? 1 : 0;
    PutInt32LE(out + 428, dynamicAutoLoad);
    // The provisional link position; its child info is a memory reference
    // without meaning in a file and is written as 0.
    std::memcpy(out + 432, provisional.type.name, 80);
    GuidToBytes(provisional.type.typeGuid, out + 512);
    GuidToBytes(provisional.type.baseTypeGuid, out + 528);
    for (int i = 0; i < 3; ++i)
        PutInt32LE(out + 544 + 4 * i, provisional.type.versionInfo[i]);
    PutInt32LE(out + 556, provisional.type.reserved);
    out[560] = provisional.type.reservedByte;
    PutInt32LE(out + 564, provisional.requestLink);
    out[568] = 0;
    out[569] = provisional.createDefaultChild ? 1 : 0;
    std::memcpy(out + 570, provisional.linkName, 102);
    GuidToBytes(provisional.defaultChildType, out + 672);
    PutInt32LE(out + 688, 0);
    PutInt32LE(out + 692, provisional.count);
}

PublicCallInfo PublicCallInfo::FromBytes(const unsigned char in[kFileSize]) {
    PublicCallInfo info;
    std::memcpy(info.channelName, in, 80);
    // Stored bytes may fill the field without a terminator, so the last one is forced to 0, as for
    // the other texts below.
    info.channelName[79] = '\0';
    std::memcpy(info.poolName, in + 80, 80);
    info.poolName[79] = '\0';
    std::memcpy(info.fileName, in + 160, 260);
    info.fileName[259] = '\0';
    info.poolNr = GetInt32LE(in + 420);
    info.autoLoad = in[424] != 0;
    // Any nonzero stored value is reduced to 1.
    info.dynamicAutoLoad = GetInt32LE(in + 428) != 0 ? 1 : 0;
    ChildCreation& p = info.provisional;
    std::memcpy(p.type.name, in + 432, 80);
    p.type.name[79] = '\0';
    p.type.typeGuid = GuidFromBytes(in + 512);
    p.type.baseTypeGuid = GuidFromBytes(in + 528);
    for (int i = 0; i < 3; ++i)
        p.type.versionInfo[i] = GetInt32LE(in + 544 + 4 * i);
    p.type.reserved = GetInt32LE(in + 556);
    p.type.reservedByte = in[560];
    p.requestLink = GetInt32LE(in + 564);
    p.createDefaultChild = in[569] != 0;
    std::memcpy(p.linkName, in + 570, 102);
    p.linkName[101] = '\0';
    p.defaultChildType = GuidFromBytes(in + 672);
    p.childInfo = nullptr;
    p.count = GetInt32LE(in + 692);
    return info;
}
