#pragma once
// The base of channels that own graphics device resources (buffers, textures).
// It holds the direct graphics channel through which every device access goes,
// and the two calls with which that channel makes its users drop their device
// objects before a device reset and forget it when it goes away. On its first
// initialisation a channel takes the engine's unique direct graphics channel
// and enters itself in that channel's list of device users.
#include "Kry_Channel.h"

class Ixo_DX8_DirectGraphicsChannel;

class ORV_EXPORT Ixo_DX8_D3DDeviceUse : public Kry_Channel {
public:
    Ixo_DX8_D3DDeviceUse();
    ~Ixo_DX8_D3DDeviceUse() override;

    // Finds the direct graphics channel and becomes one of its device users.
    // A derived channel that overrides it calls this version first.
    void OneTimeInitialize() override;

    // Releases the channel's device objects; the base owns none and only marks
    // them invalid.
    virtual void InvalidateDeviceObjects();
    // Forgets the direct graphics channel, which is about to be destroyed.
    virtual void InvalidateDirectGraphics();

    // Null until OneTimeInitialize, and again once the direct graphics channel
    // is gone.
    Ixo_DX8_DirectGraphicsChannel* GetDirectGraphics() const { return directGraphics; }
    // Moves the channel to another direct graphics channel's list of device
    // users (none with null), leaving the list of the previous one.
    void SetDirectGraphics(Ixo_DX8_DirectGraphicsChannel* channel);

protected:
    Ixo_DX8_DirectGraphicsChannel* directGraphics = nullptr; // not owned
    // True while the derived channel's device objects exist; a derived channel
    // sets it when it has created them and rebuilds them when it finds it false.
    bool deviceObjectsValid = false;
};
