#include "DllInterface.h"

#include "EngineGlobals.h"

HINSTANCE globalDllInstance = nullptr;
EngineInterface* globalEngine = nullptr;

std::recursive_mutex& GetFactoryLock() {
    // A recursive lock: a factory may create further channels while it runs.
    static std::recursive_mutex lock;
    return lock;
}

DllInterface::DllInterface() : dllInstance(globalDllInstance), engine(globalEngine) {}
DllInterface::~DllInterface() = default;
