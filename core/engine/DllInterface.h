#pragma once
// The base of every object a channel module creates: it remembers the module
// that created it and the engine that asked for it, copied from the two
// process-wide variables the engine sets just before each factory call.
#include "WinTypes.h"

class EngineInterface;

class ORV_EXPORT DllInterface {
public:
    DllInterface();
    virtual ~DllInterface();

    HINSTANCE dllInstance;
    EngineInterface* engine;
};
