#pragma once
// The message sink interface. The process-wide current sink is `debugOutPut`;
// the base class ignores every message.
#include "DebugMessage.h"

#include <atomic>

class ORV_EXPORT DebugOutPut {
public:
    DebugOutPut() = default;
    virtual ~DebugOutPut();
    virtual void ShowDebugMessage(DebugMessage* message);
    virtual void SetUseDebug(bool use) { useDebug = use; }

    bool GetUseDebug() const { return useDebug; }

protected:
    // Switched by the thread that closes a worker while other threads report.
    std::atomic<bool> useDebug{true};
};

// The current sink, or null; messages are silent without one.
extern "C" ORV_EXPORT DebugOutPut* debugOutPut;

// A host's own sink, or null. The engine installs its sink when it starts,
// replacing whatever was current; its sink passes every message on to this
// one, so that a host hears the messages of the start as well as later ones.
extern "C" ORV_EXPORT DebugOutPut* hostDebugOutPut;
