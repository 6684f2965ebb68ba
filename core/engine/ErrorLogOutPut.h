#pragma once
// The sink the engine installs: appends each message as one line to error.log
// in the install directory (when the "WriteErrorLog" setting allows it) and
// shows messages of the message-box kind in a box, then passes each message on
// to the host's sink, hostDebugOutPut, when there is one.
#include "DebugOutPut.h"

class EngineInterface;

class ORV_EXPORT ErrorLogOutPut : public DebugOutPut {
public:
    explicit ErrorLogOutPut(EngineInterface* engine);
    void ShowDebugMessage(DebugMessage* message) override;

    bool GetWriteErrorLog() const { return writeErrorLog; }

private:
    bool writeErrorLog = true;
    EngineInterface* engine = nullptr;
};
