#pragma once
// How channels of other modules find the engine's one direct graphics channel
// (among the engine's unique channels) and their own typed children. The type
// is checked before each cast, since the class behind a channel is known only
// from the GUID of the module that made it.
#include "EngineInterface.h"
#include "Ixo_DX8_DirectGraphicsChannel.h"

// Null when no direct graphics module is installed.
inline Ixo_DX8_DirectGraphicsChannel* GetUniqueDirectGraphics(EngineInterface* engine) {
    if (!engine) return nullptr;
    Kry_Channel* found = engine->GetUniqueChannel(kDirectGraphicsChannelGuid, nullptr);
    if (!found || found->GetChannelType().typeGuid != kDirectGraphicsChannelGuid) return nullptr;
    return static_cast<Ixo_DX8_DirectGraphicsChannel*>(found);
}

// The child of `parent` at a single link position as the class of `family`
// (a base type GUID), or null when nothing is linked there or what the link
// resolves to (a public channel, a parameter) is of another family.
template <typename Family>
Family* GetChildOfFamily(Kry_Channel* parent, int linkPosition, const GUID& family) {
    Kry_Channel* child = parent ? parent->GetChildFromLinkPosition(linkPosition, 0) : nullptr;
    if (!child) return nullptr;
    const ChannelType type = child->GetChannelType();
    if (type.typeGuid != family && type.baseTypeGuid != family) return nullptr;
    return static_cast<Family*>(child);
}
