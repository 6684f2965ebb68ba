#pragma once
// Process-wide variables of enginecore: the module and the engine of the
// channel being created (set under the factory lock before each factory call),
// and the lock itself.
#include "WinTypes.h"

#include <mutex>

class EngineInterface;

extern "C" {
ORV_EXPORT extern HINSTANCE globalDllInstance;
ORV_EXPORT extern EngineInterface* globalEngine;
}

// Serialises module factory calls. Exists while at least one engine lives.
ORV_EXPORT std::recursive_mutex& GetFactoryLock();
