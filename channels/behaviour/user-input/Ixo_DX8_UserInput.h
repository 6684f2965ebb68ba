#pragma once
// A float channel that turns one piece of user input into a number: whether a key, mouse
// button, modifier or joystick button is down (as a configurable true or false value), a mouse
// or joystick axis, a hat angle, or whether any key is down. It reads the record of the
// engine's DirectInput manager, and offers other channels the mouse movement turned into a
// displacement along the camera's axes.
#include "DInput.h"
#include "Ixo_FloatChannel.h"
#include "KeyboardLayout.h"

class Ixo_DX8_DirectGraphicsChannel;
class Ixo_DX8_DirectInputManager;

// {C9B8785C-C2E3-4878-9086-D5E07A18E12F} "DX8 UserInput".
constexpr GUID kUserInputChannelGuid = {
    0xC9B8785C, 0xC2E3, 0x4878, {0x90, 0x86, 0xD5, 0xE0, 0x7A, 0x18, 0xE1, 0x2F}};
inline constexpr const char* kUserInputChannelName = "DX8 UserInput";

class ORV_EXPORT Ixo_DX8_UserInput : public Ixo_FloatChannel {
public:
    // What infoType selects.
    enum InfoType : int {
        kKeyboard = 0,
        kMouse = 1,
        kExtraKey = 2,
        kFirstJoystick = 3,
        kSecondJoystick = 4,
        kAnyKey = 5,
    };
    // The mouse queries that infoValue selects for kMouse.
    enum MouseInfo : int {
        kButton0Down = 0,
        kButton1Down = 1,
        kMoveX = 2,
        kMoveY = 3,
        kButton0Pressed = 4,
        kButton1Pressed = 5,
        kMouseE = 6,
        kButton2Down = 7,
        kButton3Down = 8,
        kButton0Released = 9,
        kButton1Released = 10,
        kMouseA = 11,
        kMouseB = 12,
        kMouseC = 13,
        kMouseD = 14,
    };
    // The class name of the editor's engine window: there input is read even without focus.
    static constexpr const char* kEditorWindowClass = "Orvane Editor";

    Ixo_DX8_UserInput();
    ~Ixo_DX8_UserInput() override;

    float GetFloat() override;
    bool SaveChannel(KryFileSaver& saver) override;
    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override;
    void DoDependencyInit(Kry_List* dependencies) override;

    // infoValue names a key by its scan code on a US keyboard.
    virtual float GetUserKeyBoardInputInformation();
    virtual float GetMouseInformation();
    virtual float GetTrueValue();
    virtual void SetTrueValue(float value);
    virtual float GetFalseValue();
    virtual void SetFalseValue(float value);
    virtual int GetInfoType();
    virtual void SetInfoType(int type);
    virtual int GetInfoValue();
    // Also makes the next keyboard query translate the key again.
    virtual void SetInfoValue(int value);
    // This frame's mouse movement as a displacement along the camera's axes, of which the world
    // x and z components are answered. For other channels; 0 without a direct graphics channel.
    virtual float GetCameraRelativeDeltaX();
    virtual float GetCameraRelativeDeltaY();
    // infoValue 0 Ctrl, 1 Alt, 2 Shift.
    virtual float GetExtraKeyInformation();
    // joystick 0 or 1; 0 when the manager reports no such joystick.
    virtual float GetJoystickInformation(int joystick);
    virtual float GetAnyKeyInformation();
    virtual bool GetAlwaysCapture();
    // When false, input is read only while the application's window is in the foreground.
    virtual void SetAlwaysCapture(bool alwaysCapture);
    // Brings the manager up to date for this frame and answers its record; null without one.
    virtual DirectInputState* GetDirectInputInfo();
    // Whether Ctrl, Alt or Shift is down.
    virtual bool GetIfCASPressed();
    // Inverts the manager's run and edit modes for this channel, for good.
    virtual void SetSwitchEditRunMode();
    // True while input is to be ignored.
    virtual bool GetIfNoUpdate();
    // The DirectInput key code of a virtual key; a virtual key the table does not know is
    // answered unchanged.
    virtual DWORD GetDx8KeyFromVirtualKey(DWORD virtualKey);

protected:
    float Bool(bool holds) const { return holds ? trueValue : falseValue; }
    // The edge queries: true once per press (or release) of a button.
    bool PressedEdge(bool down);
    bool ReleasedEdge(bool down);
    float CameraRelativeDelta(bool forward);
    bool InForeground();

    int infoType = kMouse;
    int infoValue = 0;
    float trueValue = 1.0f;
    float falseValue = 0.0f;
    Ixo_DX8_DirectInputManager* directInput = nullptr;
    Ixo_DX8_DirectGraphicsChannel* directGraphics = nullptr;
    bool edgeArmed = true;
    bool alwaysCapture = true;
    bool inEditorWindow = false;
    bool switchEditRunMode = false;
    HKL keyboardLayout = nullptr;
    DWORD mappedKey = 0;
    bool keyMapped = false;
};
