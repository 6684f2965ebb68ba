#pragma once
// What a channel module exports: GetType, which describes the one channel type
// the module holds, and InitDLL, which creates one channel of it. Each module
// states both with ORV_CHANNEL_MODULE in one of its source files.
#include "ChannelType.h"
#include "DllInterface.h"

#include <cstring>
#include <new>

namespace orv {
// Fills a module's type record the way GetType reports it on every call.
inline void FillChannelType(ChannelType& type, const char* name, const GUID& typeGuid,
                            const GUID& baseTypeGuid, int reserved) {
    std::memset(type.name, 0, sizeof type.name);
    std::strncpy(type.name, name, sizeof type.name - 1);
    type.typeGuid = typeGuid;
    type.baseTypeGuid = baseTypeGuid;
    type.versionInfo[2] = 1;
    type.reserved = reserved;
}
} // namespace orv

// ORV_CHANNEL_MODULE(ChannelClass, "Display name", typeGuid, baseTypeGuid, reservedInteger)
// Pass the type's own GUID as baseTypeGuid when the channel derives from no value base.
#define ORV_CHANNEL_MODULE(ChannelClass, displayName, typeGuid, baseTypeGuid, reservedInteger)     \
    namespace {                                                                                    \
    ChannelType moduleChannelType;                                                                 \
    }                                                                                              \
    extern "C" ORV_EXPORT ChannelType* GetType() {                                                 \
        orv::FillChannelType(moduleChannelType, displayName, typeGuid, baseTypeGuid,               \
                             reservedInteger);                                                     \
        return &moduleChannelType;                                                                 \
    }                                                                                              \
    extern "C" ORV_EXPORT DllInterface* InitDLL() {                                                \
        return new (std::nothrow) ChannelClass();                                                  \
    }
