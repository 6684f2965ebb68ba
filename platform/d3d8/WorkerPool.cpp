/*
 * Keeps a fixed set of threads asleep until Run publishes a job under mutex_ and raises
 * generation_. The workers and the caller then claim task numbers from the atomic next_ in Drain
 * and add what they ran to finished_. The members hold one job at a time, so Run returns only when
 * every task is accounted for and no worker is still inside.
 */
#include "WorkerPool.h"

#include <algorithm>
#include <utility>

WorkerPool::WorkerPool(unsigned threads) {
    for (unsigned i = 1; i < threads; ++i)
        workers_.emplace_back([this] { WorkerLoop(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

unsigned WorkerPool::Drain(const std::function<void(unsigned)>& task, unsigned count) {
    unsigned done = 0;
    for (;;) {
        const unsigned index = next_.fetch_add(1);
        if (index >= count) break;
        try {
            task(index);
        } catch (...) {
            // The tasks not yet started count as done, so that the job ends.
            const unsigned skipped = count - std::min(count, next_.exchange(count));
            // With count 10 and next_ at 6, four tasks are skipped; std::min makes it 0 once next_
            // has passed count.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            finished_ += skipped;
        }
        ++done;
    }
    return done;
}

void WorkerPool::Run(unsigned count, const std::function<void(unsigned)>& task) {
    if (count == 0) return;
    if (workers_.empty() || count == 1) {
        for (unsigned i = 0; i < count; ++i)
            task(i);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A worker that woke late for the previous job must be out before the counters move.
        done_.wait(lock, [this] { return active_ == 0; });
        task_ = &task;
        count_ = count;
        finished_ = 0;
        next_.store(0);
        ++generation_;
    }
    wake_.notify_all();
    const unsigned done = Drain(task, count);
    std::unique_lock<std::mutex> lock(mutex_);
    finished_ += done;
    done_.wait(lock, [this] { return finished_ == count_ && active_ == 0; });
    // A worker that wakes only now finds null and goes back to waiting.
    task_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void WorkerPool::WorkerLoop() {
    unsigned seen = 0;
    for (;;) {
        const std::function<void(unsigned)>* task = nullptr;
        unsigned count = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing generations ignores spurious wake-ups and keeps a worker from joining the
            // same job twice.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            if (!task_) continue;
            task = task_;
            count = count_;
            // Raised under the lock that read task_, so Run cannot return while the pointer is in
            // use.
            ++active_;
        }
        const unsigned done = Drain(*task, count);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ += done;
            --active_;
        }
        done_.notify_all();
    }
}
