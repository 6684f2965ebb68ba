#pragma once
// An installation for the benchmarks: a temporary folder whose channels/ holds copies of the
// staged modules (the platform libraries linked beside it, as installed), a settings store of
// its own, and an engine started in it on a headless window. All of it is removed at the end.
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Window.h"

#include <filesystem>

class BenchInstallation {
public:
    BenchInstallation();
    ~BenchInstallation();
    BenchInstallation(const BenchInstallation&) = delete;
    BenchInstallation& operator=(const BenchInstallation&) = delete;

    PlatformWindow window{640, 480}; // outlives the engine, which draws into it
    EngineInterface engine;
    EngineInterfaceExt* ext = engine.interfaceExt;

private:
    std::filesystem::path root_;
};
