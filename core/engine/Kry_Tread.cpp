#include "Kry_Tread.h"

#include "DebugOutPut.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Time.h"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <sched.h>

namespace {
std::atomic<int> abandonedBodies{0};
std::atomic<DWORD> closeTimeout{Kry_Tread::kDefaultCloseTimeout};

// Guards the system thread handle between the body's own thread (which lets
// go of it when the body returns) and a forced close from the owner's thread.
std::mutex& HandleLock() {
    static std::mutex lock;
    return lock;
}

void SetSinkEnabled(bool enabled) {
    if (debugOutPut) debugOutPut->SetUseDebug(enabled);
}
} // namespace

// ---------------------------------------------------------------------------

Kry_RunTread::~Kry_RunTread() {
    ReleaseHandle();
}

void Kry_RunTread::ReleaseHandle() {
    std::lock_guard<std::mutex> guard(HandleLock());
    // Only a handle nobody else has taken: a forced close that took it joins
    // or detaches it itself, and a thread must not be both joined and detached.
    if (threadState.load() == ThreadState::Running) {
        pthread_detach(threadHandle);
        threadState.store(ThreadState::Returning);
    }
}

bool Kry_RunTread::HasEnded() const {
    ThreadState state = threadState.load();
    return state == ThreadState::NotStarted || state == ThreadState::Ended;
}

void Kry_RunTread::SetTreadClass(Kry_Tread* owner) {
    Kry_Tread* previous = tread.exchange(owner);
    // A thread still running the body may have read the previous owner just
    // before the switch; let it finish with it, since the owner may be
    // destroyed next. (A thread that is gone reads nothing.)
    if (previous && previous != owner && !HasEnded())
        while (ownerReaders.load() != 0)
            sched_yield();
}

void Kry_RunTread::SetIfTreadReady(bool ready) {
    if (ready) ReleaseHandle();
    // Last touch of the body by its own thread: once this reads true the owner
    // may destroy the body.
    treadReady.store(ready, std::memory_order_release);
}

void* Kry_RunTread::ThreadProcedure(void* argument) {
    auto* body = static_cast<Kry_RunTread*>(argument);
    body->SetIfTreadReady(false);
    body->TreadFunction();
    // A forced close must not interrupt the hand-over of the handle.
    int previous = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    body->SetIfTreadReady(true);
    return nullptr;
}

bool Kry_RunTread::CreateTread() {
    if (!tread.load(std::memory_order_acquire)) return false;
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::lock_guard<std::mutex> guard(HandleLock());
        error = pthread_create(&threadHandle, nullptr, &Kry_RunTread::ThreadProcedure, this);
        if (error == 0) {
            threadState.store(ThreadState::Running);
            threadId = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&threadHandle));
            return true;
        }
    }
    if (globalEngine) globalEngine->showErrorMessage("Error thread not created :", error);
    return false;
}

void Kry_RunTread::ForceTreadClose() {
    std::unique_lock<std::mutex> guard(HandleLock());
    ThreadState state = threadState.load();
    if (state == ThreadState::Running) {
        // Taking the handle first keeps the body's own thread, should it
        // return meanwhile, from detaching the thread being joined here.
        threadState.store(ThreadState::Closing);
        pthread_t handle = threadHandle;
        guard.unlock();
        pthread_cancel(handle);
        // Cancellation takes effect at the body's next cancellation point;
        // wait for it (bounded) so that the body is not destroyed under a
        // thread that still runs it.
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += static_cast<time_t>(Kry_Tread::GetCloseTimeout() / 1000 + 1);
        if (pthread_timedjoin_np(handle, nullptr, &deadline) == 0) {
            threadState.store(ThreadState::Ended);
        } else {
            pthread_detach(handle);
            threadState.store(ThreadState::Abandoned);
        }
    } else if (state == ThreadState::Returning) {
        // The body returned and its thread is storing its last flag.
        guard.unlock();
        while (!treadReady.load())
            sched_yield();
        threadState.store(ThreadState::Ended);
    }
    SetTreadClass(nullptr);
}

bool Kry_RunTread::GetIfContinueTreadCalls() {
    ownerReaders.fetch_add(1);
    Kry_Tread* owner = tread.load();
    bool keepRunning = owner && owner->GetIfKeepRunningTread();
    ownerReaders.fetch_sub(1);
    return keepRunning;
}

void* Kry_RunTread::GetCustomPointer() {
    return GetIfContinueTreadCalls() ? customPointer : nullptr;
}

// ---------------------------------------------------------------------------

Kry_Tread::Kry_Tread() : engine(globalEngine) {}
Kry_Tread::Kry_Tread(EngineInterface* e) : engine(e) {}

void Kry_Tread::SetCloseTimeout(DWORD milliseconds) {
    closeTimeout.store(milliseconds);
}
DWORD Kry_Tread::GetCloseTimeout() {
    return closeTimeout.load();
}
int Kry_Tread::GetAbandonedBodyCount() {
    return abandonedBodies.load();
}

Kry_Tread::~Kry_Tread() {
    keepRunningTread.store(false, std::memory_order_release);
    treadRunning.store(false, std::memory_order_release);
    if (runTread) {
        if (engine)
            engine->showErrorMessage(
                "Kry_Tread::~Kry_Tread ForceTreadClose something is wrong in the thread");
        runTread->ForceTreadClose();
        runTread->SetTreadClass(nullptr);
        // A body whose thread could not be stopped is left alive on purpose:
        // destroying it would pull it from under the running thread.
        if (runTread->HasEnded())
            delete runTread;
        else
            abandonedBodies.fetch_add(1);
        runTread = nullptr;
    }
}

bool Kry_Tread::StartTread(Kry_RunTread* body) {
    // A second body would orphan the running one, whose thread would then
    // reach this object after it is gone.
    if (!body || treadRunning.load(std::memory_order_acquire)) return false;
    if (runTread && runTread != body) {
        // Left attached by a start that failed: it never ran, and it is ours.
        runTread->SetTreadClass(nullptr);
        delete runTread;
    }
    runTread = body;
    body->SetTreadClass(this);
    treadRunning.store(true, std::memory_order_release);
    keepRunningTread.store(true, std::memory_order_release);
    if (!body->CreateTread()) {
        treadRunning.store(false, std::memory_order_release);
        keepRunningTread.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void Kry_Tread::ExitThread() {
    if (runTread) runTread->ExitThread();
}

void Kry_Tread::CloseTread() {
    keepRunningTread.store(false, std::memory_order_release);
    if (!runTread) return;
    if (runTread->GetIfTreadReady()) {
        delete runTread;
        runTread = nullptr;
        treadRunning.store(false, std::memory_order_release);
        if (engine && engine->interfaceExt) engine->interfaceExt->KillTread(this);
        return;
    }
    SetSinkEnabled(false);
    runTread->ExitThread();
    DWORD start = GetSystemTickCount();
    for (;;) {
        if (runTread->GetIfTreadReady()) {
            SetSinkEnabled(true);
            CloseTread();
            return;
        }
        if (GetSystemTickCount() - start > GetCloseTimeout()) {
            SetSinkEnabled(true);
            if (engine) engine->showErrorMessage("Thread is not responding");
            return;
        }
        Sleep(10);
    }
}
