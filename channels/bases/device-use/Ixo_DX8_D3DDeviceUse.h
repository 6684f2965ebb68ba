#pragma once
// The base of channels that own graphics device resources (buffers, textures).
// It holds the direct graphics channel through which every device access goes,
// and the two calls with which that channel makes its users drop their device
// objects before a device reset and forget it when it goes away.
#include "Kry_Channel.h"

class Ixo_DX8_DirectGraphicsChannel;

class ORV_EXPORT Ixo_DX8_D3DDeviceUse : public Kry_Channel {
public:
    Ixo_DX8_D3DDeviceUse();
    ~Ixo_DX8_D3DDeviceUse() override;

    // Releases the channel's device objects; the base owns none and only marks
    // them invalid.
    virtual void InvalidateDeviceObjects();
    // Forgets the direct graphics channel, which is about to be destroyed.
    virtual void InvalidateDirectGraphics();

    // Given by the direct graphics channel when it takes the channel as a user
    // of its device; null until then.
    void SetDirectGraphics(Ixo_DX8_DirectGraphicsChannel* channel) { directGraphics = channel; }

protected:
    Ixo_DX8_DirectGraphicsChannel* directGraphics = nullptr; // not owned
    // True while the derived channel's device objects exist; a derived channel
    // sets it when it has created them and rebuilds them when it finds it false.
    bool deviceObjectsValid = false;
};
