#pragma once
// One message in flight from a message function object to the installed sink:
// its text and its kind. It lives for one ShowMessage call only.
#include "Kry_String.h"

enum DebugMessageType : int {
    DEBUGMESSAGE_DEBUG = 0,
    DEBUGMESSAGE_ERROR = 1,
    DEBUGMESSAGE_INFO = 2,
    DEBUGMESSAGE_MESSAGEBOX = 3,
    DEBUGMESSAGE_USERINFO = 4,
    DEBUGMESSAGE_USERWARNING = 5,
    DEBUGMESSAGE_USERERROR = 6,
};

class ORV_EXPORT DebugMessage {
public:
    DebugMessage() = default;
    virtual ~DebugMessage();
    DebugMessage(const DebugMessage&) = delete;
    DebugMessage& operator=(const DebugMessage&) = delete;

    virtual const char* GetDebugMessage() { return message.GetString(); }
    virtual int GetMessageType() { return messageType; }
    virtual void SetDebugMessage(const char* text) { message.SetString(text); }
    virtual void SetMessageType(int type) { messageType = type; }

private:
    Kry_String message;
    int messageType = DEBUGMESSAGE_DEBUG;
};
