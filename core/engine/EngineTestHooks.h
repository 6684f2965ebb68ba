#pragma once
// Lets tests simulate running out of memory at the two places where engine
// start-up can fail, which cannot be provoked otherwise.
#include "WinTypes.h"

enum class EngineAllocationFailure {
    None,
    EngineInterface, // the host control cannot create the engine interface
    Implementation,  // the engine interface cannot create its implementation
};

// Makes the next such allocation fail once.
ORV_EXPORT void SimulateEngineAllocationFailure(EngineAllocationFailure failure);
// Consumes the simulated failure when it matches.
bool TakeSimulatedAllocationFailure(EngineAllocationFailure failure);
