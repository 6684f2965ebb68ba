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
    virtual void SetTreadClass(Kry_Tread* owner);
    virtual bool GetIfTreadReady() { return treadReady.load(std::memory_order_acquire); }
    virtual void SetIfTreadReady(bool ready);
    virtual bool CreateTread();
    virtual void ForceTreadClose();
    virtual bool GetIfContinueTreadCalls();
    virtual void* GetCustomPointer();
    virtual void SetCustomPointer(void* pointer) { customPointer = pointer; }

    // True when no system thread runs this body (none was started, or it is
    // known to be gone), so that the body may be destroyed.
    bool HasEnded() const;

private:
    // Who answers for the system thread; changed under the handle lock.
    enum class ThreadState {
        NotStarted,
        Running,   // the owner holds the joinable handle
        Returning, // the body returned and its own thread let go of the handle
        Closing,   // a forced close took the handle and waits for the thread
        Ended,     // the thread is gone
        Abandoned, // a forced close could not stop it; it runs on, detached
    };

    static void* ThreadProcedure(void* body);
    void ReleaseHandle();

    std::atomic<Kry_Tread*> tread{nullptr};
    std::atomic<bool> treadReady{false};
    pthread_t threadHandle{};
    DWORD threadId = 0;
    void* customPointer = nullptr;
    std::atomic<bool> exitThread{false};
    std::atomic<ThreadState> threadState{ThreadState::NotStarted};
    // Calls of GetIfContinueTreadCalls that may be reading the thread object;
    // detaching waits for them so that the object can be destroyed safely.
    std::atomic<int> ownerReaders{0};
};
