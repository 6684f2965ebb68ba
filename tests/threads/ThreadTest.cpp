/*
 * Runs thread bodies on Kry_Tread objects, taken from the extension interface's table or made
 * directly, and checks who frees the body, when its slot is free again and what is reported. A
 * test starts a WorkerBody, polls until it reaches the wanted point, closes the thread object and
 * then reads the outcome from a BodyState, because the close normally frees the body itself. The
 * bodies range from one that returns at once to one that ignores every request. The close timeout
 * is shared by all thread objects, so the fixture sets it before each test and restores it
 * afterwards.
 */
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Kry_ChannelGroup.h"
#include "Kry_Tread.h"
#include "TestSupport.h"
#include "Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace orvtest;

namespace {

// Long enough for a cooperating body to be scheduled on a loaded machine, far
// below the 30 seconds of the default.
constexpr DWORD kCooperativeCloseTimeout = 10000;
// For bodies that never answer: the close gives up quickly.
constexpr DWORD kShortCloseTimeout = 200;

// Polls until `done` holds, for at most `limit`; a bounded wait on a
// condition, never a fixed pause.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // limit, and one that comes true during the last sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What a body saw and whether it still exists; shared with the test so that it
// outlives the body.
struct BodyState {
    // The body's thread and the test's thread both touch these flags, hence the atomics. This one
    // is set by the body's destructor.
    std::atomic<bool> destroyed{false};
    std::atomic<bool> release{false}; // lets a stubborn body go at last
    std::atomic<bool> exitSeen{false};
    // Starts as a non-null marker that is compared but not dereferenced, so a null found later
    // proves that the body ran to its end and was given null.
    std::atomic<void*> pointerWhenAsked{reinterpret_cast<void*>(1)};
};

enum class Behaviour {
    ReturnAtOnce,
    Cooperate,     // returns once asked, through either flag
    WaitForExit,   // polls GetIfExitThread only
    Ignore,        // ignores every request, with cancellation points
    IgnoreAndSpin, // ignores every request without any cancellation point
};

// A successful start hands the body to the thread object, which deletes it on close. A body
// refused because another one is running stays with the caller.
class WorkerBody : public Kry_RunTread {
public:
    WorkerBody(Behaviour behaviour, std::shared_ptr<BodyState> state)
        : behaviour_(behaviour), state_(std::move(state)) {}
    ~WorkerBody() override { state_->destroyed = true; }

    // Stands in for a system that cannot create the thread.
    bool CreateTread() override { return !failCreate && Kry_RunTread::CreateTread(); }
    // Must be set before StartTread. CreateTread then fails without reaching the base class, so no
    // thread exists and TreadFunction does not run.
    bool failCreate = false;

    // Cases that break out of the switch record what they saw at the end. Those that return leave
    // exitSeen false and pointerWhenAsked at its marker.
    void TreadFunction() override {
        switch (behaviour_) {
        case Behaviour::ReturnAtOnce:
            return;
        case Behaviour::Cooperate:
            while (GetIfContinueTreadCalls() && !GetIfExitThread())
                Sleep(1);
            break;
        case Behaviour::WaitForExit:
            // Asks for the exit flag alone, so this body ends just when a close raises that flag;
            // the continue flag would not free it.
            while (!GetIfExitThread())
                Sleep(1);
            break;
        case Behaviour::Ignore:
            // The sleep is what lets a forced close cancel this thread; the spinning case below
            // has no such point.
            while (!state_->release)
                Sleep(1);
            return;
        case Behaviour::IgnoreAndSpin:
            // Keeps asking, as a busy body would, so that the answer after a
            // forced close is exercised against a thread object that is gone.
            while (!state_->release)
                GetIfContinueTreadCalls();
            return;
        }
        // Recorded before the function returns, while the closing side is still waiting for the
        // thread and has not yet freed the body.
        state_->exitSeen = GetIfExitThread();
        state_->pointerWhenAsked = GetCustomPointer();
    }

private:
    Behaviour behaviour_;
    std::shared_ptr<BodyState> state_;
};

// Members are destroyed in reverse order, so the engine goes before the sink and the states that
// its threads may still use.
class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        globalEngine = &engine;
        Kry_Tread::SetCloseTimeout(kCooperativeCloseTimeout);
    }
    // The release flags come first so that a body still looping can leave before the shutdown
    // waits for it. Some tests have already called Release themselves, so it has to bear a second
    // call.
    void TearDown() override {
        for (auto& state : states)
            state->release = true;
        ext->Release();
        globalEngine = nullptr;
        Kry_Tread::SetCloseTimeout(Kry_Tread::kDefaultCloseTimeout);
    }

    // A body of the given behaviour; its state stays with the fixture.
    WorkerBody* MakeBody(Behaviour behaviour, std::shared_ptr<BodyState>* state = nullptr) {
        // The fixture keeps its own reference to each state, which lets TearDown release bodies
        // whose test ended early on a failed assertion.
        states.push_back(std::make_shared<BodyState>());
        if (state) *state = states.back();
        return new WorkerBody(behaviour, states.back());
    }

    std::vector<std::shared_ptr<BodyState>> states;
    RecordingSink sink;
    EngineInterface engine;
    // Read from the engine during construction, so it has to stay declared after it.
    EngineInterfaceExt* ext = engine.interfaceExt;
};

TEST_F(ThreadTest, ThreadTableHandsOutSlotsAndKillsUnstartedThreads) {
    Kry_Tread* first = ext->GetNewTread();
    Kry_Tread* second = ext->GetNewTread();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->GetClassID(), 0);
    EXPECT_EQ(second->GetClassID(), 1);
    EXPECT_EQ(ext->GetTreadFromID(0), first);
    EXPECT_EQ(ext->GetTreadFromID(1), second);
    // With slots 0 and 1 in use, 2 is the first index past the end; a negative or far too large
    // one must also give null.
    for (int outside : {-1, 2, 1000})
        EXPECT_EQ(ext->GetTreadFromID(outside), nullptr) << outside;

    EXPECT_FALSE(first->StartTread(nullptr));
    EXPECT_FALSE(first->GetIfTreadRunning());
    EXPECT_FALSE(first->GetIfKeepRunningTread());

    ext->KillTread(nullptr);
    ext->KillTread(first);
    EXPECT_EQ(ext->GetTreadFromID(0), nullptr);
    EXPECT_EQ(ext->GetTreadFromID(1), second);
    // The freed slot 0 is filled before a slot 2 is opened, while the second thread keeps its
    // number.
    EXPECT_EQ(ext->GetNewTread()->GetClassID(), 0);
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(ThreadTest, FinishedBodyIsClosedByKillTreadAndItsSlotReused) {
    Kry_Tread* tread = ext->GetNewTread();
    Kry_Tread* neighbour = ext->GetNewTread();
    std::shared_ptr<BodyState> state;
    WorkerBody* body = MakeBody(Behaviour::ReturnAtOnce, &state);
    ASSERT_TRUE(tread->StartTread(body));
    // The body may be read here because it is freed by the close and not by its own return. After
    // KillTread, the shared state alone may be used.
    ASSERT_TRUE(WaitUntil([&] { return body->GetIfTreadReady(); }));
    EXPECT_TRUE(tread->GetIfTreadRunning()) << "running until closed, even with the body done";
    EXPECT_FALSE(state->destroyed);

    ext->KillTread(tread);
    EXPECT_TRUE(state->destroyed);
    EXPECT_EQ(ext->GetTreadFromID(0), nullptr);
    EXPECT_EQ(ext->GetTreadFromID(1), neighbour);
    Kry_Tread* reused = ext->GetNewTread();
    EXPECT_EQ(reused->GetClassID(), 0);
    EXPECT_EQ(ext->GetTreadFromID(0), reused);
}

TEST_F(ThreadTest, ThreadObjectOutsideTheTableOutlivesItsClose) {
    Kry_Tread own(&engine);
    std::shared_ptr<BodyState> state;
    WorkerBody* body = MakeBody(Behaviour::ReturnAtOnce, &state);
    ASSERT_TRUE(own.StartTread(body));
    ASSERT_TRUE(WaitUntil([&] { return body->GetIfTreadReady(); }));
    own.CloseTread();
    EXPECT_TRUE(state->destroyed);
    EXPECT_FALSE(own.GetIfTreadRunning());
    own.CloseTread(); // nothing attached any more
    // The object lives on the stack and was not handed out by the table, so KillTread must leave
    // it undeleted; its scope destroys it.
    ext->KillTread(&own);
    EXPECT_FALSE(
        sink.Contains("Kry_Tread::~Kry_Tread ForceTreadClose something is wrong in the thread"));
}

TEST_F(ThreadTest, CustomPointerTurnsNullOnceACloseBegins) {
    int owned = 0;
    Kry_Tread* tread = ext->GetNewTread();
    // Kept aside because KillTread deletes the thread object, which can no longer be asked for its
    // number.
    int id = tread->GetClassID();
    std::shared_ptr<BodyState> state;
    WorkerBody* body = MakeBody(Behaviour::WaitForExit, &state);
    // The pointer is stored before the start, but the getter answers null until a thread object is
    // attached and again once a close has begun.
    body->SetCustomPointer(&owned);
    EXPECT_EQ(body->GetCustomPointer(), nullptr) << "no thread object yet";
    ASSERT_TRUE(tread->StartTread(body));
    EXPECT_EQ(body->GetCustomPointer(), &owned);
    EXPECT_TRUE(body->GetIfContinueTreadCalls());

    ext->KillTread(tread);
    EXPECT_TRUE(state->destroyed);
    EXPECT_TRUE(state->exitSeen);
    EXPECT_EQ(state->pointerWhenAsked.load(), nullptr);
    EXPECT_EQ(ext->GetTreadFromID(id), nullptr);
    EXPECT_FALSE(sink.Contains("Thread is not responding"));
}

TEST_F(ThreadTest, SecondStartIsRefusedWhileABodyRuns) {
    Kry_Tread* tread = ext->GetNewTread();
    std::shared_ptr<BodyState> firstState;
    std::shared_ptr<BodyState> secondState;
    ASSERT_TRUE(tread->StartTread(MakeBody(Behaviour::Cooperate, &firstState)));
    // Held by the test, since a refused start does not take the body over. If it did, the body
    // would be deleted twice.
    std::unique_ptr<WorkerBody> second(MakeBody(Behaviour::ReturnAtOnce, &secondState));
    EXPECT_FALSE(tread->StartTread(second.get()));
    EXPECT_FALSE(second->GetIfContinueTreadCalls()) << "the refused body stays detached";

    ext->KillTread(tread);
    EXPECT_TRUE(firstState->destroyed);
    EXPECT_FALSE(secondState->destroyed);
    EXPECT_EQ(ext->GetTreadFromID(0), nullptr);
}

TEST_F(ThreadTest, BodyOfAFailedStartStaysOwnedByItsThreadObject) {
    Kry_Tread* tread = ext->GetNewTread();
    std::shared_ptr<BodyState> failedState;
    WorkerBody* failed = MakeBody(Behaviour::ReturnAtOnce, &failedState);
    // Unlike a refusal while another body runs, a failed creation leaves the body attached to the
    // thread object, so the test must not delete it.
    failed->failCreate = true;
    EXPECT_FALSE(tread->StartTread(failed));
    EXPECT_FALSE(tread->GetIfTreadRunning());
    EXPECT_FALSE(tread->GetIfKeepRunningTread());
    EXPECT_FALSE(failedState->destroyed);

    // Another body replaces it; the one that never ran is the thread object's
    // to destroy.
    std::shared_ptr<BodyState> nextState;
    WorkerBody* next = MakeBody(Behaviour::ReturnAtOnce, &nextState);
    ASSERT_TRUE(tread->StartTread(next));
    // Attaching the next body is what frees the failed one, already before the thread is closed.
    EXPECT_TRUE(failedState->destroyed);
    ASSERT_TRUE(WaitUntil([&] { return next->GetIfTreadReady(); }));
    ext->KillTread(tread);
    EXPECT_TRUE(nextState->destroyed);

    // Killed while the failed body is still attached: destroyed with a warning.
    Kry_Tread* second = ext->GetNewTread();
    std::shared_ptr<BodyState> leftState;
    WorkerBody* left = MakeBody(Behaviour::ReturnAtOnce, &leftState);
    left->failCreate = true;
    EXPECT_FALSE(second->StartTread(left));
    ext->KillTread(second);
    EXPECT_TRUE(leftState->destroyed);
    EXPECT_EQ(ext->GetTreadFromID(0), nullptr);
    // The whole list is compared, so this also shows that replacing the failed body and closing
    // its successor reported nothing.
    EXPECT_EQ(sink.Texts(),
              std::vector<std::string>{
                  "Kry_Tread::~Kry_Tread ForceTreadClose something is wrong in the thread"});
}

TEST_F(ThreadTest, ShutdownTellsThreadsToExitBeforeGroupsGoAndClosesThemAfter) {
    std::vector<std::string> log;

    // A channel that, as it is destroyed with its group, looks at a worker.
    struct WatchingChannel : TestChannel {
        // Has to be set before the channel is destroyed: calling an empty std::function throws,
        // and from a destructor that ends the program.
        std::function<void()> onDestroy;
        ~WatchingChannel() override { onDestroy(); }
    };

    std::shared_ptr<BodyState> waitingState;
    WorkerBody* waiting = MakeBody(Behaviour::WaitForExit, &waitingState);
    ASSERT_TRUE(ext->GetNewTread()->StartTread(waiting));
    std::vector<std::shared_ptr<BodyState>> others(3);
    ASSERT_TRUE(ext->GetNewTread()->StartTread(MakeBody(Behaviour::Cooperate, &others[0])));
    ASSERT_TRUE(ext->GetNewTread()->StartTread(MakeBody(Behaviour::ReturnAtOnce, &others[1])));
    ASSERT_TRUE(ext->GetNewTread()->StartTread(MakeBody(Behaviour::Cooperate, &others[2])));
    ASSERT_NE(ext->GetNewTread(), nullptr); // never started

    Kry_ChannelGroup* group = engine.CreateNewGroup("Main", false, 0);
    ASSERT_NE(group, nullptr);
    auto* channel = new WatchingChannel();
    // The destroyed flag is tested first because the worker pointer dangles once the thread has
    // been closed. The exit flag then tells whether the shutdown had signalled the workers before
    // it destroyed the groups.
    channel->onDestroy = [&] {
        if (waitingState->destroyed)
            log.push_back("worker closed before the group");
        else
            log.push_back(waiting->GetIfExitThread() ? "group gone, worker told"
                                                     : "group gone, worker not told");
    };
    group->AddChannel(channel);

    ext->Release();
    log.push_back(waitingState->destroyed ? "worker closed" : "worker left");
    // Exactly two entries in this order: workers are told to exit, the group is destroyed, and
    // after that the workers are closed and freed.
    EXPECT_EQ(log, (std::vector<std::string>{"group gone, worker told", "worker closed"}));
    for (auto& state : others)
        EXPECT_TRUE(state->destroyed);
    // Five slots were handed out, 0 to 4: the waiting worker, three others and the one that was
    // not started.
    for (int id = 0; id < 5; ++id)
        EXPECT_EQ(ext->GetTreadFromID(id), nullptr) << id;
    EXPECT_FALSE(sink.Contains("Thread is not responding"));
    EXPECT_FALSE(
        sink.Contains("Kry_Tread::~Kry_Tread ForceTreadClose something is wrong in the thread"));
}

TEST_F(ThreadTest, ThreadObjectDestroyedAsItsBodyReturnsFreesTheBody) {
    // The forced close and the body's own return race for the thread's handle
    // here; whichever wins, the thread is waited for and the body freed.
    for (int round = 0; round < 200; ++round) {
        std::shared_ptr<BodyState> state;
        auto* tread = new Kry_Tread(&engine);
        ASSERT_TRUE(tread->StartTread(MakeBody(Behaviour::ReturnAtOnce, &state)));
        // Deleted without waiting for the body, which may not have begun, may be running or may
        // have returned. A wait here would remove the race that the rounds are meant to hit.
        delete tread;
        ASSERT_TRUE(state->destroyed) << "round " << round;
    }
}

TEST_F(ThreadTest, UnresponsiveBodyStaysUntilShutdownTerminatesIt) {
    Kry_Tread::SetCloseTimeout(kShortCloseTimeout);
    Kry_Tread* tread = ext->GetNewTread();
    int id = tread->GetClassID();
    std::shared_ptr<BodyState> state;
    ASSERT_TRUE(tread->StartTread(MakeBody(Behaviour::Ignore, &state)));

    // The body does not answer within the 200 milliseconds, so KillTread reports it and gives up.
    // The thread object keeps its slot and stays valid, with the request to stop still standing.
    ext->KillTread(tread);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Thread is not responding"});
    EXPECT_TRUE(sink.GetUseDebug()) << "the sink is switched on again";
    EXPECT_EQ(ext->GetTreadFromID(id), tread);
    EXPECT_TRUE(tread->GetIfTreadRunning());
    EXPECT_FALSE(tread->GetIfKeepRunningTread());
    EXPECT_FALSE(state->destroyed);

    // Shutdown goes further than KillTread and cancels the thread at its sleep. The body can be
    // freed because nothing runs it any more.
    ext->Release();
    EXPECT_TRUE(state->destroyed) << "the cancelled thread is gone, so its body is freed";
    EXPECT_TRUE(
        sink.Contains("Kry_Tread::~Kry_Tread ForceTreadClose something is wrong in the thread"));
    EXPECT_EQ(ext->GetTreadFromID(id), nullptr);
}

TEST_F(ThreadTest, BodyThatCannotBeStoppedIsDetachedAndLeftAlive) {
    Kry_Tread::SetCloseTimeout(kShortCloseTimeout);
    std::shared_ptr<BodyState> state;
    WorkerBody* body = MakeBody(Behaviour::IgnoreAndSpin, &state);
    {
        // The inner scope destroys the thread object while its body is still spinning. Freeing the
        // body as well would take memory from under a running thread, so it is detached instead.
        Kry_Tread doomed(&engine);
        ASSERT_TRUE(doomed.StartTread(body));
        ASSERT_TRUE(body->GetIfContinueTreadCalls());
    }
    // The thread still runs the body, which must now see itself detached
    // rather than reach the thread object that is gone.
    EXPECT_FALSE(state->destroyed);
    EXPECT_FALSE(body->GetIfContinueTreadCalls());
    EXPECT_EQ(body->GetCustomPointer(), nullptr);
    EXPECT_TRUE(
        sink.Contains("Kry_Tread::~Kry_Tread ForceTreadClose something is wrong in the thread"));

    // The detached body now belongs to the test, which has to let it finish and see it ready
    // before deleting it.
    state->release = true;
    ASSERT_TRUE(WaitUntil([&] { return body->GetIfTreadReady(); }));
    delete body;
}

} // namespace
