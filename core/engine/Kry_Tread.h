#pragma once
// A worker thread object: starts a body (Kry_RunTread) on a new system thread,
// asks it to stop and waits for it. Stopping is cooperative; closing waits up
// to the close timeout (30 seconds), polling every 10 milliseconds.
#include "Kry_RunTread.h"

class EngineInterface;

class ORV_EXPORT Kry_Tread {
public:
    static constexpr DWORD kDefaultCloseTimeout = 30000;

    Kry_Tread();
    explicit Kry_Tread(EngineInterface* engine);
    virtual ~Kry_Tread();
    Kry_Tread(const Kry_Tread&) = delete;
    Kry_Tread& operator=(const Kry_Tread&) = delete;

    virtual bool StartTread(Kry_RunTread* body);
    virtual void CloseTread();
    virtual void ExitThread();
    virtual bool GetIfTreadRunning() { return treadRunning.load(std::memory_order_acquire); }
    virtual bool GetIfKeepRunningTread() {
        return keepRunningTread.load(std::memory_order_acquire);
    }
    virtual int GetClassID() { return classID; }
    virtual void SetClassID(int id) { classID = id; }

    // How long CloseTread waits for a body; tests shorten it. Process-wide.
    static void SetCloseTimeout(DWORD milliseconds);
    static DWORD GetCloseTimeout();
    // Bodies whose system thread could not be stopped and so were left alive.
    static int GetAbandonedBodyCount();

private:
    Kry_RunTread* runTread = nullptr;
    std::atomic<bool> treadRunning{false};
    EngineInterface* engine;
    std::atomic<bool> keepRunningTread{false};
    int classID = -1;
};
