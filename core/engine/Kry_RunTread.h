#pragma once
// The body of a worker thread: derive from it and override TreadFunction. A
// body polls GetIfContinueTreadCalls and GetIfExitThread and returns when asked
// to stop, so that its thread object can close it.
#include "WinTypes.h"

#include <atomic>
#include <pthread.h>

class Kry_Tread;

class ORV_EXPORT Kry_RunTread {
public:
    Kry_RunTread() = default;
    virtual ~Kry_RunTread();
    Kry_RunTread(const Kry_RunTread&) = delete;
    Kry_RunTread& operator=(const Kry_RunTread&) = delete;

    virtual void TreadFunction() {}
    virtual void ExitThread() { exitThread.store(true, std::memory_order_release); }
    virtual bool GetIfExitThread() { return exitThread.load(std::memory_order_acquire); }
    virtual void SetTreadClass(Kry_Tread* owner) { tread.store(owner, std::memory_order_release); }
    virtual bool GetIfTreadReady() { return treadReady.load(std::memory_order_acquire); }
    virtual void SetIfTreadReady(bool ready);
    virtual bool CreateTread();
    virtual void ForceTreadClose();
    virtual bool GetIfContinueTreadCalls();
    virtual void* GetCustomPointer();
    virtual void SetCustomPointer(void* pointer) { customPointer = pointer; }

    // True once the system thread is known to be gone (it returned, or a
    // forced close ended it).
    bool HasEnded() const { return ended.load(); }

private:
    static void* ThreadProcedure(void* body);
    void ReleaseHandle();

    std::atomic<Kry_Tread*> tread{nullptr};
    std::atomic<bool> treadReady{false};
    std::atomic<bool> handleHeld{false};
    pthread_t threadHandle{};
    DWORD threadId = 0;
    void* customPointer = nullptr;
    std::atomic<bool> exitThread{false};
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
};
