#pragma once
// The engine's one DirectInput manager: a unique channel that, once per frame, takes a snapshot
// of the process's keyboard, mouse and joystick and hands it to every user input channel as
// the DirectInput record and a DIJOYSTATE. Its update mode tells the user input channels
// whether input counts (running) or is ignored (editing).
//
// The order of the virtual operations below is part of the interface between modules: the
// user input channel calls the fourth, sixth and eighth of them through this header only.
#include "DInput.h"
#include "Kry_Channel.h"

// {B973720E-2CC1-4F5C-A35A-33A152E2453E} "DX8 DirectInput Manager".
constexpr GUID kDirectInputManagerGuid = {
    0xB973720E, 0x2CC1, 0x4F5C, {0xA3, 0x5A, 0x33, 0xA1, 0x52, 0xE2, 0x45, 0x3E}};
inline constexpr const char* kDirectInputManagerName = "DX8 DirectInput Manager";

class ORV_EXPORT Ixo_DX8_DirectInputManager : public Kry_Channel {
public:
    // What the user input channels make of input: kUpdateRun reads it, kUpdateEdit ignores it
    // (unless a channel asked to invert the mode), kUpdateAlways reads it in any case.
    enum UpdateMode : int { kUpdateRun = 0, kUpdateEdit = 1, kUpdateAlways = 2 };
    static constexpr int kJoystickCount = 2;

    Ixo_DX8_DirectInputManager();
    ~Ixo_DX8_DirectInputManager() override;

    // Takes this frame's snapshot unless it was already taken; any number of callers per frame
    // see the same state.
    void CallChannel() override;
    // Event 0 (a new frame) takes the snapshot even when no user input channel asks this frame,
    // so that movement always counts from the previous frame.
    void DoEvent(int event, DWORD_PTR data) override;

    // Starts reading the devices; a new manager is acquired. False when the input cannot be
    // read.
    virtual bool Acquire();
    // Stops reading: the record reads as nothing pressed and nothing moved until Acquire.
    virtual void Unacquire();
    virtual bool GetIfAcquired();
    // The record of the current frame; never null, valid for the manager's life.
    virtual DirectInputState* GetDirectInput();
    // How many joysticks are attached now (0 or 1 on this platform).
    virtual int GetJoystickCount();
    // The state of joystick 0 or 1 in this frame, or null when there is no such joystick.
    virtual DIJOYSTATE* GetJoystickState(int joystick);
    // Modes outside kUpdateRun..kUpdateAlways are refused.
    virtual void SetUpdateMode(int mode);
    virtual int GetUpdateMode();

protected:
    void Update();

    // The record is packed, but its numbers sit at multiples of four: aligned, they can be read
    // through plain pointers and references.
    alignas(4) DirectInputState record{};
    DIJOYSTATE joystick{};
    bool hasJoystick = false;
    bool acquired = false;
    bool subscribed = false;
    int updateMode = kUpdateRun;
    int updatedAtCount = -1; // the engine's tree count of the last snapshot
    bool updatedOnce = false;
};
